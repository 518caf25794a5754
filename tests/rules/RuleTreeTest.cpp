#include <gtest/gtest.h>

#include "rules/AndExpressionRule.h"
#include "rules/CExpressionRuleAbstract.h"
#include "rules/ExpressionRuleFactory.h"
#include "rules/OrExpressionRule.h"

#include <string>
#include <thread>
#include <vector>

namespace {

struct Case {
    const char* rule;
    const char* value;
    bool parses;  // false: the factory gives no rule, which counts as no match
    bool matches;
};

// Every case goes through the factory, as the rule filter uses it.
const Case kCases[] = {
    // Conditions joined by && and alternatives by ||.
    {"[>=]5.0&&[<]6", "5.7", true, true},
    {"[>=]5.0&&[<]6", "6.1", true, false},
    {"[<]5||[>=]7", "6", true, false},
    {"[<]5||[>=]7", "7.0.1", true, true},
    {"[>=]5.0&&[<]8||[==]9.1", "9.1", true, true},
    {"[>=]5.0&&[<]8||[==]9.1", "8.0", true, false},
    // Longer and shorter values.
    {"[>=]5.7", "5.7.31", true, true},
    {"[==]5.7", "5.7.31", true, false},
    {"[<=]5.7", "5.7.31", true, false},
    {"[!=]5.7", "5.7.0", true, true},
    {"[<]5.0", "5", true, true},
    {"[<=]5.0", "5", true, true},
    {"[>]5.0", "5", true, false},
    {"[==]5.7", "5.7", true, true},
    {"[==]5.7", "5.8", true, false},
    {"[!=]5.7", "5.7", true, false},
    // "*" as the whole condition holds for every non-empty value, whatever the operator.
    {"[>=]*", "1", true, true},
    {"[>]*", "0.0.0", true, true},
    {"[<=]*", "99.1", true, true},
    {"[<]*", "0", true, true},
    {"[!=]*", "*", true, true},
    {"[==]*", "abc.def", true, true},
    {"[==]*", "", true, false},
    {"[!=]*", "..", true, false},
    // "*" in one position skips that position only.
    {"[==]5.*", "5.7", true, true},
    {"[==]5.*", "5.7.1", true, false},
    {"[==]5.*", "6.7", true, false},
    {"[>=]5.*.3", "5.0.3", true, true},
    {"[>=]5.*.3", "5.99.2", true, false},
    {"[==]7*", "7*", true, true},  // a star inside a longer part is plain text
    {"[==]7*", "71", true, false},
    // Numbers where both parts are digits, text otherwise.
    {"[>]8", "10", true, true},
    {"[<]8", "10.0.1", true, false},
    {"[==]5.07", "5.7", true, true},
    {"[==]010", "10", true, true},
    {"[==]v5", "V5", true, true},
    {"[>=]5.7a", "5.7b", true, true},
    {"[<]7b", "7a", true, true},
    {"[>]7", "7a", true, true},  // text: "7a" follows "7"
    {"[<]7a", "10", true, true},  // text: "1" comes before "7"
    // Digit runs beyond 32 bits compare as 2147483647.
    {"[==]2147483647", "99999999999", true, true},
    {"[>]2147483646", "99999999999", true, true},
    {"[<]99999999999", "2147483648", true, false},
    // Empty value and dots-only value are refused by every operator.
    {"[>=]5", "", true, false},
    {"[<=]5", "...", true, false},
    {"[!=]5", ".", true, false},
    {"[<]5", "", true, false},
    // Conditions without "]" or with nothing after it.
    {"[>=5", "6", false, false},
    {">=5", "6", false, false},
    {"=>5", "6", false, false},
    {"[>=]", "6", false, false},
    {"[>=]5]", "6", false, false},
    {"[==]5.7&&[<=]", "5.7", false, false},
    // The blank after "]" belongs to the condition value: " 5" is text.
    {"[==] 5.7", "5.7", true, false},
    {"[>=] 5.7", "1.0", true, true},
    // ">=" is recognised before ">", "<=" before "<"; the value part is searched too.
    {"[>=]5", "5", true, true},
    {"[<=]5", "5", true, true},
    {"[=>]5", "5", true, false},
    {"[=>]5", "6", true, true},
    {"[=<]5", "4", true, true},
    {"[=<]5", "5", true, false},
    {"[==]a>b", "a>b", true, false},
    {"[==]a>b", "a>c", true, true},
    // Empty pieces around || and &&.
    {"[>=]5.0||||[<]3", "2", true, true},
    {"[>=]5.0||||[<]3", "4", true, false},
    {"||[>=]5.0", "6", true, true},
    {"[>=]5.0||", "4", true, false},
    {"[>=]5&&&&[<]6", "5.5", true, true},
    {"[>=]5&&&&[<]6", "6", true, false},
    {"&&[>=]5&&", "5", true, true},
    {"[<]3|| && [>=]5", "7", true, true},
    // Blanks, line feeds and carriage returns around operators and at the ends.
    {" [>=]5.0 && [<]6 ", "5.7", true, true},
    {" [>=]5.0 && [<]6 ", "6.1", true, false},
    {"\r\n[<]3 ||  [>=]5\r\n", "5", true, true},
    {"[==]5.7 ", "5.7", true, true},
    {"[==]5.7", "5.7 ", true, false},  // the value is not trimmed
    {"[>=]5.0\t", "5.0", true, false},  // nor are tabs: "0\t" is text after "0"
    // A text without alternatives parses and refuses every value.
    {"", "5", true, false},
    {"   ", "5", true, false},
    {" \r\n", "5", true, false},
    // Each blank has its own trim pass: here the spaces cover the line end while
    // it could have been removed, and the "\r\n" left over is no condition.
    {"  \r\n ", "5", false, false},
    {"||", "5", true, false},
    // A failing alternative anywhere gives no rule at all.
    {"5.0", "5.0", false, false},
    {"&&", "5", false, false},
    {"[>=]5||x", "6", false, false},
    {"x||[>=]5", "6", false, false},
    {"[<]3||[>=]5||[==]", "6", false, false},
    {"[>=]5.0&&8", "9", false, false},
    {"[>=]5||&&", "6", false, false},
    // A piece of blanks only is not empty: it is an alternative without operator.
    {"|| ||", "5", false, false},
    {"[>=]5 || || [<]3", "6", false, false},
};

TEST(RuleTree, EvaluatesRuleTextsAgainstVersionValues)
{
    ExpressionRuleFactory factory;
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "rule [" << c.rule << "] value [" << c.value << "]");
        OwnedRule rule(factory.CreateRule(c.rule));
        EXPECT_EQ(static_cast<bool>(rule), c.parses);
        if (rule) {
            EXPECT_EQ(rule->IsMatch(c.value), c.matches);
            // Asking again gives the same answer.
            EXPECT_EQ(rule->IsMatch(c.value), c.matches);
        }
    }
}

