// Variable substitution and rule filtering of the configured entries.
#include <gtest/gtest.h>

#include <algorithm>

#include "SubjectFakes.h"

#include "common/Log.h"

namespace {

using Access = DBSubjectManagerTestAccess;

// A manager over one group of entries, with a fake rule filter and an empty tree.
struct Fixture {
    explicit Fixture(const std::string& entries)
        : manager(ParseRules("{\"None\":[{\"subject\":[" + entries + "]}]}"), filter, tree)
    {
        TakeLines();
    }
    FakeRuleFilter filter;
    FakeDirectoryTree tree;
    DBSubjectManager manager;
};

std::string Entry(const std::string& type, const std::string& proc, const std::string& sign = "[\"S\"]")
{
    return "{\"dbtype\":\"" + type + "\",\"proc\":\"" + proc + "\",\"sign\":" + sign + "}";
}

const std::wstring kAdded = L"此主体匹配规则，增加此条主体 [";
const std::wstring kNoRule = L"当前进程未匹配到规则，过滤掉 [";
const std::wstring kDropped = L"此主体未能匹配规则，过滤掉此条主体 [";

TEST(SubjectVariables, TrimTrailingSeparators)
{
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\a\\\\/", L"C:\\a"},  {L"C:\\a", L"C:\\a"},     {L"C:\\a/", L"C:\\a"},
        {L"C:\\a/\\/", L"C:\\a/"},  {L"C:\\a\\/\\", L"C:\\a"}, {L"\\/\\", L""},
        {L"", L""},                 {L"/a/b//", L"/a/b"},     {L"C:\\a b \\", L"C:\\a b "},
    };
    Fixture f("");
    for (const auto& c : cases) {
        std::wstring path = c.in;
        Access::Trim(f.manager, path);
        EXPECT_EQ(path, c.out) << ::testing::PrintToString(std::wstring(c.in));
    }
}

TEST(SubjectVariables, VariableIsTheSpanFromFirstToLastPercent)
{
    const struct {
        const wchar_t* path;
        bool has;
        const wchar_t* variable;
    } cases[] = {
        {L"C:\\db\\bin\\mysqld.exe", false, L""},
        {L"%X%\\bin\\mysqld.exe", true, L"%X%"},
        {L"%X%\\x\\%Y%\\y.exe", true, L"%X%\\x\\%Y%"},
        {L"C:\\a%b\\c.exe", true, L"%"},
        {L"C:\\%%\\c.exe", true, L"%%"},
        {L"%A%\\%B%\\%C%", true, L"%A%\\%B%\\%C%"},
    };
    Fixture f("");
    for (const auto& c : cases) {
        std::wstring variable = L"untouched";
        EXPECT_EQ(Access::HasVariable(f.manager, c.path, variable), c.has) << ::testing::PrintToString(std::wstring(c.path));
        EXPECT_EQ(variable, c.has ? std::wstring(c.variable) : std::wstring(L"untouched"));
    }
}

TEST(SubjectVariables, TypeCodesAndInstallVariables)
{
    const struct {
        const char* type;
        const char* ver;
        int code;
        const wchar_t* value;
    } cases[] = {
        {"mysql", "5.7.30", 2, L"%2_5.7.30_INSTALL%"},
        {"MySQL", "5.7.30", 2, L"%2_5.7.30_INSTALL%"},
        {"Microsoft SQL Server", "15.0", 1, L"%1_15.0_INSTALL%"},
        {"ORACLE", "19c", 3, L"%3_19c_INSTALL%"},
        {"mongodb", "", 4, L"%4__INSTALL%"},
        {"PostgreSQL", "12_3", 5, L"%5_12_3_INSTALL%"},
        {"redis", "6.0.9", 6, L"%6_6.0.9_INSTALL%"},
        {"sqlite", "3.0", -1, L""},
        {"", "3.0", -1, L""},
        {"mysql ", "5.7", -1, L""},
    };
    Fixture f("");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Access::TypeCode(f.manager, c.type), c.code);
        EXPECT_EQ(Access::InstallVariable(f.manager, DBInstance{c.type, c.ver}), c.value);
    }
}

TEST(SubjectVariables, ReplaceVariableTrimsAndReplacesEveryOccurrence)
{
    Fixture f("");
    EXPECT_EQ(Access::Replace(f.manager, {L"C:\\a\\\\/", L"D:\\b", L"\\"}, L"%X%\\bin\\%X%.exe", L"%X%"),
              (std::vector<std::wstring>{L"C:\\a\\bin\\C:\\a.exe", L"D:\\b\\bin\\D:\\b.exe", L"\\bin\\.exe"}));
    // A real path holding the variable text itself does not make the replacement go on.
    EXPECT_EQ(Access::Replace(f.manager, {L"C:\\%X%"}, L"%X%\\m.exe", L"%X%"),
              (std::vector<std::wstring>{L"C:\\%X%\\m.exe"}));
    // Matching is exact and case-sensitive.
    EXPECT_EQ(Access::Replace(f.manager, {L"C:\\a"}, L"%x%\\m.exe", L"%X%"),
              (std::vector<std::wstring>{L"%x%\\m.exe"}));
    EXPECT_TRUE(Access::Replace(f.manager, {}, L"%X%\\m.exe", L"%X%").empty());
}

// One entry through the substitution: what comes out, what the filter was asked,
// and the log lines.
struct SubstitutionCase {
    const char* name;
    std::string entries;
    const char* type;
    std::vector<std::wstring> admitted;   // variables the filter admits ...
    std::vector<std::wstring> realPaths;  // ... each resolving to these
    std::vector<std::wstring> candidates;
    std::vector<std::wstring> filterVariables;  // the variable text of each Filter call
    std::vector<SeenLine> lines;
};

