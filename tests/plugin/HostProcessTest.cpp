// A host process watched from outside: what reaches its standard streams while
// the scripting module fails, and what a kill in the middle of a save leaves in
// the data file. The host is pass_host.exe, started with the scenario's
// environment; the scenario itself runs in this process.
#include <gtest/gtest.h>

#include "CollectorScenario.h"

#include "common/FileLock.h"
#include "common/TextConvert.h"
#include "common/WinHandles.h"

#include <algorithm>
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

namespace {

struct KillFigures {
    int kills = 0;
    int damaged = 0;           // data file neither the old nor the new document
    size_t leftovers = 0;      // temporary files found after the kills, in all
};

// Hosts that run passes without end over two script results in turn, each killed
// at a random moment of its passes. After each kill the data file must hold one of
// the two stored documents.
// TARN_SAVE_KILLS overrides the number of kills, for measuring by hand.
KillFigures KillHostsDuringSaves(CollectorScenario& scenario, int kills, DWORD spreadMs)
{
    wchar_t override[16];
    const DWORD overrideLength = GetEnvironmentVariableW(L"TARN_SAVE_KILLS", override, 16);
    if (overrideLength > 0 && overrideLength < 16) {
        kills = static_cast<int>(std::wcstol(override, nullptr, 10));
    }
    // The two stored documents, of different lengths, from passes of this process.
    const std::wstring resultA = scenario.Tree().Root() + L"\\result_a.json";
    const std::wstring resultB = scenario.Tree().Root() + L"\\result_b.json";
    std::string longResult = "[";
    for (int i = 0; i < 40; ++i) {
        longResult += std::string(i ? "," : "") + "{\"type\":\"redis\",\"ver\":\"7." + std::to_string(i) +
                      "\",\"data\":[\"c:\\\\redis\\\\instance" + std::to_string(i) + "\"]}";
    }
    longResult += "]";
    EXPECT_TRUE(WriteWholeFile(resultA, longResult));
    EXPECT_TRUE(WriteWholeFile(resultB, "[{\"type\":\"mysql\"}]"));
    void* collector = scenario.Create();
    EXPECT_EQ(host_init(collector, 0), 1);
    std::string stored[2];
    const std::wstring* results[2] = {&resultA, &resultB};
    for (int i = 0; i < 2; ++i) {
        SetEnvironmentVariableW(L"TARN_PROBE_RESULT", results[i]->c_str());
        char* buffer = nullptr;
        EXPECT_EQ(host_collect_info(collector, &buffer), 1);
        host_release_info(collector, buffer);
        stored[i] = DataFileText(scenario);
    }
    EXPECT_NE(stored[0].size(), stored[1].size());

    const std::wstring readyName = L"tarn_pass_host_ready_" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle ready(CreateEventW(nullptr, FALSE, FALSE, readyName.c_str()));
    SetEnvironmentVariableW(L"TARN_PASS_HOST_READY", readyName.c_str());
    unsigned random = GetTickCount();
    KillFigures figures;
    for (int i = 0; i < kills; ++i) {
        UniqueHandle host = StartHost(L"0 \"" + resultA + L"\" \"" + resultB + L"\"", L"", L"");
        if (!host || WaitForSingleObject(ready.get(), 20000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the host did not start its passes";
            break;
        }
        random = random * 1103515245u + 12345u;
        Sleep((random >> 8) % spreadMs);
        TerminateProcess(host.get(), 9);
        WaitForSingleObject(host.get(), 20000);
        ++figures.kills;
        const std::string now = DataFileText(scenario);
        if (now != stored[0] && now != stored[1]) {
            ++figures.damaged;
        }
        figures.leftovers += TemporaryFilesIn(scenario.DataDir());
    }
    SetEnvironmentVariableW(L"TARN_PASS_HOST_READY", nullptr);

    // The next save removes what the killed ones left.
    char* buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);
    EXPECT_EQ(TemporaryFilesIn(scenario.DataDir()), 0u);
    std::printf("kills %d, data file neither old nor new %d, temporary files seen after kills %u\n", figures.kills,
                figures.damaged, static_cast<unsigned>(figures.leftovers));
    return figures;
}

}  // namespace

TEST(SaveUnderKill, EveryKillLeavesTheOldOrTheNewDocument)
{
    CollectorScenario scenario(L"kill_saves");
    const KillFigures figures = KillHostsDuringSaves(scenario, 16, 40);
    EXPECT_GT(figures.kills, 0);
    EXPECT_EQ(figures.damaged, 0);
}

