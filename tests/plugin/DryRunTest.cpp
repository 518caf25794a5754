// tarn-rules explain and draft, run as a user runs them against a client tree,
// beside real passes of the plug-in over the same tree: the dry run's verdicts are
// the pass's, file by file, and it writes nothing of the client's.
#include <gtest/gtest.h>

#include "CollectorScenario.h"
#include "ProgramRun.h"
#include "SubjectFixtures.h"
#include "common/TextConvert.h"

#include <json/json.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const wchar_t kVendorA[] = L"Tarn Vendor A";
const wchar_t kVendorB[] = L"Tarn Vendor B";

std::string Utf8(const std::wstring& text) { return ToNarrowString(text.c_str(), CP_UTF8); }
std::wstring Wide(const std::string& text) { return ToWideString(text.c_str(), CP_UTF8); }
std::string Styled(const Json::Value& value) { return Json::StyledWriter().write(value); }

std::wstring RulesPath(CollectorScenario& scenario)
{
    return scenario.Tree().PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
}

void WriteRules(CollectorScenario& scenario, const Json::Value& entries, const Json::Value& mapping)
{
    Json::Value rules(Json::objectValue);
    rules["None"][0]["subject"] = entries;
    rules["mapping"] = mapping;
    MakeDirectories(RulesPath(scenario).substr(0, RulesPath(scenario).find_last_of(L'\\')));
    ASSERT_TRUE(WriteWholeFile(RulesPath(scenario), Styled(rules)));
}

void WriteMapping(CollectorScenario& scenario, const std::map<std::string, std::wstring>& keys)
{
    Json::Value mapping(Json::objectValue);
    for (const auto& key : keys) {
        Json::Value paths(Json::arrayValue);
        paths.append(Utf8(key.second));
        mapping["discovered"][key.first] = Json::FastWriter().write(paths);
    }
    MakeDirectories(scenario.Tree().PelorHostDir() + L"\\EngConfig");
    ASSERT_TRUE(WriteWholeFile(scenario.Tree().PelorHostDir() + L"\\EngConfig\\dp_env_mapping.json", Styled(mapping)));
}

// tarn-rules.exe (beside this program) with args, its output in the tree's root.
ProgramRun RunTool(CollectorScenario& scenario, const std::wstring& args)
{
    return RunProgram(L"\"" + TestBinDir() + L"tarn-rules.exe\" " + args, scenario.Tree().Root());
}

Json::Value ParsedOut(const ProgramRun& run)
{
    Json::Value document;
    EXPECT_TRUE(Json::Reader().parse(run.out, document)) << run.out.substr(0, 400) << run.err;
    return document;
}

// The document of one pass of the plug-in; null when the pass failed.
Json::Value Pass(CollectorScenario& scenario, void* collector)
{
    char* buffer = nullptr;
    if (host_collect_info(collector, &buffer) != 1) {
        return Json::Value();
    }
    host_release_info(collector, buffer);
    Json::Value stored;
    Json::Reader().parse(DataFileText(scenario), stored);
    return stored;
}

// An "allow_process" of explain without what it adds to the stored one.
Json::Value AsStored(Json::Value files)
{
    for (Json::Value& file : files) {
        for (const char* added : {"accepted", "reason", "signer", "check", "entries"}) {
            EXPECT_TRUE(file.isMember(added)) << added;
            file.removeMember(added);
        }
    }
    return files;
}

// The file of that installation of explain's document whose name ends with tail.
Json::Value FileEndingWith(const Json::Value& installation, const std::wstring& tail)
{
    for (const Json::Value& file : installation["allow_process"]) {
        const std::wstring name = Wide(file["name"].asString());
        if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
            return file;
        }
    }
    return Json::Value();
}

Json::Value EntryWithProc(const Json::Value& installation, const std::wstring& proc)
{
    for (const Json::Value& entry : installation["entries"]) {
        if (Wide(entry["proc"].asString()) == proc) {
            return entry;
        }
    }
    return Json::Value();
}

}  // namespace

