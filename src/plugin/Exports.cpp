// The module's entry point and its two exports. The names are exported undecorated
// through TarnCollect.def; both use the C calling convention.
#include <windows.h>

#include "PluginId.h"
#include "ZylDBCollectImpl.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    // Attach and detach need no work of their own.
    return TRUE;
}

extern "C" int __cdecl CreateObject(const wchar_t* id, void** ppObject)
{
    if (ppObject == nullptr || !IsPluginId(id)) {
        return 0;
    }
    ZylDBCollectImpl* instance = ZylDBCollectImpl::Instance();
    if (instance == nullptr) {
        return 0;
    }
    *ppObject = static_cast<ICollectPlugin*>(instance);
    return 1;
}

extern "C" int __cdecl ReleaseObject(const wchar_t* id, ICollectPlugin* /*pObject*/)
{
    // The collector belongs to the module and outlives every release: nothing is
    // destroyed here, whatever the identifier.
    (void)IsPluginId(id);
    return 0;
}
