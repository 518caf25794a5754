#pragma once

#include <string>

#ifdef _WIN32
// The name of the certificate that signed the file at path, read from its
// Authenticode signature without verifying anything: one certificate's name, or
// with no usable SignerInfo the names of the leaf certificates joined by ";".
// Empty when the file has no readable signature or the signer is not found.
// Never throws.
std::wstring GetFileSignerName(const std::wstring& path);
#endif
