#pragma once

// The plug-in's checks of the client's own modules, repeated by the host with the
// keys that plug-in trusts. The plug-in exports only its two functions, so the
// keys come from its resource RCDATA "TARN_MODULE_KEYS" (written by the configure
// step, layout in tools/modsign/key_header.py); the checks themselves are the
// plug-in's own verifier, given those keys.
#include <windows.h>

#include "signature/ModuleSignature.h"

#include <json/json.h>

#include <string>

struct TrustedKeys {
    bool development = false;          // the build marked its keys as development keys
    ModulePublicKey keys[2] = {};      // index 0 and 1
    std::string fingerprints[2];       // SHA-256 of each DER public key, lower-case hex
};

// Reads the resource of a plug-in that is loaded or mapped as a data file. False,
// with *problem saying why and *keys untouched, when it has none or it is not one.
bool ReadTrustedKeys(HMODULE plugin, TrustedKeys* keys, std::string* problem);

// The keys as printed by info: {"development": bool, "keys": [{"index", "sha256"}]}.
Json::Value TrustedKeysJson(const TrustedKeys& keys);

// The module signature check of one file as the plug-in makes it before a load:
// opened with read sharing only, then the signature block checked with the keys.
struct SignatureCheck {
    bool exists = false;
    DWORD openError = 0;          // non-zero: the file could not be opened
    ModuleSignResult result = NoValidSignature;
    bool verified = false;        // the plug-in would accept the file
    int keyIndex = -1;            // 0 or 1 when verified

    // "verifies with key 0", "changed after signing (...)", ...; "missing".
    std::string Text() const;
    // {"verified", "key_index" (or null), "result"}; null for a missing file.
    Json::Value ToJson() const;
};
SignatureCheck CheckModuleSignature(const std::wstring& path, const TrustedKeys& keys);

// What stops the plug-in from taking its scripting module, in the order of its
// Init: the file, its signature, the load, the two exports.
enum class ModuleStop {
    None,
    Missing,
    Untrusted,
    CannotLoad,
    LacksExports,
};

// The fixed reason texts: "missing", "no module signature this build trusts",
// "cannot be loaded", "lacks get_dp_info or release_dp_info"; "" for None.
const char* StopReason(ModuleStop stop);

using GetDpInfoFn = int(__cdecl*)(char**, int*);
using ReleaseDpInfoFn = int(__cdecl*)(char*);

// The scripting module at path taken as Init takes it, with the keys given. On
// None it is loaded (and stays loaded) with both exports; otherwise *detail says
// what stopped it, as "<path> is missing", "<path> has no module signature this
// build trusts (...)", "<path> cannot be loaded (error N)" or "<path> lacks
// get_dp_info or release_dp_info".
struct ScriptingModule {
    ModuleStop stop = ModuleStop::Missing;
    std::string detail;
    HMODULE module = nullptr;
    GetDpInfoFn getDpInfo = nullptr;
    ReleaseDpInfoFn releaseDpInfo = nullptr;
};
ScriptingModule LoadScriptingModule(const std::wstring& path, const TrustedKeys& keys);
