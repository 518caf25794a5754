#pragma once

#include <string>

// Passes with signer names over files signed by an accepted name: a pass with no
// signer names over the same files, the first pass with names (every file checked
// by the system) and the second in the same process (verdicts remembered by
// content), with the second as a ratio to the pass without names. The client of
// root (laid out by the bench's main, collector created and initialised) is used;
// its rules file is replaced for these passes and put back afterwards.
void RunSignerPassCases(void* collector, const std::wstring& root, int files);
