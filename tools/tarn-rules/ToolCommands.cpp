#include "ToolCommands.h"

#include "ToolOutput.h"

#include <new>

#ifndef TARN_PROJECT_VERSION
#define TARN_PROJECT_VERSION "0"
#endif

namespace {

const ToolCommand* FindCommand(const std::string& name)
{
    for (const ToolCommand& command : ToolCommands()) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

std::string GeneralHelp()
{
    std::string text =
#ifdef _WIN32
        "tarn-rules: checks, tries and drafts the rules file of TarnCollect (dirprotect.dat).\n"
#else
        "tarn-rules: checks the rules file of TarnCollect (dirprotect.dat) before it ships.\n"
#endif
        "\n"
        "usage: tarn-rules COMMAND [ARGUMENTS] [--json]\n"
        "       tarn-rules help [COMMAND] | --help | --version\n"
        "\n"
        "commands:\n";
    for (const ToolCommand& command : ToolCommands()) {
        std::string synopsis = command.synopsis;
        if (synopsis.size() < 28) {
            synopsis.resize(28, ' ');
        } else {
            synopsis += "  ";
        }
        text += "  " + synopsis + command.summary + "\n";
    }
    text +=
        "\n"
        "Every command takes --json (one JSON document on stdout, nothing else) and --help.\n"
        "Exit status: 0 success (no error found), 1 problems found or the request failed,\n"
        "2 wrong command line or input that cannot be read.\n";
    return text;
}

std::string CommandHelp(const ToolCommand& command)
{
    return std::string("usage: tarn-rules ") + command.synopsis + "\n\n" + command.summary + ".\n" +
           command.details;
}

int UsageError(const std::string& message, const ToolCommand* command)
{
    const std::string more = command != nullptr ? std::string("tarn-rules help ") + command->name
                                                : std::string("tarn-rules help");
    return Complain(message + " (see '" + more + "')", kExitUsage);
}

bool TakesValue(const ToolCommand& command, const std::string& option)
{
    for (const std::string& known : command.valueOptions) {
        if (known == option) {
            return true;
        }
    }
    return false;
}

int Dispatch(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        WriteErr(GeneralHelp());
        return kExitUsage;
    }
    const std::string& first = arguments[0];
    if (first == "--help" || first == "-h" || first == "help") {
        if (arguments.size() == 1 || first != "help") {
            if (arguments.size() > 1) {
                return UsageError("--help takes nothing after it", nullptr);
            }
            WriteOut(GeneralHelp());
            return kExitSuccess;
        }
        if (arguments.size() > 2) {
            return UsageError("help takes one command name", nullptr);
        }
        const ToolCommand* command = FindCommand(arguments[1]);
        if (command == nullptr) {
            return UsageError("unknown command \"" + arguments[1] + "\"", nullptr);
        }
        WriteOut(CommandHelp(*command));
        return kExitSuccess;
    }
    if (first == "--version") {
        if (arguments.size() > 1) {
            return UsageError("--version takes nothing after it", nullptr);
        }
        WriteOut(std::string("tarn-rules ") + TARN_PROJECT_VERSION + "\n");
        return kExitSuccess;
    }
    const ToolCommand* command = FindCommand(first);
    if (command == nullptr) {
        return UsageError("unknown command \"" + first + "\"", nullptr);
    }

    CommandArguments parsed;
    bool optionsEnded = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parsed.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            WriteOut(CommandHelp(*command));
            return kExitSuccess;
        } else if (argument == "--json") {
            parsed.json = true;
        } else {
            const size_t equals = argument.find('=');
            const std::string option = argument.substr(0, equals);
            if (!TakesValue(*command, option)) {
                return UsageError(std::string(command->name) + " has no option \"" + option + "\"", command);
            }
            if (equals != std::string::npos) {
                parsed.values[option] = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                parsed.values[option] = arguments[++i];
            } else {
                return UsageError("option \"" + option + "\" needs a value", command);
            }
        }
    }
    if (parsed.operands.size() < command->minOperands || parsed.operands.size() > command->maxOperands) {
        return UsageError(std::string("wrong number of arguments for ") + command->name + "; usage: tarn-rules " +
                              command->synopsis,
                          command);
    }
    return command->run(parsed);
}

}  // namespace

const std::vector<ToolCommand>& ToolCommands()
{
    static const std::vector<ToolCommand> commands = {
        CheckCommand(),
        SignerCommand(),
#ifdef _WIN32
        ExplainCommand(),
        DraftCommand(),
#endif
    };
    return commands;
}

int RunTool(const std::vector<std::string>& arguments)
{
    try {
        return Dispatch(arguments);
    } catch (const std::bad_alloc&) {  // the tool's entry point: out of memory is said as such
        return Complain("out of memory", kExitProblems);
    } catch (...) {  // the tool's entry point: nothing thrown leaves it
        return Complain("internal failure", kExitProblems);
    }
}
