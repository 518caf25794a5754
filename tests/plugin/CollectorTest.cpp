// The collector through the host's view, one scenario per process: the collector
// is constructed once per process and reads the run-mode switch then.
#include <gtest/gtest.h>

#include "CollectorScenario.h"

#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

namespace {

std::wstring RunModeLine() { return L"上次db_runmode的值为1"; }

// Switch on, initialise, and check both succeeded.
void* ReadyCollector(CollectorScenario& scenario)
{
    void* collector = scenario.Create();
    EXPECT_NE(collector, nullptr);
    if (collector != nullptr) {
        EXPECT_EQ(host_init(collector, 0), 1);
    }
    return collector;
}

void ExpectRunModeAtStartup(const wchar_t* name, int iniValue, bool on)
{
    CollectorScenario scenario(name, iniValue);
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    const auto startup = scenario.Tree().TakeLog();
    EXPECT_EQ(CountLines(startup, 2, RunModeLine()), on ? 1u : 0u);

    char* buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), on ? 1 : 0);
    EXPECT_EQ(scenario.TakeProbeTrace().empty(), !on);  // switched off: no script call
    if (buffer != nullptr) {
        host_release_info(collector, buffer);
    }
}

}  // namespace

TEST(CollectorStartup, IniValueOneSwitchesOnAndIsLogged) { ExpectRunModeAtStartup(L"ini_1", 1, true); }
TEST(CollectorStartup, IniValueTwoLeavesItOff) { ExpectRunModeAtStartup(L"ini_2", 2, false); }
TEST(CollectorStartup, IniValueMinusOneLeavesItOff) { ExpectRunModeAtStartup(L"ini_minus1", -1, false); }
TEST(CollectorStartup, IniValueZeroLeavesItOff) { ExpectRunModeAtStartup(L"ini_0", 0, false); }
TEST(CollectorStartup, MissingIniLeavesItOff) { ExpectRunModeAtStartup(L"ini_missing", CollectorScenario::kNoIniFile, false); }

TEST(CollectorInit, SecondInitReturnsAtOnceWithoutLookingAtTheModule)
{
    CollectorScenario scenario(L"init_twice");
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    scenario.Tree().TakeLog();
    // The module file is gone now; a second Init must not look for it.
    MoveFileExW(scenario.ProbePath().c_str(), (scenario.ProbePath() + L".gone").c_str(), 0);
    EXPECT_EQ(host_init(collector, 0), 1);
    EXPECT_TRUE(scenario.Tree().TakeLog().empty());
}

TEST(CollectorInit, MissingModuleIsReported)
{
    CollectorScenario scenario(L"init_missing", 1, false);
    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    EXPECT_EQ(host_init(collector, 0), 0);
    // The root is lower-cased; the literal after it keeps its capitals.
    const std::wstring path = LowerAscii(scenario.Tree().PelorHostDir()) + L"\\ProbeLua.dll";
    EXPECT_EQ(CountLines(scenario.Tree().TakeLog(), 5, L"[" + path + L"]文件不存在"), 1u);
}

TEST(CollectorInit, TamperedModuleIsRejectedNotLoadedAndAcceptedOnceReplaced)
{
    CollectorScenario scenario(L"init_tampered");
    std::string good;
    ASSERT_TRUE(ReadWholeFile(scenario.ProbePath(), &good));
    std::string bad = good;
    bad[0x600] = static_cast<char>(bad[0x600] ^ 0x20);
    ASSERT_TRUE(WriteWholeFile(scenario.ProbePath(), bad));

    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    scenario.Tree().TakeLog();
    EXPECT_EQ(host_init(collector, 0), 0);
    const auto lines = scenario.Tree().TakeLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 5);
    EXPECT_NE(lines[0].text.find(L"]文件签名无效"), std::wstring::npos);
    EXPECT_EQ(GetModuleHandleW(L"ProbeLua.dll"), nullptr);

    ASSERT_TRUE(WriteWholeFile(scenario.ProbePath(), good));
    EXPECT_EQ(host_init(collector, 0), 1);
    EXPECT_NE(GetModuleHandleW(L"ProbeLua.dll"), nullptr);
}

