#include <windows.h>

#include "TextConvert.h"

#include <vector>

std::wstring ToWideString(const char* text, unsigned int codePage)
{
    if (text == nullptr) {
        return std::wstring();
    }
    // Size first, then fill into a buffer of exactly that size; the length -1
    // takes the terminating zero along, so the result is zero-terminated.
    const int needed = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (needed <= 0) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(static_cast<size_t>(needed) + 1, L'\0');
    const int written = MultiByteToWideChar(codePage, 0, text, -1, buffer.data(), needed);
    if (written <= 0) {
        return std::wstring();
    }
    return std::wstring(buffer.data());
}

std::string ToNarrowString(const wchar_t* text, unsigned int codePage)
{
    if (text == nullptr) {
        return std::string();
    }
    const int needed = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return std::string();
    }
    std::vector<char> buffer(static_cast<size_t>(needed) + 1, '\0');
    const int written =
        WideCharToMultiByte(codePage, 0, text, -1, buffer.data(), needed, nullptr, nullptr);
    if (written <= 0) {
        return std::string();
    }
    return std::string(buffer.data());
}
