-- A discovery that always finds the same three installations, two of them of one
-- type and version, so the mapping file's keys are known in advance, and sets one
-- candidate aside, which only the module's diagnostics name.
host.set_aside("executable gone", "service", "MySQL57", "mysql",
  "C:\\Program Files\\MySQL\\MySQL Server 5.7\\bin\\mysqld.exe")
return {
  { type = "microsoft sql server", ver = "15.0.2000.5", data = { "C:\\SQL\\MSSQL15.MSSQLSERVER\\MSSQL" },
    instance = "MSSQLSERVER", source = "registry" },
  { type = "microsoft sql server", ver = "15.0.2000.5", data = { "C:\\SQL\\MSSQL15.NAMED\\MSSQL" },
    instance = "NAMED", source = "registry" },
  { type = "mysql", ver = "8.0.36", data = { "C:\\Program Files\\MySQL\\MySQL Server 8.0" }, source = "service" },
}
