// The file calls of the mapping file's rewrite after a discovery run; the new
// bytes themselves come from RewriteMapping (MappingRewrite.h), with no file call.
//
// What the rewrite keeps: a file the collector's reader reads stays byte for byte
// (byte order mark, comments, number texts, every other section, what follows the
// document) outside two kinds of text. On any failure the whole file stays as it
// was: it is not touched until the new file replaces it in one step, and a file
// that exists but cannot be read (held without sharing, say) is never replaced
// unread.
//
// What it replaces: the value of the top-level member "discovered", which becomes
// exactly this run's install keys, and each member of another section named by
// one of those keys, which is cut out so that no section can shadow a discovered
// directory. A file the collector cannot read, one larger than kMappingReadCap,
// and one whose rewrite would not read back as promised are replaced whole by a
// file of their own, once copied aside as ".unreadable.<n>" (the ten newest
// copies kept).
//
// From the removal of the temporaries a killed run left to the replacement, the
// write runs under the lock file beside the mapping file, which every process of
// the client takes for it; the new text goes first to a temporary of this process
// and thread.
#include "MappingFile.h"

#include "MappingRewrite.h"
#include "common/CHelperFile.h"
#include "common/FileLock.h"
#include "common/InstallRoots.h"
#include "common/WinHandles.h"

#include <windows.h>

#include <cwchar>
#include <exception>
#include <new>

namespace {

// How long a run waits for another process's write of the mapping file.
constexpr DWORD kLockWaitMs = 5000;
// How many copies of unreadable files are kept.
constexpr unsigned long kAsideKept = 10;

const wchar_t kTemporary[] = L".tmp";
const wchar_t kAside[] = L".unreadable.";

std::wstring ParentDirectory(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring FileName(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring Beside(const std::wstring& path, const std::wstring& name)
{
    const std::wstring directory = ParentDirectory(path);
    return directory.empty() ? name : directory + L"\\" + name;
}

bool AllDigits(const std::wstring& text, std::size_t from, std::size_t to)
{
    if (from >= to || to - from > 10) {
        return false;
    }
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return false;
        }
    }
    return true;
}

// Whether name is one of the temporaries of the mapping file named file:
// file + "." + digits + "." + digits + ".tmp".
bool IsOurTemporary(const std::wstring& name, const std::wstring& file)
{
    const std::size_t suffix = std::wcslen(kTemporary);
    if (name.size() <= file.size() + 1 + suffix || name.compare(0, file.size(), file) != 0 ||
        name[file.size()] != L'.' || name.compare(name.size() - suffix, suffix, kTemporary) != 0) {
        return false;
    }
    const std::size_t first = file.size() + 1;
    const std::size_t dot = name.find(L'.', first);
    return dot != std::wstring::npos && AllDigits(name, first, dot) &&
           AllDigits(name, dot + 1, name.size() - suffix);
}

// Calls visit(name) for each file beside path whose name begins with the file's
// name and a dot.
template <typename Visit>
void ForEachBeside(const std::wstring& path, Visit visit)
{
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW((path + L".*").c_str(), &data));
    if (!find) {
        return;
    }
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            visit(std::wstring(data.cFileName));
        }
    } while (FindNextFileW(find.get(), &data));
}

