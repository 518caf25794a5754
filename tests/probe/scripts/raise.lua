-- Fails as a whole, as the discovery script does when it cannot trust what it saw.
error("the registry layout is not one this script knows")
