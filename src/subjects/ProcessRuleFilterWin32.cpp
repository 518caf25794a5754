// Windows: the process's rule filter as the subject configuration sees it. Every
// call takes the filter afresh from its accessor.
#include "pathvars/RuleFilter.h"
#include "subjects/SubjectServices.h"

namespace {

// The two places that call into the rule filter. A filter that cannot be made
// admits nothing.
bool FilterThroughProcessRuleFilter(const std::wstring& value, std::wstring& variable)
{
    RuleFilter* filter = GetRuleFilter();
    return filter != nullptr && filter->Filter(value, variable);
}

std::vector<std::wstring> ResolveThroughProcessRuleFilter(const std::string& version, const std::wstring& rule)
{
    std::vector<std::wstring> paths;
    if (RuleFilter* filter = GetRuleFilter()) {
        filter->ResolveRulePaths(paths, version, rule);
    }
    return paths;
}

class ProcessRuleFilter : public ISubjectRuleFilter {
public:
    bool Filter(const std::wstring& value, std::wstring& variable) override
    {
        try {
            return FilterThroughProcessRuleFilter(value, variable);
        } catch (...) {
            return false;
        }
    }

    std::vector<std::wstring> ResolveRulePaths(const std::string& version, const std::wstring& rule) override
    {
        try {
            return ResolveThroughProcessRuleFilter(version, rule);
        } catch (...) {
            return std::vector<std::wstring>();
        }
    }
};

}  // namespace

ISubjectRuleFilter& GetProcessSubjectRuleFilter()
{
    static ProcessRuleFilter filter;
    return filter;
}
