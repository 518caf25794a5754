// The functions of the script's host API. Each checks its arguments, calls the
// host and shapes the answer as the script sees it (HostBindings.h); what they
// share, from argument checks to pushing results, is in HostMarshalling.h.
#include "HostBindings.h"

#include "CommandLine.h"
#include "Diagnostics.h"
#include "HostMarshalling.h"
#include "MachineText.h"
#include "Wtf8.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

IHostApi* Host(lua_State* L)
{
    return static_cast<IHostApi*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// At most the first 160 bytes of text, for a note.
std::string Shown(const std::string& text)
{
    return text.size() <= 160 ? text : text.substr(0, 160) + "...";
}

// Whether text is within the limit for a name or path; a note names what is left
// out when it is not.
bool Fits(IHostApi* host, const std::string& text, const std::string& what)
{
    if (Utf16Length(text) <= kMaxTextUnits) {
        return true;
    }
    host->Log("left out: " + what + " is longer than 32767 characters");
    return false;
}

std::string RegName(RegView view, const std::string& path)
{
    return std::string(view == RegView::View64 ? "HKLM64\\" : "HKLM32\\") + Shown(path);
}

// A registry value as the script sees it: REG_EXPAND_SZ expanded from the
// machine's folders. False, with a note, when the value is left out: a text too
// long, or a reference to anything else (which must give no evidence).
bool FromRegData(IHostApi* host, const RegData& data, const std::string& what, LuaValue& value)
{
    switch (data.kind) {
    case RegData::Kind::String:
        if (!Fits(host, data.text, what)) {
            return false;
        }
        value = LuaValue::Text(data.text);
        return true;
    case RegData::Kind::ExpandString: {
        MachineFolders folders;
        host->Folders(folders);
        std::string expanded;
        std::string unknown;
        if (!ExpandMachineReferences(data.text, folders, expanded, unknown)) {
            host->Log("left out: " + what + " refers to %" + Shown(unknown) +
                      "%, which is not one of the machine's folders");
            return false;
        }
        if (!Fits(host, expanded, what)) {
            return false;
        }
        value = LuaValue::Text(std::move(expanded));
        return true;
    }
    case RegData::Kind::Integer:
        value = LuaValue::Integer(data.number);
        return true;
    case RegData::Kind::MultiString:
        value = LuaValue::Array();
        for (const std::string& s : data.strings) {
            if (!Fits(host, s, what + " (one of its strings)")) {
                return false;
            }
            value.Append(LuaValue::Text(s));
        }
        return true;
    }
    return false;
}

// The bytes a value holds, for the limit of a key's values.
std::size_t TextBytes(const LuaValue& value)
{
    std::size_t bytes = value.text.size() + kEntryOverhead;
    for (const LuaValue& item : value.items) {
        bytes += TextBytes(item);
    }
    return bytes;
}

// The host's file-system queries only for paths it may look at (MachineText.h).
bool MayProbe(IHostApi* host, const std::string& path, const char* function)
{
    const char* why = WhyNotProbed(path);
    if (why == nullptr) {
        return true;
    }
    host->Log(std::string("not looked at by host.") + function + ": " + Shown(path) + " (" + why + ")");
    return false;
}

// The answers as the script sees them, from what the host gave: each fills
// results, or gives Failed or Missing for the call as a whole.

// reg_subkeys: the names, each within the limit for a name, the list within its cap.
HostStatus SubkeysAnswer(IHostApi* host, RegView view, const char* path, std::vector<std::string>& names,
                         Results& results)
{
    LuaValue array = LuaValue::Array();
    std::size_t bytes = 0;
    for (std::string& name : names) {
        bytes += name.size() + kEntryOverhead;
        if (bytes > kMaxListBytes) {
            host->Log("the subkeys of " + RegName(view, path) + " are too many to be read whole");
            return HostStatus::Failed;
        }
        if (Fits(host, name, "a subkey name of " + RegName(view, path))) {
            array.Append(LuaValue::Text(std::move(name)));
        }
    }
    results.push_back(std::move(array));
    return HostStatus::Ok;
}

// reg_values: the values the script may see, the key's values within their cap.
HostStatus ValuesAnswer(IHostApi* host, RegView view, const char* path, bool required,
                        const std::vector<std::pair<std::string, RegData>>& values, Results& results)
{
    LuaValue table = LuaValue::Table();
    std::size_t bytes = 0;
    for (const auto& entry : values) {
        const std::string what = "the value \"" + Shown(entry.first) + "\" of " + RegName(view, path);
        LuaValue value;
        if (!Fits(host, entry.first, what) || !FromRegData(host, entry.second, what, value)) {
            continue;
        }
        bytes += entry.first.size() + TextBytes(value);
        if (bytes > kMaxKeyValuesBytes) {
            host->Log((required ? "" : "left out: ") + std::string("the values of ") + RegName(view, path) +
                      " are too large in all");
            return required ? HostStatus::Failed : HostStatus::Missing;
        }
        table.Member(entry.first, std::move(value));
    }
    results.push_back(std::move(table));
    return HostStatus::Ok;
}

// reg_value: the value, when the script may see it.
HostStatus ValueAnswer(IHostApi* host, RegView view, const char* path, const char* name, const RegData& data,
                       Results& results)
{
    LuaValue value;
    if (!FromRegData(host, data, "the value \"" + Shown(name) + "\" of " + RegName(view, path), value)) {
        return HostStatus::Missing;
    }
    results.push_back(std::move(value));
    return HostStatus::Ok;
}

// services: each service whose texts are within the limit, the list within its
// cap. No services is an empty list, not a missing one.
HostStatus ServicesAnswer(IHostApi* host, std::vector<ServiceEntry>& services, Results& results)
{
    LuaValue array = LuaValue::Array();
    std::size_t bytes = 0;
    for (ServiceEntry& service : services) {
        bytes += service.name.size() + service.display.size() + service.binary.size() + service.start.size() +
                 service.state.size() + kEntryOverhead;
        if (bytes > kMaxListBytes) {
            host->Log("the services are too many to be read whole");
            return HostStatus::Failed;
        }
        const std::string what = "the service \"" + Shown(service.name) + "\"";
        if (!Fits(host, service.name, what) || !Fits(host, service.display, what + " (its display name)") ||
            !Fits(host, service.binary, what + " (its image path)")) {
            continue;
        }
        LuaValue entry = LuaValue::Table();
        entry.Member("name", LuaValue::Text(std::move(service.name)));
        entry.Member("display", LuaValue::Text(std::move(service.display)));
        entry.Member("binary", LuaValue::Text(std::move(service.binary)));
        entry.Member("start", LuaValue::Text(std::move(service.start)));
        entry.Member("state", LuaValue::Text(std::move(service.state)));
        array.Append(std::move(entry));
    }
    results.push_back(std::move(array));
    return HostStatus::Ok;
}

// file_version: the versions there are, the ProductVersion within the limit for
// a text; Missing when none is left.
HostStatus VersionAnswer(IHostApi* host, const char* path, FileVersionData& version, Results& results)
{
    LuaValue table = LuaValue::Table();
    if (version.hasFile) {
        table.Member("file", LuaValue::Text(std::move(version.file)));
    }
    if (version.hasProduct && Fits(host, version.product, "the ProductVersion of " + Shown(path))) {
        table.Member("product", LuaValue::Text(std::move(version.product)));
    }
    if (table.items.empty()) {
        return HostStatus::Missing;
    }
    results.push_back(std::move(table));
    return HostStatus::Ok;
}

int RegSubkeys(lua_State* L)
{
    const RegView view = CheckView(L, 1);
    const char* path = CheckText(L, 2);
    IHostApi* host = Host(L);
    return Answer(L, "reg_subkeys", path, [&](Results& results) {
        std::vector<std::string> names;
        const HostStatus status = host->RegSubkeys(view, path, names);
        return status == HostStatus::Ok ? SubkeysAnswer(host, view, path, names, results) : status;
    });
}

int RegValues(lua_State* L)
{
    const RegView view = CheckView(L, 1);
    const char* path = CheckText(L, 2);
    const bool required = CheckFlag(L, 3);
    IHostApi* host = Host(L);
    return Answer(L, "reg_values", path, [&](Results& results) {
        std::vector<std::pair<std::string, RegData>> values;
        const HostStatus status = host->RegValues(view, path, required, values);
        return status == HostStatus::Ok ? ValuesAnswer(host, view, path, required, values, results) : status;
    });
}

int RegValue(lua_State* L)
{
    const RegView view = CheckView(L, 1);
    const char* path = CheckText(L, 2);
    const char* name = CheckText(L, 3);
    IHostApi* host = Host(L);
    return Answer(L, "reg_value", path, [&](Results& results) {
        RegData data;
        const HostStatus status = host->RegValue(view, path, name, data);
        return status == HostStatus::Ok ? ValueAnswer(host, view, path, name, data, results) : status;
    });
}

int Services(lua_State* L)
{
    IHostApi* host = Host(L);
    return Answer(L, "services", "the service manager", [&](Results& results) {
        std::vector<ServiceEntry> services;
        const HostStatus status = host->Services(services);
        return status == HostStatus::Failed ? status : ServicesAnswer(host, services, results);
    });
}

int SplitCommandLineBinding(lua_State* L)
{
    const char* line = CheckText(L, 1);
    IHostApi* host = Host(L);
    return Answer(L, "split_command_line", "the command line", [&](Results& results) {
        std::string exe;
        std::string args;
        // Candidates the host may not look at are not there; no note for each.
        const PathProbe probe{
            [host](const std::string& path) { return WhyNotProbed(path) == nullptr && host->FileExists(path); },
            [host](const std::string& path) { return WhyNotProbed(path) == nullptr && host->DirExists(path); }};
        if (!SplitCommandLine(line, probe, exe, args)) {
            return HostStatus::Missing;
        }
        results.push_back(LuaValue::Text(std::move(exe)));
        results.push_back(LuaValue::Text(std::move(args)));
        return HostStatus::Ok;
    });
}

int FileVersion(lua_State* L)
{
    const char* path = CheckText(L, 1);
    IHostApi* host = Host(L);
    return Answer(L, "file_version", path, [&](Results& results) {
        if (!MayProbe(host, path, "file_version")) {
            return HostStatus::Missing;
        }
        FileVersionData version;
        const HostStatus status = host->FileVersion(path, version);
        return status == HostStatus::Ok ? VersionAnswer(host, path, version, results) : status;
    });
}

int FileExists(lua_State* L)
{
    const char* path = CheckText(L, 1);
    IHostApi* host = Host(L);
    return Answer(L, "file_exists", path, [&](Results& results) {
        results.push_back(LuaValue::Bool(MayProbe(host, path, "file_exists") && host->FileExists(path)));
        return HostStatus::Ok;
    });
}

int DirExists(lua_State* L)
{
    const char* path = CheckText(L, 1);
    IHostApi* host = Host(L);
    return Answer(L, "dir_exists", path, [&](Results& results) {
        results.push_back(LuaValue::Bool(MayProbe(host, path, "dir_exists") && host->DirExists(path)));
        return HostStatus::Ok;
    });
}

int Log(lua_State* L)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    IHostApi* host = Host(L);
    return Answer(L, "log", "the note", [&](Results&) {
        host->Log(std::string(text, length));
        return HostStatus::Ok;
    });
}

