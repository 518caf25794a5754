// The discovery script and its sandbox without Windows: the script compiled into
// the module runs against each machine description of the fixtures folder, and
// small scripts of these tests probe the limits, the host API's argument checks
// and the check of the result; and what a run sets aside for the diagnostics.
#include "CommandLine.h"
#include "Diagnostics.h"
#include "Discovery.h"
#include "FakeHost.h"
#include "LuaSandbox.h"
#include "common/Utf8Repair.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern const EmbeddedText kDiscoveryScript;

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Json::Value ParseJson(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
    return value;
}

DiscoveryResult RunText(IHostApi& host, const std::string& script, const SandboxLimits& limits = SandboxLimits())
{
    const EmbeddedText text{"=test", reinterpret_cast<const unsigned char*>(script.data()), script.size()};
    return RunDiscovery(host, text, limits);
}

std::vector<std::string> FixtureFiles()
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(TARN_PROBE_FIXTURE_DIR)) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
                files.push_back(std::string(TARN_PROBE_FIXTURE_DIR) + "/" + name);
            }
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Whether a candidate has the members an expectation lists ("detail_has": a piece
// of its detail).
bool Fits(const Json::Value& candidate, const Json::Value& expected)
{
    for (const std::string& member : expected.getMemberNames()) {
        const bool fits = member == "detail_has"
                              ? candidate["detail"].asString().find(expected[member].asString()) != std::string::npos
                              : candidate[member] == expected[member];
        if (!fits) {
            return false;
        }
    }
    return true;
}

// What a run set aside, as the module's diagnostics give it, against a fixture's
// "expect_set_aside": as many candidates, each fitting one expectation. The order
// is the host's listing order (Windows lists services by name), so it is not
// compared.
void ExpectSetAside(const DiscoveryResult& result, const Json::Value& expect)
{
    DiscoveryDiagnostics diagnostics;
    diagnostics.run = DiscoveryDiagnostics::Run::Ok;
    diagnostics.setAside = result.setAside;
    const std::string text = DiagnosticsJson(diagnostics);
    const Json::Value found = ParseJson(text)["set_aside"];
    EXPECT_EQ(found.size(), expect.size()) << text;
    std::vector<bool> taken(found.size(), false);
    for (const Json::Value& expected : expect) {
        bool matched = false;
        for (Json::ArrayIndex i = 0; i < found.size() && !matched; ++i) {
            if (!taken[i] && Fits(found[i], expected)) {
                taken[i] = matched = true;
            }
        }
        EXPECT_TRUE(matched) << "nothing set aside fits " << expected.toStyledString() << "in\n" << text;
    }
}

TEST(DiscoveryScript, MatchesEveryFixture)
{
    const std::vector<std::string> files = FixtureFiles();
    ASSERT_FALSE(files.empty()) << "no fixtures in " << TARN_PROBE_FIXTURE_DIR;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const Json::Value fixture = ParseJson(ReadText(file));
        FakeHost host(fixture);
        const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
        if (fixture.get("expect_error", false).asBool()) {
            EXPECT_FALSE(result.ok) << "the script should have raised; it returned\n" << result.json;
            continue;
        }
        ASSERT_TRUE(result.ok) << result.error;
        for (const Json::Value& note : fixture["expect_notes"]) {
            const auto logged = std::find_if(host.notes.begin(), host.notes.end(), [&](const std::string& line) {
                return line.find(note.asString()) != std::string::npos;
            });
            EXPECT_NE(logged, host.notes.end()) << "no log line with: " << note.asString();
        }
        if (fixture.isMember("expect_set_aside")) {
            ExpectSetAside(result, fixture["expect_set_aside"]);
        }
        const Json::Value found = ParseJson(result.json);
        const Json::Value& expect = fixture["expect"];
        ASSERT_TRUE(found.isArray());
        ASSERT_EQ(found.size(), expect.size()) << result.json;
        for (Json::ArrayIndex i = 0; i < expect.size(); ++i) {
            for (const std::string& member : expect[i].getMemberNames()) {
                EXPECT_EQ(found[i][member], expect[i][member])
                    << "installation " << i << " member " << member << " in\n" << result.json;
            }
        }
    }
}

