#include <gtest/gtest.h>

#include "common/CHelper.h"
#include "common/TextConvert.h"

namespace {

struct TrimCase {
    const char* input;
    const char* expected;
};

TEST(TrimBlanks, EachCharacterHasItsOwnPassInOrder)
{
    const TrimCase cases[] = {
        {"5.7\r\n", "5.7"},
        {"5.7\n ", "5.7\n"},       // the space still covers the line feed in its pass
        {" \n ", "\n"},            // line feed pass finds spaces at both ends
        {"\n\n\n", ""},
        {"\r\n 8.0 \r\n", "\n 8.0"},  // the leading line feed was covered by \r in its pass
        {"\n 8.0 \n", "8.0"},
        {"\t5.7\t", "\t5.7\t"},     // tabs stay
        {"\v5.7\f", "\v5.7\f"},
        {"", ""},
        {"   ", ""},
        {"a b", "a b"},
    };
    for (const TrimCase& c : cases) {
        std::string text = c.input;
        CHelper::TrimBlanks(text);
        EXPECT_EQ(text, c.expected) << "input: [" << c.input << "]";
    }
}

TEST(IsAllDigits, WholeTextMustBeAsciiDigits)
{
    const struct {
        const wchar_t* text;
        bool expected;
    } cases[] = {
        {L"", true},       {L"007", true},  {L"0123456789", true}, {L"1.0", false},
        {L"12 ", false},   {L" 12", false}, {L"-1", false},        {L"+1", false},
        {L"\x0663", false},  // Arabic-Indic digit three
        {L"\xFF11", false},  // fullwidth digit one
        {L"1a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHelper::IsAllDigits(c.text), c.expected) << "text length " << wcslen(c.text);
    }
}

TEST(TextConvert, Utf8RoundTripOfChineseText)
{
    const char utf8[] = "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93";  // 数据库
    const std::wstring wide = ToWideString(utf8, CP_UTF8);
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide, std::wstring(L"\x6570\x636E\x5E93"));
    const std::string narrow = ToNarrowString(wide.c_str(), CP_UTF8);
    EXPECT_EQ(narrow.size(), 9u);
    EXPECT_EQ(narrow, std::string(utf8));
}

TEST(TextConvert, NullGivesEmptyAndAsciiRoundTripsInThreadCodePage)
{
    EXPECT_TRUE(ToWideString(nullptr, CP_UTF8).empty());
    EXPECT_TRUE(ToNarrowString(nullptr, CP_UTF8).empty());
    EXPECT_TRUE(ToWideString("", CP_THREAD_ACP).empty());
    const std::string version = "mysql_5.7.30>=5.0&&<8.0";
    EXPECT_EQ(ToNarrowString(ToWideString(version.c_str(), CP_THREAD_ACP).c_str(), CP_THREAD_ACP),
              version);
}

TEST(TextConvert, MalformedUtf8IsSubstitutedNotFailed)
{
    // A lone continuation byte and a truncated three-byte sequence around text.
    const std::wstring wide = ToWideString("a\x80" "b\xE6\x95", CP_UTF8);
    ASSERT_GE(wide.size(), 3u);
    EXPECT_EQ(wide.front(), L'a');
    EXPECT_NE(wide.find(L'b'), std::wstring::npos);
    EXPECT_NE(wide.find(static_cast<wchar_t>(0xFFFD)), std::wstring::npos);
}

}  // namespace
