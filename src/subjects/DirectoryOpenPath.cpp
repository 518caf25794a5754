// The path by which a directory is opened for its identity.
//
// The file system's path normalisation trims trailing blanks and dots from the
// last component of a path: opened as "bin\t " without a separator after it, a
// directory named "t " would be taken for its sibling "t", and one named "v2 "
// would not open at all. The "\\?\" form is passed on unnormalised; it needs a
// full path whose components are all real names.
#include "subjects/SubjectServices.h"

namespace {

const wchar_t kSeparator = L'\\';

// The length of the root of a full path: "X:\" (3) or "\\server\share\" (up to
// and including the separator after the share, or the whole text when there is
// none); 0 for any other path.
size_t RootLength(const std::wstring& path)
{
    if (path.size() >= 3 && path[1] == L':' && path[2] == kSeparator &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'))) {
        return 3;
    }
    if (path.size() > 2 && path[0] == kSeparator && path[1] == kSeparator && path[2] != kSeparator &&
        path[2] != L'?' && path[2] != L'.') {
        const size_t server = path.find(kSeparator, 2);
        if (server == std::wstring::npos || server == 2 || server + 1 >= path.size() ||
            path[server + 1] == kSeparator) {
            return 0;
        }
        const size_t share = path.find(kSeparator, server + 1);
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    return 0;
}

// Whether every component after the root is a real name: not empty (no doubled
// separator), not "." or "..", and no "/" anywhere.
bool NamesOnly(const std::wstring& path, size_t root)
{
    if (path.find(L'/') != std::wstring::npos) {
        return false;
    }
    size_t start = root;
    while (start < path.size()) {
        size_t end = path.find(kSeparator, start);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        const std::wstring name = path.substr(start, end - start);
        if ((name.empty() && end != path.size()) || name == L"." || name == L"..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

std::wstring DirectoryOpenPath(const std::wstring& path)
{
    // Already in a device or unnormalised form: as it stands.
    if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) {
        return path;
    }
    const size_t root = RootLength(path);
    if (root != 0 && NamesOnly(path, root)) {
        std::wstring full = path;
        // One trailing separator is kept off, except the root's own ("\\?\C:"
        // would name the volume, not its root directory).
        if (full.size() > root && full.back() == kSeparator) {
            full.pop_back();
        }
        if (full[1] == L':') {
            return L"\\\\?\\" + full;
        }
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    std::wstring given = path;
    if (given.empty() || given.back() != kSeparator) {
        given += kSeparator;
    }
    return given;
}
