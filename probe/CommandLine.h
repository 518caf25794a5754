#pragma once

#include <functional>
#include <string>

// The questions the command-line splitter asks of the file system.
struct PathProbe {
    std::function<bool(const std::string&)> fileExists;
    std::function<bool(const std::string&)> dirExists;  // asked with the trailing separator
};

// Splits a service command line into the executable path and the rest, as the
// system resolves it: a quoted path is taken as it stands (up to the closing quote,
// or the end when there is none); an unquoted path with spaces resolves to the
// first prefix, cut at a blank, that is an existing file, as it is or with ".exe"
// appended; when no prefix exists, the first token up to the first blank is taken.
// args is the rest with its leading blanks removed. False, with both outputs
// untouched, for a line that is empty or all blanks.
//
// Only a prefix that can name a file is asked about: its last component is at
// most 255 UTF-16 units (the longest name a Windows file system holds), and the
// folder it lies in exists, which is asked once per folder. Once a folder is
// missing, no longer prefix can lie in an existing one, so the search ends there,
// unless the line has a ".." component, which the system resolves away. Apart
// from the questions the work is linear in the length of the line.
bool SplitCommandLine(const std::string& line, const PathProbe& probe, std::string& exe, std::string& args);
