// A collection pass in which one allocation fails, for each allocation of the
// pass in turn: whatever throws (the JSON library, the subject configuration, the
// rule filter and version rules, the signer walk and the system's signature
// check, the remembered verdicts, the save, the answer), the pass either fails,
// with its failure line and "out CollectInfo" and the data file as it was, or
// succeeds with exactly the document of a pass without failures. Never a
// different document reported as success. The collector is linked in directly,
// so that this program's allocator is the one it allocates from.
#include <gtest/gtest.h>

#include "CollectorScenario.h"

#include "common/TextConvert.h"
#include "plugin/ZylDBCollectImpl.h"
#include "signature/SignatureVerdictCache.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#ifndef TARN_SUBJECT_FIXTURE_DIR
#error TARN_SUBJECT_FIXTURE_DIR names the folder of the signed process files
#endif

namespace {

// Counts the allocations of the armed thread and fails the one numbered failAt.
DWORD g_armedThread = 0;
long g_allocations = 0;
long g_failAt = 0;
bool g_failed = false;

bool FailThisAllocation()
{
    if (g_armedThread == 0 || GetCurrentThreadId() != g_armedThread) {
        return false;
    }
    if (++g_allocations == g_failAt) {
        g_failed = true;
        return true;
    }
    return false;
}

void* Allocate(size_t size)
{
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(size_t size)
{
    void* memory = FailThisAllocation() ? nullptr : Allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return FailThisAllocation() ? nullptr : Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return FailThisAllocation() ? nullptr : Allocate(size); }
// The replacements above and below form one pair over malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }

namespace {

// One pass with the allocation numbered failAt failing (0: none fails).
bool PassWithFailure(ZylDBCollectImpl& collector, long failAt, long* allocations)
{
    char* buffer = nullptr;
    g_allocations = 0;
    g_failAt = failAt;
    g_failed = false;
    g_armedThread = GetCurrentThreadId();
    const bool ok = collector.CollectInfo(0, 0, 0, 0, 0, 0, 0, 0, 0, &buffer);
    g_armedThread = 0;
    *allocations = g_allocations;
    EXPECT_EQ(buffer != nullptr, ok);
    if (buffer != nullptr) {
        collector.ReleaseInfo(buffer);
    }
    return ok;
}

std::string Utf8(const std::wstring& text) { return ToNarrowString(text.c_str(), CP_UTF8); }

Json::Value Subject(const std::wstring& proc)
{
    Json::Value entry(Json::objectValue);
    entry["dbtype"] = "redis";
    entry["proc"] = Utf8(proc);
    entry["sign"] = Json::Value(Json::arrayValue);
    return entry;
}

// The mapping file, naming installDir as the directory of the installation.
bool WriteMapping(CollectorScenario& scenario, const std::wstring& installDir)
{
    Json::Value paths(Json::arrayValue);
    paths.append(Utf8(installDir + L"\\"));
    Json::Value mapping(Json::objectValue);
    mapping["db"]["%6_7.0_install%"] = Json::FastWriter().write(paths);
    return MakeDirectories(scenario.Tree().PelorHostDir() + L"\\EngConfig") &&
           WriteWholeFile(scenario.Tree().PelorHostDir() + L"\\EngConfig\\dp_env_mapping.json",
                          Json::StyledWriter().write(mapping));
}

// Two subjects of one installation under installDir: a plain path, and a path
// variable that the rule filter admits by a version rule and the mapping file
// resolves, with a suffix walk below it. So every stage of the subject
// configuration has work.
void LayOutPass(CollectorScenario& scenario, const std::wstring& installDir)
{
    ASSERT_TRUE(MakeDirectories(installDir + L"\\bin"));
    ASSERT_TRUE(WriteWholeFile(installDir + L"\\redis-server.exe", "MZ"));
    ASSERT_TRUE(WriteWholeFile(installDir + L"\\bin\\redis-cli.exe", "MZ"));
    Json::Value rules(Json::objectValue);
    rules["None"][0]["subject"].append(Subject(installDir + L"\\redis-server.exe"));
    rules["None"][0]["subject"].append(Subject(L"%REDIS_HOME%\\bin\\*.exe"));
    rules["mapping"]["%redis_home%"].append("%6_[[>=]6.0&&[<]8||[==]9]_INSTALL%");
    const std::wstring rulesDir = scenario.Tree().PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect";
    ASSERT_TRUE(MakeDirectories(rulesDir));
    ASSERT_TRUE(WriteWholeFile(rulesDir + L"\\dirprotect.dat", Json::StyledWriter().write(rules)));
    ASSERT_TRUE(WriteMapping(scenario, installDir));
    scenario.SetScriptResult("[{\"type\":\"redis\",\"ver\":\"7.0\",\"data\":[\"y\"]}]");
}

}  // namespace

namespace {

const wchar_t kFailLine[] = L"ZylDBCollectImpl::CollectInfo, 收集或添加主体路径或者保存信息失败，err[";
const wchar_t kAllocLine[] = L"[collect]申请内存失败. len[";

struct FaultCounts {
    int failedPasses = 0;
    int sameDocument = 0;
    int otherDocument = 0;
};

// One pass with the allocation numbered failAt failing, judged against stored,
// the document of a pass without failures: a failed pass ends with its failure
// line and "out CollectInfo" and leaves the data file as it was; a pass that
// succeeds stores exactly stored.
void JudgeFaultPass(CollectorScenario& scenario, ZylDBCollectImpl& collector, long failAt,
                    const std::string& stored, FaultCounts* counts)
{
    long allocations = 0;
    const std::string before = DataFileText(scenario);
    const bool ok = PassWithFailure(collector, failAt, &allocations);
    const auto lines = scenario.Tree().TakeLog();
    const std::string now = DataFileText(scenario);
    if (!ok) {
        ++counts->failedPasses;
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back().text, L"out CollectInfo");
        const std::wstring& reason = lines[lines.size() - 2].text;
        EXPECT_TRUE(reason.find(kFailLine) == 0 || reason.find(kAllocLine) == 0) << "no failure line";
        EXPECT_EQ(now, before) << "a failed pass changed the data file";
    } else if (now == stored) {
        ++counts->sameDocument;
    } else {
        ++counts->otherDocument;
        ADD_FAILURE() << "a pass that lost an allocation succeeded with another document:\n" << now;
    }
}

void ReportFaultCounts(const char* what, long total, const FaultCounts& counts)
{
    std::printf("%s, passes %ld: false %d, true with the same document %d, true with another document %d\n", what,
                total, counts.failedPasses, counts.sameDocument, counts.otherDocument);
}

void ExpectNoTemporaryFileLeft(CollectorScenario& scenario)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((scenario.DataDir() + L"\\dpc*.tmp").c_str(), &data);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a temporary file was left behind";
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
    }
}

}  // namespace

