-- A discovery that always finds the same three installations, two of them of one
-- type and version, so the mapping file's keys are known in advance.
return {
  { type = "microsoft sql server", ver = "15.0.2000.5", data = { "C:\\SQL\\MSSQL15.MSSQLSERVER\\MSSQL" },
    instance = "MSSQLSERVER", source = "registry" },
  { type = "microsoft sql server", ver = "15.0.2000.5", data = { "C:\\SQL\\MSSQL15.NAMED\\MSSQL" },
    instance = "NAMED", source = "registry" },
  { type = "mysql", ver = "8.0.36", data = { "C:\\Program Files\\MySQL\\MySQL Server 8.0" }, source = "service" },
}
