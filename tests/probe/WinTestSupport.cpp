#include "WinTestSupport.h"

#include "Discovery.h"
#include "HostApiWin32.h"
#include "common/WinHandles.h"

#include <windows.h>

#include <cstdio>
#include <vector>

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

namespace {

int Run(const std::wstring& commandLine, HANDLE out, HANDLE err)
{
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (out != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = out;
        startup.hStdError = err;
    }
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, out != nullptr, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        // Ended here, so that it cannot write into the next run's files.
        TerminateProcess(process.hProcess, ~0u);
        WaitForSingleObject(process.hProcess, 5000);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}

// Shared for writing too: the console host that wine starts for a console program
// inherits the program's handles and closes them only when it ends, a moment after
// the program. A file not shared for writing would refuse the next run's open
// (sharing violation) while that host lives on, which under load it does.
UniqueFile InheritableFile(const std::wstring& path)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return UniqueFile(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

int RunTool(const std::wstring& commandLine)
{
    return Run(commandLine, nullptr, nullptr);
}

int RunToolWithOutput(const std::wstring& commandLine, const std::wstring& outFile, const std::wstring& errFile)
{
    UniqueFile out = InheritableFile(outFile);
    UniqueFile err = InheritableFile(errFile);
    if (!out || !err) {
        return -1;
    }
    return Run(commandLine, out.get(), err.get());
}

std::string LuaQuote(const std::string& text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\%03u", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

std::string RunWithWindowsHost(const std::string& body)
{
    const std::string script =
        "local function check(ok, what, ...) if not ok then error(what .. ' ' .. tostring((...)), 0) end end\n" + body;
    const EmbeddedText text{"=test", reinterpret_cast<const unsigned char*>(script.data()), script.size()};
    Win32HostApi host;
    const DiscoveryResult result = RunDiscovery(host, text);
    return result.ok ? std::string() : (result.error.empty() ? std::string("failed") : result.error);
}
