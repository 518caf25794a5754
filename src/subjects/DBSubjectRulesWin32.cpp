// Windows: the rules file in the client's install tree, and the manager that reads
// it with the process's rule filter and the file system.
#include "subjects/DBSubjectManager.h"

#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"
#include "common/SoftFailure.h"

#include <utility>

std::wstring GetSubjectRulesPath()
{
    return GetPelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
}

bool ReadSubjectRules(Json::Value& document)
{
    // A missing file leaves the document null, one that does not parse leaves
    // what the reader built; the subject entries are taken from either.
    return FailSoftlyEmptying(document, false,
                              [&] { return ReadJsonFile(GetSubjectRulesPath().c_str(), document); });
}

DBSubjectManager::DBSubjectManager() : ruleFilter_(&GetProcessSubjectRuleFilter()), lister_(&GetWin32DirectoryLister())
{
    // One read of the file for the whole pass: the subject entries now, the
    // "mapping" section for every filter call of the pass.
    Json::Value document;
    const bool parsed = ReadSubjectRules(document);
    _Load(document);
    passFilter_ = MakePassRuleFilter(std::move(document), parsed);
    if (passFilter_) {
        ruleFilter_ = passFilter_.get();
    }
    // Otherwise the process's filter, which reads the file at every call, gives
    // the same answers.
}
