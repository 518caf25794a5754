// The discovery script on hostile machines: values of a megabyte built to make a
// backtracking pattern take hours, values of the wrong kind, paths that are
// relative, on the network, unexpanded or spelled as the system's normalisation
// would change them, and the same machine spelled in other case. Each run goes
// through the fake host into the real script, wrapped so that every host query it
// makes is logged ("query: NAME ARGUMENT"), and the notes are read back.
#include "Discovery.h"
#include "FakeHost.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern const EmbeddedText kDiscoveryScript;

namespace {

const char kUninstall[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char kMongoEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{C0000000-0000-4000-8000-000000000705}";
const char kMySqlEntry32[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{A1B2C3D4-0000-4000-8000-000000000036}";
const char kSqlInstances[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";
const char kSqlSetup[] = "SOFTWARE\\Microsoft\\Microsoft SQL Server\\MSSQL15.MSSQLSERVER\\Setup";
const char kPgInstallations[] = "SOFTWARE\\PostgreSQL\\Installations";
const char kPg15Server[] = "C:\\Program Files\\PostgreSQL\\15\\bin\\postgres.exe";
const char kOracleServer[] = "C:\\Program Files\\Oracle\\db home 1\\bin\\ORACLE.EXE";

const std::size_t kMiB = 1u << 20;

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
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text.substr(0, 2000);
    return value;
}

Json::Value Fixture(const std::string& name)
{
    return ParseJson(ReadText(std::string(TARN_PROBE_FIXTURE_DIR) + "/" + name));
}

// The discovery script with every host query it makes logged after it has run.
const EmbeddedText& RecordingScript()
{
    static const std::string text = std::string(R"(
local queries = {}
for _, name in ipairs({ "reg_subkeys", "reg_values", "reg_value", "split_command_line", "file_exists",
                        "dir_exists", "file_version" }) do
  local real = host[name]
  host[name] = function(first, second, ...)
    queries[#queries + 1] = name .. " " .. tostring(name:find("^reg_") and second or first)
    return real(first, second, ...)
  end
end
local function discovery()
)") + std::string(reinterpret_cast<const char*>(kDiscoveryScript.bytes), kDiscoveryScript.size) + R"(
end
local result = discovery()
for _, query in ipairs(queries) do host.log("query: " .. query) end
return result
)";
    static const EmbeddedText script{"=get_dp_info", reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size()};
    return script;
}

struct Discovered {
    DiscoveryResult result;
    std::vector<std::string> notes;
    double seconds = 0;
};

Discovered Discover(const Json::Value& machine)
{
    FakeHost host(machine);
    Discovered run;
    const auto start = std::chrono::steady_clock::now();
    run.result = RunDiscovery(host, RecordingScript());
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.notes = host.notes;
    return run;
}

// Whether a note holds the text, or one of its alternatives separated by "|".
bool Noted(const Discovered& run, const std::string& text)
{
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t bar = std::min(text.find('|', at), text.size());
        const std::string part = text.substr(at, bar - at);
        if (std::any_of(run.notes.begin(), run.notes.end(),
                        [&](const std::string& note) { return note.find(part) != std::string::npos; })) {
            return true;
        }
        at = bar + 1;
    }
    return false;
}

// A text over the system's limit for a path: the script notes it, or the host has
// left it out, as too long or too large a value, with a note before the script saw it.
const std::string kTooLong = "longer than the system's limit for a path|longer than 32767 characters|is too large";

// The host queries of a run that looked at something the script must never look
// at: a file-system path that is not absolute on a local drive (a relative one
// would be looked up in the host's own directory, a network one over the network),
// or a registry path with a component longer than a key name can be.
std::vector<std::string> UnsafeQueries(const Discovered& run)
{
    std::vector<std::string> unsafe;
    for (const std::string& note : run.notes) {
        if (note.compare(0, 7, "query: ") != 0) {
            continue;
        }
        const std::size_t blank = note.find(' ', 7);
        const std::string function = note.substr(7, blank - 7);
        const std::string argument = note.substr(blank + 1);
        if (function.compare(0, 4, "reg_") == 0) {
            std::size_t component = 0;
            for (std::size_t at = 0; at <= argument.size(); ++at) {
                if (at == argument.size() || argument[at] == '\\') {
                    if (component > 255) {
                        unsafe.push_back(note.substr(0, 200));
                    }
                    component = 0;
                } else {
                    ++component;
                }
            }
            continue;
        }
        std::string path = argument;
        if (function == "split_command_line" && !path.empty() && path[0] == '"') {
            path = path.substr(1);
        }
        // \\?\ and \??\ before a drive are local paths too.
        if (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\??\\") == 0) {
            path = path.substr(4);
        }
        const bool local = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                           (path[2] == '\\' || path[2] == '/');
        if (!local) {
            unsafe.push_back(note.substr(0, 200));
        }
    }
    return unsafe;
}

// The installations of a result by type and first directory (folded).
std::map<std::string, Json::Value> ByPlace(const std::string& json)
{
    std::map<std::string, Json::Value> places;
    for (const Json::Value& installation : ParseJson(json)) {
        places[installation["type"].asString() + "|" + FoldCase(installation["data"][0].asString())] = installation;
    }
    return places;
}

Json::Value& Key(Json::Value& machine, const char* view, const std::string& path)
{
    return machine["registry"][view][path];
}

Json::Value Service(const std::string& name, const std::string& binary)
{
    Json::Value service;
    service["name"] = name;
    service["display"] = name;
    service["binary"] = binary;
    return service;
}

std::string Repeat(const std::string& text, std::size_t times)
{
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

std::string Blanks(std::size_t count)
{
    return std::string(count, ' ');
}

const std::string kMongo = "mongodb|c:\\program files\\mongodb\\server\\7.0";

// Each case writes one hostile value or item onto the machine with all six
// products. The run must end within its time and leave every installation it does
// not name in "affected" exactly as it was, add none, look at nothing it must not,
// and write the note, where one is given.
TEST(ScriptHostile, OneHostileValueLeavesEveryOtherInstallationAsItIs)
{
    struct Case {
        const char* what;
        std::function<void(Json::Value&)> add;
        std::set<std::string> affected;
        std::string note;  // a note the run writes (alternatives separated by "|"), or empty
    };
    const std::string mib = "x" + Blanks(kMiB) + "y";
    const Case cases[] = {
        // Texts of a megabyte: the trims, the version normaliser, the path form
        // and the argument splitter each see their worst case.
        {"another program's DisplayName of x, a megabyte of blanks, y",
         [&](Json::Value& m) { Key(m, "64", std::string(kUninstall) + "\\Other")["DisplayName"] = mib; }, {}, ""},
        {"a DisplayName of a megabyte of blanks",
         [&](Json::Value& m) { Key(m, "32", std::string(kUninstall) + "\\Blank")["DisplayName"] = Blanks(kMiB); },
         {}, ""},
        {"a matching DisplayName with a megabyte of blanks after it, without InstallLocation",
         [&](Json::Value& m) {
             Key(m, "64", std::string(kUninstall) + "\\Trailing")["DisplayName"] = "MySQL Server 9.0" + Blanks(kMiB);
         },
         {}, ""},
        {"an InstallLocation of a megabyte of backslashes",
         [&](Json::Value& m) {
             Json::Value& entry = Key(m, "64", std::string(kUninstall) + "\\Slashes");
             entry["DisplayName"] = "MongoDB 6.0.1";
             entry["InstallLocation"] = std::string(kMiB, '\\');
         },
         {}, kTooLong},
        {"an InstallLocation of x, a megabyte of blanks, y",
         [&](Json::Value& m) {
             Json::Value& entry = Key(m, "64", std::string(kUninstall) + "\\Blanks");
             entry["DisplayName"] = "MongoDB 6.0.1";
             entry["InstallLocation"] = mib;
         },
         {}, kTooLong},
        {"an InstallLocation at the limit: 16,000 folders",
         [&](Json::Value& m) {
             Json::Value& entry = Key(m, "64", std::string(kUninstall) + "\\Folders");
             entry["DisplayName"] = "MongoDB 6.0.1";
             entry["InstallLocation"] = "C:\\" + Repeat("a\\", 16000);
         },
         {}, ""},
        {"an InstallLocation near the limit: 28,000 blanks, periods and separators",
         [&](Json::Value& m) {
             Json::Value& entry = Key(m, "64", std::string(kUninstall) + "\\Dots");
             entry["DisplayName"] = "MongoDB 6.0.1";
             entry["InstallLocation"] = "C:\\a" + Repeat(". ", 6000) + Repeat("\\\\", 4000) + "b" + Repeat(" .", 4000);
         },
         {}, ""},
        {"an InstallLocation with a reference of 30,000 characters and a thousand % after it",
         [&](Json::Value& m) {
             Json::Value& entry = Key(m, "64", std::string(kUninstall) + "\\Percent");
             entry["DisplayName"] = "MongoDB 6.0.1";
             entry["InstallLocation"] = "C:\\%" + std::string(30000, 'a') + Repeat("%\\", 1000);
         },
         {}, ""},
        {"the DisplayVersion of the MongoDB entry: a digit, a megabyte of blanks, a letter",
         [&](Json::Value& m) { Key(m, "64", kMongoEntry)["DisplayVersion"] = "7" + Blanks(kMiB) + "x"; }, {}, ""},
        {"the DisplayVersion of the MySQL entry: half a million blank-commas",
         [&](Json::Value& m) { Key(m, "32", kMySqlEntry32)["DisplayVersion"] = Repeat(" ,", kMiB / 2); }, {}, ""},
        {"the DisplayVersion of the MongoDB entry: a megabyte of zeros and periods",
         [&](Json::Value& m) { Key(m, "64", kMongoEntry)["DisplayVersion"] = "1" + Repeat("0.", kMiB / 2); }, {},
         ""},
        {"the ProductVersion of PostgreSQL 15's server: a megabyte of blanks before the number",
         [&](Json::Value& m) { m["files"][kPg15Server]["product"] = Blanks(kMiB) + "15.4"; }, {}, ""},
        {"the fixed file version of Oracle's server: a megabyte of tabs between two numbers",
         [&](Json::Value& m) { m["files"][kOracleServer]["file"] = "19" + std::string(kMiB, '\t') + "3"; }, {},
         ""},
        {"SQL Server's SQLBinRoot and SQLDataRoot of a megabyte",
         [&](Json::Value& m) {
             Key(m, "64", kSqlSetup)["SQLBinRoot"] = mib;
             Key(m, "64", kSqlSetup)["SQLDataRoot"] = "C:\\" + Blanks(kMiB) + "x";
         },
         {}, "SQLDataRoot"},
        {"a PostgreSQL key whose Base Directory has a megabyte of blanks on each side",
         [&](Json::Value& m) {
             Key(m, "64", std::string(kPgInstallations) + "\\postgresql-x64-99")["Base Directory"] =
                 Blanks(kMiB) + "C:\\Program Files\\PostgreSQL\\99" + Blanks(kMiB);
         },
         {}, kTooLong},
        // The hosts hold an image path of at most 32,767 characters; these reach it.
        {"MySQL80's arguments followed by 16,000 blanks, then an unclosed quote and 16,000 more",
         [&](Json::Value& m) {
             for (Json::Value& service : m["services"]) {
                 if (service["name"] == "MySQL80") {
                     service["binary"] = service["binary"].asString() + Blanks(16000) + "x \"" + Blanks(16000);
                 }
             }
         },
         {}, ""},
        {"PostgreSQL 15's arguments with 8,000 quoted words",
         [&](Json::Value& m) {
             for (Json::Value& service : m["services"]) {
                 if (service["name"] == "postgresql-x64-15") {
                     service["binary"] = service["binary"].asString() + Repeat(" \"a\"", 8000);
                 }
             }
         },
         {}, ""},
        {"a service named MSSQL$ and a megabyte, running a server that is not there",
         [&](Json::Value& m) {
             m["services"].append(Service("MSSQL$" + std::string(kMiB, 'x'), "\"C:\\Gone\\Binn\\sqlservr.exe\" -s"));
         },
         {}, ""},

        // Items of the wrong kind, or that cannot name a key: left out, noted.
        {"the MongoDB entry's InstallLocation stored as a number",
         [](Json::Value& m) { Key(m, "64", kMongoEntry)["InstallLocation"] = 7; }, {kMongo},
         "the value InstallLocation is not a text"},
        {"another entry's DisplayName stored as a list of texts",
         [](Json::Value& m) {
             Json::Value names(Json::arrayValue);
             names.append("MySQL Server 8.0");
             Key(m, "64", std::string(kUninstall) + "\\List")["DisplayName"] = names;
         },
         {}, "the value DisplayName is not a text"},
        {"a PostgreSQL key whose Base Directory is a list of texts",
         [](Json::Value& m) {
             Json::Value dirs(Json::arrayValue);
             dirs.append("C:\\Program Files\\PostgreSQL\\15");
             Key(m, "64", std::string(kPgInstallations) + "\\postgresql-x64-list")["Base Directory"] = dirs;
         },
         {}, "the value Base Directory is not a text"},
        {"a SQL Server instance whose id is a number",
         [](Json::Value& m) { Key(m, "64", kSqlInstances)["NUMBER"] = 15; }, {}, "its id is not a text"},
        {"a SQL Server instance whose id is 300 characters",
         [](Json::Value& m) { Key(m, "64", kSqlInstances)["HUGE"] = "MSSQL15." + std::string(300, 'x'); }, {},
         "cannot be opened (a key name longer than 255 characters)"},
        {"a SQL Server instance whose setup key is not there",
         [](Json::Value& m) { Key(m, "64", kSqlInstances)["GONE"] = "MSSQL15.GONE"; }, {}, ""},
    };

    const Json::Value machine = Fixture("all_products_wow64.json");
    const Discovered base = Discover(machine);
    ASSERT_TRUE(base.result.ok) << base.result.error;
    const std::map<std::string, Json::Value> expected = ByPlace(base.result.json);
    ASSERT_EQ(expected.size(), 11u) << base.result.json;
    ASSERT_EQ(expected.count(kMongo), 1u);

    double slowest = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value hostile = machine;
        c.add(hostile);
        const Discovered run = Discover(hostile);
        std::printf("  %6.3f s  %s\n", run.seconds, c.what);
        slowest = std::max(slowest, run.seconds);
        // Linear work on a megabyte takes milliseconds; the patterns these cases
        // were built against took hours.
        EXPECT_LT(run.seconds, 5.0);
        ASSERT_TRUE(run.result.ok) << run.result.error;
        const std::map<std::string, Json::Value> found = ByPlace(run.result.json);
        for (const auto& place : expected) {
            if (c.affected.count(place.first) != 0) {
                continue;
            }
            ASSERT_EQ(found.count(place.first), 1u) << place.first << " missing";
            EXPECT_EQ(found.at(place.first), place.second) << place.first;
        }
        for (const auto& place : found) {
            EXPECT_EQ(expected.count(place.first), 1u) << "an installation that is not there: " << place.first;
        }
        if (!c.note.empty()) {
            EXPECT_TRUE(Noted(run, c.note)) << "no note with: " << c.note;
        }
        const std::vector<std::string> unsafe = UnsafeQueries(run);
        EXPECT_TRUE(unsafe.empty()) << "looked at: " << unsafe.front();
    }
    std::printf("  slowest: %.3f s\n", slowest);
}

// Paths as Windows' own normalisation of a path reads them (see canonical_path in
// the script), through the fake host: the machine holds a PostgreSQL server at
// each place a case should find, and at the places a relative, network or
// unexpanded path would name if it were looked at, so that only the script's
// refusal keeps those from giving an installation.
TEST(ScriptHostile, PathsAreReadAsTheSystemNormalisesThem)
{
    struct Case {
        std::string written;
        bool service;          // the image path of a service, else a PostgreSQL key's Base Directory
        const char* reported;  // the install directory, or nullptr for no installation
        const char* note;      // a note the run writes, or nullptr
    } cases[] = {
        {"C:\\Apps\\Pg", false, "C:\\Apps\\Pg", nullptr},
        // A segment that ends in a single period loses it; the last segment of a
        // path without a trailing separator loses all its trailing periods and blanks.
        {"C:\\Apps.\\Pg", false, "C:\\Apps\\Pg", nullptr},
        {"C:\\Apps\\Pg.\\", false, "C:\\Apps\\Pg", nullptr},
        {"C:\\Apps\\Pg. . .", false, "C:\\Apps\\Pg", nullptr},
        {"C:\\Apps\\Pg.\\bin\\..", false, "C:\\Apps\\Pg", nullptr},
        // Two periods, three periods and a trailing blank inside a path are names of
        // their own.
        {"C:\\Apps..\\Pg", false, "C:\\Apps..\\Pg", nullptr},
        {"C:\\Apps\\...\\Pg", false, "C:\\Apps\\...\\Pg", nullptr},
        {"C:\\Apps \\Pg", false, "C:\\Apps \\Pg", nullptr},
        // A folder whose name ends in a blank, kept by its trailing separator, has no
        // spelling without it.
        {"C:\\Apps \\", false, nullptr, "a folder whose name ends in a blank or a period"},
        {"C:\\Apps..\\", false, nullptr, "a folder whose name ends in a blank or a period"},
        // "." and ".." segments, never above the drive; runs of separators.
        {"C:\\..\\Apps\\.\\x\\..\\Pg\\.", false, "C:\\Apps\\Pg", nullptr},
        {"c:/Apps//Pg/", false, "c:\\Apps\\Pg", nullptr},
        // \\?\ and \??\ hand the rest to the system as it stands: stripped where the
        // rules would not change it, no evidence where they would.
        {"\\\\?\\C:\\Apps\\Pg", false, "C:\\Apps\\Pg", nullptr},
        {"\\??\\C:\\Apps\\Pg\\", false, "C:\\Apps\\Pg", nullptr},
        {"\\\\?\\C:\\Apps.\\Pg", false, nullptr, "the usual form of a path cannot name"},
        {"\\\\?\\C:\\Apps/Pg", false, nullptr, "the usual form of a path cannot name"},
        {"\\\\?\\UNC\\srv\\share\\Pg", false, nullptr, "a network or device path"},
        // Never looked at: network, device and relative paths, and references
        // nothing has expanded.
        {"\\\\srv\\share\\Pg", false, nullptr, "a network or device path"},
        {"//srv/share/Pg", false, nullptr, "a network or device path"},
        {"\\\\.\\C:\\Apps\\Pg", false, nullptr, "a network or device path"},
        {"Apps\\Pg", false, nullptr, "not an absolute path"},
        {"C:Apps\\Pg", false, nullptr, "not an absolute path"},
        {"\\Apps\\Pg", false, nullptr, "not an absolute path"},
        {"%ProgramFiles%\\Pg", false, nullptr, "refers to %ProgramFiles%, which is not expanded"},
        {"C:\\Apps\\%PG_HOME%", false, nullptr, "refers to %PG_HOME%"},
        // A text no path can hold, which the host would refuse to look at.
        {std::string("C:\\Apps\\Pg\0x", 12), false, nullptr, "not a text the system can name"},
        // A host may read such bytes as U+FFFD first; either way no installation.
        {"C:\\Apps\\Pg\xff", false, nullptr, nullptr},
        // Image paths of services.
        {"\"C:\\Apps.\\Pg\\bin\\postgres.exe\" -D x", true, "C:\\Apps\\Pg", nullptr},
        {"\"\\??\\C:\\Apps\\Pg\\bin\\postgres.exe\" -D x", true, "C:\\Apps\\Pg", nullptr},
        {"\\??\\C:\\Apps\\Pg\\bin\\postgres.exe", true, "C:\\Apps\\Pg", nullptr},
        {"bin\\postgres.exe -D x", true, nullptr, "not an absolute path"},
        {"\"\\\\srv\\share\\Pg\\bin\\postgres.exe\" -D x", true, nullptr, "a network or device path"},
        {"%ProgramFiles%\\Pg\\bin\\postgres.exe", true, nullptr, "not an absolute path"},
        // The install directory above the binary folder would end in a blank.
        {"\"C:\\Apps \\bin\\postgres.exe\"", true, nullptr, "a folder whose name ends in a blank or a period"},
    };
    const Json::Value files = ParseJson(R"({
        "C:\\Apps\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "C:\\Apps..\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "C:\\Apps\\...\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "C:\\Apps \\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "C:\\Apps \\bin\\postgres.exe": { "product": "15.4" },
        "C:\\Apps..\\bin\\postgres.exe": { "product": "15.4" },
        "C:\\Apps.\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "C:\\Apps/Pg\\bin\\postgres.exe": { "product": "15.4" },
        "\\\\srv\\share\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "\\\\.\\C:\\Apps\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "Apps\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "bin\\postgres.exe": { "product": "15.4" },
        "C:Apps\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "\\Apps\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "%ProgramFiles%\\Pg\\bin\\postgres.exe": { "product": "15.4" },
        "C:\\Apps\\%PG_HOME%\\bin\\postgres.exe": { "product": "15.4" } })");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.c_str());
        Json::Value machine(Json::objectValue);
        machine["files"] = files;
        if (c.service) {
            machine["services"].append(Service("pg", c.written));
        } else {
            Key(machine, "64", std::string(kPgInstallations) + "\\pg")["Base Directory"] = c.written;
        }
        const Discovered run = Discover(machine);
        ASSERT_TRUE(run.result.ok) << run.result.error;
        const Json::Value found = ParseJson(run.result.json);
        if (c.reported) {
            ASSERT_EQ(found.size(), 1u) << run.result.json;
            EXPECT_EQ(found[0]["data"][0].asString(), c.reported);
        } else {
            EXPECT_EQ(found.size(), 0u) << run.result.json;
        }
        if (c.note) {
            EXPECT_TRUE(Noted(run, c.note)) << "no note with: " << c.note;
        }
        const std::vector<std::string> unsafe = UnsafeQueries(run);
        EXPECT_TRUE(unsafe.empty()) << "looked at: " << unsafe.front();
    }
}

// Value names are matched without case, as the registry matches them: the name
// spelled exactly wins, and among names that differ only in case (which the
// registry never holds together, a machine description may) the lowest.
TEST(ScriptHostile, ValueNamesAreMatchedWithoutCase)
{
    struct Case {
        const char* values;  // the values of a PostgreSQL installations key
        const char* reported;
    } cases[] = {
        {R"({ "base directory": "C:\\A", "VERSION": "15.4" })", "C:\\A"},
        {R"({ "BASE DIRECTORY": "C:\\A" })", "C:\\A"},
        {R"({ "base directory": "C:\\B", "Base Directory": "C:\\A" })", "C:\\A"},
        {R"({ "base directory": "C:\\B", "BASE DIRECTORY": "C:\\A" })", "C:\\A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        Json::Value machine = ParseJson(R"({ "files": {
            "C:\\A\\bin\\postgres.exe": { "product": "15.4" },
            "C:\\B\\bin\\postgres.exe": { "product": "15.4" } } })");
        Key(machine, "64", std::string(kPgInstallations) + "\\pg") = ParseJson(c.values);
        const Discovered run = Discover(machine);
        ASSERT_TRUE(run.result.ok) << run.result.error;
        const Json::Value found = ParseJson(run.result.json);
        ASSERT_EQ(found.size(), 1u) << run.result.json;
        EXPECT_EQ(found[0]["data"][0].asString(), c.reported);
    }
}

// Registry key paths, value names and file names are matched without case on
// Windows: every machine description, spelled all in upper and all in lower case,
// gives the same installations (compared without case).
TEST(ScriptHostile, TheSameMachineInOtherCaseGivesTheSameInstallations)
{
    using Spell = std::function<std::string(const std::string&)>;
    const Spell upper = [](const std::string& text) {
        std::string out = text;
        std::transform(out.begin(), out.end(), out.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        return out;
    };
    const Spell lower = [](const std::string& text) { return FoldCase(text); };
    auto respell = [](const Json::Value& machine, const Spell& spell) {
        Json::Value out = machine;
        for (const char* view : {"64", "32"}) {
            const Json::Value& keys = machine["registry"][view];
            Json::Value spelled(Json::objectValue);
            for (const std::string& path : keys.getMemberNames()) {
                const Json::Value& values = keys[path];
                Json::Value& key = spelled[spell(path)];
                if (values.isObject()) {
                    for (const std::string& name : values.getMemberNames()) {
                        key[spell(name)] = values[name];
                    }
                } else {
                    key = values;
                }
            }
            if (machine["registry"].isMember(view)) {
                out["registry"][view] = spelled;
            }
        }
        Json::Value files(Json::objectValue);
        for (const std::string& path : machine["files"].getMemberNames()) {
            files[spell(path)] = machine["files"][path];
        }
        out["files"] = files;
        Json::Value dirs(Json::arrayValue);
        for (const Json::Value& dir : machine["dirs"]) {
            dirs.append(spell(dir.asString()));
        }
        out["dirs"] = dirs;
        return out;
    };

    std::vector<std::string> names;
    if (DIR* dir = opendir(TARN_PROBE_FIXTURE_DIR)) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Json::Value machine = Fixture(name);
        const Discovered as_written = Discover(machine);
        for (const Spell* spell : {&upper, &lower}) {
            const Discovered spelled = Discover(respell(machine, *spell));
            ASSERT_EQ(spelled.result.ok, as_written.result.ok) << spelled.result.error;
            EXPECT_EQ(FoldCase(spelled.result.json), FoldCase(as_written.result.json));
        }
    }
}

// A list the discovery rests on that cannot be read fails the run: a failure must
// never look like "nothing installed", however little of the machine it hides.
TEST(ScriptHostile, ARegistryThatCannotBeListedFailsTheRun)
{
    FakeHost host(Fixture("all_products_wow64.json"));
    host.failing = "registry";
    const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
    EXPECT_FALSE(result.ok) << result.json;
    EXPECT_TRUE(result.json.empty());
    EXPECT_NE(result.error.find("could not read"), std::string::npos) << result.error;
}

}  // namespace
