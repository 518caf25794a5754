// Matching a value text against the rule texts of a variable: pure code, in both
// builds.
#include "RuleFilter.h"

#include "JsonElementText.h"
#include "ManagerRealPath.h"
#include "RuleText.h"
#include "TextCase.h"
#include "common/Log.h"
#include "common/TextConvert.h"
#include "rules/ExpressionRuleFactory.h"

#include <utility>

RuleFilter::RuleFilter(std::wstring rulesPath, const ManagerRealPath* paths)
    : rulesPath(std::move(rulesPath)), realPaths(paths)
{
}

bool RuleFilter::MatchHead(const std::wstring& valueHead, const std::wstring& ruleHead)
{
    return EqualsIgnoringCase(valueHead, ruleHead);
}

bool RuleFilter::MatchAnyRule(const Json::Value& list, const std::wstring& value, std::wstring& variable) const
{
    try {
        if (list.isArray()) {
            for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
                std::string text;
                if (!GetElementText(list[i], text)) {
                    continue;
                }
                const std::wstring rule = ToWideString(text.c_str(), CP_THREAD_ACP);
                if (MatchRule(value, rule)) {
                    variable = rule;
                    WriteLog(kLogLevelDetail, kLogModule, L"规则匹配成功rule :  [%s]  value:  [%s]", rule.c_str(),
                             value.c_str());
                    return true;
                }
            }
        }
        WriteLog(kLogLevelError, kLogModule, L"规则匹配失败value :  [%s] ", value.c_str());
    } catch (...) {
    }
    return false;
}

bool RuleFilter::MatchRule(const std::wstring& value, const std::wstring& rule) const
{
    try {
        std::vector<std::wstring> valueParts;
        if (!SplitValueText(valueParts, value)) {
            WriteLog(kLogLevelError, kLogModule, L"解析失败, 传入的格式错误 [%s]", value.c_str());
            return false;
        }
        std::vector<std::wstring> ruleParts;
        if (!SplitRuleText(ruleParts, rule)) {
            WriteLog(kLogLevelError, kLogModule, L"解析失败, 规则格式错误 [%s]", rule.c_str());
            return false;
        }
        const ManagerRealPath* paths = Paths();
        if (!MatchHead(valueParts[0], ruleParts[0]) || paths == nullptr ||
            !paths->MatchTail(valueParts[2], ruleParts[2])) {
            WriteLog(kLogLevelError, kLogModule, L"规则匹配失败value :  [%s]  rule:  [%s]", value.c_str(),
                     rule.c_str());
            return false;
        }
        ExpressionRuleFactory* factory = GetExpressionRuleFactory();
        OwnedRule expression(factory != nullptr
                                 ? factory->CreateRule(ToNarrowString(ruleParts[1].c_str(), CP_THREAD_ACP))
                                 : nullptr);
        if (!expression) {
            WriteLog(kLogLevelError, kLogModule, L"p_RuleMatch parse失败 :");
            return false;
        }
        return expression->IsMatch(ToNarrowString(valueParts[1].c_str(), CP_THREAD_ACP));
    } catch (...) {
        return false;
    }
}

void RuleFilter::ResolveRulePaths(std::vector<std::wstring>& paths, const std::string& version,
                                  const std::wstring& rule) const
{
    paths.clear();
    try {
        const ManagerRealPath* manager = Paths();
        if (manager != nullptr) {
            manager->GetRealPaths(paths, ToWideString(version.c_str(), CP_THREAD_ACP), rule);
        }
    } catch (...) {
        paths.clear();
    }
}
