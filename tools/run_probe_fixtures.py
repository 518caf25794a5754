#!/usr/bin/env python3
"""Runs the discovery script against machine descriptions with a stand-in host API.

For quick work on probe/get_dp_info.lua without building the module: each fixture
(tests/probe/fixtures/*.json by default) becomes a fake `host` table and the script
runs in a stock `lua5.4` interpreter; its result is compared with the fixture's
"expect" (only the members each expectation lists) or "expect_error", and the log
lines of "expect_notes".
The module's own test over the same fixtures is the one that counts.
Usage: run_probe_fixtures.py [-v] [FIXTURE.json ...]
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "probe", "get_dp_info.lua")

# The host API over a description, as the module's contract states it.
FAKE_HOST = r"""
local machine = ...
local function fold(s) return string.lower(s) end
local keys = { [64] = {}, [32] = {} }
for _, view in ipairs({ 64, 32 }) do
  for path, values in pairs(machine.registry[tostring(view)] or {}) do
    local parts = {}
    for part in path:gmatch("[^\\]+") do parts[#parts + 1] = part end
    for i = 1, #parts do
      local key = fold(table.concat(parts, "\\", 1, i))
      keys[view][key] = keys[view][key] or { name = parts[i], values = {} }
      if i == #parts then keys[view][key].values = values end
    end
  end
end
local function key(view, path)
  if view ~= 64 and view ~= 32 then error("bad view") end
  if type(path) ~= "string" then error("bad path") end
  return keys[view][fold(path)]
end
local files, dirs = {}, {}
local function add_dir(path)
  while path do
    dirs[fold(path)] = true
    path = path:match("^(.*)\\[^\\]*$")
  end
end
for path, info in pairs(machine.files or {}) do
  files[fold(path)] = info
  add_dir(path:match("^(.*)\\[^\\]*$"))
end
for _, path in ipairs(machine.dirs or {}) do add_dir(path) end
local function copy(t)
  if type(t) ~= "table" then return t end
  local c = {}
  for k, v in pairs(t) do c[k] = copy(v) end
  return c
end
host = {}
function host.reg_subkeys(view, path)
  local k = key(view, path)
  if not k then return nil end
  local prefix, out = fold(path) .. "\\", {}
  for name, sub in pairs(keys[view]) do
    if name:sub(1, #prefix) == prefix and not name:find("\\", #prefix + 1, true) then
      out[#out + 1] = sub.name
    end
  end
  return out
end
function host.reg_values(view, path)
  local k = key(view, path)
  return k and copy(k.values) or nil
end
function host.reg_value(view, path, name)
  if type(name) ~= "string" then error("bad name") end
  local k = key(view, path)
  if not k then return nil end
  -- Value names are matched without case, as the registry matches them.
  for n, v in pairs(k.values) do
    if fold(n) == fold(name) then return copy(v) end
  end
  return nil
end
function host.services() return copy(machine.services or {}) end
function host.file_exists(path)
  if type(path) ~= "string" then error("bad path") end
  return files[fold(path)] ~= nil
end
function host.dir_exists(path)
  if type(path) ~= "string" then error("bad path") end
  return dirs[fold((path:gsub("\\+$", "")))] ~= nil
end
function host.file_version(path)
  if type(path) ~= "string" then error("bad path") end
  local info = files[fold(path)]
  if not info or not info.file then return nil end
  return { file = info.file, product = info.product }
end
function host.split_command_line(line)
  if type(line) ~= "string" then error("bad line") end
  line = line:gsub("^%s+", "")
  if line == "" then return nil end
  if line:sub(1, 1) == '"' then
    local close = line:find('"', 2, true)
    if not close then return line:sub(2), "" end
    return line:sub(2, close - 1), (line:sub(close + 1):gsub("^%s+", ""))
  end
  local pos = 1
  while true do
    local space = line:find(" ", pos, true)
    local prefix = space and line:sub(1, space - 1) or line
    if host.file_exists(prefix) then
      return prefix, space and (line:sub(space + 1):gsub("^%s+", "")) or ""
    end
    if host.file_exists(prefix .. ".exe") then
      return prefix .. ".exe", space and (line:sub(space + 1):gsub("^%s+", "")) or ""
    end
    if not space then break end
    pos = space + 1
  end
  local first = line:find(" ", 1, true)
  if not first then return line, "" end
  return line:sub(1, first - 1), (line:sub(first + 1):gsub("^%s+", ""))
end
host_notes = {}
function host.log(text)
  host_notes[#host_notes + 1] = text
  if os.getenv("PROBE_VERBOSE") then io.stderr:write("log: ", text, "\n") end
end
function host.set_aside(reason, evidence, name, kind, path, detail)
  if os.getenv("PROBE_VERBOSE") then
    io.stderr:write("set aside: ", reason, " ", evidence, " ", name, " ", tostring(path), "\n")
  end
end
"""

RUNNER = r"""
local fake, machine_file, script = ...
local function json_decode(text)
  local pos = 1
  local function ws() pos = text:find("[^ \t\r\n]", pos) or #text + 1 end
  local value
  local function str()
    local out = {}
    pos = pos + 1
    while true do
      local c = text:sub(pos, pos)
      if c == '"' then pos = pos + 1; return table.concat(out) end
      if c == "\\" then
        local e = text:sub(pos + 1, pos + 1)
        local map = { n = "\n", t = "\t", r = "\r", b = "\b", f = "\f" }
        if e == "u" then
          out[#out + 1] = utf8.char(tonumber(text:sub(pos + 2, pos + 5), 16)); pos = pos + 6
        else
          out[#out + 1] = map[e] or e; pos = pos + 2
        end
      else
        out[#out + 1] = c; pos = pos + 1
      end
    end
  end
  function value()
    ws()
    local c = text:sub(pos, pos)
    if c == "{" then
      local t = {}; pos = pos + 1; ws()
      if text:sub(pos, pos) == "}" then pos = pos + 1; return t end
      while true do
        ws(); local k = str(); ws(); pos = pos + 1
        t[k] = value(); ws()
        local d = text:sub(pos, pos); pos = pos + 1
        if d == "}" then return t end
      end
    elseif c == "[" then
      local t = {}; pos = pos + 1; ws()
      if text:sub(pos, pos) == "]" then pos = pos + 1; return t end
      while true do
        t[#t + 1] = value(); ws()
        local d = text:sub(pos, pos); pos = pos + 1
        if d == "]" then return t end
      end
    elseif c == '"' then return str()
    elseif text:sub(pos, pos + 3) == "true" then pos = pos + 4; return true
    elseif text:sub(pos, pos + 4) == "false" then pos = pos + 5; return false
    elseif text:sub(pos, pos + 3) == "null" then pos = pos + 4; return nil
    else
      local n = text:match("^-?%d+%.?%d*[eE]?[-+]?%d*", pos)
      pos = pos + #n
      return math.tointeger(tonumber(n)) or tonumber(n)
    end
  end
  return value()
end
local function json_encode(v)
  if type(v) == "string" then
    return '"' .. v:gsub('[%c"\\]', function(c)
      return string.format("\\u%04x", c:byte()) end) .. '"'
  elseif type(v) == "table" then
    if #v > 0 or next(v) == nil then
      local parts = {}
      for _, x in ipairs(v) do parts[#parts + 1] = json_encode(x) end
      return "[" .. table.concat(parts, ",") .. "]"
    end
    local parts = {}
    for k, x in pairs(v) do parts[#parts + 1] = json_encode(k) .. ":" .. json_encode(x) end
    return "{" .. table.concat(parts, ",") .. "}"
  end
  return tostring(v)
end
local f = assert(io.open(machine_file, "rb")); local machine = json_decode(f:read("a")); f:close()
assert(loadfile(fake))(machine)
local chunk = assert(loadfile(script, "t", { host = host, string = string, table = table,
  math = math, utf8 = utf8, ipairs = ipairs, pairs = pairs, type = type, tostring = tostring,
  tonumber = tonumber, error = error, assert = assert, select = select, next = next,
  pcall = pcall, setmetatable = setmetatable, getmetatable = getmetatable,
  rawget = rawget, rawset = rawset, rawequal = rawequal, rawlen = rawlen }))
local ok, result = pcall(chunk)
if ok then io.write(json_encode({ ok = true, result = result, notes = host_notes }))
else io.write(json_encode({ ok = false, error = tostring(result) })) end
"""


def check(path, verbose):
    with open(path, encoding="utf-8") as handle:
        fixture = json.load(handle)
    with tempfile.TemporaryDirectory() as work:
        fake = os.path.join(work, "fake.lua")
        runner = os.path.join(work, "runner.lua")
        with open(fake, "w") as handle:
            handle.write(FAKE_HOST)
        with open(runner, "w") as handle:
            handle.write(RUNNER)
        done = subprocess.run(["lua5.4", runner, fake, path, SCRIPT],
                              capture_output=True, text=True)
    if done.returncode != 0:
        return ["runner failed: " + done.stderr.strip()]
    outcome = json.loads(done.stdout)
    if verbose:
        print(json.dumps(outcome, indent=2, sort_keys=True))
    if fixture.get("expect_error"):
        return [] if not outcome["ok"] else ["expected an error, got a result"]
    if not outcome["ok"]:
        return ["script error: " + outcome["error"]]
    got = outcome["result"] if isinstance(outcome["result"], list) else []
    expect = fixture["expect"]
    problems = []
    notes = outcome.get("notes") if isinstance(outcome.get("notes"), list) else []
    for note in fixture.get("expect_notes", []):
        if not any(note in line for line in notes):
            problems.append("no log line with %r" % note)
    if len(got) != len(expect):
        problems.append("%d installations, expected %d" % (len(got), len(expect)))
    for index, (want, have) in enumerate(zip(expect, got)):
        for member, value in want.items():
            if have.get(member) != value:
                problems.append("[%d].%s = %r, expected %r" % (index, member, have.get(member), value))
    return problems


def main(argv):
    verbose = "-v" in argv
    paths = [a for a in argv if a != "-v"] or sorted(
        glob.glob(os.path.join(ROOT, "tests", "probe", "fixtures", "*.json")))
    failed = 0
    for path in paths:
        problems = check(path, verbose)
        print("%-4s %s" % ("ok" if not problems else "FAIL", os.path.basename(path)))
        for problem in problems:
            print("       " + problem)
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
