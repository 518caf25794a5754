#include <gtest/gtest.h>

#include "common/Log.h"

#include <string>

namespace {

TEST(FormatLogText, FollowsMicrosoftWideFormatRules)
{
    // %s is a wide string in a wide format: it must arrive intact, not be read as
    // a narrow string.
    EXPECT_EQ(FormatLogText(L"[%s]文件不存在", L"c:\\pelor\\ProbeLua.dll"),
              L"[c:\\pelor\\ProbeLua.dll]文件不存在");
    EXPECT_EQ(FormatLogText(L"%s, 加载dll失败[%s]", L"ZylDBCollectImpl::Init", L"x.dll"),
              L"ZylDBCollectImpl::Init, 加载dll失败[x.dll]");
    EXPECT_EQ(FormatLogText(L"%d|%ld|%u|%x", -7, 123456, 4000000000u, 0xBEEF), L"-7|123456|4000000000|beef");
    EXPECT_EQ(FormatLogText(L"%hs/%S", "narrow", "also"), L"narrow/also");
    EXPECT_EQ(FormatLogText(L"100%% %c", L'x'), L"100% x");
    EXPECT_EQ(FormatLogText(L"[%5s][%-3d]", L"ab", 1), L"[   ab][1  ]");
    EXPECT_FALSE(FormatLogText(L"%p", reinterpret_cast<void*>(0x1234)).empty());
}

TEST(FormatLogText, LongArgumentsAreNotTruncated)
{
    const std::wstring big(5000, L'q');
    EXPECT_EQ(FormatLogText(L"<%s>", big.c_str()), L"<" + big + L">");
}

}  // namespace

#ifndef _WIN32
#include "common/LogMemorySink.h"

namespace {

class LogFacade : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogMemorySink::SetEnabledLevels(~0u);
        LogMemorySink::Clear();
    }
    void TearDown() override { LogMemorySink::SetEnabledLevels(~0u); }
};

TEST_F(LogFacade, WriteLogForwardsLevelModuleAndText)
{
    WriteLog(5, kLogModule, L"[%s]文件签名无效", L"a.dll");
    WriteLog2(kLogModule, L"上次db_runmode的值为%d", 1);
    const auto lines = LogMemorySink::Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 5);
    EXPECT_EQ(lines[0].module, L"db_collect");
    EXPECT_EQ(lines[0].text, L"[a.dll]文件签名无效");
    EXPECT_EQ(lines[1].level, 2);
    EXPECT_EQ(lines[1].text, L"上次db_runmode的值为1");
}

TEST_F(LogFacade, LogLineComposesFunctionInBracketsThenText)
{
    {
        LogLine line(LogLine::ErrorLevel{}, kLogModule, L"ZylDBCollectImpl::_AddDBSubject");
        line << L"输入的json不是数组类型,直接返回false";
    }
    {
        LogLine line(LogLine::ProgressLevel{}, kLogModule, L"F");
        line << L"n=" << 42 << std::wstring(L" w") << " narrow" << std::string("\xE6\x95");
    }
    { LogLine empty(3, kLogModule, L"Empty"); }
    { LogLine nulls(3, nullptr, nullptr); }
    const auto lines = LogMemorySink::Take();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, 5);
    EXPECT_EQ(lines[0].text, L"[ZylDBCollectImpl::_AddDBSubject]输入的json不是数组类型,直接返回false");
    EXPECT_EQ(lines[1].level, 2);
    // Narrow bytes become code units of the same value, not decoded UTF-8.
    EXPECT_EQ(lines[1].text, std::wstring(L"[F]n=42 w narrow") + wchar_t(0xE6) + wchar_t(0x95));
    EXPECT_EQ(lines[2].text, L"[Empty]");
    EXPECT_EQ(lines[3].text, L"[]");
    EXPECT_EQ(lines[3].module, L"");
}

TEST_F(LogFacade, DisabledLevelWritesNothingAndFormatsNothing)
{
    LogMemorySink::SetEnabledLevels(1u << 5);
    WriteLog(3, kLogModule, L"%s", L"detail");
    WriteLog2(kLogModule, L"progress");
    { LogLine line(LogLine::ProgressLevel{}, kLogModule, L"F"); line << L"text"; }
    WriteLog(5, kLogModule, L"kept");
    const auto lines = LogMemorySink::Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, L"kept");
}

}  // namespace
#endif
