#include <windows.h>

#include "ForeignCallGuard.h"

#include "common/Locks.h"

#include <csignal>

namespace {

constexpr DWORD kMicrosoftCppExceptionCode = 0xE06D7363;

using AbortHandlerFn = void (*)(int);

// An exception registration record of the thread's frame-based handler chain,
// followed by what the handler needs to resume the guarded call, and the guard
// this one is nested in.
struct GuardFrame {
    void* next;
    void* handler;
    void* resume[5];  // __builtin_setjmp buffer
    GuardFrame* outerGuard;
};

// The innermost guard of each thread, in a TLS slot of its own: reading it never
// allocates, which matters inside the abort handler.
class GuardSlot {
public:
    GuardSlot() : index_(TlsAlloc()) {}
    ~GuardSlot()
    {
        if (index_ != TLS_OUT_OF_INDEXES) {
            TlsFree(index_);
        }
    }
    GuardSlot(const GuardSlot&) = delete;
    GuardSlot& operator=(const GuardSlot&) = delete;

    // Both keep the thread's last-error code, which callers log after a call.
    GuardFrame* Get() const
    {
        if (index_ == TLS_OUT_OF_INDEXES) {
            return nullptr;
        }
        const DWORD lastError = GetLastError();
        auto* frame = static_cast<GuardFrame*>(TlsGetValue(index_));
        SetLastError(lastError);
        return frame;
    }
    void Set(GuardFrame* frame) const
    {
        if (index_ != TLS_OUT_OF_INDEXES) {
            const DWORD lastError = GetLastError();
            TlsSetValue(index_, frame);
            SetLastError(lastError);
        }
    }

private:
    DWORD index_;
};

GuardSlot g_activeGuard;

// The SIGABRT handler is one slot of the C runtime for the whole process. It
// belongs to the guard while any guarded call runs; the handler found before the
// first of them is kept here and put back when the last one ends.
TROLockerCSEx g_abortLock;
int g_abortUsers = 0;
AbortHandlerFn g_savedAbortHandler = SIG_DFL;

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
    AbortHandlerFn earlier;
    {
        ScopedLock hold(&g_abortLock);
        // The runtime resets the handler before it calls it; guarded calls still
        // running on other threads need it back.
        if (g_abortUsers > 0) {
            std::signal(SIGABRT, AbortHandler);
        }
        earlier = g_savedAbortHandler;
    }
    if (GuardFrame* frame = g_activeGuard.Get()) {
        ResumeAtGuard(frame, nullptr);
    }
    // Not inside a guarded call on this thread: what the earlier handler does.
    if (earlier == SIG_IGN) {
        return;
    }
    if (earlier == SIG_DFL || earlier == SIG_ERR) {
        std::signal(SIGABRT, SIG_DFL);
        std::raise(signal);
        return;
    }
    earlier(signal);
}

// Holds the SIGABRT slot for one guarded call; every way out of the call
// destroys it.
class AbortInterception {
public:
    AbortInterception()
    {
        ScopedLock hold(&g_abortLock);
        const AbortHandlerFn found = std::signal(SIGABRT, AbortHandler);
        if (g_abortUsers == 0) {
            g_savedAbortHandler = (found == SIG_ERR || found == AbortHandler) ? SIG_DFL : found;
        } else if (found != AbortHandler && found != SIG_ERR) {
            // Someone else set a handler while guarded calls ran: theirs is the
            // one to put back.
            g_savedAbortHandler = found;
        }
        ++g_abortUsers;
    }
    ~AbortInterception()
    {
        ScopedLock hold(&g_abortLock);
        if (--g_abortUsers == 0) {
            const AbortHandlerFn found = std::signal(SIGABRT, g_savedAbortHandler);
            if (found != AbortHandler && found != SIG_ERR && found != SIG_DFL) {
                std::signal(SIGABRT, found);  // set by someone else meanwhile: it stays
            }
            g_savedAbortHandler = SIG_DFL;
        }
    }
    AbortInterception(const AbortInterception&) = delete;
    AbortInterception& operator=(const AbortInterception&) = delete;
};

// The guarded call itself: kept out of line so that its frame, and the
// registration record in it, lies above every frame of the foreign call.
__attribute__((noinline)) bool GuardedCall(void (*fn)(void*), void* arg)
{
    GuardFrame frame;
    frame.handler = reinterpret_cast<void*>(&GuardHandler);
    frame.next = ReadChainHead();
    frame.outerGuard = g_activeGuard.Get();

    if (__builtin_setjmp(frame.resume) != 0) {
        // Resumed from a handler: the frames below were unwound.
        WriteChainHead(frame.next);
        g_activeGuard.Set(frame.outerGuard);
        return false;
    }
    WriteChainHead(&frame);
    g_activeGuard.Set(&frame);
    fn(arg);
    g_activeGuard.Set(frame.outerGuard);
    WriteChainHead(frame.next);
    return true;
}

}  // namespace

bool CallForeignGuarded(void (*fn)(void* arg), void* arg)
{
    void* const outerChain = ReadChainHead();
    GuardFrame* const outerGuard = g_activeGuard.Get();
    AbortInterception interception;
    try {
        return GuardedCall(fn, arg);
    } catch (...) {  // the guarded call into a foreign module: an exception of ours ends it as a failure
        // Our own exception left the call: its registration record went with it.
        WriteChainHead(outerChain);
        g_activeGuard.Set(outerGuard);
        return false;
    }
}
