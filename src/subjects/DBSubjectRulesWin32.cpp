// Windows: the rules file in the client's install tree, and the manager that reads
// it with the process's rule filter and the file system.
#include "subjects/DBSubjectManager.h"

#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"

std::wstring GetSubjectRulesPath()
{
    return GetPelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
}

void ReadSubjectRules(Json::Value& document)
{
    try {
        // The result is not consulted: a missing file leaves the document null, one
        // that does not parse leaves what the reader built.
        ReadJsonFile(GetSubjectRulesPath().c_str(), document);
    } catch (...) {
        document = Json::Value();
    }
}

namespace {

Json::Value ReadRulesOrNull()
{
    Json::Value document;
    ReadSubjectRules(document);
    return document;
}

}  // namespace

DBSubjectManager::DBSubjectManager()
    : DBSubjectManager(ReadRulesOrNull(), GetProcessSubjectRuleFilter(), GetWin32DirectoryLister())
{
}
