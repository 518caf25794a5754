#include "MachineText.h"

#include "Wtf8.h"

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "X:\" at the start of text.
bool IsDriveAbsolute(const std::string& text, std::size_t at)
{
    return text.size() >= at + 3 && IsLetter(text[at]) && text[at + 1] == ':' && IsSeparator(text[at + 2]);
}

bool SameFolded(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

// The folder a reference names; null when it names none of the machine's.
const std::string* Folder(const std::string& name, const MachineFolders& folders)
{
    const struct {
        const char* name;
        const std::string* folder;
    } kNames[] = {
        {"ProgramFiles", &folders.programFiles64}, {"ProgramW6432", &folders.programFiles64},
        {"ProgramFiles(x86)", &folders.programFiles32}, {"SystemRoot", &folders.systemRoot},
        {"SystemDrive", &folders.systemDrive}, {"ProgramData", &folders.programData},
    };
    for (const auto& known : kNames) {
        if (SameFolded(name, known.name)) {
            return known.folder->empty() ? nullptr : known.folder;
        }
    }
    return nullptr;
}

}  // namespace

const char* WhyNotProbed(const std::string& path)
{
    if (Utf16Length(path) > kMaxTextUnits) {
        return "longer than the system's limit for a path";
    }
    if (IsDriveAbsolute(path, 0)) {
        return nullptr;
    }
    const bool twoSeparators = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
    if (twoSeparators && path.size() >= 4 && path[2] == '?' && IsSeparator(path[3])) {
        // "\\?\": the system passes what follows as it stands.
        return IsDriveAbsolute(path, 4) ? nullptr : "not a path on a local drive";
    }
    if (path.compare(0, 4, "\\??\\") == 0) {
        return IsDriveAbsolute(path, 4) ? nullptr : "not a path on a local drive";
    }
    if (twoSeparators) {
        return "a network or device path";
    }
    return "not an absolute path";
}

bool ExpandMachineReferences(const std::string& text, const MachineFolders& folders, std::string& out,
                             std::string& unknown)
{
    std::string expanded;
    expanded.reserve(text.size());
    std::size_t at = 0;
    bool allKnown = true;
    while (at < text.size()) {
        const std::size_t open = text.find('%', at);
        if (open == std::string::npos) {
            expanded.append(text, at, std::string::npos);
            break;
        }
        expanded.append(text, at, open - at);
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            expanded.append(text, open, std::string::npos);
            break;
        }
        if (close == open + 1) {
            // "%%": text; the second one may begin a reference.
            expanded += '%';
            at = close;
            continue;
        }
        const std::string name = text.substr(open + 1, close - open - 1);
        if (const std::string* folder = Folder(name, folders)) {
            expanded += *folder;
            at = close + 1;
            continue;
        }
        if (allKnown) {
            unknown = name;
            allKnown = false;
        }
        expanded += '%';
        expanded += name;
        at = close;
    }
    if (!allKnown) {
        return false;
    }
    out = std::move(expanded);
    return true;
}
