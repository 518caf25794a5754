#include "Discovery.h"

#include "HostBindings.h"

#include <exception>
#include <new>

extern const EmbeddedText kResultChecker;

namespace {

struct SetupContext {
    IHostApi* host;
    const EmbeddedText* script;
    SetAsideList* setAside;
};

// Leaves the checker function and the compiled script on the stack.
int Setup(lua_State* L)
{
    const auto* context = static_cast<const SetupContext*>(lua_touserdata(L, 1));
    OpenHostApi(L, context->host, context->setAside);
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(kResultChecker.bytes), kResultChecker.size,
                         kResultChecker.name, "t") != LUA_OK) {
        return lua_error(L);
    }
    lua_call(L, 0, 1);
    if (luaL_loadbufferx(L, reinterpret_cast<const char*>(context->script->bytes), context->script->size,
                         context->script->name, "t") != LUA_OK) {
        return lua_error(L);
    }
    return 2;
}

// Leaves result failed with error (and what was set aside); copying the text may
// itself run out of memory.
void Fail(DiscoveryResult& result, const char* what, const char* detail = "") noexcept
{
    result.ok = false;
    result.json.clear();
    result.mapping.clear();
    try {
        result.error = std::string(what) + detail;
    } catch (...) {  // the text cannot be made: the run fails all the same, without it
        result.error.clear();
    }
}

bool TakeString(lua_State* L, int index, std::string& out)
{
    if (lua_type(L, index) != LUA_TSTRING) {
        return false;
    }
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    out.assign(text, length);
    return true;
}

}  // namespace

DiscoveryResult RunDiscovery(IHostApi& host, const EmbeddedText& script, const SandboxLimits& limits)
{
    DiscoveryResult result;
    try {
        LuaSandbox sandbox(limits);
        lua_State* L = sandbox.State();
        if (L == nullptr) {
            result.error = "the Lua state could not be made";
            return result;
        }
        SetupContext context{&host, &script, &result.setAside};
        if (!sandbox.Call(Setup, &context, 2, result.error) || !sandbox.CallTop(2, result.error)) {
            return result;
        }
        // The checker returned the JSON text and a flat array of key, value pairs;
        // reading them back raises nothing.
        std::string json;
        std::vector<std::pair<std::string, std::string>> mapping;
        if (!TakeString(L, -2, json) || lua_type(L, -1) != LUA_TTABLE || !lua_checkstack(L, 2)) {
            result.error = "the result checker returned something else";
            return result;
        }
        const lua_Integer pairs = static_cast<lua_Integer>(lua_rawlen(L, -1)) / 2;
        for (lua_Integer i = 1; i <= pairs; ++i) {
            std::pair<std::string, std::string> entry;
            lua_rawgeti(L, -1, 2 * i - 1);
            const bool key = TakeString(L, -1, entry.first);
            lua_pop(L, 1);
            lua_rawgeti(L, -1, 2 * i);
            const bool value = TakeString(L, -1, entry.second);
            lua_pop(L, 1);
            if (!key || !value) {
                result.error = "the result checker returned something else";
                return result;
            }
            mapping.push_back(std::move(entry));
        }
        result.json = std::move(json);
        result.mapping = std::move(mapping);
        result.ok = true;
    } catch (const std::bad_alloc&) {  // the run of the script: nothing thrown leaves it, out of memory fails it
        Fail(result, "out of memory");
    } catch (const std::exception& e) {
        Fail(result, "failed: ", e.what());
    } catch (...) {  // the run of the script: anything else thrown fails it too
        Fail(result, "failed: an exception that is not a std::exception");
    }
    return result;
}
