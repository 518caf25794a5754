#pragma once

// Windows scenarios of the path variables: the rules file and the mapping file of
// a client tree, and the log lines the path-variable code wrote, read back from
// the logging double when the logging library is loaded in the process.
#include "ClientTree.h"
#include "PathVarsLog.h"
#include "common/Log.h"

#include <string>
#include <vector>

inline std::wstring RulesFile(const ClientTree& tree)
{
    return tree.PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
}

inline std::wstring MappingFile(const ClientTree& tree)
{
    return tree.PelorHostDir() + L"\\EngConfig\\dp_env_mapping.json";
}

// Writes bytes to path, making its directory; a null text removes the file.
inline void PutFile(const std::wstring& path, const char* bytes)
{
    if (bytes == nullptr) {
        DeleteFileW(path.c_str());
        return;
    }
    MakeDirectories(path.substr(0, path.find_last_of(L'\\')));
    ASSERT_TRUE(WriteWholeFile(path, bytes));
}

class ScenarioLog {
public:
    explicit ScenarioLog(ClientTree& tree) : tree_(tree)
    {
        tree_.InstallOstLog();
        available_ = IsLogLevelEnabled(kLogLevelError);
    }

    // False while the logging library is not loaded in this build: log lines are
    // then checked by the native build only.
    bool Available() const { return available_; }

    std::vector<LoggedLine> Take()
    {
        std::vector<LoggedLine> lines;
        for (const LogEntry& entry : tree_.TakeLog()) {
            if (IsPathVarsLine(entry.text)) {
                lines.push_back({entry.level, entry.text});
            }
        }
        return lines;
    }

private:
    ClientTree& tree_;
    bool available_ = false;
};