// Every path of the result comes in one form, however the evidence spells it: here
// the data directory of a PostgreSQL installations key.
TEST(DiscoveryScript, PathsComeInOneForm)
{
    struct Case {
        const char* written;
        const char* reported;  // nullptr: no data directory
    } cases[] = {
        {"D:/pgdata/15", "D:\\pgdata\\15"},
        {"D:\\pgdata\\15\\", "D:\\pgdata\\15"},
        {"D:\\\\pgdata//15\\/", "D:\\pgdata\\15"},
        {"  \"d:\\PGDATA\\15\\\" ", "d:\\PGDATA\\15"},
        // A network path is never looked at, and gives no directory.
        {"\\\\nas\\pgdata\\15", nullptr},
        {"//nas//pgdata/15/", nullptr},
        // A drive root is never a directory of an installation.
        {"C:\\", nullptr},
        {"C:", nullptr},
        {"c:/", nullptr},
        {"\\", nullptr},
        {" ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        Json::Value machine = ParseJson(R"({
            "registry": { "64": { "SOFTWARE\\PostgreSQL\\Installations\\postgresql-x64-15": {
                                    "Base Directory": "C:/pg//15/", "Version": "15.4" } } },
            "files": { "C:\\pg\\15\\bin\\postgres.exe": { "file": "15.0.4.0", "product": "15.4" } },
            "dirs": [ "D:\\pgdata\\15", "\\\\nas\\pgdata\\15" ] })");
        machine["registry"]["64"]["SOFTWARE\\PostgreSQL\\Installations\\postgresql-x64-15"]["Data Directory"] =
            c.written;
        FakeHost host(machine);
        const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
        ASSERT_TRUE(result.ok) << result.error;
        const Json::Value found = ParseJson(result.json);
        ASSERT_EQ(found.size(), 1u) << result.json;
        const Json::Value& data = found[0]["data"];
        ASSERT_EQ(data.size(), c.reported ? 2u : 1u) << result.json;
        EXPECT_EQ(data[0].asString(), "C:\\pg\\15");
        if (c.reported) {
            EXPECT_EQ(data[1].asString(), c.reported);
        }
    }

    // An install directory at a drive root gives no installation.
    FakeHost host(ParseJson(R"({
        "registry": { "64": { "SOFTWARE\\PostgreSQL\\Installations\\pg": { "Base Directory": "C:\\" } } },
        "files": { "C:\\bin\\postgres.exe": { "file": "15.0.4.0", "product": "15.4" } } })"));
    const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.json, "[]\n");
}

TEST(DiscoveryScript, FailsWhenTheServiceManagerCannotBeRead)
{
    // Failing to look must not read as "nothing installed".
    FakeHost host{Json::Value(Json::objectValue)};
    host.failing = "services";
    const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.json.empty());
}

// ---- What a run sets aside ----------------------------------------------------
// Bounded in number and in the length of each text whatever the machine holds,
// valid JSON of ASCII whatever bytes the texts had, and kept when the run fails.