TEST(RuleTree, ParsedStructureAndWhatAFailedParseKeeps)
{
    // The classes themselves keep what they parsed before a failing piece; only
    // the factory refuses to hand such a rule out.
    struct Answer {
        const char* value;
        bool matches;
    };
    struct StructureCase {
        const char* text;
        bool parses;
        size_t alternatives;
        std::vector<Answer> answers;
    };
    const StructureCase cases[] = {
        {"[>=]5.0||||[<]3", true, 2, {{"2", true}, {"4", false}, {"5.0", true}}},
        {"||[>=]5.0", true, 1, {{"5.0", true}, {"4", false}}},
        {"", true, 0, {{"5", false}, {"0", false}}},
        {"[>=]5||x", false, 1, {{"6", true}, {"4", false}}},
        {"x||[>=]5", false, 0, {{"6", false}}},
        {"[<]3||[>=]5&&8||[==]9", false, 1, {{"2", true}, {"6", false}, {"9", false}}},
    };
    for (const StructureCase& c : cases) {
        SCOPED_TRACE(c.text);
        OrExpressionRule* root = new OrExpressionRule();
        OwnedRule owner(root);
        EXPECT_EQ(root->ParseExpression(c.text), c.parses);
        EXPECT_EQ(root->AlternativeCount(), c.alternatives);
        for (const Answer& answer : c.answers) {
            EXPECT_EQ(root->IsMatch(answer.value), answer.matches) << answer.value;
        }
    }

    AndExpressionRule* conjunction = new AndExpressionRule();
    OwnedRule conjunctionOwner(conjunction);
    EXPECT_TRUE(conjunction->ParseExpression(" [>=]5 &&&& [<]6 "));
    EXPECT_EQ(conjunction->ConditionCount(), 2u);
    OwnedRule empty(conjunction->CreateInstance());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->IsMatch("anything"));  // no conditions: nothing to fail
}

