// The UTF-8 repair against a model written from its contract: every character a
// well-formed encoding of its code point stays, and each ill-formed sequence, the
// longest run that is still the start of some well-formed character (at least one
// byte), becomes one U+FFFD. The model knows those starts by encoding every code
// point, not by the byte ranges the repair tests.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "common/Utf8Repair.h"

#include "FuzzSupport.h"

namespace {

std::string Encode(uint32_t code)
{
    std::string out;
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
    return out;
}

// A key for a run of up to three bytes.
uint32_t Key(const std::string& bytes, size_t at, size_t length)
{
    uint32_t key = static_cast<uint32_t>(length) << 24;
    for (size_t i = 0; i < length; ++i) {
        key |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return key;
}

// Every proper start (one to three bytes) of a well-formed character of more than
// one byte, found by encoding code points. A proper start leaves out at least the
// last byte, which holds the low six bits, so every 64th code point gives them all
// (the bounds of each length and of the surrogates are multiples of 64).
const std::set<uint32_t>& Starts()
{
    static const std::set<uint32_t> starts = [] {
        std::set<uint32_t> found;
        for (uint32_t code = 0x80; code <= 0x10FFFF; code += 64) {
            if (code >= 0xD800 && code <= 0xDFFF) {
                continue;
            }
            const std::string bytes = Encode(code);
            for (size_t length = 1; length < bytes.size(); ++length) {
                found.insert(Key(bytes, 0, length));
            }
        }
        return found;
    }();
    return starts;
}

// Whether text[at, at + length) is the encoding of one code point: its lead byte
// says the length, its payload names a code point that is no surrogate, at most
// U+10FFFF, and encodes back to the same bytes (so no overlong form).
bool IsCharacter(const std::string& text, size_t at, size_t length)
{
    if (at + length > text.size()) {
        return false;
    }
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const size_t expected = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xC0 && lead < 0xE0 ? 2 : 0;
    if (expected != length) {
        return false;
    }
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        code = (code << 6) | (next & 0x3F);
    }
    return code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF) && Encode(code) == text.substr(at, length);
}

std::string Model(const std::string& text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            out += text[at++];
            continue;
        }
        size_t taken = 0;
        for (size_t length = 2; length <= 4 && taken == 0; ++length) {
            if (IsCharacter(text, at, length)) {
                out.append(text, at, length);
                taken = length;
            }
        }
        if (taken != 0) {
            at += taken;
            continue;
        }
        size_t run = 1;
        while (at + run < text.size() && run < 3 && Starts().count(Key(text, at, run + 1)) != 0) {
            ++run;
        }
        out += "\xEF\xBF\xBD";
        at += run;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string repaired = ReplaceInvalidUtf8(text);
    Check(repaired == Model(text));
    // Valid text comes back as it was, and the repair is its own fixed point.
    Check(ReplaceInvalidUtf8(repaired) == repaired);
    return 0;
}
