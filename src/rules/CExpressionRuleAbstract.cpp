#include "CExpressionRuleAbstract.h"

#include "SplitText.h"
#include "common/CHelper.h"
#include "common/Log.h"
#include "common/SoftFailure.h"
#include "common/TextConvert.h"

#include <climits>

namespace {

std::wstring Wide(const std::string& text)
{
    return ToWideString(text.c_str(), CP_THREAD_ACP);
}

const wchar_t kStar[] = L"*";

}  // namespace

bool CExpressionRuleAbstract::ParseExpression(std::string text)
{
    return FailSoftly(false, [&] {
        CHelper::TrimBlanks(text);
        if (!IsSupport(text)) {
            WriteLog(kLogLevelError, kLogModule, L"不支持的类型 %s:%s", L"", Wide(text).c_str());
            return false;
        }
        std::string condition = text;
        if (!ExtractConditionValue(text)) {
            WriteLog(kLogLevelError, kLogModule, L"不支持的类型 无有效条件值:%s", Wide(text).c_str());
            return false;
        }
        std::wstring value = Wide(text);
        conditionText.swap(condition);
        conditionValue.swap(value);
        return true;
    });
}

bool CExpressionRuleAbstract::ExtractConditionValue(std::string& text)
{
    const size_t bracket = text.rfind(']');
    if (bracket == std::string::npos) {
        WriteLog(kLogLevelError, kLogModule, L"规则解析失败 无法找到\"]\":%s", Wide(text).c_str());
        return false;
    }
    if (bracket + 1 == text.size()) {
        WriteLog(kLogLevelError, kLogModule, L"规则解析失败 无法找到\"]\"之后的有效值:%s",
                 Wide(text).c_str());
        return false;
    }
    text.erase(0, bracket + 1);
    return true;
}

bool CExpressionRuleAbstract::IsMatch(std::string value)
{
    return FailSoftly(false, [&] {
        const std::wstring wideValue = Wide(value);
        WriteLog2(kLogModule, L"enter value :[%s]  rule:[%s]", wideValue.c_str(), conditionValue.c_str());
        std::vector<std::wstring> valueParts;
        std::vector<std::wstring> ruleParts;
        SplitText(wideValue, L".", valueParts);
        SplitText(conditionValue, L".", ruleParts);
        return ComparePositions(valueParts, ruleParts);
    });
}

bool CExpressionRuleAbstract::ComparePositions(const std::vector<std::wstring>& valueParts,
                                               const std::vector<std::wstring>& ruleParts)
{
    if (valueParts.empty() || ruleParts.empty()) {
        WriteLog(kLogLevelError, kLogModule, L"rule或者value 为空");
        return false;
    }
    if (ruleParts.size() == 1 && ruleParts[0] == kStar) {
        return true;
    }
    for (size_t i = 0;; ++i) {
        // The value running out is checked first, so equal lengths end here.
        if (i == valueParts.size()) {
            if (valueParts.size() == ruleParts.size()) {
                WriteLog(kLogLevelDetail, kLogModule, L"没有出现未匹配");
                return SameValueResult();
            }
            const bool shorter = ShorterValueResult();
            WriteLog(kLogLevelDetail, kLogModule, L"待处理位置比规则位置少,返回[%ld]", shorter ? 1 : 0);
            return shorter;
        }
        if (i == ruleParts.size()) {
            return LongerValueResult();
        }
        const std::wstring& valuePart = valueParts[i];
        const std::wstring& rulePart = ruleParts[i];
        if (rulePart == kStar) {
            WriteLog2(kLogModule, L"此位置rule匹配到*，continue");
            continue;
        }
        const PositionOutcome outcome =
            (CHelper::IsAllDigits(valuePart) && CHelper::IsAllDigits(rulePart))
                ? CompareNumber(ParsePositionNumber(valuePart), ParsePositionNumber(rulePart))
                : CompareText(valuePart, rulePart);
        switch (outcome) {
        case PositionOutcome::DecidedTrue:
            WriteLog(kLogLevelDetail, kLogModule, L"此位置已匹配，直接返回true。value:[%s] rule:[%s]",
                     valuePart.c_str(), rulePart.c_str());
            return true;
        case PositionOutcome::Undecided:
            WriteLog(kLogLevelDetail, kLogModule, L"此位置已匹配，仍需要继续匹配。value:[%s] rule:[%s]",
                     valuePart.c_str(), rulePart.c_str());
            break;
        case PositionOutcome::DecidedFalse:
        default:
            WriteLog(kLogLevelError, kLogModule, L"此位置已不匹配，直接返回false。value:[%s] rule:[%s]",
                     valuePart.c_str(), rulePart.c_str());
            return false;
        }
    }
}

int CExpressionRuleAbstract::ParsePositionNumber(const std::wstring& digits)
{
    int number = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') {
            break;
        }
        const int digit = static_cast<int>(c - L'0');
        if (number > (INT_MAX - digit) / 10) {
            return INT_MAX;
        }
        number = number * 10 + digit;
    }
    return number;
}

int CExpressionRuleAbstract::CompareIgnoreCase(const std::wstring& left, const std::wstring& right)
{
    // Only A-Z are folded: the result then does not depend on the process locale
    // and is the same in every build. Version parts are ASCII in practice.
    auto fold = [](wchar_t c) -> unsigned long {
        const unsigned long code = static_cast<unsigned long>(c);
        return (code >= L'A' && code <= L'Z') ? code + (L'a' - L'A') : code;
    };
    const size_t common = left.size() < right.size() ? left.size() : right.size();
    for (size_t i = 0; i < common; ++i) {
        const unsigned long a = fold(left[i]);
        const unsigned long b = fold(right[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    if (left.size() == right.size()) {
        return 0;
    }
    return left.size() < right.size() ? -1 : 1;
}