TEST(SetAside, EachTextIsCutBetweenCharactersAndMadeUtf8)
{
    const std::string e = "\xC3\xA9";             // é, two bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, four bytes
    const std::string replacement = "\xEF\xBF\xBD";
    const struct Case {
        const char* what;
        std::string text;
        std::string kept;  // what the entry holds; empty: only the bounds are checked
    } cases[] = {
        {"a short text", "MySQL57", "MySQL57"},
        {"exactly the limit", std::string(kMaxSetAsideText, 'a'), std::string(kMaxSetAsideText, 'a')},
        {"one byte over", std::string(kMaxSetAsideText + 1, 'a'), std::string(kMaxSetAsideText - 3, 'a') + "..."},
        {"a megabyte", std::string(1u << 20, 'b'), std::string(kMaxSetAsideText - 3, 'b') + "..."},
        {"a two-byte character across the cut", std::string(kMaxSetAsideText - 4, 'a') + e + e + e,
         std::string(kMaxSetAsideText - 4, 'a') + "..."},
        {"a four-byte character across the first cut", std::string(kMaxSetAsideText + 2, 'a') + clef, ""},
        {"a lone surrogate's three-byte form", "key\xED\xA0\x80name", "key" + replacement + "name"},
        {"surrogate pairs' forms over the limit, then a cut character",
         [] {
             std::string text;
             while (text.size() < 2 * kMaxSetAsideText) {
                 text += "\xED\xA0\x80\xED\xB0\x80";  // U+10000 as two surrogate forms
             }
             return text + "\xC3";
         }(),
         ""},
        {"a byte that is not UTF-8", "Soci\xE9t\xE9", "Soci" + replacement + "t" + replacement},
        {"ill-formed bytes over the limit", std::string(kMaxSetAsideText, '\xFF'), ""},
        {"a zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetAsideList list;
        list.Add("executable gone", "service", c.text, std::nullopt, std::nullopt, c.text);
        ASSERT_EQ(list.Entries().size(), 1u);
        for (const std::string* kept : {&list.Entries()[0].name, &list.Entries()[0].detail}) {
            EXPECT_LE(kept->size(), kMaxSetAsideText);
            EXPECT_TRUE(FindInvalidUtf8(*kept).empty());
            if (!c.kept.empty()) {
                EXPECT_EQ(*kept, c.kept);
            }
        }
        // The document is ASCII and gives the kept text back.
        DiscoveryDiagnostics diagnostics;
        diagnostics.run = DiscoveryDiagnostics::Run::Ok;
        diagnostics.setAside = list;
        const std::string text = DiagnosticsJson(diagnostics);
        for (unsigned char byte : text) {
            ASSERT_LT(byte, 0x80u);
        }
        EXPECT_EQ(ParseJson(text)["set_aside"][0]["name"].asString(), list.Entries()[0].name);
        EXPECT_TRUE(ParseJson(text)["set_aside"][0]["path"].isNull());
    }
}

// A machine with 10,000 services that each name a MySQL server that is not there
// (100,000 give the same list, in ten times the time of a run that sets nothing
// aside): the list keeps the first kMaxSetAside and counts the rest, and the
// installation beside them is still found.
TEST(SetAside, TenThousandJunkServicesKeepTheListSmall)
{
    constexpr int kJunk = 10000;
    Json::Value machine(Json::objectValue);
    Json::Value& services = machine["services"];
    for (int i = 0; i < kJunk; ++i) {
        Json::Value service(Json::objectValue);
        service["name"] = "My" + std::to_string(i);
        service["display"] = "";
        service["binary"] = "\"C:\\j\\" + std::to_string(i) + "\\mysqld.exe\"";
        services.append(service);
    }
    Json::Value real(Json::objectValue);
    real["name"] = "Redis";
    real["display"] = "Redis";
    real["binary"] = "\"C:\\Program Files\\Redis\\redis-server.exe\" --service-run";
    services.append(real);
    machine["files"]["C:\\Program Files\\Redis\\redis-server.exe"]["product"] = "7.2.4";
    FakeHost host(machine);

    const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(ParseJson(result.json).size(), 1u) << result.json;
    ASSERT_EQ(result.setAside.Entries().size(), kMaxSetAside);
    EXPECT_EQ(result.setAside.LeftOff(), kJunk - kMaxSetAside);
    EXPECT_EQ(result.setAside.Entries()[0].name, "My0");
    EXPECT_EQ(result.setAside.Entries()[0].reason, "executable gone");

    DiscoveryDiagnostics diagnostics;
    diagnostics.run = DiscoveryDiagnostics::Run::Ok;
    diagnostics.setAside = result.setAside;
    const std::string text = DiagnosticsJson(diagnostics);
    EXPECT_LT(text.size(), 64u * 1024u);
    EXPECT_EQ(ParseJson(text)["left_off"].asUInt64(), static_cast<Json::UInt64>(kJunk - kMaxSetAside));
}

// A run that fails after it set candidates aside keeps them (here a key without a
// server and one the account may not read), and its diagnostics say why it failed.
TEST(SetAside, AFailedRunKeepsWhatItSetAsideUntilThen)
{
    FakeHost host(ParseJson(R"({
        "registry": { "64": {
            "SOFTWARE\\PostgreSQL\\Installations\\postgresql-x64-13": { "Base Directory": "C:\\pg\\13" },
            "SOFTWARE\\MySQL AB\\MySQL Server 5.5": { "Location": "C:\\mysql" } } },
        "denied": { "64": [ "SOFTWARE\\MySQL AB\\MySQL Server 5.5" ] },
        "services": [ { "name": "MySQL57", "binary": "C:\\mysql\\bin\\mysqld.exe" } ],
        "dirs": [ "C:\\pg\\13" ] })"));
    host.failing = "services";
    const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
    ASSERT_FALSE(result.ok);
    EXPECT_TRUE(result.json.empty());

    DiscoveryDiagnostics diagnostics;
    diagnostics.run = DiscoveryDiagnostics::Run::Failed;
    diagnostics.error = result.error;
    diagnostics.setAside = result.setAside;
    const Json::Value document = ParseJson(DiagnosticsJson(diagnostics));
    EXPECT_EQ(document["discovery"].asString(), "failed");
    EXPECT_NE(document["error"].asString().find("host.services"), std::string::npos) << document["error"];
    ASSERT_EQ(document["set_aside"].size(), 2u);
    EXPECT_EQ(document["set_aside"][0]["reason"].asString(), "no server executable");
    EXPECT_EQ(document["set_aside"][0]["path"].asString(), "C:\\pg\\13");
    EXPECT_EQ(document["set_aside"][1]["reason"].asString(), "cannot be read");
    EXPECT_EQ(document["set_aside"][1]["name"].asString(), "HKLM64\\SOFTWARE\\MySQL AB\\MySQL Server 5.5");

    // An error text is bounded as the candidates' texts are.
    diagnostics.error = std::string(1u << 20, 'e');
    EXPECT_EQ(ParseJson(DiagnosticsJson(diagnostics))["error"].asString(),
              std::string(kMaxSetAsideText - 3, 'e') + "...");

    // Before any run: a document that says so, with nothing set aside.
    const Json::Value none = ParseJson(DiagnosticsJson(DiscoveryDiagnostics()));
    EXPECT_EQ(none["discovery"].asString(), "not run");
    EXPECT_FALSE(none.isMember("error"));
    EXPECT_EQ(none["set_aside"].size(), 0u);
    EXPECT_EQ(none["left_off"].asUInt64(), 0u);
}


// ---- Limits -----------------------------------------------------------------

TEST(Sandbox, RunawayScriptsEndInBoundedTimeWithNoResult)
{
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"loop_forever.lua", "instruction budget exhausted"},
        {"allocate_forever.lua", "memory cap exceeded"},
        {"raise.lua", "the registry layout is not one this script knows"},
        {"finalizer_loop.lua", "metatables with __gc are not allowed"},
    };
    SandboxLimits limits;
    limits.memoryBytes = 8u << 20;
    limits.instructions = 20000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        FakeHost host{Json::Value(Json::objectValue)};
        const auto start = std::chrono::steady_clock::now();
        const DiscoveryResult result =
            RunText(host, ReadText(std::string(TARN_PROBE_SCRIPT_DIR) + "/" + c.script), limits);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.json.empty());
        EXPECT_TRUE(result.mapping.empty());
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        EXPECT_LT(seconds, 20.0);
    }
}

