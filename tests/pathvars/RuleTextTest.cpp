// The two splitters of rule and value texts, in both builds.
#include <gtest/gtest.h>

#include "PathVarsLog.h"
#include "pathvars/RuleText.h"

#include <string>
#include <vector>

namespace {

using Splitter = bool (*)(std::vector<std::wstring>&, const std::wstring&);

struct SplitCase {
    const wchar_t* text;
    bool ok;
    std::vector<std::wstring> parts;  // when ok
    const wchar_t* logged;            // the stripped text named by the failure line; null: no line
};

void CheckSplits(Splitter split, const std::vector<SplitCase>& cases)
{
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "text " << ::testing::PrintToString(std::wstring(c.text)));
#ifndef _WIN32
        PathVarsLog::Start();
#endif
        // Parts are appended after what the list already holds; a failure leaves it.
        std::vector<std::wstring> parts = {L"kept"};
        EXPECT_EQ(split(parts, c.text), c.ok);
        std::vector<std::wstring> expected = {L"kept"};
        if (c.ok) {
            expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        }
        EXPECT_EQ(parts, expected);
#ifndef _WIN32
        std::vector<LoggedLine> lines;
        if (c.logged != nullptr) {
            lines.push_back({5, std::wstring(L"解析失败, 规则的格式错误 [") + c.logged + L"]"});
        }
        EXPECT_EQ(PathVarsLog::Take(), lines);
#endif
    }
}

TEST(SplitRuleText, HeadExpressionAndTail)
{
    CheckSplits(SplitRuleText, {
        {L"%3_[[>=]5.0]_INSTALL%", true, {L"3", L"[>=]5.0", L"INSTALL"}, nullptr},
        {L"%3_[[>=]10.0&&[<]11]_INSTALL%", true, {L"3", L"[>=]10.0&&[<]11", L"INSTALL"}, nullptr},
        {L"%%12_[[<]8||[==]9.1]_data%%", true, {L"12", L"[<]8||[==]9.1", L"data"}, nullptr},
        {L"3_[[>=]5.0]_INSTALL", true, {L"3", L"[>=]5.0", L"INSTALL"}, nullptr},
        // The separators are dropped unseen.
        {L"%3x[[>=]5.0]yDATA%", true, {L"3", L"[>=]5.0", L"DATA"}, nullptr},
        // Three characters are the shortest expression, and the tail may be empty.
        {L"%3_[abc]_X%", true, {L"3", L"abc", L"X"}, nullptr},
        {L"%3_[[>=]5.0]_%", true, {L"3", L"[>=]5.0", L""}, nullptr},
        {L"%3_[*]_INSTALL%", false, {}, L"3_[*]_INSTALL"},
        {L"%3_[ab]_INSTALL%", false, {}, L"3_[ab]_INSTALL"},
        // No separator after "]".
        {L"%3_[[>=]5.0]%", false, {}, L"3_[[>=]5.0]"},
        // The head needs a character before its separator.
        {L"%_[[>=]5.0]_INSTALL%", false, {}, L"_[[>=]5.0]_INSTALL"},
        {L"%[[>=]5.0]_INSTALL%", false, {}, L"[[>=]5.0]_INSTALL"},
        {L"%DATA%", false, {}, L"DATA"},
        // The last "]" closes the operator, too close to the "[".
        {L"%3_[[>]5_INSTALL%", false, {}, L"3_[[>]5_INSTALL"},
        {L"%3_]abc[_INSTALL%", false, {}, L"3_]abc[_INSTALL"},
        // Nothing left after the percent signs: no line.
        {L"%%%", false, {}, nullptr},
        {L"", false, {}, nullptr},
    });
}

TEST(SplitValueText, HeadVersionAndTail)
{
    CheckSplits(SplitValueText, {
        {L"%3_10.2.4_INSTALL%", true, {L"3", L"10.2.4", L"INSTALL"}, nullptr},
        {L"3_10.2_INSTALL", true, {L"3", L"10.2", L"INSTALL"}, nullptr},
        // Two characters are the shortest version, which may itself hold "_".
        {L"%3_10_INSTALL%", true, {L"3", L"10", L"INSTALL"}, nullptr},
        {L"%3_5_7_INSTALL%", true, {L"3", L"5_7", L"INSTALL"}, nullptr},
        {L"%%3_10.2_%%", true, {L"3", L"10.2", L""}, nullptr},
        {L"%3_9_INSTALL%", false, {}, L"3_9_INSTALL"},
        {L"%3_*_INSTALL%", false, {}, L"3_*_INSTALL"},
        {L"%3_10.2%", false, {}, L"3_10.2"},
        {L"%_10.2_INSTALL%", false, {}, L"_10.2_INSTALL"},
        {L"%3-10.2-INSTALL%", false, {}, L"3-10.2-INSTALL"},
        {L"%%", false, {}, nullptr},
    });
}

}  // namespace
