#pragma once

// RSA key pairs made by OpenSSL for the native tests, and conversions between
// OpenSSL keys and the verifier's key record.
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "signature/ModuleSignature.h"

// Two 4096-bit test key pairs (e = 65537), made once per process.
EVP_PKEY* TestPrivateKey(int index);
// The public half as the verifier's key record.
const ModulePublicKey& TestPublicKey(int index);

// The modulus of a key as 512 big-endian bytes.
std::vector<uint8_t> ModulusBytes(EVP_PKEY* key);

// Raw RSA operations without padding on 512-byte big-endian values below n.
std::vector<uint8_t> RawPrivate(EVP_PKEY* key, const std::vector<uint8_t>& value);
std::vector<uint8_t> RawPublic(EVP_PKEY* key, const std::vector<uint8_t>& value);

// value + delta (delta may be negative), 512 big-endian bytes, wrapping.
std::vector<uint8_t> AddSmall(std::vector<uint8_t> value, int delta);
