// The subject configuration on the client's rules file and on real directory
// trees laid out in the test prefix. Each TEST runs in a process of its own (the
// install roots are cached per process).
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "ClientTree.h"
#include "SubjectCases.h"
#include "SubjectFakes.h"

#include "common/Log.h"
#include "common/TextConvert.h"

namespace {

using Access = DBSubjectManagerTestAccess;

std::vector<SeenLine> Sorted(std::vector<SeenLine> lines)
{
    std::sort(lines.begin(), lines.end(), [](const SeenLine& a, const SeenLine& b) {
        return a.level != b.level ? a.level < b.level : a.text < b.text;
    });
    return lines;
}

// Compares the lines the logging double received since the last call. Until the
// plug-in's logging reaches the double, every level is off in this build and no
// line is written; there is then nothing to compare.
void ExpectLog(ClientTree& tree, const std::vector<SeenLine>& expected, bool anyOrder)
{
    std::vector<SeenLine> seen;
    for (const LogEntry& entry : tree.TakeLog()) {
        EXPECT_EQ(entry.module, L"db_collect");
        seen.push_back(SeenLine{entry.level, entry.text});
    }
    if (!IsLogLevelEnabled(kLogLevelError)) {
        return;
    }
    EXPECT_EQ(anyOrder ? Sorted(seen) : seen, anyOrder ? Sorted(expected) : expected);
}

// Like ExpectLog, for lines that must come in this order among others.
void ExpectLogInOrder(ClientTree& tree, const std::vector<SeenLine>& expected)
{
    const std::vector<LogEntry> entries = tree.TakeLog();
    if (!IsLogLevelEnabled(kLogLevelError)) {
        return;
    }
    size_t next = 0;
    for (const LogEntry& entry : entries) {
        if (next < expected.size() && entry.level == expected[next].level && entry.text == expected[next].text) {
            ++next;
        }
    }
    EXPECT_EQ(next, expected.size()) << "first line not seen in order: "
                                     << (next < expected.size() ? ::testing::PrintToString(expected[next].text) : "");
}

std::wstring Parent(const std::wstring& path)
{
    return path.substr(0, path.rfind(L'\\'));
}

bool WriteFileMakingDirectories(const std::wstring& path, const std::string& bytes)
{
    return MakeDirectories(Parent(path)) && WriteWholeFile(path, bytes);
}

// The rules file in the client tree: every case of the shared table, written as
// the file, and a few that only a file can show.
TEST(SubjectRulesFile, EntriesReadFromTheClientTree)
{
    ClientTree tree(L"subjects_rules");
    tree.InstallOstLog();
    const std::wstring rulesPath = tree.PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
    ASSERT_TRUE(MakeDirectories(Parent(rulesPath)));

    const std::wstring noNone = L"[DBSubjectManager::DBSubjectManager]GetJsonObject None from dirprotect.dat失败";
    const std::wstring redis = L"[DBSubjectManager::DBSubjectManager]redis已读入1条主体";
    std::vector<RulesCase> cases = RulesCases();
    cases.push_back({"an empty file", " ", {}, {{5, noNone}}});
    cases.push_back({"a file that is not JSON", "dirprotect", {}, {{5, noNone}}});
    cases.push_back({"comments and CR LF line ends",
                     "// rules\r\n{ /* groups */ \"None\": [ { \"subject\": [\r\n"
                     "  { \"dbtype\": \"Redis\", \"proc\": \"C:\\\\r\\\\redis-server.exe\", \"sign\": [\"R\"] } // one\r\n"
                     "] } ] }\r\n",
                     {{L"redis", {L"C:\\r\\redis-server.exe | R"}}},
                     {{2, redis}}});

    for (const RulesCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rules.empty()) {
            DeleteFileW(rulesPath.c_str());
        } else {
            ASSERT_TRUE(WriteWholeFile(rulesPath, c.rules));
        }
        DBSubjectManager manager;
        Stored stored;
        for (const auto& entry : Access::Subjects(manager)) {
            stored[entry.first] = Describe(entry.second);
        }
        EXPECT_EQ(stored, c.stored);
        ExpectLog(tree, c.lines, false);
    }
}

// The file is read again by every manager: an edited file counts at the next one.
TEST(SubjectRulesFile, EachManagerReadsTheFileAgain)
{
    ClientTree tree(L"subjects_reread");
    const std::wstring rulesPath = tree.PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
    ASSERT_TRUE(WriteFileMakingDirectories(rulesPath, MysqlRules({L"C:\\one\\mysqld.exe"})));
    std::vector<DBSubject> out;
    EXPECT_TRUE(DBSubjectManager().GetDBSubjectPath("mysql", "5.7", out));
    ASSERT_TRUE(WriteWholeFile(rulesPath, MysqlRules({L"C:\\two\\mysqld.exe"})));
    EXPECT_TRUE(DBSubjectManager().GetDBSubjectPath("mysql", "5.7", out));
    EXPECT_EQ(Describe(out), (std::vector<std::wstring>{L"C:\\one\\mysqld.exe | S", L"C:\\two\\mysqld.exe | S"}));
}