TEST(CollectorInit, ModuleWithoutReleaseExportLeavesCollectorUninitialised)
{
    CollectorScenario scenario(L"init_no_release", 1, false);
    ASSERT_TRUE(scenario.Tree().InstallModule(L"ProbeLuaNoRelease.dll", scenario.Tree().PelorHostDir(),
                                              L"ProbeLua.dll"));
    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    scenario.Tree().TakeLog();
    EXPECT_EQ(host_init(collector, 0), 0);
    auto lines = scenario.Tree().TakeLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.find(L"ZylDBCollectImpl::Init, 获取到处函数失败["), 0u);

    char* buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 0);
    lines = scenario.Tree().TakeLog();
    EXPECT_EQ(CountLines(lines, 5, L"未初始化，或者初始化失败"), 1u);
    EXPECT_TRUE(scenario.TakeProbeTrace().empty());
}

TEST(CollectorPass, BeforeInitFailsWithoutClosingLine)
{
    CollectorScenario scenario(L"pass_before_init");
    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    scenario.Tree().TakeLog();
    char* buffer = reinterpret_cast<char*>(0x1234);
    EXPECT_EQ(host_collect_info(collector, &buffer), 0);
    EXPECT_EQ(buffer, reinterpret_cast<char*>(0x1234));
    const auto lines = scenario.Tree().TakeLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].text, L"[collect] enter CollectInfo");
    EXPECT_EQ(lines[1].level, 5);
    EXPECT_EQ(lines[1].text, L"未初始化，或者初始化失败");
}

