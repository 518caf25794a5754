// Matching value texts against rule texts, and resolving a matched rule, in both
// builds: the filter is given its own path-variable manager and no rules file.
#include <gtest/gtest.h>

#include "PathVarsLog.h"
#include "pathvars/ManagerRealPath.h"
#include "pathvars/RuleFilter.h"

#include <string>
#include <vector>

namespace {

class RuleMatching : public ::testing::Test {
protected:
    RuleMatching()
        : paths(ParseFixture(R"({"s": {"%3_10.2.4_install%": "[\"c:\\\\db\\\\10\"]",
                                       "%data%": "[\"d:\\\\data\", \"e:\\\\data\"]"}})")),
          filter(L"c:\\nowhere\\dirprotect.dat", &paths)
    {
    }

    const ManagerRealPath paths;
    const RuleFilter filter;
};

struct MatchCase {
    const wchar_t* value;
    const wchar_t* rule;
    bool matches;
};

TEST_F(RuleMatching, OneRuleAgainstOneValue)
{
    const MatchCase cases[] = {
        {L"%3_10.2.4_INSTALL%", L"%3_[[>=]10.0]_INSTALL%", true},
        {L"%3_10.2.4_INSTALL%", L"%3_[[>=]10.0&&[<]11]_INSTALL%", true},
        {L"%3_11.0_INSTALL%", L"%3_[[>=]10.0&&[<]11]_INSTALL%", false},
        {L"%3_9.6_INSTALL%", L"%3_[[<]5||[>=]9]_INSTALL%", true},
        {L"%4_10.2.4_INSTALL%", L"%3_[[>=]10.0]_INSTALL%", false},
        {L"%33_10.2.4_INSTALL%", L"%3_[[>=]10.0]_INSTALL%", false},
        // Heads compare without regard to case; tails are not compared.
        {L"%Ab_10.2_INSTALL%", L"%aB_[[>=]10.0]_INSTALL%", true},
        {L"%3_10.2.4_INSTALL%", L"%3_[[>=]10.0]_DATA%", true},
        {L"%3_10.2.4_%", L"%3_[[>=]10.0]_install%", true},
        // A one-character version, or a rule that does not split.
        {L"%3_9_INSTALL%", L"%3_[[>=]1]_INSTALL%", false},
        {L"%3_10.2.4_INSTALL%", L"%3_[*]_INSTALL%", false},
        // An expression that makes no rule object.
        {L"%3_10.2.4_INSTALL%", L"%3_[10.0]_INSTALL%", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::wstring(c.value)) << " with "
                                          << ::testing::PrintToString(std::wstring(c.rule)));
        EXPECT_EQ(filter.MatchRule(c.value, c.rule), c.matches);
    }
}

struct ListCase {
    const char* list;  // JSON text
    const wchar_t* value;
    const wchar_t* variable;  // after the call; the call starts with %xyz%
};

TEST_F(RuleMatching, FirstFittingRuleOfAList)
{
    const ListCase cases[] = {
        {R"(["%3_[[>=]10.0]_INSTALL%"])", L"%3_10.2.4_INSTALL%", L"%3_[[>=]10.0]_INSTALL%"},
        {R"(["%3_[[>=]10.0]_INSTALL%"])", L"%4_10.2.4_INSTALL%", nullptr},
        {R"(["%3_[*]_INSTALL%", "%3_[[>=]10.0]_INSTALL%", "%3_[[>=]1]_INSTALL%"])", L"%3_10.2.4_INSTALL%",
         L"%3_[[>=]10.0]_INSTALL%"},
        {R"(["%3_[[<]10]_INSTALL%", "%3_[[>=]10]_DATA%"])", L"%3_10.2.4_INSTALL%", L"%3_[[>=]10]_DATA%"},
        // Elements without text are skipped; the rest of the list is kept.
        {R"([5, ["%3_[[>=]1]_INSTALL%"], {"r": 1}, null, "%3_[[>=]1]_INSTALL%"])", L"%3_10.2.4_INSTALL%",
         L"%3_[[>=]1]_INSTALL%"},
        {R"(["%3_[[>=]1]_INSTALL%"])", L"%3_9_INSTALL%", nullptr},
        {R"([])", L"%3_10.2.4_INSTALL%", nullptr},
        {R"({"a": "%3_[[>=]1]_INSTALL%"})", L"%3_10.2.4_INSTALL%", nullptr},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.list << " with " << ::testing::PrintToString(std::wstring(c.value)));
        std::wstring variable = L"%xyz%";
        EXPECT_EQ(filter.MatchAnyRule(ParseFixture(c.list), c.value, variable), c.variable != nullptr);
        EXPECT_EQ(variable, c.variable != nullptr ? c.variable : L"%xyz%");
    }
}

