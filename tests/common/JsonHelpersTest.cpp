#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/JsonHelpers.h"

namespace {

Json::Value Parsed(const char* text)
{
    Json::Value value;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, value)) << text;
    return value;
}

// A document with one member of each kind the getters tell apart.
Json::Value Members()
{
    return Parsed(R"({"s": "x", "n": null, "i": 5, "a": [1, 2], "o": {"k": 1}, "e": {}})");
}

// What a getter must leave in out when it fails before looking at the member.
const Json::Value& Sentinel()
{
    static const Json::Value value = Parsed(R"({"untouched": true})");
    return value;
}

// Containers on which every getter fails without touching out.
const char* const kNotObjects[] = {"null", "[]", R"([{"s": "x"}])", R"("s")", "5", "true"};

TEST(ParseJsonString, ResultAndWhatIsLeftInTheDocument)
{
    const struct {
        std::string text;
        bool parsed;
        bool untouched;  // the caller's earlier content is still there
    } cases[] = {
        {"", false, true},
        {"// rules\n{ /* block */ \"a\": [1] } // end", true, false},
        {"5", true, false},  // any value as the root
        {"{\"a\": 1,", false, false},
        {"not json", false, false},
        {std::string(100000, '['), false, false},  // too deep: the reader throws, we answer false
        {std::string("[1", 2) + std::string(1, '\0') + "]", false, false},
    };
    for (const auto& c : cases) {
        Json::Value document = Sentinel();
        EXPECT_EQ(ParseJsonString(c.text, document), c.parsed) << c.text.substr(0, 40);
        EXPECT_EQ(document == Sentinel(), c.untouched) << c.text.substr(0, 40);
    }
    Json::Value document;
    ASSERT_TRUE(ParseJsonString("/* c */ {\"a\": [1, 2]}", document));
    EXPECT_EQ(document["a"].size(), 2u);
}

TEST(GetJsonObject, AnyMemberButNullQualifies)
{
    const struct {
        const char* key;
        bool found;
        Json::ValueType outType;
    } cases[] = {
        {"s", true, Json::stringValue}, {"i", true, Json::intValue},
        {"a", true, Json::arrayValue},  {"o", true, Json::objectValue},
        {"e", true, Json::objectValue},  // an empty object is not null
        {"n", false, Json::nullValue},  {"missing", false, Json::nullValue},
    };
    const Json::Value document = Members();
    for (const auto& c : cases) {
        Json::Value out = Sentinel();
        EXPECT_EQ(GetJsonObject(document, c.key, out), c.found) << c.key;
        EXPECT_EQ(out.type(), c.outType) << c.key;
        if (c.found) {
            EXPECT_EQ(out, document[c.key]) << c.key;
        }
    }
}

TEST(GetJsonArray, OnlyAnArrayQualifiesButOtherMembersAreCopied)
{
    const struct {
        const char* key;
        bool found;
        bool untouched;
    } cases[] = {
        {"a", true, false},  {"o", false, false}, {"s", false, false},
        {"n", false, false}, {"missing", false, true},
    };
    const Json::Value document = Members();
    for (const auto& c : cases) {
        Json::Value out = Sentinel();
        EXPECT_EQ(GetJsonArray(c.key, document, out), c.found) << c.key;
        if (c.untouched) {
            EXPECT_EQ(out, Sentinel()) << c.key;
        } else {
            EXPECT_EQ(out, document[c.key]) << c.key;
        }
    }
}

TEST(GetJsonString, StringMembersOnlyWideIsDecodedFromUtf8)
{
    const Json::Value document = Parsed(
        R"({"name": "\u8bfb\u53d6", "path": "c:\\a b", "n": 5, "z": null, "o": {"name": "x"}})");
    const struct {
        const char* key;
        const wchar_t* wide;
        const char* narrow;
    } cases[] = {
        {"name", L"\x8BFB\x53D6", "\xE8\xAF\xBB\xE5\x8F\x96"},  // 读取: two characters, six bytes
        {"path", L"c:\\a b", "c:\\a b"},
        {"n", L"dflt", "dflt"},
        {"z", L"dflt", "dflt"},
        {"o", L"dflt", "dflt"},
        {"missing", L"dflt", "dflt"},
    };
    for (const auto& c : cases) {
        const std::wstring wideKey(c.key, c.key + strlen(c.key));
        EXPECT_EQ(GetJsonString(wideKey.c_str(), document, L"dflt"), c.wide) << c.key;
        EXPECT_EQ(GetJsonString(c.key, document, "dflt"), c.narrow) << c.key;
    }
}

TEST(JsonGetters, FailOnNullKeyAndOnContainersThatAreNotObjects)
{
    auto check = [](const Json::Value& container, const char* narrowKey, const wchar_t* wideKey,
                    const std::string& label) {
        Json::Value out = Sentinel();
        EXPECT_FALSE(GetJsonObject(container, narrowKey, out)) << label;
        EXPECT_FALSE(GetJsonArray(narrowKey, container, out)) << label;
        EXPECT_EQ(out, Sentinel()) << label;
        EXPECT_EQ(GetJsonString(wideKey, container, L"dflt"), L"dflt") << label;
        EXPECT_EQ(GetJsonString(narrowKey, container, "dflt"), "dflt") << label;
    };
    for (const char* text : kNotObjects) {
        check(Parsed(text), "s", L"s", text);
    }
    check(Members(), nullptr, nullptr, "null key");
}

