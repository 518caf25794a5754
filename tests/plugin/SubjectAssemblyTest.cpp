// A whole collection pass through the host's view: rules file with a path variable
// resolved through the mapping file, a directory wildcard and a suffix walk; process
// files signed with throwaway chains; a script result with several installations.
#include <gtest/gtest.h>

#include "CollectorScenario.h"
#include "SubjectFixtures.h"
#include "common/TextConvert.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace {

const wchar_t kVendorA[] = L"Tarn Vendor A";
const wchar_t kVendorB[] = L"Tarn Vendor B";

std::string Utf8(const std::wstring& text) { return ToNarrowString(text.c_str(), CP_UTF8); }

std::string Styled(const Json::Value& value) { return Json::StyledWriter().write(value); }

struct Expected {
    std::wstring name;
    int verdict;
    std::vector<std::wstring> signs;
};

Json::Value ExpectedArray(const std::vector<Expected>& entries)
{
    Json::Value array(Json::arrayValue);
    for (const Expected& e : entries) {
        Json::Value object(Json::objectValue);
        object["name"] = Utf8(e.name);
        object["sign"] = Json::Value(Json::arrayValue);
        for (const std::wstring& sign : e.signs) {
            object["sign"].append(Utf8(sign));
        }
        object["verify_result"] = e.verdict;
        array.append(object);
    }
    return array;
}

}  // namespace

