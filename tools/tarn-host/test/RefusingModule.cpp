// A module that carries a valid module signature but cannot be loaded: its entry
// point refuses the process attach, so LoadLibraryW fails.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
}
