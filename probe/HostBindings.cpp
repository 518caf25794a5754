#include "HostBindings.h"

#include "CommandLine.h"
#include "Diagnostics.h"
#include "LuaSandbox.h"
#include "MachineText.h"
#include "Wtf8.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

// A value built by the C++ half of a call, pushed afterwards.
struct LuaValue {
    enum class Kind { Nil, Boolean, Integer, String, Array, Table };
    Kind kind = Kind::Nil;
    bool boolean = false;
    std::int64_t integer = 0;
    std::string text;
    std::vector<std::string> names;  // Table: the member names, matching items
    std::vector<LuaValue> items;     // Array elements or Table member values

    static LuaValue Text(std::string value)
    {
        LuaValue v;
        v.kind = Kind::String;
        v.text = std::move(value);
        return v;
    }
    static LuaValue Bool(bool value)
    {
        LuaValue v;
        v.kind = Kind::Boolean;
        v.boolean = value;
        return v;
    }
    void Member(std::string name, LuaValue value)
    {
        kind = Kind::Table;
        names.push_back(std::move(name));
        items.push_back(std::move(value));
    }
};

using Results = std::vector<LuaValue>;

void Push(lua_State* L, const LuaValue& value)
{
    luaL_checkstack(L, 3, "host result too deep");
    switch (value.kind) {
    case LuaValue::Kind::Nil:
        lua_pushnil(L);
        break;
    case LuaValue::Kind::Boolean:
        lua_pushboolean(L, value.boolean ? 1 : 0);
        break;
    case LuaValue::Kind::Integer:
        lua_pushinteger(L, static_cast<lua_Integer>(value.integer));
        break;
    case LuaValue::Kind::String:
        lua_pushlstring(L, value.text.data(), value.text.size());
        break;
    case LuaValue::Kind::Array:
        lua_createtable(L, static_cast<int>(value.items.size()), 0);
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            Push(L, value.items[i]);
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        break;
    case LuaValue::Kind::Table:
        lua_createtable(L, 0, static_cast<int>(value.items.size()));
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            lua_pushlstring(L, value.names[i].data(), value.names[i].size());
            Push(L, value.items[i]);
            lua_rawset(L, -3);
        }
        break;
    }
}

int PushResults(lua_State* L)
{
    const auto* results = static_cast<const Results*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_checkstack(L, static_cast<int>(results->size()) + 1, "too many host results");
    for (const LuaValue& value : *results) {
        Push(L, value);
    }
    return static_cast<int>(results->size());
}

enum class Outcome { Pushed, PushRaised, HostFailed, NoMemory, Threw };

// The C++ half: every object with a destructor lives in this frame, and nothing in
// it raises a Lua error (the push runs in its own protected call). An exception is
// reported as what it is: running out of memory, or the text of any other.
template <typename Work>
Outcome Compute(lua_State* L, Work& work, char (&failure)[160])
{
    try {
        Results results;
        const HostStatus status = work(results);
        if (status == HostStatus::Failed) {
            return Outcome::HostFailed;
        }
        if (status == HostStatus::Missing) {
            results.assign(1, LuaValue());
        }
        lua_pushcfunction(L, PushResults);
        lua_pushlightuserdata(L, &results);
        return lua_pcall(L, 1, LUA_MULTRET, 0) == LUA_OK ? Outcome::Pushed : Outcome::PushRaised;
    } catch (const std::bad_alloc&) {
        return Outcome::NoMemory;
    } catch (const std::exception& e) {
        std::snprintf(failure, sizeof(failure), "failed: %s", e.what());
        return Outcome::Threw;
    } catch (...) {
        std::snprintf(failure, sizeof(failure), "failed: an exception that is not a std::exception");
        return Outcome::Threw;
    }
}

// One host call: the limits of the sandbox are looked at before the call (a run
// past its deadline makes no further call) and after it (a call that took the run
// past its deadline ends it).
template <typename Work>
int Answer(lua_State* L, const char* function, const char* subject, Work work)
{
    luaL_checkstack(L, 4, "host call");
    LuaSandbox::RaiseIfExceeded(L);
    const int base = lua_gettop(L);
    char failure[160];
    failure[0] = '\0';
    switch (Compute(L, work, failure)) {
    case Outcome::Pushed:
        LuaSandbox::RaiseIfExceeded(L);
        return lua_gettop(L) - base;
    case Outcome::PushRaised:
        return lua_error(L);
    case Outcome::HostFailed:
        return luaL_error(L, "host.%s: could not read %s", function, subject);
    case Outcome::Threw:
        return luaL_error(L, "host.%s: %s", function, failure);
    case Outcome::NoMemory:
        break;
    }
    return luaL_error(L, "host.%s: out of memory", function);
}

