// The rule filter and the path-variable manager over the files of a client tree.
// Each TEST runs in a process of its own (the install roots, the manager and the
// filter live for the process).
#include <gtest/gtest.h>

#include <windows.h>

#include "ScenarioSupport.h"
#include "common/InstallRoots.h"
#include "pathvars/ManagerRealPath.h"
#include "pathvars/RuleFilter.h"

#include <string>
#include <vector>

namespace {

const char kRules[] = R"({
  "mapping": {
    "%xyz%": ["%3_[[>=]10.0]_INSTALL%"],
    "%two%": ["%3_[*]_INSTALL%", "%3_[[>=]10.0]_INSTALL%"],
    "%tail%": ["%3_[[>=]10.0]_DATA%"],
    "%mixed%": [5, null, {"rule": "%3_[[>=]1]_INSTALL%"}, "%3_[[>=]1]_INSTALL%"],
    "%empty%": [],
    "%notarray%": "%3_[[>=]1]_INSTALL%",
    "%CAPS%": ["%3_[[>=]1]_INSTALL%"]
  }
})";

struct FilterCase {
    const wchar_t* value;
    const wchar_t* variable;
    bool admitted;
    const wchar_t* after;  // the variable after the call
    std::vector<LoggedLine> lines;
};

TEST(PathVarScenario, FilterByTheMappingOfTheRulesFile)
{
    ClientTree tree(L"pathvars_filter");
    ScenarioLog log(tree);
    PutFile(RulesFile(tree), kRules);
    // The manager (whose tails the filter asks) is made before the first case, so
    // that its load lines stay out of the cases.
    ASSERT_NE(GetManagerRealPath(), nullptr);
    log.Take();

    const RuleFilter filter;
    const FilterCase cases[] = {
        {L"%3_*_INSTALL%", L"%XYZ%", true, L"%XYZ%",
         {{3, L"如果包含[*]，则不会被过滤   [%3_*_INSTALL%] "}}},
        {L"3_10.2_INSTALL", L"%xyz%", false, L"%xyz%",
         {{5, L"[错误的配置]，不包含[%]，则不用进行下述版本号判断  [3_10.2_INSTALL] "}}},
        // The variable is found although it is passed in capitals.
        {L"%3_10.2.4_INSTALL%", L"%XYZ%", true, L"%3_[[>=]10.0]_INSTALL%",
         {{3, L"规则匹配成功rule :  [%3_[[>=]10.0]_INSTALL%]  value:  [%3_10.2.4_INSTALL%]"},
          {3, L"匹配成功  [%3_10.2.4_INSTALL%] "}}},
        {L"%4_10.2.4_INSTALL%", L"%xyz%", false, L"%xyz%",
         {{5, L"规则匹配失败value :  [%4_10.2.4_INSTALL%]  rule:  [%3_[[>=]10.0]_INSTALL%]"},
          {5, L"规则匹配失败value :  [%4_10.2.4_INSTALL%] "},
          {5, L"匹配失败  [%4_10.2.4_INSTALL%] "}}},
        {L"%3_9.1_INSTALL%", L"%xyz%", false, L"%xyz%",
         {{5, L"规则匹配失败value :  [%3_9.1_INSTALL%] "}, {5, L"匹配失败  [%3_9.1_INSTALL%] "}}},
        {L"%3_10.2.4_INSTALL%", L"%two%", true, L"%3_[[>=]10.0]_INSTALL%",
         {{5, L"解析失败, 规则的格式错误 [3_[*]_INSTALL]"},
          {5, L"解析失败, 规则格式错误 [%3_[*]_INSTALL%]"},
          {3, L"规则匹配成功rule :  [%3_[[>=]10.0]_INSTALL%]  value:  [%3_10.2.4_INSTALL%]"},
          {3, L"匹配成功  [%3_10.2.4_INSTALL%] "}}},
        {L"%3_9_INSTALL%", L"%xyz%", false, L"%xyz%",
         {{5, L"解析失败, 规则的格式错误 [3_9_INSTALL]"},
          {5, L"解析失败, 传入的格式错误 [%3_9_INSTALL%]"},
          {5, L"规则匹配失败value :  [%3_9_INSTALL%] "},
          {5, L"匹配失败  [%3_9_INSTALL%] "}}},
        // The rule's tail is not compared with the value's.
        {L"%3_10.2.4_INSTALL%", L"%tail%", true, L"%3_[[>=]10.0]_DATA%",
         {{3, L"规则匹配成功rule :  [%3_[[>=]10.0]_DATA%]  value:  [%3_10.2.4_INSTALL%]"},
          {3, L"匹配成功  [%3_10.2.4_INSTALL%] "}}},
        // Elements without text are skipped; a null one is a rule that does not split.
        {L"%3_10.2.4_INSTALL%", L"%mixed%", true, L"%3_[[>=]1]_INSTALL%",
         {{5, L"解析失败, 规则格式错误 []"},
          {3, L"规则匹配成功rule :  [%3_[[>=]1]_INSTALL%]  value:  [%3_10.2.4_INSTALL%]"},
          {3, L"匹配成功  [%3_10.2.4_INSTALL%] "}}},
        {L"%3_10.2.4_INSTALL%", L"%empty%", false, L"%empty%",
         {{5, L"[错误的配置]无法获取有效mapping环境变量"}}},
        {L"%3_10.2.4_INSTALL%", L"%notarray%", false, L"%notarray%",
         {{5, L"未获取到映射变量列表  [%notarray%] "}, {5, L"[错误的配置]无法获取有效mapping环境变量"}}},
        {L"%3_10.2.4_INSTALL%", L"%nope%", false, L"%nope%",
         {{5, L"未获取到映射变量列表  [%nope%] "}, {5, L"[错误的配置]无法获取有效mapping环境变量"}}},
        // Variables are listed in lower case: one written with capitals is never found.
        {L"%3_10.2.4_INSTALL%", L"%CAPS%", false, L"%CAPS%",
         {{5, L"未获取到映射变量列表  [%CAPS%] "}, {5, L"[错误的配置]无法获取有效mapping环境变量"}}},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(std::wstring(c.value)) << " "
                                          << ::testing::PrintToString(std::wstring(c.variable)));
        std::wstring variable = c.variable;
        EXPECT_EQ(filter.Filter(c.value, variable), c.admitted);
        EXPECT_EQ(variable, c.after);
        if (log.Available()) {
            EXPECT_EQ(log.Take(), c.lines);
        }
    }
}

