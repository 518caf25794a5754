// tarn-rules draft [--rules BASE] [--result FILE] [--mapping FILE] [--out FILE]
// [--json]: rules drafted on a reference machine. The base rules are expanded for
// the installations found, exactly as a pass expands them (the dry run of
// DryRun.h); every process file that an entry reaches is checked by the system,
// and the name of each certificate the system verified joins that entry's "sign"
// list. The draft therefore allows, on this machine, every file whose signature
// the system verifies, and refuses every other file of an entry with names.
#include "DryRun.h"
#include "ExplainReport.h"
#include "PluginView.h"
#include "RulesCheck.h"
#include "RulesChecker.h"
#include "ToolCommands.h"
#include "ToolFiles.h"
#include "ToolOutput.h"
#include "common/CHelperFile.h"
#include "common/InstallRoots.h"
#include "common/JsonHelpers.h"
#include "common/WinHandles.h"
#include "pathvars/ManagerRealPath.h"
#include "plugin/DocumentSave.h"
#include "plugin/ZylDBCollectImpl.h"
#include "signature/FileSigner.h"
#include "signature/SignatureCheckText.h"

#include <windows.h>

#include <json/json.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring self(path, length < MAX_PATH ? length : 0);
    return self.substr(0, self.find_last_of(L'\\') + 1) + name;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ---- where the draft may go ---------------------------------------------------

std::wstring FullPath(const std::wstring& path)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return path;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    full.resize(length < needed ? length : 0);
    return full.empty() ? path : full;
}

// The identity of an existing file; false when it cannot be opened.
bool Identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info)
{
    UniqueFile file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file && GetFileInformationByHandle(file.get(), &info) != FALSE;
}

