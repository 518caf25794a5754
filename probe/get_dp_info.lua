-- Discovery of the database servers installed on this machine, from the services
-- that run their server executables. Each service whose executable exists is one
-- installation: its directory is the executable's folder, or the folder above it
-- when that is a "bin" folder; its version comes from the executable's version
-- resource. Installations of one type in the same directory are one.

local SERVERS = {
  ["sqlservr.exe"] = "microsoft sql server",
  ["mysqld.exe"] = "mysql",
  ["oracle.exe"] = "oracle",
  ["mongod.exe"] = "mongodb",
  ["postgres.exe"] = "postgresql",
  ["pg_ctl.exe"] = "postgresql",
  ["redis-server.exe"] = "redis",
}

local function folder_of(path)
  return path:match("^(.*)\\[^\\]*$")
end

local function install_dir(exe)
  local dir = folder_of(exe)
  if dir and dir:lower():match("\\bin$") then
    return folder_of(dir)
  end
  return dir
end

-- The first dotted-digit run of a version text.
local function dotted(text)
  return text and text:match("%d+[%.%d]*%d") or (text and text:match("^%d+$"))
end

local function version_of(exe)
  local info = host.file_version(exe)
  if info == nil then
    return nil
  end
  return dotted(info.product) or dotted(info.file)
end

local found, by_key = {}, {}
for _, service in ipairs(host.services()) do
  local exe = host.split_command_line(service.binary)
  local kind = exe and SERVERS[(exe:match("[^\\]*$") or ""):lower()]
  if kind and host.file_exists(exe) then
    local dir = install_dir(exe)
    local ver = version_of(exe)
    if dir and ver then
      local key = kind .. "|" .. dir:lower()
      local entry = by_key[key]
      if entry then
        entry.service = entry.service .. ", " .. service.name
      else
        entry = { type = kind, ver = ver, data = { dir }, service = service.name, source = "service", exe = exe }
        by_key[key] = entry
        found[#found + 1] = entry
      end
    end
  end
end

table.sort(found, function(a, b)
  if a.type ~= b.type then
    return a.type < b.type
  end
  return a.data[1]:lower() < b.data[1]:lower()
end)
return found
