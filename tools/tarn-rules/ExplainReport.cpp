#include "ExplainReport.h"

#include "ExplainReasons.h"
#include "RulesChecker.h"
#include "signature/SignatureCheckText.h"

#include <utility>

namespace {

Json::Value TextOrNull(const std::wstring& text)
{
    return text.empty() ? Json::Value() : Json::Value(Utf8Of(text));
}

Json::Value Names(const std::vector<std::wstring>& names)
{
    Json::Value list(Json::arrayValue);
    for (const std::wstring& name : names) {
        list.append(Utf8Of(name));
    }
    return list;
}

// "\"A\", \"B\"", or "none".
std::string QuotedNames(const std::vector<std::wstring>& names)
{
    std::string text;
    for (const std::wstring& name : names) {
        text += (text.empty() ? "\"" : ", \"") + Utf8Of(name) + "\"";
    }
    return text.empty() ? std::string("none") : text;
}

const char* ReadName(InputRead read)
{
    switch (read) {
    case InputRead::Read:
        return "ok";
    case InputRead::Missing:
        return "missing";
    case InputRead::NotParsed:
        return "not_json_to_its_end";
    }
    return "ok";
}

const DryRunEntry& EntryOf(const DryRun& run, const DryRunInstallation& installation, size_t expansion)
{
    return run.entries[installation.expansions[expansion].entry];
}

std::string EntryName(const DryRunEntry& entry)
{
    return Utf8Of(entry.type) + " " + std::to_string(entry.number);
}

// Why one entry gave no path for the installation; empty when it gave some.
std::string EntryMiss(const EntryExpansion& expansion)
{
    if (expansion.subjectCount > 0) {
        return std::string();
    }
    switch (expansion.fit) {
    case EntryFit::NoRuleList:
        return "\"mapping\" has no rule list for " + Utf8Of(expansion.variable);
    case EntryFit::NoRuleFits:
        return "no rule of " + Utf8Of(expansion.variable) + " fits " + Utf8Of(expansion.value) + " (" +
               std::to_string(expansion.rules) + (expansion.rules == 1 ? " rule" : " rules") + " listed)";
    case EntryFit::NoDirectories:
        return expansion.key.empty() ? "no directory for " + Utf8Of(expansion.variable)
                                     : "the mapping file has no directory under " + Utf8Of(expansion.key);
    case EntryFit::NoVariable:
    case EntryFit::Fits:
        break;
    }
    return "its path gives no file (no backslash in it, or no directory matches its wildcards)";
}

std::string InstallationDetail(const DryRun& run, const DryRunInstallation& installation)
{
    switch (installation.state) {
    case InstallationState::Files:
        return std::string();
    case InstallationState::NotAnObject:
        return "the element is " + JsonTypeName(run.document[installation.index]) + ": a pass leaves it as it is";
    case InstallationState::NoFile:
        return "none of the " + std::to_string(installation.decisions.size()) +
               " files its entries name exists";
    case InstallationState::NotCovered:
        break;
    }
    if (installation.expansions.empty()) {
        return "no entry of type \"" + Utf8Of(DBSubjectManager::SubjectTypeKey(installation.type)) +
               "\" in the rules";
    }
    std::string text = "no entry applies:";
    for (size_t e = 0; e < installation.expansions.size(); ++e) {
        text += (e == 0 ? " entry " : "; entry ") + EntryName(EntryOf(run, installation, e)) + ": " +
                EntryMiss(installation.expansions[e]);
    }
    return text;
}

// The words for a file's reason, with the names and the check it rests on.
std::string OutcomeText(const DryRunEntry& entry, const SubjectDecision& decision)
{
    const SubjectOutcome& outcome = decision.outcome;
    const std::string accepted = "accepted: " + QuotedNames(entry.configured.signs);
    switch (outcome.reason) {
    case SubjectReason::NoSignerCheck:
        return "the entry names no signer";
    case SubjectReason::SignerAccepted:
        return "\"" + Utf8Of(outcome.signer) + "\" is accepted, and the system verified that certificate";
    case SubjectReason::Unsigned:
        return "no signer name read from the file; " + accepted;
    case SubjectReason::SignerNotAccepted:
        return "names read: " + QuotedNames(decision.signers) + "; " + accepted;
    case SubjectReason::SignatureCheckFailed:
        return "\"" + Utf8Of(outcome.signer) + "\" is accepted, but the system's check refused the signature: " +
               SignatureCheckCode(outcome.check.result) + " " + SignatureCheckText(outcome.check.result);
    case SubjectReason::VerifiedSignerDiffers:
        return "\"" + Utf8Of(outcome.signer) + "\" is accepted, but the system verified \"" +
               Utf8Of(outcome.check.signerName) + "\"";
    }
    return std::string();
}

Json::Value CheckJson(const SubjectOutcome& outcome)
{
    if (!outcome.checked) {
        return Json::Value();
    }
    Json::Value check(Json::objectValue);
    check["code"] = SignatureCheckCode(outcome.check.result);
    check["text"] = SignatureCheckText(outcome.check.result);
    check["signer"] = TextOrNull(outcome.check.signerName);
    return check;
}

Json::Value EntryJson(const DryRun& run, const DryRunInstallation& installation, size_t e)
{
    const EntryExpansion& expansion = installation.expansions[e];
    const DryRunEntry& entry = EntryOf(run, installation, e);
    Json::Value object(Json::objectValue);
    object["type"] = Utf8Of(entry.type);
    object["number"] = static_cast<Json::UInt64>(entry.number);
    object["proc"] = Utf8Of(entry.configured.proc);
    object["sign"] = Names(entry.configured.signs);
    object["variable"] = TextOrNull(expansion.variable);
    object["value"] = TextOrNull(expansion.value);
    object["rule"] = TextOrNull(expansion.rule);
    object["rules"] = static_cast<Json::UInt64>(expansion.rules);
    object["fit"] = FitName(expansion.fit);
    object["key"] = TextOrNull(expansion.key);
    object["directories"] = Names(expansion.directories);
    Json::Value& paths = object["paths"] = Json::Value(Json::arrayValue);
    for (size_t s = expansion.firstSubject; s < expansion.firstSubject + expansion.subjectCount; ++s) {
        Json::Value path(Json::objectValue);
        path["path"] = Utf8Of(installation.decisions[s].path);
        path["exists"] = installation.decisions[s].exists;
        paths.append(std::move(path));
    }
    return object;
}

Json::Value InstallationJson(const DryRun& run, const DryRunInstallation& installation)
{
    Json::Value object(Json::objectValue);
    object["element"] = installation.index;
    object["type"] = installation.type;
    object["ver"] = installation.ver;
    const char* reason = ReasonName(installation.state);
    object["reason"] = reason != nullptr ? Json::Value(reason) : Json::Value();
    const std::string detail = InstallationDetail(run, installation);
    object["detail"] = detail.empty() ? Json::Value() : Json::Value(detail);
    Json::Value& entries = object["entries"] = Json::Value(Json::arrayValue);
    for (size_t e = 0; e < installation.expansions.size(); ++e) {
        entries.append(EntryJson(run, installation, e));
    }
    Json::Value& files = object["allow_process"] = Json::Value(Json::arrayValue);
    if (installation.state == InstallationState::NotAnObject) {
        return object;
    }
    const Json::Value& stored = run.document[installation.index]["allow_process"];
    for (size_t f = 0; f < installation.files.size(); ++f) {
        const StoredFileReport& report = installation.files[f];
        const SubjectDecision& deciding = DecidingDecision(installation, report);
        Json::Value file = stored[static_cast<Json::ArrayIndex>(f)];
        file["accepted"] = Names(EntryOf(run, installation, deciding.expansion).configured.signs);
        file["reason"] = ReasonName(deciding.outcome.reason);
        file["signer"] = TextOrNull(deciding.outcome.signer);
        file["check"] = CheckJson(deciding.outcome);
        Json::Value& reaching = file["entries"] = Json::Value(Json::arrayValue);
        for (size_t d : report.decisions) {
            const SubjectDecision& decision = installation.decisions[d];
            Json::Value one(Json::objectValue);
            one["entry"] = static_cast<Json::UInt64>(decision.expansion);
            one["verify_result"] = decision.outcome.verdict;
            one["reason"] = ReasonName(decision.outcome.reason);
            reaching.append(std::move(one));
        }
        files.append(std::move(file));
    }
    return object;
}

struct Counts {
    size_t files = 0;
    size_t allowed = 0;
};

Counts CountFiles(const DryRun& run)
{
    Counts counts;
    for (const DryRunInstallation& installation : run.installations) {
        for (const StoredFileReport& report : installation.files) {
            ++counts.files;
            counts.allowed += DecidingDecision(installation, report).outcome.verdict == 0 ? 1 : 0;
        }
    }
    return counts;
}

std::string InputLine(const char* what, const std::wstring& path, InputRead read)
{
    std::string line = std::string(what) + ": " + Utf8Of(path);
    if (read == InputRead::Missing) {
        line += " (missing: the plug-in reads nothing)";
    } else if (read == InputRead::NotParsed) {
        line += std::string(" (not JSON to its end: the plug-in ") +
                (std::string(what) == "rules" ? "keeps the entries before the fault and no \"mapping\""
                                              : "looks up no directory") +
                ")";
    }
    return line + "\n";
}

void EntryText(const DryRun& run, const DryRunInstallation& installation, size_t e, std::string& text)
{
    const EntryExpansion& expansion = installation.expansions[e];
    const DryRunEntry& entry = EntryOf(run, installation, e);
    text += "  entry " + EntryName(entry) + ": " + Utf8Of(entry.configured.proc) +
            (entry.configured.signs.empty() ? ", no signer check" : ", sign " + QuotedNames(entry.configured.signs)) +
            "\n";
    if (expansion.fit != EntryFit::NoVariable) {
        text += "    variable " + Utf8Of(expansion.variable) + ", asked for " + Utf8Of(expansion.value) + ": ";
        if (!expansion.rule.empty()) {
            text += "rule " + Utf8Of(expansion.rule) + " fits";
        } else if (expansion.fit == EntryFit::NoDirectories) {
            text += "admitted without a rule (the version holds \"*\")";
        } else {
            text += EntryMiss(expansion);
        }
        text += "\n";
        if (expansion.fit == EntryFit::Fits) {
            std::string directories;
            for (const std::wstring& directory : expansion.directories) {
                directories += (directories.empty() ? "" : "; ") + Utf8Of(directory);
            }
            text += "    directories: " + directories + "\n";
        } else if (expansion.fit == EntryFit::NoDirectories) {
            text += "    " + EntryMiss(expansion) + "\n";
        }
    }
    if (expansion.subjectCount == 0 && (expansion.fit == EntryFit::NoVariable || expansion.fit == EntryFit::Fits)) {
        text += "    " + EntryMiss(expansion) + "\n";
    }
    for (size_t s = expansion.firstSubject; s < expansion.firstSubject + expansion.subjectCount; ++s) {
        const SubjectDecision& decision = installation.decisions[s];
        text += "    " + Utf8Of(decision.path) + (decision.exists ? "\n" : ": not found\n");
    }
}

void FileText(const DryRun& run, const DryRunInstallation& installation, size_t f, std::string& text)
{
    const Json::Value& stored = run.document[installation.index]["allow_process"][static_cast<Json::ArrayIndex>(f)];
    const StoredFileReport& report = installation.files[f];
    const SubjectDecision& deciding = DecidingDecision(installation, report);
    const DryRunEntry& entry = EntryOf(run, installation, deciding.expansion);
    text += "  file " + stored["name"].asString() + ": verify_result " +
            std::to_string(deciding.outcome.verdict) + ", " + ReasonName(deciding.outcome.reason) + "\n";
    text += "    names read: " + QuotedNames(deciding.signers) + "\n";
    if (deciding.outcome.checked) {
        text += "    system's check: " + SignatureCheckCode(deciding.outcome.check.result) + " " +
                SignatureCheckText(deciding.outcome.check.result) +
                (deciding.outcome.check.signerName.empty()
                     ? std::string()
                     : ", certificate \"" + Utf8Of(deciding.outcome.check.signerName) + "\"") +
                "\n";
    }
    text += "    " + OutcomeText(entry, deciding) + " (entry " + EntryName(entry) + ")\n";
    for (size_t d : report.decisions) {
        const SubjectDecision& other = installation.decisions[d];
        if (&other != &deciding) {
            const DryRunEntry& otherEntry = EntryOf(run, installation, other.expansion);
            text += "    also entry " + EntryName(otherEntry) + ": verify_result " +
                    std::to_string(other.outcome.verdict) + ", " + ReasonName(other.outcome.reason) + "\n";
        }
    }
}

}  // namespace

