// The logging facade over the signed logging double, one scenario per process:
// the loader is made once per process and tries loading only once.
#include <gtest/gtest.h>

#include <windows.h>

#include "ClientTree.h"
#include "common/Log.h"
#include "common/OstLogLoader.h"

#include <thread>
#include <vector>

namespace {

struct Stats {
    int factory1 = -1, factory2 = -1, writes1 = -1, writes2 = -1;
};

// What the double counted; all -1 when it is not loaded in this process.
Stats DoubleStats()
{
    Stats stats;
    HMODULE module = GetModuleHandleW(L"OstLog.dll");
    if (module == nullptr) {
        return stats;
    }
    auto fn = reinterpret_cast<void(__cdecl*)(int*, int*, int*, int*)>(
        reinterpret_cast<void*>(GetProcAddress(module, "TarnOstLogStats")));
    if (fn != nullptr) {
        fn(&stats.factory1, &stats.factory2, &stats.writes1, &stats.writes2);
    }
    return stats;
}

void WriteOneOfEachKind()
{
    WriteLog(5, kLogModule, L"[%s]文件签名无效", L"c:\\x\\ProbeLua.dll");
    WriteLog(3, kLogModule, L"detail %d", 3);
    WriteLog2(kLogModule, L"上次db_runmode的值为1");
    LogLine(LogLine::ErrorLevel{}, kLogModule, L"ZylDBCollectImpl::_AddDBSubject") << L"输入的json不是数组类型,直接返回false";
}

void ExpectOneOfEachKind(const std::vector<LogEntry>& lines)
{
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, 5);
    EXPECT_EQ(lines[0].module, L"db_collect");
    EXPECT_EQ(lines[0].text, L"[c:\\x\\ProbeLua.dll]文件签名无效");
    EXPECT_EQ(lines[1].level, 3);
    EXPECT_EQ(lines[1].text, L"detail 3");
    EXPECT_EQ(lines[2].level, 2);
    EXPECT_EQ(lines[2].text, L"上次db_runmode的值为1");
    EXPECT_EQ(lines[3].level, 5);
    EXPECT_EQ(lines[3].text, L"[ZylDBCollectImpl::_AddDBSubject]输入的json不是数组类型,直接返回false");
}

}  // namespace

TEST(LogLoader, NoLibraryAnywhereMakesEveryCallANoOp)
{
    ClientTree tree(L"log_no_library");
    WriteOneOfEachKind();
    { LogLine empty(LogLine::ProgressLevel{}, kLogModule, L"F"); }
    EXPECT_FALSE(IsLogLevelEnabled(5));
    EXPECT_TRUE(tree.TakeLog().empty());
    EXPECT_EQ(GetModuleHandleW(L"OstLog.dll"), nullptr);
}

TEST(LogLoader, LibraryUnderHxEngReceivesEveryLevelThroughKind2)
{
    ClientTree tree(L"log_hxeng");
    ASSERT_TRUE(tree.InstallOstLog(L"\\HxEng"));
    WriteOneOfEachKind();
    ExpectOneOfEachKind(tree.TakeLog());
    const Stats stats = DoubleStats();
    EXPECT_EQ(stats.factory2, 1);
    EXPECT_EQ(stats.factory1, 0);  // kind 2 accepted: kind 1 is never asked
    EXPECT_EQ(stats.writes2, 4);
    EXPECT_EQ(stats.writes1, 0);
}

TEST(LogLoader, LibraryOnlyUnderHxClientIsLoadedFromThere)
{
    ClientTree tree(L"log_hxclient");
    ASSERT_TRUE(tree.InstallOstLog(L"\\HxClient"));
    WriteOneOfEachKind();
    ExpectOneOfEachKind(tree.TakeLog());
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(GetModuleHandleW(L"OstLog.dll"), path, MAX_PATH);
    EXPECT_NE(std::wstring(path).find(L"\\HxClient\\OstLog.dll"), std::wstring::npos);
}

TEST(LogLoader, LibraryFailingTheSignatureCheckIsNotLoaded)
{
    ClientTree tree(L"log_bad_signature");
    ASSERT_TRUE(tree.InstallOstLog(L"\\HxEng"));
    const std::wstring path = tree.HxTrayDir() + L"\\HxEng\\OstLog.dll";
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(path, &bytes));
    ASSERT_GT(bytes.size(), 0x1000u);
    bytes[0x600] = static_cast<char>(bytes[0x600] ^ 0x01);  // inside the code, far from the headers
    ASSERT_TRUE(WriteWholeFile(path, bytes));

    WriteOneOfEachKind();
    EXPECT_TRUE(tree.TakeLog().empty());
    EXPECT_EQ(GetModuleHandleW(L"OstLog.dll"), nullptr);
}

TEST(LogLoader, Kind2RefusedSendsLinesToKind1)
{
    ClientTree tree(L"log_kind1");
    ASSERT_TRUE(tree.InstallOstLog());
    SetEnvironmentVariableW(L"TARN_OSTLOG_KINDS", L"1");
    WriteOneOfEachKind();
    ExpectOneOfEachKind(tree.TakeLog());
    const Stats stats = DoubleStats();
    EXPECT_EQ(stats.factory2, 1);
    EXPECT_EQ(stats.factory1, 1);
    EXPECT_EQ(stats.writes1, 4);
    EXPECT_EQ(stats.writes2, 0);
}

TEST(LogLoader, DisabledLevelsAreNeitherFormattedNorWritten)
{
    ClientTree tree(L"log_levels");
    ASSERT_TRUE(tree.InstallOstLog());
    SetEnvironmentVariableW(L"TARN_OSTLOG_LEVELS", L"5");
    WriteOneOfEachKind();
    { LogLine line(LogLine::ProgressLevel{}, kLogModule, L"F"); line << L"never"; }
    { LogLine line(LogLine::ErrorLevel{}, kLogModule, L"Empty"); }
    const auto lines = tree.TakeLog();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, L"[c:\\x\\ProbeLua.dll]文件签名无效");
    EXPECT_EQ(lines[1].text, L"[ZylDBCollectImpl::_AddDBSubject]输入的json不是数组类型,直接返回false");
    EXPECT_EQ(lines[2].text, L"[Empty]");  // nothing inserted: the function name alone
}

TEST(LogLoader, ConcurrentFirstCallsCreateOneInstance)
{
    ClientTree tree(L"log_threads");
    ASSERT_TRUE(tree.InstallOstLog());
    constexpr int kThreads = 8;
    std::vector<CGetOstLog*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = GetLogInstance();
            WriteLog(5, kLogModule, L"thread %d", i);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (CGetOstLog* instance : seen) {
        EXPECT_EQ(instance, seen[0]);
    }
    EXPECT_EQ(DoubleStats().factory2, 1);
    EXPECT_EQ(tree.TakeLog().size(), static_cast<size_t>(kThreads));
}