// The client's own inputs (rules, the scripting module's discovery, the mapping
// file) through explain and through a pass: every installation's "allow_process"
// is the same, file by file, over signed, changed, unsigned, forged, x64 and shared
// files, case-variant paths of two files, wildcards and path variables; each file
// has the reason of its verdict, each entry why it gave what it gave. explain
// runs the discovery once and writes neither the data file nor its debug copy.
TEST(DryRun, ExplainDecidesAsAPassFileByFile)
{
    CollectorScenario scenario(L"dryrun_equal");
    const std::wstring installs = scenario.Tree().Root() + L"\\installs";
    const std::wstring home = installs + L"\\mysql80";
    const std::wstring bin = home + L"\\bin";
    const struct {
        const wchar_t* fixture;
        std::wstring path;
    } files[] = {
        {L"vendor_a.exe", bin + L"\\mysqld.exe"},          {L"vendor_b.exe", bin + L"\\other.exe"},
        {L"tampered_a.exe", bin + L"\\tampered.exe"},      {L"two_names.exe", bin + L"\\twonames.exe"},
        {L"vendor_b.exe", bin + L"\\shared.exe"},          {L"forged_first.exe", bin + L"\\forged.exe"},
        {L"vendor_a_x64.exe", bin + L"\\x64.exe"},         {L"tampered_a_x64.exe", bin + L"\\x64t.exe"},
        {L"unsigned.exe", bin + L"\\unsigned.exe"},        {L"unsigned.exe", home + L"\\plugins\\p1\\a.exe"},
        {L"vendor_a.exe", home + L"\\plugins\\p2\\b.exe"}, {L"vendor_b.exe", installs + L"\\pg\\bin\\postgres.exe"},
    };
    for (const auto& file : files) {
        ASSERT_TRUE(PlaceFixture(file.fixture, file.path)) << Utf8(file.path);
    }
    Json::Value entries(Json::arrayValue);
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\mysqld.exe", {kVendorA}));
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\other.exe", {kVendorA}));
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\tampered.exe", {kVendorA}));
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\twonames.exe", {L"Tarn Second Leaf"}));
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\shared.exe", {kVendorA}));  // refuses, then
    entries.append(Subject(L"MySQL", L"%MYSQL_HOME%\\bin\\Shared.exe", {kVendorB}));  // allows
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\forged.exe", {kVendorA}));
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\x64.exe", {kVendorA}));
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\x64t.exe", {kVendorA}));
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\unsigned.exe", {kVendorA}));
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\plugins\\*\\*.exe", {}));
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\missing.exe", {}));
    entries.append(Subject(L"mysql", L"%NO_LIST%\\bin\\x.exe", {}));
    entries.append(Subject(L"mysql", L"%MYSQL_OLD%\\bin\\x.exe", {}));
    entries.append(Subject(L"mysql", L"%MYSQL_DATA%\\x.exe", {}));
    // Folders that differ only in case are made where folders are case-sensitive
    // (by the fixtures' maker): under wine, making bin beside Bin finds Bin.
    const std::wstring fixtures = SubjectFixtureDir();
    for (const wchar_t* folder : {L"\\case_tampered", L"\\case_unsigned"}) {
        for (const wchar_t* sub : {L"\\Bin\\s.exe", L"\\bin\\s.exe"}) {
            entries.append(Subject(L"mysql", fixtures + folder + sub, {kVendorA}));
        }
    }
    entries.append(Subject(L"postgresql", installs + L"\\pg\\bin\\postgres.exe", {kVendorB}));
    entries.append(Subject(L"redis", installs + L"\\redis\\redis-server.exe", {}));
    Json::Value mapping(Json::objectValue);
    mapping["%mysql_home%"].append("%2_[[>=]8.0]_INSTALL%");
    mapping["%mysql_old%"].append("%2_[[<]5.0]_INSTALL%");
    mapping["%mysql_data%"].append("%2_[[>=]8.0]_DATA%");
    WriteRules(scenario, entries, mapping);
    WriteMapping(scenario, {{"%2_8.0.36_install%", home + L"\\"}});
    scenario.SetScriptResult(
        "[{\"type\":\"MySQL\",\"ver\":\"8.0.36\",\"data\":[\"x\"]}, {\"type\":\"postgresql\",\"ver\":\"15.4\"},"
        " {\"type\":\"sqlite\",\"ver\":\"3\"}, 5, {\"type\":\"redis\",\"ver\":\"7.0\"},"
        " {\"type\":\"mysql\",\"ver\":\"8.0.36\",\"data\":[\"x\"]}]");

    const std::wstring upload = L"c:\\dp_db_collect_upload_open";
    RemoveTree(upload);
    ASSERT_TRUE(MakeDirectories(upload));
    scenario.TakeProbeTrace();
    const ProgramRun explain = RunTool(scenario, L"explain --json");
    ASSERT_EQ(explain.status, 0u) << explain.err;
    EXPECT_EQ(scenario.TakeProbeTrace(), (std::vector<std::string>{"get", "release"}));
    EXPECT_EQ(GetFileAttributesW(scenario.DataFile().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW((upload + L"\\upload.json").c_str()), INVALID_FILE_ATTRIBUTES);
    RemoveTree(upload);
    const Json::Value document = ParsedOut(explain);
    const Json::Value& installations = document["installations"];

    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(host_init(collector, 0), 1);
    const Json::Value stored = Pass(scenario, collector);
    ASSERT_TRUE(stored.isArray());
    ASSERT_EQ(installations.size(), stored.size());
    for (Json::ArrayIndex i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        EXPECT_EQ(installations[i]["element"].asUInt(), i);
        if (stored[i].isObject()) {
            EXPECT_EQ(Styled(AsStored(installations[i]["allow_process"])), Styled(stored[i]["allow_process"]));
            EXPECT_EQ(installations[i]["type"], stored[i]["type"]);
        } else {
            EXPECT_EQ(installations[i]["reason"].asString(), "not_an_object");
        }
    }
    ASSERT_EQ(stored[0]["allow_process"].size(), 15u) << Styled(stored[0]);
    ASSERT_EQ(stored[1]["allow_process"].size(), 1u);

    // Each file's reason, and the verdict it gives.
    const struct {
        std::wstring tail;
        const char* reason;
        int verdict;
    } reasons[] = {
        {L"\\mysql80\\bin\\mysqld.exe", "signer_accepted", 0},
        {L"\\mysql80\\bin\\other.exe", "signer_not_accepted", 1},
        {L"\\mysql80\\bin\\tampered.exe", "signature_check_failed", 1},
        {L"\\mysql80\\bin\\shared.exe", "signer_accepted", 0},
        {L"\\mysql80\\bin\\forged.exe", "verified_signer_differs", 1},
        {L"\\mysql80\\bin\\x64.exe", "signer_accepted", 0},
        {L"\\mysql80\\bin\\x64t.exe", "signature_check_failed", 1},
        {L"\\mysql80\\bin\\unsigned.exe", "unsigned", 1},
        {L"\\plugins\\p1\\a.exe", "no_signer_check", 0},
        {L"\\plugins\\p2\\b.exe", "no_signer_check", 0},
        {L"\\case_tampered\\Bin\\s.exe", "signer_accepted", 0},
        {L"\\case_tampered\\bin\\s.exe", "signature_check_failed", 1},
        {L"\\case_unsigned\\Bin\\s.exe", "signer_accepted", 0},
        {L"\\case_unsigned\\bin\\s.exe", "unsigned", 1},
    };
    for (int element : {0, 5}) {
        for (const auto& expected : reasons) {
            SCOPED_TRACE(Utf8(expected.tail) + " of element " + std::to_string(element));
            const Json::Value file = FileEndingWith(installations[element], expected.tail);
            EXPECT_EQ(file["reason"].asString(), expected.reason);
            EXPECT_EQ(file["verify_result"].asInt(), expected.verdict);
        }
    }
    const Json::Value mysql = installations[0];
    const Json::Value tampered = FileEndingWith(mysql, L"\\bin\\tampered.exe");
    EXPECT_EQ(tampered["check"]["code"].asString(), "0x80096010");
    EXPECT_EQ(tampered["check"]["text"].asString(), "changed after signing");
    const Json::Value forged = FileEndingWith(mysql, L"\\bin\\forged.exe");
    EXPECT_EQ(forged["signer"].asString(), Utf8(kVendorA));
    EXPECT_EQ(forged["check"]["signer"].asString(), Utf8(kVendorB));
    const Json::Value other = FileEndingWith(mysql, L"\\bin\\other.exe");
    EXPECT_EQ(other["check"], Json::Value());
    EXPECT_EQ(other["accepted"][0].asString(), Utf8(kVendorA));
    // Two entries reach the shared file: the one that allows it decides.
    const Json::Value shared = FileEndingWith(mysql, L"\\bin\\shared.exe");
    ASSERT_EQ(shared["entries"].size(), 2u);
    EXPECT_EQ(shared["entries"][0]["reason"].asString(), "signer_not_accepted");
    EXPECT_EQ(shared["accepted"][0].asString(), Utf8(kVendorB));

    // Why each entry gave what it gave.
    const Json::Value fits = EntryWithProc(mysql, L"%MYSQL_HOME%\\bin\\mysqld.exe");
    EXPECT_EQ(fits["fit"].asString(), "fits");
    EXPECT_EQ(fits["variable"].asString(), "%MYSQL_HOME%");
    EXPECT_EQ(fits["value"].asString(), "%2_8.0.36_INSTALL%");
    EXPECT_EQ(fits["rule"].asString(), "%2_[[>=]8.0]_INSTALL%");
    EXPECT_EQ(fits["directories"][0].asString(), Utf8(home + L"\\"));
    EXPECT_EQ(EntryWithProc(mysql, L"%NO_LIST%\\bin\\x.exe")["fit"].asString(), "no_rule_list");
    EXPECT_EQ(EntryWithProc(mysql, L"%MYSQL_OLD%\\bin\\x.exe")["fit"].asString(), "no_rule_fits");
    const Json::Value data = EntryWithProc(mysql, L"%MYSQL_DATA%\\x.exe");
    EXPECT_EQ(data["fit"].asString(), "no_directories");
    EXPECT_EQ(data["key"].asString(), "%data%");
    const Json::Value missing = EntryWithProc(mysql, L"%MYSQL_HOME%\\bin\\missing.exe");
    EXPECT_EQ(missing["paths"][0]["exists"], false);

    const struct {
        int element;
        Json::Value reason;
    } states[] = {{0, Json::Value()}, {1, Json::Value()}, {2, "not_covered"}, {3, "not_an_object"}, {4, "no_file"}};
    for (const auto& state : states) {
        EXPECT_EQ(installations[state.element]["reason"], state.reason) << state.element;
    }
}

// With a result file nothing of the client runs: the scripting module is not
// loaded, and the rules and mapping can come from another machine.
TEST(DryRun, ExplainOverAResultFileRunsNothingOfTheClient)
{
    CollectorScenario scenario(L"dryrun_result_file");
    const std::wstring other = scenario.Tree().Root() + L"\\other_machine";
    const std::wstring server = other + L"\\redis\\redis-server.exe";
    ASSERT_TRUE(PlaceFixture(L"vendor_a.exe", server));
    ASSERT_TRUE(WriteWholeFile(other + L"\\result.json", "[{\"type\":\"redis\",\"ver\":\"7.2\",\"data\":[]}]"));
    Json::Value rules(Json::objectValue);
    rules["None"][0]["subject"].append(Subject(L"redis", L"%REDIS_HOME%\\redis-server.exe", {kVendorA}));
    rules["mapping"]["%redis_home%"].append("%6_[[>=]7]_INSTALL%");
    ASSERT_TRUE(WriteWholeFile(other + L"\\rules.dat", Styled(rules)));
    Json::Value paths(Json::arrayValue);
    paths.append(Utf8(other + L"\\redis"));
    Json::Value mapping(Json::objectValue);
    mapping["discovered"]["%6_7.2_install%"] = Json::FastWriter().write(paths);
    ASSERT_TRUE(WriteWholeFile(other + L"\\mapping.json", Styled(mapping)));
    scenario.SetProbeMode(L"throw");  // were the module run, explain would fail

    const std::wstring inputs = L" --result \"" + other + L"\\result.json\" --rules \"" + other +
                                L"\\rules.dat\" --mapping \"" + other + L"\\mapping.json\"";

    scenario.TakeProbeTrace();
    const ProgramRun run = RunTool(scenario, L"explain --json" + inputs);
    ASSERT_EQ(run.status, 0u) << run.err;
    EXPECT_TRUE(scenario.TakeProbeTrace().empty());
    const Json::Value file = ParsedOut(run)["installations"][0]["allow_process"][0];
    EXPECT_EQ(Wide(file["name"].asString()), server);
    EXPECT_EQ(file["reason"].asString(), "signer_accepted");

    // On a machine without the client, the same; a client file it would need is
    // a usage error.
    DeleteAppPath(L"PelorHost.exe");
    const ProgramRun without = RunTool(scenario, L"explain --json" + inputs);
    EXPECT_EQ(without.status, 0u) << without.err;
    EXPECT_EQ(without.out, run.out);
    for (const std::wstring& missing : {std::wstring(L"explain"), L"explain --rules \"" + other +
                                                                      L"\\rules.dat\" --mapping \"" + other +
                                                                      L"\\mapping.json\""}) {
        const ProgramRun refused = RunTool(scenario, missing);
        EXPECT_EQ(refused.status, 2u) << Utf8(missing);
        EXPECT_NE(refused.err.find("no client installation on this machine"), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
}

// A scripting module that the plug-in refuses, or whose discovery gives nothing a
// pass could use, fails explain (status 1) with a line on stderr and nothing on
// stdout, also with --json.
TEST(DryRun, ExplainFailsWhereAPassWouldFail)
{
    CollectorScenario scenario(L"dryrun_module_fails");
    const std::wstring module = scenario.ProbePath();
    std::string signedModule;
    ASSERT_TRUE(ReadWholeFile(module, &signedModule));
    std::string changed = signedModule;
    changed[changed.size() / 2] ^= 0x01;
    const struct {
        const char* what;
        std::string module;
        const wchar_t* mode;
        const char* result;
        const char* says;
    } cases[] = {
        {"a module changed after its signing", changed, L"", "[]", "refuses the client's scripting module"},
        {"the same, in the plug-in's words", changed, L"", "[]", "文件签名无效"},
        {"discovery that throws", signedModule, L"throw", "[]", "gave no result"},
        {"discovery with a length of 0", signedModule, L"zero", "[]", "gave no result"},
        {"a result that is not JSON", signedModule, L"", "[{", "gave no result"},
        {"a result that is an object", signedModule, L"", "{}", "neither a JSON array nor null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteWholeFile(module, c.module));
        scenario.SetProbeMode(c.mode);
        scenario.SetScriptResult(c.result);
        for (const wchar_t* json : {L"", L" --json"}) {
            const ProgramRun run = RunTool(scenario, std::wstring(L"explain") + json);
            EXPECT_EQ(run.status, 1u) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
    }
    scenario.SetProbeMode(L"");
}

// A draft from this machine, used as the client's rules: a pass allows every file
// whose signature the system verified and refuses the rest that an entry with
// names reaches, and the draft passes the check. A base with an error gives no
// draft; the draft never goes over the client's rules or data file.
TEST(DryRun, DraftAllowsEveryVerifiedFileAndRefusesTheRest)
{
    CollectorScenario scenario(L"dryrun_draft");
    const std::wstring bin = scenario.Tree().Root() + L"\\installs\\mysql80\\bin";
    const struct {
        const wchar_t* fixture;
        const wchar_t* file;
        int verdict;
    } files[] = {
        {L"vendor_a.exe", L"mysqld.exe", 0},     {L"vendor_b.exe", L"mysqlrouter.exe", 0},
        {L"vendor_a_x64.exe", L"mysqlx.exe", 0}, {L"tampered_a.exe", L"changed.exe", 1},
        {L"unsigned.exe", L"unsigned.exe", 1},   {L"forged_first.exe", L"forged.exe", 1},
    };
    for (const auto& file : files) {
        ASSERT_TRUE(PlaceFixture(file.fixture, bin + L"\\" + file.file));
    }
    // Without rules in the client tree, the base is the rules beside the tool.
    scenario.SetScriptResult("[]");
    const ProgramRun shipped = RunTool(scenario, L"draft --json");
    EXPECT_EQ(shipped.status, 0u) << shipped.err;
    EXPECT_EQ(Wide(ParsedOut(shipped)["base"].asString()), TestBinDir() + L"dirprotect.dat");

    Json::Value entries(Json::arrayValue);
    entries.append(Subject(L"mysql", L"%MYSQL_HOME%\\bin\\*.exe", {}));
    entries.append(Subject(L"redis", L"C:\\nowhere\\redis-server.exe", {L"Redis Vendor"}));
    Json::Value mapping(Json::objectValue);
    mapping["%mysql_home%"].append("%2_[[>=]8.0]_INSTALL%");
    WriteRules(scenario, entries, mapping);
    WriteMapping(scenario, {{"%2_8.0.36_install%", bin.substr(0, bin.size() - 4)}});
    scenario.SetScriptResult("[{\"type\":\"mysql\",\"ver\":\"8.0.36\",\"data\":[\"x\"]}]");
    std::string base;
    ASSERT_TRUE(ReadWholeFile(RulesPath(scenario), &base));

    // Never over a file of the client, however it is spelt.
    for (const std::wstring& client : {RulesPath(scenario), scenario.DataFile(), LowerAscii(RulesPath(scenario)),
                                       scenario.Tree().PelorHostDir() + L"\\EngConfig\\dp_env_mapping.json",
                                       std::wstring(L"C:\\dp_db_collect_upload_open\\upload.json")}) {
        const ProgramRun refused = RunTool(scenario, L"draft --out \"" + client + L"\"");
        EXPECT_EQ(refused.status, 2u) << Utf8(client);
        EXPECT_NE(refused.err.find("refusing to write the draft over the client's"), std::string::npos) << refused.err;
    }
    std::string unchanged;
    ASSERT_TRUE(ReadWholeFile(RulesPath(scenario), &unchanged));
    EXPECT_EQ(unchanged, base);
    EXPECT_EQ(GetFileAttributesW(scenario.DataFile().c_str()), INVALID_FILE_ATTRIBUTES);

    const std::wstring draftPath = scenario.Tree().Root() + L"\\draft.dat";
    const ProgramRun draft = RunTool(scenario, L"draft --json --out \"" + draftPath + L"\"");
    ASSERT_EQ(draft.status, 0u) << draft.err;
    EXPECT_EQ(draft.err, "");
    const Json::Value summary = ParsedOut(draft);
    ASSERT_EQ(summary["entries"].size(), 2u);
    const Json::Value& mysql = summary["entries"][0];
    EXPECT_EQ(mysql["added"], mysql["sign"]);
    std::vector<std::string> added;
    for (const Json::Value& name : mysql["added"]) {
        added.push_back(name.asString());
    }
    std::sort(added.begin(), added.end());  // found in the order of the directory's listing
    EXPECT_EQ(added, (std::vector<std::string>{Utf8(kVendorA), Utf8(kVendorB)}));
    EXPECT_EQ(mysql["notes"].size(), 3u);  // the changed, the unsigned and the forged file
    EXPECT_FALSE(summary["entries"][1]["reached"].asBool());
    EXPECT_EQ(summary["entries"][1]["sign"][0].asString(), "Redis Vendor");
    std::string text;
    ASSERT_TRUE(ReadWholeFile(draftPath, &text));
    for (const char* note : {"changed.exe: the system's check refuses it (0x80096010 changed after signing)",
                             "unsigned.exe: unsigned", "forged.exe: the system verified \"Tarn Vendor B\"",
                             "no file the system verified here reached this entry"}) {
        EXPECT_NE(text.find(note), std::string::npos) << note << "\n" << text;
    }

    const ProgramRun check = RunTool(scenario, L"check \"" + draftPath + L"\"");
    EXPECT_EQ(check.status, 0u) << check.out;

    ASSERT_TRUE(WriteWholeFile(RulesPath(scenario), text));
    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(host_init(collector, 0), 1);
    const Json::Value stored = Pass(scenario, collector);
    const Json::Value& allowed = stored[0]["allow_process"];
    ASSERT_EQ(allowed.size(), sizeof(files) / sizeof(files[0])) << Styled(stored);
    for (const auto& file : files) {
        bool found = false;
        for (const Json::Value& entry : allowed) {
            if (Wide(entry["name"].asString()) == bin + L"\\" + file.file) {
                found = true;
                EXPECT_EQ(entry["verify_result"].asInt(), file.verdict) << Utf8(file.file);
            }
        }
        EXPECT_TRUE(found) << Utf8(file.file);
    }

    // A base with an error: no draft, and nothing written.
    ASSERT_TRUE(WriteWholeFile(RulesPath(scenario), base + "}"));
    const std::wstring second = scenario.Tree().Root() + L"\\second.dat";
    const ProgramRun refused = RunTool(scenario, L"draft --out \"" + second + L"\"");
    EXPECT_EQ(refused.status, 1u);
    EXPECT_NE(refused.err.find("[trailing-text]"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(GetFileAttributesW(second.c_str()), INVALID_FILE_ATTRIBUTES);
}
