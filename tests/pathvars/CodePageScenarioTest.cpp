// Each path of a path list makes a trip through the thread's ANSI code page. Run
// with a Chinese locale, so that wine's ANSI code page is 936: Chinese characters
// of a mapping path survive, characters that code page cannot hold do not, and a
// character whose second byte is a backslash in that code page changes nothing
// about how the list is read.
#include <gtest/gtest.h>

#include <windows.h>

#include "ScenarioSupport.h"
#include "pathvars/ManagerRealPath.h"
#include "pathvars/RuleFilter.h"

#include <string>
#include <vector>

namespace {

UINT ThreadAnsiCodePage()
{
    wchar_t digits[8] = {};
    if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, 8) == 0) {
        return 0;
    }
    return static_cast<UINT>(_wtoi(digits));
}

TEST(PathVarCodePage, ChinesePathsSurviveCodePage936)
{
    if (GetACP() != 936 || ThreadAnsiCodePage() != 936) {
        GTEST_SKIP() << "needs the ANSI code page 936 (run with LC_ALL=zh_CN.UTF-8 and a zh_CN.UTF-8 locale on "
                        "the machine); here GetACP() is "
                     << GetACP() << " and the thread's ANSI code page " << ThreadAnsiCodePage();
    }
    ClientTree tree(L"pathvars_cp936");
    // UTF-8 files; Thai is outside code page 936.
    PutFile(MappingFile(tree), u8R"({"s": {
        "%3_5.7.26_install%": "[\"c:\\\\数据库\\\\实例\", \"d:\\\\ฐาน\"]",
        "%data%": "[\"e:\\\\安装目录\\\\数据\"]",
        "%trail%": "[\"c:\\\\淺\", \"d:\\\\淺\\\\b\", \"e:\\\\c\"]"}})");
    PutFile(RulesFile(tree), R"({"mapping": {"%mysql%": ["%3_[[>=]5.0]_INSTALL%"]}})");

    RuleFilter* filter = GetRuleFilter();
    ASSERT_NE(filter, nullptr);
    std::wstring variable = L"%mysql%";
    ASSERT_TRUE(filter->Filter(L"%3_5.7.26_INSTALL%", variable));
    std::vector<std::wstring> paths;
    filter->ResolveRulePaths(paths, "5.7.26", variable);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], L"c:\\数据库\\实例");
    EXPECT_EQ(paths[1].substr(0, 3), L"d:\\");
    EXPECT_NE(paths[1], L"d:\\ฐาน");

    ManagerRealPath* manager = GetManagerRealPath();
    ASSERT_NE(manager, nullptr);
    manager->GetRealPaths(paths, L"5.7.26", L"%3_[[>=]5.0]_DATA%");
    const std::vector<std::wstring> data = {L"e:\\安装目录\\数据"};
    EXPECT_EQ(paths, data);

    // In code page 936 the trail byte of 淺 is a backslash: read in that code page
    // it would escape the quote or the backslash after it, and paths would merge.
    manager->GetRealPaths(paths, L"5.7.26", L"%3_[[>=]5.0]_TRAIL%");
    const std::vector<std::wstring> trail = {L"c:\\淺", L"d:\\淺\\b", L"e:\\c"};
    EXPECT_EQ(paths, trail);
}

}  // namespace