TEST(CollectPassFaults, EachFailingAllocationEndsThePassWithItsClosingLines)
{
    CollectorScenario scenario(L"pass_alloc_faults");
    const std::wstring redis = scenario.Tree().Root() + L"\\redis";
    ASSERT_NO_FATAL_FAILURE(LayOutPass(scenario, redis));

    ZylDBCollectImpl collector;
    ASSERT_TRUE(collector.Init(0));
    // The first pass makes the process-wide services; the second counts the
    // allocations of a pass as every later one makes them.
    long total = 0;
    ASSERT_TRUE(PassWithFailure(collector, 0, &total));
    ASSERT_TRUE(PassWithFailure(collector, 0, &total));
    const std::string stored = DataFileText(scenario);
    ASSERT_NE(stored.find("redis-server.exe"), std::string::npos) << stored;
    ASSERT_NE(stored.find("redis-cli.exe"), std::string::npos) << stored;
    ASSERT_GT(total, 10);
    scenario.Tree().TakeLog();

    FaultCounts counts;
    for (long failAt = 1; failAt <= total; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(total));
        ASSERT_NO_FATAL_FAILURE(JudgeFaultPass(scenario, collector, failAt, stored, &counts));
    }
    EXPECT_GT(counts.failedPasses, 0);
    ReportFaultCounts("unsigned process files", total, counts);
    ExpectNoTemporaryFileLeft(scenario);
}

// The scripting module rewrites the mapping file before a pass, and the pass
// loads it again. A load that runs out of memory fails its pass and must not
// leave a mapping behind that later passes take for the file's: the next pass
// loads the file again and stores what it names.
TEST(CollectPassFaults, AMappingLoadThatFailsIsLoadedAgainByTheNextPass)
{
    CollectorScenario scenario(L"pass_alloc_faults_mapping");
    const std::wstring first = scenario.Tree().Root() + L"\\redis";
    const std::wstring second = scenario.Tree().Root() + L"\\redis-second-install";
    ASSERT_NO_FATAL_FAILURE(LayOutPass(scenario, first));
    ASSERT_TRUE(MakeDirectories(second + L"\\bin"));
    ASSERT_TRUE(WriteWholeFile(second + L"\\bin\\redis-cli.exe", "MZ"));

    ZylDBCollectImpl collector;
    ASSERT_TRUE(collector.Init(0));
    long total = 0;
    ASSERT_TRUE(PassWithFailure(collector, 0, &total));
    // The two directories differ in length, so each rewrite changes the file's
    // size and is seen as a change.
    const std::wstring installs[] = {first, second};
    std::string expected[2];
    long most = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(WriteMapping(scenario, installs[i]));
        ASSERT_TRUE(PassWithFailure(collector, 0, &total));
        expected[i] = DataFileText(scenario);
        most = total > most ? total : most;
    }
    ASSERT_NE(expected[0], expected[1]);
    ASSERT_NE(expected[1].find("redis-second-install"), std::string::npos) << expected[1];

    for (long failAt = 1; failAt <= most; ++failAt) {
        SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(most));
        const int now = static_cast<int>(failAt % 2);
        ASSERT_TRUE(WriteMapping(scenario, installs[now]));
        long allocations = 0;
        PassWithFailure(collector, failAt, &allocations);
        ASSERT_TRUE(PassWithFailure(collector, 0, &allocations));
        EXPECT_EQ(DataFileText(scenario), expected[now]);
    }
    scenario.Tree().TakeLog();
}

