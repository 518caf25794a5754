// The data file's save, called directly: saves of one data file from several
// threads, the lock that puts them one after the other, and how a refused rename
// is told apart (the system's calls replaced, since wine enforces no access
// lists). Lines are read back from the logging double of a client tree.
#include <gtest/gtest.h>

#include <windows.h>

#include "CollectorScenario.h"
#include "common/FileLock.h"
#include "common/Log.h"
#include "common/WinHandles.h"
#include "plugin/DocumentSave.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::wstring DataFolder(const ClientTree& tree) { return tree.Root() + L"\\data"; }
std::wstring DataFile(const ClientTree& tree) { return DataFolder(tree) + L"\\dp_db_collect.dat"; }

std::string FileText(const std::wstring& path)
{
    std::string bytes;
    ReadWholeFile(path, &bytes);
    return bytes;
}

// A document of its own length for each saver, so that a mixture of two is
// never one of them.
std::string Document(int saver)
{
    return "[\r\n   \"saver " + std::to_string(saver) + std::string(static_cast<size_t>(40 * saver + 1), 'x') +
           "\"\r\n]\r\n";
}

}  // namespace

// Two threads save the data file again and again, with and without a reader that
// holds the data file (so that each rename waits for it and the save ends in the
// rewrite in place). No save removes another's temporary file or writes into
// another's rewrite: every save stores its whole document, and whenever no save
// is under way (the save lock is held by the checker) the data file is one whole
// document.
TEST(DataFileSave, SavesFromTwoThreadsEachStoreTheirWholeDocument)
{
    ClientTree tree(L"save_threads");
    ASSERT_TRUE(MakeDirectories(DataFolder(tree)));
    const std::wstring target = DataFile(tree);
    const std::vector<std::string> documents = {Document(1), Document(2), "[]\r\n"};
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "a reader holds the data file" : "nobody holds the data file");
        ASSERT_TRUE(WriteWholeFile(target, documents[2]));
        UniqueFile reader;
        if (held) {
            reader.reset(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(reader);
        }
        const int saves = held ? 3 : 40;
        std::atomic<int> failed{0};
        std::atomic<int> notFound{0};
        std::atomic<bool> done{false};
        auto saver = [&](int which) {
            for (int i = 0; i < saves; ++i) {
                if (!SaveCollectedDocument(target, documents[which])) {
                    ++failed;
                    notFound += GetLastError() == ERROR_FILE_NOT_FOUND ? 1 : 0;
                }
            }
        };
        std::atomic<int> checks{0};
        std::atomic<int> mixtures{0};
        std::thread checker([&] {
            while (!done) {
                CFileLock lock;
                if (lock.Acquire(target + L".lock", 10000)) {
                    const std::string now = FileText(target);
                    mixtures += now != documents[0] && now != documents[1] && now != documents[2] ? 1 : 0;
                    ++checks;
                }
                lock.Release();
                Sleep(3);
            }
        });
        std::thread first(saver, 0);
        std::thread second(saver, 1);
        first.join();
        second.join();
        done = true;
        checker.join();
        reader.reset();

        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(notFound.load(), 0);
        EXPECT_GT(checks.load(), 0);
        EXPECT_EQ(mixtures.load(), 0);
        const std::string last = FileText(target);
        EXPECT_TRUE(last == documents[0] || last == documents[1]) << last;
        EXPECT_EQ(TemporaryFilesIn(DataFolder(tree)), 0u);
    }
}

// A save that cannot have the lock within its wait writes nothing and fails with
// ERROR_TIMEOUT; once the lock is free, the save goes through.
TEST(DataFileSave, ASaveThatCannotHaveTheLockInTimeWritesNothing)
{
    ClientTree tree(L"save_lock_timeout");
    ASSERT_TRUE(MakeDirectories(DataFolder(tree)));
    const std::wstring target = DataFile(tree);
    ASSERT_TRUE(WriteWholeFile(target, "[]\r\n"));
    CFileLock other;
    ASSERT_TRUE(other.Acquire(target + L".lock", 0));

    const DWORD start = GetTickCount();
    EXPECT_FALSE(SaveCollectedDocument(target, Document(1), 200));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_GE(GetTickCount() - start, 190u);
    EXPECT_EQ(FileText(target), "[]\r\n");
    EXPECT_EQ(TemporaryFilesIn(DataFolder(tree)), 0u);

    other.Release();
    EXPECT_TRUE(SaveCollectedDocument(target, Document(1), 200));
    EXPECT_EQ(FileText(target), Document(1));
}

