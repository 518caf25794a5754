// The host built in the Microsoft C++ ABI (msvc_host.exe) against a client tree,
// once per stack offset: each run is a process of its own, so the calls that do
// their work once per process (the collector's construction with the switch on,
// the module checks before the logging library and the scripting module are
// loaded) run at that offset.
#include <windows.h>

#include <gtest/gtest.h>

#include "CollectorScenario.h"
#include "ProgramRun.h"

#include <string>

namespace {

std::string ToNarrow(const wchar_t* text)
{
    std::string out;
    for (; *text != 0; ++text) {
        out.push_back(static_cast<char>(*text));
    }
    return out.empty() ? "none" : out;
}

// TARN_MSVC_HOST_DLL names another build of the plug-in to drive (for example the
// release DLL built with this tree's module keys); by default the host loads the
// plug-in beside it.
std::wstring OtherPlugIn()
{
    wchar_t path[1024];
    const DWORD length = GetEnvironmentVariableW(L"TARN_MSVC_HOST_DLL", path, 1024);
    return length > 0 && length < 1024 ? L" \"" + std::wstring(path) + L"\"" : std::wstring();
}

}  // namespace

TEST(MsvcHost, EverySlotAndExportAtEveryStackOffset)
{
    // With a scripting module that throws, every pass ends in the plug-in's
    // exception or abort handler, entered on the host's stack at that offset.
    const struct {
        const wchar_t* probeMode;
        bool passFails;
    } modes[] = {{L"", false}, {L"throw", true}, {L"raise", true}};
    for (const auto& mode : modes) {
        for (const int offset : {0, 4, 8, 12}) {
            SCOPED_TRACE("first offset " + std::to_string(offset) + ", scripting module mode " +
                         ToNarrow(mode.probeMode));
            CollectorScenario scenario(L"msvc_host_" + std::to_wstring(offset), 1);
            scenario.SetScriptResult("[{\"type\":\"sqlite\",\"ver\":\"3\",\"data\":[\"x\"]}]");
            scenario.SetProbeMode(mode.probeMode);

            const ProgramRun run = RunProgram(L"\"" + TestBinDir() + L"msvc_host.exe\" " + std::to_wstring(offset) +
                                                  (mode.passFails ? L" --pass-fails" : L"") + OtherPlugIn(),
                                              scenario.Tree().Root());
            ASSERT_TRUE(run.started) << "cannot start msvc_host.exe";
            EXPECT_EQ(run.status, 0u) << run.out << run.err;
            EXPECT_NE(run.out.find(" passed, 0 failed"), std::string::npos) << run.out;

            // The pass ran for real: the switch was read at construction and logged,
            // and the script's document was stored with its subjects added, or each
            // of the five passes failed in the script call.
            const auto lines = scenario.Tree().TakeLog();
            EXPECT_EQ(CountLines(lines, 2, L"上次db_runmode的值为1"), 1u);
            const std::string stored = DataFileText(scenario);
            if (mode.passFails) {
                EXPECT_EQ(CountLines(lines, 5, L"call lua error"), 5u);
                EXPECT_EQ(stored, "");
            } else {
                EXPECT_NE(stored.find("\"allow_process\""), std::string::npos) << stored;
                EXPECT_NE(stored.find("\"sqlite\""), std::string::npos) << stored;
            }
        }
    }
}
