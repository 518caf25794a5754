#pragma once

// Windows build: the one way the system loads the maker's modules. The check must
// hold for the bytes that are loaded, so the file is opened with write and delete
// sharing denied, verified through that handle, and LoadLibraryW runs on the same
// path while the handle is still open: nobody can change, replace or delete the
// file between the check and the load. Nothing is logged here; callers log.
#include <windows.h>

#include "signature/ModuleSignature.h"

enum class VerifiedLoadStatus {
    Loaded,      // verified and loaded; *module is set
    Rejected,    // the file cannot be opened, or its signature check refuses it
    LoadFailed,  // verified, but LoadLibraryW failed
};

// *module is set only on Loaded.
VerifiedLoadStatus LoadVerifiedModule(const wchar_t* path, HMODULE* module);

// The same load with the two keys given instead of the built-in ones (a host
// repeating the loads of a plug-in built with other keys).
VerifiedLoadStatus LoadVerifiedModuleWithKeys(const wchar_t* path, const ModulePublicKey& key0,
                                              const ModulePublicKey& key1, HMODULE* module);
