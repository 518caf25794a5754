// The version-position splitter over arbitrary text and separator: input is
// separator, a zero byte, then the text (both as UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/TextConvert.h"
#include "rules/SplitText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string narrowSeparator = zero == std::string::npos ? std::string(".") : input.substr(0, zero);
    const std::string narrowText = zero == std::string::npos ? input : input.substr(zero + 1);
    const std::wstring separator = ToWideString(narrowSeparator.c_str(), CP_UTF8);
    const std::wstring text = ToWideString(narrowText.c_str(), CP_UTF8);

    std::vector<std::wstring> pieces{L"stale"};
    const bool any = SplitText(text, separator, pieces);
    if (any != !pieces.empty()) {
        __builtin_trap();
    }
    size_t total = 0;
    for (const std::wstring& piece : pieces) {
        // No empty piece, and a piece never holds the separator it was cut at.
        if (piece.empty() || (!separator.empty() && piece.find(separator) != std::wstring::npos)) {
            __builtin_trap();
        }
        total += piece.size();
    }
    if (total > text.size()) {
        __builtin_trap();
    }
    return 0;
}
