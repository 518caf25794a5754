#include "CHelper.h"

void CHelper::TrimBlanks(std::string& text)
{
    static const char kPassOrder[] = {'\n', '\r', ' '};
    for (char c : kPassOrder) {
        const size_t first = text.find_first_not_of(c);
        if (first == std::string::npos) {
            text.clear();
            continue;
        }
        text.erase(0, first);
        text.erase(text.find_last_not_of(c) + 1);
    }
}

bool CHelper::IsAllDigits(const std::wstring& text)
{
    return text.find_first_not_of(L"0123456789") == std::wstring::npos;
}
