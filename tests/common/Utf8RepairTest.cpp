// Repair of ill-formed UTF-8 in text that comes from outside (the script's
// result): each ill-formed sequence becomes one U+FFFD, and every byte that does
// not belong to it survives.
#include <gtest/gtest.h>

#include <string>

#include "common/JsonHelpers.h"
#include "common/Utf8Repair.h"

namespace {

using namespace std::string_literals;

#define R "\xEF\xBF\xBD"  // U+FFFD in UTF-8

// Hex of the bytes, for the failure messages.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
        out += ' ';
    }
    return out;
}

TEST(ReplaceInvalidUtf8, EachIllFormedSequenceTakesOnlyItsOwnBytes)
{
    const struct {
        const char* what;
        std::string input;
        std::string expected;
    } cases[] = {
        // Valid text stays as it is.
        {"empty", ""s, ""s},
        {"ASCII with an embedded zero", "C:\\a\0b"s, "C:\\a\0b"s},
        {"two-byte", "\xC2\x80\xDF\xBF"s, "\xC2\x80\xDF\xBF"s},
        {"three-byte around the surrogates", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"s,
         "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"s},
        {"four-byte up to U+10FFFF", "\xF0\x90\x80\x80\xF3\xBF\xBF\xBF\xF4\x8F\xBF\xBF"s,
         "\xF0\x90\x80\x80\xF3\xBF\xBF\xBF\xF4\x8F\xBF\xBF"s},
        {"a path in Chinese", "C:\\\xE6\x95\xB0\xE6\x8D\xAE\\"s, "C:\\\xE6\x95\xB0\xE6\x8D\xAE\\"s},
        {"U+FFFD itself", R ""s, R ""s},
        // Cut-off sequences: one U+FFFD each, the next byte kept.
        {"two-byte lead before a backslash", "\xC3\\"s, R "\\"s},
        {"two-byte lead at the end", "a\xC3"s, "a" R ""s},
        {"three-byte cut after two before a backslash", "C:\\d\xE6\x95\\"s, "C:\\d" R "\\"s},
        {"three-byte cut after one", "\xE6\"x"s, R "\"x"s},
        {"three-byte cut at the end", "\xE6\x95"s, R ""s},
        {"four-byte cut after three", "\xF0\x9F\x98x"s, R "x"s},
        {"four-byte cut after two at the end", "\xF0\x9F"s, R ""s},
        {"lead before a whole character", "\xE6\xE6\x95\xB0"s, R "\xE6\x95\xB0"s},
        {"lead before a four-byte character", "\xF0\xF0\x9F\x98\x80"s, R "\xF0\x9F\x98\x80"s},
        // Overlong forms: the second byte is out of range, so each byte stands alone.
        {"overlong two-byte", "\xC0\xAF\xC1\xBF"s, R R R R ""s},
        {"overlong three-byte", "\xE0\x80\xAF"s, R R R ""s},
        {"overlong three-byte, highest", "\xE0\x9F\xBF"s, R R R ""s},
        {"overlong four-byte", "\xF0\x80\x80\xAF"s, R R R R ""s},
        {"overlong four-byte, highest", "\xF0\x8F\xBF\xBF"s, R R R R ""s},
        // Surrogates, alone and as an encoded pair.
        {"high surrogate", "\xED\xA0\x80"s, R R R ""s},
        {"low surrogate", "\xED\xBF\xBF"s, R R R ""s},
        {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80"s, R R R R R R ""s},
        // Past U+10FFFF, and bytes that never begin a character.
        {"U+110000", "\xF4\x90\x80\x80"s, R R R R ""s},
        {"F5 lead", "\xF5\x80\x80\x80"s, R R R R ""s},
        {"five-byte form", "\xF8\x88\x80\x80\x80"s, R R R R R ""s},
        {"FE and FF", "\xFE\xFF"s, R R ""s},
        // Stray continuation bytes.
        {"one continuation byte", "\x80"s, R ""s},
        {"continuations between letters", "a\x80\xBF" "b"s, "a" R R "b"s},
        {"continuation after a whole character", "\xC3\xA9\xA9"s, "\xC3\xA9" R ""s},
        // The mixed example of the maximal-subpart rule.
        {"mixed", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d"s, "a" R R R "b" R "c" R R "d"s},
    };
    const auto replacements = [](const std::string& text) {
        size_t count = 0;
        for (size_t at = text.find(R); at != std::string::npos; at = text.find(R, at + 3)) {
            ++count;
        }
        return count;
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(ReplaceInvalidUtf8(c.input)), Hex(c.expected)) << c.what;
        // The finder names the same sequences: one offset per replacement, the
        // text before the first one unchanged, each offset a byte of the input.
        const std::vector<size_t> offsets = FindInvalidUtf8(c.input);
        EXPECT_EQ(offsets.size(), replacements(c.expected) - replacements(c.input)) << c.what;
        if (!offsets.empty()) {
            EXPECT_EQ(Hex(c.expected.substr(0, offsets[0])), Hex(c.input.substr(0, offsets[0]))) << c.what;
            EXPECT_LT(offsets.back(), c.input.size()) << c.what;
        }
    }
}

TEST(ReplaceInvalidUtf8, ACutOffCharacterInTheScriptResultKeepsTheBackslashAfterIt)
{
    // The script reported C:\d, two bytes of a three-byte character, and a backslash.
    const std::string result = "[{\"data\":[\"C:\\\\d\xE6\x95\\\\\"],\"type\":\"mysql\"}]";
    Json::Value document;
    ASSERT_TRUE(ParseJsonString(ReplaceInvalidUtf8(result), document));
    EXPECT_EQ(Hex(document[0]["data"][0].asString()), Hex("C:\\d" R "\\"));
    const std::string stored = Json::StyledWriter().write(document);
    EXPECT_NE(stored.find("\"C:\\\\d\\ufffd\\\\\""), std::string::npos) << stored;
    Json::Value back;
    ASSERT_TRUE(ParseJsonString(stored, back));
    EXPECT_EQ(back, document);
}

#undef R

}  // namespace
