#include "DryRun.h"

#include <windows.h>

#include "RulesChecker.h"
#include "ToolFiles.h"
#include "ToolOutput.h"
#include "ToolLog.h"
#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"
#include "common/SoftFailure.h"
#include "common/TextConvert.h"
#include "common/Utf8Repair.h"
#include "pathvars/ManagerRealPath.h"
#include "pathvars/RealPathResolvers.h"
#include "pathvars/RuleFilter.h"
#include "pathvars/RuleText.h"
#include "pathvars/TextCase.h"
#include "plugin/ZylDBCollectImpl.h"

#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

namespace {

bool Fail(DryRunFailure& failure, int status, const std::string& message)
{
    failure.status = status;
    failure.message = message;
    return false;
}

// The plug-in's failure lines that a capture kept, as "; the plug-in's log: ...".
std::string CapturedLines(const LogCapture& capture)
{
    std::string text;
    for (const std::wstring& line : capture.Lines()) {
        text += (text.empty() ? "; the plug-in's log: " : " | ") + Utf8Of(line);
    }
    return text;
}

// A file the user named: its bytes, or a failure with status 2.
bool ReadGivenFile(const wchar_t* what, const std::wstring& path, std::string& bytes, DryRunFailure& failure)
{
    std::string reason;
    if (!ReadInputFile(Utf8Of(path), bytes, reason)) {
        return Fail(failure, 2, "cannot read the " + Utf8Of(what) + " " + Utf8Of(path) + ": " + reason);
    }
    return true;
}

// The client's root, or a failure naming what the client was needed for.
bool ClientRoot(const char* needed, DryRunFailure& failure)
{
    if (!GetPelorHostDir().empty()) {
        return true;
    }
    return Fail(failure, 2,
                std::string("no client installation on this machine (HKLM App Paths\\PelorHost.exe has no Path) to "
                            "take ") +
                    needed + " from");
}

// A rules or mapping document, read as the plug-in reads its file: a given file
// must exist and parse; the client's file may be missing or not parse, and is
// then what the plug-in makes of it.
bool ReadDocument(const wchar_t* what, const std::wstring& path, bool given, Json::Value& document, InputRead& read,
                  DryRunFailure& failure)
{
    std::string bytes;
    if (given) {
        if (!ReadGivenFile(what, path, bytes, failure)) {
            return false;
        }
    } else if (!ReadJsonFileBytes(path.c_str(), bytes)) {
        read = InputRead::Missing;
        return true;
    }
    read = ParseJsonFileBytes(bytes, document) ? InputRead::Read : InputRead::NotParsed;
    if (given && read != InputRead::Read) {
        return Fail(failure, 2, "the " + Utf8Of(what) + " " + Utf8Of(path) + " is not JSON to its end");
    }
    return true;
}

// The client's scripting module, taken as the plug-in's Init takes it, and its
// discovery run once.
bool RunClientDiscovery(DryRun& run, Json::Value& document, DryRunFailure& failure)
{
    if (!ClientRoot("the installations (or give --result)", failure)) {
        return false;
    }
    run.modulePath = GetPelorHostDir() + L"\\ProbeLua.dll";
    LogCapture capture;
    ZylDBCollectImpl collector;
    if (!collector.Init(0)) {
        return Fail(failure, 1,
                    "the plug-in refuses the client's scripting module " + Utf8Of(run.modulePath) + CapturedLines(capture));
    }
    if (!collector.RunDiscovery(document)) {
        return Fail(failure, 1,
                    "the discovery of " + Utf8Of(run.modulePath) + " gave no result that a pass could use" +
                        CapturedLines(capture));
    }
    return true;
}

bool ReadResultFile(const std::wstring& path, Json::Value& document, DryRunFailure& failure)
{
    std::string text;
    if (!ReadGivenFile(L"result file", path, text, failure)) {
        return false;
    }
    // As a pass takes the module's text.
    if (!ParseJsonString(ReplaceInvalidUtf8(text), document)) {
        return Fail(failure, 2, "the result file " + Utf8Of(path) + " is not JSON");
    }
    return true;
}

// The rule filter as a pass has it, over the rules' "mapping" section and the
// mapping given, recording what it was asked about one entry and what it answered.
class RecordingRuleFilter : public ISubjectRuleFilter {
public:
    RecordingRuleFilter(const Json::Value& rules, bool parsed, const Json::Value& mapping)
        : paths_(mapping), filter_(std::wstring(), &paths_), mapping_(rules, parsed), install_(Json::Value()),
          common_(Json::Value())
    {
    }

    // Where the calls for one entry are recorded from now on; null for nowhere.
    void RecordInto(EntryExpansion* expansion) { expansion_ = expansion; }

