#include "HostBindings.h"

#include "CommandLine.h"

#include <cstring>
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
    void Member(const char* name, LuaValue value)
    {
        kind = Kind::Table;
        names.emplace_back(name);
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

enum class Outcome { Pushed, PushRaised, HostFailed, NoMemory };

// The C++ half: every object with a destructor lives in this frame, and nothing in
// it raises a Lua error (the push runs in its own protected call).
template <typename Work>
Outcome Compute(lua_State* L, Work& work)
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
    } catch (...) {
        return Outcome::NoMemory;
    }
}

template <typename Work>
int Answer(lua_State* L, const char* function, const char* subject, Work work)
{
    luaL_checkstack(L, 4, "host call");
    const int base = lua_gettop(L);
    switch (Compute(L, work)) {
    case Outcome::Pushed:
        return lua_gettop(L) - base;
    case Outcome::PushRaised:
        return lua_error(L);
    case Outcome::HostFailed:
        return luaL_error(L, "host.%s: could not read %s", function, subject);
    case Outcome::NoMemory:
        break;
    }
    return luaL_error(L, "host.%s: out of memory", function);
}

IHostApi* Host(lua_State* L)
{
    return static_cast<IHostApi*>(lua_touserdata(L, lua_upvalueindex(1)));
}

bool IsUtf8(const char* text, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (length - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// A text argument: a string of UTF-8 without zero bytes, which would cut a path or
// a registry name short on the way to the system.
const char* CheckText(lua_State* L, int index)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    if (std::strlen(text) != length) {
        luaL_argerror(L, index, "text holds a zero byte");
    }
    if (!IsUtf8(text, length)) {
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

LuaValue FromRegData(const RegData& data)
{
    LuaValue value;
    switch (data.kind) {
    case RegData::Kind::String:
        return LuaValue::Text(data.text);
    case RegData::Kind::Integer:
        value.kind = LuaValue::Kind::Integer;
        value.integer = data.number;
        return value;
    case RegData::Kind::MultiString:
        value.kind = LuaValue::Kind::Array;
        for (const std::string& s : data.strings) {
            value.items.push_back(LuaValue::Text(s));
        }
        return value;
    }
    return value;
}

int RegSubkeys(lua_State* L)
{
    const RegView view = CheckView(L, 1);
    const char* path = CheckText(L, 2);
    IHostApi* host = Host(L);
    return Answer(L, "reg_subkeys", path, [&](Results& results) {
        std::vector<std::string> names;
        const HostStatus status = host->RegSubkeys(view, path, names);
        LuaValue array;
        array.kind = LuaValue::Kind::Array;
        for (std::string& name : names) {
            array.items.push_back(LuaValue::Text(std::move(name)));
        }
        results.push_back(std::move(array));
        return status;
    });
}

int RegValues(lua_State* L)
{
    const RegView view = CheckView(L, 1);
    const char* path = CheckText(L, 2);
    IHostApi* host = Host(L);
    return Answer(L, "reg_values", path, [&](Results& results) {
        std::vector<std::pair<std::string, RegData>> values;
        const HostStatus status = host->RegValues(view, path, values);
        LuaValue table;
        table.kind = LuaValue::Kind::Table;
        for (const auto& value : values) {
            table.Member(value.first.c_str(), FromRegData(value.second));
        }
        results.push_back(std::move(table));
        return status;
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
        results.push_back(FromRegData(data));
        return status;
    });
}

int Services(lua_State* L)
{
    IHostApi* host = Host(L);
    return Answer(L, "services", "the service manager", [&](Results& results) {
        std::vector<ServiceEntry> services;
        const HostStatus status = host->Services(services);
        LuaValue array;
        array.kind = LuaValue::Kind::Array;
        for (ServiceEntry& service : services) {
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
        return status == HostStatus::Missing ? HostStatus::Ok : status;
    });
}

int SplitCommandLineBinding(lua_State* L)
{
    const char* line = CheckText(L, 1);
    IHostApi* host = Host(L);
    return Answer(L, "split_command_line", "the command line", [&](Results& results) {
        std::string exe;
        std::string args;
        if (!SplitCommandLine(line, [host](const std::string& path) { return host->FileExists(path); }, exe,
                              args)) {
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
        FileVersionData version;
        const HostStatus status = host->FileVersion(path, version);
        LuaValue table;
        table.kind = LuaValue::Kind::Table;
        if (version.hasFile) {
            table.Member("file", LuaValue::Text(std::move(version.file)));
        }
        if (version.hasProduct) {
            table.Member("product", LuaValue::Text(std::move(version.product)));
        }
        results.push_back(std::move(table));
        return status;
    });
}

int FileExists(lua_State* L)
{
    const char* path = CheckText(L, 1);
    IHostApi* host = Host(L);
    return Answer(L, "file_exists", path, [&](Results& results) {
        results.push_back(LuaValue::Bool(host->FileExists(path)));
        return HostStatus::Ok;
    });
}

int DirExists(lua_State* L)
{
    const char* path = CheckText(L, 1);
    IHostApi* host = Host(L);
    return Answer(L, "dir_exists", path, [&](Results& results) {
        results.push_back(LuaValue::Bool(host->DirExists(path)));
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

}  // namespace

void OpenHostApi(lua_State* L, IHostApi* host)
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
        {nullptr, nullptr},
    };
    lua_createtable(L, 0, 9);
    lua_pushlightuserdata(L, host);
    luaL_setfuncs(L, kFunctions, 1);
    lua_setglobal(L, "host");
}