Json::Value InstallationsFromJson(const DryRun& run)
{
    Json::Value from(Json::objectValue);
    if (!run.resultPath.empty()) {
        from["result"] = Utf8Of(run.resultPath);
    } else {
        from["discovery"] = Utf8Of(run.modulePath);
    }
    return from;
}

std::string InstallationsFromText(const DryRun& run)
{
    return run.resultPath.empty() ? "the discovery of " + Utf8Of(run.modulePath) : Utf8Of(run.resultPath);
}

Json::Value ExplainDocument(const DryRun& run)
{
    Json::Value document(Json::objectValue);
    document["rules"]["file"] = Utf8Of(run.rulesPath);
    document["rules"]["read"] = ReadName(run.rules);
    document["mapping"]["file"] = Utf8Of(run.mappingPath);
    document["mapping"]["read"] = ReadName(run.mapping);
    document["installations_from"] = InstallationsFromJson(run);
    Json::Value& installations = document["installations"] = Json::Value(Json::arrayValue);
    for (const DryRunInstallation& installation : run.installations) {
        installations.append(InstallationJson(run, installation));
    }
    const Counts counts = CountFiles(run);
    document["files"] = static_cast<Json::UInt64>(counts.files);
    document["allowed"] = static_cast<Json::UInt64>(counts.allowed);
    document["refused"] = static_cast<Json::UInt64>(counts.files - counts.allowed);
    return document;
}

