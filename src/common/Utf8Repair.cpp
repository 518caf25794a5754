#include "Utf8Repair.h"

#include <cstddef>

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// The number of bytes of the well-formed character at text[at], or 0 when none
// begins there; *taken gets the length of the ill-formed sequence in that case
// (at least 1). The second byte's range depends on the lead byte: that is what
// excludes overlong forms, surrogates and values past U+10FFFF.
size_t WellFormedLength(const std::string& text, size_t at, size_t* taken)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    *taken = 1;
    if (lead < 0x80) {
        return 1;
    }
    size_t length = 0;
    unsigned char low = 0x80;   // allowed range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;   // below: overlong
        } else if (lead == 0xED) {
            high = 0x9F;  // above: surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;   // below: overlong
        } else if (lead == 0xF4) {
            high = 0x8F;  // above: past U+10FFFF
        }
    } else {
        return 0;  // a continuation byte, C0, C1 or F5..FF: never a lead
    }
    for (size_t k = 1; k < length; ++k) {
        const size_t i = at + k;
        if (i >= text.size()) {
            return 0;
        }
        const unsigned char b = byte(i);
        const bool fits = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!fits) {
            return 0;
        }
        *taken = k + 1;
    }
    return length;
}

// Calls found(offset, length) for each ill-formed sequence of text, in order.
template <typename Found>
void ForEachIllFormed(const std::string& text, Found found)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t taken = 0;
        const size_t length = WellFormedLength(text, at, &taken);
        if (length != 0) {
            at += length;
            continue;
        }
        found(at, taken);
        at += taken;
    }
}

}  // namespace

std::string ReplaceInvalidUtf8(const std::string& text)
{
    std::string out;
    size_t copiedUpTo = 0;  // text before this is already in out
    ForEachIllFormed(text, [&](size_t at, size_t taken) {
        if (out.empty()) {
            out.reserve(text.size() + 2);
        }
        out.append(text, copiedUpTo, at - copiedUpTo);
        out += kReplacement;
        copiedUpTo = at + taken;
    });
    if (copiedUpTo == 0) {
        return text;
    }
    out.append(text, copiedUpTo, std::string::npos);
    return out;
}

std::vector<size_t> FindInvalidUtf8(const std::string& text)
{
    std::vector<size_t> offsets;
    ForEachIllFormed(text, [&offsets](size_t at, size_t) { offsets.push_back(at); });
    return offsets;
}
