// The path-variable rule-text and value-text splitters over arbitrary UTF-8 text.
// Each either appends exactly three parts or leaves the list as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/LogMemorySink.h"
#include "common/TextConvert.h"
#include "pathvars/RuleText.h"

namespace {

template <typename Split>
void CheckSplit(Split split, const std::wstring& text)
{
    std::vector<std::wstring> parts{L"kept"};
    const bool ok = split(parts, text);
    if (parts.size() != (ok ? 4u : 1u) || parts[0] != L"kept") {
        __builtin_trap();
    }
    if (ok && parts[1].empty()) {
        __builtin_trap();  // the head is never empty
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    const std::wstring text = ToWideString(narrow.c_str(), CP_UTF8);
    CheckSplit(SplitRuleText, text);
    CheckSplit(SplitValueText, text);
    LogMemorySink::Clear();
    return 0;
}