TEST(JsonGetters, OutMayBeTheContainerItself)
{
    Json::Value document = Parsed(R"({"o": {"k": 1}, "a": [7]})");
    ASSERT_TRUE(GetJsonObject(document, "o", document));
    EXPECT_EQ(document, Parsed(R"({"k": 1})"));
    document = Parsed(R"({"o": {"k": 1}, "a": [7]})");
    ASSERT_TRUE(GetJsonArray("a", document, document));
    EXPECT_EQ(document, Parsed("[7]"));
}

// Each form of WriteJsonValue, setting member "m".
using Setter = std::function<bool(Json::Value&)>;
const struct {
    const char* form;
    Setter set;
    const char* expected;  // the member it sets, as JSON
} kSetters[] = {
    {"integer", [](Json::Value& t) { return WriteJsonValue(L"m", t, -7); }, "-7"},
    {"narrow text", [](Json::Value& t) { return WriteJsonValue("m", t, "v"); }, R"("v")"},
    {"wide text", [](Json::Value& t) { return WriteJsonValue(L"m", t, L"v"); }, R"("v")"},
    {"value", [](Json::Value& t) { return WriteJsonValue("m", t, Parsed("[1, {}]")); },
     "[1, {}]"},
};

TEST(WriteJsonValue, EachFormSetsOrReplacesTheMemberOfAnObjectOrNull)
{
    const struct {
        const char* target;
        const char* after;  // with member m as "M"; null: the call fails, target unchanged
    } cases[] = {
        {"null", R"({"m": M})"},
        {"{}", R"({"m": M})"},
        {R"({"m": 1, "k": 2})", R"({"m": M, "k": 2})"},
        {"[]", nullptr},
        {"[1]", nullptr},
        {R"("text")", nullptr},
        {"3", nullptr},
        {"false", nullptr},
    };
    for (const auto& setter : kSetters) {
        for (const auto& c : cases) {
            Json::Value target = Parsed(c.target);
            const bool set = setter.set(target);
            EXPECT_EQ(set, c.after != nullptr) << setter.form << " on " << c.target;
            if (c.after == nullptr) {
                EXPECT_EQ(target, Parsed(c.target)) << setter.form << " on " << c.target;
                continue;
            }
            std::string after = c.after;
            after.replace(after.find('M'), 1, setter.expected);
            EXPECT_EQ(target, Parsed(after.c_str())) << setter.form << " on " << c.target;
        }
    }
}

TEST(WriteJsonValue, NullKeyOrTextGivesFalseAndLeavesTheTarget)
{
    const std::function<bool(Json::Value&)> calls[] = {
        [](Json::Value& t) { return WriteJsonValue(static_cast<const wchar_t*>(nullptr), t, 1); },
        [](Json::Value& t) { return WriteJsonValue(static_cast<const char*>(nullptr), t, "v"); },
        [](Json::Value& t) { return WriteJsonValue("k", t, static_cast<const char*>(nullptr)); },
        [](Json::Value& t) { return WriteJsonValue(static_cast<const wchar_t*>(nullptr), t, L"v"); },
        [](Json::Value& t) { return WriteJsonValue(L"k", t, static_cast<const wchar_t*>(nullptr)); },
        [](Json::Value& t) {
            return WriteJsonValue(static_cast<const char*>(nullptr), t, Json::Value(1));
        },
    };
    for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i) {
        Json::Value target = Sentinel();
        EXPECT_FALSE(calls[i](target)) << "call " << i;
        EXPECT_EQ(target, Sentinel()) << "call " << i;
    }
}

TEST(WriteJsonValue, VerifyResultZeroOnAnEmptyObject)
{
    Json::Value entry(Json::objectValue);
    ASSERT_TRUE(WriteJsonValue(L"verify_result", entry, 0));
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_TRUE(entry["verify_result"].isInt());
    EXPECT_EQ(entry["verify_result"].asInt(), 0);
}

TEST(WriteJsonValue, WideFormsStoreUtf8)
{
    Json::Value target;
    ASSERT_TRUE(WriteJsonValue(L"\x540D", target, L"\x6570\x636E\x5E93"));  // 名: 数据库
    ASSERT_TRUE(WriteJsonValue(L"\x503C", target, 42));                    // 值: 42
    EXPECT_EQ(target["\xE5\x90\x8D"].asString(), "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93");
    EXPECT_EQ(target["\xE5\x80\xBC"].asInt(), 42);
    EXPECT_EQ(GetJsonString("\xE5\x90\x8D", target, ""), "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93");
}

TEST(WriteJsonValue, ValueMayBePartOfTheTarget)
{
    Json::Value document = Parsed(R"({"list": [1, 2]})");
    ASSERT_TRUE(WriteJsonValue("copy", document, document["list"]));
    ASSERT_TRUE(WriteJsonValue("self", document, document));
    EXPECT_EQ(document,
              Parsed(R"({"list": [1, 2], "copy": [1, 2], "self": {"list": [1, 2], "copy": [1, 2]}})"));
}

}  // namespace