// How the factory's tree reads a text, condition by condition: the operator the
// parser recognised (not what the text wrote around it), the trimmed condition
// text and the value after its last "]". What tools show comes from here.
TEST(RuleTree, ReadOnlyViewOfTheParsedConditions)
{
    struct Condition {
        std::string op;
        std::string text;
        std::wstring value;
    };
    struct ViewCase {
        const char* rule;
        std::vector<std::vector<Condition>> alternatives;  // empty: no rule
    };
    const ViewCase cases[] = {
        {"[>=]5.0&&[<]6||[==]9.1",
         {{{">=", "[>=]5.0", L"5.0"}, {"<", "[<]6", L"6"}}, {{"==", "[==]9.1", L"9.1"}}}},
        {" [<=]10.2 && [!=]10.2.1 ", {{{"<=", "[<=]10.2", L"10.2"}, {"!=", "[!=]10.2.1", L"10.2.1"}}}},
        // Recognition by substring in a fixed order: what is written is not what is read.
        {"[=>]5", {{{">", "[=>]5", L"5"}}}},
        {"[=<]5", {{{"<", "[=<]5", L"5"}}}},
        {"[> =]5", {{{">", "[> =]5", L"5"}}}},
        {"[==]a>b", {{{">", "[==]a>b", L"a>b"}}}},
        {"[>=]5 [<]8", {{{">=", "[>=]5 [<]8", L"8"}}}},
        {"[>=] 5.7", {{{">=", "[>=] 5.7", L" 5.7"}}}},
        {"[>=]5,7", {{{">=", "[>=]5,7", L"5,7"}}}},
        {"", {}},
        {"[=]5", {}},
    };
    ExpressionRuleFactory factory;
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.rule);
        OrExpressionRule* root = factory.CreateRuleTree(c.rule);
        OwnedRule owner(root);
        if (c.alternatives.empty() && root == nullptr) {
            continue;
        }
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->AlternativeCount(), c.alternatives.size());
        EXPECT_EQ(root->Alternative(c.alternatives.size()), nullptr);
        for (size_t a = 0; a < c.alternatives.size(); ++a) {
            const AndExpressionRule* alternative = root->Alternative(a);
            ASSERT_NE(alternative, nullptr);
            ASSERT_EQ(alternative->ConditionCount(), c.alternatives[a].size());
            EXPECT_EQ(alternative->Condition(c.alternatives[a].size()), nullptr);
            for (size_t i = 0; i < c.alternatives[a].size(); ++i) {
                const CExpressionRuleAbstract* condition = alternative->Condition(i);
                ASSERT_NE(condition, nullptr);
                EXPECT_EQ(condition->OperatorText(), c.alternatives[a][i].op);
                EXPECT_EQ(condition->ConditionText(), c.alternatives[a][i].text);
                EXPECT_EQ(condition->ConditionValue(), c.alternatives[a][i].value);
            }
        }
    }
    OwnedRule tree(factory.CreateRuleTree("[>=]5"));
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->IsMatch("5.1"));  // the typed tree is the rule itself
}

TEST(RuleTree, IsSupportOfTheCombiningRules)
{
    OwnedRule conjunction(new AndExpressionRule());
    for (const char* text : {">=", ">", "<=", "<", "!=", "==", "x<y", "[=>]1"}) {
        EXPECT_TRUE(conjunction->IsSupport(text)) << text;
    }
    for (const char* text : {"", "5.0", "=", "!", "[]5", "&&", "||"}) {
        EXPECT_FALSE(conjunction->IsSupport(text)) << text;
    }

    // The Or rule answers through its alternatives, so an empty one knows nothing.
    OwnedRule root(new OrExpressionRule());
    EXPECT_FALSE(root->IsSupport("[>=]5"));
    ASSERT_TRUE(root->ParseExpression("[<]3"));
    EXPECT_TRUE(root->IsSupport("[>=]5"));
    EXPECT_FALSE(root->IsSupport("5"));
}

TEST(RuleTree, ProcessFactoryIsMadeOnceForAllThreads)
{
    std::vector<ExpressionRuleFactory*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = GetExpressionRuleFactory(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ExpressionRuleFactory* factory = GetExpressionRuleFactory();
    ASSERT_NE(factory, nullptr);
    for (ExpressionRuleFactory* other : seen) {
        EXPECT_EQ(other, factory);
    }
    OwnedRule rule(factory->CreateRule("[>=]5.7&&[<]8"));
    ASSERT_TRUE(rule);
    EXPECT_TRUE(rule->IsMatch("5.7.30"));
    EXPECT_FALSE(rule->IsMatch("8.0"));
}

}  // namespace
