// tarn-host discover: runs the scripting module's discovery as the collector does
// (get_dp_info, then release_dp_info) and prints the installations it found.
#include "HostCommands.h"

#include <windows.h>

#include "ClientFiles.h"
#include "HostOutput.h"
#include "signature/ModuleVerify.h"

#include <json/json.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

using GetDpInfo = int(__cdecl*)(char**, int*);
using ReleaseDpInfo = int(__cdecl*)(char*);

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

int RunDiscover(const std::wstring& modulePath)
{
    std::wstring path = modulePath;
    if (path.empty()) {
        const ClientFiles files = ReadClientFiles();
        path = !files.pelorHostRoot.empty() && PathExists(files.ProbeModule()) ? files.ProbeModule()
                                                                                : BesideThisProgram(L"probe\\ProbeLua.dll");
    }
    PrintLine(L"module: " + path);
    if (!PathExists(path)) {
        return Fail("module", "no file at " + Utf8(path));
    }
    // Like the collector, load only a module that carries this build's signature.
    if (!VerifyModuleFile(path.c_str())) {
        return Fail("module", Utf8(path) + " has no module signature this build trusts");
    }
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        return Fail("module", "cannot load " + Utf8(path) + " (error " + std::to_string(GetLastError()) + ")");
    }
    const auto getDpInfo =
        reinterpret_cast<GetDpInfo>(reinterpret_cast<void*>(GetProcAddress(module, "get_dp_info")));
    const auto releaseDpInfo =
        reinterpret_cast<ReleaseDpInfo>(reinterpret_cast<void*>(GetProcAddress(module, "release_dp_info")));
    if (getDpInfo == nullptr || releaseDpInfo == nullptr) {
        return Fail("module", Utf8(path) + " does not export get_dp_info and release_dp_info");
    }

    char* buffer = nullptr;
    int length = 0;
    getDpInfo(&buffer, &length);
    if (buffer == nullptr || length <= 0) {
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
        return Fail("get_dp_info", "the result is not a JSON array");
    }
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
