// Key building and lookup of the real-path resolvers over a mapping document, and
// the path lists of the mapping file, in both builds.
#include <gtest/gtest.h>

#include "PathVarsLog.h"
#include "pathvars/ManagerRealPath.h"

#include <string>
#include <vector>

namespace {

// Sections are searched by name in byte order, not in the order of the file.
const char kMapping[] = R"({
  "b_section": {
    "%3_5.7.26_install%": "[\"c:\\\\b\\\\mysql\"]",
    "%data%": "[\"d:\\\\data\"]",
    "%logs%": "[\"e:\\\\logs\"]",
    "%first%": "[\"f:\\\\never\"]",
    "%direct%": "[\"g:\\\\b\"]"
  },
  "a_section": {
    "%3_5.7.26_install%": "[\"c:\\\\a\\\\mysql\", \"\", \"c:\\\\a\\\\mysql2\"]",
    "%3_5.7.30_INSTALL%": "[\"c:\\\\capitals\"]",
    "%logs%": "",
    "%first%": "[]",
    "%direct%": ["g:\\a"],
    "%object%": "{\"path\": \"c:\\\\x\"}",
    "%number%": "5",
    "%string%": "\"c:\\\\x\"",
    "%notjson%": "c:\\x",
    "%mixed%": "[\"c:\\\\n\", 5, [\"c:\\\\in\"], {\"k\": \"c:\\\\o\"}, true, null, \"c:\\\\m\"]",
    "%cutobject%": "{\"path\": \"c:\\\\x\"",
    "%cut%": "[\"c:\\\\p\", \"c:\\\\q\"",
    "%padded%": " [ \"c:\\\\s\" ] "
  },
  "0_not_a_section": "[\"c:\\\\wrong\"]"
})";

struct LookupCase {
    const wchar_t* version;
    const wchar_t* rule;
    std::vector<std::wstring> paths;
};

TEST(MappingLookup, KeysAndPathLists)
{
    const ManagerRealPath manager(ParseFixture(kMapping));
    const LookupCase cases[] = {
        // Install variables: head, version and tail, looked up in lower case.
        {L"5.7.26", L"%3_[[>=]5.0]_INSTALL%", {L"c:\\a\\mysql", L"c:\\a\\mysql2"}},
        {L"5.7.26", L"%3_[[>=]5.0]_install%", {L"c:\\a\\mysql", L"c:\\a\\mysql2"}},
        {L"5.7.26", L"%3_[[<]1]_Install%", {L"c:\\a\\mysql", L"c:\\a\\mysql2"}},
        {L"5.7.25", L"%3_[[>=]5.0]_INSTALL%", {}},
        {L"5.7.26", L"%4_[[>=]5.0]_INSTALL%", {}},
        // A member written with capitals is never found.
        {L"5.7.30", L"%3_[[>=]5.0]_INSTALL%", {}},
        // Common variables: the tail alone.
        {L"5.7.26", L"%3_[[>=]5.0]_DATA%", {L"d:\\data"}},
        {L"", L"%9_[abc]_data%", {L"d:\\data"}},
        // An empty string is passed over; a non-empty one wins even when it
        // yields nothing.
        {L"1.0", L"%3_[abc]_logs%", {L"e:\\logs"}},
        {L"1.0", L"%3_[abc]_first%", {}},
        // An array written directly is no path list.
        {L"1.0", L"%3_[abc]_direct%", {L"g:\\b"}},
        {L"1.0", L"%3_[abc]_object%", {}},
        {L"1.0", L"%3_[abc]_number%", {}},
        {L"1.0", L"%3_[abc]_string%", {}},
        {L"1.0", L"%3_[abc]_notjson%", {}},
        {L"1.0", L"%3_[abc]_cutobject%", {}},
        // Elements without text are skipped; null and empty ones are dropped.
        {L"1.0", L"%3_[abc]_mixed%", {L"c:\\n", L"true", L"c:\\m"}},
        {L"1.0", L"%3_[abc]_padded%", {L"c:\\s"}},
        {L"1.0", L"%3_[abc]_nowhere%", {}},
        // A rule that does not split.
        {L"5.7.26", L"%3_[*]_INSTALL%", {}},
        {L"5.7.26", L"", {}},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rule " << ::testing::PrintToString(std::wstring(c.rule))
                                          << " version " << ::testing::PrintToString(std::wstring(c.version)));
        std::vector<std::wstring> paths = {L"stale"};
        manager.GetRealPaths(paths, c.version, c.rule);
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(MappingLookup, ListCutShortKeepsWhatTheParserGot)
{
    const ManagerRealPath manager(ParseFixture(kMapping));
    std::vector<std::wstring> paths;
    manager.GetRealPaths(paths, L"1.0", L"%3_[abc]_cut%");
    const std::vector<std::wstring> expected = {L"c:\\p", L"c:\\q"};
    EXPECT_EQ(paths, expected);
}

TEST(MappingLookup, MappingThatIsNoObjectFindsNothing)
{
    for (const char* text : {R"([{"%data%": "[\"d:\\\\data\"]"}])", R"("[\"d:\\\\data\"]")", "null"}) {
        SCOPED_TRACE(text);
        const ManagerRealPath manager(ParseFixture(text));
        std::vector<std::wstring> paths;
        manager.GetRealPaths(paths, L"1.0", L"%3_[abc]_data%");
        EXPECT_TRUE(paths.empty());
    }
}

