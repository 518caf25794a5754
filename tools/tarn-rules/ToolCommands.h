#pragma once

// The command line of tarn-rules: a table of commands and one dispatcher.
//
//   tarn-rules COMMAND [OPERAND...] [--OPTION VALUE...] [--json]
//   tarn-rules help [COMMAND] | --help | --version
//
// Every command takes --json (one JSON document on stdout and nothing else) and
// --help. Options that take a value are written "--name VALUE" or
// "--name=VALUE"; "--" ends the options. A command is one table entry: its
// name, what help shows, the options and the number of operands it takes, and
// the function that runs it. The dispatcher checks the command line against the
// entry before the command runs, so a command sees only what it declared.
#include "common/TextConvert.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct CommandArguments {
    std::vector<std::string> operands;          // UTF-8, in order
    std::map<std::string, std::string> values;  // option ("--rules") -> its value
    bool json = false;

    // The value of an option; empty when it was not given.
    std::string Value(const std::string& option) const
    {
        const auto found = values.find(option);
        return found == values.end() ? std::string() : found->second;
    }
    // The same as UTF-16, for a path.
    std::wstring WideValue(const std::string& option) const { return ToWideString(Value(option).c_str(), CP_UTF8); }
};

struct ToolCommand {
    const char* name;
    const char* synopsis;  // "check FILE [--json]"
    const char* summary;   // one line, for the command list
    const char* details;   // the rest of the command's help; lines end with "\n"
    std::vector<std::string> valueOptions;
    size_t minOperands;
    size_t maxOperands;  // kAnyCount for no limit
    int (*run)(const CommandArguments& arguments);
};

constexpr size_t kAnyCount = static_cast<size_t>(-1);

// The commands of this build, in the order the help lists them.
const std::vector<ToolCommand>& ToolCommands();

// Runs the tool on its arguments (UTF-8, without the program name) and gives the
// exit status. Nothing thrown gets out.
int RunTool(const std::vector<std::string>& arguments);

// The commands, one table entry each.
ToolCommand CheckCommand();
ToolCommand SignerCommand();
#ifdef _WIN32
// Windows build only: they run the plug-in's pass without its save.
ToolCommand ExplainCommand();
ToolCommand DraftCommand();

struct DryRun;
// The dry run of explain and draft over rules (empty: the client's) and the
// command line's --result and --mapping. False, with the failure's line on
// stderr and its exit status in status, when an input cannot be had.
bool RunCommandDryRun(const CommandArguments& arguments, const std::wstring& rules, DryRun& run, int& status);
#endif
