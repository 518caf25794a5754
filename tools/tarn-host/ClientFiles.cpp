#include "ClientFiles.h"

#include <windows.h>

#include "common/WinHandles.h"

namespace {

// Longest value accepted, in characters, terminator included.
constexpr DWORD kMaxPathChars = 32768;

}  // namespace

std::wstring ClientFiles::ProbeModule() const { return pelorHostRoot + L"\\ProbeLua.dll"; }

std::wstring ClientFiles::LogLibrary() const
{
    const std::wstring engine = hxTrayRoot + L"\\HxEng\\OstLog.dll";
    return PathExists(engine) ? engine : hxTrayRoot + L"\\HxClient\\OstLog.dll";
}

std::wstring ClientFiles::RulesFile() const
{
    return pelorHostRoot + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
}

std::wstring ClientFiles::MappingFile() const { return pelorHostRoot + L"\\EngConfig\\dp_env_mapping.json"; }

std::wstring ClientFiles::RunModeFile() const { return hxTrayRoot + L"\\HxClient\\config\\data\\beaswitch.dat"; }

std::wstring ClientFiles::DataFile() const { return pelorHostRoot + L"\\hxEng\\CollectInfo\\data\\dp_db_collect.dat"; }

ClientFiles ReadClientFiles()
{
    ClientFiles files;
    files.pelorHostRoot = ReadAppPath(L"PelorHost.exe");
    files.hxTrayRoot = ReadAppPath(L"HxTray.exe");
    return files;
}

std::wstring ReadAppPath(const wchar_t* exeName)
{
    const std::wstring subKey = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exeName;
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        return std::wstring();
    }
    // Size first, then the value into a buffer of that size (capped); the value is
    // taken only when the second call fits and is a string.
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), L"Path", nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0 || bytes > kMaxPathChars * sizeof(wchar_t)) {
        return std::wstring();
    }
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD filled = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.get(), L"Path", nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &filled) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::wstring();
    }
    value.resize(filled / sizeof(wchar_t));
    const size_t end = value.find(L'\0');
    if (end != std::wstring::npos) {
        value.resize(end);
    }
    return value;
}

bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ReadWholeFile(const std::wstring& path, std::string* bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    std::string data;
    char chunk[65536];
    DWORD read = 0;
    while (true) {
        if (!ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        data.append(chunk, read);
    }
    bytes->swap(data);
    return true;
}

std::wstring ReadRunModeText(const ClientFiles& files)
{
    wchar_t buffer[64] = {};
    GetPrivateProfileStringW(L"global_switch", L"db_runmode", L"", buffer, 64, files.RunModeFile().c_str());
    return buffer;
}
