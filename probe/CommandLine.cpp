#include "CommandLine.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string RestAfter(const std::string& line, std::size_t position)
{
    while (position < line.size() && IsBlank(line[position])) {
        ++position;
    }
    return position < line.size() ? line.substr(position) : std::string();
}

}  // namespace

bool SplitCommandLine(const std::string& line, const std::function<bool(const std::string&)>& fileExists,
                      std::string& exe, std::string& args)
{
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) {
        ++start;
    }
    if (start == line.size()) {
        return false;
    }
    if (line[start] == '"') {
        const std::size_t close = line.find('"', start + 1);
        if (close == std::string::npos) {
            exe = line.substr(start + 1);
            args.clear();
        } else {
            exe = line.substr(start + 1, close - start - 1);
            args = RestAfter(line, close + 1);
        }
        return true;
    }
    // Each blank ends a candidate; the whole line is the last one.
    for (std::size_t end = start; end <= line.size(); ++end) {
        if (end < line.size() && !IsBlank(line[end])) {
            continue;
        }
        if (end == start || IsBlank(line[end - 1])) {
            continue;  // a run of blanks gives no new candidate
        }
        const std::string candidate = line.substr(start, end - start);
        for (const std::string& path : {candidate, candidate + ".exe"}) {
            if (fileExists(path)) {
                exe = path;
                args = RestAfter(line, end);
                return true;
            }
        }
    }
    std::size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) {
        ++end;
    }
    exe = line.substr(start, end - start);
    args = RestAfter(line, end);
    return true;
}
