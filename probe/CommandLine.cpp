#include "CommandLine.h"

namespace {

constexpr std::size_t kMaxNameUnits = 255;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

std::string RestAfter(const std::string& line, std::size_t position)
{
    while (position < line.size() && IsBlank(line[position])) {
        ++position;
    }
    return position < line.size() ? line.substr(position) : std::string();
}

// The UTF-16 units a byte of UTF-8 adds: none for a continuation byte, two for the
// lead byte of a four-byte sequence.
std::size_t UnitsOf(unsigned char byte)
{
    if ((byte & 0xC0) == 0x80) {
        return 0;
    }
    return byte >= 0xF0 ? 2 : 1;
}

// Whether line[from, to) holds a component "..".
bool HasParentComponent(const std::string& line, std::size_t from, std::size_t to)
{
    for (std::size_t at = line.find("..", from); at != std::string::npos && at + 2 <= to;
         at = line.find("..", at + 1)) {
        const bool startsComponent = at == from || IsSeparator(line[at - 1]);
        const bool endsComponent = at + 2 == to || IsSeparator(line[at + 2]) || IsBlank(line[at + 2]);
        if (startsComponent && endsComponent) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool SplitCommandLine(const std::string& line, const PathProbe& probe, std::string& exe, std::string& args)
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
    const bool mayStop = !HasParentComponent(line, start, line.size());
    // Each blank ends a candidate; the whole line is the last one.
    std::size_t nameStart = start;  // where the candidate's last component begins
    std::size_t nameUnits = 0;
    std::size_t folderAt = std::string::npos;  // nameStart of the folder last asked about
    bool folderExists = false;
    for (std::size_t end = start; end <= line.size(); ++end) {
        if (end < line.size() && !IsBlank(line[end])) {
            if (IsSeparator(line[end])) {
                nameStart = end + 1;
                nameUnits = 0;
            } else {
                nameUnits += UnitsOf(static_cast<unsigned char>(line[end]));
            }
            continue;
        }
        // A blank or the end: line[start, end) is a candidate, unless it ends in a
        // blank (a run of blanks gives no new one) or its name is too long.
        const bool asked = end > start && !IsBlank(line[end - 1]) && nameUnits <= kMaxNameUnits;
        if (end < line.size()) {
            ++nameUnits;  // the blank belongs to the names of the longer candidates
        }
        if (!asked) {
            continue;
        }
        if (nameStart > start) {
            if (folderAt != nameStart) {
                folderAt = nameStart;
                folderExists = probe.dirExists(line.substr(start, nameStart - start));
            }
            if (!folderExists) {
                if (mayStop) {
                    break;
                }
                continue;
            }
        }
        const std::string candidate = line.substr(start, end - start);
        for (const std::string& path : {candidate, candidate + ".exe"}) {
            if (probe.fileExists(path)) {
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
