#pragma once

// Runs a function on a thread created with a small stack, to show that a walk
// over hostile nesting does not recurse without bound. True when the thread ran
// to its end.
#include <cstddef>
#include <functional>

#ifdef _WIN32
#include <windows.h>

#include "common/WinHandles.h"
#else
#include <pthread.h>
#endif

struct SmallStackJob {
    const std::function<void()>* body;
    bool done;
};

#ifdef _WIN32
inline DWORD WINAPI SmallStackEntry(LPVOID p)
#else
inline void* SmallStackEntry(void* p)
#endif
{
    SmallStackJob* job = static_cast<SmallStackJob*>(p);
    (*job->body)();
    job->done = true;
#ifdef _WIN32
    return 0;
#else
    return nullptr;
#endif
}

inline bool RunOnSmallStack(size_t stackBytes, const std::function<void()>& body)
{
    SmallStackJob job{&body, false};
#ifdef _WIN32
    UniqueHandle thread(::CreateThread(nullptr, stackBytes, SmallStackEntry, &job,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) {
        return false;
    }
    ::WaitForSingleObject(thread.get(), INFINITE);
#else
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, SmallStackEntry, &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        return false;
    }
    pthread_join(thread, nullptr);
#endif
    return job.done;
}
