// Matching a value text against the rule texts of a variable: pure code, in both
// builds.
#include "RuleFilter.h"

#include "JsonElementText.h"
#include "ManagerRealPath.h"
#include "RuleText.h"
#include "TextCase.h"
#include "common/Log.h"
#include "common/SoftFailure.h"
#include "common/TextConvert.h"
#include "rules/ExpressionRuleFactory.h"

#include <utility>

RuleFilter::RuleFilter(std::wstring rulesPath, const ManagerRealPath* paths)
    : rulesPath(std::move(rulesPath)), realPaths(paths)
{
}

RulesMapping::RulesMapping(Json::Value document, bool parsed)
{
    if (!parsed || !document.isObject()) {
        return;
    }
    if (!document.isMember("mapping")) {
        return;
    }
    Json::Value& mapping = document["mapping"];
    if (mapping.isObject()) {
        mapping_.swap(mapping);
    }
}

const Json::Value* RulesMapping::RuleList(const std::string& key) const
{
    if (!mapping_.isObject()) {
        return nullptr;
    }
    const Json::Value* list = mapping_.find(key.data(), key.data() + key.size());
    return list != nullptr && list->isArray() ? list : nullptr;
}

const Json::Value* RuleFilter::GetMappingRules(const std::wstring& variable, const RulesMapping& mapping) const
{
    return FailSoftly(nullptr, [&]() -> const Json::Value* {
        const std::string key = LowerAsciiLetters(ToNarrowString(variable.c_str(), CP_THREAD_ACP));
        if (const Json::Value* list = mapping.RuleList(key)) {
            return list;
        }
        WriteLog(kLogLevelError, kLogModule, L"未获取到映射变量列表  [%s] ", variable.c_str());
        return nullptr;
    });
}

bool RuleFilter::DecidedByValue(const std::wstring& value, bool& admitted)
{
    if (value.find(L'*') != std::wstring::npos) {
        WriteLog(kLogLevelDetail, kLogModule, L"如果包含[%s]，则不会被过滤   [%s] ", L"*", value.c_str());
        admitted = true;
        return true;
    }
    if (value.find(L'%') == std::wstring::npos) {
        WriteLog(kLogLevelError, kLogModule, L"[错误的配置]，不包含[%s]，则不用进行下述版本号判断  [%s] ", L"%",
                 value.c_str());
        admitted = false;
        return true;
    }
    return false;
}

bool RuleFilter::FilterByMapping(const std::wstring& value, std::wstring& variable,
                                 const RulesMapping& mapping) const
{
    const Json::Value* rules = GetMappingRules(variable, mapping);
    if (rules == nullptr || rules->size() == 0) {
        WriteLog(kLogLevelError, kLogModule, L"[错误的配置]无法获取有效mapping环境变量");
        return false;
    }
    if (MatchAnyRule(*rules, value, variable)) {
        WriteLog(kLogLevelDetail, kLogModule, L"匹配成功  [%s] ", value.c_str());
        return true;
    }
    WriteLog(kLogLevelError, kLogModule, L"匹配失败  [%s] ", value.c_str());
    return false;
}

bool RuleFilter::Filter(const std::wstring& value, std::wstring& variable, const RulesMapping& mapping) const
{
    return FailSoftly(false, [&] {
        bool admitted = false;
        if (DecidedByValue(value, admitted)) {
            return admitted;
        }
        return FilterByMapping(value, variable, mapping);
    });
}

bool RuleFilter::MatchHead(const std::wstring& valueHead, const std::wstring& ruleHead)
{
    return EqualsIgnoringCase(valueHead, ruleHead);
}

bool RuleFilter::MatchAnyRule(const Json::Value& list, const std::wstring& value, std::wstring& variable) const
{
    return FailSoftly(false, [&] {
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
        return false;
    });
}

bool RuleFilter::MatchRule(const std::wstring& value, const std::wstring& rule) const
{
    return FailSoftly(false, [&] {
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
    });
}

void RuleFilter::ResolveRulePaths(std::vector<std::wstring>& paths, const std::string& version,
                                  const std::wstring& rule) const
{
    paths.clear();
    FailSoftlyEmptying(paths, [&] {
        const ManagerRealPath* manager = Paths();
        if (manager != nullptr) {
            manager->GetRealPaths(paths, ToWideString(version.c_str(), CP_THREAD_ACP), rule);
        }
    });
}
