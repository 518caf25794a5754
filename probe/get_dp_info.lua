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
-- key whose executable is gone is left out. Evidence for the same product type and
-- install directory (compared without case) is merged into one installation.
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
-- its fixed file version follows its own numbering, and how many parts its vendor
-- writes where the build's version resources pad them with a 0.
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
  },
  {
    type = "oracle",
    exes = { ["oracle.exe"] = true },
    bin = "bin",
    servers = { "bin\\oracle.exe" },
    uninstall = {},
    folders = {},
    file_version = true,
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

local function fold(text)
  return string.lower(text)
end

local function is_blank_byte(b)
  return b == 32 or (b >= 9 and b <= 13)
end

-- The text without blanks at either end, in one pass over the bytes.
local function trim(text)
  local first = text:find("%S")
  if not first then
    return ""
  end
  local last = #text
  while is_blank_byte(text:byte(last)) do
    last = last - 1
  end
  return text:sub(first, last)
end

-- The one form of every path in the result, and of every path the script probes:
-- no surrounding blanks or double quotes; forward slashes as backslashes (Windows
-- takes both, and tools such as pg_ctl register write what they were given); a run
-- of separators as one (the pair that opens a UNC path kept); no trailing
-- separator. Gives nil for a text left empty, and for a drive root ("C:", "C:\"):
-- an install or data directory there would put a whole drive under it.
local function canonical_path(text)
  if type(text) ~= "string" then
    return nil
  end
  local path = trim(text)
  if #path >= 2 and path:sub(1, 1) == '"' and path:sub(-1) == '"' then
    path = trim(path:sub(2, -2))
  end
  path = path:gsub("/", "\\")
  local unc = path:sub(1, 2) == "\\\\"
  path = path:gsub("\\\\+", "\\")
  if path:sub(-1) == "\\" then
    path = path:sub(1, -2)
  end
  if path == "" or path:find("^%a:$") then
    return nil
  end
  if unc then
    path = "\\" .. path
  end
  return path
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

-- Dotted digits as the version rules compare them: the first run of digits and
-- dots in the text (commas count as dots, as some version resources write them),
-- empty parts dropped, leading zeros of each part removed. nil when the text holds
-- no digit.
local function normalize_version(text)
  if type(text) ~= "string" then
    return nil
  end
  local run = text:gsub("%s*,%s*", "."):match("%d[%d%.]*")
  if not run then
    return nil
  end
  local parts = {}
  for part in run:gmatch("%d+") do
    local digits = part:gsub("^0+", "")
    parts[#parts + 1] = digits == "" and "0" or digits
  end
  return table.concat(parts, ".")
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
local function split_args(text)
  local words = {}
  local word, quoted, any = {}, false, false
  for i = 1, #text do
    local c = text:sub(i, i)
    if c == '"' then
      quoted = not quoted
      any = true
    elseif not quoted and (c == " " or c == "\t") then
      if any then
        words[#words + 1] = table.concat(word)
        word, any = {}, false
      end
    else
      word[#word + 1] = c
      any = true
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

local function add_data(found, dir)
  dir = canonical_path(dir)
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
-- level up when that folder is the product's binary folder. nil when that is a
-- drive root.
local function install_dir_of(product, exe)
  local dir = split_path(exe)
  if not dir then
    return nil
  end
  if product.bin then
    local up, leaf = split_path(dir)
    if up and fold(leaf) == product.bin then
      dir = up
    end
  end
  local canonical = canonical_path(dir)
  if not canonical then
    host.log("no install directory for " .. exe .. ": it would be a drive root")
  end
  return canonical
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

---------------------------------------------------------------------------
-- Services

local function sql_instance_of_service(name)
  if fold(name) == "mssqlserver" then
    return "MSSQLSERVER"
  end
  return name:match("^[Mm][Ss][Ss][Qq][Ll]%$(.+)$")
end

local function from_services()
  for _, service in ipairs(host.services()) do
    local binary = service.binary
    local exe, args
    if type(binary) == "string" and binary ~= "" then
      exe, args = host.split_command_line(binary)
      exe = canonical_path(exe)
    end
    if exe then
      -- As the system starts a program: a name without an extension means ".exe".
      local _, bare = split_path(exe)
      if not bare:find(".", 1, true) and not host.file_exists(exe) and host.file_exists(exe .. ".exe") then
        exe = exe .. ".exe"
      end
      local _, name = split_path(exe)
      for _, product in ipairs(PRODUCTS) do
        if product.exes[fold(name)] and host.file_exists(exe) then
          local dir = install_dir_of(product, exe)
          if dir then
            local found = installation_at(product, dir)
            found.sources.service = true
            found.service_exe = found.service_exe or exe
            add_service(found, service.name)
            local words = split_args(args or "")
            if product.type == "postgresql" then
              add_data(found, option_value(words, { "-D" }))
            elseif product.type == "mongodb" then
              add_data(found, option_value(words, { "--dbpath" }))
            elseif product.type == "mysql" then
              add_data(found, option_value(words, { "--datadir" }))
            elseif product.type == "microsoft sql server" then
              found.instance = found.instance or sql_instance_of_service(service.name)
            end
          end
          break
        end
      end
    end
  end
end

---------------------------------------------------------------------------
-- Vendor registry keys

local function from_sql_server_keys()
  local product = PRODUCT_BY_TYPE["microsoft sql server"]
  for _, view in ipairs(VIEWS) do
    local names = host.reg_values(view, SQL_INSTANCES_KEY) or {}
    local instances = {}
    for instance in pairs(names) do
      instances[#instances + 1] = instance
    end
    table.sort(instances)
    for _, instance in ipairs(instances) do
      local id = names[instance]
      if type(id) == "string" and id ~= "" and not id:find("\\", 1, true) then
        local setup = host.reg_values(view, SQL_ROOT_KEY .. "\\" .. id .. "\\Setup")
        if setup then
          local dir = canonical_path(setup.SQLPath)
          local bin = canonical_path(setup.SQLBinRoot) or (dir and join(dir, "Binn"))
          local exe = bin and join(bin, "sqlservr.exe")
          if dir and exe and host.file_exists(exe) then
            local found = installation_at(product, dir)
            found.sources.registry = true
            found.instance = found.instance or instance
            found.vendor_exe = found.vendor_exe or exe
            found.vendor_ver = found.vendor_ver
              or normalize_version(setup.PatchLevel)
              or normalize_version(setup.Version)
            add_data(found, setup.SQLDataRoot)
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
      table.sort(names)
      for _, name in ipairs(names) do
        if not vendor.name or fold(name):find(vendor.name) then
          local values = host.reg_values(view, vendor.root .. "\\" .. name)
          local dir = values and canonical_path(values[vendor.dir])
          if dir and server_in(product, dir) then
            local found = installation_at(product, dir)
            found.sources.registry = true
            found.vendor_ver = found.vendor_ver or normalize_version(values[vendor.ver])
            if vendor.data then
              add_data(found, values[vendor.data])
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
    table.sort(entries)
    for _, entry in ipairs(entries) do
      -- Most entries belong to other programs: their name alone is read.
      local path = UNINSTALL_KEY .. "\\" .. entry
      local display = host.reg_value(view, path, "DisplayName")
      local product = type(display) == "string" and uninstall_product(trim(display))
      local values = product and host.reg_values(view, path)
      local dir = values and canonical_path(values.InstallLocation)
      if dir and server_in(product, dir) then
        local found = installation_at(product, dir)
        found.sources.uninstall = true
        found.uninstall_ver = found.uninstall_ver or normalize_version(values.DisplayVersion)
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
  host.log("no version for " .. product.type .. " at " .. found.dir .. ": reported as " .. UNKNOWN_VERSION)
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
