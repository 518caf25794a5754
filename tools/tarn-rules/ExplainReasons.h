#pragma once

// The reasons tarn-rules explain gives: one for every process file a pass would
// store (with the file's verdict), and one for an installation that gets none.
// The table is the one the command's help prints and the README lists.
#include "DryRun.h"

#include <vector>

struct ExplainReason {
    const char* name;
    int verdict;  // 0 or 1 for a file's reason; -1 for an installation's
    const char* meaning;
};

const std::vector<ExplainReason>& ExplainReasons();

const char* ReasonName(SubjectReason reason);
// Null for InstallationState::Files, which has no reason of its own.
const char* ReasonName(InstallationState state);
const char* FitName(EntryFit fit);

// The table as the help prints it: "  name  verdict  meaning" lines.
std::string ExplainReasonsText();