// What an interrupted save left is removed; a temporary file that another save
// holds open (as a save holds its own until it has replaced the data file) is not.
TEST(DataFileSave, ATemporaryFileAnotherSaveHoldsIsLeftAlone)
{
    ClientTree tree(L"save_held_temporary");
    ASSERT_TRUE(MakeDirectories(DataFolder(tree)));
    const std::wstring stale = DataFolder(tree) + L"\\dpc0001.tmp";
    const std::wstring held = DataFolder(tree) + L"\\dpc0002.tmp";
    ASSERT_TRUE(WriteWholeFile(stale, "left"));
    UniqueFile holder(CreateFileW(held.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    EXPECT_TRUE(SaveDataFile(DataFile(tree), Document(1)));
    EXPECT_EQ(GetFileAttributesW(stale.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(held.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(FileText(DataFile(tree)), Document(1));
}

namespace {

// The replaced system calls: the first g_refusals renames fail with g_renameError
// (the rest rename for real), and the open for deletion answers g_openError.
int g_refusals = 0;
DWORD g_renameError = ERROR_SUCCESS;
DWORD g_openError = ERROR_SUCCESS;
int g_renames = 0;
int g_opens = 0;

bool ScriptedRename(void* file, const std::wstring& target)
{
    if (g_renames++ < g_refusals) {
        SetLastError(g_renameError);
        return false;
    }
    return SystemReplaceCalls().renameOver(file, target);
}

unsigned long ScriptedOpenForDelete(const std::wstring&)
{
    ++g_opens;
    return g_openError;
}

const wchar_t kAccessListLine[] = L"ZylDBCollectImpl::_SaveCollectInfo, 数据文件的访问控制列表不允许删除, 改为原地写入[";

}  // namespace

// Access denied on the rename means the data file is in use (NTFS answers so for
// a file that another handle holds with delete sharing), unless opening the data
// file for deletion with full sharing is denied as well: then its access list
// refuses deletion, and the save writes in place at once, with a line. A
// sharing violation is in use whatever the open would say; other errors fail.
TEST(DataFileSave, ARefusedRenameIsToldApartByAnOpenForDeletion)
{
    ClientTree tree(L"save_refusals");
    tree.InstallOstLog();
    ASSERT_TRUE(MakeDirectories(DataFolder(tree)));
    const std::wstring target = DataFile(tree);
    const DataFileReplaceCalls scripted = {&ScriptedRename, &ScriptedOpenForDelete};
    const bool logging = IsLogLevelEnabled(kLogLevelError);

    struct Case {
        const char* what;
        int refusals;  // 1000: every rename is refused
        DWORD renameError;
        DWORD openError;
        bool saved;
        bool inPlace;       // the document was written in place, not renamed
        bool retried;       // the rename was tried again for about half a second
        int opens;          // opens for deletion asked for
        bool accessLine;
    } cases[] = {
        {"in use, without delete sharing", 1000, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, true, true, true, 0,
         false},
        {"in use, with delete sharing", 1000, ERROR_ACCESS_DENIED, ERROR_SUCCESS, true, true, true, -1, false},
        {"in use, open meets the holder", 1000, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, true, true, true, -1,
         false},
        {"access list refuses deletion", 1000, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, true, true, false, 1, true},
        {"in use for a moment", 2, ERROR_ACCESS_DENIED, ERROR_SUCCESS, true, false, false, 2, false},
        {"another error", 1000, ERROR_PATH_NOT_FOUND, ERROR_SUCCESS, false, false, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = "[\r\n   \"the previous document, longer than the new one\"\r\n]\r\n";
        ASSERT_TRUE(WriteWholeFile(target, old));
        // A file replaced by the rename is another file; one written in place
        // keeps its index.
        UniqueFile before(CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        BY_HANDLE_FILE_INFORMATION oldInfo{};
        ASSERT_TRUE(GetFileInformationByHandle(before.get(), &oldInfo));
        before.reset();

        g_refusals = c.refusals;
        g_renameError = c.renameError;
        g_openError = c.openError;
        g_renames = 0;
        g_opens = 0;
        tree.TakeLog();
        const DWORD start = GetTickCount();
        const bool saved = SaveDataFile(target, "[]\r\n", scripted);
        const DWORD error = GetLastError();
        const DWORD elapsed = GetTickCount() - start;

        EXPECT_EQ(saved, c.saved);
        if (!c.saved) {
            EXPECT_EQ(error, c.renameError);
        }
        EXPECT_EQ(FileText(target), c.saved ? std::string("[]\r\n") : old);
        if (c.saved) {
            UniqueFile after(CreateFileW(target.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            BY_HANDLE_FILE_INFORMATION newInfo{};
            ASSERT_TRUE(GetFileInformationByHandle(after.get(), &newInfo));
            EXPECT_EQ(newInfo.nFileIndexLow == oldInfo.nFileIndexLow &&
                          newInfo.nFileIndexHigh == oldInfo.nFileIndexHigh,
                      c.inPlace);
        }
        if (c.retried) {
            EXPECT_GE(elapsed, 450u);
            EXPECT_GT(g_renames, 2);
        } else {
            EXPECT_LT(elapsed, 400u);
            EXPECT_EQ(g_renames, c.refusals == 1000 ? 1 : c.refusals + 1);
        }
        if (c.opens >= 0) {
            EXPECT_EQ(g_opens, c.opens);
        } else {
            EXPECT_EQ(g_opens, g_renames);  // one open for each refused rename
        }
        EXPECT_EQ(TemporaryFilesIn(DataFolder(tree)), 0u);
        if (logging) {
            EXPECT_EQ(CountLines(tree.TakeLog(), 5, kAccessListLine + target + L"]"), c.accessLine ? 1u : 0u);
        }
    }
    EXPECT_TRUE(logging) << "the logging double was not loaded: lines were not checked";
}
