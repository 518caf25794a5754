// The mapping file's rewrite, bytes in and bytes out: what a discovery run writes
// over the files people and other tools leave there.
#include "MappingRewrite.h"

#include "common/JsonHelpers.h"
#include "common/TextConvert.h"
#include "pathvars/RealPathResolvers.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

const Entries kEntries = {
    {"%2_8.0.36_install%", "[\"C:\\\\MySQL\"]"},
    {"%5_15.4_install%", "[\"C:\\\\PG\\\\15\", \"D:\\\\data\"]"},
};

// What the collector reads from the new file: "discovered" exactly the entries,
// and each key found by the collector's own index with the entry's text.
void ExpectReadBack(const std::string& bytes, const Entries& entries)
{
    ASSERT_TRUE(IsReadableMapping(bytes)) << bytes;
    Json::Value document;
    ASSERT_TRUE(ParseJsonString(JsonFileText(bytes), document));
    const Json::Value& discovered = document["discovered"];
    ASSERT_TRUE(discovered.isObject()) << bytes;
    EXPECT_EQ(discovered.size(), entries.size()) << bytes;
    const MappingIndex index(document);
    for (const auto& entry : entries) {
        EXPECT_EQ(discovered[entry.first].asString(), entry.second) << bytes;
        const std::wstring* found = index.Find(entry.first);
        ASSERT_NE(found, nullptr) << entry.first << " in\n" << bytes;
        EXPECT_EQ(*found, ToWideString(entry.second.c_str(), CP_UTF8)) << bytes;
    }
}

// The section's new value, and the member as the rewrite adds it.
const std::string kNewValue =
    "{\r\n"
    "      \"%2_8.0.36_install%\" : \"[\\\"C:\\\\\\\\MySQL\\\"]\",\r\n"
    "      \"%5_15.4_install%\" : \"[\\\"C:\\\\\\\\PG\\\\\\\\15\\\", \\\"D:\\\\\\\\data\\\"]\"\r\n"
    "   }";
const std::string kNewSection = "\"discovered\" : " + kNewValue;

std::string Lf(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            out += text[i];
        }
    }
    return out;
}

TEST(MappingRewrite, KeepsEverythingButDiscoveredAndTheMembersItShadows)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"byte order mark, comments, number texts and other sections",
         "\xEF\xBB\xBF// kept by hand \r\n"
         "{\r\n"
         "   \"common\" : {\r\n"
         "      \"%redis%\" : \"[\\\"C:\\\\\\\\Redis\\\"]\", // its own note \r\n"
         "      \"%2_8.0.36_install%\" : \"[\\\"C:\\\\\\\\Stale\\\"]\"\r\n"
         "   },\r\n"
         "   \"numbers\" : { \"price\" : 1.50, \"big\" : 123456789012345678901, \"tiny\" : -0 },\r\n"
         "   /* the module's */ \"discovered\" : { \"%6_7.0_install%\" : \"[\\\"C:\\\\\\\\Gone\\\"]\" } // old\r\n"
         "}\r\n"
         "// after the document\r\n",
         "\xEF\xBB\xBF// kept by hand \r\n"
         "{\r\n"
         "   \"common\" : {\r\n"
         "      \"%redis%\" : \"[\\\"C:\\\\\\\\Redis\\\"]\" // its own note \r\n"
         "      \r\n"
         "   },\r\n"
         "   \"numbers\" : { \"price\" : 1.50, \"big\" : 123456789012345678901, \"tiny\" : -0 },\r\n"
         "   /* the module's */ " + kNewSection + " // old\r\n"
         "}\r\n"
         "// after the document\r\n"},
        {"a shadowing member in the middle of a section, its name written with escapes",
         "{ \"a\" : { \"x\" : 1, \"\\u00252_8.0.36_install%\" : \"old\", \"y\" : 2 }, \"discovered\" : {} }",
         "{ \"a\" : { \"x\" : 1, \"y\" : 2 }, " + kNewSection + " }"},
        {"every member of a section shadows",
         "{ \"a\" : { /* c */ \"%5_15.4_install%\" : 1, \"%2_8.0.36_install%\" : [] /* d */ }, \"discovered\" : {} }",
         "{ \"a\" : { /* c */  /* d */ }, " + kNewSection + " }"},
        {"no section discovered yet",
         "{\r\n   \"common\" : {}\r\n}\r\n",
         "{\r\n   \"common\" : {},\r\n   " + kNewSection + "\r\n}\r\n"},
        {"an empty object", "{}", "{\r\n   " + kNewSection + "\r\n}"},
        {"a top level of null", "// nothing yet\r\nnull\r\n",
         "// nothing yet\r\n{\r\n   " + kNewSection + "\r\n}\r\n"},
        {"a file with LF line ends",
         "{\n   \"common\" : {}\n}\n",
         "{\n   \"common\" : {},\n   " + Lf(kNewSection) + "\n}\n"},
        {"two members named discovered, one spelled with an escape",
         "{ \"discovered\" : 1, \"disc\\u006fvered\" : { \"k\" : \"v\" } }",
         "{ " + kNewSection + ", \"disc\\u006fvered\" : " + kNewValue + " }"},
        {"member names with a zero byte, text that is not UTF-8",
         "{ \"a\" : { \"%2_8.0.36_install%\\u0000\" : \"[\\\"C:\\\\\\\\Old\\\"]\", \"p\" : \"C:\\\\\xC4\xE3\" },"
         " \"discovered\\u0000\" : {}, \"discovered\" : {} }",
         "{ \"a\" : { \"%2_8.0.36_install%\\u0000\" : \"[\\\"C:\\\\\\\\Old\\\"]\", \"p\" : \"C:\\\\\xC4\xE3\" },"
         " \"discovered\\u0000\" : {}, " + kNewSection + " }"},
        {"a separator before the close after a member named \"\" (the reader takes it)",
         "{ \"\" : 1, }",
         "{\r\n   " + kNewSection + ", \"\" : 1, }"},
        {"a token after a comment standing for the separator",
         "{ \"a\" : {} /**/ 5 \"b\" : { \"y\" : 0 /**/ @ \"%5_15.4_install%\" : \"x\" } }",
         "{ \"a\" : {} /**/ 5 \"b\" : { \"y\" : 0 /**/   },\r\n   " + kNewSection + " }"},
        {"bytes after the top-level value", "{} trailing {",
         "{\r\n   " + kNewSection + "\r\n} trailing {"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(IsReadableMapping(c.before)) << c.before;
        const MappingRewrite first = RewriteMapping(&c.before, kEntries);
        EXPECT_FALSE(first.replacesUnreadable);
        EXPECT_EQ(first.bytes, c.after);
        ExpectReadBack(first.bytes, kEntries);
        // A second run with the same result changes nothing.
        const MappingRewrite second = RewriteMapping(&first.bytes, kEntries);
        EXPECT_FALSE(second.replacesUnreadable);
        EXPECT_EQ(second.bytes, first.bytes);
    }
}

