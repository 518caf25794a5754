// Windows: directory listings and directory identities for the path expansion.
#include <windows.h>

#include "common/WinHandles.h"
#include "subjects/SubjectServices.h"

namespace {

class Win32DirectoryLister : public IDirectoryLister {
public:
    bool List(const std::wstring& mask, std::vector<DirectoryEntry>& entries) override
    {
        entries.clear();
        WIN32_FIND_DATAW data;
        UniqueFindHandle find(::FindFirstFileW(mask.c_str(), &data));
        if (!find) {
            return false;
        }
        do {
            DirectoryEntry entry;
            entry.name = data.cFileName;
            entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            entry.isReparsePoint = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            entries.push_back(std::move(entry));
        } while (::FindNextFileW(find.get(), &data));
        return true;
    }

    bool Identify(const std::wstring& path, DirectoryId& id) override
    {
        // The directory itself, without a trailing separator (but a drive's root
        // keeps its own: "C:" alone would name the drive's current directory).
        std::wstring target = path;
        while (target.size() > 3 && target.back() == L'\\') {
            target.pop_back();
        }
        // Opening with backup semantics is what allows a directory to be opened;
        // no access right beyond reading attributes is needed for its identity.
        UniqueFile directory(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!directory) {
            return false;
        }
        BY_HANDLE_FILE_INFORMATION information;
        if (!::GetFileInformationByHandle(directory.get(), &information)) {
            return false;
        }
        id.volume = information.dwVolumeSerialNumber;
        id.index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        return true;
    }
};

}  // namespace

IDirectoryLister& GetWin32DirectoryLister()
{
    // Stateless; one for the process.
    static Win32DirectoryLister lister;
    return lister;
}
