// The demo host run as a user runs it: one process per command against one client
// tree, checking the exit status, what it prints and what the plug-in leaves in the
// client's files.
#include <gtest/gtest.h>

#include <windows.h>

#include "ClientTree.h"
#include "common/WinHandles.h"

#include <json/json.h>

#include <functional>
#include <memory>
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
        {L"", 2, "", "usage: tarn-host [--dll PATH] [--json] COMMAND", nullptr},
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

namespace {

// The whole of stdout as one JSON document, with nothing before or after it.
bool ParseDocument(const std::string& text, Json::Value* document)
{
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["strictRoot"] = true;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), document, &errors) && document->isObject();
}

std::wstring Variants() { return TestBinDir() + L"tarn-host-variants\\"; }

}  // namespace

// --help, help and --version answer on stdout with status 0; wrong usage gets
// status 2 and, with --json too, nothing on stdout.
TEST(TarnHost, HelpVersionAndUsage)
{
    ClientTree tree(L"tarn_host_usage");
    const struct {
        const wchar_t* args;
        DWORD status;
        const char* out;  // a piece of stdout, or "" when stdout must be empty
        const char* err;  // a piece of stderr, or "" when stderr must be empty
    } cases[] = {
        {L"--help", 0, "usage: tarn-host [--dll PATH] [--json] COMMAND", ""},
        {L"help", 0, "exit status: 0 success; 1 a step failed", ""},
        {L"collect --help", 0, "  --json           one JSON document on stdout", ""},
        {L"--version", 0, "tarn-host " TARN_PROJECT_VERSION "\n", ""},
        {L"--version --json", 0, "\"version\" : \"" TARN_PROJECT_VERSION "\"", ""},
        {L"--json", 2, "", "usage: tarn-host"},
        {L"--json collect now", 2, "", "tarn-host: usage: unknown command or wrong arguments: collect"},
        {L"--frobnicate info", 2, "", "tarn-host: usage: unknown option --frobnicate"},
        {L"info --verbose", 2, "", "tarn-host: usage: --verbose goes with discover"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        const HostRun run = RunHost(tree.Root(), c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        if (*c.out) {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
        }
        if (*c.err) {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
    Json::Value version;
    ASSERT_TRUE(ParseDocument(RunHost(tree.Root(), L"--json --version").out, &version));
    EXPECT_EQ(version["tool"].asString(), "tarn-host");
}

// With --json each command prints one document and nothing else on stdout: info
// with the fingerprints of the keys the plug-in trusts (as OpenSSL computes them
// from the build's key files) and each client module's verdict, collect with the
// answer and the stored document, discover with the module's installations; a
// failed step is the document's "error" and keeps its line on stderr.
TEST(TarnHost, JsonDocumentsOfEachCommand)
{
    HostClient client(L"tarn_host_json");
    const std::wstring dir = client.tree.Root();
    auto document = [&](const wchar_t* args, DWORD status) {
        const HostRun run = RunHost(dir, args);
        EXPECT_EQ(run.status, status) << Narrow(args) << "\n" << run.out << run.err;
        Json::Value value;
        EXPECT_TRUE(ParseDocument(run.out, &value)) << Narrow(args) << "\n" << run.out;
        EXPECT_EQ(value["ok"].asBool(), status == 0) << Narrow(args);
        if (status == 0) {
            EXPECT_EQ(run.err, "") << Narrow(args);
        }
        return value;
    };

    const Json::Value info = document(L"info --json", 0);
    EXPECT_EQ(info["command"].asString(), "info");
    EXPECT_EQ(info["plugin"]["version"].asString(), TARN_PROJECT_VERSION ".0");
    EXPECT_EQ(info["plugin"]["fixed_value"].asInt(), 1);
    EXPECT_TRUE(info["plugin"]["decorated_identifier_refused"].asBool());
    EXPECT_EQ(info["module_keys"]["keys"][0]["sha256"].asString(), TARN_TEST_KEY0_SHA256);
    EXPECT_EQ(info["module_keys"]["keys"][1]["sha256"].asString(), TARN_TEST_KEY1_SHA256);
    EXPECT_EQ(info["module_keys"]["development"].asBool(), TARN_TEST_KEYS_DEVELOPMENT != 0);
    // A development-key build says so in its version resource too.
    EXPECT_EQ(info["plugin"]["special_build"].isString(), TARN_TEST_KEYS_DEVELOPMENT != 0);
    ASSERT_EQ(info["modules"].size(), 2u);
    for (const Json::Value& module : info["modules"]) {
        SCOPED_TRACE(module["role"].asString());
        EXPECT_TRUE(module["exists"].asBool());
        EXPECT_TRUE(module["signature"]["verified"].asBool());
        EXPECT_EQ(module["signature"]["key_index"].asInt(), 0);
        EXPECT_EQ(module["signature"]["result"].asString(), "signed_with_key0");
    }
    EXPECT_EQ(info["roots"]["PelorHost.exe"].asString(), Narrow(client.tree.PelorHostDir()));
    EXPECT_EQ(info["db_runmode"].asString(), "0");
    const HostRun text = RunHost(dir, L"info");
    EXPECT_NE(text.out.find("module key 0: sha256 " TARN_TEST_KEY0_SHA256 "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("ProbeLua.dll: module signature verifies with key 0\n"), std::string::npos) << text.out;

    const Json::Value off = document(L"collect --json", 1);
    EXPECT_EQ(off["error"]["step"].asString(), "CollectInfo");
    EXPECT_FALSE(off.isMember("answer"));
    EXPECT_TRUE(document(L"--json runmode on", 0)["persisted"].asBool());

    const Json::Value collect = document(L"collect --json", 0);
    std::string stored;
    ASSERT_TRUE(ReadWholeFile(client.DataFile(), &stored));
    Json::Value storedDocument;
    ASSERT_TRUE(Json::Reader().parse(stored, storedDocument));
    EXPECT_EQ(collect["stored_document"]["document"], storedDocument);
    EXPECT_EQ(collect["stored_document"]["file"], collect["answer"]["file"]);
    EXPECT_EQ(collect["stored_document"]["document"][0]["type"].asString(), "redis");

    const Json::Value discover = document(L"discover --json", 0);
    Json::Value expected;
    ASSERT_TRUE(Json::Reader().parse("[{\"type\":\"redis\",\"ver\":\"7.0\",\"data\":[\"c:\\\\redis\"]}]", expected));
    EXPECT_EQ(discover["installations"], expected);
    EXPECT_EQ(discover["module"].asString(), Narrow(client.tree.PelorHostDir() + L"\\ProbeLua.dll"));
    EXPECT_EQ(discover["module_signature"]["key_index"].asInt(), 0);
    EXPECT_FALSE(discover.isMember("diagnostics"));
    // A module without get_dp_diagnostics (this double): the discovery as before,
    // and a warning in place of the diagnostics.
    const HostRun verbose = RunHost(dir, L"discover --verbose --json");
    EXPECT_EQ(verbose.status, 0u) << verbose.err;
    Json::Value diagnosed;
    ASSERT_TRUE(ParseDocument(verbose.out, &diagnosed)) << verbose.out;
    EXPECT_EQ(diagnosed["installations"], expected);
    EXPECT_TRUE(diagnosed.isMember("diagnostics") && diagnosed["diagnostics"].isNull());
    ASSERT_EQ(diagnosed["warnings"].size(), 1u);
    EXPECT_EQ(diagnosed["warnings"][0].asString(), "no diagnostics from this module");
    EXPECT_EQ(verbose.err, "tarn-host: warning: no diagnostics from this module\n");

    EXPECT_EQ(document(L"delete-data --json", 0)["removed"].asString(), Narrow(client.DataFile()));
    const Json::Value again = document(L"delete-data --json", 1);
    EXPECT_EQ(again["error"]["step"].asString(), "SetContext");

    // A warning goes on: its line on stderr and the document's "warnings".
    RemoveTree(client.tree.HxTrayDir() + L"\\HxClient\\config");
    const HostRun warned = RunHost(dir, L"runmode off --json");
    EXPECT_EQ(warned.status, 0u);
    Json::Value runMode;
    ASSERT_TRUE(ParseDocument(warned.out, &runMode)) << warned.out;
    EXPECT_FALSE(runMode["persisted"].asBool());
    ASSERT_EQ(runMode["warnings"].size(), 1u);
    EXPECT_NE(runMode["warnings"][0].asString().find("the switch holds for this process only"), std::string::npos);
    EXPECT_NE(warned.err.find("tarn-host: warning: the switch holds for this process only"), std::string::npos);
}

// Each kind of client module, installed as the client's scripting module: what
// info says of its signature, and which step's reason stops collect and
// discover. The plug-in's own Init only answers false; the host names the reason.
TEST(TarnHost, ClientModuleVerdictsAndWhatStopsInit)
{
    const std::string untrusted = "no module signature this build trusts";
    const struct Case {
        const wchar_t* name;
        std::wstring module;  // copied as the client's ProbeLua.dll; empty: none
        bool changed;         // a byte flipped after signing
        bool heldByWriter;    // another handle holds it open for writing
        bool verified;
        int keyIndex;
        const char* result;   // info's "result", "" for a missing file
        const char* reason;   // collect's and discover's reason, "" when they pass
    } cases[] = {
        {L"key0", TestBinDir() + L"ProbeLua.dll", false, false, true, 0, "signed_with_key0", ""},
#if defined(TARN_TEST_HAVE_KEY1)
        {L"key1", Variants() + L"key1\\ProbeLua.dll", false, false, true, 1, "signed_with_key1", ""},
#endif
        {L"foreign", Variants() + L"foreign\\ProbeLua.dll", false, false, false, -1, "no_valid_signature",
         untrusted.c_str()},
        {L"changed", TestBinDir() + L"ProbeLua.dll", true, false, false, -1, "digest_mismatch", untrusted.c_str()},
        {L"held", TestBinDir() + L"ProbeLua.dll", false, true, false, -1, "cannot_open", untrusted.c_str()},
        {L"refusing", Variants() + L"refusing\\ProbeLua.dll", false, false, true, 0, "signed_with_key0",
         "cannot be loaded"},
        {L"norelease", TestBinDir() + L"ProbeLuaNoRelease.dll", false, false, true, 0, "signed_with_key0",
         "lacks get_dp_info or release_dp_info"},
        {L"missing", L"", false, false, false, -1, "", "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.name));
        HostClient client((std::wstring(L"tarn_host_module_") + c.name).c_str(), false);
        const std::wstring dir = client.tree.Root();
        const std::wstring probe = client.tree.PelorHostDir() + L"\\ProbeLua.dll";
        if (!c.module.empty()) {
            std::string bytes;
            ASSERT_TRUE(ReadWholeFile(c.module, &bytes));
            if (c.changed) {
                bytes[bytes.size() / 2] ^= 0x5A;
            }
            ASSERT_TRUE(WriteWholeFile(probe, bytes));
        }
        ASSERT_EQ(RunHost(dir, L"runmode on").status, 0u);
        UniqueFile writer;
        if (c.heldByWriter) {
            writer.reset(CreateFileW(probe.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(writer.valid());
        }

        Json::Value info;
        const HostRun infoRun = RunHost(dir, L"info --json");
        EXPECT_EQ(infoRun.status, 0u) << infoRun.err;
        ASSERT_TRUE(ParseDocument(infoRun.out, &info)) << infoRun.out;
        const Json::Value& module = info["modules"][0];
        EXPECT_EQ(module["role"].asString(), "scripting module");
        EXPECT_EQ(module["exists"].asBool(), !c.module.empty());
        if (*c.result) {
            EXPECT_EQ(module["signature"]["verified"].asBool(), c.verified);
            EXPECT_EQ(module["signature"]["result"].asString(), c.result);
            EXPECT_EQ(module["signature"]["key_index"], c.keyIndex < 0 ? Json::Value() : Json::Value(c.keyIndex));
        } else {
            EXPECT_TRUE(module["signature"].isNull());
        }

        const std::wstring discoverArgs = L"discover --json \"" + probe + L"\"";
        for (const std::wstring& args : {std::wstring(L"collect --json"), discoverArgs}) {
            SCOPED_TRACE(Narrow(args));
            const HostRun run = RunHost(dir, args);
            Json::Value result;
            ASSERT_TRUE(ParseDocument(run.out, &result)) << run.out;
            if (*c.reason) {
                EXPECT_EQ(run.status, 1u);
                EXPECT_EQ(result["error"]["reason"].asString(), c.reason);
                EXPECT_EQ(result["error"]["step"].asString(), args == discoverArgs ? "module" : "Init");
                EXPECT_NE(run.err.find(Narrow(probe)), std::string::npos) << run.err;
                EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            } else {
                EXPECT_EQ(run.status, 0u) << run.err;
            }
        }
    }
}

// The keys come from the plug-in that is loaded, not from the host: a plug-in that
// trusts a throwaway key accepts the module signed with it and refuses the build's
// own; a file without the key resource, or with a damaged one, is named as such.
TEST(TarnHost, ModuleKeysComeFromTheLoadedPlugin)
{
    HostClient client(L"tarn_host_other_keys");
    const std::wstring dir = client.tree.Root();
    const std::wstring otherPlugin = L"--dll \"" + Variants() + L"other-keys\\TarnCollect.dll\" ";

    Json::Value info;
    const HostRun infoRun = RunHost(dir, otherPlugin + L"info --json");
    EXPECT_EQ(infoRun.status, 0u) << infoRun.err;
    ASSERT_TRUE(ParseDocument(infoRun.out, &info)) << infoRun.out;
    EXPECT_EQ(info["module_keys"]["keys"][0]["sha256"].asString(), TARN_TEST_THROWAWAY_SHA256);
    EXPECT_EQ(info["module_keys"]["keys"][1]["sha256"].asString(), TARN_TEST_THROWAWAY_SHA256);
    EXPECT_FALSE(info["module_keys"]["development"].asBool());
    EXPECT_TRUE(info["plugin"]["special_build"].isNull());
    EXPECT_FALSE(info["modules"][0]["signature"]["verified"].asBool());

    std::string damagedBytes;
    ASSERT_TRUE(ReadWholeFile(TestBinDir() + L"TarnCollect.dll", &damagedBytes));
    const size_t magic = damagedBytes.find("TARNKEYS");
    ASSERT_NE(magic, std::string::npos);
    damagedBytes[magic] = 'X';
    const std::wstring damaged = dir + L"\\damaged\\TarnCollect.dll";
    ASSERT_TRUE(MakeDirectories(dir + L"\\damaged"));
    ASSERT_TRUE(WriteWholeFile(damaged, damagedBytes));

    const struct {
        std::wstring args;
        DWORD status;
        const char* err;
    } cases[] = {
        {otherPlugin + L"discover \"" + Variants() + L"foreign\\ProbeLua.dll\"", 0, ""},
        {otherPlugin + L"discover \"" + TestBinDir() + L"ProbeLua.dll\"", 1,
         "ProbeLua.dll has no module signature this build trusts"},
        {L"discover \"" + Variants() + L"foreign\\ProbeLua.dll\"", 1,
         "ProbeLua.dll has no module signature this build trusts"},
        {L"--dll \"" + TestBinDir() + L"OstLog.dll\" discover", 1,
         "the plug-in has no module key resource (TARN_MODULE_KEYS)"},
        {L"--dll \"" + damaged + L"\" discover", 1, "module key resource is not one this host reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.args));
        const HostRun run = RunHost(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        if (*c.err) {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
            EXPECT_NE(run.out.find("redis  7.0"), std::string::npos) << run.out;
        }
    }
}
