#include "HostCommands.h"

#include <windows.h>

#include "ClientFiles.h"
#include "HostOutput.h"
#include "host_view.h"

#include <json/json.h>

#include <cstdio>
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
    } catch (...) {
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

// The file version of a loaded module from its version resource, as
// "major.minor.patch.build", or a note that it has none.
std::string ModuleVersion(HMODULE module)
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return "unknown (module path not readable)";
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        return "unknown (no version resource)";
    }
    std::string data(size, '\0');
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedLength = 0;
    if (!GetFileVersionInfoW(path, 0, size, &data[0]) ||
        !VerQueryValueW(&data[0], L"\\", reinterpret_cast<void**>(&fixed), &fixedLength) || fixed == nullptr ||
        fixedLength < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
        return "unknown (unreadable version resource)";
    }
    return Number(HIWORD(fixed->dwFileVersionMS)) + "." + Number(LOWORD(fixed->dwFileVersionMS)) + "." +
           Number(HIWORD(fixed->dwFileVersionLS)) + "." + Number(LOWORD(fixed->dwFileVersionLS));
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
        const std::wstring probe = files.ProbeModule();
        return Fail("Init", "returned false: " + Utf8(probe) +
                                (PathExists(probe) ? " was refused by its signature check or lacks its exports"
                                                   : " is missing"));
    }
    char* buffer = nullptr;
    if (!host_collect_info(session.Object(), &buffer)) {
        return Fail("CollectInfo", "returned false" + RunModeHint(files));
    }
    const std::string answer = buffer != nullptr ? std::string(buffer) : std::string();

    PrintLine("== answer");
    PrintText(answer);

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
    // The plug-in answers true even when it could not persist the switch; a later
    // process would then start with the old setting.
    if (ReadRunModeText(files) != (on ? L"1" : L"0")) {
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
    return 0;
}

int RunInfo(const std::wstring& dllPath)
{
    PluginSession session;
    if (!session.Load(dllPath)) {
        return 1;
    }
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
    int fixed = 0;
    if (!host_get_fixed_value(session.Object(), &fixed)) {
        return Fail("GetFixedValue", "returned false");
    }
    PrintLine("GetFixedValue: " + Number(fixed));
    PrintLine("plug-in version " + ModuleVersion(session.Plugin().module));

    const ClientFiles files = ReadClientFiles();
    auto root = [](const char* exe, const std::wstring& value) {
        PrintLine(std::string("App Paths ") + exe + " Path: " + (value.empty() ? "(missing)" : Utf8(value)));
    };
    root("PelorHost.exe", files.pelorHostRoot);
    root("HxTray.exe", files.hxTrayRoot);
    const struct {
        const char* what;
        std::wstring path;
    } entries[] = {
        {"scripting module", files.ProbeModule()}, {"logging library", files.LogLibrary()},
        {"rules file", files.RulesFile()},         {"mapping file", files.MappingFile()},
        {"run-mode file", files.RunModeFile()},    {"data file", files.DataFile()},
    };
    for (const auto& entry : entries) {
        PrintLine(std::string(entry.what) + ": " + Utf8(entry.path) + (PathExists(entry.path) ? "" : " (missing)"));
    }
    const std::wstring runMode = ReadRunModeText(files);
    PrintLine("db_runmode: " + (runMode.empty() ? std::string("not set (collection off)") : Utf8(runMode)));
    return 0;
}