TEST(MappingRewrite, AFileTheCollectorCannotReadIsReplacedWhole)
{
    const std::string fresh = "{\r\n   " + kNewSection + "\r\n}\r\n";
    const char* const unreadable[] = {
        "{ \"common\" : { \"n\" : 1e400 } }",  // valid JSON the reader refuses
        "{ \"common\" : ",
        "[ \"an array\" ]",
        "\"a text\"",
        "",
        "// only a comment\r\n",
        "{ \"a\" : 1, }",
        "\xEF\xBB\xBF\xEF\xBB\xBF{}",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        const std::string before = text;
        EXPECT_FALSE(IsReadableMapping(before));
        const MappingRewrite rewrite = RewriteMapping(&before, kEntries);
        EXPECT_TRUE(rewrite.replacesUnreadable);
        EXPECT_EQ(rewrite.bytes, fresh);
    }
    const MappingRewrite none = RewriteMapping(nullptr, kEntries);
    EXPECT_FALSE(none.replacesUnreadable);
    EXPECT_EQ(none.bytes, fresh);
    ExpectReadBack(none.bytes, kEntries);
    // Nothing found is an empty section, and so is a run whose keys are all empty.
    EXPECT_EQ(RewriteMapping(nullptr, {}).bytes, "{\r\n   \"discovered\" : {}\r\n}\r\n");
    EXPECT_EQ(RewriteMapping(nullptr, {{"", "[]"}}).bytes, "{\r\n   \"discovered\" : {}\r\n}\r\n");
}

TEST(MappingRewrite, KeysAndDirectoriesAreQuotedForTheReader)
{
    const Entries entries = {
        {"%2_8.0_install%", "[\"C:\\\\My \\\"quoted\\\" dir\\tx\", \"D:\\\\Donn\xC3\xA9" "es\"]"},
        {"%2_8.0_install%", "[\"a second text for the same key\"]"},
        {"%6_7_install%", std::string("line\nbreak\x01")},
    };
    const MappingRewrite rewrite = RewriteMapping(nullptr, entries);
    ExpectReadBack(rewrite.bytes, {entries[0], entries[2]});
}

}  // namespace
