#include "signature/BigNum.h"

#include <cstring>

namespace {

constexpr size_t N = kBigNumLimbs;

// -n^-1 mod 2^32 for odd n[0], by Newton iteration (each step doubles the
// number of correct low bits: 1 -> 2 -> 4 -> 8 -> 16 -> 32... starting from 3 bits).
uint32_t MontgomeryFactor(uint32_t n0)
{
    uint32_t inverse = n0;  // correct to 3 bits for odd n0
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - n0 * inverse;
    }
    return 0u - inverse;
}

// a -= b over N limbs; returns the borrow.
uint32_t SubtractInPlace(uint32_t* a, const uint32_t* b)
{
    uint64_t borrow = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint64_t diff = static_cast<uint64_t>(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint32_t>(diff);
        borrow = (diff >> 63) & 1;
    }
    return static_cast<uint32_t>(borrow);
}

bool GreaterOrEqual(const uint32_t* a, const uint32_t* b)
{
    for (size_t i = N; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] > b[i];
        }
    }
    return true;
}

// out = a * b * R^-1 mod n with R = 2^(32 N); a, b < n. out may alias a or b.
void MontgomeryMultiply(const uint32_t* a, const uint32_t* b, const uint32_t* n, uint32_t factor, uint32_t* out)
{
    uint32_t t[N + 2] = {};
    for (size_t i = 0; i < N; ++i) {
        uint64_t carry = 0;
        const uint64_t bi = b[i];
        for (size_t j = 0; j < N; ++j) {
            const uint64_t sum = t[j] + static_cast<uint64_t>(a[j]) * bi + carry;
            t[j] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        uint64_t sum = static_cast<uint64_t>(t[N]) + carry;
        t[N] = static_cast<uint32_t>(sum);
        t[N + 1] = static_cast<uint32_t>(sum >> 32);

        const uint64_t m = static_cast<uint32_t>(t[0] * factor);
        carry = (t[0] + m * n[0]) >> 32;
        for (size_t j = 1; j < N; ++j) {
            sum = t[j] + m * n[j] + carry;
            t[j - 1] = static_cast<uint32_t>(sum);
            carry = sum >> 32;
        }
        sum = static_cast<uint64_t>(t[N]) + carry;
        t[N - 1] = static_cast<uint32_t>(sum);
        t[N] = t[N + 1] + static_cast<uint32_t>(sum >> 32);
        t[N + 1] = 0;
    }
    // t < 2n here; one subtraction brings it below n.
    if (t[N] != 0 || GreaterOrEqual(t, n)) {
        SubtractInPlace(t, n);
    }
    std::memcpy(out, t, N * sizeof(uint32_t));
}

// x = 2x mod n, for x < n.
void DoubleModulo(uint32_t* x, const uint32_t* n)
{
    uint32_t carry = 0;
    for (size_t i = 0; i < N; ++i) {
        const uint32_t next = x[i] >> 31;
        x[i] = (x[i] << 1) | carry;
        carry = next;
    }
    if (carry != 0 || GreaterOrEqual(x, n)) {
        SubtractInPlace(x, n);
    }
}

// R^2 mod n, the factor that takes a number into Montgomery form.
void MontgomerySquareOfRadix(const uint32_t* n, uint32_t factor, uint32_t* out)
{
    uint32_t x[N] = {};
    if ((n[N - 1] >> 31) != 0) {
        // n > R / 2, so R mod n = R - n: the two's complement of n.
        SubtractInPlace(x, n);
    } else {
        x[0] = 1;
        if (GreaterOrEqual(x, n)) {  // n == 1
            SubtractInPlace(x, n);
        }
        for (size_t step = 0; step < 32 * N; ++step) {
            DoubleModulo(x, n);
        }
    }
    // x = R mod n, the Montgomery form of 1. 64 doublings give the form of 2^64,
    // six Montgomery squarings the form of 2^4096 = R, which is R^2 mod n.
    for (int step = 0; step < 64; ++step) {
        DoubleModulo(x, n);
    }
    for (int step = 0; step < 6; ++step) {
        MontgomeryMultiply(x, x, n, factor, x);
    }
    std::memcpy(out, x, sizeof(x));
}

}  // namespace

void BigNumFromBytes(const uint8_t (&bytes)[kBigNumBytes], BigNum* out)
{
    for (size_t i = 0; i < N; ++i) {
        const size_t at = kBigNumBytes - 4 * (i + 1);
        out->limb[i] = (static_cast<uint32_t>(bytes[at]) << 24) | (static_cast<uint32_t>(bytes[at + 1]) << 16) |
                       (static_cast<uint32_t>(bytes[at + 2]) << 8) | static_cast<uint32_t>(bytes[at + 3]);
    }
}

void BigNumToBytes(const BigNum& value, uint8_t (&bytes)[kBigNumBytes])
{
    for (size_t i = 0; i < N; ++i) {
        const size_t at = kBigNumBytes - 4 * (i + 1);
        bytes[at] = static_cast<uint8_t>(value.limb[i] >> 24);
        bytes[at + 1] = static_cast<uint8_t>(value.limb[i] >> 16);
        bytes[at + 2] = static_cast<uint8_t>(value.limb[i] >> 8);
        bytes[at + 3] = static_cast<uint8_t>(value.limb[i]);
    }
}

int BigNumCompare(const BigNum& a, const BigNum& b)
{
    for (size_t i = N; i-- > 0;) {
        if (a.limb[i] != b.limb[i]) {
            return a.limb[i] < b.limb[i] ? -1 : 1;
        }
    }
    return 0;
}

bool BigNumModExp(const BigNum& base, const BigNum& exponent, const BigNum& modulus, BigNum* out)
{
    if ((modulus.limb[0] & 1) == 0 || BigNumCompare(base, modulus) >= 0) {
        return false;
    }
    const uint32_t* n = modulus.limb;
    const uint32_t factor = MontgomeryFactor(n[0]);

    uint32_t radixSquared[N];
    MontgomerySquareOfRadix(n, factor, radixSquared);

    uint32_t one[N] = {};
    one[0] = 1;
    uint32_t baseMont[N];
    MontgomeryMultiply(base.limb, radixSquared, n, factor, baseMont);
    uint32_t acc[N];
    MontgomeryMultiply(one, radixSquared, n, factor, acc);  // 1 in Montgomery form

    // Left to right over the exponent's bits; the public exponent is short, so
    // leading zero bits are skipped rather than squared.
    bool started = false;
    for (size_t i = N; i-- > 0;) {
        for (int bit = 31; bit >= 0; --bit) {
            const bool set = ((exponent.limb[i] >> bit) & 1) != 0;
            if (started) {
                MontgomeryMultiply(acc, acc, n, factor, acc);
            }
            if (set) {
                MontgomeryMultiply(acc, baseMont, n, factor, acc);
                started = true;
            }
        }
    }
    MontgomeryMultiply(acc, one, n, factor, out->limb);
    return true;
}
