#pragma once

// What a check of a rules file finds: problems, each with a stable code, a
// severity, a place in the file and an English message.
//
// An error is anything that makes the plug-in do something other than what the
// text says (an entry or the whole file dropped, a condition ignored or read
// with another operator or as text, a variable that resolves nothing, a signer
// list that turns the check off or a name no certificate carries). A warning is
// a text the plug-in reads as written that is still worth a look. The severity
// belongs to the code: the table below is the one place that decides it.
#include <string>
#include <vector>

#include "RulesSource.h"

enum class Severity {
    kWarning,
    kError,
};

const char* SeverityName(Severity severity);  // "warning" or "error"

struct ProblemKind {
    const char* code;
    Severity severity;
    const char* summary;  // what the code stands for, one line
};

// Every code the checker gives, in the order of the README's list.
const std::vector<ProblemKind>& ProblemKinds();

struct Problem {
    TextPosition position;
    Severity severity;
    std::string code;
    std::string message;
};

// The problem as the check prints it: "FILE:LINE:COLUMN: SEVERITY [CODE]: MESSAGE"
// (without ":LINE:COLUMN" where the place is not known), with a line feed.
std::string ProblemLine(const std::string& file, const Problem& problem);

class ProblemList {
public:
    // Adds a problem of a code of the table (its severity comes from there).
    void Add(const char* code, TextPosition position, std::string message);

    // The problems by place in the file (those without a place first), in the
    // order found where the place is the same.
    std::vector<Problem> Sorted() const;

    size_t Count(Severity severity) const;
    // Problems of this code so far.
    size_t CountOf(const std::string& code) const;

private:
    std::vector<Problem> problems_;
};
