#pragma once

// Windows test support: a client installation laid out for one scenario. The
// tree lives under <build>\scenarios\<name> (removed and made again), the HKLM
// App Paths entries of PelorHost.exe and HxTray.exe point into it, and the signed
// doubles are copied from the build's bin directory. Scenarios that touch the
// registry run one at a time, each in its own process.
#include <string>
#include <vector>

struct LogEntry {
    int level;
    std::wstring module;
    std::wstring text;
};

// The directory of the running test program (with a trailing backslash).
std::wstring TestBinDir();

// Writes or removes HKLM App Paths\<exe> "Path" in the 32-bit registry view, where
// the client's 32-bit installer writes it (the view `reg add ... /reg:32` names; on
// 32-bit Windows the only one).
bool SetAppPath(const wchar_t* exeName, const std::wstring& value);
void DeleteAppPath(const wchar_t* exeName);

bool WriteWholeFile(const std::wstring& path, const std::string& bytes);
bool ReadWholeFile(const std::wstring& path, std::string* bytes);
bool MakeDirectories(const std::wstring& path);
void RemoveTree(const std::wstring& path);

class ClientTree {
public:
    // Lays out an empty tree: <root>\pelorhost and <root>\hxtray, registers both in
    // App Paths, and points TARN_OSTLOG_FILE at <root>\ostlog.txt.
    explicit ClientTree(const std::wstring& name);

    const std::wstring& Root() const { return root_; }
    std::wstring PelorHostDir() const { return root_ + L"\\pelorhost"; }
    std::wstring HxTrayDir() const { return root_ + L"\\hxtray"; }
    std::wstring LogFile() const { return root_ + L"\\ostlog.txt"; }

    // Copies a module of the build's bin directory to dir\name, making dir.
    bool InstallModule(const wchar_t* builtName, const std::wstring& dir, const wchar_t* installedName) const;
    // The logging double under HxTray root + "\HxEng" (or another subfolder).
    bool InstallOstLog(const wchar_t* subfolder = L"\\HxEng") const;

    // The lines the logging double wrote since the last call.
    std::vector<LogEntry> TakeLog();

private:
    std::wstring root_;
    size_t logOffset_ = 0;
};

// Lines written at this level whose text is exactly text.
size_t CountLines(const std::vector<LogEntry>& lines, int level, const std::wstring& text);
