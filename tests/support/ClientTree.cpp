#include "ClientTree.h"

#include <windows.h>

#include "common/WinHandles.h"

namespace {

const wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

std::wstring FromUtf8(const std::string& bytes)
{
    if (bytes.empty()) {
        return std::wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    }
    return out;
}

}  // namespace

std::wstring TestBinDir()
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n < MAX_PATH ? n : 0);
    return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

bool SetAppPath(const wchar_t* exeName, const std::wstring& value)
{
    UniqueRegKey key;
    const std::wstring subKey = std::wstring(kAppPaths) + exeName;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                        key.put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExW(key.get(), L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void DeleteAppPath(const wchar_t* exeName)
{
    const std::wstring subKey = std::wstring(kAppPaths) + exeName;
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), KEY_WOW64_32KEY, 0);
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!file) {
        return false;
    }
    DWORD written = 0;
    return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) {
        return false;
    }
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!data.empty() && (!ReadFile(file.get(), &data[0], static_cast<DWORD>(data.size()), &read, nullptr) ||
                          read != data.size())) {
        return false;
    }
    bytes->swap(data);
    return true;
}

bool MakeDirectories(const std::wstring& path)
{
    for (size_t pos = path.find(L'\\', 3); ; pos = path.find(L'\\', pos + 1)) {
        const std::wstring prefix = path.substr(0, pos);
        CreateDirectoryW(prefix.c_str(), nullptr);
        if (pos == std::wstring::npos) {
            break;
        }
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find.get(), &data));
    }
    find.reset();
    RemoveDirectoryW(path.c_str());
}

ClientTree::ClientTree(const std::wstring& name)
{
    root_ = TestBinDir() + L"..\\scenarios\\" + name;
    RemoveTree(root_);
    MakeDirectories(PelorHostDir());
    MakeDirectories(HxTrayDir());
    SetAppPath(L"PelorHost.exe", PelorHostDir());
    SetAppPath(L"HxTray.exe", HxTrayDir());
    SetEnvironmentVariableW(L"TARN_OSTLOG_FILE", LogFile().c_str());
}

bool ClientTree::InstallModule(const wchar_t* builtName, const std::wstring& dir, const wchar_t* installedName) const
{
    MakeDirectories(dir);
    const std::wstring source = TestBinDir() + builtName;
    const std::wstring target = dir + L"\\" + installedName;
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

bool ClientTree::InstallOstLog(const wchar_t* subfolder) const
{
    return InstallModule(L"OstLog.dll", HxTrayDir() + subfolder, L"OstLog.dll");
}

std::vector<LogEntry> ClientTree::TakeLog()
{
    std::string bytes;
    std::vector<LogEntry> lines;
    if (!ReadWholeFile(LogFile(), &bytes) || bytes.size() <= logOffset_) {
        return lines;
    }
    const std::wstring text = FromUtf8(bytes.substr(logOffset_));
    logOffset_ = bytes.size();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        const std::wstring line = text.substr(start, end - start);
        const size_t tab1 = line.find(L'\t');
        const size_t tab2 = tab1 == std::wstring::npos ? tab1 : line.find(L'\t', tab1 + 1);
        if (tab2 != std::wstring::npos) {
            lines.push_back({_wtoi(line.substr(0, tab1).c_str()), line.substr(tab1 + 1, tab2 - tab1 - 1),
                             line.substr(tab2 + 1)});
        }
        start = end + 1;
    }
    return lines;
}

size_t CountLines(const std::vector<LogEntry>& lines, int level, const std::wstring& text)
{
    size_t count = 0;
    for (const LogEntry& line : lines) {
        if (line.level == level && line.text == text) {
            ++count;
        }
    }
    return count;
}