    bool Filter(const std::wstring& value, std::wstring& variable) override
    {
        const std::wstring asked = variable;
        const bool admitted = FailSoftly(false, [&] { return filter_.Filter(value, variable, mapping_); });
        if (expansion_ != nullptr) {
            expansion_->variable = asked;
            expansion_->value = value;
            const Json::Value* list = FailSoftly(static_cast<const Json::Value*>(nullptr),
                                                 [&] { return filter_.GetMappingRules(asked, mapping_); });
            expansion_->rules = list != nullptr && list->isArray() ? list->size() : 0;
            if (admitted) {
                // A version with "*" is admitted without a rule: the variable stays.
                expansion_->rule = variable == asked ? std::wstring() : variable;
                expansion_->fit = EntryFit::NoDirectories;
            } else {
                expansion_->fit = expansion_->rules == 0 ? EntryFit::NoRuleList : EntryFit::NoRuleFits;
            }
        }
        return admitted;
    }

    std::vector<std::wstring> ResolveRulePaths(const std::string& version, const std::wstring& rule) override
    {
        std::vector<std::wstring> paths;
        FailSoftlyEmptying(paths, [&] { filter_.ResolveRulePaths(paths, version, rule); });
        if (expansion_ != nullptr) {
            expansion_->directories = paths;
            expansion_->fit = paths.empty() ? EntryFit::NoDirectories : EntryFit::Fits;
            if (paths.empty()) {
                expansion_->key = MappingKey(version, rule);
            }
        }
        return paths;
    }

private:
    // The key the resolvers look the rule up under, as they make it.
    std::wstring MappingKey(const std::string& version, const std::wstring& rule) const
    {
        std::vector<std::wstring> parts;
        if (!SplitRuleText(parts, rule) || parts.size() != 3) {
            return std::wstring();
        }
        const std::wstring wideVersion = ToWideString(version.c_str(), CP_THREAD_ACP);
        const IGetRealPath& resolver = install_.CanHandle(parts[2]) ? static_cast<const IGetRealPath&>(install_)
                                                                    : static_cast<const IGetRealPath&>(common_);
        return LowerAsciiLetters(resolver.MakeMappingKey(parts, wideVersion));
    }

    ManagerRealPath paths_;
    RuleFilter filter_;
    RulesMapping mapping_;
    InstallRealPath install_;
    CommonRealPath common_;
    EntryExpansion* expansion_ = nullptr;
};

// The entries of the rules, each with a manager of its own over the same rule
// filter and the file system.
class EntrySubjects : public SubjectSource {
public:
    EntrySubjects(const std::vector<DryRunEntry>& entries, RecordingRuleFilter& filter) : filter_(filter)
    {
        for (size_t i = 0; i < entries.size(); ++i) {
            const DryRunEntry& entry = entries[i];
            Json::Value rules(Json::objectValue);
            Json::Value& written = rules["None"][0]["subject"][0];
            written["dbtype"] = Utf8Of(entry.type);
            written["proc"] = Utf8Of(entry.configured.proc);
            written["sign"] = Json::Value(Json::arrayValue);
            for (const std::wstring& sign : entry.configured.signs) {
                written["sign"].append(Utf8Of(sign));
            }
            managers_.push_back(std::make_unique<DBSubjectManager>(rules, filter, GetWin32DirectoryLister()));
            ofType_[entry.type].push_back(i);
        }
    }

    bool GetSubjects(const std::string& type, const std::string& ver, std::vector<DBSubject>& out) override
    {
        expansions_.clear();
        const auto found = ofType_.find(DBSubjectManager::SubjectTypeKey(type));
        if (found != ofType_.end()) {
            expansions_.reserve(found->second.size());
            for (size_t entry : found->second) {
                expansions_.emplace_back();
                EntryExpansion& expansion = expansions_.back();
                expansion.entry = entry;
                expansion.firstSubject = out.size();
                filter_.RecordInto(&expansion);
                managers_[entry]->GetDBSubjectPath(type, ver, out);
                filter_.RecordInto(nullptr);
                expansion.subjectCount = out.size() - expansion.firstSubject;
            }
        }
        return !out.empty();
    }

    // What the entries gave for the installation last asked about.
    std::vector<EntryExpansion> TakeExpansions() { return std::move(expansions_); }

private:
    RecordingRuleFilter& filter_;
    std::vector<std::unique_ptr<DBSubjectManager>> managers_;
    std::map<std::wstring, std::vector<size_t>> ofType_;
    std::vector<EntryExpansion> expansions_;
};

// Gathers the stage's decisions into the run's installations.
class DecisionRecord : public SubjectWatcher {
public:
    DecisionRecord(DryRun& run, EntrySubjects& source, ConsoleProgress* progress)
        : run_(run), source_(source), progress_(progress)
    {
    }

