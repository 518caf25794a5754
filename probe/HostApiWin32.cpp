#include "HostApiWin32.h"

#include "MachineText.h"
#include "SizedQuery.h"
#include "Wtf8.h"
#include "common/WinHandles.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

// Caps of the exchanges: a string value (the longest text the script takes, with
// its terminator), any other value, a service's configuration (an image path of
// the longest text, with the rest), a file's version resource, one enumeration
// batch of services.
constexpr DWORD kStringValueCap = (kMaxTextUnits + 1) * sizeof(wchar_t);
constexpr DWORD kValueCap = kMaxKeyValuesBytes;
constexpr DWORD kServiceConfigCap = 160u * 1024u;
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

// The script's text as the system's: exact, lone surrogates included (Wtf8.h).
std::wstring Wide(const std::string& text)
{
    const std::u16string units = Utf16FromWtf8(text);
    return std::wstring(units.begin(), units.end());
}

// The system's text for the script: lone surrogates as U+FFFD, or exact for the
// names of keys, which the script hands back to open them.
std::string Utf8(const wchar_t* text, std::size_t length, bool exact = false)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
    return Utf8FromUtf16(reinterpret_cast<const char16_t*>(text), length, exact);
}

std::string Utf8(const wchar_t* text)
{
    return text == nullptr ? std::string() : Utf8(text, std::wcslen(text));
}

std::string Number(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%lu", value);
    return text;
}

std::string KeyName(RegView view, const std::string& path)
{
    return std::string(view == RegView::View64 ? "HKLM64\\" : "HKLM32\\") +
           (path.size() <= 160 ? path : path.substr(0, 160) + "...");
}

LONG OpenKey(RegView view, const std::string& path, REGSAM access, UniqueRegKey& key)
{
    const REGSAM sam = access | (view == RegView::View64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, sam, key.put());
}

bool IsNotFound(LONG status)
{
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

// A key whose values are read is one item: when it cannot be opened (access
// denied, a name the registry cannot hold, ...) it is not there, with a note
// unless it simply does not exist. A required key that exists but cannot be
// opened fails the query instead.
HostStatus OpenValuesKey(IHostApi& host, RegView view, const std::string& path, bool required, UniqueRegKey& key)
{
    const LONG status = OpenKey(view, path, KEY_QUERY_VALUE, key);
    if (status == ERROR_SUCCESS) {
        return HostStatus::Ok;
    }
    if (IsNotFound(status)) {
        return HostStatus::Missing;
    }
    if (required) {
        host.Log(KeyName(view, path) + " cannot be read (error " + Number(status) + ")");
        return HostStatus::Failed;
    }
    host.Log("left out: " + KeyName(view, path) + " cannot be opened (error " + Number(status) + ")");
    return HostStatus::Missing;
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

// The largest data of a value of this kind that is read; 0 for kinds RegData does
// not hold, which are never read.
DWORD ReadCap(DWORD type)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return kStringValueCap;
    case REG_MULTI_SZ:
        return kValueCap;
    case REG_DWORD:
    case REG_QWORD:
        return 8;
    default:
        return 0;
    }
}

const char* KindName(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD_BIG_ENDIAN:
        return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
        return "REG_LINK";
    case REG_RESOURCE_LIST:
        return "REG_RESOURCE_LIST";
    default:
        return "of a kind not read";
    }
}

enum class ValueRead { Ok, Missing, TooLarge, WrongKind, Failed };

