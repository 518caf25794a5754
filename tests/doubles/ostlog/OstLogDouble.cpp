// Test double of the client's logging library. Built for Windows and signed like
// every module the plug-in loads.
//
//   TARN_OSTLOG_FILE    file to which each written line is appended as UTF-8:
//                       level TAB module TAB text, one line per call (line breaks
//                       inside a text are shown as U+240D / U+240A)
//   TARN_OSTLOG_LEVELS  comma-separated levels the level check enables (default all)
//   TARN_OSTLOG_KINDS   comma-separated kinds the factory accepts (default "2,1")
//
// The logging object has the table a host built with Microsoft's compiler sees:
// thiscall slots, 1 = write(level, module, text), 3 = level check. The extra
// export TarnOstLogStats tells tests how often each kind was asked for and used.
#include <windows.h>

#include <string>
#include <vector>

#define DOUBLE_THISCALL __attribute__((thiscall))

namespace {

CRITICAL_SECTION g_fileLock;
LONG g_factoryCalls[3];
LONG g_writes[3];

std::wstring Env(const wchar_t* name, bool* present)
{
    wchar_t buffer[2048];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
    *present = n > 0 && n < 2048;
    return *present ? std::wstring(buffer, n) : std::wstring();
}

// True when value appears in a comma-separated list; an absent variable gives
// fallback.
bool ListHas(const wchar_t* variable, int value, bool fallback)
{
    bool present = false;
    const std::wstring list = Env(variable, &present);
    if (!present) {
        return fallback;
    }
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(L',', start);
        if (comma == std::wstring::npos) {
            comma = list.size();
        }
        const std::wstring item = list.substr(start, comma - start);
        if (!item.empty() && _wtoi(item.c_str()) == value) {
            return true;
        }
        start = comma + 1;
    }
    return false;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                            nullptr);
    }
    return out;
}

void AppendLine(int level, const wchar_t* module, const wchar_t* text)
{
    bool present = false;
    const std::wstring path = Env(L"TARN_OSTLOG_FILE", &present);
    if (!present) {
        return;
    }
    std::wstring line = std::to_wstring(level) + L"\t" + (module ? module : L"") + L"\t";
    for (const wchar_t* p = text ? text : L""; *p; ++p) {
        line.push_back(*p == L'\r' ? wchar_t(0x240D) : *p == L'\n' ? wchar_t(0x240A) : *p);
    }
    line += L"\n";
    const std::string bytes = Utf8(line);

    EnterCriticalSection(&g_fileLock);
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    LeaveCriticalSection(&g_fileLock);
}

class LogObject {
public:
    explicit LogObject(int kind) : kind_(kind) {}
    virtual void DOUBLE_THISCALL Slot0() {}
    virtual int DOUBLE_THISCALL Write(int level, const wchar_t* module, const wchar_t* text)
    {
        InterlockedIncrement(&g_writes[kind_]);
        AppendLine(level, module, text);
        return 1;
    }
    virtual void DOUBLE_THISCALL Slot2() {}
    virtual int DOUBLE_THISCALL IsLevelEnabled(int level) { return ListHas(L"TARN_OSTLOG_LEVELS", level, true) ? 1 : 0; }

private:
    int kind_;
};

LogObject g_kind1(1);
LogObject g_kind2(2);

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&g_fileLock);
    }
    return TRUE;
}

extern "C" int __cdecl CreateObject(void** object, int kind)
{
    if (kind == 1 || kind == 2) {
        InterlockedIncrement(&g_factoryCalls[kind]);
    }
    if (object == nullptr || (kind != 1 && kind != 2) || !ListHas(L"TARN_OSTLOG_KINDS", kind, true)) {
        return 0;
    }
    *object = kind == 2 ? &g_kind2 : &g_kind1;
    return 1;
}

extern "C" int __cdecl ReleaseObject(void*)
{
    return 1;
}

// Test-only: factory calls and writes per kind.
extern "C" void __cdecl TarnOstLogStats(int* factoryKind1, int* factoryKind2, int* writesKind1, int* writesKind2)
{
    *factoryKind1 = g_factoryCalls[1];
    *factoryKind2 = g_factoryCalls[2];
    *writesKind1 = g_writes[1];
    *writesKind2 = g_writes[2];
}
