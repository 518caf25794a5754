#pragma once

// Windows build: what a collection pass would decide over a client's inputs, and
// why, without the pass's save. The subject stage is the plug-in's own
// (ZylDBCollectImpl::AssembleSubjects), over the plug-in's reading of the rules,
// its rule filter and path-variable resolvers and the file system, so a dry run
// and a pass over the same inputs cannot decide apart.
//
// Inputs, each given as a file or else the client's (found as the plug-in finds
// it, through the App Paths entry of PelorHost.exe):
//   rules          a rules file, or the client's dirprotect.dat
//   installations  a scripting result saved to a file, or the discovery of the
//                  client's scripting module, verified and loaded as the plug-in's
//                  Init does and run once (the module rewrites the client's mapping
//                  file, as before every pass)
//   mapping        a mapping file, or the client's dp_env_mapping.json, read after
//                  the discovery
// Nothing is written: neither the data file nor its debug copy. With a result
// file, no module of the client is loaded or run.
//
// Each entry of the rules is expanded on its own (one DBSubjectManager each) over
// the installation, so that the paths, the rule and the directories of every
// entry are known; in the order of the rules, their paths are exactly the list a
// pass makes for that installation from all the entries at once.
#include "plugin/SubjectAssembly.h"
#include "subjects/DBSubjectManager.h"

#include <json/json.h>

#include <string>
#include <vector>

class ConsoleProgress;

struct DryRunInputs {
    std::wstring rules;    // empty: the client's rules file
    std::wstring result;   // empty: the client's discovery
    std::wstring mapping;  // empty: the client's mapping file
    // Where the subject stage shows how far it got (the installation, the files
    // looked at); none when null.
    ConsoleProgress* progress = nullptr;
};

// Why an entry gives the paths it gives for an installation.
enum class EntryFit {
    NoVariable,     // its path holds no variable and is used as written
    Fits,           // a rule of its variable fits, and the mapping has directories for the rule
    NoRuleList,     // the variable has no rule list in "mapping" (or the rules have no usable "mapping")
    NoRuleFits,     // no rule of the variable's list fits the installation's type code and version
    NoDirectories,  // a rule fits (or the version holds "*"), but no directory is found for it
};

// An entry of the rules as the plug-in keeps it.
struct DryRunEntry {
    std::wstring type;     // the lower-case type name
    size_t number = 0;     // 1 for the first entry of its type, in the order of the rules
    DBSubject configured;  // "proc" as written, the signer names kept
};

// What one entry gave for one installation.
struct EntryExpansion {
    size_t entry = 0;  // index of DryRun::entries
    EntryFit fit = EntryFit::NoVariable;
    std::wstring variable;  // the path's variable (first "%" to last); empty when none
    std::wstring value;     // the installation's text the rule filter was asked about
    std::wstring rule;      // the rule that fitted; empty when none did
    size_t rules = 0;       // the number of rules listed for the variable
    std::wstring key;       // NoDirectories: the mapping key looked up (lower case), when there is one
    std::vector<std::wstring> directories;
    size_t firstSubject = 0;  // its paths in the installation's subject list
    size_t subjectCount = 0;
};

// What the subject stage decided for one subject of an installation.
struct SubjectDecision {
    size_t expansion = 0;  // index of the installation's expansions
    std::wstring path;
    bool exists = false;
    SubjectFileKey file = nullptr;
    std::vector<std::wstring> signers;  // read from the file
    SubjectOutcome outcome;             // when the file exists
};

// One object of an installation's "allow_process".
struct StoredFileReport {
    std::vector<size_t> decisions;  // the decisions of subjects reaching the file, in list order
    size_t deciding = 0;            // index into decisions: the first that allows it, else the first
};

enum class InstallationState {
    Files,        // process files were found
    NotCovered,   // the rules give no subject for it
    NoFile,       // none of its subjects' files exists
    NotAnObject,  // the element is not an object: the pass leaves it as it was
};

struct DryRunInstallation {
    Json::ArrayIndex index = 0;
    std::string type;  // as the stage read them
    std::string ver;
    InstallationState state = InstallationState::NotCovered;
    std::vector<EntryExpansion> expansions;  // the entries of its type, in the order of the rules
    std::vector<SubjectDecision> decisions;  // its subjects, in list order
    std::vector<StoredFileReport> files;     // parallel to the element's "allow_process"
};

// How an input file was read.
enum class InputRead {
    Read,         // read, and parsed to its end
    Missing,      // nothing at the path (the client's file only: a given file must exist)
    NotParsed,    // does not parse to its end (the client's rules or mapping file only)
};

struct DryRun {
    std::wstring rulesPath;
    InputRead rules = InputRead::Read;
    std::wstring mappingPath;
    InputRead mapping = InputRead::Read;
    std::wstring resultPath;  // the result file; empty for the client's discovery
    std::wstring modulePath;  // the client's scripting module, for the discovery
    std::vector<DryRunEntry> entries;
    Json::Value document;  // the document as the pass would store it
    std::vector<DryRunInstallation> installations;
};

struct DryRunFailure {
    int status = 0;  // the tool's exit status
    std::string message;
};

// Runs the dry run. False, with failure set, when an input cannot be had: a
// given file that cannot be read (or that is not JSON: status 2), no client
// installation where a client file is needed (status 2), a scripting module the
// plug-in refuses, a discovery without a result, or a result that a pass fails on
// (status 1). Nothing is thrown but out of memory.
bool RunDryRun(const DryRunInputs& inputs, DryRun& run, DryRunFailure& failure);

// The decision that gives a stored file its verdict.
inline const SubjectDecision& DecidingDecision(const DryRunInstallation& installation, const StoredFileReport& file)
{
    return installation.decisions[file.decisions[file.deciding]];
}
