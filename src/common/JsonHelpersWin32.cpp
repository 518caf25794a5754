// The JSON helpers that read and write files, through the Win32 file API.
#include "JsonHelpers.h"

#include <shlwapi.h>
#include <windows.h>

#include "CHelperFile.h"
#include "SoftFailure.h"
#include "WinHandles.h"

namespace {

// The whole content of the file at path; empty when it cannot be opened or read.
// Other handles may read and write the file meanwhile.
std::string ReadWholeFile(const wchar_t* path)
{
    UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string content;
    if (!file) {
        return content;
    }
    char chunk[16 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) || got == 0) {
            break;
        }
        content.append(chunk, got);
    }
    return content;
}

}  // namespace

std::string LfToCrLf(const std::string& text)
{
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            bytes.push_back('\r');
        }
        bytes.push_back(c);
    }
    return bytes;
}

bool ReadJsonFileBytes(const wchar_t* path, std::string& bytes)
{
    if (path == nullptr || !::PathFileExistsW(path)) {
        return false;
    }
    bytes = ReadWholeFile(path);
    return true;
}

bool ReadJsonFile(const wchar_t* path, Json::Value& document)
{
    return FailSoftly(false, [&] {
        std::string bytes;
        return ReadJsonFileBytes(path, bytes) && ParseJsonFileBytes(bytes, document);
    });
}

bool WriteJsonFile(const wchar_t* path, const Json::Value& value)
{
    return FailSoftly(false, [&] {
        if (path == nullptr) {
            return false;
        }
        Json::StyledWriter writer;
        const std::string bytes = LfToCrLf(writer.write(value));
        UniqueFile file(::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return false;
        }
        return WriteAllBytes(file.get(), bytes);
    });
}
