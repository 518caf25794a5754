// The built scripting modules as the collector loads them: the real one, and
// variants that embed a test script (runaway scripts, a fixed result). Each test
// runs in a process of its own against a client tree whose App Paths entry tells
// the module where the mapping file is.
#include "ClientTree.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <windows.h>

#include <sstream>
#include <thread>
#include <vector>
#include <string>

namespace {

using GetDpInfo = int(__cdecl*)(char**, int*);
using ReleaseDpInfo = int(__cdecl*)(char*);

struct Module {
    HMODULE handle = nullptr;
    GetDpInfo get = nullptr;
    ReleaseDpInfo release = nullptr;
    GetDpInfo diagnostics = nullptr;
};

// The module of this name under bin\probe-variants, or the real one for "".
Module Load(const std::wstring& variant)
{
    const std::wstring path = variant.empty() ? TestBinDir() + L"probe\\ProbeLua.dll"
                                              : TestBinDir() + L"probe-variants\\" + variant + L"\\ProbeLua.dll";
    Module module;
    module.handle = LoadLibraryW(path.c_str());
    if (module.handle != nullptr) {
        module.get = reinterpret_cast<GetDpInfo>(reinterpret_cast<void*>(GetProcAddress(module.handle, "get_dp_info")));
        module.release = reinterpret_cast<ReleaseDpInfo>(reinterpret_cast<void*>(GetProcAddress(module.handle, "release_dp_info")));
        module.diagnostics =
            reinterpret_cast<GetDpInfo>(reinterpret_cast<void*>(GetProcAddress(module.handle, "get_dp_diagnostics")));
    }
    return module;
}

struct Call {
    char* buffer = reinterpret_cast<char*>(1);
    int length = -5;
    std::string text;
    double seconds = 0;
};

// One call of get (default: get_dp_info); the buffer goes back through
// release_dp_info.
Call CallModule(const Module& module, GetDpInfo get = nullptr)
{
    Call call;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    (get != nullptr ? get : module.get)(&call.buffer, &call.length);
    QueryPerformanceCounter(&end);
    call.seconds = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
    if (call.buffer != nullptr && call.length > 0) {
        call.text.assign(call.buffer, call.length);
        module.release(call.buffer);
    }
    return call;
}

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
    return value;
}

std::wstring MappingPath(const ClientTree& tree)
{
    return tree.PelorHostDir() + L"\\EngConfig\\dp_env_mapping.json";
}

std::string ReadOrEmpty(const std::wstring& path)
{
    std::string bytes;
    ReadWholeFile(path, &bytes);
    return bytes;
}

// The number of files (not folders) that match pattern.
int CountFiles(const std::wstring& pattern)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int count = 0;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            ++count;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return count;
}

const char kOldMapping[] =
    "// kept by hand\r\n"
    "{\r\n"
    "   \"common\" : {\r\n"
    "      \"%redis%\" : \"[\\\"C:\\\\\\\\Redis\\\"]\",\r\n"
    "      \"%1_15.0.2000.5_install%\" : \"[\\\"C:\\\\\\\\Stale\\\"]\"\r\n"
    "   },\r\n"
    "   \"discovered\" : {\r\n"
    "      \"%6_7.0.15_install%\" : \"[\\\"C:\\\\\\\\Gone\\\"]\"\r\n"
    "   }\r\n"
    "}\r\n";

TEST(ProbeModule, RunawayScriptsEndWithoutResultAndKeepTheMapping)
{
    ClientTree tree(L"probe_runaway");
    ASSERT_TRUE(MakeDirectories(tree.PelorHostDir() + L"\\EngConfig"));
    ASSERT_TRUE(WriteWholeFile(MappingPath(tree), kOldMapping));
    for (const wchar_t* variant : {L"loop_forever", L"allocate_forever", L"raise", L"finalizer_loop"}) {
        SCOPED_TRACE(Utf8(variant));
        const Module module = Load(variant);
        ASSERT_NE(module.get, nullptr);
        ASSERT_NE(module.release, nullptr);
        // Twice: the host and the module live on after a failed call.
        for (int round = 0; round < 2; ++round) {
            const Call call = CallModule(module);
            EXPECT_EQ(call.buffer, nullptr);
            EXPECT_EQ(call.length, 0);
            EXPECT_LT(call.seconds, 30.0);
        }
        EXPECT_EQ(ReadOrEmpty(MappingPath(tree)), kOldMapping);
    }
}