// Whether out names the file at path: the same full path without regard to
// case, or (both existing) the same file by its identity, whatever name reached it.
bool SameFile(const std::wstring& out, const std::wstring& path)
{
    if (CompareStringOrdinal(FullPath(out).c_str(), -1, FullPath(path).c_str(), -1, TRUE) == CSTR_EQUAL) {
        return true;
    }
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    return Identity(out, a) && Identity(path, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// The client's files that the plug-in and the client's modules read or write:
// a draft never goes over one of them. Empty when there is no client here.
std::string ClientFileAt(const std::wstring& out)
{
    if (GetPelorHostDir().empty()) {
        return std::string();
    }
    const struct {
        const char* what;
        std::wstring path;
    } files[] = {
        {"rules file", GetSubjectRulesPath()},
        {"data file", CollectedDataFilePath()},
        {"mapping file", MappingFilePath()},
        {"data file's debug copy", DebugCopyPath()},
    };
    for (const auto& file : files) {
        if (SameFile(out, file.path)) {
            return std::string("the client's ") + file.what + " " + Utf8Of(file.path);
        }
    }
    return std::string();
}

// Writes text to path through a new file beside it that then takes its place.
bool WriteDraft(const std::wstring& path, const std::string& text, std::string& reason)
{
    const std::wstring temporary = path + L".draft-tmp";
    {
        UniqueFile file(
            CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            reason = "cannot be created (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
        if (!WriteAllBytes(file.get(), text) || !FlushFileBuffers(file.get())) {
            reason = "cannot be written (error " + std::to_string(GetLastError()) + ")";
            file.reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = "cannot be replaced (error " + std::to_string(GetLastError()) + ")";
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

// ---- the system's word on each file --------------------------------------------

// What one process file gives the draft.
struct FileCheck {
    bool verified = false;  // the system verified it, with a certificate whose name was read from it
    std::wstring name;      // that certificate's name
    std::string note;       // why it gives no name, when it gives none
};

// The problems a signer name would be as an element of "sign"; empty when none.
std::string SignerNameProblem(const std::wstring& name)
{
    Json::Value rules(Json::objectValue);
    Json::Value& entry = rules["None"][0]["subject"][0];
    entry["dbtype"] = "redis";
    entry["proc"] = "C:\\x\\x.exe";
    entry["sign"].append(Utf8Of(name));
    rules["mapping"] = Json::Value(Json::objectValue);
    std::string problems;
    for (const Problem& problem : CheckRules(Json::StyledWriter().write(rules)).problems) {
        if (problem.severity == Severity::kError && problem.code.compare(0, 5, "sign-") == 0) {
            problems += (problems.empty() ? "" : "; ") + problem.message;
        }
    }
    return problems;
}

FileCheck CheckFile(const SubjectDecision& decision)
{
    FileCheck check;
    SignerFile file;
    SignatureTrust trust{false, 0, std::wstring()};
    if (!file.Open(decision.path)) {
        trust.result = static_cast<long>(GetLastError());
    } else {
        trust = file.Check();
    }
    const std::string code = SignatureCheckCode(trust.result) + " " + SignatureCheckText(trust.result);
    if (!trust.trusted) {
        check.note = decision.signers.empty() ? "unsigned (" + code + ")" : "the system's check refuses it (" + code + ")";
        return check;
    }
    if (trust.signerName.empty() ||
        std::find(decision.signers.begin(), decision.signers.end(), trust.signerName) == decision.signers.end()) {
        check.note = "the system verified \"" + Utf8Of(trust.signerName) +
                     "\", a name the plug-in does not read from the file (it reads " +
                     (decision.signers.empty() ? std::string("none") : "\"" + Utf8Of(decision.signers.front()) + "\"") +
                     "): no name lets a pass allow it";
        return check;
    }
    const std::string problem = SignerNameProblem(trust.signerName);
    if (!problem.empty()) {
        check.note = "verified as \"" + Utf8Of(trust.signerName) + "\", which cannot be listed: " + problem;
        return check;
    }
    check.verified = true;
    check.name = trust.signerName;
    return check;
}

// ---- what each entry gets -------------------------------------------------------

struct EntryDraft {
    std::vector<std::wstring> added;       // names to join its "sign", in the order found
    std::vector<std::wstring> addedFrom;   // the first file that gave each
    std::vector<std::string> notes;        // "<file>: why it adds nothing"
    std::vector<std::wstring> noted;       // the files of notes
    bool reached = false;                  // a verified file reached it
};

void Note(EntryDraft& entry, const std::wstring& path, const std::string& note)
{
    if (std::find(entry.noted.begin(), entry.noted.end(), path) == entry.noted.end()) {
        entry.noted.push_back(path);
        entry.notes.push_back(Utf8Of(path) + ": " + note);
    }
}

std::vector<EntryDraft> DraftEntries(const DryRun& run)
{
    // Every existing file once, in the order the stage met them.
    std::vector<const SubjectDecision*> files;
    std::map<std::wstring, size_t> seen;
    for (const DryRunInstallation& installation : run.installations) {
        for (const SubjectDecision& decision : installation.decisions) {
            if (decision.exists && seen.emplace(decision.path, files.size()).second) {
                files.push_back(&decision);
            }
        }
    }
    std::vector<FileCheck> checks;
    {
        ConsoleProgress progress;
        for (size_t i = 0; i < files.size(); ++i) {
            progress.Show("checking the signature of file " + std::to_string(i + 1) + " of " +
                          std::to_string(files.size()));
            checks.push_back(CheckFile(*files[i]));
        }
    }

    std::vector<EntryDraft> entries(run.entries.size());
    for (const DryRunInstallation& installation : run.installations) {
        for (const SubjectDecision& decision : installation.decisions) {
            if (!decision.exists) {
                continue;
            }
            const FileCheck& check = checks[seen[decision.path]];
            EntryDraft& entry = entries[installation.expansions[decision.expansion].entry];
            if (!check.verified) {
                Note(entry, decision.path, check.note);
                continue;
            }
            entry.reached = true;
            if (std::find(entry.added.begin(), entry.added.end(), check.name) == entry.added.end()) {
                entry.added.push_back(check.name);
                entry.addedFrom.push_back(decision.path);
            }
        }
    }
    return entries;
}

// ---- the draft's text -----------------------------------------------------------

void AddComment(Json::Value& value, const std::vector<std::string>& lines)
{
    std::string comment = value.getComment(Json::commentBefore);
    for (const std::string& line : lines) {
        comment += (comment.empty() ? "// " : "\n// ") + line;
    }
    if (!comment.empty()) {
        value.setComment(comment, Json::commentBefore);
    }
}

struct DraftResult {
    std::string text;
    Json::Value entries{Json::arrayValue};  // for --json
};

// The base with each entry's "sign" list drafted and its notes beside it. False
// when the base's entries are not the ones the dry run expanded (which a base
// without errors rules out).
bool DraftText(const std::string& baseBytes, const std::wstring& basePath, const DryRun& run,
               const std::vector<EntryDraft>& drafts, DraftResult& result)
{
    Json::Value document;
    if (!Json::Reader().parse(JsonFileText(baseBytes), document, true) || !document["None"].isArray()) {
        return false;
    }
    std::map<std::wstring, size_t> numbers;  // entries of each type so far
    std::map<std::pair<std::wstring, size_t>, size_t> index;
    for (size_t i = 0; i < run.entries.size(); ++i) {
        index[{run.entries[i].type, run.entries[i].number}] = i;
    }
    size_t found = 0;
    for (Json::Value& group : document["None"]) {
        if (!group["subject"].isArray()) {
            return false;
        }
        for (Json::Value& entry : group["subject"]) {
            std::wstring type;
            DBSubject kept;
            if (!PluginKeptEntry(entry, type, kept)) {
                return false;
            }
            const auto at = index.find({type, ++numbers[type]});
            if (at == index.end() || run.entries[at->second].configured.proc != kept.proc) {
                return false;
            }
            ++found;
            const EntryDraft& draft = drafts[at->second];
            std::vector<std::string> comment;
            Json::Value added(Json::arrayValue);
            for (size_t n = 0; n < draft.added.size(); ++n) {
                const std::wstring& name = draft.added[n];
                if (std::find(kept.signs.begin(), kept.signs.end(), name) == kept.signs.end()) {
                    entry["sign"].append(Utf8Of(name));
                    added.append(Utf8Of(name));
                    comment.push_back("added \"" + Utf8Of(name) + "\": the system verified " + Utf8Of(draft.addedFrom[n]));
                }
            }
            if (!draft.reached) {
                comment.push_back("no file the system verified here reached this entry: its \"sign\" list is kept");
            }
            for (const std::string& note : draft.notes) {
                comment.push_back("adds no name: " + note);
            }
            AddComment(entry, comment);

            Json::Value summary(Json::objectValue);
            summary["type"] = Utf8Of(type);
            summary["number"] = static_cast<Json::UInt64>(numbers[type]);
            summary["proc"] = Utf8Of(kept.proc);
            summary["sign"] = entry["sign"];
            summary["added"] = added;
            summary["reached"] = draft.reached;
            Json::Value& notes = summary["notes"] = Json::Value(Json::arrayValue);
            for (const std::string& note : draft.notes) {
                notes.append(note);
            }
            result.entries.append(summary);
        }
    }
    if (found != run.entries.size()) {
        return false;
    }
    AddComment(document, {"Drafted by tarn-rules draft from " + Utf8Of(basePath) + " over the installations of " + InstallationsFromText(run) +
                              ", with the system's signature check of every file an entry reached."});
    result.text = Json::StyledWriter().write(document);
    result.text.erase(0, result.text.find_first_not_of('\n'));
    return true;
}

// ---- the command ----------------------------------------------------------------

// The base: given, else the client's rules, else the rules shipped beside the tool.
bool BasePath(const CommandArguments& arguments, std::wstring& base)
{
    base = arguments.WideValue("--rules");
    if (!base.empty()) {
        return true;
    }
    if (!GetPelorHostDir().empty() && Exists(GetSubjectRulesPath())) {
        base = GetSubjectRulesPath();
        return true;
    }
    base = BesideThisProgram(L"dirprotect.dat");
    return Exists(base);
}

int RunDraft(const CommandArguments& arguments)
{
    std::wstring base;
    if (!BasePath(arguments, base)) {
        return Complain("no base rules: give --rules (neither the client's rules file nor " + Utf8Of(base) +
                            " exists)",
                        kExitUsage);
    }
    const std::wstring out = arguments.WideValue("--out");
    if (!out.empty()) {
        const std::string client = ClientFileAt(out);
        if (!client.empty()) {
            return Complain("refusing to write the draft over " + client + "; give another --out", kExitUsage);
        }
    }

    std::string bytes;
    std::string reason;
    if (!ReadInputFile(Utf8Of(base), bytes, reason)) {
        return Complain("cannot read the base rules " + Utf8Of(base) + ": " + reason, kExitUsage);
    }
    const RulesCheckReport report = CheckRules(bytes);
    if (report.errors > 0) {
        std::string lines;
        for (const Problem& problem : report.problems) {
            if (problem.severity == Severity::kError) {
                lines += ProblemLine(Utf8Of(base), problem);
            }
        }
        WriteErr(lines);
        return Complain("the base rules " + Utf8Of(base) + " have " + std::to_string(report.errors) +
                            " errors (tarn-rules check): no draft",
                        kExitProblems);
    }

    DryRun run;
    int status = kExitSuccess;
    if (!RunCommandDryRun(arguments, base, run, status)) {
        return status;
    }
    const std::vector<EntryDraft> drafts = DraftEntries(run);
    DraftResult draft;
    if (!DraftText(bytes, base, run, drafts, draft)) {
        return Complain("the entries of " + Utf8Of(base) + " are not the ones the plug-in reads from it: no draft",
                        kExitProblems);
    }
    // What is written passes the check, whatever the machine's names were.
    const RulesCheckReport checked = CheckRules(draft.text);
    if (checked.errors > 0) {
        return Complain("the draft would not pass tarn-rules check (" + checked.problems.front().message +
                            "): nothing written",
                        kExitProblems);
    }
    if (!out.empty() && !WriteDraft(out, draft.text, reason)) {
        return Complain("the draft " + Utf8Of(out) + " " + reason, kExitProblems);
    }
    if (arguments.json) {
        Json::Value document(Json::objectValue);
        document["base"] = Utf8Of(base);
        document["out"] = out.empty() ? Json::Value() : Json::Value(Utf8Of(out));
        document["installations_from"] = InstallationsFromJson(run);
        document["entries"] = draft.entries;
        document["draft"] = out.empty() ? Json::Value(draft.text) : Json::Value();
        WriteJsonDocument(document);
    } else if (out.empty()) {
        WriteOut(draft.text);
    } else {
        WriteOut("draft written to " + Utf8Of(out) + "\n");
    }
    return kExitSuccess;
}

}  // namespace

ToolCommand DraftCommand()
{
    return ToolCommand{
        "draft",
        "draft [--rules BASE] [--result FILE] [--mapping FILE] [--out FILE] [--json]",
        "drafts the signer names of the rules from a reference machine",
        "\n"
        "BASE (default: the client's rules file, else the dirprotect.dat beside this\n"
        "program) must pass tarn-rules check without an error. It is expanded for the\n"
        "installations found, as a pass expands it (--result and --mapping as for\n"
        "explain), and every process file an entry reaches is checked by the system: the\n"
        "name of each certificate the system verifies joins that entry's \"sign\" list.\n"
        "A file unsigned or refused by the check adds nothing and is named in a comment\n"
        "beside its entry; an entry that no verified file reached keeps its list, with a\n"
        "comment. On this machine the draft then allows every verified file and refuses\n"
        "every other file of an entry with names (a file changed after signing, an\n"
        "unsigned one).\n"
        "\n"
        "The draft goes to stdout, or to --out FILE, never over the client's rules, data\n"
        "or mapping file. While it checks files it shows its progress on stderr when that\n"
        "is a console. With --json: {\"base\", \"out\", \"installations_from\", \"entries\":\n"
        "[{\"type\", \"number\", \"proc\", \"sign\", \"added\", \"reached\", \"notes\"}], \"draft\"\n"
        "(the text, when there is no --out)}.\n"
        "\n"
        "Exit status: 0 drafted, 1 BASE has errors, the client's scripting module is\n"
        "refused or gives no result, or the draft cannot be written, 2 a file cannot be\n"
        "read, --out names a client file, or a wrong command line.\n",
        {"--rules", "--result", "--mapping", "--out"},
        0,
        0,
        RunDraft,
    };
}
