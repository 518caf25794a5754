// Where the plug-in finds its install roots on 64-bit Windows: the App Paths
// entries written by reg.exe as an installer script writes them, into the 32-bit
// registry view (/reg:32, where the client's 32-bit installer puts them) or into the
// 64-bit view only (/reg:64, as a 64-bit installer would). The plug-in, a 32-bit
// module, reads the process's default view, the 32-bit one.
#include <gtest/gtest.h>

#include "CollectorScenario.h"
#include "ProgramRun.h"
#include "common/WinHandles.h"

#include <string>

namespace {

const wchar_t kAppPaths[] = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

// reg.exe with the given verb and view switch on one App Paths entry; true when it
// reports success.
bool Reg(CollectorScenario& scenario, const std::wstring& verb, const wchar_t* exe, const std::wstring& rest)
{
    const ProgramRun run = RunProgram(L"reg.exe " + verb + L" \"" + kAppPaths + exe + L"\" " + rest,
                                      scenario.Tree().Root());
    EXPECT_TRUE(run.started) << "cannot start reg.exe";
    return run.status == 0;
}

// The "Path" value as a view shows it, or "" when that view has no entry.
std::wstring ReadInView(const wchar_t* exe, REGSAM view)
{
    const std::wstring subKey = std::wstring(kAppPaths + 5) + exe;  // without "HKLM\"
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) {
        return std::wstring();
    }
    wchar_t buffer[260] = {};
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), L"Path", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes) !=
        ERROR_SUCCESS) {
        return std::wstring();
    }
    return buffer;
}

// Registers both roots of the scenario's tree with reg.exe in one view only.
void RegisterWithReg(CollectorScenario& scenario, const wchar_t* view)
{
    const struct {
        const wchar_t* exe;
        std::wstring dir;
    } entries[] = {{L"PelorHost.exe", scenario.Tree().PelorHostDir()}, {L"HxTray.exe", scenario.Tree().HxTrayDir()}};
    for (const auto& entry : entries) {
        // Whatever the tree's set-up wrote goes first, from both views.
        Reg(scenario, L"delete", entry.exe, L"/f /reg:32");
        Reg(scenario, L"delete", entry.exe, L"/f /reg:64");
        ASSERT_TRUE(Reg(scenario, L"add", entry.exe, L"/v Path /t REG_SZ /d \"" + entry.dir + L"\" /f " + view));
    }
}

// Init, a pass and the stored document, as the client's host runs them.
void ExpectWholePass(CollectorScenario& scenario)
{
    void* collector = scenario.Create();
    ASSERT_NE(collector, nullptr);
    EXPECT_EQ(host_init(collector, 0), 1);
    char* buffer = nullptr;
    EXPECT_EQ(host_collect_info(collector, &buffer), 1);
    host_release_info(collector, buffer);
    EXPECT_NE(DataFileText(scenario).find("\"allow_process\""), std::string::npos);
    EXPECT_EQ(CountLines(scenario.Tree().TakeLog(), 2, L"上次db_runmode的值为1"), 1u);
}

}  // namespace

TEST(AppPathsView, EntriesOfThe32BitInstallerAreFound)
{
    CollectorScenario scenario(L"app_paths_reg32");
    scenario.SetScriptResult("[{\"type\":\"sqlite\",\"ver\":\"3\",\"data\":[\"x\"]}]");
    RegisterWithReg(scenario, L"/reg:32");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ReadInView(L"PelorHost.exe", KEY_WOW64_32KEY), scenario.Tree().PelorHostDir());
    ExpectWholePass(scenario);
}

// App Paths is one of the keys that 64-bit Windows (7 and later) shares between
// both views, and so does this prefix: an entry written into the 64-bit view is the
// one the 32-bit view shows, and the plug-in finds its roots as before.
TEST(AppPathsView, EntriesWrittenOnlyInto64BitViewAreSharedWith32BitView)
{
    CollectorScenario scenario(L"app_paths_reg64");
    scenario.SetScriptResult("[{\"type\":\"sqlite\",\"ver\":\"3\",\"data\":[\"x\"]}]");
    RegisterWithReg(scenario, L"/reg:64");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ReadInView(L"PelorHost.exe", KEY_WOW64_64KEY), scenario.Tree().PelorHostDir());
    EXPECT_EQ(ReadInView(L"PelorHost.exe", KEY_WOW64_32KEY), scenario.Tree().PelorHostDir());
    ExpectWholePass(scenario);
}
