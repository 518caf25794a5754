// The rules file's subject entries, from rules documents given as text.
#include <gtest/gtest.h>

#include "SubjectCases.h"
#include "SubjectFakes.h"

namespace {

TEST(SubjectRules, EntriesByTypeAndTheirLogLines)
{
    for (const RulesCase& c : RulesCases()) {
        SCOPED_TRACE(c.name);
        TakeLines();
        FakeRuleFilter filter;
        FakeDirectoryTree tree;
        DBSubjectManager manager(ParseRules(c.rules), filter, tree);

        Stored stored;
        for (const auto& entry : DBSubjectManagerTestAccess::Subjects(manager)) {
            stored[entry.first] = Describe(entry.second);
        }
        EXPECT_EQ(stored, c.stored);
        if (kLogObservable) {
            EXPECT_EQ(TakeLines(), c.lines);
        }
        EXPECT_TRUE(filter.filterCalls.empty());
        EXPECT_EQ(tree.listings, 0);
    }
}

TEST(SubjectRules, TypeTableIsFixed)
{
    FakeRuleFilter filter;
    FakeDirectoryTree tree;
    DBSubjectManager manager(Json::Value(), filter, tree);
    const std::map<std::wstring, int> expected = {
        {L"microsoft sql server", 1}, {L"mysql", 2}, {L"oracle", 3},
        {L"mongodb", 4},              {L"postgresql", 5}, {L"redis", 6},
    };
    EXPECT_EQ(DBSubjectManagerTestAccess::Types(manager), expected);
}

TEST(SubjectRules, WithoutRulesNoTypeFindsSubjects)
{
    FakeRuleFilter filter;
    FakeDirectoryTree tree;
    DBSubjectManager manager(Json::Value(), filter, tree);
    TakeLines();
    for (const char* type : {"mysql", "MySQL", "redis", "microsoft sql server", "sqlite", ""}) {
        std::vector<DBSubject> out;
        EXPECT_FALSE(manager.GetDBSubjectPath(type, "1.0", out)) << type;
        EXPECT_TRUE(out.empty());
    }
    if (kLogObservable) {
        EXPECT_TRUE(TakeLines().empty());
    }
    EXPECT_EQ(tree.listings, 0);
}

}  // namespace
