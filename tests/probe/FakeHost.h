#pragma once

// The host API over a machine description, for running the discovery script without
// Windows. It answers as the Windows host does (HostApiWin32.h) for the same
// machine: paths, registry paths and value names are compared without case (A to
// Z); every ancestor of a listed key, file or directory exists; a value of a kind
// the script does not read is passed over, one larger than the host reads is left
// out, and so are the values of a key too large in all; a key that answers "access
// denied" is not there for its values and fails a listing; subkey names come back
// exact (lone surrogates included), every other text with lone surrogates as
// U+FFFD. What every host gets alike (the text limits, the expansion of
// REG_EXPAND_SZ, the paths never looked at) is done by the bindings over it.
//
// A description is a JSON object:
//   "registry": { "64": { key path: values }, "32": { ... } }, where values is an
//       object of value name -> data: a string (REG_SZ), an integer (REG_DWORD), an
//       array of strings (REG_MULTI_SZ), or an object naming the kind:
//       { "REG_SZ" | "REG_EXPAND_SZ": text }, { "REG_MULTI_SZ": [texts] },
//       { "REG_DWORD" | "REG_QWORD": number }, { "REG_BINARY": size in bytes };
//   "denied": { "64": [key paths], "32": [...] }: keys the account may not open;
//   "unlistable": { "64": [...], "32": [...] }: keys that open but cannot be listed;
//   "services": [ { "name", "display", "binary", "start", "state", "denied" } ];
//   "files": { path: { "file": text, "product": text, "resource_bytes": size } };
//   "dirs": [ paths ];
//   "folders": { "ProgramFiles", "ProgramFiles(x86)", "SystemRoot", "SystemDrive",
//       "ProgramData" }: the machine's folders (by default those of 64-bit Windows
//       on C:; an empty text for one the machine lacks).
#include "HostApi.h"

#include <json/json.h>

#include <map>
#include <set>
#include <string>
#include <vector>

class FakeHost final : public IHostApi {
public:
    explicit FakeHost(const Json::Value& machine);

    HostStatus RegSubkeys(RegView view, const std::string& path, std::vector<std::string>& names) override;
    HostStatus RegValues(RegView view, const std::string& path, bool required,
                         std::vector<std::pair<std::string, RegData>>& values) override;
    HostStatus RegValue(RegView view, const std::string& path, const std::string& name, RegData& value) override;
    HostStatus Services(std::vector<ServiceEntry>& services) override;
    HostStatus FileVersion(const std::string& path, FileVersionData& version) override;
    bool FileExists(const std::string& path) override;
    bool DirExists(const std::string& path) override;
    void Folders(MachineFolders& folders) override;
    void Log(const std::string& text) override { notes.push_back(text); }

    // The notes the host and the bindings wrote, in order.
    std::vector<std::string> notes;
    // Makes every query misbehave, for tests of those paths: "services" and
    // "registry" answer Failed, "throw" throws a std::runtime_error, "bad_alloc"
    // a std::bad_alloc.
    std::string failing;
    // Each query first waits this long, for tests of the deadline.
    unsigned delayMs = 0;
    // The paths the file queries were asked about, in order.
    std::vector<std::string> probed;

private:
    struct Key {
        std::string name;     // its own spelling of the last component
        Json::Value values;   // null for a key that exists only as an ancestor
        std::set<std::string> children;  // folded full paths
        bool denied = false;
        bool unlistable = false;
    };
    void AddKey(std::map<std::string, Key>& view, const std::string& path, const Json::Value& values);
    std::map<std::string, Key>* View(RegView view);
    // The key at path, or the status that stands for it (a note written where the
    // Windows host writes one).
    HostStatus Find(RegView view, const std::string& path, bool listing, const Key*& key);
    void Misbehave(const char* query);

    std::map<std::string, Key> view64_;
    std::map<std::string, Key> view32_;
    std::vector<ServiceEntry> services_;
    std::vector<std::string> deniedServices_;
    std::map<std::string, Json::Value> files_;  // folded path -> version object
    std::set<std::string> dirs_;                // folded paths
    MachineFolders folders_;
};

std::string FoldCase(const std::string& text);