TEST(ProbeModule, WritesTheMappingBeforeReturningTheResult)
{
    ClientTree tree(L"probe_mapping");
    ASSERT_TRUE(MakeDirectories(tree.PelorHostDir() + L"\\EngConfig"));
    ASSERT_TRUE(WriteWholeFile(MappingPath(tree), kOldMapping));
    const Module module = Load(L"fixed_result");
    ASSERT_NE(module.get, nullptr);
    const Call call = CallModule(module);
    ASSERT_GT(call.length, 0);

    const Json::Value result = Parse(call.text);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result[0]["type"].asString(), "microsoft sql server");
    EXPECT_EQ(result[1]["instance"].asString(), "NAMED");
    EXPECT_EQ(result[2]["data"][0].asString(), "C:\\Program Files\\MySQL\\MySQL Server 8.0");

    const Json::Value mapping = Parse(ReadOrEmpty(MappingPath(tree)));
    // Other sections stay, but not a member that would shadow a discovered key.
    EXPECT_EQ(mapping["common"]["%redis%"].asString(), "[\"C:\\\\Redis\"]");
    EXPECT_FALSE(mapping["common"].isMember("%1_15.0.2000.5_install%"));
    // The module's own section holds only what this run found.
    const Json::Value& discovered = mapping["discovered"];
    ASSERT_EQ(discovered.getMemberNames(), (std::vector<std::string>{"%1_15.0.2000.5_install%", "%2_8.0.36_install%"}));
    const Json::Value sql = Parse(discovered["%1_15.0.2000.5_install%"].asString());
    ASSERT_EQ(sql.size(), 2u);
    EXPECT_EQ(sql[0].asString(), "C:\\SQL\\MSSQL15.MSSQLSERVER\\MSSQL");
    EXPECT_EQ(sql[1].asString(), "C:\\SQL\\MSSQL15.NAMED\\MSSQL");
    // Everything else is kept byte for byte: only the shadowing member and the
    // module's section are new text.
    EXPECT_EQ(ReadOrEmpty(MappingPath(tree)),
              "// kept by hand\r\n"
              "{\r\n"
              "   \"common\" : {\r\n"
              "      \"%redis%\" : \"[\\\"C:\\\\\\\\Redis\\\"]\"\r\n"
              "      \r\n"
              "   },\r\n"
              "   \"discovered\" : {\r\n"
              "      \"%1_15.0.2000.5_install%\" : \"[\\\"C:\\\\\\\\SQL\\\\\\\\MSSQL15.MSSQLSERVER\\\\\\\\MSSQL\\\", "
              "\\\"C:\\\\\\\\SQL\\\\\\\\MSSQL15.NAMED\\\\\\\\MSSQL\\\"]\",\r\n"
              "      \"%2_8.0.36_install%\" : \"[\\\"C:\\\\\\\\Program Files\\\\\\\\MySQL\\\\\\\\MySQL Server 8.0\\\"]\"\r\n"
              "   }\r\n"
              "}\r\n");
    // Nothing of the replacement is left beside the file, only the writers' lock.
    EXPECT_EQ(CountFiles(tree.PelorHostDir() + L"\\EngConfig\\*"), 2);
    EXPECT_EQ(CountFiles(MappingPath(tree) + L".lock"), 1);
}

TEST(ProbeModule, MakesTheMappingWhereThereWasNone)
{
    ClientTree tree(L"probe_mapping_new");
    const Module module = Load(L"fixed_result");
    ASSERT_NE(module.get, nullptr);
    ASSERT_GT(CallModule(module).length, 0);
    const Json::Value mapping = Parse(ReadOrEmpty(MappingPath(tree)));
    EXPECT_EQ(mapping.getMemberNames(), std::vector<std::string>{"discovered"});
    EXPECT_EQ(mapping["discovered"].size(), 2u);
}