std::wstring LayOutExpansionTree(const ClientTree& tree)
{
    const std::wstring root = tree.Root() + L"\\t";
    for (const TreeItem& item : ExpansionTree()) {
        const std::wstring path = AtRoot(item.path, root);
        EXPECT_TRUE(item.directory ? MakeDirectories(path) : WriteFileMakingDirectories(path, "x")) << path.size();
    }
    return root;
}

std::vector<std::wstring> SortedPaths(const std::vector<DBSubject>& subjects)
{
    std::vector<std::wstring> paths = Describe(subjects);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The expansion cases on a real tree. The listing order is the file system's,
// so results and lines are compared without their order here (the order itself
// is shown over the tree in memory).
TEST(SubjectTrees, CandidatesToConcretePaths)
{
    ClientTree tree(L"subjects_tree");
    tree.InstallOstLog();
    const std::wstring root = LayOutExpansionTree(tree);

    for (const ExpansionCase& c : ExpansionCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> procs;
        for (const std::wstring& proc : c.procs) {
            procs.push_back(AtRoot(proc, root));
        }
        FakeRuleFilter filter;
        DBSubjectManager manager(ParseRules(MysqlRules(procs)), filter, GetWin32DirectoryLister());
        tree.TakeLog();

        std::vector<DBSubject> out;
        EXPECT_EQ(manager.GetDBSubjectPath("mysql", "5.7.30", out), !c.paths.empty());
        std::vector<std::wstring> expected;
        for (const std::wstring& path : c.paths) {
            expected.push_back(AtRoot(path, root) + L" | S");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(SortedPaths(out), expected);

        std::vector<SeenLine> lines = c.lines;
        for (SeenLine& line : lines) {
            line.text = AtRoot(line.text, root);
        }
        ExpectLog(tree, lines, true);
    }
}

// A variable resolved to real directories of the tree, then expanded there.
TEST(SubjectTrees, VariableResolvedToRealDirectoriesIsExpanded)
{
    ClientTree tree(L"subjects_variable");
    const std::wstring root = LayOutExpansionTree(tree);

    FakeRuleFilter filter;
    filter.Admit(L"%MYSQL_HOME%", L"%2_[[>=]5.0]_INSTALL%", {root + L"\\db\\\\/", root + L"\\p\\1"});
    DBSubjectManager manager(
        ParseRules(MysqlRules({L"%MYSQL_HOME%\\*\\bin\\*.exe", L"%OTHER%\\bin\\x.exe", L"%MYSQL_HOME%\\bin\\zz.exe"})),
        filter, GetWin32DirectoryLister());
    std::vector<DBSubject> out;
    EXPECT_TRUE(manager.GetDBSubjectPath("MySQL", "5.7.30", out));
    EXPECT_EQ(SortedPaths(out), (std::vector<std::wstring>{
                                    root + L"\\db\\a\\bin\\mysqld.exe | S",
                                    root + L"\\db\\bin\\zz.exe | S",
                                    root + L"\\p\\1\\bin\\zz.exe | S",
                                }));
    ASSERT_EQ(filter.filterCalls.size(), 3u);
    for (const auto& call : filter.filterCalls) {
        EXPECT_EQ(call.value, L"%2_5.7.30_INSTALL%");
    }
}


// The manager as the plug-in makes it: the rules file, its "mapping" section and
// the mapping file of the client tree, through the process's rule filter.
TEST(SubjectTrees, ProcessRuleFilterResolvesVariablesFromTheClientFiles)
{
    ClientTree tree(L"subjects_process_filter");
    tree.InstallOstLog();
    const std::wstring root = LayOutExpansionTree(tree);

    Json::Value rules = ParseRules(MysqlRules({L"%MYSQL_HOME%\\bin\\*.exe", L"%NOT_MAPPED%\\bin\\x.exe",
                                               L"C:\\fixed\\mysqld.exe"}));
    rules["mapping"]["%mysql_home%"].append("%2_[[>=]5.0&&[<]8.0]_INSTALL%");
    const std::wstring rulesPath = tree.PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
    ASSERT_TRUE(WriteFileMakingDirectories(rulesPath, Json::writeString(Json::StreamWriterBuilder(), rules)));

    // A path list is a string whose text is itself a JSON array.
    Json::Value paths(Json::arrayValue);
    paths.append(ToNarrowString((root + L"\\db\\").c_str(), CP_UTF8));
    Json::Value mapping;
    mapping["db"]["%2_5.7.30_install%"] = Json::writeString(Json::StreamWriterBuilder(), paths);
    ASSERT_TRUE(WriteFileMakingDirectories(tree.PelorHostDir() + L"\\EngConfig\\dp_env_mapping.json",
                                           Json::writeString(Json::StreamWriterBuilder(), mapping)));

    const struct {
        const char* type;
        const char* ver;
        std::vector<std::wstring> paths;
    } cases[] = {
        {"MySQL", "5.7.30",
         {root + L"\\db\\bin\\sub\\w.exe | S", root + L"\\db\\bin\\x.exe | S", root + L"\\db\\bin\\zz.exe | S",
          L"C:\\fixed\\mysqld.exe | S"}},
        // The version condition does not hold: only the entry without a variable stays.
        {"mysql", "8.0.1", {L"C:\\fixed\\mysqld.exe | S"}},
        // Admitted, but the mapping file has no directories for this version.
        {"mysql", "5.6.1", {L"C:\\fixed\\mysqld.exe | S"}},
        {"redis", "5.7.30", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.ver);
        DBSubjectManager manager;
        std::vector<DBSubject> out;
        EXPECT_EQ(manager.GetDBSubjectPath(c.type, c.ver, out), !c.paths.empty());
        std::vector<std::wstring> expected = c.paths;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(SortedPaths(out), expected);
        if (c.paths.size() > 1) {
            // The admitted entry, then the unmapped one: the filter's own line comes
            // before the two lines that drop it.
            ExpectLogInOrder(tree, {
                                       {2, L"此主体匹配规则，增加此条主体 [%MYSQL_HOME%\\bin\\*.exe]"},
                                       {5, L"[错误的配置]无法获取有效mapping环境变量"},
                                       {5, L"当前进程未匹配到规则，过滤掉 [%NOT_MAPPED%\\bin\\x.exe]"},
                                       {5, L"此主体未能匹配规则，过滤掉此条主体 [%NOT_MAPPED%\\bin\\x.exe]"},
                                   });
        }
        tree.TakeLog();
    }
}


// Rules whose one mysql entry resolves %MYSQL_HOME% through a rule with this
// version condition.
std::string RulesAdmitting(const char* condition)
{
    Json::Value rules = ParseRules(MysqlRules({L"%MYSQL_HOME%\\mysqld.exe"}));
    rules["mapping"]["%mysql_home%"].append(std::string("%2_[") + condition + "]_INSTALL%");
    return Json::writeString(Json::StreamWriterBuilder(), rules);
}

// A mapping file giving the one directory for mysql 5.7.30.
std::string MappingTo(const std::wstring& directory)
{
    Json::Value paths(Json::arrayValue);
    paths.append(ToNarrowString(directory.c_str(), CP_UTF8));
    Json::Value mapping;
    mapping["db"]["%2_5.7.30_install%"] = Json::writeString(Json::StreamWriterBuilder(), paths);
    return Json::writeString(Json::StreamWriterBuilder(), mapping);
}

bool SetLastWriteTime(const std::wstring& path, std::uint64_t ticks)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    const BOOL set = SetFileTime(file, nullptr, nullptr, &time);
    CloseHandle(file);
    return set != FALSE;
}

// A pass works from the files as they were when it started. Its manager reads
// the rules file once, and every rule filter call of the pass consults that read:
// a rules file rewritten during the pass counts from the next pass on. The
// mapping file, which the scripting module rewrites before each pass, is loaded
// again by the first pass that finds its last-write time or size changed.
TEST(SubjectTrees, EachPassWorksFromTheFilesAsItFoundThem)
{
    ClientTree tree(L"subjects_pass_files");
    tree.InstallOstLog();
    const std::wstring rulesPath = tree.PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
    const std::wstring mappingPath = tree.PelorHostDir() + L"\\EngConfig\\dp_env_mapping.json";
    ASSERT_TRUE(WriteFileMakingDirectories(rulesPath, RulesAdmitting("[>=]5.0")));
    ASSERT_TRUE(WriteFileMakingDirectories(mappingPath, MappingTo(L"C:\\one")));

    const std::wstring loaded = L"[IGetRealPath::IGetRealPath]从dp_env_mapping.json文件加载json成功";
    const std::wstring failed = L"[IGetRealPath::IGetRealPath]从dp_env_mapping.json文件加载json失败";
    struct PassCase {
        const char* name;
        const char* rules;        // the rules file at the start of the pass; null: unchanged
        const wchar_t* mapping;   // the mapping file's directory; null: unchanged, empty: no file
        std::uint64_t writeTime;  // given to the mapping file when not 0
        std::vector<std::wstring> paths;
        int loadLines;            // mapping loads logged during the pass (two resolvers each)
        const std::wstring* loadLine;
    };
    const PassCase cases[] = {
        {"first pass: the manager loads the mapping", nullptr, nullptr, 0, {L"C:\\one\\mysqld.exe | S"}, 2,
         &loaded},
        {"nothing changed", nullptr, nullptr, 0, {L"C:\\one\\mysqld.exe | S"}, 0, nullptr},
        {"rules no longer admit 5.7.30", "[<]5.0", nullptr, 0, {}, 0, nullptr},
        {"a mapping of another size", "[>=]5.0", L"C:\\second", 0, {L"C:\\second\\mysqld.exe | S"}, 2, &loaded},
        {"the same size, another write time", nullptr, L"C:\\third_", 0x01d0000000000000ull,
         {L"C:\\third_\\mysqld.exe | S"}, 2, &loaded},
        {"the same size, the write time set back", nullptr, L"C:\\fourth", 0x01d0000000000000ull - 10000000,
         {L"C:\\fourth\\mysqld.exe | S"}, 2, &loaded},
        {"mapping file removed", nullptr, L"", 0, {}, 2, &failed},
        {"mapping file back", nullptr, L"C:\\one", 0, {L"C:\\one\\mysqld.exe | S"}, 2, &loaded},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rules != nullptr) {
            ASSERT_TRUE(WriteWholeFile(rulesPath, RulesAdmitting(c.rules)));
        }
        if (c.mapping != nullptr && *c.mapping == L'\0') {
            DeleteFileW(mappingPath.c_str());
        } else if (c.mapping != nullptr) {
            ASSERT_TRUE(WriteWholeFile(mappingPath, MappingTo(c.mapping)));
        }
        if (c.writeTime != 0) {
            ASSERT_TRUE(SetLastWriteTime(mappingPath, c.writeTime));
        }
        tree.TakeLog();

        DBSubjectManager manager;
        // Rewritten during the pass: this pass keeps what it read.
        ASSERT_TRUE(WriteWholeFile(rulesPath, RulesAdmitting(c.paths.empty() ? "[>=]5.0" : "[<]5.0")));
        for (int installation = 0; installation < 2; ++installation) {
            std::vector<DBSubject> out;
            EXPECT_EQ(manager.GetDBSubjectPath("mysql", "5.7.30", out), !c.paths.empty());
            EXPECT_EQ(Describe(out), c.paths);
        }
        // The next pass starts from the rules of this case.
        ASSERT_TRUE(WriteWholeFile(rulesPath, RulesAdmitting(c.paths.empty() && c.rules ? c.rules : "[>=]5.0")));

        const std::wstring loadPrefix = L"[IGetRealPath::IGetRealPath]";
        int loads = 0;
        for (const LogEntry& entry : tree.TakeLog()) {
            if (entry.text.compare(0, loadPrefix.size(), loadPrefix) == 0) {
                ++loads;
                EXPECT_EQ(entry.text, c.loadLine != nullptr ? *c.loadLine : std::wstring());
            }
        }
        if (IsLogLevelEnabled(kLogLevelError)) {
            EXPECT_EQ(loads, c.loadLines);
        }
    }
}


