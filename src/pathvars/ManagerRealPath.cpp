#include "ManagerRealPath.h"

#include "RuleText.h"
#include "common/Log.h"
#include "common/SoftFailure.h"

ManagerRealPath::ManagerRealPath(const Json::Value& mapping)
{
    resolvers.push_back(std::make_unique<InstallRealPath>(mapping));
    resolvers.push_back(std::make_unique<CommonRealPath>(mapping));
}

const IGetRealPath* ManagerRealPath::ResolverFor(const std::wstring& ruleTail) const
{
    for (const std::unique_ptr<IGetRealPath>& resolver : resolvers) {
        if (resolver->CanHandle(ruleTail)) {
            return resolver.get();
        }
    }
    return nullptr;
}

bool ManagerRealPath::MatchTail(const std::wstring& valueTail, const std::wstring& ruleTail) const
{
    const IGetRealPath* resolver = ResolverFor(ruleTail);
    return resolver != nullptr && resolver->MatchTail(valueTail, ruleTail);
}

void ManagerRealPath::GetRealPaths(std::vector<std::wstring>& paths, const std::wstring& version,
                                   const std::wstring& rule) const
{
    paths.clear();
    FailSoftlyEmptying(paths, [&] {
        std::vector<std::wstring> parts;
        if (!SplitRuleText(parts, rule)) {
            WriteLog(kLogLevelError, kLogModule, L"解析失败, 传入的格式错误 [%s]", rule.c_str());
            return;
        }
        const IGetRealPath* resolver = ResolverFor(parts[2]);
        if (resolver != nullptr) {
            resolver->GetRealPaths(paths, version, rule);
        }
    });
}
