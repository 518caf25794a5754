#pragma once

#include <cstdint>
#include <string>

// The name of an X.501 Name (the DER of its SEQUENCE), read by the rule the
// signer collector applies to a certificate's subject: the last non-empty
// commonName or organizationalUnitName value in encoding order, so the CN, or the
// OU when it comes after the CN. UTF-8; empty when the Name holds neither or
// cannot be walked. Nothing is thrown but out of memory: a name that could not be
// held for want of memory is not a Name without one.
std::string ReadNameText(const uint8_t* name, uint32_t length);
