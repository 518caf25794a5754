// The host API's file queries: version resources and existence.
#include "HostApiWin32.h"

#include "HostTextWin32.h"
#include "SizedQuery.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// The cap of a file's version resource.
constexpr DWORD kVersionCap = 4u << 20;

}  // namespace

HostStatus Win32HostApi::FileVersion(const std::string& path, FileVersionData& version)
{
    const std::wstring file = SystemText(path);
    std::vector<BYTE> data;
    const DWORD status = SizedQuery(data, 0, kVersionCap, [&](BYTE* buffer, DWORD& size) {
        DWORD ignored = 0;
        const DWORD needed = GetFileVersionInfoSizeW(file.c_str(), &ignored);
        if (needed == 0) {
            return static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND);
        }
        if (needed > size) {
            size = needed;
            return static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER);
        }
        if (!GetFileVersionInfoW(file.c_str(), 0, size, buffer)) {
            return static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND);
        }
        size = needed;
        return static_cast<DWORD>(ERROR_SUCCESS);
    });
    if (status != ERROR_SUCCESS) {
        if (status == ERROR_MORE_DATA) {
            Log("left out: the version resource of " + path + " is too large");
        }
        return HostStatus::Missing;
    }
    void* block = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", &block, &length) && block != nullptr &&
        length >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
        if (fixed->dwSignature == 0xFEEF04BD) {
            char text[64];
            std::snprintf(text, sizeof(text), "%lu.%lu.%lu.%lu",
                          static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                          static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                          static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                          static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
            version.hasFile = true;
            version.file = text;
        }
    }
    // ProductVersion of the first language the resource lists, else of the usual ones.
    std::vector<DWORD> languages;
    if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &block, &length) && block != nullptr) {
        const auto* pairs = static_cast<const WORD*>(block);
        for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
            languages.push_back((static_cast<DWORD>(pairs[i]) << 16) | pairs[i + 1]);
        }
    }
    for (DWORD fallback : {0x040904B0u, 0x040904E4u, 0x04090000u, 0x000004B0u}) {
        languages.push_back(fallback);
    }
    for (DWORD language : languages) {
        wchar_t query[64];
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", HIWORD(language), LOWORD(language));
        if (VerQueryValueW(data.data(), query, &block, &length) && block != nullptr && length > 0) {
            const auto* text = static_cast<const wchar_t*>(block);
            std::size_t chars = 0;
            while (chars < length && text[chars] != L'\0') {
                ++chars;
            }
            version.hasProduct = true;
            version.product = ScriptText(text, chars);
            break;
        }
    }
    return version.hasFile || version.hasProduct ? HostStatus::Ok : HostStatus::Missing;
}

bool Win32HostApi::FileExists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(SystemText(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32HostApi::DirExists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(SystemText(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