int SetAside(lua_State* L)
{
    std::size_t lengths[6] = {};
    const char* texts[6] = {};
    for (int i = 0; i < 3; ++i) {
        texts[i] = luaL_checklstring(L, i + 1, &lengths[i]);
    }
    for (int i = 3; i < 6; ++i) {
        texts[i] = OptionalText(L, i + 1, lengths[i]);
    }
    auto* list = static_cast<SetAsideList*>(lua_touserdata(L, lua_upvalueindex(2)));
    return Answer(L, "set_aside", "the candidate", [&](Results&) {
        auto text = [&](int i) { return std::string_view(texts[i], lengths[i]); };
        auto optional = [&](int i) {
            return texts[i] != nullptr ? std::optional<std::string_view>(text(i)) : std::nullopt;
        };
        if (list != nullptr) {
            list->Add(text(0), text(1), text(2), optional(3), optional(4), optional(5));
        }
        return HostStatus::Ok;
    });
}

}  // namespace

void OpenHostApi(lua_State* L, IHostApi* host, SetAsideList* setAside)
{
    static const luaL_Reg kFunctions[] = {
        {"reg_subkeys", RegSubkeys},
        {"reg_values", RegValues},
        {"reg_value", RegValue},
        {"services", Services},
        {"split_command_line", SplitCommandLineBinding},
        {"file_version", FileVersion},
        {"file_exists", FileExists},
        {"dir_exists", DirExists},
        {"log", Log},
        {"set_aside", SetAside},
        {nullptr, nullptr},
    };
    lua_createtable(L, 0, 10);
    lua_pushlightuserdata(L, host);
    lua_pushlightuserdata(L, setAside);
    luaL_setfuncs(L, kFunctions, 2);
    lua_setglobal(L, "host");
}
