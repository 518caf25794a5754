#include "HostTextWin32.h"

#include "Wtf8.h"

#include <cstdio>
#include <cwchar>

std::wstring SystemText(const std::string& text)
{
    const std::u16string units = Utf16FromWtf8(text);
    return std::wstring(units.begin(), units.end());
}

std::string ScriptText(const wchar_t* text, std::size_t length, bool exact)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
    return Utf8FromUtf16(reinterpret_cast<const char16_t*>(text), length, exact);
}

std::string ScriptText(const wchar_t* text)
{
    return text == nullptr ? std::string() : ScriptText(text, std::wcslen(text));
}

std::string ErrorNumber(unsigned long value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%lu", value);
    return text;
}