TEST(CollectorPass, ScriptResultsAndFailures)
{
    CollectorScenario scenario(L"pass_results");
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(host_collect_info(collector, nullptr), 0);  // no place for the answer: no pass
    EXPECT_TRUE(scenario.TakeProbeTrace().empty());
    EXPECT_EQ(GetFileAttributesW(scenario.DataFile().c_str()), INVALID_FILE_ATTRIBUTES);

    const std::wstring failLine =
        L"ZylDBCollectImpl::CollectInfo, 收集或添加主体路径或者保存信息失败，err[";
    const struct {
        const char* name;
        const char* script;
        const wchar_t* mode;
        bool ok;
        const char* stored;          // data file afterwards (nullptr: unchanged)
        const char* trace;           // calls seen by the double
        const wchar_t* extraLine;    // a level-5 line before the failure line
    } cases[] = {
        {"empty array", "[]", L"", true, "[]\r\n", "get,release", nullptr},
        {"null is an empty list", "null", L"", true, "null\r\n", "get,release", nullptr},
        {"installations are stored with their process lists, other members kept",
         "[{\"type\":\"mysql\",\"ver\":\"8.0.1\",\"data\":[\"c:\\\\mysql\"],\"x\":1}]", L"", true,
         "[\r\n   {\r\n      \"allow_process\" : [],\r\n      \"data\" : [ \"c:\\\\mysql\" ],\r\n"
         "      \"type\" : \"mysql\",\r\n"
         "      \"ver\" : \"8.0.1\",\r\n      \"x\" : 1\r\n   }\r\n]\r\n",
         "get,release", nullptr},
        {"object fails and keeps the file", "{\"a\":1}", L"", false, nullptr, "get,release",
         L"[ZylDBCollectImpl::_AddDBSubject]输入的json不是数组类型,直接返回false"},
        {"invalid json", "[1,", L"", false, nullptr, "get,release", nullptr},
        {"length zero still releases", "[]", L"zero", false, nullptr, "get,release", nullptr},
        {"negative length still releases", "[]", L"negative", false, nullptr, "get,release", nullptr},
        {"C++ exception of our toolchain", "[]", L"throw", false, nullptr, "get", L"call lua error"},
        {"Microsoft C++ exception", "[]", L"raise", false, nullptr, "get", L"call lua error"},
        {"buffer stored, then our toolchain's exception", "[]", L"store_throw", false, nullptr, "get,release",
         L"call lua error"},
        {"buffer stored, then a Microsoft C++ exception", "[]", L"store_raise", false, nullptr, "get,release",
         L"call lua error"},
        {"a length the copy cannot hold", "[]", L"huge", false, nullptr, "get,release", nullptr},
        {"our toolchain's exception from release_dp_info", "[]", L"release_throw", false, nullptr, "get,release",
         L"call lua error"},
        {"Microsoft C++ exception from release_dp_info", "[]", L"release_raise", false, nullptr, "get,release",
         L"call lua error"},
        {"a pass after the failures works", "[]", L"", true, "[]\r\n", "get,release", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = DataFileText(scenario);
        scenario.SetScriptResult(c.script);
        scenario.SetProbeMode(c.mode);
        scenario.Tree().TakeLog();
        char* buffer = nullptr;
        EXPECT_EQ(host_collect_info(collector, &buffer), c.ok ? 1 : 0);
        EXPECT_EQ(buffer != nullptr, c.ok);
        EXPECT_EQ(DataFileText(scenario), c.stored ? std::string(c.stored) : before);

        std::string trace;
        for (const std::string& call : scenario.TakeProbeTrace()) {
            trace += (trace.empty() ? "" : ",") + call;
        }
        EXPECT_EQ(trace, c.trace);

        const auto lines = scenario.Tree().TakeLog();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.front().text, L"[collect] enter CollectInfo");
        EXPECT_EQ(lines.back().text, L"out CollectInfo");
        if (!c.ok) {
            ASSERT_GE(lines.size(), 3u);
            const LogEntry& fail = lines[lines.size() - 2];
            EXPECT_EQ(fail.level, 5);
            EXPECT_EQ(fail.text.find(failLine), 0u);
            if (c.extraLine != nullptr) {
                ASSERT_GE(lines.size(), 4u);
                EXPECT_EQ(lines[lines.size() - 3].text, c.extraLine);
            }
        }
        if (buffer != nullptr) {
            EXPECT_EQ(host_release_info(collector, buffer), 1);
        }
    }
    // Nothing but the data file and the lock file of its saves was left in its folder.
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((scenario.DataDir() + L"\\*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::wstring names;
    do {
        if (std::wcscmp(data.cFileName, L".") && std::wcscmp(data.cFileName, L"..")) names += data.cFileName;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    EXPECT_EQ(names, L"dp_db_collect.datdp_db_collect.dat.lock");
}

TEST(CollectorPass, AnswerNamesTheDataFileAndEachPassHasItsOwnBuffer)
{
    CollectorScenario scenario(L"pass_answer");
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    char* first = nullptr;
    char* second = nullptr;
    ASSERT_EQ(host_collect_info(collector, &first), 1);
    ASSERT_EQ(host_collect_info(collector, &second), 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_STREQ(first, second);

    // {"file": path}, styled: every backslash escaped, a line feed at the end.
    std::string path;
    for (wchar_t c : LowerAscii(scenario.Tree().PelorHostDir())) {
        path += static_cast<char>(c);
    }
    path += "\\hxEng\\CollectInfo\\data\\dp_db_collect.dat";
    std::string escaped;
    for (char c : path) {
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    EXPECT_EQ(std::string(first), "{\n   \"file\" : \"" + escaped + "\"\n}\n");
    EXPECT_EQ(host_release_info(collector, first), 1);
    EXPECT_EQ(host_release_info(collector, second), 1);
}

TEST(CollectorPass, DebugCopyFollowsEverySaveIntoAnExistingFolder)
{
    CollectorScenario scenario(L"pass_upload");
    const std::wstring folder = L"c:\\dp_db_collect_upload_open";
    RemoveTree(folder);
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    char* buffer = nullptr;
    ASSERT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);
    EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);  // never created

    ASSERT_TRUE(MakeDirectories(folder));
    for (const char* script : {"[{\"type\":\"redis\"}]", "[]"}) {
        scenario.SetScriptResult(script);
        buffer = nullptr;
        ASSERT_EQ(host_collect_info(collector, &buffer), 1);
        host_release_info(collector, buffer);
        std::string copy;
        ASSERT_TRUE(ReadWholeFile(folder + L"\\upload.json", &copy));
        EXPECT_EQ(copy, DataFileText(scenario));
    }

    // A plain file of that name is not a folder to write into.
    RemoveTree(folder);
    ASSERT_TRUE(WriteWholeFile(folder, "not a folder"));
    buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);
    DeleteFileW(folder.c_str());
}

TEST(CollectorPass, DataFileHeldOpenByAnotherHandleIsWrittenInPlace)
{
    CollectorScenario scenario(L"pass_held_open");
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    char* buffer = nullptr;
    ASSERT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);

    // A reader that shares reading and writing but not deletion blocks the
    // replace; the pass then writes into the file itself.
    HANDLE reader = CreateFileW(scenario.DataFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    scenario.SetScriptResult("[{\"type\":\"oracle\"}]");
    buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);
    CloseHandle(reader);
    EXPECT_EQ(DataFileText(scenario),
              "[\r\n   {\r\n      \"allow_process\" : [],\r\n      \"type\" : \"oracle\"\r\n   }\r\n]\r\n");
}

TEST(CollectorPass, MissingDataFolderFailsThePass)
{
    CollectorScenario scenario(L"pass_no_folder");
    RemoveTree(scenario.DataDir());
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    char* buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 0);
    EXPECT_EQ(GetFileAttributesW(scenario.DataDir().c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(CollectorContext, RunModeSwitchIsAppliedAndPersisted)
{
    CollectorScenario scenario(L"context_runmode", 0);
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    scenario.Tree().TakeLog();
    const std::wstring setLine = L"ZylDBCollectImpl::SetContext, key[db_runmode]";
    const std::wstring savedLine = L"ZylDBCollectImpl::SetContext, 写db_runmode状态到beaswitch.dat成功";

    int five = 5;
    EXPECT_EQ(host_set_context(collector, L"db_runmode", &five, 4), 1);
    auto lines = scenario.Tree().TakeLog();
    EXPECT_EQ(CountLines(lines, 2, setLine), 1u);
    EXPECT_EQ(CountLines(lines, 2, savedLine), 1u);
    EXPECT_EQ(GetPrivateProfileIntW(L"global_switch", L"db_runmode", -9, scenario.IniFile().c_str()), 1);
    char* buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);

    int zero = 0;
    EXPECT_EQ(host_set_context(collector, L"db_runmode", &zero, 4), 1);
    EXPECT_EQ(GetPrivateProfileIntW(L"global_switch", L"db_runmode", -9, scenario.IniFile().c_str()), 0);
    scenario.Tree().TakeLog();
    buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 0);
    lines = scenario.Tree().TakeLog();
    EXPECT_EQ(CountLines(lines, 5, L"ZylDBCollectImpl::CollectInfo, 当前不支持上报数据库目录"), 1u);

    // With the INI folder gone the switch still changes, and no success line.
    RemoveTree(scenario.Tree().HxTrayDir() + L"\\HxClient\\config");
    EXPECT_EQ(host_set_context(collector, L"db_runmode", &five, 4), 1);
    lines = scenario.Tree().TakeLog();
    EXPECT_EQ(CountLines(lines, 2, savedLine), 0u);
    buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);
}

