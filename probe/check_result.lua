-- Checks what the discovery script returned and turns it into the two texts the
-- module hands on: the JSON array of installations for the collector, and the
-- install keys of the mapping file with the JSON text of their directories.
--
-- This chunk runs in the script's own state before the script does. Every library
-- function it needs is taken into a local here, and tables are read raw, so nothing
-- the script changes or returns with a metatable alters the checks.
local type, next, rawget, rawlen, error = type, next, rawget, rawlen, error
local mathtype = math.type
local format, gsub, byte, find, lower = string.format, string.gsub, string.byte, string.find, string.lower
local concat, sort = table.concat, table.sort
local utf8len = utf8.len

local TYPE_CODES = {
  ["microsoft sql server"] = 1, mysql = 2, oracle = 3, mongodb = 4, postgresql = 5, redis = 6,
}

local function fail(fmt, ...)
  error(format(fmt, ...), 0)
end

local ESCAPES = { ['"'] = '\\"', ['\\'] = '\\\\' }
local function escape(c)
  return ESCAPES[c] or format("\\u%04x", byte(c))
end

local function quote(s, where)
  if utf8len(s) == nil then
    fail("%s is not UTF-8 text", where)
  end
  return '"' .. gsub(s, '[%c"\\]', escape) .. '"'
end

-- The number of elements of t when it is a sequence 1..n and nothing else.
local function array_length(t, where)
  if type(t) ~= "table" then
    fail("%s is not an array", where)
  end
  local n, count = rawlen(t), 0
  for k in next, t do
    count = count + 1
    if mathtype(k) ~= "integer" or k < 1 or k > n then
      fail("%s is not an array", where)
    end
  end
  if count ~= n then
    fail("%s is not an array", where)
  end
  return n
end

local function text_array(t, where)
  local parts = {}
  for i = 1, array_length(t, where) do
    local item = rawget(t, i)
    if type(item) ~= "string" or item == "" then
      fail("%s[%d] is not a non-empty text", where, i)
    end
    parts[i] = quote(item, where)
  end
  return "[" .. concat(parts, ", ") .. "]"
end

local function encode_member(value, where)
  local kind = type(value)
  if kind == "string" then
    return quote(value, where)
  elseif kind == "boolean" then
    return value and "true" or "false"
  elseif mathtype(value) == "integer" then
    return format("%d", value)
  elseif kind == "table" then
    return text_array(value, where)
  end
  fail("%s is a %s", where, mathtype(value) or kind)
end

local function is_dotted_digits(s)
  return find(s, "^%d[%d.]*$") ~= nil and find(s, "%.%.") == nil and find(s, "%.$") == nil
end

-- One installation as a JSON object with its members ordered by name.
local function encode_installation(installation, index)
  local where = format("installation %d", index)
  if type(installation) ~= "table" then
    fail("%s is not a table", where)
  end
  local kind, ver, data = rawget(installation, "type"), rawget(installation, "ver"), rawget(installation, "data")
  if type(kind) ~= "string" or TYPE_CODES[kind] == nil then
    fail("%s has no type of the type table", where)
  end
  if type(ver) ~= "string" or not is_dotted_digits(ver) then
    fail("%s has a version that is not dotted digits", where)
  end
  if type(data) ~= "table" then
    fail("%s has no data array", where)
  end
  local names = {}
  for name in next, installation do
    if type(name) ~= "string" then
      fail("%s has a member whose name is not a text", where)
    end
    names[#names + 1] = name
  end
  sort(names)
  local members = {}
  for i = 1, #names do
    local name = names[i]
    members[i] = quote(name, where) .. ": " .. encode_member(rawget(installation, name), where .. " member " .. name)
  end
  return "{" .. concat(members, ", ") .. "}", TYPE_CODES[kind], ver, data
end

return function(script)
  local result = script()
  local count = array_length(result, "the script's result")
  local items, entries, keys = {}, {}, {}
  for i = 1, count do
    local text, code, ver, data = encode_installation(rawget(result, i), i)
    items[i] = text
    local dirs = rawlen(data)
    if dirs > 0 then
      -- Installations of one type and version share their key: their directories
      -- are joined, the first spelling of each kept.
      local key = format("%%%d_%s_install%%", code, ver)
      local entry = entries[key]
      if entry == nil then
        entry = { parts = {}, seen = {} }
        entries[key] = entry
        keys[#keys + 1] = key
      end
      for j = 1, dirs do
        local dir = rawget(data, j)
        local folded = lower(dir)
        if not entry.seen[folded] then
          entry.seen[folded] = true
          entry.parts[#entry.parts + 1] = quote(dir, "a directory")
        end
      end
    end
  end
  sort(keys)
  local mapping = {}
  for i = 1, #keys do
    mapping[2 * i - 1] = keys[i]
    mapping[2 * i] = "[" .. concat(entries[keys[i]].parts, ", ") .. "]"
  end
  local json = count == 0 and "[]\n" or "[\n  " .. concat(items, ",\n  ") .. "\n]\n"
  return json, mapping
end
