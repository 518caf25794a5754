#include "HostApiWin32.h"

#include "SizedQuery.h"
#include "common/WinHandles.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Caps of the exchanges: registry value data, a service's configuration, a file's
// version resource, one enumeration batch of services.
constexpr DWORD kValueCap = 1u << 20;
constexpr DWORD kServiceConfigCap = 1u << 16;
constexpr DWORD kVersionCap = 4u << 20;
constexpr DWORD kServiceBatchBytes = 64u * 1024u;
constexpr DWORD kServiceBatchCap = 1u << 20;

// Registry limits: 255 characters for a key name, 16,383 for a value name.
constexpr DWORD kKeyNameChars = 256;
constexpr DWORD kValueNameChars = 16384;

struct ServiceHandleTraits {
    using Type = SC_HANDLE;
    static Type Invalid() { return nullptr; }
    static void Close(Type h) { ::CloseServiceHandle(h); }
};
using UniqueServiceHandle = UniqueResource<ServiceHandleTraits>;

std::wstring Wide(const std::string& text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n > 0 ? n : 0, L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    }
    return wide;
}

std::string Utf8(const wchar_t* text, std::size_t length)
{
    if (length == 0) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string narrow(n > 0 ? n : 0, '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &narrow[0], n, nullptr, nullptr);
    }
    return narrow;
}

std::string Utf8(const wchar_t* text)
{
    return text == nullptr ? std::string() : Utf8(text, std::wcslen(text));
}

HostStatus FromRegError(LONG status)
{
    if (status == ERROR_SUCCESS) {
        return HostStatus::Ok;
    }
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND ? HostStatus::Missing
                                                                            : HostStatus::Failed;
}

HostStatus OpenKey(RegView view, const std::string& path, UniqueRegKey& key)
{
    const REGSAM sam = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS |
                       (view == RegView::View64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    return FromRegError(RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, sam, key.put()));
}

// The text of wide-character data whose last characters may or may not be zeros.
std::wstring WideData(const std::vector<BYTE>& data)
{
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) {
        std::memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
    }
    const std::size_t zero = text.find(L'\0');
    if (zero != std::wstring::npos) {
        text.resize(zero);
    }
    return text;
}

// Reads one value; Missing when it does not exist or is of a kind RegData does not hold.
HostStatus QueryValue(HKEY key, const std::wstring& name, RegData& out)
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const DWORD status = SizedQuery(data, 256, kValueCap, [&](BYTE* buffer, DWORD& size) {
        return static_cast<DWORD>(RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer, &size));
    });
    if (status != ERROR_SUCCESS) {
        return FromRegError(static_cast<LONG>(status));
    }
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        out.kind = RegData::Kind::String;
        out.text = Utf8(WideData(data).c_str());
        return HostStatus::Ok;
    case REG_DWORD:
        if (data.size() != 4) {
            return HostStatus::Missing;
        }
        {
            DWORD number = 0;
            std::memcpy(&number, data.data(), 4);
            out.kind = RegData::Kind::Integer;
            out.number = number;
        }
        return HostStatus::Ok;
    case REG_QWORD:
        if (data.size() != 8) {
            return HostStatus::Missing;
        }
        {
            std::int64_t number = 0;
            std::memcpy(&number, data.data(), 8);
            out.kind = RegData::Kind::Integer;
            out.number = number;
        }
        return HostStatus::Ok;
    case REG_MULTI_SZ: {
        std::wstring all(data.size() / sizeof(wchar_t), L'\0');
        if (!all.empty()) {
            std::memcpy(&all[0], data.data(), all.size() * sizeof(wchar_t));
        }
        out.kind = RegData::Kind::MultiString;
        out.strings.clear();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find(L'\0', start);
            if (end == std::wstring::npos) {
                end = all.size();
            }
            if (end == start) {
                break;  // the empty string that ends the list
            }
            out.strings.push_back(Utf8(all.data() + start, end - start));
            start = end + 1;
        }
        return HostStatus::Ok;
    }
    default:
        return HostStatus::Missing;
    }
}

const char* StartName(DWORD start)
{
    switch (start) {
    case SERVICE_BOOT_START:
        return "boot";
    case SERVICE_SYSTEM_START:
        return "system";
    case SERVICE_AUTO_START:
        return "auto";
    case SERVICE_DEMAND_START:
        return "demand";
    case SERVICE_DISABLED:
        return "disabled";
    default:
        return "unknown";
    }
}

const char* StateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "start_pending";
    case SERVICE_STOP_PENDING:
        return "stop_pending";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_CONTINUE_PENDING:
        return "continue_pending";
    case SERVICE_PAUSE_PENDING:
        return "pause_pending";
    case SERVICE_PAUSED:
        return "paused";
    default:
        return "unknown";
    }
}

// A service that went away meanwhile, or whose security withholds its configuration
// from this account, is left out of the list: one protected service elsewhere on
// the machine must not keep every database server from being found.
HostStatus ServiceQueryStatus(DWORD error)
{
    return error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_ACCESS_DENIED ? HostStatus::Missing
                                                                                : HostStatus::Failed;
}

