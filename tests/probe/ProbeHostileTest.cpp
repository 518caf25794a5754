// Hostile data on a machine with all six products: each case adds one item an
// attacker or a broken installer could write, and what the host side decides about
// it (an item left out, a path never looked at, a list that fails the run) must
// leave every other installation exactly as it is, within its time.
#include "Discovery.h"
#include "FakeHost.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

extern const EmbeddedText kDiscoveryScript;

namespace {

const char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kMongoEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{C0000000-0000-4000-8000-000000000705}";
const char kSqlInstances[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";

Json::Value Machine()
{
    std::ifstream in(std::string(TARN_PROBE_FIXTURE_DIR) + "/all_products_wow64.json", std::ios::binary);
    Json::Value machine;
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &machine, &errors)) << errors;
    return machine;
}

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
    return value;
}

// The installations of a result by type and first directory (folded).
std::map<std::string, Json::Value> ByPlace(const Json::Value& result)
{
    std::map<std::string, Json::Value> places;
    for (const Json::Value& installation : result) {
        places[installation["type"].asString() + "|" + FoldCase(installation["data"][0].asString())] = installation;
    }
    return places;
}

Json::Value Service(const std::string& name, const std::string& binary)
{
    Json::Value service;
    service["name"] = name;
    service["display"] = name;
    service["binary"] = binary;
    return service;
}