TEST(SaveUnderKill, EveryKillLeavesTheOldOrTheNewDocumentWhileAReaderHoldsTheFile)
{
    CollectorScenario scenario(L"kill_saves_held");
    // The reader shares reading and writing, not deletion, so each save ends in
    // the rewrite in place.
    ASSERT_TRUE(WriteWholeFile(scenario.DataFile(), "[]\r\n"));
    UniqueFile reader(CreateFileW(scenario.DataFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader);
    const KillFigures figures = KillHostsDuringSaves(scenario, 4, 600);
    EXPECT_GT(figures.kills, 0);
    EXPECT_EQ(figures.damaged, 0);
}

// Two hosts collect into one client tree at the same time (the client and a
// diagnostic host beside it) while a reader holds the data file, so that every
// save waits for its rename and ends in the rewrite in place. Their saves take
// turns: each pass stores its whole document, none fails (a save that found its
// temporary file removed by the other would fail with "file not found"), and
// whenever no save is under way the data file is one whole document.
TEST(SaveBetweenProcesses, TwoHostsSavingWhileAReaderHoldsTheFileStoreWholeDocuments)
{
    CollectorScenario scenario(L"save_two_hosts");
    // Four script results of four lengths, and the documents passes store for them.
    std::vector<std::wstring> results;
    std::vector<std::string> stored;
    void* collector = scenario.Create();
    ASSERT_EQ(host_init(collector, 0), 1);
    for (int i = 0; i < 4; ++i) {
        std::string result = "[";
        for (int j = 0; j <= 3 * i; ++j) {
            result += std::string(j ? "," : "") + "{\"type\":\"redis\",\"ver\":\"7." + std::to_string(j) + "\"}";
        }
        results.push_back(scenario.Tree().Root() + L"\\result_" + std::to_wstring(i) + L".json");
        ASSERT_TRUE(WriteWholeFile(results.back(), result + "]"));
        SetEnvironmentVariableW(L"TARN_PROBE_RESULT", results.back().c_str());
        char* buffer = nullptr;
        ASSERT_EQ(host_collect_info(collector, &buffer), 1);
        host_release_info(collector, buffer);
        stored.push_back(DataFileText(scenario));
    }
    auto isStored = [&stored](const std::string& text) {
        return std::find(stored.begin(), stored.end(), text) != stored.end();
    };

    UniqueFile reader(CreateFileW(scenario.DataFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader);
    scenario.Tree().TakeLog();
    constexpr int kPasses = 4;
    UniqueHandle first = StartHost(std::to_wstring(kPasses) + L" \"" + results[0] + L"\" \"" + results[1] + L"\"",
                                   L"", L"");
    UniqueHandle second = StartHost(std::to_wstring(kPasses) + L" \"" + results[2] + L"\" \"" + results[3] + L"\"",
                                    L"", L"");
    ASSERT_TRUE(first && second);
    // Between saves (the save lock held here), the data file is one of the documents.
    int checks = 0;
    int mixtures = 0;
    const HANDLE hosts[2] = {first.get(), second.get()};
    while (WaitForMultipleObjects(2, hosts, TRUE, 5) == WAIT_TIMEOUT) {
        CFileLock lock;
        if (lock.Acquire(scenario.DataFile() + L".lock", 10000)) {
            ++checks;
            mixtures += isStored(DataFileText(scenario)) ? 0 : 1;
        }
    }
    EXPECT_EQ(WaitForExit(first), 0u);
    EXPECT_EQ(WaitForExit(second), 0u);
    reader.reset();
    EXPECT_GT(checks, 0);
    EXPECT_EQ(mixtures, 0);
    EXPECT_TRUE(isStored(DataFileText(scenario)));

    size_t passes = 0;
    size_t failed = 0;
    for (const LogEntry& line : scenario.Tree().TakeLog()) {
        passes += line.text == L"[collect] enter CollectInfo" ? 1 : 0;
        if (line.text.find(L"ZylDBCollectImpl::CollectInfo, 收集或添加主体路径或者保存信息失败") == 0) {
            ++failed;
            ADD_FAILURE() << "a pass failed: " << ToNarrowString(line.text.c_str(), CP_UTF8);
        }
    }
    EXPECT_EQ(passes, 2u * kPasses);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(TemporaryFilesIn(scenario.DataDir()), 0u);
}
