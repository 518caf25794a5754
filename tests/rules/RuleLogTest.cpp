#include <gtest/gtest.h>

#include "rules/ComparisonRules.h"
#include "rules/ExpressionRuleFactory.h"

#include <string>
#include <vector>

#include "../support/SinkLog.h"

namespace {

// Reads back the lines that the steps of a test wrote, in order. The native build
// keeps them in memory; the Windows build has no reader yet, so there only the
// results are checked.
class LogReader {
public:
#ifndef _WIN32
    static bool Available() { return true; }
    static void Start() { StartSinkLog(); }
    static std::vector<LoggedLine> Take()
    {
        return TakeSinkLines([](const std::wstring&) { return true; });
    }
#else
    static bool Available() { return false; }
    static void Start() {}
    static std::vector<LoggedLine> Take() { return {}; }
#endif
};

struct LogCase {
    const char* rule;
    const char* value;  // null: the rule does not parse and is not asked
    bool matches;
    std::vector<LoggedLine> lines;  // parse lines first, then evaluation lines
};

const LogCase kLogCases[] = {
    {"[>=]5.7", "5.8", true,
     {{2, L"enter value :[5.8]  rule:[5.7]"},
      {3, L"此位置已匹配，仍需要继续匹配。value:[5] rule:[5]"},
      {3, L"此位置已匹配，直接返回true。value:[8] rule:[7]"}}},
    {"[==]5.7", "5.8", false,
     {{2, L"enter value :[5.8]  rule:[5.7]"},
      {3, L"此位置已匹配，仍需要继续匹配。value:[5] rule:[5]"},
      {5, L"此位置已不匹配，直接返回false。value:[8] rule:[7]"}}},
    {"[==]5.*", "5.7", true,
     {{2, L"enter value :[5.7]  rule:[5.*]"},
      {3, L"此位置已匹配，仍需要继续匹配。value:[5] rule:[5]"},
      {2, L"此位置rule匹配到*，continue"},
      {3, L"没有出现未匹配"}}},
    {"[<]5.0", "5", true,
     {{2, L"enter value :[5]  rule:[5.0]"},
      {3, L"此位置已匹配，仍需要继续匹配。value:[5] rule:[5]"},
      {3, L"待处理位置比规则位置少,返回[1]"}}},
    {"[>]5.0", "5", false,
     {{2, L"enter value :[5]  rule:[5.0]"},
      {3, L"此位置已匹配，仍需要继续匹配。value:[5] rule:[5]"},
      {3, L"待处理位置比规则位置少,返回[0]"}}},
    // A longer value is decided without a line of its own.
    {"[>=]5", "5.1", true,
     {{2, L"enter value :[5.1]  rule:[5]"},
      {3, L"此位置已匹配，仍需要继续匹配。value:[5] rule:[5]"}}},
    {"[>=]5", "..", false,
     {{2, L"enter value :[..]  rule:[5]"}, {5, L"rule或者value 为空"}}},
    {"[!=]*", "", false,
     {{2, L"enter value :[]  rule:[*]"}, {5, L"rule或者value 为空"}}},
    // Evaluation stops once the answer is known.
    {"[>=]1||[>=]2", "5", true,
     {{2, L"enter value :[5]  rule:[1]"}, {3, L"此位置已匹配，直接返回true。value:[5] rule:[1]"}}},
    {"[<]1&&[>=]0", "5", false,
     {{2, L"enter value :[5]  rule:[1]"}, {5, L"此位置已不匹配，直接返回false。value:[5] rule:[1]"}}},
    // Parse failures, from the bottom up.
    {"5.0", nullptr, false, {{5, L"不支持的操作符，返回false, csExp : [5.0]"}}},
    {"[>=]5.0&&8", nullptr, false,
     {{5, L"不支持的操作符，返回false, csExp : [8]"}, {5, L"解析失败, csExp : [[>=]5.0&&8]"}}},
    {"[>=]", nullptr, false,
     {{5, L"规则解析失败 无法找到\"]\"之后的有效值:[>=]"},
      {5, L"不支持的类型 无有效条件值:[>=]"},
      {5, L"解析失败, csExp : [[>=]]"},
      {5, L"解析失败, csExp : [[>=]]"}}},
    // Each level hands its pieces down untrimmed.
    {" [<]3 && [>=5 ||[>]1", nullptr, false,
     {{5, L"规则解析失败 无法找到\"]\":[>=5"},
      {5, L"不支持的类型 无有效条件值:[>=5"},
      {5, L"解析失败, csExp : [ [>=5]"},
      {5, L"解析失败, csExp : [[<]3 && [>=5 ]"}}},
};

TEST(RuleLog, LinesAndLevelsOfParsingAndEvaluation)
{
    ExpressionRuleFactory factory;
    for (const LogCase& c : kLogCases) {
        SCOPED_TRACE(::testing::Message() << "rule [" << c.rule << "]");
        LogReader::Start();
        OwnedRule rule(factory.CreateRule(c.rule));
        EXPECT_EQ(static_cast<bool>(rule), c.value != nullptr);
        bool matches = false;
        if (rule && c.value != nullptr) {
            matches = rule->IsMatch(c.value);
        }
        EXPECT_EQ(matches, c.matches);
        if (LogReader::Available()) {
            EXPECT_EQ(LogReader::Take(), c.lines);
        }
    }
}

TEST(RuleLog, ComparisonRuleRefusesAnotherOperator)
{
    LogReader::Start();
    OwnedRule rule(new GreaterAndEqualExpressionRule());
    EXPECT_FALSE(rule->ParseExpression(" [<]5 "));
    if (LogReader::Available()) {
        const std::vector<LoggedLine> expected = {{5, L"不支持的类型 :[<]5"}};
        EXPECT_EQ(LogReader::Take(), expected);
    }
}

}  // namespace
