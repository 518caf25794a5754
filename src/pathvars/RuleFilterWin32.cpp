// The parts of the rule filter that read the client installation: the rules file
// and the process's filter.
#include "RuleFilter.h"

#include "ManagerRealPath.h"
#include "TextCase.h"
#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"
#include "common/Locks.h"
#include "common/Log.h"
#include "common/SoftFailure.h"
#include "common/TextConvert.h"

#include <atomic>
#include <utility>

RuleFilter::RuleFilter() : rulesPath(GetPelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat") {}

const ManagerRealPath* RuleFilter::Paths() const
{
    return realPaths != nullptr ? realPaths : GetManagerRealPath();
}

RulesMapping ReadRulesMapping(const std::wstring& path)
{
    Json::Value document;
    const bool parsed = ReadJsonFile(path.c_str(), document);
    return RulesMapping(std::move(document), parsed);
}

bool RuleFilter::Filter(const std::wstring& value, std::wstring& variable) const
{
    return FailSoftly(false, [&] {
        bool admitted = false;
        if (DecidedByValue(value, admitted)) {
            return admitted;
        }
        // Read only when the rules are needed: a value with "*" needs no file.
        return FilterByMapping(value, variable, ReadRulesMapping(rulesPath));
    });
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
        filter = FailSoftly(nullptr, [] { return new RuleFilter(); });
        g_filter.store(filter, std::memory_order_release);
    }
    return filter;
}
