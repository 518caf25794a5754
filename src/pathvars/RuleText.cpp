#include "RuleText.h"

#include "common/Log.h"
#include "common/SoftFailure.h"

#include <utility>

namespace {

const wchar_t kBadFormat[] = L"解析失败, 规则的格式错误 [%s]";

std::wstring StripPercentSigns(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L'%');
    if (first == std::wstring::npos) {
        return std::wstring();
    }
    const size_t last = text.find_last_not_of(L'%');
    return text.substr(first, last - first + 1);
}

bool RejectFormat(const std::wstring& body)
{
    WriteLog(kLogLevelError, kLogModule, kBadFormat, body.c_str());
    return false;
}

void AppendParts(std::vector<std::wstring>& parts, std::wstring first, std::wstring second, std::wstring third)
{
    parts.reserve(parts.size() + 3);
    parts.push_back(std::move(first));
    parts.push_back(std::move(second));
    parts.push_back(std::move(third));
}

// body: the rule text without its percent signs, not empty.
bool SplitRuleBody(std::vector<std::wstring>& parts, const std::wstring& body)
{
    // The head needs one character before its separator.
    const size_t open = body.find(L'[');
    if (open == std::wstring::npos || open < 2) {
        return RejectFormat(body);
    }
    // The separator after "]" must be there; the tail after it may be empty.
    const size_t close = body.rfind(L']');
    if (close == std::wstring::npos || body.size() < close + 2) {
        return RejectFormat(body);
    }
    // At least three characters between "[" and "]" (this also rejects a "]"
    // that comes before the "[").
    if (close <= open + 3) {
        return RejectFormat(body);
    }
    AppendParts(parts, body.substr(0, open - 1), body.substr(open + 1, close - open - 1), body.substr(close + 2));
    return true;
}

// body: the value text without its percent signs, not empty.
bool SplitValueBody(std::vector<std::wstring>& parts, const std::wstring& body)
{
    const size_t first = body.find(L'_');
    if (first == std::wstring::npos || first == 0) {
        return RejectFormat(body);
    }
    // At least two characters between the first and the last "_".
    const size_t last = body.rfind(L'_');
    if (last <= first + 2) {
        return RejectFormat(body);
    }
    AppendParts(parts, body.substr(0, first), body.substr(first + 1, last - first - 1), body.substr(last + 1));
    return true;
}

}  // namespace

bool SplitRuleText(std::vector<std::wstring>& parts, const std::wstring& text)
{
    return FailSoftly(false, [&] {
        const std::wstring body = StripPercentSigns(text);
        return !body.empty() && SplitRuleBody(parts, body);
    });
}

bool SplitValueText(std::vector<std::wstring>& parts, const std::wstring& text)
{
    return FailSoftly(false, [&] {
        const std::wstring body = StripPercentSigns(text);
        return !body.empty() && SplitValueBody(parts, body);
    });
}
