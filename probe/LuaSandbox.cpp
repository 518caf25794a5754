#include "LuaSandbox.h"

#include <cstdlib>

namespace {

// The hook runs every kHookStep instructions while within the budget.
constexpr int kHookStep = 1000;

// A request beyond the cap is refused. Lua answers a refusal with an emergency
// collection and asks once more for the same block and size; only when that retry
// is refused too, or something else happens before it, does the cap count as
// exceeded. Frees and shrinks are never refused.
void* CappedAlloc(void* ud, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto* accounting = static_cast<LuaSandbox::Accounting*>(ud);
    // Without a block, oldSize names the kind of object, not a size.
    const std::size_t held = block != nullptr ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        accounting->used -= held;
        return nullptr;
    }
    if (newSize > held) {
        const bool retry = accounting->refusalPending && block == accounting->refusedBlock &&
                           newSize == accounting->refusedSize;
        if (accounting->refusalPending) {
            accounting->refusalPending = false;
            if (!retry) {
                accounting->memoryExceeded = true;
            }
        }
        const std::size_t growth = newSize - held;
        if (growth > accounting->cap || accounting->used + growth > accounting->cap) {
            if (retry || accounting->memoryExceeded) {
                accounting->memoryExceeded = true;
            } else {
                accounting->refusalPending = true;
                accounting->refusedBlock = block;
                accounting->refusedSize = newSize;
            }
            return nullptr;
        }
    }
    void* resized = std::realloc(block, newSize);
    if (resized == nullptr) {
        accounting->memoryExceeded = true;
        return nullptr;
    }
    accounting->used = accounting->used - held + newSize;
    return resized;
}

LuaSandbox::Accounting* AccountingOf(lua_State* L)
{
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<LuaSandbox::Accounting*>(ud);
}

// Marks what has been exceeded by now and names it (the first of memory, budget,
// time); null when nothing has. A refusal that Lua did not retry at once means it
// gave up on the request: the cap counts as exceeded.
const char* UpdateLimits(LuaSandbox::Accounting* accounting)
{
    if (accounting->refusalPending) {
        accounting->memoryExceeded = true;
    }
    if (accounting->executed > accounting->budget) {
        accounting->budgetExceeded = true;
    }
    if (!accounting->timeExceeded && std::chrono::steady_clock::now() >= accounting->deadline) {
        accounting->timeExceeded = true;
    }
    return accounting->memoryExceeded ? "memory cap exceeded"
           : accounting->budgetExceeded ? "instruction budget exhausted"
           : accounting->timeExceeded   ? "time limit exceeded"
                                        : nullptr;
}

void CountHook(lua_State* L, lua_Debug*)
{
    LuaSandbox::Accounting* accounting = AccountingOf(L);
    accounting->executed += kHookStep;
    const char* exceeded = UpdateLimits(accounting);
    if (exceeded != nullptr || accounting->closing) {
        lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "%s", accounting->closing ? "the script has ended" : exceeded);
    }
}

// setmetatable of the base library, except that a metatable with a __gc field (of
// any value, looked up raw as Lua does when it marks an object) is refused.
int SetMetatable(lua_State* L)
{
    const int type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
    if (type == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        const bool finalizer = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (finalizer) {
            return luaL_error(L, "setmetatable: metatables with __gc are not allowed here");
        }
    }
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) {
        return luaL_error(L, "cannot change a protected metatable");
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// Opens the allowed libraries and takes out of the base library what would reach
// outside text, the host's streams or the collector.
int OpenLibraries(lua_State* L)
{
    static const luaL_Reg kLibraries[] = {
        {LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_UTF8LIBNAME, luaopen_utf8},
    };
    for (const luaL_Reg& library : kLibraries) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }
    static const char* const kRemoved[] = {"dofile", "loadfile", "load", "collectgarbage", "print", "warn"};
    for (const char* name : kRemoved) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_pushcfunction(L, SetMetatable);
    lua_setglobal(L, "setmetatable");
    return 0;
}

}  // namespace

LuaSandbox::LuaSandbox(const SandboxLimits& limits)
{
    accounting_.cap = limits.memoryBytes;
    accounting_.budget = limits.instructions;
    accounting_.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.milliseconds);
    state_ = lua_newstate(CappedAlloc, &accounting_);
    if (state_ == nullptr) {
        return;
    }
    lua_sethook(state_, CountHook, LUA_MASKCOUNT, kHookStep);
    std::string error;
    if (!Call(OpenLibraries, nullptr, 0, error)) {
        lua_close(state_);
        state_ = nullptr;
    }
}

LuaSandbox::~LuaSandbox()
{
    if (state_ != nullptr) {
        // No object can have a finalizer (SetMetatable), so the close runs no code
        // of the script's; anything else that runs meanwhile ends at its first
        // instruction.
        accounting_.closing = true;
        lua_sethook(state_, CountHook, LUA_MASKCOUNT, 1);
        lua_close(state_);
    }
}

bool LuaSandbox::Call(lua_CFunction function, void* argument, int nresults, std::string& error)
{
    if (state_ == nullptr || !lua_checkstack(state_, 2)) {
        error = "no Lua state";
        return false;
    }
    const int base = lua_gettop(state_);
    lua_pushcfunction(state_, function);
    lua_pushlightuserdata(state_, argument);
    return Finish(lua_pcall(state_, 1, nresults, 0), base, error);
}

bool LuaSandbox::CallTop(int nresults, std::string& error)
{
    if (state_ == nullptr || lua_gettop(state_) < 2) {
        error = "no Lua state";
        return false;
    }
    const int base = lua_gettop(state_) - 2;
    return Finish(lua_pcall(state_, 1, nresults, 0), base, error);
}

bool LuaSandbox::Finish(int status, int base, std::string& error)
{
    if (status == LUA_OK && ExceededLimit() == nullptr) {
        return true;
    }
    if (ExceededLimit() != nullptr) {
        // Also after a normal return: a limit hit after the last hook call (a
        // refused allocation caught by pcall just before the return) still fails
        // the run, and its results go with it.
        error = ExceededLimit();
    } else if (lua_type(state_, -1) == LUA_TSTRING) {
        // A string error object converts without allocating.
        error = lua_tostring(state_, -1);
    } else {
        error = "the script raised an error that is not a text";
    }
    lua_settop(state_, base);
    return false;
}

const char* LuaSandbox::ExceededLimit() const
{
    if (accounting_.memoryExceeded || accounting_.refusalPending) {
        return "memory cap exceeded";
    }
    if (accounting_.budgetExceeded) {
        return "instruction budget exhausted";
    }
    if (accounting_.timeExceeded) {
        return "time limit exceeded";
    }
    return nullptr;
}

void LuaSandbox::RaiseIfExceeded(lua_State* L)
{
    const char* exceeded = UpdateLimits(AccountingOf(L));
    if (exceeded != nullptr) {
        // From now on the hook raises at every instruction, as after its own find.
        lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "%s", exceeded);
    }
}
