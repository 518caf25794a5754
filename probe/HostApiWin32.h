#pragma once

#include "HostApi.h"

// The host API over the machine: HKLM in the view each query names (keys opened for
// the one right each query needs), the service manager opened for enumeration and
// configuration queries only, version resources and file attributes. host.log
// notes, and the host's own notes on what it left out, go to the debugger output.
class Win32HostApi final : public IHostApi {
public:
    HostStatus RegSubkeys(RegView view, const std::string& path, std::vector<std::string>& names) override;
    HostStatus RegValues(RegView view, const std::string& path, bool required,
                         std::vector<std::pair<std::string, RegData>>& values) override;
    HostStatus RegValue(RegView view, const std::string& path, const std::string& name, RegData& value) override;
    HostStatus Services(std::vector<ServiceEntry>& services) override;
    HostStatus FileVersion(const std::string& path, FileVersionData& version) override;
    bool FileExists(const std::string& path) override;
    bool DirExists(const std::string& path) override;
    void Folders(MachineFolders& folders) override;
    void Log(const std::string& text) override;

private:
    bool foldersRead_ = false;
    MachineFolders folders_;
};
