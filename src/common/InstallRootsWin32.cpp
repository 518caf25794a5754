#include <windows.h>

#include "InstallRoots.h"
#include "WinHandles.h"

#include <cwchar>

namespace {

constexpr DWORD kPathBufferChars = 260;

// The runtime library's lower-casing; declared here so no header can redirect it.
extern "C" _CRTIMP wchar_t* __cdecl _wcslwr(wchar_t* text);

}  // namespace

std::wstring ReadAppPathValue(const wchar_t* exeName)
{
    std::wstring subKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
    subKey += exeName;

    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return std::wstring();
    }
    wchar_t buffer[kPathBufferChars] = {};
    DWORD type = 0;
    DWORD bytes = sizeof(buffer);
    const LONG status =
        RegQueryValueExW(key.get(), L"Path", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::wstring();
    }
    // The value must fit with its terminator: a full buffer without a zero at its
    // end was cut off.
    if (bytes >= sizeof(buffer) && buffer[kPathBufferChars - 1] != L'\0') {
        return std::wstring();
    }
    buffer[kPathBufferChars - 1] = L'\0';
    return std::wstring(buffer);
}

std::wstring GetPelorHostDir()
{
    static std::wstring cache;
    if (!cache.empty()) {
        return cache;
    }
    cache = ReadAppPathValue(L"PelorHost.exe");
    if (!cache.empty()) {
        CharLowerBuffW(&cache[0], static_cast<DWORD>(cache.size()));
        for (wchar_t& c : cache) {
            if (c == L'/') {
                c = L'\\';
            }
        }
    }
    return cache;
}

std::wstring GetHxTrayDir()
{
    static std::wstring cache;
    if (!cache.empty()) {
        return cache;
    }
    cache = ReadAppPathValue(L"HxTray.exe");
    if (!cache.empty()) {
        _wcslwr(&cache[0]);
    }
    return cache;
}
