// The RSA public operation and the type-1 padding decode against OpenSSL, with
// a key and a signature value taken from the input: the big-number code must give
// the same s^e mod n for every odd modulus, and the decode must accept exactly the
// blocks the padding rules accept.
//
// Input: 2 bytes bit count, 3 bytes exponent (kept small so that one run stays
// fast), then modulus and signature value, 512 bytes each (short input is
// padded with zeros).
#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "signature/ModuleSignature.h"

namespace {

constexpr size_t kHeader = 5;

// The expected decode of a block, by the padding rules written out plainly.
int ExpectedDecode(const uint8_t (&m)[kModuleSignatureSize], uint32_t* length)
{
    if (m[0] != 0x00 || m[1] != 0x01) {
        return kDecodeMalformed;
    }
    size_t i = 2;
    while (i <= kModuleSignatureSize - 2 && m[i] == 0xFF) {
        ++i;
    }
    if (i > kModuleSignatureSize - 2 || m[i] != 0x00) {
        return kDecodeMalformed;
    }
    const size_t payload = kModuleSignatureSize - 1 - i;
    if (payload > kModuleSignatureSize - 11) {
        return kDecodeMalformed;
    }
    *length = static_cast<uint32_t>(payload);
    return kDecodeOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t input[kHeader + 2 * kModuleSignatureSize] = {};
    std::memcpy(input, data, size < sizeof(input) ? size : sizeof(input));

    ModulePublicKey key;
    key.bitCount = static_cast<uint16_t>((input[0] << 8) | input[1]);
    std::memset(key.exponent, 0, sizeof(key.exponent));
    std::memcpy(key.exponent + sizeof(key.exponent) - 3, input + 2, 3);
    std::memcpy(key.modulus, input + kHeader, kModuleSignatureSize);
    uint8_t signature[kModuleSignatureSize];
    std::memcpy(signature, input + kHeader + kModuleSignatureSize, kModuleSignatureSize);

    uint8_t payload[kModuleSignatureSize];
    uint32_t payloadLength = 0xFFFFFFFF;
    const int decoded = DecodeSignatureValue(key, signature, payload, &payloadLength);

    if ((key.bitCount + 7u) / 8u != kModuleSignatureSize) {
        if (decoded != kDecodeLengthError) {
            __builtin_trap();
        }
        return 0;
    }

    BN_CTX* context = BN_CTX_new();
    BIGNUM* n = BN_bin2bn(key.modulus, sizeof(key.modulus), nullptr);
    BIGNUM* e = BN_bin2bn(key.exponent, sizeof(key.exponent), nullptr);
    BIGNUM* s = BN_bin2bn(signature, sizeof(signature), nullptr);
    BIGNUM* m = BN_new();
    if (context == nullptr || n == nullptr || e == nullptr || s == nullptr || m == nullptr) {
        __builtin_trap();
    }
    int expected = kDecodeMalformed;
    uint32_t expectedLength = 0;
    uint8_t block[kModuleSignatureSize];
    // Only odd moduli are keys; s must lie below n.
    if (BN_is_odd(n) && BN_cmp(s, n) < 0) {
        if (!BN_mod_exp(m, s, e, n, context) || BN_bn2binpad(m, block, sizeof(block)) != sizeof(block)) {
            __builtin_trap();
        }
        expected = ExpectedDecode(block, &expectedLength);
    }
    if (decoded != expected) {
        __builtin_trap();
    }
    if (decoded == kDecodeOk &&
        (payloadLength != expectedLength ||
         std::memcmp(payload, block + kModuleSignatureSize - expectedLength, expectedLength) != 0)) {
        __builtin_trap();
    }
    BN_free(m);
    BN_free(s);
    BN_free(e);
    BN_free(n);
    BN_CTX_free(context);
    return 0;
}