TEST(PathVarScenario, FilterReadsTheRulesFileAtEveryCall)
{
    ClientTree tree(L"pathvars_reread");
    const RuleFilter filter;
    EXPECT_EQ(_wcsicmp(filter.RulesPath().c_str(), RulesFile(tree).c_str()), 0);

    struct ContentCase {
        const char* rules;  // null: no file
        bool admitted;
    };
    const ContentCase cases[] = {
        {nullptr, false},
        {R"({"mapping": {"%xyz%": ["%3_[[>=]10.0]_INSTALL%"]}})", true},
        {R"({"mapping": {"%xyz%": ["%3_[[<]10.0]_INSTALL%"]}})", false},
        {"// rules\n{ /* per variable */ \"mapping\": {\"%xyz%\": [\"%3_[[>=]10.0]_INSTALL%\"]}}\n", true},
        // A file that parses only in part is not used, even where the part holds the rule.
        {R"({"mapping": {"%xyz%": ["%3_[[>=]10.0]_INSTALL%"]})", false},
        {R"({"mapping": [{"%xyz%": ["%3_[[>=]10.0]_INSTALL%"]}]})", false},
        {R"({"mapping": null})", false},
        {R"([{"mapping": {"%xyz%": ["%3_[[>=]10.0]_INSTALL%"]}}])", false},
        {"", false},
        {R"({"mapping": {"%xyz%": ["%3_[[>=]10.0]_INSTALL%"]}})", true},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.rules != nullptr ? c.rules : "(no file)");
        PutFile(RulesFile(tree), c.rules);
        std::wstring variable = L"%xyz%";
        EXPECT_EQ(filter.Filter(L"%3_10.2.4_INSTALL%", variable), c.admitted);
        EXPECT_EQ(variable, c.admitted ? L"%3_[[>=]10.0]_INSTALL%" : L"%xyz%");
    }
    // A value with "*" needs no rules file.
    PutFile(RulesFile(tree), nullptr);
    std::wstring variable = L"%xyz%";
    EXPECT_TRUE(filter.Filter(L"%3_*_INSTALL%", variable));
}

