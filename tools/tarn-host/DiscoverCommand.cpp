// tarn-host discover: runs the scripting module's discovery as the collector does
// (get_dp_info, then release_dp_info) and prints the installations it found; with
// --verbose also the module's diagnostics of that run (get_dp_diagnostics, which
// the collector never takes): why it failed, and what it set aside and why.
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
        // An empty last column leaves no blanks at the end.
        line.erase(line.find_last_not_of(' ') + 1);
        PrintLine(line);
    }
}

// One call of a get function of the module (get_dp_info, get_dp_diagnostics): true
// with the bytes it gave in *text, its buffer given back through release_dp_info;
// false with the length it gave when it gave no buffer.
bool TakeBuffer(GetDpInfoFn get, ReleaseDpInfoFn releaseDpInfo, std::string* text, int* length)
{
    char* buffer = nullptr;
    *length = 0;
    get(&buffer, length);
    if (buffer == nullptr || *length <= 0) {
        if (buffer != nullptr) {
            releaseDpInfo(buffer);
        }
        return false;
    }
    text->assign(buffer, static_cast<std::size_t>(*length));
    releaseDpInfo(buffer);
    return true;
}

bool ParseJson(const std::string& text, Json::Value* value)
{
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    return Json::parseFromStream(builder, in, value, &errors);
}

const char kNoDiagnostics[] = "no diagnostics from this module";

// The module's diagnostics of the discovery it just ran, printed and as the
// document's "diagnostics" (the module's object as it gave it; null when it gave
// none, with a warning). Its buffer goes back through release_dp_info.
void ReportDiagnostics(HMODULE module, ReleaseDpInfoFn releaseDpInfo)
{
    Report()["diagnostics"] = Json::Value();
    // The same calling convention and buffers as get_dp_info.
    const auto getDiagnostics =
        reinterpret_cast<GetDpInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "get_dp_diagnostics")));
    if (getDiagnostics == nullptr) {
        Warn(kNoDiagnostics);
        return;
    }
    std::string text;
    int length = 0;
    if (!TakeBuffer(getDiagnostics, releaseDpInfo, &text, &length)) {
        Warn(std::string(kNoDiagnostics) + ": get_dp_diagnostics gave none (length " + std::to_string(length) + ")");
        return;
    }
    Json::Value diagnostics;
    if (!ParseJson(text, &diagnostics) || !diagnostics.isObject()) {
        Report()["diagnostics_text"] = text;
        Warn(std::string(kNoDiagnostics) + ": what get_dp_diagnostics gave is not a JSON object");
        return;
    }
    Report()["diagnostics"] = diagnostics;
    if (Text(diagnostics["discovery"]) == "failed") {
        PrintLine("the module's discovery failed: " + Text(diagnostics["error"]));
    }
    const Json::Value& setAside = diagnostics["set_aside"];
    const Json::UInt64 leftOff = diagnostics["left_off"].isUInt64() ? diagnostics["left_off"].asUInt64() : 0;
    if (!setAside.isArray() || (setAside.empty() && leftOff == 0)) {
        PrintLine("set aside by the discovery: nothing");
        return;
    }
    PrintLine("set aside by the discovery: " + std::to_string(setAside.size()) +
              (leftOff == 0 ? std::string()
                            : ", and " + std::to_string(leftOff) + " more that the module only counted"));
    if (setAside.empty()) {
        return;
    }
    // The detail column only where a candidate has one.
    bool details = false;
    for (const Json::Value& candidate : setAside) {
        details = details || !Text(candidate["detail"]).empty();
    }
    std::vector<std::vector<std::string>> rows = {{"type", "evidence", "reason", "path"}};
    if (details) {
        rows[0].push_back("detail");
    }
    for (const Json::Value& candidate : setAside) {
        const std::string type = Text(candidate["type"]);
        rows.push_back({type.empty() ? "-" : type, Text(candidate["evidence"]) + " " + Text(candidate["name"]),
                        Text(candidate["reason"]), Text(candidate["path"])});
        if (details) {
            rows.back().push_back(Text(candidate["detail"]));
        }
    }
    PrintTable(rows);
}

}  // namespace

int RunDiscover(const std::wstring& dllPath, const std::wstring& modulePath, bool verbose)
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

    std::string text;
    int length = 0;
    if (!TakeBuffer(getDpInfo, releaseDpInfo, &text, &length)) {
        if (verbose) {
            ReportDiagnostics(module.module, releaseDpInfo);
        }
        return Fail("get_dp_info", "discovery failed: no result (length " + std::to_string(length) + ")");
    }
    Json::Value result;
    if (!ParseJson(text, &result) || !result.isArray()) {
        PrintText(text);
        Report()["result_text"] = text;
        return Fail("get_dp_info", "the result is not a JSON array");
    }
    Report()["installations"] = result;
    if (result.empty()) {
        PrintLine("no database installation found");
    } else {
        std::vector<std::vector<std::string>> rows = {{"type", "version", "directories", "source"}};
        for (const Json::Value& installation : result) {
            std::string source = Text(installation["source"]);
            const std::string service = Text(installation["service"]);
            if (!service.empty()) {
                source += (source.empty() ? "service " : " (service ") + service + (source.empty() ? "" : ")");
            }
            rows.push_back(
                {Text(installation["type"]), Text(installation["ver"]), Joined(installation["data"]), source});
        }
        PrintTable(rows);
    }
    if (verbose) {
        ReportDiagnostics(module.module, releaseDpInfo);
    }
    return 0;
}