TEST(MappingLookup, ResolversByTail)
{
    const InstallRealPath install{Json::Value()};
    const CommonRealPath common{Json::Value()};
    const std::vector<std::wstring> parts = {L"3", L"[>=]5.0", L"InStAlL"};
    EXPECT_EQ(install.MakeMappingKey(parts, L"5.7.26"), L"%3_5.7.26_InStAlL%");
    EXPECT_EQ(common.MakeMappingKey({L"3", L"[>=]5.0", L"Data"}, L"5.7.26"), L"%Data%");

    struct TailCase {
        const wchar_t* tail;
        bool install;
    };
    for (const TailCase& c : {TailCase{L"INSTALL", true}, TailCase{L"install", true}, TailCase{L"iNSTALL", true},
                              TailCase{L"DATA", false}, TailCase{L"", false}, TailCase{L"INSTALLX", false},
                              TailCase{L"INSTAL", false}}) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.tail)));
        EXPECT_EQ(install.CanHandle(c.tail), c.install);
        EXPECT_EQ(common.CanHandle(c.tail), !c.install);
        // The value's tail is not examined.
        EXPECT_EQ(install.MatchTail(L"whatever", c.tail), c.install);
        EXPECT_EQ(common.MatchTail(L"INSTALL", c.tail), !c.install);
    }
}

TEST(MappingLookup, ManagerAcceptsEveryPairOfTails)
{
    const ManagerRealPath manager{Json::Value()};
    const wchar_t* const tails[] = {L"INSTALL", L"install", L"DATA", L"", L"x"};
    for (const wchar_t* valueTail : tails) {
        for (const wchar_t* ruleTail : tails) {
            EXPECT_TRUE(manager.MatchTail(valueTail, ruleTail)) << ::testing::PrintToString(std::wstring(valueTail))
                                                                << " " << ::testing::PrintToString(std::wstring(ruleTail));
        }
    }
}

#ifndef _WIN32
TEST(MappingLookup, LinesOfAHitAndOfAListThatIsNoArray)
{
    const ManagerRealPath manager(ParseFixture(kMapping));
    std::vector<std::wstring> paths;

    PathVarsLog::Start();
    manager.GetRealPaths(paths, L"5.7.26", L"%3_[[>=]5.0]_INSTALL%");
    const std::vector<LoggedLine> hit = {
        {3, L"找到匹配key [%3_5.7.26_install%] value [[\"c:\\\\a\\\\mysql\", \"\", \"c:\\\\a\\\\mysql2\"]]"}};
    EXPECT_EQ(PathVarsLog::Take(), hit);

    // A parse that fails and leaves something other than a list is named, with
    // the key as built, not lower-cased.
    PathVarsLog::Start();
    manager.GetRealPaths(paths, L"1.0", L"%3_[abc]_CUTOBJECT%");
    const std::vector<LoggedLine> cutObject = {
        {3, L"找到匹配key [%cutobject%] value [{\"path\": \"c:\\\\x\"]"},
        {3, L"环境变量格式不对key:[%CUTOBJECT%] value: [{\"path\": \"c:\\\\x\"]"}};
    EXPECT_EQ(PathVarsLog::Take(), cutObject);

    // A whole object, and text that is no JSON and leaves nothing behind, give
    // no format line.
    PathVarsLog::Start();
    manager.GetRealPaths(paths, L"1.0", L"%3_[abc]_object%");
    manager.GetRealPaths(paths, L"1.0", L"%3_[abc]_notjson%");
    const std::vector<LoggedLine> quiet = {
        {3, L"找到匹配key [%object%] value [{\"path\": \"c:\\\\x\"}]"},
        {3, L"找到匹配key [%notjson%] value [c:\\x]"}};
    EXPECT_EQ(PathVarsLog::Take(), quiet);

    // A miss is silent; a rule that does not split is named twice.
    PathVarsLog::Start();
    manager.GetRealPaths(paths, L"1.0", L"%3_[abc]_nowhere%");
    manager.GetRealPaths(paths, L"5.7.26", L"%3_[*]_INSTALL%");
    const std::vector<LoggedLine> failures = {
        {5, L"解析失败, 规则的格式错误 [3_[*]_INSTALL]"},
        {5, L"解析失败, 传入的格式错误 [%3_[*]_INSTALL%]"}};
    EXPECT_EQ(PathVarsLog::Take(), failures);
}

TEST(MappingLookup, PathsKeepTheirCharactersThroughTheCodePage)
{
    // The native build takes every code page as UTF-8.
    const ManagerRealPath manager(ParseFixture(R"({"s": {"%data%": "[\"c:\\\\数据库\\\\实例\"]"}})"));
    std::vector<std::wstring> paths;
    manager.GetRealPaths(paths, L"1.0", L"%3_[abc]_DATA%");
    const std::vector<std::wstring> expected = {L"c:\\数据库\\实例"};
    EXPECT_EQ(paths, expected);
}
#endif

}  // namespace
