#include "ModSignCore.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace modsign {
namespace {

constexpr uint32_t kStartMarker = 0x33333333;
constexpr uint32_t kEndMarker = 0x44444444;
const char kLeadingTag[] = TARN_MODULE_TAG_LEADING;
const char kTrailingTag[] = TARN_MODULE_TAG_TRAILING;
static_assert(sizeof(kLeadingTag) == 9 && sizeof(kTrailingTag) == 9, "tags are 8 characters");

uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

std::string OpenSslError()
{
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return "unknown OpenSSL error";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return text;
}

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

bool IsRsa4096(EVP_PKEY* key)
{
    return EVP_PKEY_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_bits(key) == 4096;
}

}  // namespace

bool ReadPeFacts(const std::vector<uint8_t>& image, PeFacts* facts, std::string* error)
{
    if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') {
        *error = "not a PE file (no MZ header)";
        return false;
    }
    const uint32_t lfanew = Le32(image, 60);
    if (lfanew == 0 || lfanew > 0x7FFFFFFF || image.size() < static_cast<size_t>(lfanew) + 264) {
        *error = "not a PE file (bad e_lfanew)";
        return false;
    }
    if (Le32(image, lfanew) != 0x4550) {
        *error = "not a PE file (no PE signature)";
        return false;
    }
    const uint16_t magic = static_cast<uint16_t>(image[lfanew + 24] | (image[lfanew + 25] << 8));
    size_t security = 0;
    if (magic == 0x10B) {
        security = lfanew + 152;
    } else if (magic == 0x20B) {
        security = lfanew + 168;
    } else {
        *error = "not a PE32 or PE32+ file (optional header magic)";
        return false;
    }
    facts->checksumOffset = lfanew + 88;
    facts->securityEntryOffset = security;
    facts->tableOffset = Le32(image, security);
    facts->tableSize = Le32(image, security + 4);
    return true;
}

bool ModuleDigest(const std::vector<uint8_t>& image, uint8_t digest[32], std::string* error)
{
    PeFacts facts;
    if (!ReadPeFacts(image, &facts, error)) {
        return false;
    }
    if (image.size() < facts.tableSize + kBlockSize ||
        image.size() - facts.tableSize - kBlockSize < facts.securityEntryOffset + 8) {
        *error = "file too short for a signature block after its headers";
        return false;
    }
    // The signed part with the three blank stretches zeroed in a copy.
    std::vector<uint8_t> copy(image.begin(), image.end() - facts.tableSize);
    const size_t block = copy.size() - kBlockSize;
    std::memset(&copy[facts.checksumOffset], 0, 4);
    std::memset(&copy[facts.securityEntryOffset], 0, 8);
    std::memset(&copy[block + 16], 0, kSignatureSize);
    SHA256(copy.data(), copy.size(), digest);
    return true;
}

SignStatus SignModuleImage(std::vector<uint8_t>* image, EVP_PKEY* privateKey, const SignOptions& options,
                     std::string* error)
{
    PeFacts facts;
    if (!ReadPeFacts(*image, &facts, error)) {
        return SignStatus::RefusedFile;
    }
    if (facts.tableSize != 0 || facts.tableOffset != 0) {
        *error = "the file already has a certificate table; sign it before adding one";
        return SignStatus::RefusedFile;
    }
    if (!IsRsa4096(privateKey)) {
        *error = "the key is not a 4096-bit RSA key";
        return SignStatus::BadKey;
    }
    if (options.keyIndex > 1) {
        *error = "the key index must be 0 or 1";
        return SignStatus::Failed;
    }
    if (options.payloadLength == 0 || options.payloadLength > kSignatureSize - 11) {
        *error = "payload length out of range";
        return SignStatus::Failed;
    }

    const size_t moduleLength = image->size();
    size_t blockAt = moduleLength;
    while ((blockAt + kBlockSize) % 8 != 0) {
        ++blockAt;
    }
    if (blockAt > 0xFFFFFFFFu - kBlockSize) {
        *error = "file too large";
        return SignStatus::Failed;
    }
    std::vector<uint8_t> signedImage(*image);
    signedImage.resize(blockAt + kBlockSize, 0);
    PutLe32(signedImage, blockAt, kStartMarker);
    PutLe32(signedImage, blockAt + 4, options.keyIndex);
    PutLe32(signedImage, blockAt + 8, static_cast<uint32_t>(blockAt));        // length A
    PutLe32(signedImage, blockAt + 12, static_cast<uint32_t>(moduleLength));  // length B
    PutLe32(signedImage, blockAt + 528, kEndMarker);

    uint8_t digest[32];
    if (!ModuleDigest(signedImage, digest, error)) {
        return SignStatus::Failed;
    }
    // Tags around the digest; a test length cuts this short or pads it with zeros.
    uint8_t payload[kSignatureSize] = {};
    std::memcpy(payload, kLeadingTag, 8);
    std::memcpy(payload + 8, digest, 32);
    std::memcpy(payload + 40, kTrailingTag, 8);

    PkeyCtx ctx(EVP_PKEY_CTX_new(privateKey, nullptr));
    size_t signatureLength = kSignatureSize;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_sign(ctx.get(), &signedImage[blockAt + 16], &signatureLength, payload, options.payloadLength) <=
            0 ||
        signatureLength != kSignatureSize) {
        *error = "signing failed: " + OpenSslError();
        return SignStatus::Failed;
    }
    image->swap(signedImage);
    return SignStatus::Signed;
}

