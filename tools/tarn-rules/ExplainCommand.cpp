// tarn-rules explain [--rules FILE] [--result FILE] [--mapping FILE] [--json]: what
// a collection pass would decide, per installation and per entry, and why.
#include "DryRun.h"
#include "ExplainReasons.h"
#include "ExplainReport.h"
#include "ToolCommands.h"
#include "ToolOutput.h"
#include "common/TextConvert.h"

namespace {


int RunExplain(const CommandArguments& arguments)
{
    DryRun run;
    int status = kExitSuccess;
    if (!RunCommandDryRun(arguments, arguments.WideValue("--rules"), run, status)) {
        return status;
    }
    if (arguments.json) {
        WriteJsonDocument(ExplainDocument(run));
    } else {
        WriteOut(ExplainText(run));
    }
    return kExitSuccess;
}

std::string ExplainDetails()
{
    return "\n"
           "The dry run of a collection pass, with the plug-in's own code: its reading of the\n"
           "rules, its rule filter, the directories of the mapping file, the file walk, the\n"
           "signer names read from each file and the system's signature check, and the\n"
           "subject stage that decides every verdict. For each installation and each entry\n"
           "of its type it prints the variable, the \"mapping\" rule that fitted or why none\n"
           "did, the directories, the files found; for each process file a pass would store,\n"
           "the names read, the system's check (code and text), the verdict and its reason.\n"
           "\n"
           "  --rules FILE    the rules to try (default: the client's dirprotect.dat)\n"
           "  --result FILE   the installations: a scripting result saved to a file (default:\n"
           "                  the discovery of the client's ProbeLua.dll, verified and loaded\n"
           "                  as the plug-in does; it rewrites the client's mapping file, as\n"
           "                  before every pass)\n"
           "  --mapping FILE  the directories of the path variables (default: the client's\n"
           "                  dp_env_mapping.json; give the one of the machine a --result\n"
           "                  comes from)\n"
           "\n"
           "It writes neither the data file nor its debug copy; with --result it loads and\n"
           "runs nothing of the client. While it looks at the files it shows its progress on\n"
           "stderr when that is a console. With --json it prints one document: per\n"
           "installation \"type\", \"ver\", \"reason\", \"detail\", \"entries\" and\n"
           "\"allow_process\", which is what a pass stores with \"accepted\", \"reason\", \"signer\",\n"
           "\"check\" and \"entries\" added to each file.\n"
           "\n"
           "Reasons (name, verdict, meaning):\n" +
           ExplainReasonsText() +
           "\n"
           "Exit status: 0 done, 1 the client's scripting module is refused or gives no\n"
           "result, or the installations are not a list, 2 a file cannot be read or is not\n"
           "JSON, no client where one is needed, or a wrong command line.\n";
}

}  // namespace

bool RunCommandDryRun(const CommandArguments& arguments, const std::wstring& rules, DryRun& run, int& status)
{
    ConsoleProgress progress;
    DryRunInputs inputs;
    inputs.rules = rules;
    inputs.result = arguments.WideValue("--result");
    inputs.mapping = arguments.WideValue("--mapping");
    inputs.progress = ErrIsConsole() ? &progress : nullptr;  // no text made for nothing
    DryRunFailure failure;
    if (!RunDryRun(inputs, run, failure)) {
        status = Complain(failure.message, failure.status);
        return false;
    }
    return true;
}

ToolCommand ExplainCommand()
{
    static const std::string details = ExplainDetails();
    return ToolCommand{
        "explain",
        "explain [--rules FILE] [--result FILE] [--mapping FILE] [--json]",
        "shows what a collection pass would decide for each process file, and why",
        details.c_str(),
        {"--rules", "--result", "--mapping"},
        0,
        0,
        RunExplain,
    };
}
