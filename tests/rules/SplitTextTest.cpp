#include <gtest/gtest.h>

#include "rules/SplitText.h"

#include <string>
#include <vector>

namespace {

TEST(SplitText, DropsEmptyPiecesAndKeepsBlanks)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* separator;
        std::vector<std::wstring> pieces;
    };
    const Case cases[] = {
        {L"5.7.31", L".", {L"5", L"7", L"31"}},
        {L"5..7", L".", {L"5", L"7"}},
        {L".5.", L".", {L"5"}},
        {L"...", L".", {}},
        {L"", L".", {}},
        {L"57", L".", {L"57"}},
        {L" 5 . 7 ", L".", {L" 5 ", L" 7 "}},
        {L"a||||b", L"||", {L"a", L"b"}},
        {L"||a|b||", L"||", {L"a|b"}},
        {L"a|||b", L"||", {L"a", L"|b"}},
        {L"a&&b&&c", L"&&", {L"a", L"b", L"c"}},
        // An empty separator cannot split; the text is one piece.
        {L"abc", L"", {L"abc"}},
        {L"", L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "text [" << c.text << "] separator [" << c.separator << "]");
        std::vector<std::wstring> pieces = {L"left over"};
        EXPECT_EQ(SplitText(c.text, c.separator, pieces), !c.pieces.empty());
        EXPECT_EQ(pieces, c.pieces);
    }
}

}  // namespace
