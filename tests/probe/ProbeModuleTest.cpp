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
#include <vector>
#include <string>

namespace {

using GetDpInfo = int(__cdecl*)(char**, int*);
using ReleaseDpInfo = int(__cdecl*)(char*);

struct Module {
    HMODULE handle = nullptr;
    GetDpInfo get = nullptr;
    ReleaseDpInfo release = nullptr;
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
    }
    return module;
}

struct Call {
    char* buffer = reinterpret_cast<char*>(1);
    int length = -5;
    std::string text;
    double seconds = 0;
};

Call CallModule(const Module& module)
{
    Call call;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    module.get(&call.buffer, &call.length);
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
    EXPECT_EQ(ReadOrEmpty(MappingPath(tree)).find("kept by hand") != std::string::npos, true);
    // Nothing of the replacement is left beside the file.
    EXPECT_EQ(CountFiles(tree.PelorHostDir() + L"\\EngConfig\\*"), 1);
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

TEST(ProbeModule, KeepsAnUnreadableMappingAside)
{
    ClientTree tree(L"probe_mapping_bad");
    ASSERT_TRUE(MakeDirectories(tree.PelorHostDir() + L"\\EngConfig"));
    const std::string broken = "{ \"common\": { \"%redis%\": ";
    ASSERT_TRUE(WriteWholeFile(MappingPath(tree), broken));
    const Module module = Load(L"fixed_result");
    ASSERT_NE(module.get, nullptr);
    ASSERT_GT(CallModule(module).length, 0);
    EXPECT_EQ(ReadOrEmpty(MappingPath(tree) + L".unreadable"), broken);
    EXPECT_EQ(Parse(ReadOrEmpty(MappingPath(tree)))["discovered"].size(), 2u);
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
    EXPECT_EQ(CountFiles(tree.PelorHostDir() + L"\\EngConfig\\*"), 1);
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
        int status;
        std::vector<std::string> out;
        std::string err;
    } cases[] = {
        {variants + L"fixed_result\\ProbeLua.dll", 0,
         {"type                  version      directories                              source",
          "microsoft sql server  15.0.2000.5  C:\\SQL\\MSSQL15.NAMED\\MSSQL               registry",
          "mysql                 8.0.36       C:\\Program Files\\MySQL\\MySQL Server 8.0  service"},
         ""},
        {variants + L"raise\\ProbeLua.dll", 1, {}, "tarn-host: get_dp_info: discovery failed: no result (length 0)"},
        {tampered, 1, {}, "has no module signature this build trusts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.module));
        const std::wstring outFile = tree.Root() + L"\\out.txt";
        const std::wstring errFile = tree.Root() + L"\\err.txt";
        const int status =
            RunToolWithOutput(L"\"" + TestBinDir() + L"tarn-host.exe\" discover \"" + c.module + L"\"", outFile, errFile);
        EXPECT_EQ(status, c.status);
        const std::string out = ReadOrEmpty(outFile);
        for (const std::string& line : c.out) {
            EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\nin\n" << out;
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
