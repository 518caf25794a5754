// Windows: log formats follow Microsoft printf rules, so they go to the C runtime's
// own wide formatter. The mingw runtime's C99 printf family (which the toolchain
// maps the standard names to) reads %s in a wide format as a narrow string, so it
// must not format these.
#include <windows.h>

#include <cstdarg>
#include <string>
#include <vector>

extern "C" {
// msvcrt.dll's formatters, declared here so that no header can redirect them.
_CRTIMP int __cdecl _vscwprintf(const wchar_t* format, va_list args);
_CRTIMP int __cdecl _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args);
}

std::wstring FormatLogTextV(const wchar_t* format, va_list args)
{
    if (format == nullptr) {
        return std::wstring();
    }
    va_list counting;
    va_copy(counting, args);
    const int needed = _vscwprintf(format, counting);
    va_end(counting);
    if (needed <= 0) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(needed) + 1, L'\0');
    va_list filling;
    va_copy(filling, args);
    const int written = _vsnwprintf(buffer.data(), buffer.size() - 1, format, filling);
    va_end(filling);
    if (written < 0) {
        return std::wstring();
    }
    return std::wstring(buffer.data(), static_cast<size_t>(written));
}