TEST(Sandbox, LimitHitJustBeforeANormalReturnLeavesNothingOnTheStack)
{
    // The refused allocation is caught by pcall a few instructions before the
    // return, after the last hook call: the call returns normally, yet fails.
    SandboxLimits limits;
    limits.memoryBytes = 8u << 20;
    LuaSandbox sandbox(limits);
    lua_State* L = sandbox.State();
    ASSERT_NE(L, nullptr);
    const int top = lua_gettop(L);
    ASSERT_EQ(luaL_loadstring(L, "local ok = pcall(string.rep, 'x', 1 << 30)\nreturn 1, 2, 3"), LUA_OK);
    lua_pushnil(L);
    std::string error;
    EXPECT_FALSE(sandbox.CallTop(3, error));
    EXPECT_EQ(error, "memory cap exceeded");
    EXPECT_EQ(lua_gettop(L), top);
}

TEST(Sandbox, TheDeadlineEndsTheRunInTheScriptAndInHostCalls)
{
    struct Case {
        const char* what;
        const char* script;
        unsigned hostDelayMs;
    } cases[] = {
        {"script", "local n = 0 while true do n = n + 1 end", 0},
        // Few instructions between slow host calls: the count hook alone would
        // look at the clock only after some 250 of them.
        {"host calls", "while true do pcall(host.file_exists, 'C:\\\\x.exe') end", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SandboxLimits limits;
        limits.instructions = 1000000000000u;
        limits.milliseconds = 300;
        FakeHost host{Json::Value(Json::objectValue)};
        host.delayMs = c.hostDelayMs;
        const auto start = std::chrono::steady_clock::now();
        const DiscoveryResult result = RunText(host, c.script, limits);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, "time limit exceeded");
        EXPECT_LT(seconds, 3.0);
    }
}

