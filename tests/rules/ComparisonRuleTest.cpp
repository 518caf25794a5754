#include <gtest/gtest.h>

#include "rules/ComparisonRules.h"

#include <string>
#include <typeinfo>

namespace {

OwnedRule MakeRule(const std::string& op)
{
    if (op == ">=") return OwnedRule(new GreaterAndEqualExpressionRule());
    if (op == ">") return OwnedRule(new GreaterExpressionRule());
    if (op == "<=") return OwnedRule(new LessAndEqualExpressionRule());
    if (op == "<") return OwnedRule(new LessExpressionRule());
    if (op == "!=") return OwnedRule(new NotExpressionRule());
    if (op == "==") return OwnedRule(new EqualExpressionRule());
    return OwnedRule();
}

// For each operator: what it answers when the value part is greater, equal or
// less at the deciding position, and when the value is longer or shorter than an
// otherwise equal condition.
struct OperatorRow {
    const char* op;
    bool greater, equal, less, longer, shorter;
};
const OperatorRow kOperators[] = {
    {">=", true, true, false, true, false},
    {">", true, false, false, true, false},
    {"<=", false, true, true, false, true},
    {"<", false, false, true, false, true},
    {"!=", true, false, true, true, true},
    {"==", false, true, false, false, false},
};

// One condition and a value for each column above. The numeric set is chosen so
// that comparing its parts as text would give other answers (10 vs 7, 07 vs 7).
struct ValueSet {
    const char* condition;
    const char* greater;
    const char* equal;
    const char* less;
    const char* longer;
    const char* shorter;
};
const ValueSet kValueSets[] = {
    {"5.7", "5.10", "5.07", "5.6", "5.7.0", "5"},
    {"5.7a", "5.7b", "5.7A", "5.7", "5.7a.1", "5"},
};

TEST(ComparisonRule, OutcomeOfEveryOperatorForEveryPositionAndLength)
{
    for (const OperatorRow& row : kOperators) {
        for (const ValueSet& set : kValueSets) {
            OwnedRule rule = MakeRule(row.op);
            ASSERT_TRUE(rule);
            const std::string condition = std::string("[") + row.op + "]" + set.condition;
            ASSERT_TRUE(rule->ParseExpression(condition)) << condition;
            const struct {
                const char* value;
                bool expected;
            } checks[] = {
                {set.greater, row.greater}, {set.equal, row.equal},     {set.less, row.less},
                {set.longer, row.longer},   {set.shorter, row.shorter},
            };
            for (const auto& check : checks) {
                EXPECT_EQ(rule->IsMatch(check.value), check.expected)
                    << condition << " with value [" << check.value << "]";
            }
        }
    }
}

TEST(ComparisonRule, ParseKeepsWhatFollowsTheLastBracket)
{
    struct Case {
        const char* text;
        bool parses;
        const wchar_t* conditionValue;
    };
    const Case cases[] = {
        {"[>=]5.7", true, L"5.7"},
        {"  [>=]5.7\r\n", true, L"5.7"},
        {"[>=] 5.7", true, L" 5.7"},      // the value is not trimmed again
        {"[>=]5.7\n ", true, L"5.7\n"},    // the space covered the line feed in its pass
        {"[>=]5.7\t", true, L"5.7\t"},     // tabs are not blanks here
        {"x>=]5", true, L"5"},            // no "[" needed
        {"[[>=]]5", true, L"5"},
        {"[>=]*", true, L"*"},
        {"[>=]5]", false, L""},           // nothing after the last "]"
        {"[>=]", false, L""},
        {"[>=]  ", false, L""},
        {">=5", false, L""},              // no "]"
        {"[>=5", false, L""},
        {"[<]5", false, L""},             // not this class's operator
        {"", false, L""},
    };
    for (const Case& c : cases) {
        GreaterAndEqualExpressionRule* rule = new GreaterAndEqualExpressionRule();
        OwnedRule owner(rule);
        EXPECT_EQ(rule->ParseExpression(c.text), c.parses) << "[" << c.text << "]";
        EXPECT_EQ(rule->ConditionValue(), c.conditionValue) << "[" << c.text << "]";
        // The text is kept with the value, trimmed, and only on success.
        std::string trimmed = c.text;
        trimmed.erase(0, trimmed.find_first_not_of(" \r\n"));
        EXPECT_EQ(rule->ConditionText().empty(), !c.parses) << "[" << c.text << "]";
        if (c.parses) {
            EXPECT_EQ(trimmed.compare(0, rule->ConditionText().size(), rule->ConditionText()), 0) << c.text;
        }
        EXPECT_STREQ(rule->OperatorText(), ">=");
    }
}

TEST(ComparisonRule, IsSupportIsAPlainSubstringSearch)
{
    struct Case {
        const char* op;
        const char* text;
        bool supported;
    };
    const Case cases[] = {
        {">=", "[>=]5", true},  {">=", "[>]5", false},  {">=", "[=>]5", false},
        {">", "[>=]5", true},   {">", "[=>]5", true},   {">", "[==]a>b", true},
        {"<=", "[<=]5", true},  {"<=", "[<]5", false},
        {"<", "[<=]5", true},   {"<", "5", false},
        {"!=", "[!=]5", true},  {"!=", "[!]=5", false},
        {"==", "[==]5", true},  {"==", "[=]5", false},  {"==", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeRule(c.op)->IsSupport(c.text), c.supported) << c.op << " in [" << c.text << "]";
    }
}

TEST(ComparisonRule, CreateInstanceGivesAnEmptyRuleOfTheSameClass)
{
    for (const OperatorRow& row : kOperators) {
        OwnedRule original = MakeRule(row.op);
        ASSERT_TRUE(original->ParseExpression(std::string("[") + row.op + "]5.7"));
        OwnedRule copy(original->CreateInstance());
        ASSERT_TRUE(copy);
        const IRuleMatch& made = *copy;
        const IRuleMatch& from = *original;
        EXPECT_TRUE(typeid(made) == typeid(from)) << row.op;
        auto* comparison = dynamic_cast<CExpressionRuleAbstract*>(copy.get());
        ASSERT_NE(comparison, nullptr);
        EXPECT_TRUE(comparison->ConditionValue().empty()) << row.op;
        // An empty condition refuses every value.
        EXPECT_FALSE(copy->IsMatch("5.7")) << row.op;
    }
}

TEST(ComparisonRule, LongDigitRunsSaturateAtTheLargest32BitNumber)
{
    struct Case {
        const wchar_t* digits;
        int number;
    };
    const Case cases[] = {
        {L"0", 0},
        {L"007", 7},
        {L"2147483646", 2147483646},
        {L"2147483647", 2147483647},
        {L"2147483648", 2147483647},
        {L"99999999999", 2147483647},
        {L"000000000000000000002147483647", 2147483647},
        {L"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CExpressionRuleAbstract::ParsePositionNumber(c.digits), c.number) << c.digits;
    }
}

}  // namespace
