// tarn-host discover: runs the scripting module's discovery as the collector does
// (get_dp_info, then release_dp_info) and prints the installations it found.
#include "HostCommands.h"

#include <windows.h>

#include "ClientFiles.h"
#include "HostOutput.h"
#include "ModuleChecks.h"
#include "common/WinHandles.h"

#include <json/json.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring BesideThisProgram(const wchar_t* relative)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n < MAX_PATH ? n : 0);
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + relative;
}

std::string Text(const Json::Value& value)
{
    return value.isString() ? value.asString() : std::string();
}

std::string Joined(const Json::Value& list)
{
    std::string text;
    if (list.isArray()) {
        for (const Json::Value& item : list) {
            if (!text.empty()) {
                text += "; ";
            }
            text += Text(item);
        }
    }
    return text;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Column widths in characters, not bytes, for non-ASCII paths.
            widths[i] = std::max(widths[i], FromUtf8(row[i]).size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line += std::string(widths[i] - FromUtf8(row[i]).size() + 2, ' ');
            }
        }
        PrintLine(line);
    }
}

}  // namespace

int RunDiscover(const std::wstring& dllPath, const std::wstring& modulePath)
{
    std::wstring path = modulePath;
    if (path.empty()) {
        const ClientFiles files = ReadClientFiles();
        path = !files.pelorHostRoot.empty() && PathExists(files.ProbeModule()) ? files.ProbeModule()
                                                                                : BesideThisProgram(L"probe\\ProbeLua.dll");
    }
    PrintLine(L"module: " + path);
    Report()["module"] = Utf8(path);

    // The module is taken only as the plug-in would take it: with the keys that
    // plug-in trusts, read from its resource (mapped as data; none of its code runs).
    const std::wstring pluginPath = dllPath.empty() ? BesideThisProgram(L"TarnCollect.dll") : dllPath;
    Report()["plugin"] = Utf8(pluginPath);
    UniqueModule plugin(LoadLibraryExW(pluginPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!plugin) {
        return Fail("module keys", "cannot read " + Utf8(pluginPath) + " (error " + std::to_string(GetLastError()) +
                                       "), whose module keys decide which modules are taken");
    }
    TrustedKeys keys;
    std::string problem;
    if (!ReadTrustedKeys(plugin.get(), &keys, &problem)) {
        return Fail("module keys", Utf8(pluginPath) + ": " + problem);
    }
    Report()["module_signature"] = CheckModuleSignature(path, keys).ToJson();
    const ScriptingModule module = LoadScriptingModule(path, keys);
    if (module.stop != ModuleStop::None) {
        return Fail("module", module.detail, StopReason(module.stop));
    }
    const GetDpInfoFn getDpInfo = module.getDpInfo;
    const ReleaseDpInfoFn releaseDpInfo = module.releaseDpInfo;

    char* buffer = nullptr;
    int length = 0;
    getDpInfo(&buffer, &length);
    if (buffer == nullptr || length <= 0) {
        if (buffer != nullptr) {
            releaseDpInfo(buffer);
        }
        return Fail("get_dp_info", "discovery failed: no result (length " + std::to_string(length) + ")");
    }
    const std::string text(buffer, static_cast<std::size_t>(length));
    releaseDpInfo(buffer);

    Json::Value result;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &result, &errors) || !result.isArray()) {
        PrintText(text);
        Report()["result_text"] = text;
        return Fail("get_dp_info", "the result is not a JSON array");
    }
    Report()["installations"] = result;
    if (result.empty()) {
        PrintLine("no database installation found");
        return 0;
    }
    std::vector<std::vector<std::string>> rows = {{"type", "version", "directories", "source"}};
    for (const Json::Value& installation : result) {
        std::string source = Text(installation["source"]);
        const std::string service = Text(installation["service"]);
        if (!service.empty()) {
            source += (source.empty() ? "service " : " (service ") + service + (source.empty() ? "" : ")");
        }
        rows.push_back({Text(installation["type"]), Text(installation["ver"]), Joined(installation["data"]), source});
    }
    PrintTable(rows);
    return 0;
}