// Made by their full names, which the path normalisation would otherwise trim.
bool MakeDirectoryAsNamed(const std::wstring& path)
{
    // Left from an earlier run when the tree's clean-up could not remove it.
    return CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr) != FALSE ||
           GetLastError() == ERROR_ALREADY_EXISTS;
}

bool WriteFileAsNamed(const std::wstring& path)
{
    HANDLE file = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, "x", 1, &written, nullptr);
    CloseHandle(file);
    return wrote != FALSE;
}

// Directories whose names end with a blank, beside one without: the walk enters
// each of them as itself.
TEST(SubjectTrees, SuffixWalkEntersDirectoriesWhoseNamesEndWithBlanks)
{
    ClientTree tree(L"subjects_blanks");
    wchar_t full[MAX_PATH];
    ASSERT_NE(GetFullPathNameW((tree.Root() + L"\\blanks\\bin").c_str(), MAX_PATH, full, nullptr), 0u);
    const std::wstring bin = full;
    ASSERT_TRUE(MakeDirectories(bin));
    const wchar_t* const names[] = {L"t", L"t ", L"v2 "};
    std::vector<std::wstring> expected;
    for (const wchar_t* name : names) {
        ASSERT_TRUE(MakeDirectoryAsNamed(bin + L"\\" + name));
        const std::wstring file = bin + L"\\" + name + L"\\p" + std::to_wstring(expected.size()) + L".exe";
        ASSERT_TRUE(WriteFileAsNamed(file));
        expected.push_back(file + L" | S");
    }

    FakeRuleFilter filter;
    DBSubjectManager manager(ParseRules(MysqlRules({bin + L"\\*.exe"})), filter, GetWin32DirectoryLister());
    std::vector<DBSubject> out;
    EXPECT_TRUE(manager.GetDBSubjectPath("mysql", "8.0", out));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedPaths(out), expected);
}

}  // namespace
