#pragma once

#include "Diagnostics.h"
#include "HostApi.h"

#include <lua.hpp>

// Sets the global table "host" of L, a state made by a LuaSandbox, to the script's
// host API over host, which must outlive the state, and set_aside over setAside
// (which must outlive it too; null: what the script sets aside is kept nowhere).
// Raises a Lua error when it runs out of memory, so it is called in protected mode.
//
// Every function is total: an argument of the wrong kind raises a Lua error, a
// missing key, value, file or version resource gives nil, and a query the host
// could not answer raises. The C++ half of each call runs before anything is pushed
// and under a catch-all; the results are pushed in a nested protected call, so
// neither a C++ exception nor a Lua error passes a frame of the other kind
// (HostMarshalling.h). A C++ exception raises "host.<function>: out of memory"
// when memory ran out and "host.<function>: failed: <its text>" for any other.
//
// The functions (view is 64 or 32; texts are UTF-8, see HostApi.h for the exact
// subkey names):
//   reg_subkeys(view, path)           array of subkey names, nil when the key is
//                                     not there; raises when it is there but cannot
//                                     be listed
//   reg_values(view, path [, required])  table of value name -> text, integer or
//                                     array of texts; nil when the key is not there
//                                     or is an item that cannot be read; with
//                                     required true, raises for a key that is there
//                                     but cannot be read whole
//   reg_value(view, path, name)       one value (name without case), or nil
//   services()                        array of { name, display, binary, start, state }
//   split_command_line(line)          exe, args; nil for an empty line
//   file_version(path)                { file, product } or nil
//   file_exists(path), dir_exists(path), log(text)
//   set_aside(reason, evidence, name [, type [, path [, detail]]])
//                                     one candidate the script set aside (texts;
//                                     nil for one it has not), kept in setAside
//                                     within its bounds (Diagnostics.h)
//
// What every host gets from this layer alike (so the script tests see what
// Windows gives):
// - the sandbox's limits, its deadline included, are looked at before and after
//   each call;
// - names and texts longer than kMaxTextUnits, and REG_EXPAND_SZ values that refer
//   to anything but the machine's folders (MachineText.h), are left out with a
//   note, as are the values of a key beyond kMaxKeyValuesBytes (the key is then
//   nil); a subkey or service list beyond kMaxListBytes raises;
// - paths that are not absolute paths on a local drive are never handed to the
//   host: file_exists and dir_exists answer false, file_version nil, each with a
//   note, and split_command_line takes such a candidate as not there.
void OpenHostApi(lua_State* L, IHostApi* host, SetAsideList* setAside = nullptr);
