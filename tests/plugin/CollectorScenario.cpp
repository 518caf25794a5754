#include "CollectorScenario.h"

#include <gtest/gtest.h>

#include "common/WinHandles.h"

CollectorScenario::CollectorScenario(const std::wstring& name, int runMode, bool installProbe) : tree_(name)
{
    tree_.InstallOstLog();
    if (installProbe) {
        tree_.InstallModule(L"ProbeLua.dll", tree_.PelorHostDir(), L"ProbeLua.dll");
    }
    MakeDirectories(DataDir());
    if (runMode != kNoIniFile) {
        MakeDirectories(tree_.HxTrayDir() + L"\\HxClient\\config\\data");
        WriteWholeFile(IniFile(), "[global_switch]\r\ndb_runmode=" + std::to_string(runMode) + "\r\n");
    }
    SetEnvironmentVariableW(L"TARN_PROBE_TRACE", (tree_.Root() + L"\\probe_trace.txt").c_str());
    SetEnvironmentVariableW(L"TARN_PROBE_MODE", nullptr);
    SetScriptResult("[]");
}

void* CollectorScenario::Create()
{
    if (object_ == nullptr) {
        if (!host_load(&plugin_, nullptr)) {
            ADD_FAILURE() << "TarnCollect.dll not loadable";
            return nullptr;
        }
        object_ = host_create(&plugin_);
    }
    return object_;
}

void CollectorScenario::SetScriptResult(const std::string& bytes)
{
    const std::wstring path = tree_.Root() + L"\\script_result.json";
    WriteWholeFile(path, bytes);
    SetEnvironmentVariableW(L"TARN_PROBE_RESULT", path.c_str());
}

void CollectorScenario::SetProbeMode(const wchar_t* mode)
{
    SetEnvironmentVariableW(L"TARN_PROBE_MODE", (mode && *mode) ? mode : nullptr);
}

std::vector<std::string> CollectorScenario::TakeProbeTrace()
{
    std::string bytes;
    std::vector<std::string> lines;
    if (!ReadWholeFile(tree_.Root() + L"\\probe_trace.txt", &bytes) || bytes.size() <= traceOffset_) {
        return lines;
    }
    const std::string fresh = bytes.substr(traceOffset_);
    traceOffset_ = bytes.size();
    size_t start = 0;
    for (size_t end; (end = fresh.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(fresh.substr(start, end - start));
    }
    return lines;
}

std::string DataFileText(const CollectorScenario& scenario)
{
    std::string bytes;
    ReadWholeFile(scenario.DataFile(), &bytes);
    return bytes;
}

size_t TemporaryFilesIn(const std::wstring& folder)
{
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW((folder + L"\\dpc*.tmp").c_str(), &data));
    size_t count = 0;
    if (find) {
        do {
            ++count;
        } while (FindNextFileW(find.get(), &data));
    }
    return count;
}

std::wstring LowerAscii(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c + 32);
        }
    }
    return text;
}
