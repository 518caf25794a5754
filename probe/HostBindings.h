#pragma once

#include "HostApi.h"

#include <lua.hpp>

// Sets the global table "host" of L to the script's host API over host, which must
// outlive the state. Raises a Lua error when it runs out of memory, so it is called
// in protected mode.
//
// Every function is total: an argument of the wrong kind raises a Lua error, a
// missing key, value, file or version resource gives nil, and a query the host
// could not answer raises. The C++ half of each call runs before anything is pushed
// and under a catch-all; the results are pushed in a nested protected call, so
// neither a C++ exception nor a Lua error passes a frame of the other kind.
void OpenHostApi(lua_State* L, IHostApi* host);
