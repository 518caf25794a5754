// Native build: the system's formats follow Microsoft printf rules for wide
// formats. They are rewritten into the C library's wide printf dialect first:
//   %s, %ls -> %ls (wide)      %hs, %S -> %s (narrow)
//   %c, %lc -> %lc (wide)      %hc, %C -> %c (narrow)
//   %ld, %lu, %lx ... -> 32-bit %d, %u, %x (long is 32-bit on Windows)
//   %I64d -> %lld, %I32d -> %d, %Id -> %zd
#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::wstring TranslateFormat(const wchar_t* format)
{
    std::wstring out;
    for (const wchar_t* p = format; *p != L'\0';) {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        out.push_back(*p++);
        if (*p == L'%') {
            out.push_back(*p++);
            continue;
        }
        // flags, width, precision
        while (*p != L'\0' && std::wcschr(L"-+ #0123456789.*", *p) != nullptr) {
            out.push_back(*p++);
        }
        std::wstring length;
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            length = L"ll";
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
        } else if (p[0] == L'I') {
            length = L"z";
            p += 1;
        } else if (p[0] == L'l' && p[1] == L'l') {
            length = L"ll";
            p += 2;
        } else if (p[0] == L'h' || p[0] == L'l' || p[0] == L'w') {
            length.assign(1, p[0] == L'w' ? L'l' : p[0]);
            p += 1;
        }
        const wchar_t conversion = *p;
        if (conversion == L'\0') {
            break;
        }
        ++p;
        switch (conversion) {
        case L's':
            out += (length == L"h") ? L"s" : L"ls";
            break;
        case L'S':
            out += (length == L"l") ? L"ls" : L"s";
            break;
        case L'c':
            out += (length == L"h") ? L"c" : L"lc";
            break;
        case L'C':
            out += (length == L"l") ? L"lc" : L"c";
            break;
        case L'd': case L'i': case L'u': case L'x': case L'X': case L'o':
            out += (length == L"l") ? std::wstring() : length;
            out.push_back(conversion);
            break;
        default:
            out += length;
            out.push_back(conversion);
            break;
        }
    }
    return out;
}

}  // namespace

std::wstring FormatLogTextV(const wchar_t* format, va_list args)
{
    if (format == nullptr) {
        return std::wstring();
    }
    const std::wstring translated = TranslateFormat(format);
    std::vector<wchar_t> buffer(256);
    for (int attempt = 0; attempt < 16; ++attempt) {
        va_list copy;
        va_copy(copy, args);
        const int written = std::vswprintf(buffer.data(), buffer.size(), translated.c_str(), copy);
        va_end(copy);
        if (written >= 0) {
            return std::wstring(buffer.data(), static_cast<size_t>(written));
        }
        buffer.resize(buffer.size() * 4);
    }
    return std::wstring();
}
