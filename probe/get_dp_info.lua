-- Discovery of the database servers installed on this machine.
--
-- Evidence comes from three places:
--   * services: the server executable that each Win32 service runs, whatever its
--     start type or state (a stopped or disabled service is still an installation);
--   * the vendors' own registry keys: the SQL Server instance-name list with each
--     instance's setup key, the PostgreSQL installations key, the server keys that
--     MySQL's installers write so that other tools can find the server, and the
--     Oracle home keys (a home without the database server, such as a client home,
--     gives none);
--   * the uninstall entries of both registry views.
-- Every piece of evidence must point at a server executable that exists; a service or
-- key whose executable is gone is left out, and set aside with the reason (see
-- set_aside) for the person who asks why it is not listed. Evidence for the same
-- product type and install directory (compared without case) is merged into one
-- installation.
-- MariaDB is reported with the type mysql and Memurai with the type redis, each with
-- its own version numbers.
--
-- The result is one table per installation, sorted by type name, then by the first
-- directory compared without case:
--   type, ver (dotted digits), data (install directory first), and for a person:
--   ver_from (which evidence gave the version, see version_of), service, source,
--   instance (SQL Server), exe.
-- Every path of the result is in the one form that canonical_path gives.
-- The only outside world is the global table `host`.
--
-- The machine may be hostile or broken: every text it gives is handled in time
-- linear in its length (see the text helpers); a value that is absent, of another
-- kind or no usable path counts as missing for its own item only, with a log line;
-- a list the discovery rests on that cannot be read fails the discovery (the host
-- raises), so that a failure never reads as "nothing installed". Value names are
-- matched without case, as the registry matches them (value_lookup).

local VIEWS = { 64, 32 }

local UNINSTALL_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
local SQL_ROOT_KEY = "SOFTWARE\\Microsoft\\Microsoft SQL Server"
local SQL_INSTANCES_KEY = SQL_ROOT_KEY .. "\\Instance Names\\SQL"
local PG_INSTALLATIONS_KEY = "SOFTWARE\\PostgreSQL\\Installations"
local MYSQL_KEY = "SOFTWARE\\MySQL AB"
local ORACLE_KEY = "SOFTWARE\\ORACLE"

-- The version of an installation that nothing tells: the lowest version the rules
-- can compare (a one-part version never reaches a comparison), see version_of.
local UNKNOWN_VERSION = "0.0"

-- Per product: the executables a service of it runs (lower case), the folder those
-- lie in below the install directory (nil: the install directory itself), the
-- server executables relative to the install directory (the current name first),
-- the display names of its uninstall entries (Lua patterns, none: uninstall entries
-- are not used), the folder names its installers give with the version in them
-- (patterns over the lower-cased install directory, capturing the version), whether
-- its fixed file version follows its own numbering, how many parts its vendor
-- writes where the build's version resources pad them with a 0, and the words
-- (lower case) that name it in the name of a service (see set_aside_service).
local PRODUCTS = {
  {
    type = "microsoft sql server",
    exes = { ["sqlservr.exe"] = true },
    bin = "binn",
    servers = { "Binn\\sqlservr.exe" },
    uninstall = {},
    folders = {},
    -- The fixed file version starts with the year (2019.150.4153.1 for 15.0.4153.1).
    file_version = false,
    words = { "mssql", "sql server" },
  },
  {
    type = "mysql",
    -- Windows distributions of 4.x and 5.0 also carried the -nt, -max, -max-nt and
    -- -debug servers, and before 4.1.4 the optimised server was mysqld-opt. MariaDB's
    -- server is mariadbd.exe since 10.5 (mysqld.exe before).
    exes = {
      ["mysqld.exe"] = true, ["mysqld-nt.exe"] = true, ["mysqld-max.exe"] = true,
      ["mysqld-max-nt.exe"] = true, ["mysqld-opt.exe"] = true, ["mysqld-debug.exe"] = true,
      ["mariadbd.exe"] = true,
    },
    bin = "bin",
    servers = {
      "bin\\mysqld.exe", "bin\\mariadbd.exe", "bin\\mysqld-nt.exe", "bin\\mysqld-max-nt.exe",
      "bin\\mysqld-max.exe", "bin\\mysqld-opt.exe",
    },
    -- MariaDB's MSI names its entry "MariaDB 11.4 (x64)".
    uninstall = { "^MySQL Server %d", "^MariaDB %d" },
    folders = { "\\mysql server (%d+%.%d+)$", "\\mariadb (%d+%.%d+)$" },
    file_version = true,
    -- Their version resources, and MariaDB's MSI version, are major.minor.patch.0.
    parts = 3,
    words = { "mysql", "mariadb" },
  },
  {
    type = "oracle",
    exes = { ["oracle.exe"] = true },
    bin = "bin",
    servers = { "bin\\oracle.exe" },
    uninstall = {},
    folders = {},
    file_version = true,
    words = { "oracle" },
  },
  {
    type = "mongodb",
    exes = { ["mongod.exe"] = true },
    bin = "bin",
    servers = { "bin\\mongod.exe" },
    uninstall = { "^MongoDB %d" },
    folders = { "\\mongodb\\server\\(%d+%.%d+)$" },
    file_version = true,
    parts = 3,
    words = { "mongo" },
  },
  {
    type = "postgresql",
    -- The installer's service runs pg_ctl.exe, which starts postgres.exe.
    exes = { ["postgres.exe"] = true, ["pg_ctl.exe"] = true },
    bin = "bin",
    servers = { "bin\\postgres.exe" },
    uninstall = { "^PostgreSQL %d" },
    folders = { "\\postgresql\\(%d+%.%d+)$", "\\postgresql\\(%d+)$" },
    -- The fixed file version is major.0.minor.0 (10,0,11,0 for 10.11).
    file_version = false,
    words = { "postgres" },
  },
  {
    type = "redis",
    -- memurai.exe: Memurai, a Redis-compatible server for Windows.
    exes = { ["redis-server.exe"] = true, ["memurai.exe"] = true },
    bin = nil,
    servers = { "redis-server.exe", "memurai.exe" },
    uninstall = { "^Redis$", "^Redis on Windows", "^Redis %d" },
    folders = {},
    file_version = true,
    -- A fourth part other than 0 is kept: the Windows ports number their own builds
    -- (5.0.14.1).
    parts = 3,
    words = { "redis", "memurai" },
  },
}

