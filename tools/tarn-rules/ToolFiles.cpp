#include "ToolFiles.h"

#ifdef _WIN32
#include <windows.h>

#include "common/TextConvert.h"
#include "common/WinHandles.h"
#else
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace {

std::string TooLarge()
{
    return "is larger than " + std::to_string(kMaxInputFileBytes >> 20) + " MiB";
}

#ifdef _WIN32
std::string WindowsReason(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return "no such file";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "in use by another program";
    default:
        return "cannot be read (error " + std::to_string(error) + ")";
    }
}
#endif

}  // namespace

#ifdef _WIN32
std::string OpenFailureReason(const std::wstring& path, unsigned long error)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "is a directory";
    }
    return WindowsReason(error);
}
#endif

bool ReadInputFile(const std::string& path, std::string& bytes, std::string& reason)
{
    bytes.clear();
#ifdef _WIN32
    const std::wstring widePath = ToWideString(path.c_str(), CP_UTF8);
    UniqueFile file(CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        reason = OpenFailureReason(widePath, GetLastError());
        return false;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        reason = WindowsReason(GetLastError());
        return false;
    }
    if (size.QuadPart > static_cast<LONGLONG>(kMaxInputFileBytes)) {
        reason = TooLarge();
        return false;
    }
    std::string content;
    char chunk[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr)) {
            reason = WindowsReason(GetLastError());
            return false;
        }
        if (got == 0) {
            break;
        }
        if (content.size() + got > kMaxInputFileBytes) {
            reason = TooLarge();
            return false;
        }
        content.append(chunk, got);
    }
#else
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        reason = "is a directory";
        return false;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        reason = errno == ENOENT ? std::string("no such file") : std::string(strerror(errno));
        return false;
    }
    std::string content;
    char chunk[64 * 1024];
    bool failed = false;
    bool large = false;
    for (;;) {
        const size_t got = fread(chunk, 1, sizeof(chunk), file);
        if (got > 0) {
            if (content.size() + got > kMaxInputFileBytes) {
                large = true;
                break;
            }
            content.append(chunk, got);
        }
        if (got < sizeof(chunk)) {
            failed = ferror(file) != 0;
            break;
        }
    }
    const int readError = errno;
    fclose(file);
    if (large) {
        reason = TooLarge();
        return false;
    }
    if (failed) {
        reason = std::string("cannot be read: ") + strerror(readError);
        return false;
    }
#endif
    bytes.swap(content);
    return true;
}
