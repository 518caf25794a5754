#include "signature/ModuleSignature.h"

#include <cstring>
#include <new>

#include "common/ByteCursor.h"
#include "signature/Sha256.h"

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kPeHeadersReadSize = 264;
constexpr uint32_t kPeSignature = 0x4550;
constexpr uint16_t kDosMagic = 0x5A4D;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint32_t kMagicOffset = 24;
constexpr uint32_t kChecksumOffset = 88;
constexpr uint32_t kSecurityEntryPe32 = 152;
constexpr uint32_t kSecurityEntryPe32Plus = 168;
constexpr uint32_t kSecurityEntrySize = 8;
constexpr uint32_t kChecksumSize = 4;
constexpr uint32_t kDigestReadPiece = 32768;

// One allocation per check: the block as read, the decoded payload and the digest.
struct CheckWorkArea {
    uint8_t block[kModuleBlockSize];
    uint8_t payload[kModuleSignatureSize];
    uint8_t digest[kSha256DigestSize];
};

// Feeds bytes [begin, end) of the file through the read buffer.
bool FeedFileRange(IModuleByteSource& file, Sha256& hash, uint8_t* buffer, uint64_t begin, uint64_t end)
{
    while (begin < end) {
        const uint64_t left = end - begin;
        const uint32_t piece = left < kDigestReadPiece ? static_cast<uint32_t>(left) : kDigestReadPiece;
        if (!file.ReadAt(begin, buffer, piece)) {
            return false;
        }
        hash.Update(buffer, piece);
        begin += piece;
    }
    return true;
}

}  // namespace

int ReadPeSignLayout(IModuleByteSource& file, PeSignLayout* layout)
{
    uint64_t size = 0;
    if (!file.GetSize(&size) || size < kDosHeaderSize) {
        return 0;
    }
    uint8_t dosHeader[kDosHeaderSize];
    if (!file.ReadAt(0, dosHeader, kDosHeaderSize)) {
        return 0;
    }
    const ByteCursor dos(dosHeader, sizeof(dosHeader));
    uint16_t magic = 0;
    uint32_t rawLfanew = 0;
    if (!dos.U16LEAt(0, &magic) || magic != kDosMagic || !dos.U32LEAt(60, &rawLfanew)) {
        return 0;
    }
    const int32_t lfanew = static_cast<int32_t>(rawLfanew);
    if (lfanew <= 0 || size < static_cast<uint64_t>(lfanew) + kPeHeadersReadSize) {
        return 0;
    }

    uint8_t peHeaders[kPeHeadersReadSize];
    if (!file.ReadAt(static_cast<uint64_t>(lfanew), peHeaders, kPeHeadersReadSize)) {
        return 0;
    }
    const ByteCursor pe(peHeaders, sizeof(peHeaders));
    uint32_t signature = 0;
    uint16_t optionalMagic = 0;
    if (!pe.U32LEAt(0, &signature) || signature != kPeSignature || !pe.U16LEAt(kMagicOffset, &optionalMagic)) {
        return 0;
    }
    uint32_t securityEntry = 0;
    if (optionalMagic == kMagicPe32) {
        securityEntry = kSecurityEntryPe32;
    } else if (optionalMagic == kMagicPe32Plus) {
        securityEntry = kSecurityEntryPe32Plus;
    } else {
        return 0;
    }
    uint32_t tableSize = 0;
    if (!pe.U32LEAt(securityEntry + 4, &tableSize)) {
        return 0;
    }
    // lfanew is below 2^31, so these sums stay within 32 bits.
    const uint32_t base = static_cast<uint32_t>(lfanew);
    layout->checksumOffset = base + kChecksumOffset;
    layout->securityEntryOffset = base + securityEntry;
    layout->certificateTableSize = tableSize;
    return 1;
}