int VerifyModuleImage(const std::vector<uint8_t>& image, EVP_PKEY* publicKey, uint32_t* keyIndex,
                      std::string* error)
{
    PeFacts facts;
    if (!ReadPeFacts(image, &facts, error)) {
        return 1;
    }
    if (image.size() <= static_cast<size_t>(facts.tableSize) + kBlockSize) {
        *error = "no signature block (file too short)";
        return 1;
    }
    const size_t block = image.size() - facts.tableSize - kBlockSize;
    if (Le32(image, block) != kStartMarker || Le32(image, block + 528) != kEndMarker) {
        *error = "no signature block (markers not found before the certificate table)";
        return 1;
    }
    const uint32_t index = Le32(image, block + 4);
    if (index > 1 || Le32(image, block + 8) < Le32(image, block + 12)) {
        *error = "malformed signature block (key index or lengths)";
        return 1;
    }
    PkeyCtx ctx(EVP_PKEY_CTX_new(publicKey, nullptr));
    uint8_t payload[kSignatureSize];
    size_t payloadLength = sizeof(payload);
    if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_verify_recover(ctx.get(), payload, &payloadLength, &image[block + 16], kSignatureSize) <= 0) {
        ERR_clear_error();
        *error = "the signature does not decode with this key";
        return 1;
    }
    if (payloadLength != kPayloadSize || std::memcmp(payload, kLeadingTag, 8) != 0 ||
        std::memcmp(payload + 40, kTrailingTag, 8) != 0) {
        *error = "the signed payload has the wrong length or tags";
        return 1;
    }
    uint8_t digest[32];
    if (!ModuleDigest(image, digest, error)) {
        return 1;
    }
    if (std::memcmp(digest, payload + 8, 32) != 0) {
        *error = "digest mismatch: the file changed after signing";
        return 1;
    }
    *keyIndex = index;
    return 0;
}

bool GenerateKeyPair(const std::string& privatePath, const std::string& publicPath, std::string* error)
{
    EVP_PKEY* key = EVP_RSA_gen(4096);
    if (key == nullptr) {
        *error = "key generation failed: " + OpenSslError();
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owner(key, EVP_PKEY_free);
    const mode_t oldMask = umask(077);
    FILE* privateFile = std::fopen(privatePath.c_str(), "wb");
    umask(oldMask);
    if (privateFile == nullptr) {
        *error = "cannot write " + privatePath;
        return false;
    }
    const bool privateOk = PEM_write_PrivateKey(privateFile, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    const bool privateClosed = std::fclose(privateFile) == 0;
    if (!privateOk || !privateClosed) {
        *error = "cannot write " + privatePath;
        return false;
    }
    FILE* publicFile = std::fopen(publicPath.c_str(), "wb");
    if (publicFile == nullptr) {
        *error = "cannot write " + publicPath;
        return false;
    }
    const bool publicOk = PEM_write_PUBKEY(publicFile, key) == 1;
    if (std::fclose(publicFile) != 0 || !publicOk) {
        *error = "cannot write " + publicPath;
        return false;
    }
    return true;
}

EVP_PKEY* LoadPrivateKey(const std::string& path, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open private key " + path;
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (key == nullptr) {
        *error = "not a PEM private key: " + path;
        ERR_clear_error();
    }
    return key;
}

EVP_PKEY* LoadPublicKey(const std::string& path, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open public key " + path;
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (key == nullptr) {
        *error = "not a PEM public key: " + path;
        ERR_clear_error();
    }
    return key;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    bytes->clear();
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) != 0) {
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    const std::string temporary = path + ".modsign.tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot write " + temporary;
        return false;
    }
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const bool closed = std::fclose(file) == 0;
    struct stat original;
    if (written && closed && stat(path.c_str(), &original) == 0) {
        chmod(temporary.c_str(), original.st_mode & 07777);
    }
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace modsign