IHostApi* Host(lua_State* L)
{
    return static_cast<IHostApi*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// A text argument: a string of UTF-8 (lone surrogates included, see Wtf8.h)
// without zero bytes, which would cut a path or a registry name short on the way
// to the system.
const char* CheckText(lua_State* L, int index)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    if (std::strlen(text) != length) {
        luaL_argerror(L, index, "text holds a zero byte");
    }
    if (!IsWtf8(text, length)) {
        luaL_argerror(L, index, "text is not UTF-8");
    }
    return text;
}

RegView CheckView(lua_State* L, int index)
{
    const lua_Integer view = luaL_checkinteger(L, index);
    if (view != 64 && view != 32) {
        luaL_argerror(L, index, "view must be 64 or 32");
    }
    return view == 64 ? RegView::View64 : RegView::View32;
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
        value.kind = LuaValue::Kind::Integer;
        value.integer = data.number;
        return true;
    case RegData::Kind::MultiString:
        value.kind = LuaValue::Kind::Array;
        for (const std::string& s : data.strings) {
            if (!Fits(host, s, what + " (one of its strings)")) {
                return false;
            }
            value.items.push_back(LuaValue::Text(s));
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

int RegSubkeys(lua_State* L)
{
    const RegView view = CheckView(L, 1);
    const char* path = CheckText(L, 2);
    IHostApi* host = Host(L);
    return Answer(L, "reg_subkeys", path, [&](Results& results) {
        std::vector<std::string> names;
        const HostStatus status = host->RegSubkeys(view, path, names);
        if (status != HostStatus::Ok) {
            return status;
        }
        LuaValue array;
        array.kind = LuaValue::Kind::Array;
        std::size_t bytes = 0;
        for (std::string& name : names) {
            bytes += name.size() + kEntryOverhead;
            if (bytes > kMaxListBytes) {
                host->Log("the subkeys of " + RegName(view, path) + " are too many to be read whole");
                return HostStatus::Failed;
            }
            if (Fits(host, name, "a subkey name of " + RegName(view, path))) {
                array.items.push_back(LuaValue::Text(std::move(name)));
            }
        }
        results.push_back(std::move(array));
        return HostStatus::Ok;
    });
}

// An optional flag: absent, nil or a boolean.
bool CheckFlag(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index)) {
        return false;
    }
    luaL_checktype(L, index, LUA_TBOOLEAN);
    return lua_toboolean(L, index) != 0;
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
        if (status != HostStatus::Ok) {
            return status;
        }
        LuaValue table;
        table.kind = LuaValue::Kind::Table;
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
        if (status != HostStatus::Ok) {
            return status;
        }
        LuaValue value;
        if (!FromRegData(host, data, "the value \"" + Shown(name) + "\" of " + RegName(view, path), value)) {
            return HostStatus::Missing;
        }
        results.push_back(std::move(value));
        return HostStatus::Ok;
    });
}

int Services(lua_State* L)
{
    IHostApi* host = Host(L);
    return Answer(L, "services", "the service manager", [&](Results& results) {
        std::vector<ServiceEntry> services;
        const HostStatus status = host->Services(services);
        if (status == HostStatus::Failed) {
            return status;
        }
        LuaValue array;
        array.kind = LuaValue::Kind::Array;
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
            LuaValue entry;
            entry.Member("name", LuaValue::Text(std::move(service.name)));
            entry.Member("display", LuaValue::Text(std::move(service.display)));
            entry.Member("binary", LuaValue::Text(std::move(service.binary)));
            entry.Member("start", LuaValue::Text(std::move(service.start)));
            entry.Member("state", LuaValue::Text(std::move(service.state)));
            array.items.push_back(std::move(entry));
        }
        results.push_back(std::move(array));
        // No services is an empty list, not a missing one.
        return HostStatus::Ok;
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
        if (status != HostStatus::Ok) {
            return status;
        }
        LuaValue table;
        table.kind = LuaValue::Kind::Table;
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

// An optional text argument: absent or nil gives null.
const char* OptionalText(lua_State* L, int index, std::size_t& length)
{
    length = 0;
    return lua_isnoneornil(L, index) ? nullptr : luaL_checklstring(L, index, &length);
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
