#pragma once

// Windows test support: runs a program of the test prefix as a user would, with
// both output streams caught in files, and waits for it.
#include <windows.h>

#include <string>

struct ProgramRun {
    bool started = false;
    DWORD status = ~0u;  // the exit status, or ~0 when it did not end in time
    std::string out;
    std::string err;
};

// Runs commandLine (program and arguments, quoted as CreateProcessW takes them);
// its output streams go to <dir>\program_out.txt and <dir>\program_err.txt, its
// input is NUL. Waits up to timeoutMs; a program still running then is ended.
ProgramRun RunProgram(const std::wstring& commandLine, const std::wstring& dir, DWORD timeoutMs = 60000);
