// The host API's registry queries: HKLM in the view each query names, each key
// opened for the one right its query needs, and the machine's folders that
// REG_EXPAND_SZ values are expanded from.
#include "HostApiWin32.h"

#include "HostTextWin32.h"
#include "MachineText.h"
#include "SizedQuery.h"
#include "common/WinHandles.h"

#include <windows.h>

#include <cstring>

namespace {

// Caps of the exchanges: a string value (the longest text the script takes, with
// its terminator), any other value.
constexpr DWORD kStringValueCap = (kMaxTextUnits + 1) * sizeof(wchar_t);
constexpr DWORD kValueCap = kMaxKeyValuesBytes;

// Registry limits: 255 characters for a key name, 16,383 for a value name.
constexpr DWORD kKeyNameChars = 256;
constexpr DWORD kValueNameChars = 16384;

std::string KeyName(RegView view, const std::string& path)
{
    return std::string(view == RegView::View64 ? "HKLM64\\" : "HKLM32\\") +
           (path.size() <= 160 ? path : path.substr(0, 160) + "...");
}

LONG OpenKey(RegView view, const std::string& path, REGSAM access, UniqueRegKey& key)
{
    const REGSAM sam = access | (view == RegView::View64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, SystemText(path).c_str(), 0, sam, key.put());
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
        host.Log(KeyName(view, path) + " cannot be read (error " + ErrorNumber(status) + ")");
        return HostStatus::Failed;
    }
    host.Log("left out: " + KeyName(view, path) + " cannot be opened (error " + ErrorNumber(status) + ")");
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
        out.text = ScriptText(text.data(), text.size());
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
            out.strings.push_back(ScriptText(all.data() + start, end - start));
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
        Log(KeyName(view, path) + " cannot be listed (error " + ErrorNumber(opened) + ")");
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
            Log(KeyName(view, path) + " cannot be listed (error " + ErrorNumber(status) + ")");
            return HostStatus::Failed;
        }
        names.push_back(ScriptText(name, length, true));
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
            Log(KeyName(view, path) + ": its values cannot be listed (error " + ErrorNumber(status) + ")");
            return HostStatus::Failed;
        }
        const std::string shown = "the value \"" + ScriptText(name.data(), length) + "\" of " + KeyName(view, path);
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
            values.emplace_back(ScriptText(entry.name.data(), entry.name.size()), std::move(data));
            break;
        case ValueRead::TooLarge:
            Log("left out: the value \"" + ScriptText(entry.name.data(), entry.name.size()) + "\" of " +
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
            Log("left out: the value \"" + ScriptText(entry.name.data(), entry.name.size()) + "\" of " +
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
    const std::wstring wideName = SystemText(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    const LONG status = RegQueryValueExW(key.get(), wideName.c_str(), nullptr, &type, nullptr, &size);
    if (IsNotFound(status)) {
        return HostStatus::Missing;
    }
    const std::string shown = "the value \"" + name + "\" of " + KeyName(view, path);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
        Log("left out: " + shown + " cannot be read (error " + ErrorNumber(status) + ")");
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
                read.systemRoot = ScriptText(windows, length);
            }
        }
        if (read.systemRoot.size() >= 2 && read.systemRoot[1] == ':') {
            read.systemDrive = read.systemRoot.substr(0, 2);
        }
        // Stored as "%SystemDrive%\ProgramData" on Windows.
        MachineFolders drive;
        drive.systemRoot = read.systemRoot;
        drive.systemDrive = read.systemDrive;
        const std::string stored = MachineValue((std::wstring(kWindowsNt) + L"\\ProfileList").c_str(), L"ProgramData");
        std::string unknown;
        if (!ExpandMachineReferences(stored, drive, read.programData, unknown)) {
            read.programData.clear();
        }
        folders_ = std::move(read);
        foldersRead_ = true;
    }
    folders = folders_;
}
