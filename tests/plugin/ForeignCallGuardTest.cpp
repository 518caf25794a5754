// The foreign-call guard on its own: every way a call can fail, guarded calls
// nested in one another and overlapping on two threads, and an abort on a thread
// that is inside no guarded call. After every case the process's SIGABRT handler
// is the one that was installed before.
#include <gtest/gtest.h>

#include <windows.h>

#include "plugin/ForeignCallGuard.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

enum class Exit { Return, OwnThrow, MicrosoftRaise, Abort };

const char* Name(Exit exit)
{
    switch (exit) {
    case Exit::Return: return "returns";
    case Exit::OwnThrow: return "throws a C++ exception of this runtime";
    case Exit::MicrosoftRaise: return "raises 0xE06D7363";
    case Exit::Abort: return "calls abort()";
    }
    return "";
}

void Leave(Exit exit)
{
    switch (exit) {
    case Exit::Return: return;
    case Exit::OwnThrow: throw std::runtime_error("module failed");
    case Exit::MicrosoftRaise: RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr); return;
    case Exit::Abort: std::abort();
    }
}

void LeaveThunk(void* arg) { Leave(*static_cast<Exit*>(arg)); }

// The host's own handler. Reached only for aborts the guard does not take: it
// ends the aborting thread with a code the test can see.
constexpr DWORD kSentinelExit = 99;
volatile LONG g_sentinelCalls = 0;
void SentinelAbort(int)
{
    InterlockedIncrement(&g_sentinelCalls);
    ExitThread(kSentinelExit);
}

// The handler now in place (left in place).
void (*CurrentAbortHandler())(int)
{
    void (*current)(int) = std::signal(SIGABRT, SIG_DFL);
    std::signal(SIGABRT, current);
    return current;
}

class ForeignCallGuard : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_sentinelCalls = 0;
        std::signal(SIGABRT, SentinelAbort);
    }
    void TearDown() override
    {
        EXPECT_EQ(CurrentAbortHandler(), &SentinelAbort);
        std::signal(SIGABRT, SIG_DFL);
    }
};

const Exit kExits[] = {Exit::Return, Exit::OwnThrow, Exit::MicrosoftRaise, Exit::Abort};

}  // namespace

TEST_F(ForeignCallGuard, EachWayOutEndsTheCallAndPutsTheHandlerBack)
{
    for (Exit exit : kExits) {
        SCOPED_TRACE(Name(exit));
        EXPECT_EQ(CallForeignGuarded(&LeaveThunk, &exit), exit == Exit::Return);
        EXPECT_EQ(CurrentAbortHandler(), &SentinelAbort);
        // The same again: the runtime resets the handler when it calls it.
        EXPECT_EQ(CallForeignGuarded(&LeaveThunk, &exit), exit == Exit::Return);
    }
    EXPECT_EQ(g_sentinelCalls, 0);
}

namespace {

struct NestedCall {
    Exit inner;
    Exit outerAfterInner;
    bool innerResult;
};

void OuterThunk(void* arg)
{
    auto* call = static_cast<NestedCall*>(arg);
    call->innerResult = CallForeignGuarded(&LeaveThunk, &call->inner);
    Leave(call->outerAfterInner);
}

}  // namespace

TEST_F(ForeignCallGuard, NestedCallsEachEndOnTheirOwn)
{
    for (Exit inner : kExits) {
        for (Exit outer : kExits) {
            SCOPED_TRACE(std::string("inner ") + Name(inner) + ", outer " + Name(outer));
            NestedCall call{inner, outer, false};
            EXPECT_EQ(CallForeignGuarded(&OuterThunk, &call), outer == Exit::Return);
            EXPECT_EQ(call.innerResult, inner == Exit::Return);
            EXPECT_EQ(CurrentAbortHandler(), &SentinelAbort);
        }
    }
    EXPECT_EQ(g_sentinelCalls, 0);
}

namespace {

// A guarded call on a thread of its own that waits inside the call until told
// how to leave it.
class GuardedThread {
public:
    GuardedThread()
    {
        entered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        go_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
        WaitForSingleObject(entered_, 10000);
    }
    ~GuardedThread()
    {
        CloseHandle(thread_);
        CloseHandle(go_);
        CloseHandle(entered_);
    }
    // Leaves the call that way; the thread's exit code is 1 for a call that came
    // back true, 0 for false (kSentinelExit when the host's handler took it).
    DWORD Finish(Exit exit)
    {
        exit_ = exit;
        SetEvent(go_);
        WaitForSingleObject(thread_, 10000);
        DWORD code = 0xFFFFFFFF;
        GetExitCodeThread(thread_, &code);
        return code;
    }

private:
    static DWORD WINAPI Run(void* self)
    {
        return CallForeignGuarded(&Inside, self) ? 1 : 0;
    }
    static void Inside(void* arg)
    {
        auto* self = static_cast<GuardedThread*>(arg);
        SetEvent(self->entered_);
        WaitForSingleObject(self->go_, 10000);
        Leave(self->exit_);
    }

    HANDLE entered_ = nullptr;
    HANDLE go_ = nullptr;
    HANDLE thread_ = nullptr;
    Exit exit_ = Exit::Return;
};

DWORD WINAPI AbortOutsideAnyGuard(void*)
{
    std::abort();
}

}  // namespace

TEST_F(ForeignCallGuard, OverlappingCallsOnTwoThreadsKeepTheGuardUntilTheLastEnds)
{
    const struct {
        const char* name;
        bool firstEndsFirst;
    } orders[] = {{"first in, first out", true}, {"first in, last out", false}};
    for (const auto& order : orders) {
        for (Exit last : kExits) {
            SCOPED_TRACE(std::string(order.name) + ", the last " + Name(last));
            auto first = std::make_unique<GuardedThread>();
            auto second = std::make_unique<GuardedThread>();
            GuardedThread& early = order.firstEndsFirst ? *first : *second;
            GuardedThread& late = order.firstEndsFirst ? *second : *first;
            EXPECT_EQ(early.Finish(Exit::Return), 1u);
            EXPECT_EQ(late.Finish(last), last == Exit::Return ? 1u : 0u);
            EXPECT_EQ(CurrentAbortHandler(), &SentinelAbort);
        }
    }
    EXPECT_EQ(g_sentinelCalls, 0);
}

TEST_F(ForeignCallGuard, AnAbortOutsideAnyGuardGoesToTheHandlerInstalledBefore)
{
    GuardedThread inside;
    HANDLE outside = CreateThread(nullptr, 0, &AbortOutsideAnyGuard, nullptr, 0, nullptr);
    ASSERT_NE(outside, nullptr);
    WaitForSingleObject(outside, 10000);
    DWORD code = 0;
    GetExitCodeThread(outside, &code);
    CloseHandle(outside);
    EXPECT_EQ(code, kSentinelExit);
    EXPECT_EQ(g_sentinelCalls, 1);
    // The guarded call still takes its own abort.
    EXPECT_EQ(inside.Finish(Exit::Abort), 0u);
}