int ComputeModuleDigest(IModuleByteSource& file, const PeSignLayout& layout, uint8_t (&digest)[32])
{
    uint64_t size = 0;
    if (!file.GetSize(&size)) {
        return 0;
    }
    const uint64_t tableSize = layout.certificateTableSize;
    const uint64_t checksumAt = layout.checksumOffset;
    const uint64_t securityAt = layout.securityEntryOffset;
    // The stretch after the security entry must not be empty.
    if (size <= securityAt + tableSize + (kModuleBlockSize - kSecurityEntrySize)) {
        return 0;
    }
    // The stretches must come in file order (a layout made by ReadPeSignLayout does).
    if (checksumAt + kChecksumSize > securityAt) {
        return 0;
    }
    const uint64_t signedEnd = size - tableSize;
    const uint64_t blockAt = signedEnd - kModuleBlockSize;
    const uint64_t signatureAt = blockAt + kModuleBlockSignatureOffset;
    const uint64_t endMarkerAt = blockAt + kModuleBlockEndOffset;

    uint8_t* buffer = new (std::nothrow) uint8_t[kDigestReadPiece];
    if (buffer == nullptr) {
        return 0;
    }
    Sha256 hash;
    bool ok = FeedFileRange(file, hash, buffer, 0, checksumAt);
    if (ok) {
        hash.UpdateZeros(kChecksumSize);
        ok = FeedFileRange(file, hash, buffer, checksumAt + kChecksumSize, securityAt);
    }
    if (ok) {
        hash.UpdateZeros(kSecurityEntrySize);
        ok = FeedFileRange(file, hash, buffer, securityAt + kSecurityEntrySize, signatureAt);
    }
    if (ok) {
        hash.UpdateZeros(kModuleSignatureSize);
        ok = FeedFileRange(file, hash, buffer, endMarkerAt, signedEnd);
    }
    delete[] buffer;
    if (!ok) {
        return 0;
    }
    hash.Final(digest);
    return 1;
}

int CheckSignatureBlockWithKeys(IModuleByteSource& file, const ModulePublicKey& key0, const ModulePublicKey& key1,
                                ModuleSignResult* result)
{
    *result = NoValidSignature;
    PeSignLayout layout = {};
    uint64_t size = 0;
    if (!ReadPeSignLayout(file, &layout) || !file.GetSize(&size)) {
        return 0;
    }
    // At least one byte must come before the block.
    if (size <= static_cast<uint64_t>(layout.certificateTableSize) + kModuleBlockSize) {
        return 0;
    }
    CheckWorkArea* work = new (std::nothrow) CheckWorkArea;
    if (work == nullptr) {
        return 0;
    }
    struct WorkOwner {
        CheckWorkArea* area;
        ~WorkOwner() { delete area; }
    } owner{work};

    const uint64_t blockAt = size - layout.certificateTableSize - kModuleBlockSize;
    if (!file.ReadAt(blockAt, work->block, kModuleBlockSize)) {
        return 0;
    }
    ByteCursor block(work->block, kModuleBlockSize);
    uint32_t startMarker = 0, keyIndex = 0, lengthA = 0, lengthB = 0, endMarker = 0;
    ByteCursor signatureBytes;
    if (!block.ReadU32LE(&startMarker) || !block.ReadU32LE(&keyIndex) || !block.ReadU32LE(&lengthA) ||
        !block.ReadU32LE(&lengthB) || !block.ReadCursor(kModuleSignatureSize, &signatureBytes) ||
        !block.ReadU32LE(&endMarker)) {
        return 0;
    }
    if (startMarker != kModuleBlockStartMarker || endMarker != kModuleBlockEndMarker || lengthA < lengthB) {
        return 0;
    }

    const ModulePublicKey* key = nullptr;
    ModuleSignResult signedWith = NoValidSignature;
    if (keyIndex == 0) {
        key = &key0;
        signedWith = SignedWithKey0;
    } else if (keyIndex == 1) {
        key = &key1;
        signedWith = SignedWithKey1;
    } else {
        return 0;
    }
    *result = signedWith;

    uint8_t signature[kModuleSignatureSize];
    if (!signatureBytes.ReadBytes(signature, sizeof(signature))) {
        *result = NoValidSignature;
        return 0;
    }
    uint32_t payloadLength = 0;
    if (DecodeSignatureValue(*key, signature, work->payload, &payloadLength) != kDecodeOk) {
        *result = NoValidSignature;
        return 0;
    }
    ByteCursor payload(work->payload, payloadLength);
    ByteCursor leadingTag, signedDigest, trailingTag;
    if (payloadLength != kModulePayloadSize || !payload.ReadCursor(kModuleTagSize, &leadingTag) ||
        !payload.ReadCursor(kSha256DigestSize, &signedDigest) || !payload.ReadCursor(kModuleTagSize, &trailingTag) ||
        std::memcmp(leadingTag.Data(), kModuleLeadingTag, kModuleTagSize) != 0 ||
        std::memcmp(trailingTag.Data(), kModuleTrailingTag, kModuleTagSize) != 0) {
        *result = NoValidSignature;
        return 1;
    }

    // The digest is the expensive part and comes only after every cheaper check.
    if (!ComputeModuleDigest(file, layout, work->digest)) {
        *result = NoValidSignature;
        return 0;
    }
    if (std::memcmp(work->digest, signedDigest.Data(), kSha256DigestSize) != 0) {
        *result = DigestMismatch;
    }
    return 1;
}

int CheckSignatureBlock(IModuleByteSource& file, ModuleSignResult* result)
{
    return CheckSignatureBlockWithKeys(file, *BuiltInModuleKey(0), *BuiltInModuleKey(1), result);
}
