#include <windows.h>

#include "DocumentSave.h"

#include "common/CHelperFile.h"
#include "common/FileLock.h"
#include "common/JsonHelpers.h"
#include "common/Log.h"
#include "common/WinHandles.h"

#include <json/json.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <vector>

namespace {

const wchar_t kUploadDirectory[] = L"c:\\dp_db_collect_upload_open";
const wchar_t kUploadFile[] = L"c:\\dp_db_collect_upload_open\\upload.json";

// Temporary files of a save: kTemporaryPrefix + four hex digits + kTemporarySuffix.
const wchar_t kTemporaryPrefix[] = L"dpc";
const wchar_t kTemporarySuffix[] = L".tmp";
constexpr size_t kTemporaryDigits = 4;
constexpr unsigned kTemporaryAttempts = 256;

// How long a replace refused because the data file is in use is tried again.
constexpr DWORD kReplaceRetryMs = 500;
constexpr DWORD kReplacePauseMs = 20;

// Rewrites an open file from its first byte, then cuts it to the new length and
// flushes it. The old content is never truncated before the new one is written.
bool RewriteThroughHandle(HANDLE file, const std::string& bytes)
{
    return SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && WriteAllBytes(file, bytes) &&
           SetEndOfFile(file) && FlushFileBuffers(file);
}

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool EqualsIgnoringCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength)
{
    return aLength == bLength && aLength < 0x7FFFFFFF &&
           CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) == CSTR_EQUAL;
}

// A name of the temporary files of a save.
bool IsTemporaryName(const wchar_t* name)
{
    const size_t prefix = std::wcslen(kTemporaryPrefix);
    const size_t suffix = std::wcslen(kTemporarySuffix);
    const size_t length = std::wcslen(name);
    if (length != prefix + kTemporaryDigits + suffix || !EqualsIgnoringCase(name, prefix, kTemporaryPrefix, prefix) ||
        !EqualsIgnoringCase(name + prefix + kTemporaryDigits, suffix, kTemporarySuffix, suffix)) {
        return false;
    }
    for (size_t i = prefix; i < prefix + kTemporaryDigits; ++i) {
        if (!IsHexDigit(name[i])) {
            return false;
        }
    }
    return true;
}

// Removes what an interrupted save left in the folder. A temporary file that a
// save in progress still holds open cannot be deleted and stays.
void RemoveStaleTemporaries(const std::wstring& folder)
{
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW((folder + L"\\" + kTemporaryPrefix + L"*" + kTemporarySuffix).c_str(), &data));
    if (!find) {
        return;
    }
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsTemporaryName(data.cFileName)) {
            DeleteFileW((folder + L"\\" + data.cFileName).c_str());
        }
    } while (FindNextFileW(find.get(), &data));
}

// Creates a temporary file of a save in folder, open for writing and deletion and
// held without sharing either, so that no other save takes it for a stale one
// and removes it while it waits to replace the data file.
bool CreateTemporary(const std::wstring& folder, std::wstring* path, UniqueFile* file)
{
    const unsigned start = (GetTickCount() ^ (GetCurrentProcessId() << 4)) & 0xFFFF;
    for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const unsigned number = (start + attempt) & 0xFFFF;
        std::wstring candidate = folder + L"\\" + kTemporaryPrefix;
        for (int shift = 12; shift >= 0; shift -= 4) {
            candidate += L"0123456789abcdef"[(number >> shift) & 0xF];
        }
        candidate += kTemporarySuffix;
        UniqueFile created(CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (created) {
            *path = std::move(candidate);
            *file = std::move(created);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

// Why a rename over the data file was refused.
enum class ReplaceRefusal {
    InUse,       // another handle holds the data file: worth trying again
    AccessList,  // the data file's access list refuses its deletion
    Other,       // anything else: the save fails
};

// NTFS refuses to rename over a file that another handle holds open with a
// sharing violation, or with access denied when that handle shares deletion; an
// access list that refuses deletion gives access denied too. Opening the data
// file for deletion with full sharing tells the two apart: only the access list
// denies that open as well.
ReplaceRefusal WhyRefused(DWORD error, const std::wstring& target, const DataFileReplaceCalls& calls)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        return ReplaceRefusal::InUse;
    }
    if (error != ERROR_ACCESS_DENIED) {
        return ReplaceRefusal::Other;
    }
    return calls.openForDelete(target) == ERROR_ACCESS_DENIED ? ReplaceRefusal::AccessList : ReplaceRefusal::InUse;
}

// The data file's security descriptor part that says who may do what with it
// (its discretionary access list), or nothing when it cannot be read. The size
// the system asks for is capped.
std::vector<BYTE> ReadAccessList(const std::wstring& path)
{
    constexpr DWORD kMaximumDescriptor = 64 * 1024;
    DWORD needed = 0;
    GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0 || needed > kMaximumDescriptor) {
        return {};
    }
    std::vector<BYTE> descriptor(needed);
    if (!GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed) ||
        needed > descriptor.size()) {
        return {};
    }
    return descriptor;
}