// Reads one value, known to be of a kind RegData holds; what it is when it cannot.
ValueRead QueryValue(HKEY key, const std::wstring& name, DWORD expectedType, RegData& out, DWORD& dataBytes)
{
    DWORD type = expectedType;
    std::vector<BYTE> data;
    const DWORD status = SizedQuery(data, 256, ReadCap(expectedType), [&](BYTE* buffer, DWORD& size) {
        return static_cast<DWORD>(RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer, &size));
    });
    if (status == ERROR_MORE_DATA) {
        return ValueRead::TooLarge;
    }
    if (status != ERROR_SUCCESS) {
        return IsNotFound(static_cast<LONG>(status)) ? ValueRead::Missing : ValueRead::Failed;
    }
    if (type != expectedType) {
        // Written anew meanwhile as another kind: read as that kind, if it is one.
        if (ReadCap(type) == 0) {
            return ValueRead::WrongKind;
        }
        if (data.size() > ReadCap(type)) {
            return ValueRead::TooLarge;
        }
    }
    dataBytes = static_cast<DWORD>(data.size());
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        const std::wstring text = WideData(data);
        out.kind = type == REG_SZ ? RegData::Kind::String : RegData::Kind::ExpandString;
        out.text = Utf8(text.data(), text.size());
        return ValueRead::Ok;
    }
    case REG_DWORD:
        if (data.size() != 4) {
            return ValueRead::WrongKind;
        }
        {
            DWORD number = 0;
            std::memcpy(&number, data.data(), 4);
            out.kind = RegData::Kind::Integer;
            out.number = number;
        }
        return ValueRead::Ok;
    case REG_QWORD:
        if (data.size() != 8) {
            return ValueRead::WrongKind;
        }
        {
            std::int64_t number = 0;
            std::memcpy(&number, data.data(), 8);
            out.kind = RegData::Kind::Integer;
            out.number = number;
        }
        return ValueRead::Ok;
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
        return ValueRead::Ok;
    }
    default:
        return ValueRead::WrongKind;
    }
}

// One machine-wide text value, REG_SZ or REG_EXPAND_SZ as stored; empty when there is none.
std::string MachineValue(const wchar_t* path, const wchar_t* name)
{
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS) {
        return std::string();
    }
    RegData data;
    DWORD bytes = 0;
    for (DWORD type : {static_cast<DWORD>(REG_SZ), static_cast<DWORD>(REG_EXPAND_SZ)}) {
        if (QueryValue(key.get(), name, type, data, bytes) == ValueRead::Ok) {
            return data.text;
        }
    }
    return std::string();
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

// A service that went away meanwhile, whose security withholds its configuration
// from this account, whose name the manager refuses or whose configuration is too
// large is left out of the list: one such service elsewhere on the machine must not
// keep every database server from being found.
HostStatus ServiceQueryStatus(IHostApi& host, const wchar_t* name, DWORD error)
{
    switch (error) {
    case ERROR_SERVICE_DOES_NOT_EXIST:
        return HostStatus::Missing;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_NAME:
    case ERROR_MORE_DATA:
    case ERROR_INSUFFICIENT_BUFFER:
        host.Log("left out: the service \"" + Utf8(name) + "\" cannot be read (error " + Number(error) + ")");
        return HostStatus::Missing;
    default:
        return HostStatus::Failed;
    }
}

// The configuration of one service.
HostStatus QueryConfig(IHostApi& host, SC_HANDLE manager, const wchar_t* name, ServiceEntry& entry)
{
    UniqueServiceHandle service(OpenServiceW(manager, name, SERVICE_QUERY_CONFIG));
    if (!service) {
        return ServiceQueryStatus(host, name, GetLastError());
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
        return ServiceQueryStatus(host, name, status);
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
    // A key that is listed is one the discovery rests on (an uninstall root, a
    // vendor's root key): when it is there but cannot be listed, the run fails.
    UniqueRegKey key;
    const LONG opened = OpenKey(view, path, KEY_ENUMERATE_SUB_KEYS, key);
    if (IsNotFound(opened)) {
        return HostStatus::Missing;
    }
    if (opened != ERROR_SUCCESS) {
        Log(KeyName(view, path) + " cannot be listed (error " + Number(opened) + ")");
        return HostStatus::Failed;
    }
    std::size_t bytes = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kKeyNameChars];
        DWORD length = kKeyNameChars;
        const LONG status = RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return HostStatus::Ok;
        }
        if (status != ERROR_SUCCESS) {
            Log(KeyName(view, path) + " cannot be listed (error " + Number(status) + ")");
            return HostStatus::Failed;
        }
        names.push_back(Utf8(name, length, true));
        bytes += names.back().size() + kEntryOverhead;
        if (bytes > kMaxListBytes) {
            Log("the subkeys of " + KeyName(view, path) + " are too many to be read whole");
            return HostStatus::Failed;
        }
    }
}