TEST(ProbeModule, KeepsUnreadableMappingsAsideNumberedTheNewestTen)
{
    ClientTree tree(L"probe_mapping_bad");
    ASSERT_TRUE(MakeDirectories(tree.PelorHostDir() + L"\\EngConfig"));
    const Module module = Load(L"fixed_result");
    ASSERT_NE(module.get, nullptr);
    // Files the collector's reader cannot read, valid JSON it refuses and one over
    // the size that is read among them; each is kept aside before it is replaced.
    std::vector<std::string> written;
    for (int round = 1; round <= 12; ++round) {
        std::string bad = "{ \"common\": { \"%redis%\": \"round " + std::to_string(round) + "\" ";
        if (round == 3) {
            bad = "{ \"common\": { \"n\": 1e400 } }";
        } else if (round == 4) {
            bad = "{ \"common\": \"" + std::string(4u << 20, 'x') + "\" }";
        }
        written.push_back(bad);
        ASSERT_TRUE(WriteWholeFile(MappingPath(tree), bad));
        ASSERT_GT(CallModule(module).length, 0) << "round " << round;
        EXPECT_EQ(Parse(ReadOrEmpty(MappingPath(tree)))["discovered"].size(), 2u);
    }
    for (int round = 1; round <= 12; ++round) {
        const std::wstring aside = MappingPath(tree) + L".unreadable." + std::to_wstring(round);
        if (round <= 2) {
            EXPECT_EQ(CountFiles(aside), 0) << "round " << round;
        } else {
            EXPECT_EQ(ReadOrEmpty(aside), written[round - 1]) << "round " << round;
        }
    }
    // A readable file is not kept aside.
    ASSERT_GT(CallModule(module).length, 0);
    EXPECT_EQ(CountFiles(MappingPath(tree) + L".unreadable.*"), 10);
}