local PRODUCT_BY_TYPE = {}
for _, product in ipairs(PRODUCTS) do
  PRODUCT_BY_TYPE[product.type] = product
end

-- Sources in the order they are named in the "source" member.
local SOURCE_ORDER = { "registry", "service", "uninstall" }

---------------------------------------------------------------------------
-- Text and path helpers
--
-- Every text here may come from the machine, where anyone who can write a registry
-- value chooses it, up to the host's caps (a value of a megabyte). The string
-- library's matcher runs in C, out of reach of the instruction budget, and
-- backtracks: a pattern such as "(.-)%s*$" or "%s*,%s*" retries its blank run
-- from every starting point and costs the square of the run. So every pattern
-- used on machine text is linear: it is anchored with one open repetition, starts
-- only at a frontier or at a fixed character, or its repetition cannot be
-- followed by what it repeats.

-- The system's own limits: a path (and so a name or path worth looking at) holds
-- at most 32,767 UTF-16 units, a registry key name at most 255.
local MAX_PATH_UNITS = 32767
local MAX_KEY_NAME_UNITS = 255

local function fold(text)
  return string.lower(text)
end

-- Whether a text holds more than limit UTF-16 units (each character one, a
-- character beyond U+FFFF two). Lone surrogates, which the host passes in their
-- three-byte form, count one; bytes that are not UTF-8 count one each.
local function longer_than(text, limit)
  if #text <= limit then
    return false
  end
  local chars = utf8.len(text, 1, -1, true) or #text
  return chars + select(2, text:gsub("[\240-\247]", "")) > limit
end

-- At most the first 160 bytes of a text, cut between characters, for a log line.
local function shown(text)
  if type(text) ~= "string" then
    return "(" .. type(text) .. ")"
  end
  if #text <= 160 then
    return text
  end
  local cut = 160
  while cut > 0 and (text:byte(cut + 1) or 0) >= 0x80 and text:byte(cut + 1) < 0xC0 do
    cut = cut - 1
  end
  return text:sub(1, cut) .. "..."
end

-- The text without blanks at either end. Both ends are found by one scan each: the
-- first non-blank from the start, and the last as the end of "^.*%S", whose one
-- open repetition runs to the end once and steps back over the trailing blanks.
local function trim(text)
  local first = text:find("%S")
  if not first then
    return ""
  end
  local _, last = text:find("^.*%S")
  return text:sub(first, last)
end

-- How a path begins: "drive" (C:\...), "drive root" (C: alone), "network" (\\server,
-- and the device paths \\.\ and \\?\UNC), "relative" (anything else: C:dir, \dir,
-- dir), and the prefix to strip first: "\\?\" and "\??\" hand what follows to the
-- system as it stands (literal).
local function path_start(text)
  local head = text:sub(1, 4)
  local literal = head == "\\\\?\\" or head == "\\??\\"
  local rest = literal and text:sub(5) or text
  if rest:find("^%a:[\\/]") then
    return "drive", literal, rest
  end
  if rest:find("^%a:$") then
    return "drive root", literal, rest
  end
  if literal or rest:find("^[\\/][\\/]") then
    return "network", literal, rest
  end
  return "relative", literal, rest
