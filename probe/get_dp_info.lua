-- Discovery of the database servers installed on this machine.
--
-- Evidence comes from three places:
--   * services: the server executable that each Win32 service runs, whatever its
--     start type or state (a stopped or disabled service is still an installation);
--   * the vendors' own registry keys: the SQL Server instance-name list with each
--     instance's setup key, the PostgreSQL installations key, and the Oracle home
--     keys (a home without the database server, such as a client home, gives none);
--   * the uninstall entries of both registry views.
-- Every piece of evidence must point at a server executable that exists; a service or
-- key whose executable is gone is left out. Evidence for the same product type and
-- install directory (compared without case) is merged into one installation.
--
-- The result is one table per installation, sorted by type name, then by the first
-- directory compared without case:
--   type, ver (dotted digits), data (install directory first), and for a person:
--   service, source, instance (SQL Server), exe.
-- The only outside world is the global table `host`.

local VIEWS = { 64, 32 }

local UNINSTALL_KEY = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
local SQL_ROOT_KEY = "SOFTWARE\\Microsoft\\Microsoft SQL Server"
local SQL_INSTANCES_KEY = SQL_ROOT_KEY .. "\\Instance Names\\SQL"
local PG_INSTALLATIONS_KEY = "SOFTWARE\\PostgreSQL\\Installations"
local ORACLE_KEY = "SOFTWARE\\ORACLE"

-- Per product: the executables a service of it runs (lower case), the folder those
-- lie in below the install directory (nil: the install directory itself), the
-- server executables relative to the install directory (the current name first),
-- and the display names of its uninstall entries (Lua patterns, none: uninstall
-- entries are not used).
local PRODUCTS = {
  {
    type = "microsoft sql server",
    exes = { ["sqlservr.exe"] = true },
    bin = "binn",
    servers = { "Binn\\sqlservr.exe" },
    uninstall = {},
  },
  {
    type = "mysql",
    -- Windows distributions of 4.x and 5.0 also carried the -nt, -max, -max-nt and
    -- -debug servers, and before 4.1.4 the optimised server was mysqld-opt.
    exes = {
      ["mysqld.exe"] = true, ["mysqld-nt.exe"] = true, ["mysqld-max.exe"] = true,
      ["mysqld-max-nt.exe"] = true, ["mysqld-opt.exe"] = true, ["mysqld-debug.exe"] = true,
    },
    bin = "bin",
    servers = {
      "bin\\mysqld.exe", "bin\\mysqld-nt.exe", "bin\\mysqld-max-nt.exe", "bin\\mysqld-max.exe",
      "bin\\mysqld-opt.exe",
    },
    uninstall = { "^MySQL Server %d" },
  },
  {
    type = "oracle",
    exes = { ["oracle.exe"] = true },
    bin = "bin",
    servers = { "bin\\oracle.exe" },
    uninstall = {},
  },
  {
    type = "mongodb",
    exes = { ["mongod.exe"] = true },
    bin = "bin",
    servers = { "bin\\mongod.exe" },
    uninstall = { "^MongoDB %d" },
  },
  {
    type = "postgresql",
    -- The installer's service runs pg_ctl.exe, which starts postgres.exe.
    exes = { ["postgres.exe"] = true, ["pg_ctl.exe"] = true },
    bin = "bin",
    servers = { "bin\\postgres.exe" },
    uninstall = { "^PostgreSQL %d" },
  },
  {
    type = "redis",
    exes = { ["redis-server.exe"] = true },
    bin = nil,
    servers = { "redis-server.exe" },
    uninstall = { "^Redis$", "^Redis on Windows", "^Redis %d" },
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

local function trim(text)
  return (text:gsub("^%s+", ""):gsub("%s+$", ""))
end

-- A directory as the system holds it: no surrounding blanks or quotes, no trailing
-- separators. Gives nil for a text that is left empty.
local function clean_dir(text)
  if type(text) ~= "string" then
    return nil
  end
  local dir = trim(text)
  if #dir >= 2 and dir:sub(1, 1) == '"' and dir:sub(-1) == '"' then
    dir = trim(dir:sub(2, -2))
  end
  dir = dir:gsub("[\\/]+$", "")
  if dir == "" or dir:sub(-1) == ":" then
    -- A bare drive is not an install directory.
    return nil
  end
  return dir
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

-- The installation of a type at a directory, made on first sight.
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
  dir = clean_dir(dir)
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

-- The install directory of a server executable: its folder, one level up when that
-- folder is the product's binary folder.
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
  return clean_dir(dir)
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
          local dir = clean_dir(setup.SQLPath)
          local bin = clean_dir(setup.SQLBinRoot) or (dir and join(dir, "Binn"))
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

local function from_postgresql_keys()
  local product = PRODUCT_BY_TYPE["postgresql"]
  for _, view in ipairs(VIEWS) do
    local ids = host.reg_subkeys(view, PG_INSTALLATIONS_KEY) or {}
    table.sort(ids)
    for _, id in ipairs(ids) do
      local values = host.reg_values(view, PG_INSTALLATIONS_KEY .. "\\" .. id)
      local dir = values and clean_dir(values["Base Directory"])
      if dir and server_in(product, dir) then
        local found = installation_at(product, dir)
        found.sources.registry = true
        found.vendor_ver = found.vendor_ver or normalize_version(values.Version)
        add_data(found, values["Data Directory"])
      end
    end
  end
end

local function from_oracle_home_keys()
  local product = PRODUCT_BY_TYPE["oracle"]
  for _, view in ipairs(VIEWS) do
    local homes = host.reg_subkeys(view, ORACLE_KEY) or {}
    table.sort(homes)
    for _, home in ipairs(homes) do
      if fold(home):sub(1, 4) == "key_" then
        local values = host.reg_values(view, ORACLE_KEY .. "\\" .. home)
        local dir = values and clean_dir(values.ORACLE_HOME)
        if dir and server_in(product, dir) then
          local found = installation_at(product, dir)
          found.sources.registry = true
          found.vendor_ver = found.vendor_ver or normalize_version(values.VERSION)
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
      local dir = values and clean_dir(values.InstallLocation)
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

-- The version of an executable's resource: the ProductVersion text where it holds
-- dotted digits, else the fixed file version.
local function resource_version(exe)
  local info = exe and host.file_version(exe)
  if not info then
    return nil
  end
  return normalize_version(info.product) or normalize_version(info.file)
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

  local ver = found.vendor_ver or resource_version(exe) or found.uninstall_ver
  if not ver then
    -- Installed, but nothing tells the version: reported all the same, with a
    -- version that no version condition admits, so that it stays visible.
    host.log("no version for " .. product.type .. " at " .. found.dir)
    ver = "0"
  end

  local sources = {}
  for _, source in ipairs(SOURCE_ORDER) do
    if found.sources[source] then
      sources[#sources + 1] = source
    end
  end

  local result = {
    type = product.type,
    ver = ver,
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
from_postgresql_keys()
from_oracle_home_keys()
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
