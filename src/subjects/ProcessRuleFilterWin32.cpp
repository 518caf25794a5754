// Windows: the process's rule filter as the subject configuration sees it, with
// the rules read at every call or once for a pass. Every call takes the filter
// afresh from its accessor.
#include "common/SoftFailure.h"
#include "pathvars/ManagerRealPath.h"
#include "pathvars/RuleFilter.h"
#include "subjects/SubjectServices.h"

#include <utility>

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
        return FailSoftly(false, [&] { return FilterThroughProcessRuleFilter(value, variable); });
    }

    std::vector<std::wstring> ResolveRulePaths(const std::string& version, const std::wstring& rule) override
    {
        return FailSoftly(std::vector<std::wstring>(),
                          [&] { return ResolveThroughProcessRuleFilter(version, rule); });
    }
};

// One pass: the "mapping" section read with the pass's rules file.
class PassRuleFilter : public ISubjectRuleFilter {
public:
    explicit PassRuleFilter(RulesMapping mapping) : mapping_(std::move(mapping)) {}

    bool Filter(const std::wstring& value, std::wstring& variable) override
    {
        return FailSoftly(false, [&] {
            MappingCurrent();
            RuleFilter* filter = GetRuleFilter();
            return filter != nullptr && filter->Filter(value, variable, mapping_);
        });
    }

    std::vector<std::wstring> ResolveRulePaths(const std::string& version, const std::wstring& rule) override
    {
        return FailSoftly(std::vector<std::wstring>(), [&] {
            MappingCurrent();
            return ResolveThroughProcessRuleFilter(version, rule);
        });
    }

private:
    // The mapping file may have been rewritten since the manager loaded it (the
    // scripting module writes it before each pass): checked once per pass, before
    // its first lookup. A manager not made yet loads the file when it is made.
    void MappingCurrent()
    {
        if (checked_) {
            return;
        }
        checked_ = true;
        if (ManagerRealPath* manager = ExistingManagerRealPath()) {
            manager->ReloadMappingIfChanged();
        }
    }

    RulesMapping mapping_;
    bool checked_ = false;
};

}  // namespace

std::unique_ptr<ISubjectRuleFilter> MakePassRuleFilter(Json::Value rules, bool parsed)
{
    return FailSoftly(nullptr, [&] {
        return std::unique_ptr<ISubjectRuleFilter>(new PassRuleFilter(RulesMapping(std::move(rules), parsed)));
    });
}

ISubjectRuleFilter& GetProcessSubjectRuleFilter()
{
    static ProcessRuleFilter filter;
    return filter;
}