TEST(SubjectAssembly, WholePassOverSignedProcessFiles)
{
    CollectorScenario scenario(L"assembly_pass");
    const std::wstring installs = scenario.Tree().Root() + L"\\installs";
    const std::wstring home = installs + L"\\mysql80";
    const std::wstring bin = home + L"\\bin";

    struct Placed {
        const wchar_t* fixture;
        std::wstring path;
    } files[] = {
        {L"vendor_a.exe", bin + L"\\mysqld.exe"},     {L"vendor_b.exe", bin + L"\\other.exe"},
        {L"tampered_a.exe", bin + L"\\tampered.exe"}, {L"two_names.exe", bin + L"\\twonames.exe"},
        {L"vendor_a.exe", bin + L"\\lowercase.exe"},  {L"vendor_b.exe", bin + L"\\shared1.exe"},
        {L"vendor_b.exe", bin + L"\\shared2.exe"},    {L"unsigned.exe", bin + L"\\casename.exe"},
        {L"unsigned.exe", home + L"\\plugins\\p1\\x.exe"},
        {L"unsigned.exe", home + L"\\plugins\\p2\\y.EXE"},  // suffix is case-sensitive
        {L"unsigned.exe", home + L"\\plugins\\p2\\z.dll"},
    };
    for (const Placed& file : files) {
        ASSERT_TRUE(PlaceFixture(file.fixture, file.path)) << Utf8(file.path);
    }

    Json::Value subjects(Json::arrayValue);
    subjects.append(Subject(L"MySQL", L"%MYSQL_HOME%\\bin\\mysqld.exe", {kVendorA}));
    subjects.append(Subject(L"mysql", bin + L"\\other.exe", {kVendorA}));
    subjects.append(Subject(L"mysql", bin + L"\\tampered.exe", {kVendorA}));
    subjects.append(Subject(L"mysql", bin + L"\\twonames.exe", {L"Tarn Second Leaf"}));
    subjects.append(Subject(L"mysql", bin + L"\\lowercase.exe", {L"tarn vendor a"}));
    subjects.append(Subject(L"mysql", bin + L"\\shared1.exe", {kVendorA}));  // rejects, then
    subjects.append(Subject(L"mysql", bin + L"\\shared1.exe", {kVendorB}));  // accepts
    subjects.append(Subject(L"mysql", bin + L"\\shared2.exe", {kVendorB}));  // accepts, then
    subjects.append(Subject(L"mysql", bin + L"\\shared2.exe", {kVendorA}));  // rejects
    subjects.append(Subject(L"mysql", bin + L"\\CaseName.exe", {}));
    subjects.append(Subject(L"mysql", bin + L"\\casename.exe", {kVendorA}));
    subjects.append(Subject(L"mysql", bin + L"\\missing.exe", {}));
    subjects.append(Subject(L"mysql", home + L"\\plugins\\*\\*.exe", {}));
    subjects.append(Subject(L"redis", installs + L"\\redis\\redis-server.exe", {}));
    Json::Value rules(Json::objectValue);
    rules["None"] = Json::Value(Json::arrayValue);
    rules["None"].append(Json::Value(Json::objectValue));
    rules["None"][0]["subject"] = subjects;
    rules["mapping"]["%mysql_home%"].append("%2_[[>=]8.0]_INSTALL%");
    const std::wstring rulesDir = scenario.Tree().PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect";
    ASSERT_TRUE(MakeDirectories(rulesDir));
    ASSERT_TRUE(WriteWholeFile(rulesDir + L"\\dirprotect.dat", Styled(rules)));

    // A path list is a string whose text is itself a JSON array.
    Json::Value paths(Json::arrayValue);
    paths.append(Utf8(home + L"\\"));
    Json::Value mapping(Json::objectValue);
    mapping["db"]["%2_8.0.36_install%"] = Json::FastWriter().write(paths);
    ASSERT_TRUE(MakeDirectories(scenario.Tree().PelorHostDir() + L"\\EngConfig"));
    ASSERT_TRUE(WriteWholeFile(scenario.Tree().PelorHostDir() + L"\\EngConfig\\dp_env_mapping.json", Styled(mapping)));

    scenario.SetScriptResult(
        "[{\"type\":\"mysql\",\"ver\":\"8.0.36\",\"data\":[\"x\"]},"
        " {\"type\":\"sqlite\",\"ver\":\"3\",\"data\":[]},"
        " 5,"
        " {\"type\":\"redis\",\"ver\":\"7.0\",\"data\":[\"y\"]}]");

    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(host_init(collector, 0), 1);
    scenario.Tree().TakeLog();
    char* buffer = nullptr;
    ASSERT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);

    Json::Value stored;
    ASSERT_TRUE(Json::Reader().parse(DataFileText(scenario), stored));
    ASSERT_TRUE(stored.isArray());
    ASSERT_EQ(stored.size(), 4u);

    // One entry per existing file, in path order without regard to case; a file
    // named by several subjects passes when any of them accepts it; a name counts
    // only when the system accepts the signature carrying it.
    const Json::Value expected = ExpectedArray({
        {bin + L"\\CaseName.exe", 0, {}},
        {bin + L"\\lowercase.exe", 1, {kVendorA}},
        {bin + L"\\mysqld.exe", 0, {kVendorA}},
        {bin + L"\\other.exe", 1, {kVendorB}},
        {bin + L"\\shared1.exe", 0, {kVendorB}},
        {bin + L"\\shared2.exe", 0, {kVendorB}},
        {bin + L"\\tampered.exe", 1, {kVendorA}},
        {bin + L"\\twonames.exe", 1, {L"Tarn Test Signer", L"Tarn Second Leaf"}},
        {home + L"\\plugins\\p1\\x.exe", 0, {}},
    });
    EXPECT_EQ(Styled(stored[0]["allow_process"]), Styled(expected));
    EXPECT_EQ(stored[0]["type"].asString(), "mysql");
    EXPECT_EQ(Styled(stored[1]["allow_process"]), "[]\n");
    EXPECT_EQ(Styled(stored[2]), "5\n");  // not an object: left as it was
    EXPECT_EQ(Styled(stored[3]["allow_process"]), "[]\n");

    const auto lines = scenario.Tree().TakeLog();
    // The logging double shows the line feed of the styled "data" as U+240A.
    EXPECT_EQ(CountLines(lines, 2, L"[ZylDBCollectImpl::_AddDBSubject]处理lua脚本返回的第1条json ver[3],type[sqlite],data[[]\x240A]"),
              1u);
    EXPECT_EQ(CountLines(lines, 2, L"[ZylDBCollectImpl::_AddDBSubject]此类型:sqlite版本号:3数据库dirprotect.dat不支持"), 1u);
    EXPECT_EQ(CountLines(lines, 5, L"[ZylDBCollectImpl::_AddDBSubject]WriteJsonValue String Object fail!"), 1u);
    EXPECT_EQ(CountLines(lines, 5,
                         L"[ZylDBCollectImpl::_AddDBSubject]此类型:redis版本号:7.0"
                         L"数据库在本机上一条符合条件的主体路径都找不到(可能注册表没删，安装目录是空目录)"),
              1u);
    // sqlite's "data" is empty and the element 5 has none: the pass goes on for both.
    EXPECT_EQ(CountLines(lines, 2,
                         L"[ZylDBCollectImpl::_AddDBSubject]数据库目录为空，该版本数据库不在get_dp_info.lua支持的版本范围内"),
              2u);
    EXPECT_EQ(CountLines(lines, 2, L"[ZylDBCollectImpl::_MakeAllowProcArray]主体路径:" + bin +
                                       L"\\missing.exe 在本机上不存在，忽略此条"),
              1u);
    EXPECT_EQ(CountLines(lines, 5, L"ZylDBCollectImpl::_MakeAllowProcArray, 主体路径:" + bin +
                                       L"\\tampered.exe 的数字签名校验不通过, err[0x80096010]"),
              1u);
    EXPECT_EQ(CountLines(lines, 2, L"[ZylDBCollectImpl::_MakeAllowProcArray]主体的[Tarn Vendor A]签名在配置的主体签名列表中,验证通过"),
              1u);
    EXPECT_EQ(CountLines(lines, 2, L"[ZylDBCollectImpl::_MakeAllowProcArray]配置文件中该主体签名为空,不验证签名"), 2u);
}

