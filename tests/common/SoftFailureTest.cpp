// The soft-failure idiom: every failure but out of memory becomes the caller's
// fallback; out of memory leaves as thrown; the emptying forms leave no
// half-filled output behind, whatever the failure.
#include "common/SoftFailure.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Throw {
    const char* what;
    std::function<void()> raise;
    bool outOfMemory;
};

std::vector<Throw> ThrowCases()
{
    return {
        {"runtime_error", [] { throw std::runtime_error("bad text"); }, false},
        {"logic_error", [] { throw std::logic_error("bad state"); }, false},
        {"length_error", [] { throw std::length_error("too long"); }, false},
        {"an int", [] { throw 7; }, false},
        {"a text", [] { throw "plain"; }, false},
        {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, true},
        {"bad_alloc", [] { throw std::bad_alloc(); }, true},
    };
}

TEST(SoftFailure, ResultFormGivesTheBodysResultOrItsFallback)
{
    EXPECT_EQ(FailSoftly(-1, [] { return 42; }), 42);
    EXPECT_EQ(FailSoftly("none", [] { return std::string("read"); }), "read");
    // The fallback is converted to the body's result type.
    const std::string fallback = FailSoftly("none", []() -> std::string { throw std::runtime_error("x"); });
    EXPECT_EQ(fallback, "none");

    for (const Throw& c : ThrowCases()) {
        SCOPED_TRACE(c.what);
        auto body = [&]() -> int {
            c.raise();
            return 1;
        };
        if (c.outOfMemory) {
            EXPECT_THROW(FailSoftly(-1, body), std::bad_alloc);
        } else {
            EXPECT_EQ(FailSoftly(-1, body), -1);
        }
    }
}

TEST(SoftFailure, BodyWithoutResultTellsWhetherItRanToItsEnd)
{
    int steps = 0;
    EXPECT_TRUE(FailSoftly([&] { ++steps; }));
    EXPECT_EQ(steps, 1);

    for (const Throw& c : ThrowCases()) {
        SCOPED_TRACE(c.what);
        bool after = false;
        auto body = [&] {
            c.raise();
            after = true;
        };
        if (c.outOfMemory) {
            EXPECT_THROW(FailSoftly(body), std::bad_alloc);
        } else {
            EXPECT_FALSE(FailSoftly(body));
        }
        EXPECT_FALSE(after);
    }
}

TEST(SoftFailure, EmptyingFormsClearTheOutputOnEveryFailureOnly)
{
    // Success keeps what the body filled in.
    std::vector<std::wstring> paths{L"kept"};
    EXPECT_TRUE(FailSoftlyEmptying(paths, [&] { paths.push_back(L"C:\\a"); }));
    EXPECT_EQ(paths.size(), 2u);
    std::wstring name;
    EXPECT_EQ(FailSoftlyEmptying(name, 0, [&] {
                  name = L"Tarn";
                  return 3;
              }),
              3);
    EXPECT_EQ(name, L"Tarn");

    for (const Throw& c : ThrowCases()) {
        SCOPED_TRACE(c.what);
        std::vector<std::wstring> half{L"old"};
        auto fill = [&] {
            half.push_back(L"C:\\half");
            c.raise();
        };
        std::wstring text = L"old";
        auto fillText = [&]() -> bool {
            text += L" and half";
            c.raise();
            return true;
        };
        if (c.outOfMemory) {
            EXPECT_THROW(FailSoftlyEmptying(half, fill), std::bad_alloc);
            EXPECT_THROW(FailSoftlyEmptying(text, false, fillText), std::bad_alloc);
        } else {
            EXPECT_FALSE(FailSoftlyEmptying(half, fill));
            EXPECT_FALSE(FailSoftlyEmptying(text, false, fillText));
        }
        EXPECT_TRUE(half.empty());
        EXPECT_TRUE(text.empty());
    }
}

}  // namespace
