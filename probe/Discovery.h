#pragma once

// One run of the discovery script in a fresh sandbox (LuaSandbox.h) with the host
// API over host: the script's result is checked and encoded as the JSON text the
// collector parses, and the install keys of the mapping file are worked out.
#include "Diagnostics.h"
#include "EmbeddedText.h"
#include "HostApi.h"
#include "LuaSandbox.h"

#include <string>
#include <utility>
#include <vector>

struct DiscoveryResult {
    bool ok = false;
    // The JSON array of installations, UTF-8.
    std::string json;
    // Install key ("%<type code>_<ver>_install%") -> JSON text of an array of the
    // directories of every installation of that type and version, sorted by key.
    std::vector<std::pair<std::string, std::string>> mapping;
    // Why the run failed.
    std::string error;
    // What the script set aside (host.set_aside) up to its end, also when the run
    // failed.
    SetAsideList setAside;
};

// Never throws. A script error, an exceeded limit or a result of the wrong shape
// gives ok false and nothing else but what the script set aside until then.
DiscoveryResult RunDiscovery(IHostApi& host, const EmbeddedText& script, const SandboxLimits& limits = SandboxLimits());