HostStatus Win32HostApi::RegValues(RegView view, const std::string& path, bool required,
                                   std::vector<std::pair<std::string, RegData>>& values)
{
    UniqueRegKey key;
    const HostStatus opened = OpenValuesKey(*this, view, path, required, key);
    if (opened != HostStatus::Ok) {
        return opened;
    }
    // Names, kinds and sizes first; then each value of a kind the script reads,
    // within its cap, through the one sized read.
    struct Listed {
        std::wstring name;
        DWORD type;
    };
    std::vector<Listed> listed;
    std::vector<wchar_t> name(kValueNameChars);
    std::size_t bytes = 0;
    for (DWORD index = 0;; ++index) {
        DWORD length = kValueNameChars;
        DWORD type = REG_NONE;
        DWORD size = 0;
        const LONG status = RegEnumValueW(key.get(), index, name.data(), &length, nullptr, &type, nullptr, &size);
        if (status == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (status != ERROR_SUCCESS) {
            Log(KeyName(view, path) + ": its values cannot be listed (error " + Number(status) + ")");
            return HostStatus::Failed;
        }
        const std::string shown = "the value \"" + Utf8(name.data(), length) + "\" of " + KeyName(view, path);
        if (ReadCap(type) == 0) {
            continue;  // a kind the script does not read: not read at all
        }
        if (size > ReadCap(type)) {
            Log("left out: " + shown + " is too large");
            continue;
        }
        bytes += length * sizeof(wchar_t) + size + kEntryOverhead;
        if (bytes > kMaxKeyValuesBytes) {
            Log((required ? "" : "left out: ") + std::string("the values of ") + KeyName(view, path) +
                " are too large in all");
            return required ? HostStatus::Failed : HostStatus::Missing;
        }
        listed.push_back({std::wstring(name.data(), length), type});
    }
    for (const Listed& entry : listed) {
        RegData data;
        DWORD dataBytes = 0;
        switch (QueryValue(key.get(), entry.name, entry.type, data, dataBytes)) {
        case ValueRead::Ok:
            values.emplace_back(Utf8(entry.name.data(), entry.name.size()), std::move(data));
            break;
        case ValueRead::TooLarge:
            Log("left out: the value \"" + Utf8(entry.name.data(), entry.name.size()) + "\" of " +
                KeyName(view, path) + " is too large");
            break;
        case ValueRead::Missing:  // deleted meanwhile
        case ValueRead::WrongKind:
            break;
        case ValueRead::Failed:
            if (required) {
                Log(KeyName(view, path) + ": a value cannot be read");
                return HostStatus::Failed;
            }
            Log("left out: the value \"" + Utf8(entry.name.data(), entry.name.size()) + "\" of " +
                KeyName(view, path) + " cannot be read");
            break;
        }
    }
    return HostStatus::Ok;
}

HostStatus Win32HostApi::RegValue(RegView view, const std::string& path, const std::string& name, RegData& value)
{
    UniqueRegKey key;
    const HostStatus opened = OpenValuesKey(*this, view, path, false, key);
    if (opened != HostStatus::Ok) {
        return opened;
    }
    // The system matches value names without case.
    const std::wstring wideName = Wide(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    const LONG status = RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, nullptr, &size);
    if (IsNotFound(status)) {
        return HostStatus::Missing;
    }
    const std::string shown = "the value \"" + name + "\" of " + KeyName(view, path);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
        Log("left out: " + shown + " cannot be read (error " + Number(status) + ")");
        return HostStatus::Missing;
    }
    if (ReadCap(type) == 0) {
        Log("left out: " + shown + " is " + KindName(type));
        return HostStatus::Missing;
    }
    if (size > ReadCap(type)) {
        Log("left out: " + shown + " is too large");
        return HostStatus::Missing;
    }
    DWORD dataBytes = 0;
    switch (QueryValue(key.get(), wideName, type, value, dataBytes)) {
    case ValueRead::Ok:
        return HostStatus::Ok;
    case ValueRead::TooLarge:
        Log("left out: " + shown + " is too large");
        return HostStatus::Missing;
    case ValueRead::Missing:
    case ValueRead::WrongKind:
        return HostStatus::Missing;
    case ValueRead::Failed:
        break;
    }
    Log("left out: " + shown + " cannot be read");
    return HostStatus::Missing;
}

