#pragma once

// Module signature blocks, written with OpenSSL on the build machine.
//
// The block is 532 bytes, little-endian: start marker 0x33333333, key index,
// length A, length B, a 512-byte RSA signature, end marker 0x44444444. It is
// appended to a module that has no certificate table yet, so it ends the file and
// a certificate table added later follows it. The signature is the PKCS #1 v1.5
// type-1 padded 48-byte payload (leading tag, SHA-256 digest, trailing tag) raised
// to the private exponent. The digest covers the file up to and including the
// block, with the optional header's CheckSum field, the certificate table entry
// and the signature value counted as zero bytes.
//
// Before the block, zero bytes are added so that the signed file's length is a
// multiple of 8: a certificate table added later starts on an 8-byte boundary
// without any padding between the block and the table.
//
// The lengths recorded: A is the file offset of the block (the signed module's
// length without the block), B the module's length before the alignment padding.
// A >= B always holds.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace modsign {

constexpr size_t kBlockSize = 532;
constexpr size_t kSignatureSize = 512;
constexpr size_t kPayloadSize = 48;

struct PeFacts {
    size_t checksumOffset = 0;
    size_t securityEntryOffset = 0;
    uint32_t tableOffset = 0;
    uint32_t tableSize = 0;
};

// Reads the PE32 / PE32+ facts the block depends on; false with a message for a
// file that is not PE.
bool ReadPeFacts(const std::vector<uint8_t>& image, PeFacts* facts, std::string* error);

// The digest as the verifier computes it, for an image whose last 532 bytes
// before its certificate table are the block.
bool ModuleDigest(const std::vector<uint8_t>& image, uint8_t digest[32], std::string* error);

struct SignOptions {
    uint32_t keyIndex = 0;
    // Test use only: sign a payload of another length (shortened, or lengthened
    // with zero bytes) to exercise the verifier's payload checks.
    size_t payloadLength = kPayloadSize;
};

enum class SignStatus { Signed, RefusedFile, BadKey, Failed };

// Appends a signed block to image. Refuses (with a message) a file that is not PE
// or already has a certificate table, and a key that is not 4096-bit RSA.
SignStatus SignModuleImage(std::vector<uint8_t>* image, EVP_PKEY* privateKey, const SignOptions& options,
                     std::string* error);

// Checks image against one public key: 0 valid (index written to *keyIndex), 1 not
// valid (message), with an independent OpenSSL recovery of the payload.
int VerifyModuleImage(const std::vector<uint8_t>& image, EVP_PKEY* publicKey, uint32_t* keyIndex,
                      std::string* error);

// Writes a fresh 4096-bit RSA key pair as PEM files (the private one readable by the
// owner only).
bool GenerateKeyPair(const std::string& privatePath, const std::string& publicPath, std::string* error);

EVP_PKEY* LoadPrivateKey(const std::string& path, std::string* error);
EVP_PKEY* LoadPublicKey(const std::string& path, std::string* error);

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
// Writes through a temporary file in the same folder, renamed over path.
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace modsign