const char kMapping[] = R"({
  // sections in any order
  "b": {"%3_5.7.26_install%": "[\"c:\\\\b\"]", "%data%": "[\"d:\\\\data\"]"},
  "a": {"%3_5.7.26_install%": "[\"c:\\\\a\", \"c:\\\\a2\"]"}
})";

TEST(PathVarScenario, MappingFileAsTheResolversLoadIt)
{
    ClientTree tree(L"pathvars_mapping");
    ScenarioLog log(tree);

    struct MappingCase {
        const char* mapping;  // null: no file
        std::vector<std::wstring> install;
        std::vector<std::wstring> data;
    };
    const MappingCase cases[] = {
        {kMapping, {L"c:\\a", L"c:\\a2"}, {L"d:\\data"}},
        {nullptr, {}, {}},
        {"", {}, {}},
        // Parsed only in part, or not an object at the top: an empty mapping.
        {R"({"b": {"%data%": "[\"d:\\\\data\"]"}, )", {}, {}},
        {R"([{"%data%": "[\"d:\\\\data\"]"}])", {}, {}},
        {"null", {}, {}},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.mapping != nullptr ? c.mapping : "(no file)");
        PutFile(MappingFile(tree), c.mapping);
        log.Take();
        const ManagerRealPath manager;
        std::vector<std::wstring> paths;
        manager.GetRealPaths(paths, L"5.7.26", L"%3_[[>=]5.0]_INSTALL%");
        EXPECT_EQ(paths, c.install);
        manager.GetRealPaths(paths, L"5.7.26", L"%3_[[>=]5.0]_DATA%");
        EXPECT_EQ(paths, c.data);
    }

    if (log.Available()) {
        // Each of the two resolvers loads the file and logs on its own.
        PutFile(MappingFile(tree), nullptr);
        log.Take();
        { const ManagerRealPath missing; }
        const std::wstring failed = L"加载文件失败 [" + GetPelorHostDir() + L"\\EngConfig\\dp_env_mapping.json]";
        const std::vector<LoggedLine> missingLines = {
            {5, failed}, {5, L"[IGetRealPath::IGetRealPath]从dp_env_mapping.json文件加载json失败"},
            {5, failed}, {5, L"[IGetRealPath::IGetRealPath]从dp_env_mapping.json文件加载json失败"}};
        EXPECT_EQ(log.Take(), missingLines);

        PutFile(MappingFile(tree), kMapping);
        { const ManagerRealPath loaded; }
        const std::vector<LoggedLine> loadedLines = {
            {2, L"[IGetRealPath::IGetRealPath]从dp_env_mapping.json文件加载json成功"},
            {2, L"[IGetRealPath::IGetRealPath]从dp_env_mapping.json文件加载json成功"}};
        EXPECT_EQ(log.Take(), loadedLines);
    }
}

