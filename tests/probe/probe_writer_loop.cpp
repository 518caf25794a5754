// Calls a scripting module's discovery over and over, each call writing the mapping
// file of the client tree that App Paths names, until the process is ended: for
// tests that end it in the middle of a write.
//
// Usage: probe_writer_loop MODULE
#include <windows.h>

using GetDpInfo = int(__cdecl*)(char**, int*);
using ReleaseDpInfo = int(__cdecl*)(char*);

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        return 2;
    }
    HMODULE module = LoadLibraryW(argv[1]);
    if (module == nullptr) {
        return 2;
    }
    const auto get = reinterpret_cast<GetDpInfo>(reinterpret_cast<void*>(GetProcAddress(module, "get_dp_info")));
    const auto release =
        reinterpret_cast<ReleaseDpInfo>(reinterpret_cast<void*>(GetProcAddress(module, "release_dp_info")));
    if (get == nullptr || release == nullptr) {
        return 2;
    }
    for (;;) {
        char* buffer = nullptr;
        int length = 0;
        if (get(&buffer, &length) != 0) {
            release(buffer);
        }
    }
}
