#pragma once

#include <string>

#ifdef _WIN32
#include "common/WinHandles.h"
#include "signature/SignatureTrust.h"

// The name of the certificate that signed the file at path, read from its
// Authenticode signature without verifying anything: one certificate's name, or
// with no usable SignerInfo the names of the leaf certificates joined by ";".
// Empty when the file has no readable signature or the signer is not found.
// Never throws.
std::wstring GetFileSignerName(const std::wstring& path);

// One process file, opened once for reading with read sharing only: while it is
// held nobody can write the file, so its signer names and the system's check of
// its signature all come from the same bytes, through this one handle.
class SignerFile {
public:
    // Opens the file; false when it cannot be opened (GetLastError tells why).
    bool Open(const std::wstring& path);

    // As GetFileSignerName, from the open file. Never throws.
    std::wstring SignerName() const;

    // The system's check of the open file's signature and the name of the
    // certificate it verified. Never throws.
    SignatureTrust Check() const;

private:
    std::wstring path_;
    UniqueFile file_;
};
#endif
