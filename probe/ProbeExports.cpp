// The exports of the scripting module, called with the C calling convention.
//
// get_dp_info runs the discovery script compiled into this module, writes the
// install keys it found into the mapping file and hands out the JSON array of
// installations in a buffer of its own heap (not NUL-terminated; length in bytes).
// Any failure (a script error, an exceeded limit, a result of the wrong shape, a
// mapping file that cannot be written) leaves *buffer null and *length 0, so the
// collector's pass fails and its last good document stays: a failed discovery
// never reads as "nothing installed". Nothing thrown leaves any export.
//
// get_dp_diagnostics hands out, the same way, the diagnostics of the last
// get_dp_info that this process made (Diagnostics.h: whether it ran and failed,
// and the candidates it set aside), or a document saying none has run. It runs no
// discovery of its own: the list explains the result that was just handed out,
// costs nothing more on a machine where a run takes long, and asking for it
// writes nothing. The collector never asks for it; what it stores holds none of it.
//
// release_dp_info frees a buffer of either get function.
#include "Diagnostics.h"
#include "Discovery.h"
#include "HostApiWin32.h"
#include "MappingFile.h"
#include "common/Locks.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

extern const EmbeddedText kDiscoveryScript;

namespace {

// The diagnostics of the last get_dp_info of this process, for get_dp_diagnostics;
// replaced whole when a run ends. The list is bounded (Diagnostics.h), so a
// module loaded for the life of the client's host holds little.
TROLockerCSEx lastLock;
DiscoveryDiagnostics lastDiagnostics;

// Takes over what a run left; moving and the lock raise nothing.
void Remember(DiscoveryDiagnostics& run) noexcept
{
    ScopedLock hold(&lastLock);
    std::swap(lastDiagnostics, run);
}

// A copy of text in this module's heap, or null when it is empty, too long for
// an int length, or memory runs out.
char* HeapCopy(const std::string& text)
{
    if (text.empty() || text.size() > 0x7FFFFFFF) {
        return nullptr;
    }
    char* copy = static_cast<char*>(std::malloc(text.size()));
    if (copy != nullptr) {
        std::memcpy(copy, text.data(), text.size());
    }
    return copy;
}

void Note(const std::string& what)
{
    try {
        OutputDebugStringA(("ProbeLua: discovery failed: " + what + "\n").c_str());
    } catch (...) {  // a note that cannot be made changes no answer
    }
}

bool Discover(char** buffer, int* length, DiscoveryDiagnostics& diagnostics)
{
    Win32HostApi host;
    DiscoveryResult result = RunDiscovery(host, kDiscoveryScript);
    diagnostics.setAside = std::move(result.setAside);
    diagnostics.run = DiscoveryDiagnostics::Run::Failed;
    if (!result.ok) {
        diagnostics.error = result.error;
        Note(result.error);
        return false;
    }
    // The buffer first: once the mapping file is written, nothing may fail.
    std::unique_ptr<char, decltype(&std::free)> copy(HeapCopy(result.json), &std::free);
    if (copy == nullptr) {
        diagnostics.error = "the result cannot be handed out";
        Note(diagnostics.error);
        return false;
    }
    // Without a recorded install root there is no client tree to write into.
    const std::wstring mappingPath = MappingFilePath();
    std::string error;
    if (!mappingPath.empty() && !WriteMappingFile(mappingPath, result.mapping, error)) {
        diagnostics.error = "the mapping file: " + error;
        Note(error);
        return false;
    }
    diagnostics.run = DiscoveryDiagnostics::Run::Ok;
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
    DiscoveryDiagnostics diagnostics;
    bool ok = false;
    try {
        ok = Discover(buffer, length, diagnostics);
    } catch (...) {  // the export: nothing thrown leaves the module
        *buffer = nullptr;
        *length = 0;
        diagnostics.run = DiscoveryDiagnostics::Run::Failed;
        try {
            diagnostics.error = "failed: an exception in the module";
        } catch (...) {  // only the diagnostics lose their text: the run has failed all the same
        }
    }
    Remember(diagnostics);
    return ok ? 1 : 0;
}

extern "C" int __cdecl get_dp_diagnostics(char** buffer, int* length)
{
    if (buffer == nullptr || length == nullptr) {
        return 0;
    }
    *buffer = nullptr;
    *length = 0;
    try {
        std::string text;
        {
            ScopedLock hold(&lastLock);
            text = DiagnosticsJson(lastDiagnostics);
        }
        char* copy = HeapCopy(text);
        if (copy == nullptr) {
            return 0;
        }
        *length = static_cast<int>(text.size());
        *buffer = copy;
        return 1;
    } catch (...) {  // the export: nothing thrown leaves the module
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
