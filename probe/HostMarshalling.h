#pragma once

// What every function of the script's host API (HostBindings.h) does alike: its
// arguments checked, its C++ half run apart from Lua, its results pushed.
//
// A binding checks its arguments first; a check raises a Lua error for a wrong
// one, before any object with a destructor exists. It then hands Answer its work:
// a function that fills Results (LuaValue, plain C++ values) and gives a
// HostStatus. The work runs in a frame of its own under a catch-all and pushes
// nothing; the results are pushed afterwards in a nested protected call. So a Lua
// error never unwinds a frame that holds a C++ object, and a C++ exception never
// reaches Lua.
#include "HostApi.h"
#include "LuaSandbox.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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
    static LuaValue Integer(std::int64_t value)
    {
        LuaValue v;
        v.kind = Kind::Integer;
        v.integer = value;
        return v;
    }
    // An empty array, for Append, and an empty table, for Member.
    static LuaValue Array()
    {
        LuaValue v;
        v.kind = Kind::Array;
        return v;
    }
    static LuaValue Table()
    {
        LuaValue v;
        v.kind = Kind::Table;
        return v;
    }
    void Append(LuaValue value) { items.push_back(std::move(value)); }
    void Member(std::string name, LuaValue value)
    {
        kind = Kind::Table;
        names.push_back(std::move(name));
        items.push_back(std::move(value));
    }
};

// The results of one call, in order.
using Results = std::vector<LuaValue>;

// Pushes results in a protected call of its own: true with them on the stack;
// false with the error there when pushing raised (out of memory, nesting too
// deep). Raises nothing itself; the caller has made room for two slots.
bool PushResults(lua_State* L, const Results& results);

// Argument checks. Each raises a Lua error (argument index, what is wrong) for an
// argument of the wrong kind.
//
// A text: a string of UTF-8 (lone surrogates included, see Wtf8.h) without zero
// bytes, which would cut a path or a registry name short on the way to the system.
const char* CheckText(lua_State* L, int index);
// A registry view: 64 or 32.
RegView CheckView(lua_State* L, int index);
// An optional flag: absent, nil or a boolean.
bool CheckFlag(lua_State* L, int index);
// An optional string of any bytes: absent or nil gives null and length 0.
const char* OptionalText(lua_State* L, int index, std::size_t& length);

// One host call of function, whose work is work (a function of Results& giving
// a HostStatus): Ok pushes the results, Missing pushes nil, Failed raises
// "host.<function>: could not read <subject>". A C++ exception raises
// "host.<function>: out of memory" when memory ran out and
// "host.<function>: failed: <its text>" for any other. The limits of the sandbox
// are looked at before the call (a run past its deadline makes no further call)
// and after it (a call that took the run past its deadline ends it). Gives the
// number of results for the binding to return.
template <typename Work>
int Answer(lua_State* L, const char* function, const char* subject, Work work);

// ---- implementation --------------------------------------------------------

namespace host_call_detail {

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
        return PushResults(L, results) ? Outcome::Pushed : Outcome::PushRaised;
    } catch (const std::bad_alloc&) {  // no C++ exception may reach Lua: out of memory raises as such
        return Outcome::NoMemory;
    } catch (const std::exception& e) {
        std::snprintf(failure, sizeof(failure), "failed: %s", e.what());
        return Outcome::Threw;
    } catch (...) {  // no C++ exception may reach Lua: any other raises as a failed call
        std::snprintf(failure, sizeof(failure), "failed: an exception that is not a std::exception");
        return Outcome::Threw;
    }
}

}  // namespace host_call_detail

template <typename Work>
int Answer(lua_State* L, const char* function, const char* subject, Work work)
{
    // Lua errors leave this frame by longjmp: what lives in it has no destructor
    // to be skipped, so the work may hold references only.
    static_assert(std::is_trivially_destructible<Work>::value, "the work of a host call holds references only");
    using host_call_detail::Outcome;
    luaL_checkstack(L, 4, "host call");
    LuaSandbox::RaiseIfExceeded(L);
    const int base = lua_gettop(L);
    char failure[160];
    failure[0] = '\0';
    switch (host_call_detail::Compute(L, work, failure)) {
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