TEST_F(RuleMatching, MatchedRuleResolvesThroughTheManager)
{
    struct ResolveCase {
        const char* version;
        const wchar_t* rule;
        std::vector<std::wstring> paths;
    };
    const ResolveCase cases[] = {
        {"10.2.4", L"%3_[[>=]10.0]_INSTALL%", {L"c:\\db\\10"}},
        {"10.2.5", L"%3_[[>=]10.0]_INSTALL%", {}},
        {"10.2.4", L"%3_[[>=]10.0]_DATA%", {L"d:\\data", L"e:\\data"}},
        // The variable as a "*" value leaves it: it does not split.
        {"10.2.4", L"%xyz%", {}},
    };
    for (const ResolveCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.rule)));
        std::vector<std::wstring> paths = {L"stale"};
        filter.ResolveRulePaths(paths, c.version, c.rule);
        EXPECT_EQ(paths, c.paths);
    }
}

// A "mapping" section read once gives every call the answer a fresh read of the
// same file would give.
TEST_F(RuleMatching, FilterOverTheSectionOfOneRead)
{
    struct SectionCase {
        const char* document;  // JSON text of the rules file as read
        bool parsed;           // whether the whole file parsed
        bool admitted;
    };
    const SectionCase cases[] = {
        {R"({"mapping": {"%xyz%": ["%3_[[>=]10.0]_INSTALL%"]}})", true, true},
        {R"({"mapping": {"%xyz%": ["%3_[[<]10.0]_INSTALL%"]}})", true, false},
        // What a file that parsed only in part left behind is not used.
        {R"({"mapping": {"%xyz%": ["%3_[[>=]10.0]_INSTALL%"]}})", false, false},
        {R"({"mapping": [{"%xyz%": ["%3_[[>=]10.0]_INSTALL%"]}]})", true, false},
        {R"({"mapping": null})", true, false},
        {R"({"mapping": {"%xyz%": "%3_[[>=]10.0]_INSTALL%"}})", true, false},
        {R"([{"mapping": {"%xyz%": ["%3_[[>=]10.0]_INSTALL%"]}}])", true, false},
        {"null", true, false},
    };
    for (const SectionCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.document << (c.parsed ? "" : " (parsed in part)"));
        const RulesMapping mapping(ParseFixture(c.document), c.parsed);
        // Several calls over one read, the variable in any case.
        for (const wchar_t* asked : {L"%xyz%", L"%XYZ%", L"%xyz%"}) {
            std::wstring variable = asked;
            EXPECT_EQ(filter.Filter(L"%3_10.2.4_INSTALL%", variable, mapping), c.admitted);
            EXPECT_EQ(variable, c.admitted ? L"%3_[[>=]10.0]_INSTALL%" : asked);
        }
    }
    // The value alone decides without any section.
    std::wstring variable = L"%xyz%";
    EXPECT_TRUE(filter.Filter(L"%3_*_INSTALL%", variable, RulesMapping()));
    EXPECT_EQ(variable, L"%xyz%");
    EXPECT_FALSE(filter.Filter(L"3_10.2_INSTALL", variable, RulesMapping()));
}