TEST(CollectorContext, RefusedKeysAndArguments)
{
    CollectorScenario scenario(L"context_refused");
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    int one = 1;
    const struct {
        const char* name;
        const wchar_t* key;
        const void* value;
        int length;
        int level;
        const wchar_t* lineStart;
    } cases[] = {
        {"key in capitals", L"DB_RUNMODE", &one, 4, 2, L"ZylDBCollectImpl::SetContext, 不支持此配置的键值[DB_RUNMODE]"},
        {"unknown key", L"other", &one, 4, 2, L"ZylDBCollectImpl::SetContext, 不支持此配置的键值[other]"},
        {"length zero", L"db_runmode", &one, 0, 5, L"ZylDBCollectImpl::SetContext, 参数错误, pKeyName["},
        {"negative length", L"del_kv_ds_ext_file", &one, -1, 5, L"ZylDBCollectImpl::SetContext, 参数错误, pKeyName["},
        {"null value", L"db_runmode", nullptr, 4, 5, L"ZylDBCollectImpl::SetContext, 参数错误, pKeyName["},
        {"null key", nullptr, &one, 4, 5, L"ZylDBCollectImpl::SetContext, 参数错误, pKeyName["},
        {"value shorter than an integer", L"db_runmode", &one, 2, 5, L"ZylDBCollectImpl::SetContext, 参数错误, pKeyName["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario.Tree().TakeLog();
        EXPECT_EQ(host_set_context(collector, c.key, c.value, c.length), 0);
        const auto lines = scenario.Tree().TakeLog();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().level, c.level);
        EXPECT_EQ(lines.back().text.find(c.lineStart), 0u);
    }
    // Collection stayed on throughout.
    char* buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);
    EXPECT_EQ(GetPrivateProfileIntW(L"global_switch", L"db_runmode", -9, scenario.IniFile().c_str()), 1);
}