TEST(PathVarScenario, ProcessManagerLoadsTheMappingOnce)
{
    ClientTree tree(L"pathvars_manager");
    PutFile(MappingFile(tree), kMapping);
    PutFile(RulesFile(tree), R"({"mapping": {"%mysql%": ["%3_[[>=]5.0]_INSTALL%"]}})");

    RuleFilter* filter = GetRuleFilter();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(GetRuleFilter(), filter);
    ManagerRealPath* manager = GetManagerRealPath();
    ASSERT_NE(manager, nullptr);

    // Later changes to the mapping file are not seen until a pass has the manager
    // check the file again.
    PutFile(MappingFile(tree), R"({"a": {"%3_5.7.26_install%": "[\"c:\\\\changed\"]"}})");
    EXPECT_EQ(GetManagerRealPath(), manager);

    std::wstring variable = L"%MySQL%";
    ASSERT_TRUE(filter->Filter(L"%3_5.7.26_INSTALL%", variable));
    EXPECT_EQ(variable, L"%3_[[>=]5.0]_INSTALL%");
    std::vector<std::wstring> paths;
    filter->ResolveRulePaths(paths, "5.7.26", variable);
    const std::vector<std::wstring> expected = {L"c:\\a", L"c:\\a2"};
    EXPECT_EQ(paths, expected);

    // After a "*" value the variable is still the variable, which resolves to nothing.
    variable = L"%mysql%";
    ASSERT_TRUE(filter->Filter(L"%3_*_INSTALL%", variable));
    filter->ResolveRulePaths(paths, "5.7.26", variable);
    EXPECT_TRUE(paths.empty());
}

// The mapping file rewritten with other directories of the same length, its times
// then put back as they were (or a file system keeping whole seconds): size and
// times tell nothing, the content does. A file rewritten with the same content is
// not loaded again.
TEST(PathVarScenario, MappingRewrittenWithTheSameSizeAndTimesIsLoadedAgain)
{
    ClientTree tree(L"pathvars_reload_content");
    ScenarioLog log(tree);
    const std::wstring path = MappingFile(tree);
    const char before[] = R"({"a": {"%3_5.7.26_install%": "[\"c:\\\\one\"]"}})";
    const char after[] = R"({"a": {"%3_5.7.26_install%": "[\"c:\\\\two\"]"}})";
    ASSERT_EQ(sizeof(before), sizeof(after));
    PutFile(path, before);
    ManagerRealPath manager;
    std::vector<std::wstring> paths;
    manager.GetRealPaths(paths, L"5.7.26", L"%3_[[>=]5.0]_INSTALL%");
    EXPECT_EQ(paths, std::vector<std::wstring>{L"c:\\one"});

    auto stamp = [&path]() {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
        return std::make_pair(data.nFileSizeLow,
                              (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                  data.ftLastWriteTime.dwLowDateTime);
    };
    const auto stampBefore = stamp();
    FILETIME created{}, accessed{}, written{};
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(GetFileTime(file, &created, &accessed, &written));
        CloseHandle(file);
    }
    PutFile(path, after);
    {
        HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(file, &created, &accessed, &written));
        CloseHandle(file);
    }
    ASSERT_EQ(stamp(), stampBefore);

    log.Take();
    manager.ReloadMappingIfChanged();
    if (log.Available()) {
        const std::vector<LoggedLine> loaded = {
            {2, L"[IGetRealPath::IGetRealPath]从dp_env_mapping.json文件加载json成功"},
            {2, L"[IGetRealPath::IGetRealPath]从dp_env_mapping.json文件加载json成功"}};
        EXPECT_EQ(log.Take(), loaded);
    }
    manager.GetRealPaths(paths, L"5.7.26", L"%3_[[>=]5.0]_INSTALL%");
    EXPECT_EQ(paths, std::vector<std::wstring>{L"c:\\two"});

    // The same content written again, with new times: nothing to load.
    PutFile(path, after);
    log.Take();
    manager.ReloadMappingIfChanged();
    if (log.Available()) {
        EXPECT_TRUE(log.Take().empty());
    }
    manager.GetRealPaths(paths, L"5.7.26", L"%3_[[>=]5.0]_INSTALL%");
    EXPECT_EQ(paths, std::vector<std::wstring>{L"c:\\two"});
}

}  // namespace