Json::Value Kind(const char* kind, const Json::Value& data)
{
    Json::Value value;
    value[kind] = data;
    return value;
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

struct Case {
    const char* what;
    std::function<void(Json::Value&)> add;
    // Installations ("type|folded first directory") the item may change or remove.
    std::set<std::string> affected;
    // A note the host side writes about the item; empty for none.
    std::string note;
};

const std::string kMongo = "mongodb|c:\\program files\\mongodb\\server\\7.0";
const std::string kRedis = "redis|c:\\program files\\redis";
const std::string kSales = "microsoft sql server|c:\\program files\\microsoft sql server\\mssql16.sales\\mssql";

Json::Value& Registry(Json::Value& machine, const char* view, const std::string& path)
{
    return machine["registry"][view][path];
}

TEST(HostileMachine, OneBadItemLeavesTheOtherInstallationsAsTheyAre)
{
    const Case cases[] = {
        {"a DisplayName over the value cap in another program's entry",
         [](Json::Value& m) {
             Registry(m, "64", std::string(kUninstall) + "\\Other")["DisplayName"] = std::string(40000, 'x');
         },
         {}, "left out: the value \"DisplayName\" of HKLM64\\SOFTWARE"},
        {"a large REG_BINARY the script does not use, in the matching entry",
         [](Json::Value& m) { Registry(m, "64", kMongoEntry)["Blob"] = Kind("REG_BINARY", 200000000); },
         {}, ""},
        {"a DisplayName stored as REG_BINARY",
         [](Json::Value& m) {
             Registry(m, "64", std::string(kUninstall) + "\\Binary")["DisplayName"] = Kind("REG_BINARY", 16);
         },
         {}, "is REG_BINARY"},
        {"a SQL Server instance id of 300 characters",
         [](Json::Value& m) { Registry(m, "64", kSqlInstances)["HUGE"] = "MSSQL15." + std::string(300, 'x'); },
         {}, "cannot be opened (a key name longer than 255 characters)"},
        {"a service whose image path is over the limit",
         [](Json::Value& m) { m["services"].append(Service("LongPath", "C:\\x\\" + std::string(40000, 'a'))); },
         {}, "the service \"LongPath\" (its image path) is longer than 32767 characters"},
        {"a service whose configuration the account may not read",
         [](Json::Value& m) {
             Json::Value service = Service("Locked", "C:\\Program Files\\MySQL\\MySQL Server 8.0\\bin\\mysqld.exe");
             service["denied"] = true;
             m["services"].append(service);
         },
         {}, "the service \"Locked\" cannot be read"},
        {"a server executable whose version resource is over its cap",
         [](Json::Value& m) { m["files"]["C:\\Program Files\\Redis\\redis-server.exe"]["resource_bytes"] = 8 << 20; },
         {kRedis}, "left out: the version resource of"},
        {"many large values in one matching entry",
         [](Json::Value& m) {
             for (int i = 0; i < 160; ++i) {
                 Registry(m, "64", kMongoEntry)["Extra" + std::to_string(i)] = std::string(30000, 'v');
             }
         },
         {kMongo}, "are too large in all"},
        {"an uninstall entry the account may not open",
         [](Json::Value& m) {
             Registry(m, "64", std::string(kUninstall) + "\\Locked")["DisplayName"] = "MySQL Server 8.0";
             m["denied"]["64"].append(std::string(kUninstall) + "\\Locked");
         },
         {}, "cannot be opened (access denied)"},
        {"an instance's setup key the account may not open",
         [](Json::Value& m) {
             m["denied"]["64"].append("SOFTWARE\\Microsoft\\Microsoft SQL Server\\MSSQL16.SALES\\Setup");
         },
         {kSales}, "cannot be opened (access denied)"},
        {"an InstallLocation stored as REG_EXPAND_SZ with the program folder",
         [](Json::Value& m) {
             // The 64-bit folder, never the 32-bit process's own %ProgramFiles%.
             Registry(m, "64", kMongoEntry)["InstallLocation"] =
                 Kind("REG_EXPAND_SZ", "%programfiles%\\MongoDB\\Server\\7.0\\");
         },
         {}, ""},
        {"an InstallLocation that refers to another variable",
         [](Json::Value& m) {
             Registry(m, "64", kMongoEntry)["InstallLocation"] = Kind("REG_EXPAND_SZ", "%MONGO_HOME%\\Server\\7.0");
             m["files"]["%MONGO_HOME%\\Server\\7.0\\bin\\mongod.exe"] = Json::Value(Json::objectValue);
         },
         {kMongo}, "refers to %MONGO_HOME%, which is not one of the machine's folders"},
        {"an InstallLocation on a network share",
         [](Json::Value& m) {
             Json::Value& entry = Registry(m, "64", std::string(kUninstall) + "\\MongoShare");
             entry["DisplayName"] = "MongoDB 6.0.1";
             entry["InstallLocation"] = "\\\\fileserver\\share\\MongoDB";
             m["files"]["\\\\fileserver\\share\\MongoDB\\bin\\mongod.exe"] = Json::Value(Json::objectValue);
         },
         {}, "(\\\\fileserver\\share\\MongoDB) gives no evidence: a network or device path"},
        {"a relative image path, which would resolve against the current directory",
         [](Json::Value& m) {
             m["services"].append(Service("RelativeMySQL", "bin\\mysqld.exe --console"));
             m["files"]["bin\\mysqld.exe"]["product"] = "5.7.1";
         },
         {}, "(bin\\mysqld.exe --console) gives no evidence: not an absolute path"},
        {"an uninstall key whose name holds a lone surrogate",
         [](Json::Value& m) {
             Json::Value& keys = m["registry"]["64"];
             keys[std::string(kMongoEntry) + "\xED\xB0\x80"] = keys[kMongoEntry];
             keys.removeMember(kMongoEntry);
         },
         {}, ""},
        {"a service image path of 16,000 blanks",
         [](Json::Value& m) {
             m["services"].append(Service("Blanks", "C:\\Program Files\\x" + Repeat(" x", 16000)));
             m["services"].append(Service("BlankFolders", "C:\\a" + Repeat(" \\a", 10000)));
         },
         {}, ""},
        {"a DisplayName whose value name is spelled in other case",
         [](Json::Value& m) {
             Json::Value& entry = Registry(m, "64", kMongoEntry);
             entry["displayname"] = entry["DisplayName"];
             entry.removeMember("DisplayName");
         },
         {}, ""},
    };

    const Json::Value machine = Machine();
    FakeHost baseHost(machine);
    const DiscoveryResult base = RunDiscovery(baseHost, kDiscoveryScript);
    ASSERT_TRUE(base.ok) << base.error;
    const std::map<std::string, Json::Value> expected = ByPlace(Parse(base.json));
    ASSERT_EQ(expected.count(kMongo) + expected.count(kRedis) + expected.count(kSales), 3u) << base.json;
    ASSERT_GE(expected.size(), 8u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value hostile = machine;
        c.add(hostile);
        FakeHost host(hostile);
        const auto start = std::chrono::steady_clock::now();
        const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0);
        ASSERT_TRUE(result.ok) << result.error;
        const std::map<std::string, Json::Value> found = ByPlace(Parse(result.json));
        for (const auto& place : expected) {
            if (c.affected.count(place.first) != 0) {
                continue;
            }
            ASSERT_EQ(found.count(place.first), 1u) << place.first << " missing from\n" << result.json;
            EXPECT_EQ(found.at(place.first), place.second) << place.first;
        }
        for (const auto& place : found) {
            EXPECT_TRUE(expected.count(place.first) != 0) << "an installation that is not there: " << place.first;
        }
        if (!c.note.empty()) {
            bool noted = false;
            for (const std::string& note : host.notes) {
                noted = noted || note.find(c.note) != std::string::npos;
            }
            EXPECT_TRUE(noted) << "no note with: " << c.note;
        }
        for (const std::string& path : host.probed) {
            EXPECT_NE(path.compare(0, 2, "\\\\"), 0) << "a network path was looked at: " << path;
            EXPECT_TRUE(path.size() >= 3 && path[1] == ':') << "a relative path was looked at: " << path;
        }
    }
}

// A list the discovery rests on that cannot be read fails the run: a failure must
// never look like "nothing installed".
TEST(HostileMachine, AListThatCannotBeReadFailsTheRun)
{
    struct Failing {
        const char* what;
        std::function<void(Json::Value&, FakeHost&)> make;
        const char* error;
    } cases[] = {
        {"the uninstall root, access denied",
         [](Json::Value& m, FakeHost&) { m["denied"]["32"].append(kUninstall); },
         "host.reg_subkeys: could not read SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {"the PostgreSQL installations key, unlistable",
         [](Json::Value& m, FakeHost&) { m["unlistable"]["64"].append("SOFTWARE\\PostgreSQL\\Installations"); },
         "host.reg_subkeys: could not read SOFTWARE\\PostgreSQL\\Installations"},
        {"the service manager", [](Json::Value&, FakeHost& host) { host.failing = "services"; },
         "host.services: could not read the service manager"},
    };
    for (const Failing& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value machine = Machine();
        FakeHost probe(machine);
        c.make(machine, probe);
        FakeHost host(machine);
        host.failing = probe.failing;
        const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
        EXPECT_FALSE(result.ok) << result.json;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    }
}

}  // namespace
