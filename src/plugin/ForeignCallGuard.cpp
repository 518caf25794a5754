#include <windows.h>

#include "ForeignCallGuard.h"

#include <csignal>

namespace {

constexpr DWORD kMicrosoftCppExceptionCode = 0xE06D7363;

// An exception registration record of the thread's frame-based handler chain,
// followed by what the handler needs to resume the guarded call.
struct GuardFrame {
    void* next;
    void* handler;
    void* resume[5];  // __builtin_setjmp buffer
};

// Innermost guard of this thread, for the abort handler.
thread_local GuardFrame* t_activeGuard = nullptr;
DWORD g_guardThread = 0;
void (*g_previousAbortHandler)(int) = SIG_DFL;

void* ReadChainHead()
{
    void* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void WriteChainHead(void* head)
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Unwinds the frames below the guard (their own handlers run for the unwind)
// and resumes the guarded call at its failure exit.
[[noreturn]] void ResumeAtGuard(GuardFrame* frame, EXCEPTION_RECORD* record)
{
    RtlUnwind(frame, nullptr, record, nullptr);
    __builtin_longjmp(frame->resume, 1);
}

extern "C" EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record, void* establisherFrame,
                                                      CONTEXT* /*context*/, void* /*dispatcherContext*/)
{
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        return ExceptionContinueSearch;
    }
    if (record->ExceptionCode != kMicrosoftCppExceptionCode) {
        return ExceptionContinueSearch;  // hardware faults and the rest go on to the host
    }
    ResumeAtGuard(static_cast<GuardFrame*>(establisherFrame), record);
}

void AbortHandler(int signal)
{
    GuardFrame* frame = t_activeGuard;
    if (frame != nullptr && GetCurrentThreadId() == g_guardThread) {
        ResumeAtGuard(frame, nullptr);
    }
    // Not ours: hand the abort to whoever handled it before.
    std::signal(SIGABRT, g_previousAbortHandler);
    std::raise(signal);
}

// The guarded call itself: kept out of line so that its frame, and the
// registration record in it, lies above every frame of the foreign call.
__attribute__((noinline)) bool GuardedCall(void (*fn)(void*), void* arg)
{
    GuardFrame frame;
    frame.handler = reinterpret_cast<void*>(&GuardHandler);
    frame.next = ReadChainHead();
    void* const outer = frame.next;
    GuardFrame* const outerGuard = t_activeGuard;

    if (__builtin_setjmp(frame.resume) != 0) {
        // Resumed from a handler: the frames below were unwound.
        WriteChainHead(outer);
        t_activeGuard = outerGuard;
        return false;
    }
    WriteChainHead(&frame);
    t_activeGuard = &frame;
    fn(arg);
    t_activeGuard = outerGuard;
    WriteChainHead(outer);
    return true;
}

}  // namespace

bool CallForeignGuarded(void (*fn)(void* arg), void* arg)
{
    void* const outer = ReadChainHead();
    GuardFrame* const outerGuard = t_activeGuard;
    g_guardThread = GetCurrentThreadId();
    g_previousAbortHandler = std::signal(SIGABRT, AbortHandler);
    bool completed = false;
    try {
        completed = GuardedCall(fn, arg);
    } catch (...) {
        // Our own exception left the call: its registration record went with it.
        WriteChainHead(outer);
        t_activeGuard = outerGuard;
        completed = false;
    }
    std::signal(SIGABRT, g_previousAbortHandler == SIG_ERR ? SIG_DFL : g_previousAbortHandler);
    g_guardThread = 0;
    return completed;
}
