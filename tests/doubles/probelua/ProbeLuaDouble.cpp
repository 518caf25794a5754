// Test double of the client's scripting module. Built for Windows and signed like
// every module the plug-in loads.
//
//   TARN_PROBE_RESULT  file whose bytes get_dp_info hands out (a fresh copy, not
//                      NUL-terminated) with their length
//   TARN_PROBE_TRACE   file to which each call appends one line: "get" or "release"
//   TARN_PROBE_MODE    failures for tests:
//                        zero      length 0 with a non-null buffer
//                        negative  length -1 with a non-null buffer
//                        throw     a C++ exception out of get_dp_info
//                        raise     the structured exception a module built with
//                                  Microsoft's compiler raises for a C++ exception
//                        store_throw, store_raise
//                                  get_dp_info stores its buffer and length, then
//                                  throws or raises as above
//                        huge      the buffer with a length of 0x7FFFFFFF, far more
//                                  than it holds
//                        release_throw, release_raise
//                                  release_dp_info frees the buffer, then throws or
//                                  raises as above
//
// A second build of this source (TARN_PROBE_NO_RELEASE) lacks release_dp_info.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

std::wstring Env(const wchar_t* name)
{
    wchar_t buffer[2048];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 2048);
    return n > 0 && n < 2048 ? std::wstring(buffer, n) : std::wstring();
}

void Trace(const char* what)
{
    const std::wstring path = Env(L"TARN_PROBE_TRACE");
    if (path.empty()) {
        return;
    }
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        const std::string line = std::string(what) + "\n";
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    }
}

std::string ReadResult()
{
    const std::wstring path = Env(L"TARN_PROBE_RESULT");
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) {
        bytes.append(chunk, read);
    }
    CloseHandle(file);
    return bytes;
}

// The two ways a module fails with a C++ exception: our toolchain's, or the
// structured exception of Microsoft's runtime.
void Fail(const std::wstring& how)
{
    if (how == L"throw") {
        throw std::runtime_error("script failed");
    }
    if (how == L"raise") {
        RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
}

// The mode's failure when it names this stage ("store_", "release_").
void FailAfter(const wchar_t* stage, const std::wstring& mode)
{
    const std::wstring prefix(stage);
    if (mode.compare(0, prefix.size(), prefix) == 0) {
        Fail(mode.substr(prefix.size()));
    }
}

}  // namespace

extern "C" int __cdecl get_dp_info(char** buffer, int* length)
{
    Trace("get");
    const std::wstring mode = Env(L"TARN_PROBE_MODE");
    Fail(mode);
    const std::string bytes = ReadResult();
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (copy == nullptr) {
        return 0;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '#';  // not a terminator: the caller must use the length
    *buffer = copy;
    *length = static_cast<int>(bytes.size());
    if (mode == L"zero") {
        *length = 0;
    } else if (mode == L"negative") {
        *length = -1;
    } else if (mode == L"huge") {
        *length = 0x7FFFFFFF;
    }
    FailAfter(L"store_", mode);
    return 1;
}

#ifndef TARN_PROBE_NO_RELEASE
extern "C" int __cdecl release_dp_info(char* buffer)
{
    Trace("release");
    std::free(buffer);
    FailAfter(L"release_", Env(L"TARN_PROBE_MODE"));
    return 1;
}
#endif