TEST(CollectorContext, DeleteDataFile)
{
    CollectorScenario scenario(L"context_delete");
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    int any = 1;
    scenario.Tree().TakeLog();
    EXPECT_EQ(host_set_context(collector, L"del_kv_ds_ext_file", &any, 1), 0);
    auto lines = scenario.Tree().TakeLog();
    EXPECT_EQ(CountLines(lines, 2, L"enter _DelDbCollectFile"), 1u);
    EXPECT_EQ(CountLines(lines, 2, L"out _DelDbCollectFile [0]"), 1u);

    char* buffer = nullptr;
    ASSERT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);
    ASSERT_NE(GetFileAttributesW(scenario.DataFile().c_str()), INVALID_FILE_ATTRIBUTES);
    scenario.Tree().TakeLog();
    EXPECT_EQ(host_set_context(collector, L"del_kv_ds_ext_file", &any, 1), 1);
    lines = scenario.Tree().TakeLog();
    EXPECT_EQ(CountLines(lines, 2, L"out _DelDbCollectFile [1]"), 1u);
    EXPECT_EQ(GetFileAttributesW(scenario.DataFile().c_str()), INVALID_FILE_ATTRIBUTES);
}

namespace {

std::vector<std::wstring> NamesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (std::wcscmp(data.cFileName, L".") && std::wcscmp(data.cFileName, L"..")) {
            names.push_back(data.cFileName);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

// The debug copy's folder, made anew and empty.
std::wstring FreshUploadFolder()
{
    const std::wstring folder = L"c:\\dp_db_collect_upload_open";
    RemoveTree(folder);
    EXPECT_TRUE(MakeDirectories(folder));
    return folder;
}

bool Pass(void* collector)
{
    char* buffer = nullptr;
    const bool ok = host_collect_info(collector, &buffer) == 1;
    if (buffer != nullptr) {
        host_release_info(collector, buffer);
    }
    return ok;
}

}  // namespace

TEST(CollectorSave, StaleTemporariesOfASaveAreRemovedAndNothingElse)
{
    CollectorScenario scenario(L"save_stale");
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    // What killed saves leave (four hex digits), and names that only look alike.
    for (const wchar_t* name : {L"dpc1a2b.tmp", L"DPCFFFF.TMP", L"dpc12.tmp", L"dpc1a2bc.tmp", L"dpcxyz1.tmp",
                                L"other.tmp", L"dp_db_collect.dat.042"}) {
        ASSERT_TRUE(WriteWholeFile(scenario.DataDir() + L"\\" + name, "left"));
    }
    ASSERT_TRUE(Pass(collector));
    const std::vector<std::wstring> expected = {L"dp_db_collect.dat", L"dp_db_collect.dat.042",
                                                L"dp_db_collect.dat.lock", L"dpc12.tmp",
                                                L"dpc1a2bc.tmp", L"dpcxyz1.tmp", L"other.tmp"};
    EXPECT_EQ(NamesIn(scenario.DataDir()), expected);
}

TEST(CollectorSave, ReplacedDataFileKeepsItsAttributesAndAccessList)
{
    CollectorScenario scenario(L"save_keeps");
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    ASSERT_TRUE(Pass(collector));
    const std::wstring path = scenario.DataFile();
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)(A;;FR;;;BU)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    ASSERT_TRUE(SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor));
    LocalFree(descriptor);
    auto accessList = [&path]() {
        std::vector<BYTE> bytes(4096);
        DWORD needed = 0;
        std::wstring text;
        wchar_t* sddl = nullptr;
        if (GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, bytes.data(), 4096, &needed) &&
            ConvertSecurityDescriptorToStringSecurityDescriptorW(bytes.data(), SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
            text = sddl;
            LocalFree(sddl);
        }
        return text;
    };
    const std::wstring before = accessList();
    ASSERT_FALSE(before.empty());

    scenario.SetScriptResult("[{\"type\":\"redis\"}]");
    ASSERT_TRUE(Pass(collector));
    EXPECT_NE(DataFileText(scenario).find("redis"), std::string::npos);
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(accessList(), before);
}