// Removes the temporaries a killed run left. A temporary is opened for deletion
// without sharing, so one that any other handle holds (a run that is writing it)
// cannot be opened and stays.
void RemoveStaleTemporaries(const std::wstring& path)
{
    const std::wstring file = FileName(path);
    ForEachBeside(path, [&](const std::wstring& name) {
        if (!IsOurTemporary(name, file)) {
            return;
        }
        UniqueFile stale(CreateFileW(Beside(path, name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    });
}

// The number n of an aside copy path + ".unreadable.<n>"; 0 for another name.
unsigned long AsideNumber(const std::wstring& name, const std::wstring& file)
{
    const std::wstring prefix = file + kAside;
    if (name.compare(0, prefix.size(), prefix) != 0 || !AllDigits(name, prefix.size(), name.size()) ||
        name.size() - prefix.size() > 9) {
        return 0;
    }
    return std::wcstoul(name.c_str() + prefix.size(), nullptr, 10);
}

// Copies the file aside under the next number and removes all but the newest
// kAsideKept copies.
bool KeepAside(const std::wstring& path)
{
    const std::wstring file = FileName(path);
    unsigned long highest = 0;
    ForEachBeside(path, [&](const std::wstring& name) {
        const unsigned long number = AsideNumber(name, file);
        highest = number > highest ? number : highest;
    });
    const unsigned long next = highest + 1;
    if (next > 999999999ul || !CopyFileW(path.c_str(), (path + kAside + std::to_wstring(next)).c_str(), TRUE)) {
        return false;
    }
    ForEachBeside(path, [&](const std::wstring& name) {
        const unsigned long number = AsideNumber(name, file);
        if (number != 0 && number + kAsideKept <= next) {
            DeleteFileW(Beside(path, name).c_str());
        }
    });
    return true;
}

enum class OldFile { None, Read, TooLarge, Unreadable };

// The old file's bytes; TooLarge without reading them. Unreadable when it exists
// but cannot be opened or read (held without sharing, say): it must not be
// replaced unread.
OldFile ReadOldFile(const std::wstring& path, std::string& bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? OldFile::None : OldFile::Unreadable;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) {
        return OldFile::Unreadable;
    }
    if (size.QuadPart > static_cast<LONGLONG>(kMappingReadCap)) {
        return OldFile::TooLarge;
    }
    bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), &bytes[done], static_cast<DWORD>(bytes.size() - done), &got, nullptr)) {
            return OldFile::Unreadable;
        }
        if (got == 0) {
            break;  // cut short meanwhile
        }
        done += got;
    }
    bytes.resize(done);
    // Grown meanwhile past what was read: what was read is not the whole file.
    char more = 0;
    DWORD extra = 0;
    if (ReadFile(file.get(), &more, 1, &extra, nullptr) && extra != 0) {
        return bytes.size() >= kMappingReadCap ? OldFile::TooLarge : OldFile::Unreadable;
    }
    return OldFile::Read;
}

bool WriteTemporary(const std::wstring& temporary, const std::string& bytes)
{
    UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file) {
        return false;
    }
    return WriteAllBytes(file.get(), bytes) && FlushFileBuffers(file.get()) != FALSE;
}

bool WriteUnderLock(const std::wstring& path, const std::vector<std::pair<std::string, std::string>>& entries,
                    std::string& error)
{
    RemoveStaleTemporaries(path);
    std::string old;
    const OldFile state = ReadOldFile(path, old);
    if (state == OldFile::Unreadable) {
        error = "the mapping file could not be read";
        return false;
    }
    const MappingRewrite rewrite = RewriteMapping(state == OldFile::Read ? &old : nullptr, entries);
    if ((rewrite.replacesUnreadable || state == OldFile::TooLarge) && !KeepAside(path)) {
        error = "the unreadable mapping file could not be kept aside";
        return false;
    }
    wchar_t suffix[48];
    std::swprintf(suffix, 48, L".%lu.%lu.tmp", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetCurrentThreadId()));
    const std::wstring temporary = path + suffix;
    if (!WriteTemporary(temporary, rewrite.bytes)) {
        DeleteFileW(temporary.c_str());
        error = "the new mapping file could not be written";
        return false;
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        error = "the mapping file could not be replaced";
        return false;
    }
    return true;
}

}  // namespace

std::wstring MappingFilePath()
{
    const std::wstring root = GetPelorHostDir();
    return root.empty() ? std::wstring() : root + L"\\EngConfig\\dp_env_mapping.json";
}

bool WriteMappingFile(const std::wstring& path, const std::vector<std::pair<std::string, std::string>>& entries,
                      std::string& error)
{
    try {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = "the mapping file's path is a directory";
            return false;
        }
        const std::wstring directory = ParentDirectory(path);
        if (!directory.empty() && GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES &&
            !CreateDirectoryW(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            error = "the mapping file's directory could not be made";
            return false;
        }
        CFileLock lock;
        if (!lock.Acquire(path + L".lock", kLockWaitMs)) {
            error = GetLastError() == ERROR_TIMEOUT ? "another process kept the mapping file locked"
                                                     : "the mapping file's lock could not be taken";
            return false;
        }
        return WriteUnderLock(path, entries, error);
    } catch (const std::bad_alloc&) {  // the write as a whole: out of memory fails it, the file as it was
        error = "the mapping file could not be made (out of memory)";
        return false;
    } catch (const std::exception& e) {
        error = std::string("the mapping file could not be made: ") + e.what();
        return false;
    } catch (...) {  // the write as a whole: anything else thrown fails it too, the file as it was
        error = "the mapping file could not be made";
        return false;
    }
}