std::string ExplainText(const DryRun& run)
{
    std::string text = InputLine("rules", run.rulesPath, run.rules) + InputLine("mapping", run.mappingPath, run.mapping) +
                       "installations: " + InstallationsFromText(run) + "\n";
    for (const DryRunInstallation& installation : run.installations) {
        text += "\ninstallation " + std::to_string(installation.index + 1) + " of " +
                std::to_string(run.installations.size()) + ": " +
                (installation.type.empty() ? std::string("(no type)") : installation.type) + " " +
                (installation.ver.empty() ? std::string("(no version)") : installation.ver);
        const char* reason = ReasonName(installation.state);
        if (reason != nullptr) {
            text += std::string(": ") + reason + ": " + InstallationDetail(run, installation);
        }
        text += "\n";
        for (size_t e = 0; e < installation.expansions.size(); ++e) {
            EntryText(run, installation, e, text);
        }
        for (size_t f = 0; f < installation.files.size(); ++f) {
            FileText(run, installation, f, text);
        }
    }
    const Counts counts = CountFiles(run);
    text += "\n" + std::to_string(run.installations.size()) + " installations, " + std::to_string(counts.files) +
            " process files: " + std::to_string(counts.allowed) + " allowed (verify_result 0), " +
            std::to_string(counts.files - counts.allowed) + " refused (verify_result 1)\n";
    return text;
}