TEST(ProbeModule, MappingThatCannotBeReplacedFailsTheCall)
{
    ClientTree tree(L"probe_mapping_locked");
    ASSERT_TRUE(MakeDirectories(tree.PelorHostDir() + L"\\EngConfig"));
    ASSERT_TRUE(WriteWholeFile(MappingPath(tree), kOldMapping));
    // A reader that shares nothing keeps the file from being replaced.
    HANDLE holder = CreateFileW(MappingPath(tree).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const Module module = Load(L"fixed_result");
    ASSERT_NE(module.get, nullptr);
    const Call call = CallModule(module);
    CloseHandle(holder);
    EXPECT_EQ(call.buffer, nullptr);
    EXPECT_EQ(call.length, 0);
    EXPECT_EQ(ReadOrEmpty(MappingPath(tree)), kOldMapping);
    EXPECT_EQ(CountFiles(tree.PelorHostDir() + L"\\EngConfig\\*.tmp"), 0);
}

TEST(ProbeModule, AWriteWaitsForTheLockOfAnotherWriter)
{
    ClientTree tree(L"probe_mapping_lock");
    ASSERT_TRUE(MakeDirectories(tree.PelorHostDir() + L"\\EngConfig"));
    ASSERT_TRUE(WriteWholeFile(MappingPath(tree), kOldMapping));
    const Module module = Load(L"fixed_result");
    ASSERT_NE(module.get, nullptr);
    const std::wstring lockPath = MappingPath(tree) + L".lock";
    // Held for a second by another writer: the call waits, then writes.
    HANDLE lock = CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    std::thread releaser([lock]() {
        Sleep(1000);
        CloseHandle(lock);
    });
    const Call waited = CallModule(module);
    releaser.join();
    EXPECT_GT(waited.length, 0);
    EXPECT_GE(waited.seconds, 0.9);
    EXPECT_EQ(Parse(ReadOrEmpty(MappingPath(tree)))["discovered"].size(), 2u);

    // Held for longer than a write waits: the call fails and the file stays.
    ASSERT_TRUE(WriteWholeFile(MappingPath(tree), kOldMapping));
    lock = CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    const Call refused = CallModule(module);
    CloseHandle(lock);
    EXPECT_EQ(refused.buffer, nullptr);
    EXPECT_EQ(refused.length, 0);
    EXPECT_LT(refused.seconds, 30.0);
    EXPECT_EQ(ReadOrEmpty(MappingPath(tree)), kOldMapping);
}

TEST(ProbeModule, TemporariesOfKilledWritersAreGoneAfterTheNextWrite)
{
    ClientTree tree(L"probe_mapping_kill");
    ASSERT_TRUE(MakeDirectories(tree.PelorHostDir() + L"\\EngConfig"));
    // A large file of other sections, so that each write takes a while.
    std::string large = "{ \"bulk\" : {";
    for (int i = 0; i < 40000; ++i) {
        large += (i == 0 ? "" : ",") + std::string("\r\n  \"%key") + std::to_string(i) + "%\" : \"[\\\"C:\\\\\\\\dir\\\"]\"";
    }
    large += " } }\r\n";
    ASSERT_TRUE(WriteWholeFile(MappingPath(tree), large));
    const std::wstring module = TestBinDir() + L"probe-variants\\fixed_result\\ProbeLua.dll";
    const std::wstring engConfig = tree.PelorHostDir() + L"\\EngConfig\\";
    // A writer ended at moments spread over its loop of writes.
    for (int kill = 0; kill < 20; ++kill) {
        std::wstring line = L"\"" + TestBinDir() + L"probe_writer_loop.exe\" \"" + module + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                   &startup, &process));
        Sleep(150 + 37 * kill);
        TerminateProcess(process.hProcess, 9);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // Never torn: the old file or a whole new one.
        EXPECT_EQ(Parse(ReadOrEmpty(MappingPath(tree)))["bulk"].size(), 40000u) << "kill " << kill;
    }
    RecordProperty("temporaries_left_by_kills", CountFiles(engConfig + L"*.tmp"));
    // And as a kill inside the write leaves them: one of a writer long gone, one a
    // writer still holds open, and files that only look alike.
    ASSERT_TRUE(WriteWholeFile(engConfig + L"dp_env_mapping.json.4000000.8.tmp", "stale"));
    const std::wstring held = engConfig + L"dp_env_mapping.json.4000004.12.tmp";
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    for (const wchar_t* other : {L"dp_env_mapping.json.x.1.tmp", L"dp_env_mapping.json.tmp", L"other.1.2.tmp"}) {
        ASSERT_TRUE(WriteWholeFile(engConfig + other, "not ours"));
    }

    const Module direct = Load(L"fixed_result");
    ASSERT_NE(direct.get, nullptr);
    ASSERT_GT(CallModule(direct).length, 0);
    CloseHandle(holder);
    EXPECT_EQ(CountFiles(engConfig + L"dp_env_mapping.json.*.*.tmp"), 2);  // the held one and x.1
    EXPECT_EQ(CountFiles(held), 1);
    for (const wchar_t* other : {L"dp_env_mapping.json.x.1.tmp", L"dp_env_mapping.json.tmp", L"other.1.2.tmp"}) {
        EXPECT_EQ(ReadOrEmpty(engConfig + other), "not ours");
    }
    EXPECT_EQ(Parse(ReadOrEmpty(MappingPath(tree)))["discovered"].size(), 2u);
}

TEST(ProbeModule, RealModuleRunsItsScript)
{
    ClientTree tree(L"probe_real");
    const Module module = Load(L"");
    ASSERT_NE(module.get, nullptr);
    ASSERT_NE(module.release, nullptr);
    const Call call = CallModule(module);
    ASSERT_GT(call.length, 0);
    EXPECT_TRUE(Parse(call.text).isArray());
    EXPECT_TRUE(Parse(ReadOrEmpty(MappingPath(tree))).isMember("discovered"));
}