    void OnInstallation(Json::ArrayIndex index, const std::string& type, const std::string& ver,
                        const std::vector<DBSubject>& subjects) override
    {
        run_.installations.emplace_back();
        DryRunInstallation& installation = run_.installations.back();
        installation.index = index;
        installation.type = type;
        installation.ver = ver;
        installation.expansions = source_.TakeExpansions();
        installation.state = subjects.empty() ? InstallationState::NotCovered : InstallationState::Files;
        installation.decisions.resize(subjects.size());
        for (size_t e = 0; e < installation.expansions.size(); ++e) {
            const EntryExpansion& expansion = installation.expansions[e];
            for (size_t s = expansion.firstSubject; s < expansion.firstSubject + expansion.subjectCount; ++s) {
                installation.decisions[s].expansion = e;
                installation.decisions[s].path = subjects[s].proc;
            }
        }
        byFile_.clear();
    }

    void OnSubject(size_t subject, SubjectFileKey file, bool exists, const std::vector<std::wstring>& signers,
                   const SubjectOutcome* outcome) override
    {
        if (progress_ != nullptr) {
            progress_->Show("installation " + std::to_string(run_.installations.size()) + " of " +
                            std::to_string(run_.document.size()) + ", file " + std::to_string(++looked_));
        }
        SubjectDecision& decision = run_.installations.back().decisions[subject];
        decision.exists = exists;
        decision.file = file;
        decision.signers = signers;
        if (outcome != nullptr) {
            decision.outcome = *outcome;
            byFile_[file].push_back(subject);
        }
    }

    void OnStoredFile(SubjectFileKey file, const Json::Value&) override
    {
        DryRunInstallation& installation = run_.installations.back();
        StoredFileReport report;
        report.decisions = byFile_[file];
        for (size_t i = 0; i < report.decisions.size(); ++i) {
            if (installation.decisions[report.decisions[i]].outcome.verdict == 0) {
                report.deciding = i;
                break;
            }
        }
        installation.files.push_back(std::move(report));
    }

    void OnInstallationDone(Json::ArrayIndex, bool written) override
    {
        DryRunInstallation& installation = run_.installations.back();
        if (!written) {
            installation.state = InstallationState::NotAnObject;
        } else if (installation.state == InstallationState::Files && installation.files.empty()) {
            installation.state = InstallationState::NoFile;
        }
    }

private:
    DryRun& run_;
    EntrySubjects& source_;
    ConsoleProgress* progress_;
    size_t looked_ = 0;
    std::unordered_map<SubjectFileKey, std::vector<size_t>> byFile_;
};

// The entries the plug-in keeps of the rules, in its order: by type name, then
// in the order of the file.
std::vector<DryRunEntry> KeptEntries(const Json::Value& rules, ISubjectRuleFilter& filter)
{
    const DBSubjectManager manager(rules, filter, GetWin32DirectoryLister());
    std::vector<DryRunEntry> entries;
    for (const auto& type : manager.ConfiguredSubjects()) {
        for (size_t i = 0; i < type.second.size(); ++i) {
            entries.push_back(DryRunEntry{type.first, i + 1, type.second[i]});
        }
    }
    return entries;
}

}  // namespace

bool RunDryRun(const DryRunInputs& inputs, DryRun& run, DryRunFailure& failure)
{
    run = DryRun();
    // Every file given is read before the client's module runs.
    Json::Value rules;
    if (inputs.rules.empty() && !ClientRoot("the rules file (or give --rules)", failure)) {
        return false;
    }
    run.rulesPath = inputs.rules.empty() ? GetSubjectRulesPath() : inputs.rules;
    if (!ReadDocument(L"rules file", run.rulesPath, !inputs.rules.empty(), rules, run.rules, failure)) {
        return false;
    }
    Json::Value mapping;
    if (!inputs.mapping.empty()) {
        run.mappingPath = inputs.mapping;
        if (!ReadDocument(L"mapping file", run.mappingPath, true, mapping, run.mapping, failure)) {
            return false;
        }
    } else if (!ClientRoot("the mapping file (or give --mapping)", failure)) {
        return false;
    }
    Json::Value document;
    if (!inputs.result.empty()) {
        run.resultPath = inputs.result;
        if (!ReadResultFile(run.resultPath, document, failure)) {
            return false;
        }
    } else if (!RunClientDiscovery(run, document, failure)) {
        return false;
    }
    if (inputs.mapping.empty()) {
        // After the discovery, which rewrites it.
        run.mappingPath = MappingFilePath();
        ReadDocument(L"mapping file", run.mappingPath, false, mapping, run.mapping, failure);
        if (run.mapping != InputRead::Read || (!mapping.isObject() && !mapping.isNull())) {
            mapping = Json::Value();  // the plug-in then looks up nothing
        }
    }

    RecordingRuleFilter filter(rules, run.rules == InputRead::Read, mapping);
    run.entries = KeptEntries(rules, filter);
    EntrySubjects source(run.entries, filter);
    DecisionRecord record(run, source, inputs.progress);
    run.document = document;
    if (!ZylDBCollectImpl::AssembleSubjects(run.document, source, &record)) {
        return Fail(failure, 1, "the installations are neither a JSON array nor null: a pass fails on them");
    }
    return true;
}