TEST(Sandbox, MemoryFreedByTheCollectorDoesNotCount)
{
    // Garbage far beyond the cap in total, never more than a little at once.
    SandboxLimits limits;
    limits.memoryBytes = 4u << 20;
    FakeHost host{Json::Value(Json::objectValue)};
    const DiscoveryResult result = RunText(host,
                                           "for i = 1, 20000 do local t = { string.rep('y', 4096) .. i } end\n"
                                           "return {}",
                                           limits);
    EXPECT_TRUE(result.ok) << result.error;
}

TEST(Sandbox, OnlyTheAllowedLibrariesAreThere)
{
    FakeHost host{Json::Value(Json::objectValue)};
    const DiscoveryResult result = RunText(host, R"(
        for _, name in ipairs({ "io", "os", "package", "debug", "require", "load", "loadfile", "dofile",
                                "collectgarbage", "print", "warn", "coroutine" }) do
          if _G[name] ~= nil then error("reachable: " .. name) end
        end
        for _, name in ipairs({ "string", "table", "math", "utf8", "host", "pcall", "pairs" }) do
          if _G[name] == nil then error("missing: " .. name) end
        end
        return {})");
    EXPECT_TRUE(result.ok) << result.error;
}

// ---- Host API ---------------------------------------------------------------

TEST(HostApi, BadArgumentsRaise)
{
    const char* const calls[] = {
        "host.reg_subkeys(16, 'SOFTWARE')",
        "host.reg_values('64', {})",
        "host.reg_value(64, 'SOFTWARE')",
        "host.file_exists('C:\\\\a\\0b.exe')",
        "host.dir_exists('C:\\\\\\xff')",
        "host.file_version()",
        "host.split_command_line(nil)",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        FakeHost host{Json::Value(Json::objectValue)};
        const DiscoveryResult result = RunText(host, std::string(call) + "\nreturn {}");
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find("bad argument"), std::string::npos) << result.error;
    }
}

