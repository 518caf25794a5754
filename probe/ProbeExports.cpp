// The two exports of the scripting module, called by the collector with the C
// calling convention.
//
// get_dp_info runs the discovery script compiled into this module, writes the
// install keys it found into the mapping file and hands out the JSON array of
// installations in a buffer of its own heap (not NUL-terminated; length in bytes).
// Any failure (a script error, an exceeded limit, a result of the wrong shape, a
// mapping file that cannot be written) leaves *buffer null and *length 0, so the
// collector's pass fails and its last good document stays: a failed discovery
// never reads as "nothing installed". Nothing thrown leaves either export.
#include "Discovery.h"
#include "HostApiWin32.h"
#include "MappingFile.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern const EmbeddedText kDiscoveryScript;

namespace {

void Note(const std::string& what)
{
    try {
        OutputDebugStringA(("ProbeLua: discovery failed: " + what + "\n").c_str());
    } catch (...) {
    }
}

bool Discover(char** buffer, int* length)
{
    Win32HostApi host;
    const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
    if (!result.ok) {
        Note(result.error);
        return false;
    }
    // The buffer first: once the mapping file is written, nothing may fail.
    if (result.json.empty() || result.json.size() > 0x7FFFFFFF) {
        Note("the result cannot be handed out");
        return false;
    }
    std::unique_ptr<char, decltype(&std::free)> copy(static_cast<char*>(std::malloc(result.json.size())),
                                                      &std::free);
    if (copy == nullptr) {
        Note("out of memory for the result");
        return false;
    }
    std::memcpy(copy.get(), result.json.data(), result.json.size());
    // Without a recorded install root there is no client tree to write into.
    const std::wstring mappingPath = MappingFilePath();
    std::string error;
    if (!mappingPath.empty() && !WriteMappingFile(mappingPath, result.mapping, error)) {
        Note(error);
        return false;
    }
    *length = static_cast<int>(result.json.size());
    *buffer = copy.release();
    return true;
}

}  // namespace

extern "C" int __cdecl get_dp_info(char** buffer, int* length)
{
    if (buffer == nullptr || length == nullptr) {
        return 0;
    }
    *buffer = nullptr;
    *length = 0;
    try {
        return Discover(buffer, length) ? 1 : 0;
    } catch (...) {
        *buffer = nullptr;
        *length = 0;
        return 0;
    }
}

extern "C" int __cdecl release_dp_info(char* buffer)
{
    std::free(buffer);
    return 1;
}