// The third export gives the diagnostics of the last get_dp_info of the process,
// and runs, writes and changes nothing itself: the mapping file stays as the
// discovery left it, and the result holds none of what was set aside.
TEST(ProbeModule, DiagnosticsAreThoseOfTheLastRun)
{
    ClientTree tree(L"probe_diagnostics");
    const Module module = Load(L"fixed_result");
    ASSERT_NE(module.diagnostics, nullptr);
    EXPECT_EQ(module.diagnostics(nullptr, nullptr), 0);

    const Json::Value before = Parse(CallModule(module, module.diagnostics).text);
    EXPECT_EQ(before["discovery"].asString(), "not run");
    EXPECT_EQ(before["set_aside"].size(), 0u);
    EXPECT_EQ(CountFiles(MappingPath(tree)), 0);

    const Call run = CallModule(module);
    ASSERT_GT(run.length, 0);
    EXPECT_EQ(run.text.find("MySQL57"), std::string::npos) << run.text;
    const std::string mapping = ReadOrEmpty(MappingPath(tree));
    ASSERT_FALSE(mapping.empty());
    ASSERT_TRUE(DeleteFileW(MappingPath(tree).c_str()));
    for (int round = 0; round < 2; ++round) {
        const Json::Value after = Parse(CallModule(module, module.diagnostics).text);
        EXPECT_EQ(after["discovery"].asString(), "ok");
        ASSERT_EQ(after["set_aside"].size(), 1u);
        EXPECT_EQ(after["set_aside"][0]["name"].asString(), "MySQL57");
        EXPECT_EQ(after["set_aside"][0]["reason"].asString(), "executable gone");
        EXPECT_TRUE(after["set_aside"][0]["detail"].isNull());
        EXPECT_EQ(after["left_off"].asUInt64(), 0u);
    }
    EXPECT_EQ(CountFiles(MappingPath(tree)), 0) << "asking for the diagnostics wrote the mapping file";
    // Another run writes the same mapping file as the first.
    ASSERT_GT(CallModule(module).length, 0);
    EXPECT_EQ(ReadOrEmpty(MappingPath(tree)), mapping);

    // A failed run: why, and what it set aside before it failed.
    const Module raise = Load(L"raise");
    ASSERT_NE(raise.diagnostics, nullptr);
    EXPECT_EQ(CallModule(raise).length, 0);
    const Json::Value failed = Parse(CallModule(raise, raise.diagnostics).text);
    EXPECT_EQ(failed["discovery"].asString(), "failed");
    EXPECT_NE(failed["error"].asString().find("the registry layout is not one this script knows"), std::string::npos);
    ASSERT_EQ(failed["set_aside"].size(), 1u);
    EXPECT_EQ(failed["set_aside"][0]["reason"].asString(), "no directory");
}

// tarn-host discover, as a user runs it against a module.
TEST(TarnHostDiscover, PrintsTheInstallationsOrNamesTheFailedStep)
{
    ClientTree tree(L"probe_discover");
    const std::wstring variants = TestBinDir() + L"probe-variants\\";
    // A module whose bytes changed after signing is not loaded.
    const std::wstring tampered = tree.Root() + L"\\ProbeLua.dll";
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(variants + L"fixed_result\\ProbeLua.dll", &bytes));
    bytes[bytes.size() / 2] ^= 0x5A;
    ASSERT_TRUE(WriteWholeFile(tampered, bytes));
    struct Case {
        std::wstring module;
        const wchar_t* options;
        int status;
        std::vector<std::string> out;
        std::string err;
    } cases[] = {
        {variants + L"fixed_result\\ProbeLua.dll", L"", 0,
         {"type                  version      directories                              source",
          "microsoft sql server  15.0.2000.5  C:\\SQL\\MSSQL15.NAMED\\MSSQL               registry",
          "mysql                 8.0.36       C:\\Program Files\\MySQL\\MySQL Server 8.0  service"},
         ""},
        {variants + L"fixed_result\\ProbeLua.dll", L"--verbose ", 0,
         {"mysql                 8.0.36       C:\\Program Files\\MySQL\\MySQL Server 8.0  service",
          "set aside by the discovery: 1",
          "type   evidence         reason           path",
          "mysql  service MySQL57  executable gone  C:\\Program Files\\MySQL\\MySQL Server 5.7\\bin\\mysqld.exe"},
         ""},
        {variants + L"raise\\ProbeLua.dll", L"", 1, {}, "tarn-host: get_dp_info: discovery failed: no result (length 0)"},
        {variants + L"raise\\ProbeLua.dll", L"--verbose ", 1,
         {"the module's discovery failed: raise.lua:5: the registry layout is not one this script knows",
          "set aside by the discovery: 1"},
         "tarn-host: get_dp_info: discovery failed: no result (length 0)"},
        {tampered, L"", 1, {}, "has no module signature this build trusts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.options + c.module));
        const std::wstring outFile = tree.Root() + L"\\out.txt";
        const std::wstring errFile = tree.Root() + L"\\err.txt";
        const int status = RunToolWithOutput(
            L"\"" + TestBinDir() + L"tarn-host.exe\" discover " + c.options + L"\"" + c.module + L"\"", outFile, errFile);
        EXPECT_EQ(status, c.status);
        const std::string out = ReadOrEmpty(outFile);
        for (const std::string& line : c.out) {
            EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\nin\n" << out;
        }
        if (*c.options == L'\0') {
            EXPECT_EQ(out.find("set aside"), std::string::npos) << out;
        }
        EXPECT_NE(ReadOrEmpty(errFile).find(c.err), std::string::npos) << ReadOrEmpty(errFile);
    }
}

