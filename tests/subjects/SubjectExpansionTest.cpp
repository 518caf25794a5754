// Subject path expansion over a directory tree in memory.
#include <gtest/gtest.h>

#include "SubjectCases.h"
#include "SubjectFakes.h"

namespace {

using Access = DBSubjectManagerTestAccess;

const wchar_t kRoot[] = L"C:\\t";

void LayOut(FakeDirectoryTree& tree)
{
    for (const TreeItem& item : ExpansionTree()) {
        if (item.directory) {
            tree.AddDirectory(AtRoot(item.path, kRoot));
        } else {
            tree.AddFile(AtRoot(item.path, kRoot));
        }
    }
}

std::string Rules(const std::vector<std::wstring>& procs)
{
    return MysqlRules(procs);
}

TEST(SubjectExpansion, CandidatesToConcretePaths)
{
    for (const ExpansionCase& c : ExpansionCases()) {
        SCOPED_TRACE(c.name);
        FakeRuleFilter filter;
        FakeDirectoryTree tree;
        LayOut(tree);
        std::vector<std::wstring> procs;
        for (const std::wstring& proc : c.procs) {
            procs.push_back(AtRoot(proc, kRoot));
        }
        DBSubjectManager manager(ParseRules(Rules(procs)), filter, tree);
        TakeLines();

        std::vector<DBSubject> out;
        EXPECT_EQ(manager.GetDBSubjectPath("MySQL", "5.7.30", out), !c.paths.empty());
        std::vector<std::wstring> expected;
        for (const std::wstring& path : c.paths) {
            expected.push_back(AtRoot(path, kRoot) + L" | S");
        }
        EXPECT_EQ(Describe(out), expected);
        if (kLogObservable) {
            std::vector<SeenLine> lines = c.lines;
            for (SeenLine& line : lines) {
                line.text = AtRoot(line.text, kRoot);
            }
            EXPECT_EQ(TakeLines(), lines);
        }
        EXPECT_TRUE(filter.filterCalls.empty());
    }
}

TEST(SubjectExpansion, WildcardWithoutSeparatorBeforeItListsTheBareMask)
{
    FakeRuleFilter filter;
    FakeDirectoryTree tree;
    LayOut(tree);
    DBSubjectManager manager(ParseRules(Rules({L"*\\x.exe"})), filter, tree);
    TakeLines();
    std::vector<DBSubject> out;
    EXPECT_FALSE(manager.GetDBSubjectPath("mysql", "5.7.30", out));
    if (kLogObservable) {
        EXPECT_EQ(TakeLines(),
                  (std::vector<SeenLine>{
                      {5, L"[DBSubjectManager::_ExpandDirectory]FindFirstFile失败，文件目录：*"},
                      {2, L"[DBSubjectManager::GetDBSubjectPath]扩展目录 *\\得到0条目录,suffix=x.exe"}}));
    }
}

TEST(SubjectExpansion, OutAlreadyHoldingEntriesKeepsThemAndIsTrue)
{
    FakeRuleFilter filter;
    FakeDirectoryTree tree;
    LayOut(tree);
    DBSubjectManager manager(ParseRules(Rules({L"C:\\t\\db\\bin\\mysql*.exe"})), filter, tree);
    std::vector<DBSubject> out{DBSubject{L"C:\\earlier.exe", {L"E"}}};
    EXPECT_TRUE(manager.GetDBSubjectPath("mysql", "5.7.30", out));
    EXPECT_EQ(Describe(out), (std::vector<std::wstring>{L"C:\\earlier.exe | E"}));
    // Nothing configured for redis: out is kept, so the result is still true.
    EXPECT_TRUE(manager.GetDBSubjectPath("redis", "6.0", out));
    EXPECT_EQ(out.size(), 1u);
    std::vector<DBSubject> empty;
    EXPECT_FALSE(manager.GetDBSubjectPath("redis", "6.0", empty));
}

TEST(SubjectExpansion, VariableSubstitutionFeedsTheExpansion)
{
    FakeRuleFilter filter;
    FakeDirectoryTree tree;
    LayOut(tree);
    filter.Admit(L"%base%", L"%2_[[>=]5.0]_INSTALL%", {L"C:\\t\\db\\", L"C:\\t\\p\\1\\"});
    DBSubjectManager manager(ParseRules(Rules({L"%base%\\*\\bin\\mysqld.exe"})), filter, tree);
    std::vector<DBSubject> out;
    EXPECT_TRUE(manager.GetDBSubjectPath("mysql", "5.7.30", out));
    EXPECT_EQ(Describe(out), (std::vector<std::wstring>{L"C:\\t\\db\\a\\bin\\mysqld.exe | S",
                                                        L"C:\\t\\db\\b\\bin\\mysqld.exe | S",
                                                        L"C:\\t\\db\\bin\\bin\\mysqld.exe | S",
                                                        L"C:\\t\\p\\1\\q\\bin\\mysqld.exe | S"}));
    ASSERT_EQ(filter.filterCalls.size(), 1u);
    EXPECT_EQ(filter.filterCalls[0].value, L"%2_5.7.30_INSTALL%");
}

// A tree that links back to its ancestors: without a bound the walk would never
// end (two links per level make it exponential).
TEST(SubjectExpansion, SuffixWalkEndsOnLoopingTreesAndReportsEachFileOnce)
{
    const struct {
        const char* name;
        bool reparsePoints;  // whether the links are flagged as reparse points
    } cases[] = {{"links seen as plain directories", false}, {"links flagged as reparse points", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuleFilter filter;
        FakeDirectoryTree tree;
        tree.AddFile(L"C:\\loop\\bin\\a.exe");
        tree.AddFile(L"C:\\loop\\bin\\sub\\b.exe");
        tree.AddLink(L"C:\\loop\\bin\\sub\\up1", L"C:\\loop\\bin", c.reparsePoints);
        tree.AddLink(L"C:\\loop\\bin\\sub\\up2", L"C:\\loop\\bin", c.reparsePoints);
        tree.AddLink(L"C:\\loop\\bin\\sub\\self", L"C:\\loop\\bin\\sub", c.reparsePoints);
        tree.AddFile(L"C:\\loop\\bin\\sub\\deeper\\c.exe");
        tree.AddLink(L"C:\\loop\\bin\\sub\\deeper\\top", L"C:\\loop", c.reparsePoints);
        DBSubjectManager manager(ParseRules(Rules({L"C:\\loop\\bin\\*.exe"})), filter, tree);

        std::vector<DBSubject> out;
        EXPECT_TRUE(manager.GetDBSubjectPath("mysql", "8.0", out));
        EXPECT_EQ(Describe(out), (std::vector<std::wstring>{L"C:\\loop\\bin\\a.exe | S",
                                                            L"C:\\loop\\bin\\sub\\b.exe | S",
                                                            L"C:\\loop\\bin\\sub\\deeper\\c.exe | S",
                                                            }));
        // bin, sub, deeper, and (only as plain directories) the tree's top once.
        EXPECT_EQ(tree.listings, c.reparsePoints ? 3 : 4);
    }
}

// The volume is asked once per walk; every directory entered is asked only for
// its index. One whose identity cannot be read is skipped with a line naming it,
// and the rest of the walk goes on.
TEST(SubjectExpansion, SuffixWalkIdentifiesDirectoriesByIndexAndNamesThoseItCannot)
{
    FakeRuleFilter filter;
    FakeDirectoryTree tree;
    tree.AddFile(L"C:\\w\\bin\\a.exe");
    tree.AddFile(L"C:\\w\\bin\\one\\b.exe");
    tree.AddFile(L"C:\\w\\bin\\one\\two\\c.exe");
    tree.AddFile(L"C:\\w\\bin\\hidden\\d.exe");
    tree.AddFile(L"C:\\w\\bin\\three\\e.exe");
    tree.HideIdentity(L"C:\\w\\bin\\hidden");
    DBSubjectManager manager(ParseRules(Rules({L"C:\\w\\bin\\*.exe"})), filter, tree);
    TakeLines();

    std::vector<DBSubject> out;
    EXPECT_TRUE(manager.GetDBSubjectPath("mysql", "8.0", out));
    EXPECT_EQ(Describe(out), (std::vector<std::wstring>{L"C:\\w\\bin\\a.exe | S",
                                                        L"C:\\w\\bin\\one\\b.exe | S",
                                                        L"C:\\w\\bin\\one\\two\\c.exe | S",
                                                        L"C:\\w\\bin\\three\\e.exe | S"}));
    EXPECT_EQ(tree.volumeQueries, 1);
    EXPECT_EQ(tree.indexQueries, 4);  // one, two, hidden, three
    if (kLogObservable) {
        EXPECT_EQ(TakeLines(),
                  (std::vector<SeenLine>{
                      {2, L"[DBSubjectManager::GetDBSubjectPath]扩展目录 C:\\w\\bin\\得到1条目录,suffix=*.exe"},
                      {5, L"[DBSubjectManager::_GetAllProcUnderDirectory]FindFirstFile失败，文件目录：C:\\w\\bin\\hidden\\"},
                      {2, L"[DBSubjectManager::GetDBSubjectPath]扩展*.exe C:\\w\\bin\\*.exe 得到4条主体路径"}}));
    }
}

// The path a directory is opened by for its identity keeps every name as listed.
TEST(SubjectExpansion, DirectoryOpenPathKeepsTrailingBlanksAndDots)
{
    const struct {
        const wchar_t* path;
        const wchar_t* opened;
    } cases[] = {
        {L"C:\\db\\bin\\t \\", L"\\\\?\\C:\\db\\bin\\t "},
        {L"C:\\db\\bin\\v2 ", L"\\\\?\\C:\\db\\bin\\v2 "},
        {L"c:\\db\\d.\\", L"\\\\?\\c:\\db\\d."},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\srv\\share\\db\\t \\", L"\\\\?\\UNC\\srv\\share\\db\\t "},
        {L"\\\\srv\\share\\", L"\\\\?\\UNC\\srv\\share\\"},
        {L"\\\\?\\C:\\db\\t \\", L"\\\\?\\C:\\db\\t \\"},
        // Not all names, or not a full path: as given, ending with a separator.
        {L"C:\\db\\..\\bin\\t \\", L"C:\\db\\..\\bin\\t \\"},
        {L"C:\\db\\.\\t ", L"C:\\db\\.\\t \\"},
        {L"C:/db/bin\\t \\", L"C:/db/bin\\t \\"},
        {L"C:\\db\\\\t \\", L"C:\\db\\\\t \\"},
        {L"bin\\t ", L"bin\\t \\"},
        {L"C:bin\\t \\", L"C:bin\\t \\"},
        {L"\\\\srv\\", L"\\\\srv\\"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DirectoryOpenPath(c.path), c.opened) << ::testing::PrintToString(std::wstring(c.path));
    }
}

TEST(SubjectExpansion, ExpandDirectoryReturnsPatternsWithoutWildcardUnchanged)
{
    FakeRuleFilter filter;
    FakeDirectoryTree tree;
    DBSubjectManager manager(Json::Value(), filter, tree);
    std::vector<std::wstring> out{L"kept"};
    Access::ExpandDirectory(manager, L"C:\\no\\such\\dir\\", out);
    EXPECT_EQ(out, (std::vector<std::wstring>{L"kept", L"C:\\no\\such\\dir\\"}));
    // A wildcard in the last component without a separator after it is dropped silently.
    TakeLines();
    Access::ExpandDirectory(manager, L"C:\\no\\*", out);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(tree.listings, 0);
    if (kLogObservable) {
        EXPECT_TRUE(TakeLines().empty());
    }
}

}  // namespace
