// Windows: directory listings and directory identities for the path expansion.
#include <windows.h>
#include <winternl.h>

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
        UniqueFile directory = OpenDirectory(path);
        BY_HANDLE_FILE_INFORMATION information;
        if (!directory || !::GetFileInformationByHandle(directory.get(), &information)) {
            return false;
        }
        id.volume = information.dwVolumeSerialNumber;
        id.index = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
        return true;
    }

    bool IdentifyIndex(const std::wstring& path, std::uint64_t& index) override
    {
        UniqueFile directory = OpenDirectory(path);
        if (!directory) {
            return false;
        }
        // The index alone: asking the file system for the whole record would also
        // ask for the volume's serial number, which costs more than the open.
        IO_STATUS_BLOCK status;
        FILE_INTERNAL_INFORMATION information;
        if (NT_SUCCESS(::NtQueryInformationFile(directory.get(), &status, &information, sizeof(information),
                                                FileInternalInformation))) {
            index = static_cast<std::uint64_t>(information.IndexNumber.QuadPart);
            return true;
        }
        BY_HANDLE_FILE_INFORMATION record;
        if (!::GetFileInformationByHandle(directory.get(), &record)) {
            return false;
        }
        index = (static_cast<std::uint64_t>(record.nFileIndexHigh) << 32) | record.nFileIndexLow;
        return true;
    }

private:
    // Opening with backup semantics is what allows a directory to be opened; no
    // access right beyond reading attributes is needed for its identity.
    static UniqueFile OpenDirectory(const std::wstring& path)
    {
        return UniqueFile(::CreateFileW(DirectoryOpenPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    }
};

}  // namespace

IDirectoryLister& GetWin32DirectoryLister()
{
    // Stateless; one for the process.
    static Win32DirectoryLister lister;
    return lister;
}