// The collector drives the module through a whole pass; a failed discovery keeps
// the stored document of the last good pass.
TEST(CollectionPass, StoresWhatTheModuleFoundAndKeepsItWhenDiscoveryFails)
{
    ClientTree tree(L"probe_pass");
    ASSERT_TRUE(tree.InstallOstLog());
    ASSERT_TRUE(tree.InstallModule(L"probe-variants\\fixed_result\\ProbeLua.dll", tree.PelorHostDir(), L"ProbeLua.dll"));
    const std::wstring dataDir = tree.PelorHostDir() + L"\\hxEng\\CollectInfo\\data";
    const std::wstring iniDir = tree.HxTrayDir() + L"\\HxClient\\config\\data";
    ASSERT_TRUE(MakeDirectories(dataDir));
    ASSERT_TRUE(MakeDirectories(iniDir));
    ASSERT_TRUE(WriteWholeFile(iniDir + L"\\beaswitch.dat", "[global_switch]\r\ndb_runmode=1\r\n"));
    const std::wstring collect = L"\"" + TestBinDir() + L"tarn-host.exe\" collect";
    const std::wstring outFile = tree.Root() + L"\\out.txt";
    const std::wstring errFile = tree.Root() + L"\\err.txt";

    ASSERT_EQ(RunToolWithOutput(collect, outFile, errFile), 0) << ReadOrEmpty(errFile);
    const std::string stored = ReadOrEmpty(dataDir + L"\\dp_db_collect.dat");
    const Json::Value document = Parse(stored);
    ASSERT_EQ(document.size(), 3u);
    // What the module set aside is only in its diagnostics.
    EXPECT_EQ(stored.find("MySQL57"), std::string::npos);
    EXPECT_EQ(document[1]["instance"].asString(), "NAMED");
    EXPECT_EQ(document[2]["type"].asString(), "mysql");
    EXPECT_EQ(document[2]["ver"].asString(), "8.0.36");
    for (const Json::Value& installation : document) {
        EXPECT_TRUE(installation["allow_process"].isArray());
    }
    EXPECT_EQ(Parse(ReadOrEmpty(MappingPath(tree)))["discovered"].size(), 2u);

    const std::string mapping = ReadOrEmpty(MappingPath(tree));
    ASSERT_TRUE(tree.InstallModule(L"probe-variants\\raise\\ProbeLua.dll", tree.PelorHostDir(), L"ProbeLua.dll"));
    EXPECT_EQ(RunToolWithOutput(collect, outFile, errFile), 1);
    EXPECT_EQ(ReadOrEmpty(dataDir + L"\\dp_db_collect.dat"), stored);
    EXPECT_EQ(ReadOrEmpty(MappingPath(tree)), mapping);
}

}  // namespace