HostStatus Win32HostApi::Services(std::vector<ServiceEntry>& services)
{
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
    if (!manager) {
        Log("the service manager cannot be opened (error " + Number(GetLastError()) + ")");
        return HostStatus::Failed;
    }
    DWORD resume = 0;
    DWORD batch = kServiceBatchBytes;
    std::vector<ServiceEntry> found;
    std::size_t bytes = 0;
    for (;;) {
        std::vector<BYTE> data(batch);
        DWORD needed = 0;
        DWORD count = 0;
        const BOOL done = EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                                SERVICE_STATE_ALL, data.data(), batch, &needed, &count, &resume,
                                                nullptr);
        const DWORD error = done ? ERROR_SUCCESS : GetLastError();
        if (!done && error != ERROR_MORE_DATA) {
            Log("the services cannot be listed (error " + Number(error) + ")");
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
            const HostStatus config = QueryConfig(*this, manager.get(), entries[i].lpServiceName, entry);
            if (config == HostStatus::Failed) {
                Log("the service \"" + entry.name + "\" cannot be read");
                return config;
            }
            if (config == HostStatus::Ok) {
                bytes += entry.name.size() + entry.display.size() + entry.binary.size() + kEntryOverhead;
                if (bytes > kMaxListBytes) {
                    Log("the services are too many to be read whole");
                    return HostStatus::Failed;
                }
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

void Win32HostApi::Folders(MachineFolders& folders)
{
    if (!foldersRead_) {
        // The 64-bit view holds the machine's own folders; on a 32-bit system it is
        // the one view there is. The process's environment is not asked: in a
        // 32-bit process on a 64-bit system its %ProgramFiles% is the 32-bit folder.
        const wchar_t kWindows[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
        const wchar_t kWindowsNt[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
        MachineFolders read;
        read.programFiles64 = MachineValue(kWindows, L"ProgramFilesDir");
        read.programFiles32 = MachineValue(kWindows, L"ProgramFilesDir (x86)");
        read.systemRoot = MachineValue(kWindowsNt, L"SystemRoot");
        if (read.systemRoot.empty()) {
            wchar_t windows[MAX_PATH];
            const UINT length = GetSystemWindowsDirectoryW(windows, MAX_PATH);
            if (length > 0 && length < MAX_PATH) {
                read.systemRoot = Utf8(windows, length);
            }
        }
        if (read.systemRoot.size() >= 2 && read.systemRoot[1] == ':') {
            read.systemDrive = read.systemRoot.substr(0, 2);
        }
        // Stored as "%SystemDrive%\ProgramData" on Windows.
        MachineFolders drive;
        drive.systemRoot = read.systemRoot;
        drive.systemDrive = read.systemDrive;
        std::string unknown;
        if (!ExpandMachineReferences(MachineValue((std::wstring(kWindowsNt) + L"\\ProfileList").c_str(), L"ProgramData"), drive,
                                     read.programData, unknown)) {
            read.programData.clear();
        }
        folders_ = std::move(read);
        foldersRead_ = true;
    }
    folders = folders_;
}

void Win32HostApi::Log(const std::string& text)
{
    OutputDebugStringW((L"ProbeLua: " + Wide(text) + L"\n").c_str());
}
