#include "common/FileLock.h"

namespace {

const DWORD kRetryMs = 5;

// A holder keeps the file open without sharing: the open then fails with a sharing
// violation. A lock file whose deletion is pending (someone removed the folder's
// files) answers access denied until its last handle closes; both are waits.
bool HeldByAnother(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

}  // namespace

bool CFileLock::Acquire(const std::wstring& lockPath, DWORD timeoutMs)
{
    handle_.reset();
    const DWORD start = ::GetTickCount();
    for (;;) {
        HANDLE h = ::CreateFileW(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_.reset(h);
            ::SetLastError(ERROR_SUCCESS);
            return true;
        }
        const DWORD error = ::GetLastError();
        if (!HeldByAnother(error)) {
            ::SetLastError(error);
            return false;
        }
        if (::GetTickCount() - start >= timeoutMs) {
            ::SetLastError(ERROR_TIMEOUT);
            return false;
        }
        ::Sleep(kRetryMs);
    }
}
