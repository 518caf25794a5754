#pragma once

// Checks the maker's module signature block: an RSA signature with one of two
// built-in public keys over a SHA-256 digest of the module. The block is the
// 532 bytes just before the certificate table, counted from the end of the file,
// so that adding or replacing an Authenticode table later does not disturb it.
// Free functions without state; nothing is logged here, callers decide.
#include <cstddef>
#include <cstdint>

#include "signature/ModuleByteSource.h"

constexpr uint32_t kModuleBlockSize = 532;
constexpr uint32_t kModuleBlockStartMarker = 0x33333333;
constexpr uint32_t kModuleBlockEndMarker = 0x44444444;
constexpr size_t kModuleSignatureSize = 512;
constexpr size_t kModuleTagSize = 8;
constexpr size_t kModulePayloadSize = 48;  // leading tag, SHA-256 digest, trailing tag

// Offsets inside the block.
constexpr uint32_t kModuleBlockIndexOffset = 4;
constexpr uint32_t kModuleBlockLengthAOffset = 8;
constexpr uint32_t kModuleBlockLengthBOffset = 12;
constexpr uint32_t kModuleBlockSignatureOffset = 16;
constexpr uint32_t kModuleBlockEndOffset = 528;

// Results of DecodeSignatureValue.
constexpr int kDecodeOk = 0;
constexpr int kDecodeMalformed = 1025;
constexpr int kDecodeLengthError = 1030;

struct PeSignLayout {
    uint32_t checksumOffset;       // optional header CheckSum field
    uint32_t securityEntryOffset;  // 8-byte certificate table entry of the data directory
    uint32_t certificateTableSize;
};

struct ModulePublicKey {
    uint16_t bitCount;
    uint8_t modulus[kModuleSignatureSize];   // big-endian, zero-padded in front
    uint8_t exponent[kModuleSignatureSize];  // big-endian, zero-padded in front
};

enum ModuleSignResult : int {
    NoValidSignature = 0,
    DigestMismatch = 1,
    SignedWithKey0 = 2,
    SignedWithKey1 = 3,
};

// 1 with the layout filled, or 0 (layout untouched) for a file that is not PE32 or PE32+.
int ReadPeSignLayout(IModuleByteSource& file, PeSignLayout* layout);

// SHA-256 over the file up to the certificate table, with the checksum field, the
// security entry and the block's signature value fed as zero bytes. 1, or 0 on a
// read failure, a file too short, or a failed allocation.
int ComputeModuleDigest(IModuleByteSource& file, const PeSignLayout& layout, uint8_t (&digest)[32]);

// s^e mod n and PKCS #1 v1.5 type-1 decoding. kDecodeOk with the payload copied
// out, kDecodeMalformed, or kDecodeLengthError (modulus length other than 512 bytes).
int DecodeSignatureValue(const ModulePublicKey& key, const uint8_t (&signature)[kModuleSignatureSize],
                         uint8_t (&payload)[kModuleSignatureSize], uint32_t* payloadLength);

// Returns the completed flag (1 or 0) and always sets *result. Completed with
// result 1, 2 or 3 when the digests were compared, completed with result 0 when
// the signature decoded but the payload has the wrong length or tags; every other
// failure is 0 with result 0. Uses the built-in keys.
int CheckSignatureBlock(IModuleByteSource& file, ModuleSignResult* result);

// The same with the two keys given (tests use keys of their own).
int CheckSignatureBlockWithKeys(IModuleByteSource& file, const ModulePublicKey& key0, const ModulePublicKey& key1,
                                ModuleSignResult* result);

// The built-in keys (index 0 or 1, null for any other index) and the payload
// tags, compiled in from the build's key files.
const ModulePublicKey* BuiltInModuleKey(uint32_t index);
extern const uint8_t kModuleLeadingTag[kModuleTagSize];
extern const uint8_t kModuleTrailingTag[kModuleTagSize];