#ifndef _WIN32
TEST_F(RuleMatching, LinesOfAFilterOverOneRead)
{
    const RulesMapping mapping(ParseFixture(R"({"mapping": {"%xyz%": ["%3_[[>=]10.0]_INSTALL%"], "%e%": []}})"),
                               true);
    struct LineCase {
        const wchar_t* value;
        const wchar_t* variable;
        std::vector<LoggedLine> lines;
    };
    const LineCase cases[] = {
        {L"%3_10.2.4_INSTALL%", L"%XYZ%",
         {{3, L"规则匹配成功rule :  [%3_[[>=]10.0]_INSTALL%]  value:  [%3_10.2.4_INSTALL%]"},
          {3, L"匹配成功  [%3_10.2.4_INSTALL%] "}}},
        {L"%3_9.1_INSTALL%", L"%xyz%",
         {{5, L"规则匹配失败value :  [%3_9.1_INSTALL%] "}, {5, L"匹配失败  [%3_9.1_INSTALL%] "}}},
        {L"%3_10.2.4_INSTALL%", L"%e%", {{5, L"[错误的配置]无法获取有效mapping环境变量"}}},
        {L"%3_10.2.4_INSTALL%", L"%nope%",
         {{5, L"未获取到映射变量列表  [%nope%] "}, {5, L"[错误的配置]无法获取有效mapping环境变量"}}},
        {L"%3_*_INSTALL%", L"%nope%", {{3, L"如果包含[*]，则不会被过滤   [%3_*_INSTALL%] "}}},
        {L"3_10.2_INSTALL", L"%xyz%",
         {{5, L"[错误的配置]，不包含[%]，则不用进行下述版本号判断  [3_10.2_INSTALL] "}}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.value)));
        PathVarsLog::Start();
        std::wstring variable = c.variable;
        filter.Filter(c.value, variable, mapping);
        EXPECT_EQ(PathVarsLog::Take(), c.lines);
    }
}

TEST_F(RuleMatching, LinesOfAnAcceptedAndARejectedValue)
{
    const Json::Value list = ParseFixture(R"(["%3_[*]_INSTALL%", "%4_[[>=]1]_INSTALL%", "%3_[[>=]10.0]_INSTALL%"])");

    PathVarsLog::Start();
    std::wstring variable = L"%xyz%";
    EXPECT_TRUE(filter.MatchAnyRule(list, L"%3_10.2.4_INSTALL%", variable));
    const std::vector<LoggedLine> accepted = {
        {5, L"解析失败, 规则的格式错误 [3_[*]_INSTALL]"},
        {5, L"解析失败, 规则格式错误 [%3_[*]_INSTALL%]"},
        {5, L"规则匹配失败value :  [%3_10.2.4_INSTALL%]  rule:  [%4_[[>=]1]_INSTALL%]"},
        {3, L"规则匹配成功rule :  [%3_[[>=]10.0]_INSTALL%]  value:  [%3_10.2.4_INSTALL%]"},
    };
    EXPECT_EQ(PathVarsLog::Take(), accepted);

    PathVarsLog::Start();
    variable = L"%xyz%";
    EXPECT_FALSE(filter.MatchAnyRule(list, L"%3_9_INSTALL%", variable));
    const std::vector<LoggedLine> rejected = {
        {5, L"解析失败, 规则的格式错误 [3_9_INSTALL]"},
        {5, L"解析失败, 传入的格式错误 [%3_9_INSTALL%]"},
        {5, L"解析失败, 规则的格式错误 [3_9_INSTALL]"},
        {5, L"解析失败, 传入的格式错误 [%3_9_INSTALL%]"},
        {5, L"解析失败, 规则的格式错误 [3_9_INSTALL]"},
        {5, L"解析失败, 传入的格式错误 [%3_9_INSTALL%]"},
        {5, L"规则匹配失败value :  [%3_9_INSTALL%] "},
    };
    EXPECT_EQ(PathVarsLog::Take(), rejected);

    // An expression that gives no rule object.
    PathVarsLog::Start();
    EXPECT_FALSE(filter.MatchRule(L"%3_10.2.4_INSTALL%", L"%3_[10.0]_INSTALL%"));
    const std::vector<LoggedLine> noRule = {{5, L"p_RuleMatch parse失败 :"}};
    EXPECT_EQ(PathVarsLog::Take(), noRule);
}
#endif

}  // namespace
