// A host process watched from outside: what reaches its standard streams while
// the scripting module fails, and what a kill in the middle of a save leaves in
// the data file. The host is pass_host.exe, started with the scenario's
// environment; the scenario itself runs in this process.
#include <gtest/gtest.h>

#include "CollectorScenario.h"

#include "common/WinHandles.h"

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>

namespace {

// Starts pass_host.exe with these arguments; its standard output and error go to
// the given files (or nowhere). Returns the process handle.
UniqueHandle StartHost(const std::wstring& arguments, const std::wstring& outFile, const std::wstring& errFile)
{
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    auto open = [&inherit](const std::wstring& path) {
        return UniqueFile(CreateFileW(path.empty() ? L"NUL" : path.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    UniqueFile out = open(outFile);
    UniqueFile err = open(errFile);
    UniqueFile in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.get();
    startup.hStdOutput = out.get();
    startup.hStdError = err.get();
    const std::wstring program = TestBinDir() + L"pass_host.exe";
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "pass_host.exe did not start, error " << GetLastError();
        return UniqueHandle();
    }
    CloseHandle(process.hThread);
    return UniqueHandle(process.hProcess);
}

DWORD WaitForExit(const UniqueHandle& process)
{
    DWORD code = 0xFFFFFFFF;
    if (process && WaitForSingleObject(process.get(), 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.get(), &code);
    }
    return code;
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(HostStreams, TenPassesWhoseModuleThrowsEachEndInCallLuaErrorAndThePlugInPrintsNothing)
{
    CollectorScenario scenario(L"host_ten_throws");
    scenario.SetProbeMode(L"throw");
    const std::wstring out = scenario.Tree().Root() + L"\\host_stdout.txt";
    const std::wstring err = scenario.Tree().Root() + L"\\host_stderr.txt";
    // Exit status 0: every pass came back and the host's own SIGABRT handler is
    // in place afterwards.
    EXPECT_EQ(WaitForExit(StartHost(L"10", out, err)), 0u);

    const auto lines = scenario.Tree().TakeLog();
    std::vector<std::wstring> texts;
    for (const LogEntry& line : lines) {
        texts.push_back(line.text);
    }
    size_t passes = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] != L"[collect] enter CollectInfo") {
            continue;
        }
        SCOPED_TRACE("pass " + std::to_string(passes));
        ++passes;
        ASSERT_LT(i + 3, texts.size());
        EXPECT_EQ(texts[i + 1], L"call lua error");
        EXPECT_EQ(texts[i + 2].find(L"ZylDBCollectImpl::CollectInfo, 收集或添加主体路径或者保存信息失败，err["), 0u);
        EXPECT_EQ(texts[i + 3], L"out CollectInfo");
    }
    EXPECT_EQ(passes, 10u);
    EXPECT_EQ(scenario.TakeProbeTrace().size(), 10u);

    // The host's streams hold only what the module's own runtime writes when its
    // exception finds no handler (the first time in full, then recursively).
    std::string stdoutText;
    std::string stderrText;
    ASSERT_TRUE(ReadWholeFile(out, &stdoutText));
    ASSERT_TRUE(ReadWholeFile(err, &stderrText));
    EXPECT_EQ(stdoutText, "");
    const std::set<std::string> moduleRuntimeLines = {
        "terminate called after throwing an instance of 'std::runtime_error'",
        "  what():  script failed",
        "terminate called recursively",
        "",
    };
    for (const std::string& line : SplitLines(stderrText)) {
        EXPECT_EQ(moduleRuntimeLines.count(line), 1u) << "written to the host's standard error: " << line;
    }
}
