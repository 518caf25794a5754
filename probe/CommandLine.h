#pragma once

#include <functional>
#include <string>

// Splits a service command line into the executable path and the rest, as the
// system resolves it: a quoted path is taken as it stands (up to the closing quote,
// or the end when there is none); an unquoted path with spaces resolves to the
// first prefix, cut at a space, that is an existing file, as it is or with ".exe"
// appended; when no prefix exists, the first token up to the first space is taken.
// args is the rest with its leading blanks removed. False, with both outputs
// untouched, for a line that is empty or all blanks.
bool SplitCommandLine(const std::string& line, const std::function<bool(const std::string&)>& fileExists,
                      std::string& exe, std::string& args);