TEST(HostApi, AnswersFromTheMachine)
{
    const Json::Value machine = ParseJson(R"({
        "registry": { "64": { "SOFTWARE\\Vendor\\Server\\15": { "Version": "15.4", "Port": 5432,
                                                               "Paths": ["C:\\a", "C:\\b"], "": "default" } },
                      "32": { } },
        "services": [ { "name": "svc", "display": "Svc", "binary": "C:\\x.exe", "start": "disabled",
                        "state": "paused" } ],
        "files": { "C:\\Program Files\\Vendor\\bin\\server.exe": { "file": "1.2.3.4", "product": "1.2" },
                   "C:\\plain.exe": { } } })");
    FakeHost host(machine);
    const DiscoveryResult result = RunText(host, R"(
        local function check(ok, what) if not ok then error(what, 0) end end
        local keys = host.reg_subkeys(64, "software\\vendor\\server")
        check(#keys == 1 and keys[1] == "15", "subkeys")
        check(host.reg_subkeys(32, "SOFTWARE\\Vendor") == nil, "other view")
        check(#host.reg_subkeys(64, "SOFTWARE\\Vendor\\Server\\15") == 0, "leaf")
        local v = host.reg_values(64, "SOFTWARE\\Vendor\\Server\\15")
        check(v.Version == "15.4" and v.Port == 5432 and v.Paths[2] == "C:\\b" and v[""] == "default", "values")
        check(next(host.reg_values(64, "SOFTWARE\\Vendor")) == nil, "ancestor without values")
        check(host.reg_value(64, "SOFTWARE\\Vendor\\Server\\15", "port") == 5432, "one value")
        check(host.reg_value(64, "SOFTWARE\\Vendor\\Server\\15", "none") == nil, "missing value")
        local s = host.services()[1]
        check(s.name == "svc" and s.binary == "C:\\x.exe" and s.start == "disabled" and s.state == "paused", "service")
        local fv = host.file_version("c:\\program files\\vendor\\bin\\SERVER.exe")
        check(fv.file == "1.2.3.4" and fv.product == "1.2", "version")
        check(host.file_version("C:\\plain.exe") == nil and host.file_version("C:\\none.exe") == nil, "no version")
        check(host.file_exists("C:\\plain.exe") and not host.file_exists("C:\\Program Files"), "file")
        check(host.dir_exists("C:\\Program Files\\Vendor") and not host.dir_exists("C:\\plain.exe"), "dir")
        check(host.split_command_line("   ") == nil, "empty line")
        return {})");
    EXPECT_TRUE(result.ok) << result.error;
}

TEST(HostApi, ExceptionsInTheHostAreReportedAsWhatTheyAre)
{
    struct Case {
        const char* failing;
        const char* error;
    } cases[] = {
        {"throw", "host.reg_value: failed: the fake host was told to throw"},
        {"bad_alloc", "host.reg_value: out of memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        FakeHost host{Json::Value(Json::objectValue)};
        host.failing = c.failing;
        const DiscoveryResult result = RunText(host, "host.reg_value(64, 'SOFTWARE\\\\X', 'Y')\nreturn {}");
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
}

TEST(HostApi, RegistryFailureFailsTheRun)
{
    FakeHost host{Json::Value(Json::objectValue)};
    host.failing = "registry";
    const DiscoveryResult result = RunText(host, "host.reg_subkeys(64, 'SOFTWARE')\nreturn {}");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("host.reg_subkeys: could not read SOFTWARE"), std::string::npos) << result.error;
}

TEST(HostApi, ListsTheDiscoveryRestsOnFailWhenTheyCannotBeReadWhole)
{
    // A key the account may not open is one item that is not there, unless the
    // script says it is one it rests on; a subkey list too large to take whole fails.
    Json::Value machine = ParseJson(R"({
        "registry": { "64": { "SOFTWARE\\Vendor\\Instances": { "A": "id-a" } } },
        "denied": { "64": [ "SOFTWARE\\Vendor\\Instances" ] } })");
    for (int i = 0; i < 33000; ++i) {
        machine["registry"]["64"]["SOFTWARE\\Many\\" + std::to_string(i) + std::string(240, 'k')] =
            Json::Value(Json::objectValue);
    }
    FakeHost host(machine);
    const DiscoveryResult result = RunText(host, R"(
        local key = "SOFTWARE\\Vendor\\Instances"
        if host.reg_values(64, key) ~= nil then error("an item key that cannot be opened", 0) end
        local ok, message = pcall(host.reg_values, 64, key, true)
        if ok or not message:find("could not read", 1, true) then error("a required key: " .. tostring(message), 0) end
        ok, message = pcall(host.reg_subkeys, 64, key)
        if ok then error("a list that cannot be opened", 0) end
        ok, message = pcall(host.reg_subkeys, 64, "SOFTWARE\\Many")
        if ok then error("a list too large to take whole", 0) end
        if pcall(host.reg_values, 64, key, 1) then error("required is a boolean", 0) end
        return {})");
    EXPECT_TRUE(result.ok) << result.error;
}

TEST(CommandLine, AsksOnlyAboutPrefixesThatCanNameAFile)
{
    // The system resolves a blank-ridden path prefix by prefix; only those whose
    // last component can be a file name, in a folder that exists, are asked about.
    struct Case {
        std::string line;
        int maxFileQuestions;
        int maxFolderQuestions;
    } cases[] = {
        {"C:\\Program Files\\x" + [] { std::string s; for (int i = 0; i < 16000; ++i) s += " x"; return s; }(), 260, 2},
        {"C:\\a" + [] { std::string s; for (int i = 0; i < 10000; ++i) s += " \\a"; return s; }(), 4, 2},
    };
    for (const Case& c : cases) {
        int files = 0;
        int folders = 0;
        const PathProbe probe{[&](const std::string&) { return ++files, false; },
                              [&](const std::string& folder) { return ++folders, folder == "C:\\" || folder == "C:\\Program Files\\"; }};
        std::string exe;
        std::string args;
        ASSERT_TRUE(SplitCommandLine(c.line, probe, exe, args));
        EXPECT_EQ(exe, c.line.substr(0, c.line.find(' ')));
        EXPECT_LE(files, c.maxFileQuestions);
        EXPECT_LE(folders, c.maxFolderQuestions);
    }
}

TEST(CommandLine, SplitsAsTheSystemResolves)
{
    const std::vector<std::string> files = {
        "C:\\Program Files\\PostgreSQL\\15\\bin\\pg_ctl.exe",
        "C:\\Program Files\\Redis\\redis-server.exe",
        "C:\\Tools\\run",
    };
    const PathProbe exists{[&](const std::string& path) {
                               return std::find(files.begin(), files.end(), path) != files.end();
                           },
                           [&](const std::string& path) {
                               for (const std::string& file : files) {
                                   if (file.compare(0, path.size(), path) == 0) {
                                       return true;
                                   }
                               }
                               return false;
                           }};
    struct Case {
        const char* line;
        const char* exe;
        const char* args;
    } cases[] = {
        {"\"C:\\Program Files\\Redis\\redis-server.exe\" --service-run redis.conf",
         "C:\\Program Files\\Redis\\redis-server.exe", "--service-run redis.conf"},
        {"\"C:\\Program Files\\My App\\a.exe\"", "C:\\Program Files\\My App\\a.exe", ""},
        {"\"C:\\No Close\\a.exe -x", "C:\\No Close\\a.exe -x", ""},
        {"C:\\Program Files\\PostgreSQL\\15\\bin\\pg_ctl.exe runservice -N \"postgresql-x64-15\"",
         "C:\\Program Files\\PostgreSQL\\15\\bin\\pg_ctl.exe", "runservice -N \"postgresql-x64-15\""},
        {"C:\\Program Files\\PostgreSQL\\15\\bin\\pg_ctl runservice",
         "C:\\Program Files\\PostgreSQL\\15\\bin\\pg_ctl.exe", "runservice"},
        {"C:\\Program Files\\Redis\\redis-server.exe", "C:\\Program Files\\Redis\\redis-server.exe", ""},
        {"C:\\Tools\\run  -a", "C:\\Tools\\run", "-a"},
        {"C:\\Missing Dir\\server.exe --flag", "C:\\Missing", "Dir\\server.exe --flag"},
        {"  C:\\x.exe", "C:\\x.exe", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string exe = "untouched";
        std::string args = "untouched";
        ASSERT_TRUE(SplitCommandLine(c.line, exists, exe, args));
        EXPECT_EQ(exe, c.exe);
        EXPECT_EQ(args, c.args);
    }
    for (const char* blank : {"", "   ", "\t"}) {
        std::string exe = "untouched";
        std::string args = "untouched";
        EXPECT_FALSE(SplitCommandLine(blank, exists, exe, args));
        EXPECT_EQ(exe, "untouched");
    }
}

// ---- The result -------------------------------------------------------------

TEST(Result, ShapesTheCollectorCannotUseFailTheRun)
{
    const char* const results[] = {
        "nil",
        "'[]'",
        "{ [2] = { type = 'mysql', ver = '8.0', data = {} } }",
        "{ { type = 'mysql', ver = '8.0', data = {} }, x = 1 }",
        "{ { type = 'sqlite', ver = '3.0', data = {} } }",
        "{ { type = 'mysql', data = {} } }",
        "{ { type = 'mysql', ver = '8.0.', data = {} } }",
        "{ { type = 'mysql', ver = '8..0', data = {} } }",
        "{ { type = 'mysql', ver = 'v8', data = {} } }",
        "{ { type = 'mysql', ver = '8.0' } }",
        "{ { type = 'mysql', ver = '8.0', data = { 'C:\\\\a', 5 } } }",
        "{ { type = 'mysql', ver = '8.0', data = { '' } } }",
        "{ { type = 'mysql', ver = '8.0', data = {}, port = 3.5 } }",
        "{ { type = 'mysql', ver = '8.0', data = {}, [1] = 'x' } }",
        "{ { type = 'mysql', ver = '8.0', data = { 'C:\\\\\\xff' } } }",
        "{ { type = 'mysql', ver = '8.0', data = {}, nested = { a = 1 } } }",
    };
    for (const char* value : results) {
        SCOPED_TRACE(value);
        FakeHost host{Json::Value(Json::objectValue)};
        const DiscoveryResult result = RunText(host, std::string("return ") + value);
        EXPECT_FALSE(result.ok) << result.json;
        EXPECT_TRUE(result.json.empty());
    }
}

TEST(Result, EncodesJsonAndTheInstallKeys)
{
    FakeHost host{Json::Value(Json::objectValue)};
    const DiscoveryResult result = RunText(host, R"(
        local hidden = setmetatable({}, { __index = function() return "from a metatable" end })
        return {
          { type = "microsoft sql server", ver = "15.0.2000.5", data = { "C:\\SQL\\MSSQL15.A\\MSSQL" },
            instance = "A", service = "MSSQL$A" },
          { type = "microsoft sql server", ver = "15.0.2000.5", data = { "C:\\SQL\\MSSQL15.B\\MSSQL", "c:\\sql\\mssql15.a\\mssql" } },
          { type = "mysql", ver = "8.0.36", data = { "C:\\My \"quoted\"\\dir\tx", "D:\\Données" }, note = "line\nbreak",
            running = true, port = 3306 },
          { type = "redis", ver = "7", data = {} },
        })");
    ASSERT_TRUE(result.ok) << result.error;
    const Json::Value found = ParseJson(result.json);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0]["instance"].asString(), "A");
    EXPECT_EQ(found[2]["data"][0].asString(), "C:\\My \"quoted\"\\dir\tx");
    EXPECT_EQ(found[2]["data"][1].asString(), "D:\\Donn\xc3\xa9" "es");
    EXPECT_EQ(found[2]["note"].asString(), "line\nbreak");
    EXPECT_EQ(found[2]["port"].asInt(), 3306);
    EXPECT_TRUE(found[2]["running"].asBool());
    EXPECT_TRUE(found[3]["data"].isArray());
    EXPECT_EQ(found[3]["data"].size(), 0u);

    // One key per type and version, directories joined without case duplicates; no
    // key for an installation without directories.
    ASSERT_EQ(result.mapping.size(), 2u);
    EXPECT_EQ(result.mapping[0].first, "%1_15.0.2000.5_install%");
    const Json::Value sql = ParseJson(result.mapping[0].second);
    ASSERT_EQ(sql.size(), 2u);
    EXPECT_EQ(sql[0].asString(), "C:\\SQL\\MSSQL15.A\\MSSQL");
    EXPECT_EQ(sql[1].asString(), "C:\\SQL\\MSSQL15.B\\MSSQL");
    EXPECT_EQ(result.mapping[1].first, "%2_8.0.36_install%");
    EXPECT_EQ(ParseJson(result.mapping[1].second)[1].asString(), "D:\\Donn\xc3\xa9" "es");
}

TEST(Result, NothingInstalledIsAnEmptyArray)
{
    FakeHost host{Json::Value(Json::objectValue)};
    const DiscoveryResult result = RunText(host, "return {}");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.json, "[]\n");
    EXPECT_TRUE(result.mapping.empty());
}

TEST(Result, ScriptCannotChangeTheChecker)
{
    // The checker took its library functions before the script ran.
    FakeHost host{Json::Value(Json::objectValue)};
    const DiscoveryResult result = RunText(host, R"(
        string.format = function() return "{}" end
        table.concat = function() return "" end
        utf8.len = function() return 1 end
        return { { type = "mysql", ver = "8.0", data = { "C:\\\255" } } })");
    EXPECT_FALSE(result.ok) << result.json;
}

}  // namespace
