#pragma once

// A Lua state for the discovery script: only the base, string, table, math and utf8
// libraries (base without the functions that load outside text or write to the
// host's streams, and with a setmetatable that refuses metatables with __gc), a
// memory cap enforced by the allocator, an instruction budget enforced by a count
// hook, and a deadline for the whole run checked by that hook and by every host
// call (RaiseIfExceeded).
//
// Lua runs finalizers with hooks off, so no budget would reach one: an object can
// only be marked for finalization when setmetatable is given a metatable that has
// a __gc field, and that call raises instead.
//
// The limits are sticky: once one is exceeded, every further hook call raises
// again (the hook then fires at every instruction), so a script cannot catch the
// error with pcall and go on, and ExceededLimit() stays non-null, so the run fails
// even if the script returned something afterwards.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <lua.hpp>

struct SandboxLimits {
    std::size_t memoryBytes = 64u * 1024u * 1024u;
    std::uint64_t instructions = 100000000u;
    // Wall-clock time from the making of the state.
    std::uint32_t milliseconds = 30000u;
};

class LuaSandbox {
public:
    explicit LuaSandbox(const SandboxLimits& limits);
    ~LuaSandbox();
    LuaSandbox(const LuaSandbox&) = delete;
    LuaSandbox& operator=(const LuaSandbox&) = delete;

    // Null when the state could not be made.
    lua_State* State() const { return state_; }

    // Calls function in protected mode with one light userdata argument, leaving
    // nresults results on the stack. On failure the error text goes to error (the
    // limit's own text when a limit was exceeded, also after a normal return) and
    // the stack is as before the call.
    bool Call(lua_CFunction function, void* argument, int nresults, std::string& error);

    // Calls the value below the top with the top value as its argument, as Call
    // does; on failure both are gone from the stack, as they would be on success.
    bool CallTop(int nresults, std::string& error);

    // Which limit, if any, has been exceeded: null, or a text naming it.
    const char* ExceededLimit() const;

    // For C functions running in a sandbox's state (the host API): raises the
    // limit's error when a limit has been exceeded, the deadline included, which
    // is looked at now. L must be a state made by a LuaSandbox.
    static void RaiseIfExceeded(lua_State* L);

    struct Accounting {
        std::size_t used = 0;
        std::size_t cap = 0;
        std::uint64_t executed = 0;
        std::uint64_t budget = 0;
        bool memoryExceeded = false;
        bool refusalPending = false;  // a refused request Lua has not retried yet
        const void* refusedBlock = nullptr;
        std::size_t refusedSize = 0;
        bool budgetExceeded = false;
        std::chrono::steady_clock::time_point deadline;
        bool timeExceeded = false;
        bool closing = false;
    };

private:
    bool Finish(int status, int base, std::string& error);

    Accounting accounting_;
    lua_State* state_ = nullptr;
};
