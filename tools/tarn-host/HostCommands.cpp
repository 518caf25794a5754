#include "HostCommands.h"

#include <windows.h>

#include "ClientFiles.h"
#include "HostOutput.h"
#include "ModuleChecks.h"
#include "host_view.h"

#include <json/json.h>

#include <cstdio>
#include <cwchar>
#include <sstream>
#include <string>

namespace {

std::string Number(long long value) { return std::to_string(value); }

std::string Pointer(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(p)));
    return text;
}

// The loaded plug-in and its collector; the collector goes back through
// ReleaseObject when the command ends, as the client hands it back.
class PluginSession {
public:
    PluginSession() = default;
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;
    ~PluginSession() { Release(); }

    // Loads the DLL and resolves both exports; on failure prints the line and
    // returns false.
    bool Load(const std::wstring& dllPath)
    {
        const std::wstring shown = dllPath.empty() ? std::wstring(L"TarnCollect.dll beside tarn-host.exe") : dllPath;
        if (!host_load(&plugin_, dllPath.empty() ? nullptr : dllPath.c_str())) {
            const DWORD error = GetLastError();
            if (plugin_.module == nullptr) {
                Fail("load", "cannot load " + Utf8(shown) + " (error " + Number(error) + ")");
            } else {
                Fail("load", Utf8(shown) + " does not export CreateObject and ReleaseObject");
            }
            return false;
        }
        return true;
    }

    // CreateObject with the plug-in identifier; on failure prints the line.
    bool Create()
    {
        object_ = host_create(&plugin_);
        if (object_ == nullptr) {
            Fail("CreateObject", "refused the plug-in identifier");
            return false;
        }
        return true;
    }

    // Load and Create.
    bool Open(const std::wstring& dllPath) { return Load(dllPath) && Create(); }

    // ReleaseObject for the collector, once.
    void Release()
    {
        if (object_ != nullptr) {
            plugin_.release(kHostPluginId, object_);
            object_ = nullptr;
        }
    }

    const HostPlugin& Plugin() const { return plugin_; }
    void* Object() const { return object_; }

private:
    HostPlugin plugin_{};
    void* object_ = nullptr;
};

// The "file" member of the answer, or empty when the answer is not an object
// holding that string.
std::string AnswerFile(const std::string& answer)
{
    try {
        Json::Value value;
        if (!Json::Reader().parse(answer, value, false) || !value.isObject() || !value.isMember("file") ||
            !value["file"].isString()) {
            return std::string();
        }
        return value["file"].asString();
    } catch (...) {  // a call into jsoncpp: an answer it cannot read names no file
        return std::string();
    }
}

std::string RunModeHint(const ClientFiles& files)
{
    const std::wstring text = ReadRunModeText(files);
    if (text != L"1") {
        return "; collection is switched off (db_runmode " + (text.empty() ? std::string("not set") : Utf8(text)) +
               " in " + Utf8(files.RunModeFile()) + "): run 'tarn-host runmode on' first";
    }
    return "; see the client's log";
}

std::wstring ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path, length);
}

struct VersionInfo {
    bool known = false;
    std::string version;       // "major.minor.patch.build", or why it is unknown
    std::string specialBuild;  // the SpecialBuild text, empty when there is none
};

// The version resource of a loaded module: its file version and, for a build
// that trusts development module keys, the SpecialBuild text.
VersionInfo ModuleVersion(HMODULE module)
{
    VersionInfo info;
    const std::wstring path = ModulePath(module);
    if (path.empty()) {
        info.version = "unknown (module path not readable)";
        return info;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        info.version = "unknown (no version resource)";
        return info;
    }
    std::string data(size, '\0');
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, &data[0]) ||
        !VerQueryValueW(&data[0], L"\\", reinterpret_cast<void**>(&fixed), &fixedLength) || fixed == nullptr ||
        fixedLength < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
        info.version = "unknown (unreadable version resource)";
        return info;
    }
    info.known = true;
    info.version = Number(HIWORD(fixed->dwFileVersionMS)) + "." + Number(LOWORD(fixed->dwFileVersionMS)) + "." +
                   Number(HIWORD(fixed->dwFileVersionLS)) + "." + Number(LOWORD(fixed->dwFileVersionLS));
    // The strings of the first translation the resource names.
    struct Translation {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    UINT translationLength = 0;
    wchar_t* text = nullptr;
    UINT textLength = 0;
    if (VerQueryValueW(&data[0], L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                       &translationLength) &&
        translation != nullptr && translationLength >= sizeof(Translation)) {
        wchar_t query[64];
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\SpecialBuild", translation->language,
                 translation->codePage);
        if (VerQueryValueW(&data[0], query, reinterpret_cast<void**>(&text), &textLength) && text != nullptr &&
            textLength > 0) {
            info.specialBuild = Utf8(std::wstring(text, wcsnlen(text, textLength)));
        }
    }
    return info;
}

Json::Value PathOrNull(const std::wstring& path) { return path.empty() ? Json::Value() : Json::Value(Utf8(path)); }