// The configuration of one service.
HostStatus QueryConfig(SC_HANDLE manager, const wchar_t* name, ServiceEntry& entry)
{
    UniqueServiceHandle service(OpenServiceW(manager, name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
    if (!service) {
        return ServiceQueryStatus(GetLastError());
    }
    std::vector<BYTE> data;
    const DWORD status = SizedQuery(data, 4096, kServiceConfigCap, [&](BYTE* buffer, DWORD& size) {
        DWORD needed = 0;
        if (QueryServiceConfigW(service.get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer), size, &needed)) {
            return static_cast<DWORD>(ERROR_SUCCESS);
        }
        const DWORD error = GetLastError();
        size = needed;
        return error;
    });
    if (status != ERROR_SUCCESS) {
        return ServiceQueryStatus(status);
    }
    if (data.size() < sizeof(QUERY_SERVICE_CONFIGW)) {
        return HostStatus::Failed;
    }
    // On success the whole capacity belongs to the answer: its strings follow the
    // structure in the same buffer.
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(data.data());
    entry.binary = Utf8(config->lpBinaryPathName);
    entry.start = StartName(config->dwStartType);
    return HostStatus::Ok;
}

}  // namespace

HostStatus Win32HostApi::RegSubkeys(RegView view, const std::string& path, std::vector<std::string>& names)
{
    UniqueRegKey key;
    const HostStatus opened = OpenKey(view, path, key);
    if (opened != HostStatus::Ok) {
        return opened;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[kKeyNameChars];
        DWORD length = kKeyNameChars;
        const LONG status = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return HostStatus::Ok;
        }
        if (status != ERROR_SUCCESS) {
            return HostStatus::Failed;
        }
        names.push_back(Utf8(name, length));
    }
}

HostStatus Win32HostApi::RegValues(RegView view, const std::string& path,
                                   std::vector<std::pair<std::string, RegData>>& values)
{
    UniqueRegKey key;
    const HostStatus opened = OpenKey(view, path, key);
    if (opened != HostStatus::Ok) {
        return opened;
    }
    // Names first, then each value through the one sized read.
    std::vector<std::wstring> names;
    std::vector<wchar_t> name(kValueNameChars);
    for (DWORD index = 0;; ++index) {
        DWORD length = kValueNameChars;
        const LONG status =
            RegEnumValueW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            return HostStatus::Failed;
        }
        names.emplace_back(name.data(), length);
    }
    for (const std::wstring& valueName : names) {
        RegData data;
        const HostStatus status = QueryValue(key.get(), valueName, data);
        if (status == HostStatus::Failed) {
            return status;
        }
        if (status == HostStatus::Ok) {
            values.emplace_back(Utf8(valueName.c_str(), valueName.size()), std::move(data));
        }
    }
    return HostStatus::Ok;
}

HostStatus Win32HostApi::RegValue(RegView view, const std::string& path, const std::string& name, RegData& value)
{
    UniqueRegKey key;
    const HostStatus opened = OpenKey(view, path, key);
    if (opened != HostStatus::Ok) {
        return opened;
    }
    return QueryValue(key.get(), Wide(name), value);
}

HostStatus Win32HostApi::Services(std::vector<ServiceEntry>& services)
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) {
        return HostStatus::Failed;
    }
    DWORD resume = 0;
    DWORD batch = kServiceBatchBytes;
    std::vector<ServiceEntry> found;
    for (;;) {
        std::vector<BYTE> data(batch);
        DWORD needed = 0;
        DWORD count = 0;
        const BOOL done = EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                                SERVICE_STATE_ALL, data.data(), batch, &needed, &count, &resume,
                                                nullptr);
        const DWORD error = done ? ERROR_SUCCESS : GetLastError();
        if (!done && error != ERROR_MORE_DATA) {
            return HostStatus::Failed;
        }
        if (count > batch / sizeof(ENUM_SERVICE_STATUS_PROCESSW)) {
            return HostStatus::Failed;
        }
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(data.data());
        for (DWORD i = 0; i < count; ++i) {
            ServiceEntry entry;
            entry.name = Utf8(entries[i].lpServiceName);
            entry.display = Utf8(entries[i].lpDisplayName);
            entry.state = StateName(entries[i].ServiceStatusProcess.dwCurrentState);
            const HostStatus config = QueryConfig(manager.get(), entries[i].lpServiceName, entry);
            if (config == HostStatus::Failed) {
                return config;
            }
            if (config == HostStatus::Ok) {
                found.push_back(std::move(entry));
            }
        }
        if (done) {
            break;
        }
        if (count == 0) {
            // Not even one entry fitted: grow the batch to what the manager asks for.
            if (needed <= batch || batch >= kServiceBatchCap) {
                return HostStatus::Failed;
            }
            batch = needed > kServiceBatchCap ? kServiceBatchCap : needed;
        }
    }
    services = std::move(found);
    return HostStatus::Ok;
}

HostStatus Win32HostApi::FileVersion(const std::string& path, FileVersionData& version)
{
    const std::wstring file = Wide(path);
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
        return status == ERROR_MORE_DATA ? HostStatus::Failed : HostStatus::Missing;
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
            version.product = Utf8(text, chars);
            break;
        }
    }
    return version.hasFile || version.hasProduct ? HostStatus::Ok : HostStatus::Missing;
}

bool Win32HostApi::FileExists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32HostApi::DirExists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void Win32HostApi::Log(const std::string& text)
{
    OutputDebugStringW((L"ProbeLua: " + Wide(text) + L"\n").c_str());
}
