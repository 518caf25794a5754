// The demo host run as a user runs it: one process per command against one client
// tree, checking the exit status, what it prints and what the plug-in leaves in the
// client's files.
#include <gtest/gtest.h>

#include <windows.h>

#include "ClientTree.h"
#include "common/WinHandles.h"

#include <json/json.h>

#include <functional>
#include <string>

namespace {

struct HostRun {
    DWORD status;
    std::string out;
    std::string err;
};

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

UniqueFile InheritableFile(const std::wstring& path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueFile(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Runs tarn-host.exe (beside this program) with args; its two output streams go to
// files in dir.
HostRun RunHost(const std::wstring& dir, const std::wstring& args)
{
    HostRun run{~0u, std::string(), std::string()};
    const std::wstring outPath = dir + L"\\host_out.txt";
    const std::wstring errPath = dir + L"\\host_err.txt";
    {
        UniqueFile in = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
        UniqueFile out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
        UniqueFile err = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        std::wstring commandLine = L"\"" + TestBinDir() + L"tarn-host.exe\" " + args;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &process)) {
            ADD_FAILURE() << "cannot start tarn-host.exe, error " << GetLastError();
            return run;
        }
        UniqueHandle processHandle(process.hProcess);
        UniqueHandle threadHandle(process.hThread);
        if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &run.status);
        } else {
            // Status stays ~0; ended here so that it cannot write into the next step's files.
            ADD_FAILURE() << "tarn-host.exe " << Narrow(args) << " did not end within 60 s";
            TerminateProcess(process.hProcess, ~0u);
            WaitForSingleObject(process.hProcess, 5000);
        }
    }
    ReadWholeFile(outPath, &run.out);
    ReadWholeFile(errPath, &run.err);
    return run;
}

std::string WithoutCarriageReturns(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

// A client tree with both doubles, the data folder and collection switched off.
struct HostClient {
    explicit HostClient(const wchar_t* name, bool withProbe = true) : tree(name)
    {
        tree.InstallOstLog();
        if (withProbe) {
            tree.InstallModule(L"ProbeLua.dll", tree.PelorHostDir(), L"ProbeLua.dll");
        }
        MakeDirectories(DataFile().substr(0, DataFile().find_last_of(L'\\')));
        MakeDirectories(IniFile().substr(0, IniFile().find_last_of(L'\\')));
        WriteWholeFile(IniFile(), "[global_switch]\r\ndb_runmode=0\r\n");
        const std::wstring script = tree.Root() + L"\\script_result.json";
        WriteWholeFile(script, "[{\"type\":\"redis\",\"ver\":\"7.0\",\"data\":[\"c:\\\\redis\"]}]");
        SetEnvironmentVariableW(L"TARN_PROBE_RESULT", script.c_str());
    }
    std::wstring DataFile() const { return tree.PelorHostDir() + L"\\hxEng\\CollectInfo\\data\\dp_db_collect.dat"; }
    std::wstring IniFile() const { return tree.HxTrayDir() + L"\\HxClient\\config\\data\\beaswitch.dat"; }
    std::string RunModeInIni() const
    {
        wchar_t value[16] = {};
        GetPrivateProfileStringW(L"global_switch", L"db_runmode", L"", value, 16, IniFile().c_str());
        return Narrow(value);
    }

    ClientTree tree;
};

}  // namespace

// One client, the commands in the order a user gives them; each step checks the
// exit status, a piece of stdout or stderr, and what the client's files hold after.
TEST(TarnHost, CommandsAgainstOneClient)
{
    HostClient client(L"tarn_host_commands");
    const std::wstring dir = client.tree.Root();
    auto dataFileExists = [&] { return GetFileAttributesW(client.DataFile().c_str()) != INVALID_FILE_ATTRIBUTES; };

    const struct Step {
        const wchar_t* args;
        DWORD status;
        const char* out;  // a piece of stdout, or "" for none expected
        const char* err;  // a piece of stderr, or "" when stderr must be empty
        std::function<void(const HostRun&)> after;
    } steps[] = {
        {L"info", 0, "GetFixedValue: 1", "", [&](const HostRun& run) {
             EXPECT_NE(run.out.find("accepted (a decorated one is refused)"), std::string::npos);
             EXPECT_NE(run.out.find("db_runmode: 0"), std::string::npos);
             EXPECT_NE(run.out.find("plug-in version " TARN_PROJECT_VERSION ".0\n"), std::string::npos);
         }},
        {L"collect", 1, "", "tarn-host: CollectInfo: returned false; collection is switched off (db_runmode 0",
         [&](const HostRun&) { EXPECT_FALSE(dataFileExists()); }},
        {L"runmode on", 0, "db_runmode 1: collection switched on", "",
         [&](const HostRun&) { EXPECT_EQ(client.RunModeInIni(), "1"); }},
        {L"collect", 0, "== answer\n{\n   \"file\" : ", "", [&](const HostRun& run) {
             // The document printed is the stored one, byte for byte but for line ends.
             std::string stored;
             ASSERT_TRUE(ReadWholeFile(client.DataFile(), &stored));
             const size_t at = run.out.find("== stored document ");
             ASSERT_NE(at, std::string::npos);
             const size_t body = run.out.find('\n', at) + 1;
             EXPECT_EQ(run.out.substr(body), WithoutCarriageReturns(stored));
             Json::Value document;
             ASSERT_TRUE(Json::Reader().parse(stored, document));
             ASSERT_TRUE(document.isArray());
             EXPECT_EQ(document[0]["type"].asString(), "redis");
         }},
        {L"delete-data", 0, "data file removed: ", "", [&](const HostRun&) { EXPECT_FALSE(dataFileExists()); }},
        {L"delete-data", 1, "", "tarn-host: SetContext: \"del_kv_ds_ext_file\" returned false: no data file at ",
         nullptr},
        {L"runmode off", 0, "db_runmode 0: collection switched off", "",
         [&](const HostRun&) { EXPECT_EQ(client.RunModeInIni(), "0"); }},
        {L"runmode maybe", 2, "", "tarn-host: usage: runmode takes on or off", nullptr},
        {L"collect now", 2, "", "tarn-host: usage: unknown command or wrong arguments: collect", nullptr},
        {L"", 2, "", "usage: tarn-host [--dll PATH] COMMAND", nullptr},
        {L"--dll", 2, "", "tarn-host: usage: --dll needs a path", nullptr},
        {L"--dll nowhere\\TarnCollect.dll info", 1, "",
         "tarn-host: load: cannot load nowhere\\TarnCollect.dll (error ", nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(Narrow(step.args));
        const HostRun run = RunHost(dir, step.args);
        EXPECT_EQ(run.status, step.status) << run.out << run.err;
        if (*step.out) {
            EXPECT_NE(run.out.find(step.out), std::string::npos) << run.out;
        }
        if (*step.err) {
            EXPECT_NE(run.err.find(step.err), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_EQ(run.out.find('\r'), std::string::npos) << "line ends are line feeds";
        if (step.after) {
            step.after(run);
        }
    }
}

// Without the scripting module Init fails, and the host says so and stops there.
TEST(TarnHost, CollectStopsAtInitWithoutScriptingModule)
{
    HostClient client(L"tarn_host_no_probe", false);
    const HostRun on = RunHost(client.tree.Root(), L"runmode on");
    EXPECT_EQ(on.status, 0u) << on.err;
    const HostRun run = RunHost(client.tree.Root(), L"collect");
    EXPECT_EQ(run.status, 1u);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("tarn-host: Init: returned false: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ProbeLua.dll is missing"), std::string::npos) << run.err;
}