namespace {

// Writes a rules file whose mysql entries are the given subjects, and a script
// result reporting one mysql installation.
void WriteMysqlRules(CollectorScenario& scenario, const Json::Value& subjects)
{
    Json::Value rules(Json::objectValue);
    rules["None"] = Json::Value(Json::arrayValue);
    rules["None"].append(Json::Value(Json::objectValue));
    rules["None"][0]["subject"] = subjects;
    const std::wstring rulesDir = scenario.Tree().PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect";
    ASSERT_TRUE(MakeDirectories(rulesDir));
    ASSERT_TRUE(WriteWholeFile(rulesDir + L"\\dirprotect.dat", Styled(rules)));
    scenario.SetScriptResult("[{\"type\":\"mysql\",\"ver\":\"8.0.36\",\"data\":[\"x\"]}]");
}

// One pass: the document it stored, or null when the pass failed or stored no array.
Json::Value PassDocument(CollectorScenario& scenario, void* collector)
{
    char* buffer = nullptr;
    if (host_collect_info(collector, &buffer) != 1) {
        return Json::Value();
    }
    host_release_info(collector, buffer);
    Json::Value stored;
    if (!Json::Reader().parse(DataFileText(scenario), stored) || !stored.isArray()) {
        return Json::Value();
    }
    return stored;
}

// The "allow_process" of a pass that stored one installation; null otherwise.
Json::Value PassAllowProcess(CollectorScenario& scenario, void* collector)
{
    const Json::Value stored = PassDocument(scenario, collector);
    return stored.size() == 1 ? stored[0]["allow_process"] : Json::Value();
}

}  // namespace

// A file signed by vendor B that also carries a forged "Tarn Vendor A" certificate
// with B's issuer, serial and key. The name read from the signature counts only
// when the certificate the system verified carries that very name.
TEST(SubjectAssembly, SignerNameCountsOnlyForTheCertificateTheSystemVerified)
{
    CollectorScenario scenario(L"assembly_forged");
    const std::wstring bin = scenario.Tree().Root() + L"\\installs\\forged";
    struct Case {
        const wchar_t* fixture;
        const wchar_t* file;
        const wchar_t* accepted;
        std::wstring read;  // the name the signature walk reads: the first certificate with B's issuer and serial
    } cases[] = {
        {L"forged_first.exe", L"first_a.exe", kVendorA, kVendorA},   // the system verifies B, not the forged A
        {L"forged_first.exe", L"first_b.exe", kVendorB, kVendorA},   // the forged name hides B
        {L"forged_second.exe", L"second_a.exe", kVendorA, kVendorB}, // B read: not accepted
    };
    Json::Value subjects(Json::arrayValue);
    std::vector<Expected> expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(PlaceFixture(c.fixture, bin + L"\\" + c.file));
        subjects.append(Subject(L"mysql", bin + L"\\" + c.file, {c.accepted}));
        expected.push_back({bin + L"\\" + c.file, 1, {c.read}});
    }
    WriteMysqlRules(scenario, subjects);

    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(host_init(collector, 0), 1);
    scenario.Tree().TakeLog();
    EXPECT_EQ(Styled(PassAllowProcess(scenario, collector)), Styled(ExpectedArray(expected)));

    const auto lines = scenario.Tree().TakeLog();
    EXPECT_EQ(CountLines(lines, 5, L"ZylDBCollectImpl::_MakeAllowProcArray, 主体路径:" + bin +
                                       L"\\first_a.exe 的数字签名校验不通过, err[0x00000000], "
                                       L"读出的签名[Tarn Vendor A], 系统验证的签名[Tarn Vendor B]"),
              1u);
    EXPECT_EQ(CountLines(lines, 2, L"[ZylDBCollectImpl::_MakeAllowProcArray]主体签名不在配置的签名列表中,验证不通过"),
              2u);
    EXPECT_EQ(CountLines(lines, 2, L"[ZylDBCollectImpl::_MakeAllowProcArray]主体的[Tarn Vendor A]签名在配置的主体签名列表中,验证通过"),
              0u);
}