// Gives the new file what the data file it replaces carries: its attributes
// (all but read-only, which would keep the new file from being moved) and its
// access list. What cannot be carried over is left as the folder gives it.
void CarryOverFrom(const std::wstring& target, const std::wstring& temporary)
{
    const std::vector<BYTE> descriptor = ReadAccessList(target);
    if (!descriptor.empty()) {
        SetFileSecurityW(temporary.c_str(), DACL_SECURITY_INFORMATION,
                         const_cast<PSECURITY_DESCRIPTOR>(static_cast<const void*>(descriptor.data())));
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    constexpr DWORD kCarried =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kCarried) != 0) {
        SetFileAttributesW(temporary.c_str(), attributes & kCarried);
    }
}

// One attempt to put the temporary file, open as file, in the data file's place:
// a rename in one step through its own handle, so that the data file's name
// always names a whole document and nobody can take the file away meanwhile.
bool RenameOverThroughHandle(void* file, const std::wstring& target)
{
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    if (nameBytes > 0xFFFF) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    const size_t size = offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]());
    if (!buffer) {
        // Fails the save, which then removes its temporary file.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, target.c_str(), nameBytes);
    return SetFileInformationByHandle(static_cast<HANDLE>(file), FileRenameInfo, info, static_cast<DWORD>(size)) != 0;
}

DWORD OpenForDelete(const std::wstring& target)
{
    UniqueFile file(CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? ERROR_SUCCESS : GetLastError();
}

const DataFileReplaceCalls kSystemReplaceCalls = {&RenameOverThroughHandle, &OpenForDelete};

// Removes the temporary file held as file through its own handle (so that no
// other file that took its name meanwhile is touched) and closes it; the
// last-error code stays as it was.
void DiscardTemporary(UniqueFile& file, const std::wstring& path)
{
    const DWORD error = GetLastError();
    FILE_DISPOSITION_INFO disposition{TRUE};
    const bool marked = SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                                   sizeof(disposition)) != 0;
    file.reset();
    if (!marked) {
        DeleteFileW(path.c_str());
    }
    SetLastError(error);
}

// The handle's final path, without the "\\?\" prefix, equals expected.
bool FinalPathIs(HANDLE handle, const wchar_t* expected)
{
    wchar_t path[MAX_PATH + 8];
    const DWORD length = GetFinalPathNameByHandleW(handle, path, MAX_PATH + 8, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= MAX_PATH + 8) {
        return false;
    }
    const wchar_t* name = path;
    size_t nameLength = length;
    if (nameLength >= 4 && std::wcsncmp(name, L"\\\\?\\", 4) == 0) {
        name += 4;
        nameLength -= 4;
    }
    return EqualsIgnoringCase(name, nameLength, expected, std::wcslen(expected));
}

}  // namespace

std::string StoredDocumentBytes(const Json::Value& document)
{
    return LfToCrLf(Json::StyledWriter().write(document));
}

const DataFileReplaceCalls& SystemReplaceCalls()
{
    return kSystemReplaceCalls;
}

bool SaveCollectedDocument(const std::wstring& target, const std::string& bytes, unsigned long waitMs)
{
    CFileLock lock;
    if (!lock.Acquire(target + L".lock", waitMs)) {
        return false;
    }
    WriteDebugCopy(bytes);
    return SaveDataFile(target, bytes);
}

bool SaveDataFile(const std::wstring& target, const std::string& bytes, const DataFileReplaceCalls& calls)
{
    const size_t slash = target.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : target.substr(0, slash);
    RemoveStaleTemporaries(folder);

    std::wstring temporary;
    UniqueFile file;
    if (!CreateTemporary(folder, &temporary, &file)) {
        return false;
    }
    if (!WriteAllBytes(file.get(), bytes) || !FlushFileBuffers(file.get())) {
        DiscardTemporary(file, temporary);
        return false;
    }

    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        CarryOverFrom(target, temporary);
    }
    const DWORD start = GetTickCount();
    ReplaceRefusal refusal = ReplaceRefusal::Other;
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        if (calls.renameOver(file.get(), target)) {
            // The handle now names the data file: what it wrote reaches the disk
            // with the new name.
            FlushFileBuffers(file.get());
            return true;
        }
        error = GetLastError();
        refusal = WhyRefused(error, target, calls);
        if (refusal != ReplaceRefusal::InUse || GetTickCount() - start >= kReplaceRetryMs) {
            break;
        }
        Sleep(kReplacePauseMs);
    }
    SetLastError(error);
    DiscardTemporary(file, temporary);
    if (refusal == ReplaceRefusal::Other) {
        return false;
    }
    if (refusal == ReplaceRefusal::AccessList) {
        WriteLog(kLogLevelError, kLogModule, L"%s, 数据文件的访问控制列表不允许删除, 改为原地写入[%s]",
                 L"ZylDBCollectImpl::_SaveCollectInfo", target.c_str());
    }
    // Still held, or not to be replaced: rewrite the data file through a handle
    // of its own.
    UniqueFile data(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return data && RewriteThroughHandle(data.get(), bytes);
}

std::wstring DebugCopyPath()
{
    return kUploadFile;
}

void WriteDebugCopy(const std::string& bytes)
{
    // Held without sharing deletion while the copy is written, so that the folder
    // cannot be renamed or removed and replaced meanwhile.
    UniqueFile folder(CreateFileW(kUploadDirectory, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !FinalPathIs(folder.get(), kUploadDirectory)) {
        return;
    }
    UniqueFile file(CreateFileW(kUploadFile, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return;
    }
    if (!GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nNumberOfLinks != 1 || !FinalPathIs(file.get(), kUploadFile)) {
        return;
    }
    RewriteThroughHandle(file.get(), bytes);
}
