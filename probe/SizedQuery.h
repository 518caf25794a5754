#pragma once

// The one place where an "ask for the size, then fill" Win32 exchange happens.
#include <windows.h>

#include <vector>

// call(data, size) fills data, whose capacity is size bytes, and returns a Win32
// status; when data is too small it answers ERROR_MORE_DATA or
// ERROR_INSUFFICIENT_BUFFER and sets size to the bytes it needs. On success size is
// the number of bytes it wrote. The buffer grows to what the call asks for (at
// least double, so a call that keeps asking for the same size still ends) and never
// beyond cap bytes. On success buffer holds exactly the bytes written; otherwise
// the call's status (ERROR_MORE_DATA when the cap was reached) is returned and the
// buffer's content means nothing.
template <typename Call>
DWORD SizedQuery(std::vector<BYTE>& buffer, DWORD initial, DWORD cap, Call call)
{
    DWORD capacity = initial == 0 ? 256 : (initial > cap ? cap : initial);
    for (;;) {
        buffer.assign(capacity, 0);
        DWORD size = capacity;
        const DWORD status = call(buffer.data(), size);
        if (status == ERROR_SUCCESS) {
            buffer.resize(size < capacity ? size : capacity);
            return status;
        }
        if (status != ERROR_MORE_DATA && status != ERROR_INSUFFICIENT_BUFFER) {
            return status;
        }
        if (capacity >= cap) {
            return ERROR_MORE_DATA;
        }
        DWORD next = capacity > cap / 2 ? cap : capacity * 2;
        if (size > next) {
            next = size > cap ? cap : size;
        }
        capacity = next;
    }
}
