#pragma once

// One collector scenario: a client tree with the signed doubles installed, the
// plug-in loaded through the host's view, and what the doubles wrote read back.
#include <windows.h>

#include "ClientTree.h"
#include "host_view.h"

#include <string>
#include <vector>

class CollectorScenario {
public:
    static constexpr int kNoIniFile = -1000;

    // Lays out the tree; unless runMode is kNoIniFile the INI file holds that value.
    explicit CollectorScenario(const std::wstring& name, int runMode = 1, bool installProbe = true);

    ClientTree& Tree() { return tree_; }
    std::wstring ProbePath() const { return tree_.PelorHostDir() + L"\\ProbeLua.dll"; }
    std::wstring DataDir() const { return tree_.PelorHostDir() + L"\\hxEng\\CollectInfo\\data"; }
    std::wstring DataFile() const { return DataDir() + L"\\dp_db_collect.dat"; }
    std::wstring IniFile() const { return tree_.HxTrayDir() + L"\\HxClient\\config\\data\\beaswitch.dat"; }

    // Loads the DLL and creates the collector (constructed by this first call).
    void* Create();

    // What the script returns, and how the double misbehaves ("" for not at all).
    void SetScriptResult(const std::string& bytes);
    void SetProbeMode(const wchar_t* mode);
    // The double's call trace since the last call ("get", "release" lines).
    std::vector<std::string> TakeProbeTrace();

private:
    ClientTree tree_;
    HostPlugin plugin_{};
    void* object_ = nullptr;
    size_t traceOffset_ = 0;
};

std::string DataFileText(const CollectorScenario& scenario);

// Temporary files of a save ("dpc*.tmp") in folder.
size_t TemporaryFilesIn(const std::wstring& folder);

// The text with A-Z lower-cased, as the install roots are.
std::wstring LowerAscii(std::wstring text);
