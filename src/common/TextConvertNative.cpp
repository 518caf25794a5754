// Native build: every code page is UTF-8, and a wide character holds one code point.
// Malformed UTF-8 and unpaired surrogates become U+FFFD, as the Windows converter
// does for CP_UTF8.
#include "TextConvert.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from s[i..n); advances i past what it consumed.
char32_t DecodeOne(const unsigned char* s, size_t n, size_t& i)
{
    const unsigned char lead = s[i];
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1; cp = lead & 0x1F; minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2; cp = lead & 0x0F; minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3; cp = lead & 0x07; minimum = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < extra; ++k, ++j) {
        if (j >= n || (s[j] & 0xC0) != 0x80) {
            i = j;  // the bytes read so far form one malformed sequence
            return kReplacement;
        }
        cp = (cp << 6) | (s[j] & 0x3F);
    }
    i = j;
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kReplacement;
    }
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::wstring ToWideString(const char* text, unsigned int /*codePage*/)
{
    if (text == nullptr) {
        return std::wstring();
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const size_t n = std::strlen(text);
    std::wstring out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        out.push_back(static_cast<wchar_t>(DecodeOne(bytes, n, i)));
    }
    return out;
}

std::string ToNarrowString(const wchar_t* text, unsigned int /*codePage*/)
{
    if (text == nullptr) {
        return std::string();
    }
    std::string out;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        char32_t cp = static_cast<char32_t>(static_cast<uint32_t>(*p));
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}