namespace {

// Flips one byte of a file in place, keeping its size and its times: only the
// content tells the new file from the old one.
bool FlipByteKeepingTimes(const std::wstring& path, LONG offset)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILETIME created, accessed, written;
    unsigned char byte = 0;
    DWORD done = 0;
    bool ok = GetFileTime(file, &created, &accessed, &written) &&
              SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
              ReadFile(file, &byte, 1, &done, nullptr) && done == 1;
    byte ^= 0x01;
    ok = ok && SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
         WriteFile(file, &byte, 1, &done, nullptr) && done == 1 && SetFileTime(file, &created, &accessed, &written);
    CloseHandle(file);
    return ok;
}

}  // namespace

// Verdicts are remembered by content within the process: every pass gives the
// outcome a fresh check would give, whatever was remembered before, even when the
// file keeps its path, size and times.
TEST(SubjectAssembly, RememberedVerdictNeverOutlivesAChangeOfContent)
{
    CollectorScenario scenario(L"assembly_remembered");
    const std::wstring path = scenario.Tree().Root() + L"\\installs\\remembered\\mysqld.exe";
    Json::Value subjects(Json::arrayValue);
    subjects.append(Subject(L"mysql", path, {kVendorA}));
    WriteMysqlRules(scenario, subjects);
    ASSERT_TRUE(PlaceFixture(L"vendor_a.exe", path));

    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(host_init(collector, 0), 1);
    const std::wstring refused = L"ZylDBCollectImpl::_MakeAllowProcArray, 主体路径:" + path +
                                 L" 的数字签名校验不通过, err[0x80096010]";
    struct Step {
        const char* what;
        int change;  // 0: none, 1: flip the byte covered by the signed digest, 2: vendor B's file
        int verdict;
        std::wstring sign;
    } steps[] = {
        {"signed by A: checked and remembered", 0, 0, kVendorA},
        {"unchanged: the remembered verdict", 0, 0, kVendorA},
        {"one byte changed, same size and times", 1, 1, kVendorA},
        {"changed back: the first content again", 1, 0, kVendorA},
        {"replaced by a file of B", 2, 1, kVendorB},
    };
    for (const Step& step : steps) {
        if (step.change == 1) {
            ASSERT_TRUE(FlipByteKeepingTimes(path, 0x200)) << step.what;
        } else if (step.change == 2) {
            ASSERT_TRUE(PlaceFixture(L"vendor_b.exe", path)) << step.what;
        }
        scenario.Tree().TakeLog();
        EXPECT_EQ(Styled(PassAllowProcess(scenario, collector)), Styled(ExpectedArray({{path, step.verdict, {step.sign}}})))
            << step.what;
        EXPECT_EQ(CountLines(scenario.Tree().TakeLog(), 5, refused), step.change == 1 && step.verdict == 1 ? 1u : 0u)
            << step.what;
    }
}

