// The suffix walk on a real tree that links back to its own ancestors: it ends,
// and every file under the real tree is reported once.
#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "ClientTree.h"
#include "SubjectCases.h"
#include "SubjectFakes.h"

namespace {

// Made by the setup step before this test (see make_loop_tree.py).
std::wstring LoopRoot()
{
    return TestBinDir() + L"..\\fixtures\\subjects-loop";
}

bool IsDirectory(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The file system as listed, but with no entry flagged as a reparse point: the
// walk must then end by the directories' identities alone.
class ReparseFlagsHidden : public IDirectoryLister {
public:
    bool List(const std::wstring& mask, std::vector<DirectoryEntry>& entries) override
    {
        const bool listed = GetWin32DirectoryLister().List(mask, entries);
        for (DirectoryEntry& entry : entries) {
            entry.isReparsePoint = false;
        }
        return listed;
    }
    bool Identify(const std::wstring& path, DirectoryId& id) override
    {
        return GetWin32DirectoryLister().Identify(path, id);
    }
    bool IdentifyIndex(const std::wstring& path, std::uint64_t& index) override
    {
        return GetWin32DirectoryLister().IdentifyIndex(path, index);
    }
};

TEST(SubjectLoopTree, SuffixWalkEndsAndReportsEachFileOnce)
{
    const std::wstring root = LoopRoot();
    // The links are seen as directories, and following them does loop.
    ASSERT_TRUE(IsDirectory(root + L"\\bin\\sub\\up1"));
    ASSERT_TRUE(IsDirectory(root + L"\\bin\\sub\\up2\\sub\\self\\up1\\sub\\deeper\\top\\bin"));

    ReparseFlagsHidden hidden;
    const struct {
        const char* name;
        IDirectoryLister& lister;
    } cases[] = {{"as listed", GetWin32DirectoryLister()}, {"reparse flags hidden", hidden}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuleFilter filter;
        DBSubjectManager manager(ParseRules(MysqlRules({root + L"\\bin\\*.exe"})), filter, c.lister);
        std::vector<DBSubject> out;
        EXPECT_TRUE(manager.GetDBSubjectPath("mysql", "8.0", out));

        std::vector<std::wstring> paths = Describe(out);
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::wstring>{
                             root + L"\\bin\\a.exe | S",
                             root + L"\\bin\\sub\\b.exe | S",
                             root + L"\\bin\\sub\\deeper\\c.exe | S",
                         }));
    }
}

}  // namespace