// After Init returned false: the plug-in's steps of Init repeated with the keys it
// trusts, so that the failure line says which one stopped it.
int FailInit(HMODULE plugin, const ClientFiles& files)
{
    const std::wstring probe = files.ProbeModule();
    if (files.pelorHostRoot.empty()) {
        return Fail("Init",
                    "returned false: the scripting module is " + std::string(StopReason(ModuleStop::Missing)) +
                        " (App Paths PelorHost.exe has no Path)",
                    StopReason(ModuleStop::Missing));
    }
    if (!PathExists(probe)) {
        return Fail("Init", "returned false: " + Utf8(probe) + " is " + StopReason(ModuleStop::Missing),
                    StopReason(ModuleStop::Missing));
    }
    TrustedKeys keys;
    std::string problem;
    if (!ReadTrustedKeys(plugin, &keys, &problem)) {
        return Fail("Init", "returned false; the scripting module's checks cannot be repeated: " + problem);
    }
    const ScriptingModule module = LoadScriptingModule(probe, keys);
    if (module.stop == ModuleStop::None) {
        return Fail("Init", "returned false, though " + Utf8(probe) +
                                " passes the plug-in's checks here; see the client's log");
    }
    return Fail("Init", "returned false: " + module.detail, StopReason(module.stop));
}

// A JSON text as a value, or the text itself when it is not JSON.
Json::Value ParsedOrText(const std::string& text)
{
    try {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(text);
        if (Json::parseFromStream(builder, in, &value, &errors)) {
            return value;
        }
    } catch (...) {  // a call into jsoncpp: what it cannot read is shown as text
    }
    return Json::Value(text);
}

}  // namespace

int RunCollect(const std::wstring& dllPath)
{
    PluginSession session;
    if (!session.Open(dllPath)) {
        return 1;
    }
    const ClientFiles files = ReadClientFiles();
    if (!host_init(session.Object(), 0)) {
        return FailInit(session.Plugin().module, files);
    }
    char* buffer = nullptr;
    if (!host_collect_info(session.Object(), &buffer)) {
        return Fail("CollectInfo", "returned false" + RunModeHint(files));
    }
    const std::string answer = buffer != nullptr ? std::string(buffer) : std::string();

    PrintLine("== answer");
    PrintText(answer);
    Report()["answer"] = ParsedOrText(answer);

    int status = 0;
    const std::wstring documentPath = FromUtf8(AnswerFile(answer));
    std::string document;
    if (documentPath.empty()) {
        status = Fail("answer", "is not a JSON object with a \"file\" string");
    } else if (!ReadWholeFile(documentPath, &document)) {
        status = Fail("stored document", "cannot read " + Utf8(documentPath) + " (error " + Number(GetLastError()) + ")");
    } else {
        PrintLine("== stored document " + Utf8(documentPath));
        PrintText(document);
        Json::Value stored(Json::objectValue);
        stored["file"] = Utf8(documentPath);
        stored["document"] = ParsedOrText(document);
        Report()["stored_document"] = stored;
    }

    if (!host_release_info(session.Object(), buffer)) {
        status = Fail("ReleaseInfo", "returned false");
    }
    session.Release();
    return status;
}

int RunRunMode(const std::wstring& dllPath, bool on)
{
    PluginSession session;
    if (!session.Open(dllPath)) {
        return 1;
    }
    const int value = on ? 1 : 0;
    if (!host_set_context(session.Object(), L"db_runmode", &value, static_cast<int>(sizeof(value)))) {
        return Fail("SetContext", "\"db_runmode\" returned false");
    }
    const ClientFiles files = ReadClientFiles();
    PrintLine(std::string("db_runmode ") + (on ? "1: collection switched on" : "0: collection switched off"));
    Report()["db_runmode"] = on ? 1 : 0;
    // The plug-in answers true even when it could not persist the switch; a later
    // process would then start with the old setting.
    const bool persisted = ReadRunModeText(files) == (on ? L"1" : L"0");
    Report()["persisted"] = persisted;
    Report()["run_mode_file"] = Utf8(files.RunModeFile());
    if (!persisted) {
        Warn("the switch holds for this process only: " + Utf8(files.RunModeFile()) +
             " does not hold the new value (is its folder missing?)");
    } else {
        PrintLine("persisted in " + Utf8(files.RunModeFile()));
    }
    return 0;
}

int RunDeleteData(const std::wstring& dllPath)
{
    PluginSession session;
    if (!session.Open(dllPath)) {
        return 1;
    }
    const ClientFiles files = ReadClientFiles();
    const int value = 1;
    if (!host_set_context(session.Object(), L"del_kv_ds_ext_file", &value, static_cast<int>(sizeof(value)))) {
        return Fail("SetContext", "\"del_kv_ds_ext_file\" returned false: no data file at " +
                                      Utf8(files.DataFile()));
    }
    PrintLine("data file removed: " + Utf8(files.DataFile()));
    Report()["removed"] = Utf8(files.DataFile());
    return 0;
}