TEST(CollectorSave, RewriteInPlaceOfAHeldFileCutsALongerOldDocument)
{
    CollectorScenario scenario(L"save_in_place_shorter");
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    scenario.SetScriptResult("[{\"type\":\"redis\",\"ver\":\"7.2.4\",\"data\":[\"c:\\\\a\",\"c:\\\\b\",\"c:\\\\c\"]}]");
    ASSERT_TRUE(Pass(collector));
    HANDLE reader = CreateFileW(scenario.DataFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    scenario.SetScriptResult("[]");
    EXPECT_TRUE(Pass(collector));
    CloseHandle(reader);
    EXPECT_EQ(DataFileText(scenario), "[]\r\n");
    const std::vector<std::wstring> left = {L"dp_db_collect.dat", L"dp_db_collect.dat.lock"};
    EXPECT_EQ(NamesIn(scenario.DataDir()), left);
}

// Saves of one data file take turns through the lock file beside it, which any
// process collecting into the tree opens without sharing. A pass whose save does
// not get it within its wait fails with the pass's failure line (ERROR_TIMEOUT)
// and leaves the data file and the debug copy as they were. The collector's own
// lock plays no part: a switch change while the save lock is held goes through.
TEST(CollectorSave, APassThatCannotHaveTheSaveLockFailsAndWritesNothing)
{
    CollectorScenario scenario(L"save_lock_held");
    const std::wstring folder = FreshUploadFolder();
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);
    ASSERT_TRUE(Pass(collector));
    const std::string before = DataFileText(scenario);
    std::string copy;
    ASSERT_TRUE(ReadWholeFile(folder + L"\\upload.json", &copy));
    ASSERT_EQ(copy, before);

    HANDLE holder = CreateFileW((scenario.DataFile() + L".lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const int on = 1;
    EXPECT_EQ(host_set_context(collector, L"db_runmode", &on, sizeof(on)), 1);
    scenario.SetScriptResult("[{\"type\":\"redis\"}]");
    scenario.Tree().TakeLog();
    const DWORD start = GetTickCount();
    EXPECT_FALSE(Pass(collector));
    EXPECT_GE(GetTickCount() - start, 4900u);
    CloseHandle(holder);
    EXPECT_EQ(CountLines(scenario.Tree().TakeLog(), 5,
                         L"ZylDBCollectImpl::CollectInfo, 收集或添加主体路径或者保存信息失败，err[1460]"),
              1u);
    EXPECT_EQ(DataFileText(scenario), before);
    ASSERT_TRUE(ReadWholeFile(folder + L"\\upload.json", &copy));
    EXPECT_EQ(copy, before);

    // Once the holder lets go, the next pass saves.
    EXPECT_TRUE(Pass(collector));
    EXPECT_NE(DataFileText(scenario).find("redis"), std::string::npos);
    RemoveTree(folder);
}

TEST(CollectorPass, DebugCopyIsNotWrittenThroughAHardLink)
{
    CollectorScenario scenario(L"pass_upload_link");
    const std::wstring folder = FreshUploadFolder();
    void* collector = ReadyCollector(scenario);
    ASSERT_NE(collector, nullptr);

    // "upload.json" is a second name of a file elsewhere: nothing is written to it.
    const std::wstring victim = scenario.Tree().Root() + L"\\victim.txt";
    ASSERT_TRUE(WriteWholeFile(victim, "victim bytes"));
    ASSERT_TRUE(CreateHardLinkW((folder + L"\\upload.json").c_str(), victim.c_str(), nullptr));
    scenario.SetScriptResult("[{\"type\":\"redis\"}]");
    EXPECT_TRUE(Pass(collector));
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(victim, &bytes));
    EXPECT_EQ(bytes, "victim bytes");
    EXPECT_NE(DataFileText(scenario).find("redis"), std::string::npos);

    // Once it is a file of its own again, the copy follows the save.
    ASSERT_TRUE(DeleteFileW((folder + L"\\upload.json").c_str()));
    ASSERT_TRUE(WriteWholeFile(folder + L"\\upload.json", "an older and much longer copy than the document"));
    EXPECT_TRUE(Pass(collector));
    ASSERT_TRUE(ReadWholeFile(folder + L"\\upload.json", &bytes));
    EXPECT_EQ(bytes, DataFileText(scenario));
    RemoveTree(folder);
}
