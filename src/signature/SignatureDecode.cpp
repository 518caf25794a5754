#include "signature/BigNum.h"
#include "signature/ModuleSignature.h"

#include <cstring>

#include "common/ByteCursor.h"

namespace {

constexpr uint32_t kMinimumPadding = 11;  // 0x00 0x01, eight 0xFF at least, 0x00

}  // namespace

int DecodeSignatureValue(const ModulePublicKey& key, const uint8_t (&signature)[kModuleSignatureSize],
                         uint8_t (&payload)[kModuleSignatureSize], uint32_t* payloadLength)
{
    const uint32_t modulusLength = (static_cast<uint32_t>(key.bitCount) + 7) / 8;
    // The modulus is held in 512 bytes; a key that claims more than that is as
    // unusable as one that is too short for the signature value.
    if (modulusLength != kModuleSignatureSize) {
        return kDecodeLengthError;
    }

    BigNum s, n, e, m;
    BigNumFromBytes(signature, &s);
    BigNumFromBytes(key.modulus, &n);
    BigNumFromBytes(key.exponent, &e);
    if (BigNumCompare(s, n) >= 0) {
        return kDecodeMalformed;
    }
    // RSA moduli are odd; an even one is not a key.
    if (!BigNumModExp(s, e, n, &m)) {
        return kDecodeMalformed;
    }
    uint8_t block[kModuleSignatureSize];
    BigNumToBytes(m, block);

    const ByteCursor decoded(block, sizeof(block));
    uint16_t head = 0;
    if (!decoded.U16LEAt(0, &head) || head != 0x0100) {  // bytes 0x00, 0x01
        return kDecodeMalformed;
    }
    size_t separator = 2;
    uint8_t byte = 0xFF;
    ByteCursor scan;
    if (!decoded.SubAt(2, modulusLength - 3, &scan)) {  // indexes 2 .. L-2
        return kDecodeMalformed;
    }
    while (scan.ReadU8(&byte) && byte == 0xFF) {
        ++separator;
    }
    if (byte != 0x00) {  // also the case when every scanned byte was 0xFF
        return kDecodeMalformed;
    }
    const size_t length = modulusLength - 1 - separator;
    if (length > modulusLength - kMinimumPadding) {
        return kDecodeMalformed;
    }
    ByteCursor body;
    if (!decoded.SubAt(separator + 1, length, &body) || !body.ReadBytes(payload, length)) {
        return kDecodeMalformed;
    }
    *payloadLength = static_cast<uint32_t>(length);
    return kDecodeOk;
}