const SubstitutionCase kSubstitutionCases[] = {
    {"no variable passes unchanged with its signers and no message",
     Entry("mysql", "C:\\\\db\\\\bin\\\\mysqld.exe", "[\"A\",\"B\"]"), "mysql", {}, {},
     {L"C:\\db\\bin\\mysqld.exe | A | B"}, {}, {}},
    {"one variable resolved to two real paths gives two candidates in order",
     Entry("mysql", "%X%\\\\bin\\\\mysqld.exe"), "mysql", {L"%X%"}, {L"C:\\a\\", L"D:\\b"},
     {L"C:\\a\\bin\\mysqld.exe | S", L"D:\\b\\bin\\mysqld.exe | S"}, {L"%X%"},
     {{2, kAdded + L"%X%\\bin\\mysqld.exe]"}}},
    {"a real path with trailing separators is trimmed",
     Entry("mysql", "%X%\\\\bin\\\\mysqld.exe"), "mysql", {L"%X%"}, {L"C:\\a\\\\/"},
     {L"C:\\a\\bin\\mysqld.exe | S"}, {L"%X%"}, {{2, kAdded + L"%X%\\bin\\mysqld.exe]"}}},
    {"two percent-delimited names are one variable",
     Entry("mysql", "%X%\\\\x\\\\%Y%\\\\y.exe"), "mysql", {L"%X%\\x\\%Y%"}, {L"E:\\e"},
     {L"E:\\e\\y.exe | S"}, {L"%X%\\x\\%Y%"}, {{2, kAdded + L"%X%\\x\\%Y%\\y.exe]"}}},
    {"a type reported with capitals finds the lower-case entries",
     Entry("mysql", "%X%\\\\m.exe"), "MySQL", {L"%X%"}, {L"C:\\m"}, {L"C:\\m\\m.exe | S"}, {L"%X%"},
     {{2, kAdded + L"%X%\\m.exe]"}}},
    {"a type outside the table finds nothing and asks no filter",
     Entry("mysql", "%X%\\\\m.exe"), "sqlite", {L"%X%"}, {L"C:\\m"}, {}, {}, {}},
    {"a rejected entry gives two lines in order, after the filter's own",
     Entry("mysql", "%X%\\\\m.exe"), "mysql", {}, {}, {}, {L"%X%"},
     {{5, L"[filter]said no"}, {5, kNoRule + L"%X%\\m.exe]"}, {5, kDropped + L"%X%\\m.exe]"}}},
    {"an admitted entry without real paths is dropped the same way",
     Entry("mysql", "%X%\\\\m.exe"), "mysql", {L"%X%"}, {}, {}, {L"%X%"},
     {{5, kNoRule + L"%X%\\m.exe]"}, {5, kDropped + L"%X%\\m.exe]"}}},
    {"every entry asks the filter afresh; a dropped one does not stop the others",
     Entry("mysql", "%A%\\\\a.exe") + "," + Entry("mysql", "C:\\\\plain.exe", "[]") + "," +
         Entry("mysql", "%B%\\\\b.exe", "[\"T\"]"),
     "mysql", {L"%B%"}, {L"C:\\b"}, {L"C:\\plain.exe", L"C:\\b\\b.exe | T"}, {L"%A%", L"%B%"},
     {{5, L"[filter]said no"},
      {5, kNoRule + L"%A%\\a.exe]"},
      {5, kDropped + L"%A%\\a.exe]"},
      {2, kAdded + L"%B%\\b.exe]"}}},
};

TEST(SubjectVariables, SubstitutionAndFiltering)
{
    for (const SubstitutionCase& c : kSubstitutionCases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.entries);
        for (const std::wstring& variable : c.admitted) {
            f.filter.Admit(variable, L"%2_[[>=]5.0]_INSTALL%" + variable, c.realPaths);
        }
        // Stands for the rule filter's own messages on a rejection, which come
        // before ours.
        f.filter.onFilter = [&c](const std::wstring& variable) {
            if (std::find(c.admitted.begin(), c.admitted.end(), variable) == c.admitted.end()) {
                LogLine(kLogLevelError, kLogModule, L"filter") << L"said no";
            }
        };

        Access::SetInstance(f.manager, c.type, "5.7.30");
        std::vector<DBSubject> out;
        Access::GetSubjectsOfType(f.manager, c.type, out);

        EXPECT_EQ(Describe(out), c.candidates);
        std::vector<std::wstring> asked;
        for (const auto& call : f.filter.filterCalls) {
            asked.push_back(call.variable);
            EXPECT_EQ(call.value, L"%2_5.7.30_INSTALL%");
        }
        EXPECT_EQ(asked, c.filterVariables);
        // Resolving gets the version as reported and the text the filter left.
        for (const auto& call : f.filter.resolveCalls) {
            EXPECT_EQ(call.version, "5.7.30");
            EXPECT_EQ(call.rule.rfind(L"%2_[[>=]5.0]_INSTALL%", 0), 0u);
        }
        if (kLogObservable) {
            EXPECT_EQ(TakeLines(), c.lines);
        }
    }
}

TEST(SubjectVariables, OutAlreadyHoldingCandidatesKeepsThem)
{
    Fixture f(Entry("redis", "C:\\\\r.exe"));
    Access::SetInstance(f.manager, "redis", "6.0");
    std::vector<DBSubject> out{DBSubject{L"earlier", {}}};
    Access::GetSubjectsOfType(f.manager, "redis", out);
    EXPECT_EQ(Describe(out), (std::vector<std::wstring>{L"earlier", L"C:\\r.exe | S"}));
}

}  // namespace