namespace {

// Three signed process files of one installation whose subjects name
// "Tarn Vendor A": one signed by it (passes the system's check), one signed by
// another signer (its name is not accepted, nothing is checked) and one signed by
// it but changed after signing (the check refuses it). So the signer walk, the
// system's check of an accepted name and a refusal all run in every pass.
void LayOutSignedPass(CollectorScenario& scenario, const std::wstring& installDir)
{
    struct Placed {
        const wchar_t* fixture;
        const wchar_t* name;
    } files[] = {
        {L"vendor_a.exe", L"redis-server.exe"},
        {L"vendor_b.exe", L"redis-cli.exe"},
        {L"tampered_a.exe", L"redis-sentinel.exe"},
    };
    ASSERT_TRUE(MakeDirectories(installDir));
    Json::Value rules(Json::objectValue);
    for (const Placed& file : files) {
        const std::wstring source = ToWideString(TARN_SUBJECT_FIXTURE_DIR, CP_UTF8) + L"\\" + file.fixture;
        const std::wstring target = installDir + L"\\" + file.name;
        ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << Utf8(source);
        Json::Value subject = Subject(target);
        subject["sign"].append("Tarn Vendor A");
        rules["None"][0]["subject"].append(subject);
    }
    const std::wstring rulesDir = scenario.Tree().PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect";
    ASSERT_TRUE(MakeDirectories(rulesDir));
    ASSERT_TRUE(WriteWholeFile(rulesDir + L"\\dirprotect.dat", Json::StyledWriter().write(rules)));
    scenario.SetScriptResult("[{\"type\":\"redis\",\"ver\":\"7.0\",\"data\":[\"y\"]}]");
}

}  // namespace

// The same over signed process files whose signer is configured, in two rounds:
// with the process's remembered verdicts forgotten before each pass, so that the
// signer walk, the content digest and the system's check run under each failing
// allocation; and with the verdicts of a clean pass remembered, so that a found
// verdict is what the failing allocation meets. After every pass of the first
// round a clean pass, with what the failing one left remembered, must store the
// clean document: no verdict of a check that ran out of memory is remembered.
TEST(CollectPassFaults, SignedProcessFilesUnderEachFailingAllocation)
{
    CollectorScenario scenario(L"pass_alloc_faults_signed");
    const std::wstring redis = scenario.Tree().Root() + L"\\redis";
    ASSERT_NO_FATAL_FAILURE(LayOutSignedPass(scenario, redis));
    SignatureVerdictCache* cache = GetSignatureVerdictCache();
    ASSERT_NE(cache, nullptr);

    ZylDBCollectImpl collector;
    ASSERT_TRUE(collector.Init(0));
    long total = 0;
    ASSERT_TRUE(PassWithFailure(collector, 0, &total));
    cache->Clear();
    ASSERT_TRUE(PassWithFailure(collector, 0, &total));
    const std::string stored = DataFileText(scenario);
    Json::Value document;
    ASSERT_TRUE(Json::Reader().parse(stored, document)) << stored;
    const Json::Value& allow = document[0u]["allow_process"];
    ASSERT_EQ(allow.size(), 3u) << stored;
    // In path order: B's name is not accepted, the changed file is refused, A passes.
    const struct {
        const char* name;
        int verdict;
    } expected[] = {{"redis-cli.exe", 1}, {"redis-sentinel.exe", 1}, {"redis-server.exe", 0}};
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(allow[i]["name"].asString(), Utf8(redis) + "\\" + expected[i].name) << stored;
        EXPECT_EQ(allow[i]["verify_result"].asInt(), expected[i].verdict) << stored;
    }
    scenario.Tree().TakeLog();

    struct Round {
        const char* what;
        bool forget;
    } rounds[] = {{"signed process files, each checked by the system", true},
                  {"signed process files, verdicts remembered", false}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.what);
        // The allocations of a pass as the round makes them: all checked, or all
        // found remembered.
        cache->Clear();
        ASSERT_TRUE(PassWithFailure(collector, 0, &total));
        if (!round.forget) {
            ASSERT_TRUE(PassWithFailure(collector, 0, &total));
        }
        scenario.Tree().TakeLog();
        FaultCounts counts;
        for (long failAt = 1; failAt <= total; ++failAt) {
            SCOPED_TRACE("allocation " + std::to_string(failAt) + " of " + std::to_string(total));
            if (round.forget) {
                cache->Clear();
            }
            ASSERT_NO_FATAL_FAILURE(JudgeFaultPass(scenario, collector, failAt, stored, &counts));
            if (round.forget) {
                long allocations = 0;
                ASSERT_TRUE(PassWithFailure(collector, 0, &allocations));
                scenario.Tree().TakeLog();
                ASSERT_EQ(DataFileText(scenario), stored) << "a verdict remembered under a failing allocation";
            }
        }
        EXPECT_GT(counts.failedPasses, 0);
        ReportFaultCounts(round.what, total, counts);
    }
    ExpectNoTemporaryFileLeft(scenario);
}
