// tarn-host: drives TarnCollect.dll from the command line as the client's host
// does. It reads the client's registry entries and files as the plug-in does and
// has no configuration of its own.
#include <windows.h>

#include "HostCommands.h"
#include "HostOutput.h"

#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: tarn-host [--dll PATH] [--json] COMMAND\n"
    "       tarn-host help | --help | --version\n"
    "commands:\n"
    "  info             checks the plug-in identifier, reads the fixed value, the plug-in's version and the\n"
    "                   fingerprints of the module keys it trusts; shows the client's files and whether each\n"
    "                   client module's signature verifies with those keys\n"
    "  collect          Init and one collection pass; prints the answer and the stored document\n"
    "  runmode on|off   switches collection on or off (the plug-in persists the switch)\n"
    "  delete-data      has the plug-in remove its data file\n"
    "  discover [--verbose] [MODULE]\n"
    "                   runs the scripting module's discovery; prints the installations found and,\n"
    "                   with --verbose, the module's diagnostics: the candidates it set aside and why\n"
    "options:\n"
    "  --dll PATH       the plug-in to load (default: TarnCollect.dll beside tarn-host.exe)\n"
    "  --json           one JSON document on stdout instead of the text\n"
    "  --help           this text (also: tarn-host help, tarn-host COMMAND --help)\n"
    "  --version        prints the version of tarn-host\n"
    "exit status: 0 success; 1 a step failed, named by one line on stderr; 2 wrong usage\n";

int Usage(const std::string& problem)
{
    if (!problem.empty()) {
        Fail("usage", problem);
    }
    fflush(stdout);
    fputs(kUsage, stderr);
    return 2;
}

int Help()
{
    fputs(kUsage, stdout);
    fflush(stdout);
    return 0;
}

int Version(bool json)
{
    if (json) {
        Json::Value document(Json::objectValue);
        document["tool"] = "tarn-host";
        document["version"] = TARN_PROJECT_VERSION;
        fputs(JsonText(document).c_str(), stdout);
    } else {
        fputs("tarn-host " TARN_PROJECT_VERSION "\n", stdout);
    }
    fflush(stdout);
    return 0;
}

int Run(const std::wstring& command, const std::vector<std::wstring>& args, const std::wstring& dllPath,
        bool verbose)
{
    const size_t rest = args.size();
    if (verbose && command != L"discover") {
        return Usage("--verbose goes with discover");
    }
    if (command == L"collect" && rest == 0) {
        return FinishReport("collect", RunCollect(dllPath));
    }
    if (command == L"runmode" && rest == 1) {
        if (args[0] == L"on" || args[0] == L"off") {
            return FinishReport("runmode", RunRunMode(dllPath, args[0] == L"on"));
        }
        return Usage("runmode takes on or off");
    }
    if (command == L"delete-data" && rest == 0) {
        return FinishReport("delete-data", RunDeleteData(dllPath));
    }
    if (command == L"info" && rest == 0) {
        return FinishReport("info", RunInfo(dllPath));
    }
    if (command == L"discover" && rest <= 1) {
        return FinishReport("discover", RunDiscover(dllPath, rest == 1 ? args[0] : std::wstring(), verbose));
    }
    return Usage("unknown command or wrong arguments: " + Utf8(command));
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    InitOutput();
    std::wstring dllPath;
    bool json = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    std::vector<std::wstring> words;
    // Options may stand before or after the command.
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--dll") {
            if (i + 1 >= argc) {
                return Usage("--dll needs a path");
            }
            dllPath = argv[++i];
        } else if (arg == L"--json") {
            json = true;
        } else if (arg == L"--verbose") {
            verbose = true;
        } else if (arg == L"--help" || arg == L"-h") {
            help = true;
        } else if (arg == L"--version") {
            version = true;
        } else if (arg.size() > 1 && arg[0] == L'-' && arg[1] == L'-') {
            return Usage("unknown option " + Utf8(arg));
        } else {
            words.push_back(arg);
        }
    }
    if (help || (!words.empty() && words[0] == L"help")) {
        return Help();
    }
    if (version) {
        return Version(json);
    }
    if (words.empty()) {
        return Usage("");
    }
    SetJsonOutput(json);
    const std::wstring command = words[0];
    words.erase(words.begin());
    return Run(command, words, dllPath, verbose);
}