// A path reached by several entries, and an installation reported twice, get the
// verdicts of the table's rules from one reading of each file per pass.
TEST(SubjectAssembly, EveryEntryReachingAPathSharesItsReading)
{
    CollectorScenario scenario(L"assembly_shared");
    const std::wstring bin = scenario.Tree().Root() + L"\\installs\\shared";
    ASSERT_TRUE(PlaceFixture(L"vendor_b.exe", bin + L"\\b.exe"));
    ASSERT_TRUE(PlaceFixture(L"forged_first.exe", bin + L"\\forged.exe"));
    Json::Value subjects(Json::arrayValue);
    subjects.append(Subject(L"mysql", bin + L"\\b.exe", {}));            // no check asked for
    subjects.append(Subject(L"mysql", bin + L"\\B.exe", {kVendorA}));    // rejected
    subjects.append(Subject(L"mysql", bin + L"\\b.exe", {kVendorB}));    // checked: accepted
    subjects.append(Subject(L"mysql", bin + L"\\forged.exe", {kVendorA}));
    subjects.append(Subject(L"mysql", bin + L"\\forged.exe", {kVendorA, kVendorB}));
    WriteMysqlRules(scenario, subjects);
    scenario.SetScriptResult("[{\"type\":\"mysql\",\"ver\":\"8.0.36\",\"data\":[\"x\"]},"
                             " {\"type\":\"mysql\",\"ver\":\"8.0.36\",\"data\":[\"x\"]}]");

    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(host_init(collector, 0), 1);
    const Json::Value stored = PassDocument(scenario, collector);
    ASSERT_EQ(stored.size(), 2u);
    const std::string expected = Styled(ExpectedArray({
        {bin + L"\\b.exe", 0, {kVendorB}},
        {bin + L"\\forged.exe", 1, {kVendorA}},
    }));
    EXPECT_EQ(Styled(stored[0]["allow_process"]), expected);
    EXPECT_EQ(Styled(stored[1]["allow_process"]), expected);
    // Each entry that matched a name still writes its own line.
    EXPECT_EQ(CountLines(scenario.Tree().TakeLog(), 5,
                         L"ZylDBCollectImpl::_MakeAllowProcArray, 主体路径:" + bin +
                             L"\\forged.exe 的数字签名校验不通过, err[0x00000000], "
                             L"读出的签名[Tarn Vendor A], 系统验证的签名[Tarn Vendor B]"),
              4u);
}

// Where folders are case-sensitive (wine's are, and so are Windows folders with
// case sensitivity turned on), "Bin\s.exe" and "bin\s.exe" are two files. Each
// keeps its own reading and verdict, whether one installation reaches both or two
// products reach one each, in either order: a file unsigned or changed after
// signing never passes, nor disappears, beside a signed file whose path differs
// from its own only in case.
TEST(SubjectAssembly, CaseVariantPathsOfTwoFilesKeepTheirOwnVerdicts)
{
    CollectorScenario scenario(L"assembly_case_variants");
    const std::wstring fixtures = ToWideString(TARN_SUBJECT_FIXTURE_DIR, CP_UTF8);
    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    ASSERT_EQ(host_init(collector, 0), 1);

    struct Variant {
        const wchar_t* folder;
        std::vector<std::wstring> otherSigns;  // read from bin\s.exe
    } variants[] = {
        {L"case_unsigned", {}},
        {L"case_tampered", {kVendorA}},
    };
    for (const Variant& variant : variants) {
        const std::wstring signedFile = fixtures + L"\\" + variant.folder + L"\\Bin\\s.exe";
        const std::wstring otherFile = fixtures + L"\\" + variant.folder + L"\\bin\\s.exe";
        const Expected signedEntry{signedFile, 0, {kVendorA}};
        const Expected otherEntry{otherFile, 1, variant.otherSigns};
        for (bool twoProducts : {false, true}) {
            for (bool signedFirst : {true, false}) {
                SCOPED_TRACE(Utf8(std::wstring(variant.folder) + (twoProducts ? L", two products" : L", one installation") +
                                  (signedFirst ? L", signed first" : L", signed second")));
                const std::wstring& first = signedFirst ? signedFile : otherFile;
                const std::wstring& second = signedFirst ? otherFile : signedFile;
                Json::Value subjects(Json::arrayValue);
                subjects.append(Subject(L"mysql", first, {kVendorA}));
                subjects.append(Subject(twoProducts ? L"postgresql" : L"mysql", second, {kVendorA}));
                WriteMysqlRules(scenario, subjects);
                scenario.SetScriptResult("[{\"type\":\"mysql\",\"ver\":\"8.0.36\",\"data\":[\"x\"]},"
                                         " {\"type\":\"postgresql\",\"ver\":\"15.4\",\"data\":[\"y\"]}]");
                const Json::Value stored = PassDocument(scenario, collector);
                ASSERT_EQ(stored.size(), 2u);

                const Expected& firstEntry = signedFirst ? signedEntry : otherEntry;
                const Expected& secondEntry = signedFirst ? otherEntry : signedEntry;
                if (twoProducts) {
                    EXPECT_EQ(Styled(stored[0]["allow_process"]), Styled(ExpectedArray({firstEntry})));
                    EXPECT_EQ(Styled(stored[1]["allow_process"]), Styled(ExpectedArray({secondEntry})));
                } else {
                    // Two entries side by side, in the order of their paths.
                    EXPECT_EQ(Styled(stored[0]["allow_process"]), Styled(ExpectedArray({signedEntry, otherEntry})));
                    EXPECT_EQ(Styled(stored[1]["allow_process"]), "[]\n");
                }
            }
        }
    }
}
