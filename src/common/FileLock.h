#pragma once

// A lock shared by every process that writes one file: a lock file beside it,
// held open without sharing for as long as the lock is held. A named mutex is not
// seen across the client's service session and a user's session, a file is.
// Waiting is bounded: Acquire tries again every few milliseconds until the
// timeout and then gives up, so a writer that hangs cannot stop the others for
// ever. The lock file itself is left in place (deleting it would let a second
// writer open a new one while a third still waits on the old name).
#include <windows.h>

#include <string>

#include "common/WinHandles.h"

class CFileLock {
public:
    CFileLock() = default;
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Opens (creating if needed) lockPath without sharing, waiting up to
    // timeoutMs while another holder has it. True when the lock is now held.
    // On false nothing is held and the thread's last error names the cause
    // (ERROR_TIMEOUT when the wait ran out).
    bool Acquire(const std::wstring& lockPath, DWORD timeoutMs);

    // Releases the lock; also done on destruction. Keeps the last-error code.
    void Release() { handle_.reset(); }

    bool Held() const { return handle_.valid(); }

private:
    UniqueFile handle_;
};
