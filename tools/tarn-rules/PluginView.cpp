#include "PluginView.h"

namespace {

class NoRuleFilter : public ISubjectRuleFilter {
public:
    bool Filter(const std::wstring&, std::wstring&) override { return false; }
    std::vector<std::wstring> ResolveRulePaths(const std::string&, const std::wstring&) override { return {}; }
};

class NoDirectories : public IDirectoryLister {
public:
    bool List(const std::wstring&, std::vector<DirectoryEntry>& entries) override
    {
        entries.clear();
        return false;
    }
    bool Identify(const std::wstring&, DirectoryId&) override { return false; }
    bool IdentifyIndex(const std::wstring&, std::uint64_t&) override { return false; }
};

std::vector<DBSubject> KeptEntries(const Json::Value& document)
{
    NoRuleFilter filter;
    NoDirectories directories;
    DBSubjectManager manager(document, filter, directories);
    std::vector<DBSubject> kept;
    for (const auto& type : manager.ConfiguredSubjects()) {
        kept.insert(kept.end(), type.second.begin(), type.second.end());
    }
    return kept;
}

}  // namespace

std::map<std::wstring, int> PluginTypeTable()
{
    NoRuleFilter filter;
    NoDirectories directories;
    DBSubjectManager manager(Json::Value(), filter, directories);
    return manager.DatabaseTypes();
}

std::vector<DBSubject> PluginEntries(const Json::Value& document)
{
    return KeptEntries(document);
}

bool PluginKeepsEntry(const Json::Value& entry, std::vector<std::wstring>& signs)
{
    std::wstring type;
    DBSubject subject;
    if (!PluginKeptEntry(entry, type, subject)) {
        return false;
    }
    signs = subject.signs;
    return true;
}

bool PluginKeptEntry(const Json::Value& entry, std::wstring& type, DBSubject& subject)
{
    Json::Value rules(Json::objectValue);
    rules["None"][0]["subject"][0] = entry;
    NoRuleFilter filter;
    NoDirectories directories;
    DBSubjectManager manager(rules, filter, directories);
    for (const auto& kept : manager.ConfiguredSubjects()) {
        if (!kept.second.empty()) {
            type = kept.first;
            subject = kept.second.front();
            return true;
        }
    }
    return false;
}
