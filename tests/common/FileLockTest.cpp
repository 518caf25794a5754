// The lock file shared by the writers of one file, under wine: a second holder
// waits until the first lets go, and gives up when its wait runs out.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/FileLock.h"

namespace {

std::wstring LockPath(const wchar_t* name)
{
    wchar_t temp[MAX_PATH];
    EXPECT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    return std::wstring(temp) + L"tarn_lock_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
           name;
}

TEST(FileLock, SecondHolderWaitsAndGivesUpWhenItsTimeRunsOut)
{
    const std::wstring path = LockPath(L"timeout.lock");
    CFileLock first;
    ASSERT_TRUE(first.Acquire(path, 0));
    EXPECT_TRUE(first.Held());

    CFileLock second;
    const DWORD start = ::GetTickCount();
    EXPECT_FALSE(second.Acquire(path, 100));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_GE(::GetTickCount() - start, 90u);
    EXPECT_FALSE(second.Held());

    first.Release();
    EXPECT_TRUE(second.Acquire(path, 0));
    second.Release();
    ::DeleteFileW(path.c_str());
}

TEST(FileLock, WaiterTakesTheLockOnceTheHolderLetsGo)
{
    const std::wstring path = LockPath(L"handover.lock");
    CFileLock holder;
    ASSERT_TRUE(holder.Acquire(path, 0));
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        CFileLock lock;
        taken = lock.Acquire(path, 5000);
    });
    ::Sleep(150);
    EXPECT_FALSE(taken.load());
    holder.Release();
    waiter.join();
    EXPECT_TRUE(taken.load());
    ::DeleteFileW(path.c_str());
}

TEST(FileLock, FolderThatDoesNotExistFailsAtOnce)
{
    CFileLock lock;
    const DWORD start = ::GetTickCount();
    EXPECT_FALSE(lock.Acquire(LockPath(L"no_such_folder\\x.lock"), 5000));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_LT(::GetTickCount() - start, 1000u);
}

}  // namespace
