// The command-line splitter against a model written from its contract: over a
// model file system (the files are some of the line's own prefixes, as the input
// picks them, and a folder exists where a file lies below it) the first prefix cut
// at a blank that is a file, as it is or with ".exe", is the executable, and
// without one the first token is. The splitter's own shortcuts (folders asked
// once, the search ended at a missing folder, names too long for a file system
// passed over) must never change that answer, and it asks each folder once.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "CommandLine.h"

#include "FuzzSupport.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// The UTF-16 length of the last component of path.
size_t LastComponentUnits(const std::string& path)
{
    size_t start = path.size();
    while (start > 0 && !IsSeparator(path[start - 1])) {
        --start;
    }
    size_t units = 0;
    for (size_t i = start; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        units += (c & 0xC0) == 0x80 ? 0 : (c >= 0xF0 ? 2 : 1);
    }
    return units;
}

std::string Rest(const std::string& line, size_t at)
{
    while (at < line.size() && IsBlank(line[at])) {
        ++at;
    }
    return line.substr(at);
}

// The contract, step by step, with no shortcut.
bool Model(const std::string& line, const std::set<std::string>& files, std::string& exe, std::string& args)
{
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) {
        ++start;
    }
    if (start == line.size()) {
        return false;
    }
    if (line[start] == '"') {
        const size_t close = line.find('"', start + 1);
        exe = close == std::string::npos ? line.substr(start + 1) : line.substr(start + 1, close - start - 1);
        args = close == std::string::npos ? std::string() : Rest(line, close + 1);
        return true;
    }
    for (size_t end = start + 1; end <= line.size(); ++end) {
        if (end < line.size() && !IsBlank(line[end])) {
            continue;
        }
        if (IsBlank(line[end - 1])) {
            continue;
        }
        const std::string candidate = line.substr(start, end - start);
        for (const std::string& path : {candidate, candidate + ".exe"}) {
            if (files.count(path) != 0) {
                exe = path;
                args = Rest(line, end);
                return true;
            }
        }
    }
    size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) {
        ++end;
    }
    exe = line.substr(start, end - start);
    args = Rest(line, end);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // Two bytes pick the prefixes that are files; the rest is the line, with a few
    // bytes standing for long names so that short inputs reach them.
    const unsigned picks = data[0] | (data[1] << 8);
    std::string line;
    for (size_t i = 2; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        line += c == '\x7f' ? std::string(200, 'n') : std::string(1, c);
    }
    std::set<std::string> files;
    unsigned candidate = 0;
    for (size_t end = 1; end <= line.size(); ++end) {
        if (end < line.size() && !IsBlank(line[end])) {
            continue;
        }
        const std::string prefix = line.substr(0, end);
        const unsigned bit = candidate++ % 8;
        if ((picks >> bit) & 1) {
            files.insert(prefix);
        }
        if ((picks >> (bit + 8)) & 1) {
            files.insert(prefix + ".exe");
        }
    }
    // No file system holds a file whose name is empty (a path that ends in a
    // separator names a folder) or longer than 255 units.
    for (auto it = files.begin(); it != files.end();) {
        const size_t units = LastComponentUnits(*it);
        it = units == 0 || units > 255 ? files.erase(it) : std::next(it);
    }
    std::map<std::string, int> foldersAsked;
    const PathProbe probe{[&](const std::string& path) { return files.count(path) != 0; },
                          [&](const std::string& folder) {
                              Check(!folder.empty() && IsSeparator(folder.back()));
                              ++foldersAsked[folder];
                              for (const std::string& file : files) {
                                  if (file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0) {
                                      return true;
                                  }
                              }
                              return false;
                          }};
    std::string exe = "untouched";
    std::string args = "untouched";
    std::string modelExe = "untouched";
    std::string modelArgs = "untouched";
    const bool split = SplitCommandLine(line, probe, exe, args);
    Check(split == Model(line, files, modelExe, modelArgs));
    Check(exe == modelExe && args == modelArgs);
    for (const auto& asked : foldersAsked) {
        Check(asked.second == 1);
    }
    return 0;
}
