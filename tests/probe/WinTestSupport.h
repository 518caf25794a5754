#pragma once

// Windows helpers of the scripting module's tests: text conversion, running a
// system tool, and running a script through the module's sandbox with the real
// host API.
#include <string>

std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& text);

// Runs a command line (a system tool such as reg or sc), waits up to 60 s and
// returns its exit code, or -1 when it could not be started or did not end (it is
// then ended).
int RunTool(const std::wstring& commandLine);

// The same, with the program's standard output and error written to files.
int RunToolWithOutput(const std::wstring& commandLine, const std::wstring& outFile, const std::wstring& errFile);

// A Lua string literal holding text.
std::string LuaQuote(const std::string& text);

// Runs body (which must end in a return) in the sandbox with the Windows host API;
// empty when it succeeded, else the error.
std::string RunWithWindowsHost(const std::string& body);
