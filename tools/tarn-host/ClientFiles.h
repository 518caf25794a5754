#pragma once

// The client's configuration as the plug-in finds it: the two install roots in
// the App Paths entries of PelorHost.exe and HxTray.exe, and the files the plug-in
// builds from them. The host only reads these; it has no settings of its own.
#include <string>

struct ClientFiles {
    std::wstring pelorHostRoot;  // App Paths\PelorHost.exe "Path"; empty when missing
    std::wstring hxTrayRoot;     // App Paths\HxTray.exe "Path"; empty when missing

    std::wstring ProbeModule() const;
    // HxEng\OstLog.dll when it exists, otherwise HxClient\OstLog.dll.
    std::wstring LogLibrary() const;
    std::wstring RulesFile() const;
    std::wstring MappingFile() const;
    std::wstring RunModeFile() const;
    std::wstring DataFile() const;
};

ClientFiles ReadClientFiles();

// The "Path" value of HKLM App Paths\<exeName>: empty when the key or value is
// missing, is not a string, or is longer than a path can be.
std::wstring ReadAppPath(const wchar_t* exeName);

bool PathExists(const std::wstring& path);
// The whole file; false (and bytes untouched) when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string* bytes);
// The text of global_switch/db_runmode in the run-mode file; empty when unset.
std::wstring ReadRunModeText(const ClientFiles& files);
