#include "Problems.h"

#include <algorithm>
#include <utility>

namespace {

const Severity E = Severity::kError;
const Severity W = Severity::kWarning;

const std::vector<ProblemKind> kKinds = {
    // The text of the file.
    {"not-utf8", E, "the file is UTF-16 or UTF-32: the plug-in reads nothing of it"},
    {"invalid-utf8", E, "bytes that are not UTF-8: the plug-in reads them as replacement characters"},
    {"json-syntax", E, "the text is not JSON (with comments) to its end: the plug-in uses the part before the fault, without \"mapping\""},
    {"trailing-text", E, "text after the end of the document, which the reader ignores"},
    {"duplicate-member", E, "a member name repeated in one object: the reader keeps only the last value"},
    {"non-ascii", E, "non-ASCII text in a variable, a \"mapping\" key or a rule text: its meaning depends on the machine's code page"},
    // Members and their types.
    {"unknown-member", W, "a member the plug-in does not read"},
    {"missing-member", E, "a member the plug-in needs is missing: the entry, the group or the whole file gives nothing"},
    {"wrong-type", E, "a member of the wrong JSON type: the plug-in drops it and what depends on it"},
    {"entry-dropped", E, "an entry the plug-in drops for another reason"},
    {"unknown-dbtype", E, "a \"dbtype\" that is not in the type table: the entry is dropped"},
    // Variables and "mapping".
    {"undefined-variable", E, "a variable in \"proc\" that no \"mapping\" entry defines: the entry is dropped"},
    {"variable-form", E, "a \"proc\" with one or more than two \"%\": the variable is the span from the first to the last"},
    {"mapping-key-case", E, "a \"mapping\" key with capitals: variables are looked up in lower case, so it is never found"},
    {"unused-mapping", W, "a \"mapping\" entry that no \"proc\" uses"},
    {"empty-rule-list", E, "a \"mapping\" entry without rules: every entry that uses it is dropped"},
    // Rule texts and version conditions.
    {"rule-syntax", E, "a rule text that does not split into type code, [condition] and tail: it never fits"},
    {"unknown-type-code", E, "a rule's type code that is not in the type table: it never fits"},
    {"rule-type-mismatch", E, "no rule of the entry's variable is for the entry's type: the entry is always dropped"},
    {"rule-tail", W, "a rule whose tail is not INSTALL: its directories come from a fixed key, not from the installation"},
    {"condition-syntax", E, "a version condition the parser refuses: the rule never fits"},
    {"condition-empty", E, "a version condition with nothing to compare: the rule never fits"},
    {"operator-misread", E, "a comparison whose operator the parser finds differently from what is written"},
    {"condition-form", W, "a comparison read as intended but not written [operator]value"},
    {"version-text", E, "a version with a part that is not digits or \"*\": that part is compared as text"},
    {"version-empty-part", W, "a version with an empty part (two dots, or a dot at an end): the empty part is dropped"},
    // Signer names.
    {"sign-no-name", E, "a non-empty \"sign\" list that yields no name: the signer check is off for the entry"},
    {"sign-blank", E, "a signer name with leading or trailing blanks: no certificate carries it"},
    {"sign-separator", E, "a signer name with \";\": the names read from a file never hold one"},
    {"sign-ignored", W, "an empty or non-string element of \"sign\", which the plug-in skips"},
    {"sign-duplicate", W, "a signer name listed twice in one entry"},
    // Process paths.
    {"proc-empty", E, "an empty \"proc\": the entry is dropped"},
    {"proc-no-backslash", E, "a \"proc\" without a backslash: the plug-in skips it"},
    {"proc-after-variable", E, "a variable not followed by a separator: the directory and the name run together"},
    {"proc-file-part", E, "a \"proc\" that names no file (it ends with a separator or is only the variable)"},
    {"proc-file-pattern", E, "a file part with \"*\" that is not \"*\" and a suffix: it matches no file"},
    {"proc-forward-slash", W, "\"/\" in \"proc\": not a separator for the plug-in, and the path is stored as written"},
    {"proc-relative", W, "a \"proc\" that is neither absolute nor starts with a variable"},
    {"duplicate-entry", W, "an entry with the type and \"proc\" of an earlier one"},
};

const ProblemKind* FindKind(const char* code)
{
    for (const ProblemKind& kind : kKinds) {
        if (std::string(kind.code) == code) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace

const char* SeverityName(Severity severity)
{
    return severity == Severity::kError ? "error" : "warning";
}

const std::vector<ProblemKind>& ProblemKinds()
{
    return kKinds;
}

void ProblemList::Add(const char* code, TextPosition position, std::string message)
{
    const ProblemKind* kind = FindKind(code);
    Problem problem;
    problem.position = position;
    // A code missing from the table is a fault of the checker; it must not pass
    // for a harmless finding.
    problem.severity = kind != nullptr ? kind->severity : Severity::kError;
    problem.code = code;
    problem.message = std::move(message);
    problems_.push_back(std::move(problem));
}

std::vector<Problem> ProblemList::Sorted() const
{
    std::vector<Problem> sorted = problems_;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Problem& a, const Problem& b) {
        if (a.position.line != b.position.line) {
            return a.position.line < b.position.line;
        }
        return a.position.column < b.position.column;
    });
    return sorted;
}

size_t ProblemList::Count(Severity severity) const
{
    return static_cast<size_t>(std::count_if(problems_.begin(), problems_.end(),
                                             [severity](const Problem& p) { return p.severity == severity; }));
}

size_t ProblemList::CountOf(const std::string& code) const
{
    return static_cast<size_t>(
        std::count_if(problems_.begin(), problems_.end(), [&code](const Problem& p) { return p.code == code; }));
}

std::string ProblemLine(const std::string& file, const Problem& problem)
{
    std::string text = file;
    if (problem.position.line > 0) {
        text += ":" + std::to_string(problem.position.line) + ":" + std::to_string(problem.position.column);
    }
    return text + ": " + SeverityName(problem.severity) + " [" + problem.code + "]: " + problem.message + "\n";
}
