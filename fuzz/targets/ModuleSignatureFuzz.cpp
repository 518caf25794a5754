// A module file image through the signature block check: PE layout, block,
// markers, key index, the RSA step, payload tags and the digest stretches.
//
// The built-in keys make a valid payload out of reach for mutated input, so the
// same image is also checked with a key whose public operation is the identity
// (exponent 1, modulus 2^4096 - 1): there the signature value is the decoded
// block itself, and the fuzzer can reach the padding, tag and digest checks.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "signature/ModuleSignature.h"

namespace {

ModulePublicKey MakeIdentityKey()
{
    ModulePublicKey key;
    key.bitCount = 4096;
    std::memset(key.modulus, 0xFF, sizeof(key.modulus));
    std::memset(key.exponent, 0, sizeof(key.exponent));
    key.exponent[sizeof(key.exponent) - 1] = 1;
    return key;
}

const ModulePublicKey kIdentityKey = MakeIdentityKey();

void CheckResult(int completed, ModuleSignResult result)
{
    if (completed != 0 && completed != 1) {
        __builtin_trap();
    }
    if (result < NoValidSignature || result > SignedWithKey1) {
        __builtin_trap();
    }
    if (completed == 0 && result != NoValidSignature) {
        __builtin_trap();  // a check that did not complete never reports a signer
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryByteSource file(data, size);

    PeSignLayout layout = {};
    if (ReadPeSignLayout(file, &layout)) {
        uint8_t digest[32];
        ComputeModuleDigest(file, layout, digest);
    }

    ModuleSignResult result = SignedWithKey1;
    CheckResult(CheckSignatureBlockWithKeys(file, kIdentityKey, kIdentityKey, &result), result);

    result = SignedWithKey1;
    CheckResult(CheckSignatureBlock(file, &result), result);
    return 0;
}