int RunInfo(const std::wstring& dllPath)
{
    PluginSession session;
    if (!session.Load(dllPath)) {
        return 1;
    }
    const HMODULE module = session.Plugin().module;
    Json::Value plugin(Json::objectValue);
    plugin["file"] = PathOrNull(ModulePath(module));
    // The identifier is compared exactly: a decorated one must be refused and the
    // out pointer left as it was.
    void* const sentinel = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5A5A5A5A));
    void* refused = sentinel;
    const int decorated = session.Plugin().create(L"{F01252FD-6B60-43b9-90FE-492D215BC358}", &refused);
    if (decorated != 0 || refused != sentinel) {
        return Fail("CreateObject", "accepted the identifier in braces");
    }
    if (!session.Create()) {
        return 1;
    }
    PrintLine(L"plug-in identifier " + std::wstring(kHostPluginId) + L": accepted (a decorated one is refused)");
    PrintLine("collector " + Pointer(session.Object()));
    plugin["identifier"] = Utf8(kHostPluginId);
    plugin["identifier_accepted"] = true;
    plugin["decorated_identifier_refused"] = true;
    plugin["collector"] = Pointer(session.Object());
    int fixed = 0;
    if (!host_get_fixed_value(session.Object(), &fixed)) {
        return Fail("GetFixedValue", "returned false");
    }
    PrintLine("GetFixedValue: " + Number(fixed));
    plugin["fixed_value"] = fixed;
    const VersionInfo version = ModuleVersion(module);
    PrintLine("plug-in version " + version.version);
    plugin["version"] = version.known ? Json::Value(version.version) : Json::Value();
    if (!version.specialBuild.empty()) {
        PrintLine("plug-in special build: " + version.specialBuild);
    }
    plugin["special_build"] = version.specialBuild.empty() ? Json::Value() : Json::Value(version.specialBuild);
    Report()["plugin"] = plugin;

    // The keys the plug-in trusts, from its resource; every client module is then
    // checked with them as the plug-in checks it before loading.
    TrustedKeys keys;
    std::string keyProblem;
    const bool haveKeys = ReadTrustedKeys(module, &keys, &keyProblem);
    if (haveKeys) {
        for (int index = 0; index < 2; ++index) {
            PrintLine("module key " + Number(index) + ": sha256 " + keys.fingerprints[index]);
        }
        if (keys.development) {
            PrintLine("module keys: development keys made on a build machine (not for the client's machines)");
        }
        Report()["module_keys"] = TrustedKeysJson(keys);
    } else {
        Report()["module_keys"] = Json::Value();
    }

    const ClientFiles files = ReadClientFiles();
    auto root = [](const char* exe, const std::wstring& value) {
        PrintLine(std::string("App Paths ") + exe + " Path: " + (value.empty() ? "(missing)" : Utf8(value)));
    };
    root("PelorHost.exe", files.pelorHostRoot);
    root("HxTray.exe", files.hxTrayRoot);
    Json::Value roots(Json::objectValue);
    roots["PelorHost.exe"] = PathOrNull(files.pelorHostRoot);
    roots["HxTray.exe"] = PathOrNull(files.hxTrayRoot);
    Report()["roots"] = roots;

    const struct {
        const char* what;
        std::wstring path;
    } modules[] = {
        {"scripting module", files.ProbeModule()},
        {"logging library", files.LogLibrary()},
    };
    Report()["modules"] = Json::Value(Json::arrayValue);
    for (const auto& entry : modules) {
        Json::Value item(Json::objectValue);
        item["role"] = entry.what;
        item["path"] = Utf8(entry.path);
        const bool exists = PathExists(entry.path);
        item["exists"] = exists;
        std::string verdict = exists ? "" : " (missing)";
        if (exists && haveKeys) {
            const SignatureCheck check = CheckModuleSignature(entry.path, keys);
            item["signature"] = check.ToJson();
            verdict = ": " + check.Text();
        } else {
            item["signature"] = Json::Value();
        }
        PrintLine(std::string(entry.what) + ": " + Utf8(entry.path) + verdict);
        Report()["modules"].append(item);
    }

    const struct {
        const char* what;
        std::wstring path;
    } entries[] = {
        {"rules file", files.RulesFile()},
        {"mapping file", files.MappingFile()},
        {"run-mode file", files.RunModeFile()},
        {"data file", files.DataFile()},
    };
    Report()["files"] = Json::Value(Json::arrayValue);
    for (const auto& entry : entries) {
        const bool exists = PathExists(entry.path);
        PrintLine(std::string(entry.what) + ": " + Utf8(entry.path) + (exists ? "" : " (missing)"));
        Json::Value item(Json::objectValue);
        item["role"] = entry.what;
        item["path"] = Utf8(entry.path);
        item["exists"] = exists;
        Report()["files"].append(item);
    }
    const std::wstring runMode = ReadRunModeText(files);
    PrintLine("db_runmode: " + (runMode.empty() ? std::string("not set (collection off)") : Utf8(runMode)));
    Report()["db_runmode"] = runMode.empty() ? Json::Value() : Json::Value(Utf8(runMode));
    if (!haveKeys) {
        return Fail("module keys", keyProblem + ": the client's modules cannot be checked with the plug-in's keys");
    }
    return 0;
}
