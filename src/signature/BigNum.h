#pragma once

// Fixed-size unsigned integers of 4096 bits for the RSA public operation:
// 128 little-endian 32-bit limbs. Only what s^e mod n needs.
#include <cstddef>
#include <cstdint>

constexpr size_t kBigNumBytes = 512;
constexpr size_t kBigNumLimbs = kBigNumBytes / 4;

struct BigNum {
    uint32_t limb[kBigNumLimbs];
};

// Reads 512 big-endian bytes.
void BigNumFromBytes(const uint8_t (&bytes)[kBigNumBytes], BigNum* out);
// Writes 512 big-endian bytes.
void BigNumToBytes(const BigNum& value, uint8_t (&bytes)[kBigNumBytes]);
// -1, 0 or 1.
int BigNumCompare(const BigNum& a, const BigNum& b);

// out = base^exponent mod modulus, by Montgomery multiplication. Requires an odd
// modulus and base < modulus; returns false (out untouched) otherwise.
bool BigNumModExp(const BigNum& base, const BigNum& exponent, const BigNum& modulus, BigNum* out);
