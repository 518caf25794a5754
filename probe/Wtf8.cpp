#include "Wtf8.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t code)
{
    return code >= 0xD800 && code <= 0xDFFF;
}

// The code point of the well-formed sequence at text[at] (a surrogate's
// three-byte form included) and its length; 0 when none begins there.
std::size_t Decode(const char* text, std::size_t length, std::size_t at, char32_t& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t size = 0;
    unsigned char low = 0x80;  // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        code = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // below: overlong
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        code = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;  // below: overlong
        } else if (lead == 0xF4) {
            high = 0x8F;  // above: past U+10FFFF
        }
    } else {
        return 0;
    }
    if (length - at < size) {
        return 0;
    }
    for (std::size_t k = 1; k < size; ++k) {
        const unsigned char next = byte(at + k);
        if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    return size;
}

void Append(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

bool IsWtf8(const char* text, std::size_t length)
{
    std::size_t at = 0;
    while (at < length) {
        char32_t code = 0;
        const std::size_t size = Decode(text, length, at, code);
        if (size == 0) {
            return false;
        }
        at += size;
    }
    return true;
}

std::u16string Utf16FromWtf8(const std::string& text)
{
    std::u16string units;
    units.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t code = 0;
        std::size_t size = Decode(text.data(), text.size(), at, code);
        if (size == 0) {
            code = kReplacement;
            size = 1;
        }
        if (code >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        at += size;
    }
    return units;
}

std::string Utf8FromUtf16(const char16_t* units, std::size_t count, bool exact)
{
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(code) && !exact) {
            code = kReplacement;
        }
        Append(out, code);
    }
    return out;
}

std::string Utf8Lossy(const std::string& text)
{
    const std::u16string units = Utf16FromWtf8(text);
    return Utf8FromUtf16(units.data(), units.size(), false);
}

std::size_t Utf16Length(const std::string& text)
{
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t code = 0;
        const std::size_t size = Decode(text.data(), text.size(), at, code);
        units += code >= 0x10000 && size != 0 ? 2 : 1;
        at += size == 0 ? 1 : size;
    }
    return units;
}
