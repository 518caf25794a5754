#pragma once

// Windows build: the module signature check on a file.
#include <windows.h>

#include "signature/ModuleByteSource.h"
#include "signature/ModuleSignature.h"

// Accepts a module whose signature block is valid and made with key 0 or key 1.
// Opens the file for reading with read sharing only, so a file that another
// handle holds open for writing is refused; the file is closed on every path.
bool VerifyModuleFile(const wchar_t* path);

// The same check through a handle the caller opened with read access; the handle
// stays open.
bool VerifyModuleHandle(HANDLE file);

// The check of VerifyModuleHandle with the two keys given instead of the built-in
// ones, so that a host can repeat the checks of a plug-in built with other keys.
// *result receives the signature block check's result (NoValidSignature when it
// did not complete). True exactly when the module is accepted.
bool VerifyModuleHandleWithKeys(HANDLE file, const ModulePublicKey& key0, const ModulePublicKey& key1,
                                ModuleSignResult* result);

// A file read through its handle: GetFileSizeEx, SetFilePointerEx from the start,
// ReadFile of exactly the bytes asked for.
class Win32FileByteSource final : public IModuleByteSource {
public:
    explicit Win32FileByteSource(HANDLE file) : file_(file) {}

    bool GetSize(uint64_t* size) override;
    bool ReadAt(uint64_t offset, uint8_t* buffer, uint32_t length) override;

private:
    HANDLE file_;
};
