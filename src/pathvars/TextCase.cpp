#include "TextCase.h"

namespace {

template <typename Char>
Char LowerAsciiLetter(Char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

}  // namespace

std::wstring LowerAsciiLetters(std::wstring text)
{
    for (wchar_t& c : text) {
        c = LowerAsciiLetter(c);
    }
    return text;
}

std::string LowerAsciiLetters(std::string text)
{
    for (char& c : text) {
        c = LowerAsciiLetter(c);
    }
    return text;
}

bool EqualsIgnoringCase(const std::wstring& left, const std::wstring& right)
{
    if (left.size() != right.size()) {
        return false;
    }
    for (size_t i = 0; i < left.size(); ++i) {
        if (LowerAsciiLetter(left[i]) != LowerAsciiLetter(right[i])) {
            return false;
        }
    }
    return true;
}
