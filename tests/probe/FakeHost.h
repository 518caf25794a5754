#pragma once

// The host API over a machine description (a fixture's "registry", "services",
// "files" and "dirs"), for running the discovery script without Windows. Paths,
// registry paths and value names are compared without case; every ancestor of a
// listed key, file or directory exists.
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
    HostStatus RegValues(RegView view, const std::string& path,
                         std::vector<std::pair<std::string, RegData>>& values) override;
    HostStatus RegValue(RegView view, const std::string& path, const std::string& name, RegData& value) override;
    HostStatus Services(std::vector<ServiceEntry>& services) override;
    HostStatus FileVersion(const std::string& path, FileVersionData& version) override;
    bool FileExists(const std::string& path) override;
    bool DirExists(const std::string& path) override;
    void Log(const std::string& text) override { notes.push_back(text); }

    std::vector<std::string> notes;
    // Names the query that answers Failed, for tests of that path ("services", "registry").
    std::string failing;

private:
    struct Key {
        std::string name;     // its own spelling of the last component
        Json::Value values;   // null for a key that exists only as an ancestor
        std::set<std::string> children;  // folded full paths
    };
    void AddKey(std::map<std::string, Key>& view, const std::string& path, const Json::Value& values);
    std::map<std::string, Key>* View(RegView view);

    std::map<std::string, Key> view64_;
    std::map<std::string, Key> view32_;
    std::vector<ServiceEntry> services_;
    std::map<std::string, Json::Value> files_;  // folded path -> version object
    std::set<std::string> dirs_;                // folded paths
};

std::string FoldCase(const std::string& text);
