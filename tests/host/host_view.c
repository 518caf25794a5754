#include "host_view.h"

#include <string.h>

#define THISCALL __attribute__((thiscall))

const wchar_t kHostPluginId[] = L"F01252FD-6B60-43b9-90FE-492D215BC358";

/* Slot signatures; bool comes back in AL as one byte. */
typedef unsigned char(THISCALL* InitSlot)(void* self, int unused);
typedef unsigned char(THISCALL* NoArgSlot)(void* self);
typedef unsigned char(THISCALL* CollectSlot)(void* self, int, int, int, int, int, int, int, int, int, char**);
typedef unsigned char(THISCALL* TwoArgSlot)(void* self, int a1, int a2);
typedef unsigned char(THISCALL* BufferSlot)(void* self, char* buffer);
typedef unsigned char(THISCALL* IntPtrSlot)(void* self, int* value);
typedef unsigned char(THISCALL* ContextSlot)(void* self, const wchar_t* key, const void* value, int length);
typedef unsigned char(THISCALL* ThreeArgSlot)(void* self, int a1, int a2, int a3);

enum {
    SLOT_INIT = 1,
    SLOT_RESERVED2 = 2,
    SLOT_COLLECT_INFO = 3,
    SLOT_RESERVED4 = 4,
    SLOT_RELEASE_INFO = 5,
    SLOT_GET_FIXED_VALUE = 6,
    SLOT_SET_CONTEXT = 7,
    SLOT_RESERVED8 = 8
};

static void* slot(void* object, int index)
{
    void** table = *(void***)object;
    return table[index];
}

int host_load(HostPlugin* plugin, const wchar_t* path)
{
    wchar_t buffer[MAX_PATH + 32];
    memset(plugin, 0, sizeof(*plugin));
    if (path == NULL) {
        DWORD n = GetModuleFileNameW(NULL, buffer, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) {
            return 0;
        }
        wchar_t* slash = wcsrchr(buffer, L'\\');
        wcscpy(slash != NULL ? slash + 1 : buffer, L"TarnCollect.dll");
        path = buffer;
    }
    plugin->module = LoadLibraryW(path);
    if (plugin->module == NULL) {
        return 0;
    }
    plugin->create = (int(__cdecl*)(const wchar_t*, void**))(void*)GetProcAddress(plugin->module, "CreateObject");
    plugin->release = (int(__cdecl*)(const wchar_t*, void*))(void*)GetProcAddress(plugin->module, "ReleaseObject");
    return plugin->create != NULL && plugin->release != NULL;
}

void* host_create(const HostPlugin* plugin)
{
    void* object = NULL;
    if (plugin->create(kHostPluginId, &object) != 1) {
        return NULL;
    }
    return object;
}

int host_init(void* object, int unused) { return ((InitSlot)slot(object, SLOT_INIT))(object, unused); }
int host_reserved2(void* object) { return ((NoArgSlot)slot(object, SLOT_RESERVED2))(object); }
int host_collect_info(void* object, char** buffer)
{
    return ((CollectSlot)slot(object, SLOT_COLLECT_INFO))(object, 1, 2, 3, 4, 5, 6, 7, 8, 9, buffer);
}
int host_reserved4(void* object, int a1, int a2) { return ((TwoArgSlot)slot(object, SLOT_RESERVED4))(object, a1, a2); }
int host_release_info(void* object, char* buffer) { return ((BufferSlot)slot(object, SLOT_RELEASE_INFO))(object, buffer); }
int host_get_fixed_value(void* object, int* value)
{
    return ((IntPtrSlot)slot(object, SLOT_GET_FIXED_VALUE))(object, value);
}
int host_set_context(void* object, const wchar_t* key, const void* value, int length)
{
    return ((ContextSlot)slot(object, SLOT_SET_CONTEXT))(object, key, value, length);
}
int host_reserved8(void* object, int a1, int a2, int a3)
{
    return ((ThreeArgSlot)slot(object, SLOT_RESERVED8))(object, a1, a2, a3);
}
