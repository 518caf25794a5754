#include "CHelperFile.h"

#include <shlwapi.h>
#include <windows.h>

#include <cstdlib>

namespace {

const DWORD kReadOnlyHiddenSystem = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM;

// path + "." + n as three digits, n in 0..999.
std::wstring AsideName(const std::wstring& path, int n)
{
    std::wstring name = path;
    name += L'.';
    name += static_cast<wchar_t>(L'0' + n / 100);
    name += static_cast<wchar_t>(L'0' + n / 10 % 10);
    name += static_cast<wchar_t>(L'0' + n % 10);
    return name;
}

}  // namespace

int DeleteFileForce(const std::wstring& path)
{
    try {
        const wchar_t* const name = path.c_str();
        if (!::PathFileExistsW(name)) {
            return 0;
        }
        DWORD attributes = ::GetFileAttributesW(name);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            attributes = FILE_ATTRIBUTE_NORMAL;
        }
        // A directory would only be moved aside, and a deletion at restart of a
        // directory with content never happens: not ours to remove.
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return 0;
        }
        ::SetFileAttributesW(name, attributes & ~kReadOnlyHiddenSystem);

        std::srand(::GetTickCount());
        if (::DeleteFileW(name)) {
            return 1;
        }

        // In use. A file that is mapped (a loaded module) can still be renamed, so
        // its name is free again at once; one held open without delete sharing
        // cannot, and then the original name is the one to schedule.
        const std::wstring aside = AsideName(path, std::rand() % 1000);
        const bool renamed = ::MoveFileExW(name, aside.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        const std::wstring& pending = renamed ? aside : path;
        if (!::PathFileExistsW(pending.c_str())) {
            return 1;  // gone meanwhile, by another hand
        }
        // Scheduling never checks that the name exists, hence the test above.
        if (::MoveFileExW(pending.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
            return 1;
        }
        // Not scheduled (the list of pending renames may be closed to this user):
        // the file is still there, so put it back under its own name.
        if (renamed) {
            ::MoveFileExW(aside.c_str(), name, 0);
        }
        return 0;
    } catch (...) {
        return 0;
    }
}
