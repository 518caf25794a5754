// Nesting depth of JSON documents. The reader throws when nesting passes its
// stack limit; the helpers must turn that into a false result. The deepest
// document the reader still accepts must parse, copy, render and be destroyed on a
// thread with 1 MiB of stack, the default of a Windows thread, as the host's
// threads are.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <json/json.h>

#include "SmallStack.h"
#include "common/JsonHelpers.h"

namespace {

// The reader keeps one node for the root and one per open array or object, and
// refuses to read a value once more than 1000 nodes are open: 1000 nested empty
// arrays are accepted, 1001 are not.
constexpr int kDeepestAccepted = 1000;
constexpr size_t kWindowsThreadStack = 1024 * 1024;

std::string NestedArrays(int depth)
{
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

std::string NestedObjects(int depth)
{
    // {"a":{"a":...{}...}} with depth objects.
    std::string text;
    for (int i = 1; i < depth; ++i) {
        text += "{\"a\":";
    }
    text += "{}";
    text += std::string(static_cast<size_t>(depth - 1), '}');
    return text;
}

int DepthOf(const Json::Value& value)
{
    int depth = 0;
    const Json::Value* at = &value;
    while (at->isArray() || at->isObject()) {
        ++depth;
        if (at->empty()) {
            break;
        }
        at = at->isArray() ? &(*at)[0] : &(*at)["a"];
    }
    return depth;
}

TEST(JsonDepth, PastTheReadersLimitIsAFalseResult)
{
    const struct {
        const char* name;
        std::string text;
        bool parses;
    } cases[] = {
        {"arrays_at_limit", NestedArrays(kDeepestAccepted), true},
        {"arrays_one_past", NestedArrays(kDeepestAccepted + 1), false},
        {"objects_at_limit", NestedObjects(kDeepestAccepted), true},
        {"objects_one_past", NestedObjects(kDeepestAccepted + 1), false},
        // Far past the limit: the reader stops at the limit, it does not recurse on.
        {"arrays_far_past", NestedArrays(200000), false},
        {"unclosed_far_past", std::string(200000, '['), false},
        {"array_of_scalar_one_past", std::string(kDeepestAccepted, '[') + "1" + std::string(kDeepestAccepted, ']'),
         false},
        {"array_of_scalar_at_limit",
         std::string(kDeepestAccepted - 1, '[') + "1" + std::string(kDeepestAccepted - 1, ']'), true},
    };
    for (const auto& c : cases) {
        Json::Value document("earlier content");
        bool parsed = true;
        EXPECT_NO_THROW(parsed = ParseJsonString(c.text, document)) << c.name;
        EXPECT_EQ(c.parses, parsed) << c.name;
        if (c.parses) {
            EXPECT_GE(DepthOf(document), kDeepestAccepted - 1) << c.name;
        }
    }
}

TEST(JsonDepth, DeepestDocumentFitsAWindowsThreadStack)
{
    for (const std::string& text : {NestedArrays(kDeepestAccepted), NestedObjects(kDeepestAccepted)}) {
        bool parsed = false;
        int depth = 0;
        size_t rendered = 0;
        bool copied = false;
        const std::function<void()> body = [&] {
            Json::Value document;
            parsed = ParseJsonString(text, document);
            depth = DepthOf(document);
            Json::Value holder(Json::objectValue);
            holder["doc"] = document;  // a deep copy, as the pass copies members
            Json::Value again;
            copied = GetJsonObject(holder, "doc", again);
            rendered = Json::StyledWriter().write(again).size();
        };  // every copy destroyed on the small stack too
        ASSERT_TRUE(RunOnSmallStack(kWindowsThreadStack, body));
        EXPECT_TRUE(parsed);
        EXPECT_EQ(kDeepestAccepted, depth);
        EXPECT_TRUE(copied);
        EXPECT_GT(rendered, text.size());
    }
}

}  // namespace
