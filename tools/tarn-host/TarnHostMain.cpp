// tarn-host: drives TarnCollect.dll from the command line as the client's host
// does. It reads the client's registry entries and files as the plug-in does and
// has no configuration of its own.
#include <windows.h>

#include "HostCommands.h"
#include "HostOutput.h"

#include <string>

namespace {

const char kUsage[] =
    "usage: tarn-host [--dll PATH] COMMAND\n"
    "  collect          Init and one collection pass; prints the answer and the stored document\n"
    "  runmode on|off   switches collection on or off (the plug-in persists the switch)\n"
    "  delete-data      has the plug-in remove its data file\n"
    "  info             checks the plug-in identifier, reads the fixed value and the plug-in's version,\n"
    "                   shows the client's files\n"
    "  discover [MODULE] runs the scripting module's discovery; prints the installations found\n"
    "  --dll PATH       the plug-in to load (default: TarnCollect.dll beside tarn-host.exe)\n";

int Usage(const std::string& problem)
{
    if (!problem.empty()) {
        Fail("usage", problem);
    }
    fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    InitOutput();
    int next = 1;
    std::wstring dllPath;
    if (next < argc && std::wstring(argv[next]) == L"--dll") {
        if (next + 1 >= argc) {
            return Usage("--dll needs a path");
        }
        dllPath = argv[next + 1];
        next += 2;
    }
    if (next >= argc) {
        return Usage("");
    }
    const std::wstring command = argv[next++];
    const int rest = argc - next;
    if (command == L"collect" && rest == 0) {
        return RunCollect(dllPath);
    }
    if (command == L"runmode" && rest == 1) {
        const std::wstring value = argv[next];
        if (value == L"on" || value == L"off") {
            return RunRunMode(dllPath, value == L"on");
        }
        return Usage("runmode takes on or off");
    }
    if (command == L"delete-data" && rest == 0) {
        return RunDeleteData(dllPath);
    }
    if (command == L"info" && rest == 0) {
        return RunInfo(dllPath);
    }
    if (command == L"discover" && rest <= 1) {
        return RunDiscover(rest == 1 ? std::wstring(argv[next]) : std::wstring());
    }
    return Usage("unknown command or wrong arguments: " + Utf8(command));
}
