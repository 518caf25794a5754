-- Fails as a whole, as the discovery script does when it cannot trust what it saw,
-- after it set one candidate aside.
host.set_aside("no directory", "registry", "HKLM64\\SOFTWARE\\PostgreSQL\\Installations\\pg", "postgresql", nil,
  "it has no value Base Directory")
error("the registry layout is not one this script knows")
