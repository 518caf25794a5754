// tarn-rules check FILE [--json]: the rules file checked as the plug-in reads it.
#include "RulesCheck.h"
#include "ToolCommands.h"
#include "ToolFiles.h"
#include "ToolOutput.h"
#include "common/Utf8Repair.h"

#include <json/json.h>

namespace {

Json::Value PositionValue(int number)
{
    return number > 0 ? Json::Value(number) : Json::Value();
}

std::string Counted(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

int RunCheck(const CommandArguments& arguments)
{
    const std::string& file = arguments.operands[0];
    const std::string shownFile = ReplaceInvalidUtf8(file);
    std::string bytes;
    std::string reason;
    if (!ReadInputFile(file, bytes, reason)) {
        if (arguments.json) {
            Json::Value document(Json::objectValue);
            document["file"] = shownFile;
            document["error"] = "cannot read the file: " + reason;
            WriteJsonDocument(document);
        }
        return Complain("cannot read " + shownFile + ": " + reason, kExitUsage);
    }

    const RulesCheckReport report = CheckRules(bytes);
    if (arguments.json) {
        Json::Value document(Json::objectValue);
        document["file"] = shownFile;
        Json::Value& problems = document["problems"];
        problems = Json::Value(Json::arrayValue);
        for (const Problem& problem : report.problems) {
            Json::Value item(Json::objectValue);
            item["line"] = PositionValue(problem.position.line);
            item["column"] = PositionValue(problem.position.column);
            item["severity"] = SeverityName(problem.severity);
            item["code"] = problem.code;
            item["message"] = problem.message;
            problems.append(item);
        }
        document["errors"] = static_cast<Json::UInt64>(report.errors);
        document["warnings"] = static_cast<Json::UInt64>(report.warnings);
        WriteJsonDocument(document);
    } else {
        std::string text;
        for (const Problem& problem : report.problems) {
            text += ProblemLine(shownFile, problem);
        }
        if (report.problems.empty()) {
            text += shownFile + ": no problems\n";
        } else {
            text += shownFile + ": " + Counted(report.errors, "error", "errors") + ", " +
                    Counted(report.warnings, "warning", "warnings") + "\n";
        }
        WriteOut(text);
    }
    return report.errors > 0 ? kExitProblems : kExitSuccess;
}

}  // namespace

ToolCommand CheckCommand()
{
    return ToolCommand{
        "check",
        "check FILE [--json]",
        "checks a rules file as the plug-in reads it, and reports every problem",
        "\n"
        "FILE is read as the plug-in reads dirprotect.dat, with the plug-in's own code, and\n"
        "then strictly. Each problem has a line and column, a severity (error or warning),\n"
        "a stable code and a message; an error is anything that makes the plug-in do\n"
        "something other than what the text says. With --json the report is one document:\n"
        "{\"file\", \"problems\": [{\"line\", \"column\", \"severity\", \"code\", \"message\"}],\n"
        "\"errors\", \"warnings\"}.\n"
        "\n"
        "Exit status: 0 no error (warnings allowed), 1 at least one error, 2 FILE cannot\n"
        "be read or the command line is wrong.\n",
        {},
        1,
        1,
        RunCheck,
    };
}
