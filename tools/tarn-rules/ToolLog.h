#pragma once

// The tool's logging sink (QuietLog.cpp). The plug-in's code that the tool runs
// writes its log lines as in the plug-in; they are dropped, except the failure
// lines (level 5) written while a LogCapture lives, which it keeps (the last
// few), so that a command can say in the plug-in's own words what stopped one of
// its steps.
// One capture at a time, on the tool's one thread.
#include <cstddef>
#include <string>
#include <vector>

class LogCapture {
public:
    static constexpr size_t kKeptLines = 8;

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The last kKeptLines failure lines written since the capture began, oldest first.
    const std::vector<std::wstring>& Lines() const { return lines_; }
    void Keep(const wchar_t* text);

private:
    std::vector<std::wstring> lines_;
    LogCapture* outer_;
};
