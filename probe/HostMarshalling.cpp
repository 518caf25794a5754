#include "HostMarshalling.h"

#include "Wtf8.h"

#include <cstring>

namespace {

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

int PushAll(lua_State* L)
{
    const auto* results = static_cast<const Results*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_checkstack(L, static_cast<int>(results->size()) + 1, "too many host results");
    for (const LuaValue& value : *results) {
        Push(L, value);
    }
    return static_cast<int>(results->size());
}

}  // namespace

bool PushResults(lua_State* L, const Results& results)
{
    lua_pushcfunction(L, PushAll);
    lua_pushlightuserdata(L, const_cast<Results*>(&results));
    return lua_pcall(L, 1, LUA_MULTRET, 0) == LUA_OK;
}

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

bool CheckFlag(lua_State* L, int index)
{
    if (lua_isnoneornil(L, index)) {
        return false;
    }
    luaL_checktype(L, index, LUA_TBOOLEAN);
    return lua_toboolean(L, index) != 0;
}

const char* OptionalText(lua_State* L, int index, std::size_t& length)
{
    length = 0;
    return lua_isnoneornil(L, index) ? nullptr : luaL_checklstring(L, index, &length);
}
