// The parts of the rule filter that read the client installation: the rules file
// and the process's filter.
#include "RuleFilter.h"

#include "ManagerRealPath.h"
#include "TextCase.h"
#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"
#include "common/Locks.h"
#include "common/Log.h"
#include "common/TextConvert.h"

#include <atomic>

RuleFilter::RuleFilter() : rulesPath(GetPelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat") {}

const ManagerRealPath* RuleFilter::Paths() const
{
    return realPaths != nullptr ? realPaths : GetManagerRealPath();
}

bool RuleFilter::GetMappingRules(const std::wstring& variable, Json::Value& rules) const
{
    try {
        const std::string key = LowerAsciiLetters(ToNarrowString(variable.c_str(), CP_THREAD_ACP));
        Json::Value document;
        Json::Value mapping;
        Json::Value list;
        if (ReadJsonFile(rulesPath.c_str(), document) && GetJsonObject(document, "mapping", mapping) &&
            mapping.isObject() && GetJsonArray(key.c_str(), mapping, list)) {
            rules.swap(list);
            return true;
        }
        WriteLog(kLogLevelError, kLogModule, L"未获取到映射变量列表  [%s] ", variable.c_str());
    } catch (...) {
    }
    return false;
}

bool RuleFilter::Filter(const std::wstring& value, std::wstring& variable) const
{
    try {
        if (value.find(L'*') != std::wstring::npos) {
            WriteLog(kLogLevelDetail, kLogModule, L"如果包含[%s]，则不会被过滤   [%s] ", L"*", value.c_str());
            return true;
        }
        if (value.find(L'%') == std::wstring::npos) {
            WriteLog(kLogLevelError, kLogModule, L"[错误的配置]，不包含[%s]，则不用进行下述版本号判断  [%s] ", L"%",
                     value.c_str());
            return false;
        }
        Json::Value rules;
        if (!GetMappingRules(variable, rules) || rules.size() == 0) {
            WriteLog(kLogLevelError, kLogModule, L"[错误的配置]无法获取有效mapping环境变量");
            return false;
        }
        if (MatchAnyRule(rules, value, variable)) {
            WriteLog(kLogLevelDetail, kLogModule, L"匹配成功  [%s] ", value.c_str());
            return true;
        }
        WriteLog(kLogLevelError, kLogModule, L"匹配失败  [%s] ", value.c_str());
    } catch (...) {
    }
    return false;
}

namespace {

std::atomic<RuleFilter*> g_filter{nullptr};

TROLockerCSEx& FilterLock()
{
    static TROLockerCSEx lock;
    return lock;
}

}  // namespace

RuleFilter* GetRuleFilter()
{
    RuleFilter* filter = g_filter.load(std::memory_order_acquire);
    if (filter != nullptr) {
        return filter;
    }
    ScopedLock hold(&FilterLock());
    filter = g_filter.load(std::memory_order_relaxed);
    if (filter == nullptr) {
        try {
            filter = new RuleFilter();
        } catch (...) {
            filter = nullptr;
        }
        g_filter.store(filter, std::memory_order_release);
    }
    return filter;
}