end

-- A segment without its trailing periods and blanks (U+0020), by one anchored scan.
local function without_trailing_dots(segment)
  local _, last = segment:find("^.*[^%. ]")
  return last and segment:sub(1, last) or ""
end

-- The one form of every path in the result, and of every path the script probes;
-- nil when the text gives none, with the reason as a second result where the text
-- held something that is not a usable path (none for an absent or blank value or a
-- drive root). The form:
--   * no surrounding blanks or double quotes;
--   * an absolute path on a local drive: a drive letter, a colon, a separator.
--     Relative paths (C:dir, \dir, dir) would be resolved against whatever
--     directory the host runs in; network paths (\\server\share, \\?\UNC\...) and
--     device paths (\\.\) are never looked at, since looking opens a connection;
--   * a text that still holds a reference %NAME% gives none: it names a folder
--     that nothing here has expanded;
--   * the prefixes \\?\ and \??\ stripped;
--   * as Windows' own normalisation of a path does: forward slashes as
--     backslashes, a run of separators as one, a segment "." dropped and ".."
--     dropping the segment before it (never the drive); a segment that ends in a
--     single period (after any other character than a period) loses that period
--     (C:\My1.\bin is C:\My1\bin; "My1.." and "..." are names of their own); the
--     last segment, when the path does not end in a separator, loses all its
--     trailing periods and blanks. A directory whose name still ends in a blank
--     or a period (C:\dir \ with its separator) cannot be written in this form,
--     which drops the separator, and gives none;
--   * after \\?\ or \??\ the system takes the path as it stands, with none of
--     these rules: such a path gives none unless the rules leave it unchanged
--     (\\?\C:\My1.\bin names a folder "My1." that C:\My1\bin is not);
--   * no trailing separator; a drive root ("C:", "C:\") gives none, since an
--     install or data directory there would put a whole drive under it;
--   * at most 32,767 UTF-16 units, the system's limit for a path.
local function canonical_path(text)
  if text == nil then
    return nil
  end
  if type(text) ~= "string" then
    return nil, "not a text"
  end
  if longer_than(text, MAX_PATH_UNITS) then
    return nil, "longer than the system's limit for a path"
  end
  if text:find("\0", 1, true) or not utf8.len(text) then
    return nil, "not a text the system can name"
  end
  local path = trim(text)
  if #path >= 2 and path:sub(1, 1) == '"' and path:sub(-1) == '"' then
    path = trim(path:sub(2, -2))
  end
  if path == "" then
    return nil
  end
  -- One open repetition that stops at the next "%" or separator.
  local name = path:match("%%([^%%\\/]+)%%")
  if name then
    return nil, "it refers to %" .. name .. "%, which is not expanded"
  end
  local start, literal, rest = path_start(path)
  if start == "drive root" then
    return nil
  elseif start == "network" then
    return nil, "a network or device path"
  elseif start == "relative" then
    return nil, "not an absolute path"
  end
  local drive = rest:sub(1, 2)
  local body = rest:sub(4)
  if literal then
    -- A forward slash is no separator there: the path names nothing this form can.
    if rest:find("/", 1, true) then
      return nil, "after \\\\?\\ or \\??\\ it names a file that the usual form of a path cannot name"
    end
  else
    body = body:gsub("/", "\\")
  end
  local ends_in_separator = body:sub(-1) == "\\"
  local segments = {}
  for segment in body:gmatch("[^\\]+") do
    segments[#segments + 1] = segment
  end
  local kept = {}
  for i, segment in ipairs(segments) do
    if segment == "." then
      -- the folder itself
    elseif segment == ".." then
      kept[#kept] = nil
    else
      if i == #segments and not ends_in_separator then
        segment = without_trailing_dots(segment)
      elseif segment:sub(-1) == "." and segment:sub(-2, -2) ~= "." then
        segment = segment:sub(1, -2)
      end
      if segment ~= "" then
        kept[#kept + 1] = segment
      end
    end
  end
  if #kept == 0 then
    return nil
  end
  local last = kept[#kept]:sub(-1)
  if last == " " or last == "." then
    return nil, "a folder whose name ends in a blank or a period"
  end
  local canonical = drive .. "\\" .. table.concat(kept, "\\")
  if literal and canonical ~= rest and canonical .. "\\" ~= rest then
    return nil, "after \\\\?\\ or \\??\\ it names a file that the usual form of a path cannot name"
  end
  return canonical
end

-- The path a value holds, in the one form (canonical_path); a value that is there
-- but gives no path is noted with what it is (where), and why is the second result.
local function evidence_path(value, where)
  local path, why = canonical_path(value)
  if why then
    host.log(where .. " (" .. shown(value) .. ") gives no evidence: " .. why)
  end
  return path, why
end

local function split_path(path)
  local dir, name = path:match("^(.*)\\([^\\]*)$")
  if not dir then
    return nil, path
  end
  return dir, name
end

local function join(dir, relative)
  return dir .. "\\" .. relative
end

-- The names of a list in the order of their folded text (then their own), so that
-- the same machine spelled in other case gives its evidence in the same order.
local function sorted_names(names)
  local keyed = {}
  for i, name in ipairs(names) do
    keyed[i] = { fold(name), name }
  end
  table.sort(keyed, function(a, b)
    if a[1] ~= b[1] then
      return a[1] < b[1]
    end
    return a[2] < b[2]
  end)
  local sorted = {}
  for i, entry in ipairs(keyed) do
    sorted[i] = entry[2]
  end
  return sorted
end

-- The values of a key (host.reg_values) looked up by name without case, as the
-- registry itself matches value names: value(name) gives the value or nil. A name
-- spelled exactly wins; among names that differ only in case (which the registry
-- never holds together), the lowest.
local function value_lookup(values)
  local folded
  return function(name)
    local exact = values[name]
    if exact ~= nil then
      return exact
    end
    if not folded then
      folded = {}
      for key in pairs(values) do
        if type(key) == "string" then
          local f = fold(key)
          if folded[f] == nil or key < folded[f] then
            folded[f] = key
          end
        end
      end
    end
    local key = folded[fold(name)]
    return key and values[key]
  end
end

-- The text of the value name (value_lookup), or nil; a value of another kind is
-- noted and counts as missing.
local function text_value(value, name, where)
  local found = value(name)
  if found ~= nil and type(found) ~= "string" then
    host.log(where .. ": the value " .. name .. " is not a text: left out")
    return nil
  end
  return found
end

-- Dotted digits as the version rules compare them: the first run of digits and
-- dots in the text (commas count as dots, with any blanks around them, as some
-- version resources write them), empty parts dropped, leading zeros of each part
-- removed. nil when the text holds no digit. Each step is one linear pass: the
-- blanks before a comma are matched only from the first blank of their run (the
-- frontier), those after it only from the comma.
local function normalize_version(text)
  if type(text) ~= "string" then
    return nil
  end
  local run = text:gsub("%f[%s]%s+,", ","):gsub(",%s*", "."):match("%d[%d%.]*")
  if not run then
    return nil
  end
  run = run:gsub("%f[%d]0+(%d)", "%1"):gsub("%.%.+", ".")
  if run:sub(-1) == "." then
    run = run:sub(1, -2)
  end
  return run
end

-- A normalised version in the number of parts the product's vendor writes: a
-- fourth part 0 that its build adds is dropped (8.0.36.0 is 8.0.36).
local function product_version(product, ver)
  if ver and product.parts == 3 then
    local three = ver:match("^(%d+%.%d+%.%d+)%.0$")
    if three then
      return three
    end
  end
  return ver
end

-- The words of a service's argument text: blanks separate, double quotes group.
-- Each step takes a whole span up to the next blank or quote.
local function split_args(text)
  local words = {}
  local word, any = {}, false
  local at, length = 1, #text
  while at <= length do
    local stop = text:find('[ \t"]', at)
    word[#word + 1] = text:sub(at, (stop or length + 1) - 1)
    any = any or (stop or length + 1) > at
    if not stop then
      break
    end
    if text:byte(stop) == 34 then
      -- A quoted span, blanks and all, up to the closing quote or the end.
      any = true
      local close = text:find('"', stop + 1, true)
      word[#word + 1] = text:sub(stop + 1, (close or length + 1) - 1)
      at = (close or length) + 1
    else
      if any then
        words[#words + 1] = table.concat(word)
        word, any = {}, false
      end
      at = text:find("[^ \t]", stop) or length + 1
    end
  end
  if any then
    words[#words + 1] = table.concat(word)
  end
  return words
end

-- The value of an option in a word list: "-D dir", "-Ddir", "--opt=dir", "--opt dir".
local function option_value(words, names)
  for i, word in ipairs(words) do
    for _, name in ipairs(names) do
      if word == name then
        return words[i + 1]
      end
      if word:sub(1, #name + 1) == name .. "=" then
        return word:sub(#name + 2)
      end
      if #name == 2 and word:sub(1, 2) == name and #word > 2 then
        return word:sub(3)
      end
    end
  end
  return nil
end

---------------------------------------------------------------------------
-- Candidates set aside
--
-- A piece of evidence that names a product but gives no installation is handed to
-- host.set_aside, which keeps a bounded list of them for the module's diagnostics
-- (never for the result), with one of these reasons:
--   executable gone        the server executable it names does not exist
--   no server executable   the directory it names holds none of the product's
--                          server executables
--   no known server name   a service that names the product but runs another
--                          program
--   no directory           it names no install directory
--   no evidence            a value it rests on is not a text, or no usable path
--                          (canonical_path says why)
--   no install directory   the install directory would be a drive root, or a
--                          folder that the one form of a path cannot name
--   cannot be read         its key could not be read (the host notes why)
-- evidence is "service", "registry" or "uninstall" (as in "source"), name what it
-- is (a service's name, a key), path the file or folder looked at. The host cuts
-- every text to its bounds; texts made here quote the machine's with shown.

local function set_aside(reason, evidence, name, product, path, detail)
  host.set_aside(reason, evidence, name, product and product.type, path, detail)
end

-- The directory that the value name of a key gives (evidence_path), or nil with the
-- reason and detail to set the key aside with.
local function directory_in(value, name, at)
  local text = text_value(value, name, at)
  if text == nil and value(name) ~= nil then
    return nil, "no evidence", "its value " .. name .. " is not a text"
  end
  local dir, why = evidence_path(text, at .. " " .. name)
  if dir then
    return dir
  elseif why then
    return nil, "no evidence", "its value " .. name .. " (" .. shown(text) .. "): " .. why
  elseif text == nil then
    return nil, "no directory", "it has no value " .. name
  end
  return nil, "no directory", "its value " .. name .. " names no folder below a drive root"
end

---------------------------------------------------------------------------
-- Installations and their evidence

local installations = {}
local order = {}

-- The installation of a type at a directory (in canonical form), made on first
-- sight.
local function installation_at(product, dir)
  local key = product.type .. "|" .. fold(dir)
  local found = installations[key]
  if not found then
    found = {
      product = product,
      dir = dir,
      data = { dir },
      data_seen = { [fold(dir)] = true },
      services = {},
      services_seen = {},
      sources = {},
    }
    installations[key] = found
    order[#order + 1] = found
  end
  return found
end

local function add_data(found, value, where)
  local dir = evidence_path(value, where)
  if dir and not found.data_seen[fold(dir)] and host.dir_exists(dir) then
    found.data_seen[fold(dir)] = true
    found.data[#found.data + 1] = dir
  end
end

local function add_service(found, name)
  if type(name) == "string" and name ~= "" and not found.services_seen[fold(name)] then
    found.services_seen[fold(name)] = true
    found.services[#found.services + 1] = name
  end
end

-- The install directory of a server executable (in canonical form): its folder, one
-- level up when that folder is the product's binary folder. nil, and why, when that
-- is a drive root, or a folder whose name ends in a blank or a period, which the
-- one form of a path cannot name (canonical_path).
local function install_dir_of(product, exe)
  local dir = split_path(exe)
  if not dir then
    return nil, "it lies in no folder"
  end
  if product.bin then
    local up, leaf = split_path(dir)
    if up and fold(leaf) == product.bin then
      dir = up
    end
  end
  local canonical, why = canonical_path(dir)
  if not canonical then
    why = why or "it would be a drive root"
  elseif canonical ~= dir then
    why = "a folder whose name ends in a blank or a period"
  else
    return canonical
  end
  host.log("no install directory for " .. shown(exe) .. ": " .. why)
  return nil, why
end

-- The server executable in an install directory, or nil when it holds none.
local function server_in(product, dir)
  for _, relative in ipairs(product.servers) do
    local path = join(dir, relative)
    if host.file_exists(path) then
      return path
    end
  end
  return nil
end

-- The install directory that the value name of a key gives (value: the key's
-- value_lookup, nil for a key that could not be read) where it holds a server
-- executable of the product; otherwise nil, and the key is set aside as what.
local function server_dir_in(product, value, name, at, evidence, what)
  if not value then
    set_aside("cannot be read", evidence, what, product)
    return nil
  end
  local dir, reason, detail = directory_in(value, name, at)
  if not dir then
    set_aside(reason, evidence, what, product, nil, detail)
  elseif not server_in(product, dir) then
    set_aside("no server executable", evidence, what, product, dir)
  else
    return dir
  end
  return nil
end

---------------------------------------------------------------------------
-- Services

local function sql_instance_of_service(name)
  if fold(name) == "mssqlserver" then
    return "MSSQLSERVER"
  end
  return name:match("^[Mm][Ss][Ss][Qq][Ll]%$(.+)$")
end

-- The product one of whose executables a text names anywhere (plain search), or nil.
local function server_named_in(text)
  if type(text) ~= "string" then
    return nil
  end
  local folded = fold(text)
  for _, product in ipairs(PRODUCTS) do
    for exe in pairs(product.exes) do
      if folded:find(exe, 1, true) then
        return product
      end
    end
  end
  return nil
end

-- The product whose word (PRODUCTS) a service's name or display name holds (plain
-- search), or nil.
local function product_named_by(service)
  for _, text in ipairs({ service.name, service.display }) do
    if type(text) == "string" then
      local folded = fold(text)
      for _, product in ipairs(PRODUCTS) do
        for _, word in ipairs(product.words) do
          if folded:find(word, 1, true) then
            return product
          end
        end
      end
    end
  end
  return nil
end

-- A service that gave no installation, set aside when it names a product: by the
-- name of the executable it runs (server_product), by a server executable's name
-- in its image path, or by the product's word in its name. Most services of a
-- machine name none. exe and why are what service_command gave.
local function set_aside_service(service, exe, why, server_product)
  local product = server_product or server_named_in(service.binary) or product_named_by(service)
  if not product then
    return
  end
  local name = service.name
  local image = "its image path is " .. shown(service.binary)
  if why then
    set_aside("no evidence", "service", name, product, nil, image .. ": " .. why)
  elseif not exe then
    set_aside("no evidence", "service", name, product, nil, "it has no image path")
  elseif server_product or not host.file_exists(exe) then
    set_aside("executable gone", "service", name, product, exe, image)
  else
    local _, file = split_path(exe)
    set_aside("no known server name", "service", name, product, exe,
      "it runs " .. shown(file) .. ", which is none of the server executables of " .. product.type)
  end
end

-- The service's image path split into the executable (in canonical form) and its
-- arguments, or nil and why the image path gives no evidence, where it holds a
-- path. Only a path on a local drive is split: the split looks at the files each
-- prefix names, and a relative path would be looked up in the host's own
-- directory, a network path over the network. Such a service is left out, with a
-- log line where it names a server executable (most services of a machine are the
-- system's own, many with %SystemRoot% or a relative path).
local function service_command(service, where)
  local binary = service.binary
  if type(binary) ~= "string" then
    return nil
  end
  local line = trim(binary)
  if line:sub(1, 1) == '"' then
    line = line:sub(2)
  end
  if line == "" then
    return nil
  end
  local start = path_start(line)
  if start ~= "drive" then
    local why = start == "network" and "a network or device path" or "not an absolute path"
    if server_named_in(binary) then
      host.log(where .. " (" .. shown(binary) .. ") gives no evidence: " .. why)
    end
    return nil, nil, why
  end
  local exe, args = host.split_command_line(binary)
  local path, why = evidence_path(exe, where .. ": its executable")
  return path, args, why
end

local function from_services()
  for _, service in ipairs(host.services()) do
    local where = "service " .. shown(service.name)
    local exe, args, why = service_command(service, where)
    local product
    if exe then
      -- As the system starts a program: a name without an extension means ".exe".
      local _, bare = split_path(exe)
      if not bare:find(".", 1, true) and not host.file_exists(exe) and host.file_exists(exe .. ".exe") then
        exe = exe .. ".exe"
      end
      local _, name = split_path(exe)
      for _, candidate in ipairs(PRODUCTS) do
        if candidate.exes[fold(name)] then
          product = candidate
          break
        end
      end
    end
    if product and host.file_exists(exe) then
      local dir, no_dir = install_dir_of(product, exe)
      if dir then
        local found = installation_at(product, dir)
        found.sources.service = true
        found.service_exe = found.service_exe or exe
        add_service(found, service.name)
        local words = split_args(args or "")
        local data = where .. ": its data directory"
        if product.type == "postgresql" then
          add_data(found, option_value(words, { "-D" }), data)
        elseif product.type == "mongodb" then
          add_data(found, option_value(words, { "--dbpath" }), data)
        elseif product.type == "mysql" then
          add_data(found, option_value(words, { "--datadir" }), data)
        elseif product.type == "microsoft sql server" then
          found.instance = found.instance or sql_instance_of_service(service.name)
        end
      else
        set_aside("no install directory", "service", service.name, product, exe, no_dir)
      end
    else
      set_aside_service(service, exe, why, product)
    end
  end
end

---------------------------------------------------------------------------
-- Vendor registry keys

local function registry_name(view, path)
  return "HKLM" .. view .. "\\" .. shown(path)
end

local function from_sql_server_keys()
  local product = PRODUCT_BY_TYPE["microsoft sql server"]
  for _, view in ipairs(VIEWS) do
    -- The instance list is what the discovery of SQL Server rests on: one that
    -- exists but cannot be read fails the run.
    local names = host.reg_values(view, SQL_INSTANCES_KEY, true) or {}
    local instances = {}
    for instance in pairs(names) do
      instances[#instances + 1] = instance
    end
    for _, instance in ipairs(sorted_names(instances)) do
      local id = names[instance]
      local where = "SQL Server instance " .. shown(instance) .. " in " .. registry_name(view, SQL_INSTANCES_KEY)
      local unusable
      if type(id) ~= "string" then
        unusable = "its id is not a text"
      elseif id ~= "" and id:find("\\", 1, true) then
        unusable = "its id " .. shown(id) .. " holds a separator"
      elseif longer_than(id, MAX_KEY_NAME_UNITS) then
        unusable = "its setup key cannot be opened (a key name longer than 255 characters)"
      elseif id == "" then
        unusable = "its id is empty"
      end
      if unusable then
        host.log(where .. ": " .. unusable .. ": left out")
        set_aside("no evidence", "registry", where, product, nil, unusable)
      else
        local key = SQL_ROOT_KEY .. "\\" .. id .. "\\Setup"
        local setup = host.reg_values(view, key)
        if not setup then
          set_aside("no directory", "registry", where, product, nil,
            "its setup key " .. registry_name(view, key) .. " is not there or cannot be read")
        else
          local value = value_lookup(setup)
          local at = registry_name(view, key)
          local dir, reason, detail = directory_in(value, "SQLPath", at)
          local bin = evidence_path(text_value(value, "SQLBinRoot", at), at .. " SQLBinRoot")
            or (dir and join(dir, "Binn"))
          local exe = bin and join(bin, "sqlservr.exe")
          if not dir then
            set_aside(reason, "registry", at, product, nil, detail)
          elseif not host.file_exists(exe) then
            set_aside("executable gone", "registry", at, product, exe)
          else
            local found = installation_at(product, dir)
            found.sources.registry = true
            found.instance = found.instance or instance
            found.vendor_exe = found.vendor_exe or exe
            found.vendor_ver = found.vendor_ver
              or normalize_version(text_value(value, "PatchLevel", at))
              or normalize_version(text_value(value, "Version", at))
            add_data(found, text_value(value, "SQLDataRoot", at), at .. " SQLDataRoot")
          end
        end
      end
    end
  end
end

-- The vendors' keys that hold one subkey per installation (those whose name fits
-- the pattern, where one is given), each with the install directory, the version
-- and a data directory among its values:
--   * the PostgreSQL installer's installations key;
--   * SOFTWARE\MySQL AB\MySQL Server X.Y, which MySQL's installers write in the view
--     of their own bitness so that other tools can find the server (DataLocation
--     since 5.7);
--   * the Oracle home keys.
local VENDOR_KEYS = {
  { type = "postgresql", root = PG_INSTALLATIONS_KEY,
    dir = "Base Directory", ver = "Version", data = "Data Directory" },
  { type = "mysql", root = MYSQL_KEY, name = "^mysql server %d",
    dir = "Location", ver = "Version", data = "DataLocation" },
  { type = "oracle", root = ORACLE_KEY, name = "^key_",
    dir = "ORACLE_HOME", ver = "VERSION" },
}

local function from_vendor_keys()
  for _, vendor in ipairs(VENDOR_KEYS) do
    local product = PRODUCT_BY_TYPE[vendor.type]
    for _, view in ipairs(VIEWS) do
      local names = host.reg_subkeys(view, vendor.root) or {}
      for _, name in ipairs(sorted_names(names)) do
        if not vendor.name or fold(name):find(vendor.name) then
          local key = vendor.root .. "\\" .. name
          local values = host.reg_values(view, key)
          local value = values and value_lookup(values)
          local at = registry_name(view, key)
          local dir = server_dir_in(product, value, vendor.dir, at, "registry", at)
          if dir then
            local found = installation_at(product, dir)
            found.sources.registry = true
            found.vendor_ver = found.vendor_ver or normalize_version(text_value(value, vendor.ver, at))
            if vendor.data then
              add_data(found, text_value(value, vendor.data, at), at .. " " .. vendor.data)
            end
          end
        end
      end
    end
  end
end

---------------------------------------------------------------------------
-- Uninstall entries

local function uninstall_product(display)
  for _, product in ipairs(PRODUCTS) do
    for _, pattern in ipairs(product.uninstall) do
      if display:find(pattern) then
        return product
      end
    end
  end
  return nil
end

local function from_uninstall_entries()
  for _, view in ipairs(VIEWS) do
    local entries = host.reg_subkeys(view, UNINSTALL_KEY) or {}
    for _, entry in ipairs(sorted_names(entries)) do
      -- Most entries belong to other programs: their name alone is read.
      local path = UNINSTALL_KEY .. "\\" .. entry
      local display = host.reg_value(view, path, "DisplayName")
      local product
      if type(display) == "string" then
        product = uninstall_product(trim(display))
      elseif display ~= nil then
        host.log(registry_name(view, path) .. ": the value DisplayName is not a text: left out")
      end
      if product then
        local values = host.reg_values(view, path)
        local value = values and value_lookup(values)
        local at = registry_name(view, path)
        local what = shown(trim(display)) .. " in " .. at
        local dir = server_dir_in(product, value, "InstallLocation", at, "uninstall", what)
        if dir then
          local found = installation_at(product, dir)
          found.sources.uninstall = true
          found.uninstall_ver = found.uninstall_ver or normalize_version(text_value(value, "DisplayVersion", at))
        end
      end
    end
  end
end

---------------------------------------------------------------------------
-- Result

local function folder_version(product, dir)
  local folded = fold(dir)
  for _, pattern in ipairs(product.folders) do
    local ver = folded:match(pattern)
    if ver then
      return ver
    end
  end
  return nil
end

-- The version of an installation and the evidence it came from, the first of:
--   registry          the vendor key's own text (SQL Server's PatchLevel, else its
--                     Version; PostgreSQL's and MySQL's Version; Oracle's VERSION);
--   product version   the ProductVersion text of the server executable's resource;
--   uninstall         the DisplayVersion of its uninstall entry;
--   file version      the fixed file version of the server executable, for the
--                     products whose file version follows their own numbering;
--   folder            the major and minor version in the folder name its installer
--                     gives (MySQL Server 5.0, MariaDB 11.4, PostgreSQL\14,
--                     MongoDB\Server\7.0);
-- each as normalize_version and product_version give it. When none gives one, the
-- installation is still reported, with the version "0.0" and the evidence "none":
-- under the version rules the lowest version, so every condition that admits all
-- versions ([>=]0) or bounds them only from above ([<]5.5) admits it, and none that
-- asks for a version above 0. A word such as "unknown" would be compared as text,
-- after every number: admitted by every lower bound and refused by every upper one,
-- which would refuse the old server names of the oldest installations, those most
-- likely to lack a version. A "*" would skip the rule filter and leave the resolver
-- no rule to look up, so no entry with a variable would apply.
local function version_of(found, exe)
  local product = found.product
  local info = exe and host.file_version(exe)
  local candidates = {
    { found.vendor_ver, "registry" },
    { info and normalize_version(info.product), "product version" },
    { found.uninstall_ver, "uninstall" },
    { product.file_version and info and normalize_version(info.file), "file version" },
    { normalize_version(folder_version(product, found.dir)), "folder" },
  }
  for _, candidate in ipairs(candidates) do
    if candidate[1] then
      return product_version(product, candidate[1]), candidate[2]
    end
  end
  host.log("no version for " .. product.type .. " at " .. shown(found.dir) .. ": reported as " .. UNKNOWN_VERSION)
  return UNKNOWN_VERSION, "none"
end

local function finish(found)
  local product = found.product
  -- The server executable, spelled as the evidence spells it where it names that
  -- file; a service may run a launcher beside it (PostgreSQL's pg_ctl.exe).
  local exe = found.vendor_exe
  if not exe and found.service_exe then
    local _, name = split_path(found.service_exe)
    for _, relative in ipairs(product.servers) do
      local _, server_name = split_path(relative)
      if fold(name) == fold(server_name) then
        exe = found.service_exe
      end
    end
  end
  exe = exe or server_in(product, found.dir) or found.service_exe

  local ver, ver_from = version_of(found, exe)

  local sources = {}
  for _, source in ipairs(SOURCE_ORDER) do
    if found.sources[source] then
      sources[#sources + 1] = source
    end
  end

  local result = {
    type = product.type,
    ver = ver,
    ver_from = ver_from,
    data = found.data,
    source = table.concat(sources, "+"),
    exe = exe,
  }
  if #found.services > 0 then
    result.service = table.concat(found.services, ", ")
  end
  if product.type == "microsoft sql server" and found.instance then
    result.instance = found.instance
  end
  return result
end

from_sql_server_keys()
from_vendor_keys()
from_services()
from_uninstall_entries()

local results = {}
for _, found in ipairs(order) do
  results[#results + 1] = finish(found)
end

table.sort(results, function(a, b)
  if a.type ~= b.type then
    return a.type < b.type
  end
  local da, db = fold(a.data[1]), fold(b.data[1])
  if da ~= db then
    return da < db
  end
  return a.ver < b.ver
end)

return results
