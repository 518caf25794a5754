#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "TestRsaKeys.h"
#include "signature/BigNum.h"
#include "signature/ModuleSignature.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBelow(const Bytes& modulus, std::mt19937& random)
{
    Bytes value(512);
    for (auto& b : value) {
        b = static_cast<uint8_t>(random());
    }
    // Below n: clear bits down to the first byte where n is non-zero, then one more.
    size_t top = 0;
    while (top < 512 && modulus[top] == 0) {
        value[top++] = 0;
    }
    if (top < 512) {
        value[top] = static_cast<uint8_t>(value[top] % modulus[top]);
    }
    return value;
}

Bytes ModExpOurs(const Bytes& base, const Bytes& exponent, const Bytes& modulus, bool* ok)
{
    uint8_t b[512], e[512], n[512];
    std::memcpy(b, base.data(), 512);
    std::memcpy(e, exponent.data(), 512);
    std::memcpy(n, modulus.data(), 512);
    BigNum bb, eb, nb, out;
    BigNumFromBytes(b, &bb);
    BigNumFromBytes(e, &eb);
    BigNumFromBytes(n, &nb);
    *ok = BigNumModExp(bb, eb, nb, &out);
    uint8_t result[512] = {};
    if (*ok) {
        BigNumToBytes(out, result);
    }
    return Bytes(result, result + 512);
}

Bytes ModExpOpenSsl(const Bytes& base, const Bytes& exponent, const Bytes& modulus)
{
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* b = BN_bin2bn(base.data(), 512, nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), 512, nullptr);
    BIGNUM* n = BN_bin2bn(modulus.data(), 512, nullptr);
    BIGNUM* r = BN_new();
    BN_mod_exp(r, b, e, n, ctx);
    Bytes out(512);
    BN_bn2binpad(r, out.data(), 512);
    BN_free(r);
    BN_free(n);
    BN_free(e);
    BN_free(b);
    BN_CTX_free(ctx);
    return out;
}

Bytes FromHexTail(const std::string& hex)
{
    Bytes out(512);
    BIGNUM* value = nullptr;
    BN_hex2bn(&value, hex.c_str());
    BN_bn2binpad(value, out.data(), 512);
    BN_free(value);
    return out;
}

TEST(RsaPublicOperation, MatchesOpenSslRawPublicOperation)
{
    std::mt19937 random(4096);
    for (int k = 0; k < 2; ++k) {
        EVP_PKEY* key = TestPrivateKey(k);
        const Bytes n = ModulusBytes(key);
        const Bytes e(TestPublicKey(k).exponent, TestPublicKey(k).exponent + 512);
        std::vector<Bytes> values = {Bytes(512, 0), AddSmall(Bytes(512, 0), 1), AddSmall(Bytes(512, 0), 2),
                                     AddSmall(n, -1), AddSmall(n, -2)};
        for (int i = 0; i < 40; ++i) {
            values.push_back(RandomBelow(n, random));
        }
        for (size_t i = 0; i < values.size(); ++i) {
            bool ok = false;
            const Bytes ours = ModExpOurs(values[i], e, n, &ok);
            ASSERT_TRUE(ok) << "value " << i;
            ASSERT_EQ(ours, RawPublic(key, values[i])) << "key " << k << ", value " << i;
        }
    }
}

TEST(RsaPublicOperation, ModularExponentiationMatchesOpenSslForOtherModuliAndExponents)
{
    std::mt19937 random(7);
    // Moduli of several sizes in the 512-byte container (leading zero limbs), large
    // exponents and edge values; all odd.
    std::vector<Bytes> moduli = {
        FromHexTail("1"), FromHexTail("3"), FromHexTail("FFFFFFFFFFFFFFC5"),
        FromHexTail("8000000000000000000000000000000000000000000000000000000000000001"),
    };
    Bytes allOnes(512, 0xFF);
    moduli.push_back(allOnes);  // 2^4096 - 1: sums reach the top limb
    Bytes topBit(512, 0);
    topBit[0] = 0x80;
    topBit[511] = 0x01;
    moduli.push_back(topBit);
    for (int i = 0; i < 4; ++i) {
        Bytes m(512);
        for (size_t j = 256 * (i % 2); j < 512; ++j) {
            m[j] = static_cast<uint8_t>(random());
        }
        m[511] |= 1;
        moduli.push_back(m);
    }
    for (size_t mi = 0; mi < moduli.size(); ++mi) {
        const Bytes& n = moduli[mi];
        for (int round = 0; round < 4; ++round) {
            Bytes exponent(512, 0);
            const size_t exponentBytes = round == 0 ? 0 : (round == 1 ? 1 : (round == 2 ? 3 : 64));
            for (size_t j = 512 - exponentBytes; j < 512; ++j) {
                exponent[j] = static_cast<uint8_t>(random());
            }
            Bytes base = RandomBelow(n, random);
            if (round == 3) {
                base = AddSmall(n, -1);
            }
            bool ok = false;
            const Bytes ours = ModExpOurs(base, exponent, n, &ok);
            ASSERT_TRUE(ok);
            ASSERT_EQ(ours, ModExpOpenSsl(base, exponent, n)) << "modulus " << mi << ", round " << round;
        }
    }
}

TEST(RsaPublicOperation, RefusesEvenModulusAndBaseNotBelowModulus)
{
    const Bytes exponent = FromHexTail("10001");
    const Bytes odd = FromHexTail("F1");
    struct Case {
        const char* name;
        Bytes base;
        Bytes modulus;
    };
    const Case cases[] = {
        {"even modulus", FromHexTail("5"), FromHexTail("F0")},
        {"zero modulus", FromHexTail("0"), FromHexTail("0")},
        {"base equal to modulus", odd, odd},
        {"base above modulus", AddSmall(odd, 1), odd},
    };
    for (const Case& c : cases) {
        bool ok = true;
        ModExpOurs(c.base, exponent, c.modulus, &ok);
        EXPECT_FALSE(ok) << c.name;
    }
}

// A signature value whose public operation gives exactly the block m.
Bytes SignatureFor(int keyIndex, const Bytes& m) { return RawPrivate(TestPrivateKey(keyIndex), m); }

Bytes PaddedBlock(size_t ffCount, uint8_t separator)
{
    Bytes m = {0x00, 0x01};
    m.insert(m.end(), ffCount, 0xFF);
    m.push_back(separator);
    for (size_t i = 0; m.size() < 512; ++i) {
        m.push_back(static_cast<uint8_t>(0xA0 + i));
    }
    return m;
}

TEST(DecodeSignatureValue, PaddingAndValueCases)
{
    const ModulePublicKey& key = TestPublicKey(0);
    const Bytes n = ModulusBytes(TestPrivateKey(0));
    Bytes headWrong = PaddedBlock(457, 0x00);
    headWrong[1] = 0x02;
    Bytes allFf(512, 0xFF);
    allFf[0] = 0x00;
    allFf[1] = 0x01;
    Bytes zeroOnlyAtEnd = allFf;
    zeroOnlyAtEnd[511] = 0x00;  // the last byte is not scanned for the separator

    struct Case {
        const char* name;
        Bytes signature;  // signature value as it stands in the block
        int expected;
        uint32_t payloadLength;
    };
    const Case cases[] = {
        {"48-byte payload", SignatureFor(0, PaddedBlock(461, 0x00)), kDecodeOk, 48},
        {"exactly eight 0xFF", SignatureFor(0, PaddedBlock(8, 0x00)), kDecodeOk, 501},
        {"one-byte payload", SignatureFor(0, PaddedBlock(508, 0x00)), kDecodeOk, 1},
        {"seven 0xFF", SignatureFor(0, PaddedBlock(7, 0x00)), kDecodeMalformed, 0},
        {"no 0xFF at all", SignatureFor(0, PaddedBlock(0, 0x00)), kDecodeMalformed, 0},
        {"separator not zero", SignatureFor(0, PaddedBlock(461, 0x01)), kDecodeMalformed, 0},
        {"block type 2", SignatureFor(0, headWrong), kDecodeMalformed, 0},
        {"no separator", SignatureFor(0, allFf), kDecodeMalformed, 0},
        {"separator only in the last byte", SignatureFor(0, zeroOnlyAtEnd), kDecodeMalformed, 0},
        {"signature value 0", Bytes(512, 0), kDecodeMalformed, 0},
        {"signature value 1", AddSmall(Bytes(512, 0), 1), kDecodeMalformed, 0},
        {"signature value n - 1", AddSmall(n, -1), kDecodeMalformed, 0},
        {"signature value n", n, kDecodeMalformed, 0},
        {"signature value n + 1", AddSmall(n, 1), kDecodeMalformed, 0},
        {"signature value 2^4096 - 1", Bytes(512, 0xFF), kDecodeMalformed, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.signature.size(), 512u) << c.name;
        uint8_t signature[512];
        std::memcpy(signature, c.signature.data(), 512);
        uint8_t payload[512];
        std::memset(payload, 0xEE, sizeof(payload));
        uint32_t length = 777;
        EXPECT_EQ(DecodeSignatureValue(key, signature, payload, &length), c.expected) << c.name;
        if (c.expected == kDecodeOk) {
            EXPECT_EQ(length, c.payloadLength) << c.name;
            EXPECT_EQ(payload[0], 0xA0) << c.name;
            EXPECT_EQ(payload[length - 1], static_cast<uint8_t>(0xA0 + length - 1)) << c.name;
        } else {
            EXPECT_EQ(length, 777u) << c.name << ": length written on failure";
        }
    }
}

TEST(DecodeSignatureValue, ModulusLengthOtherThan512BytesIsALengthError)
{
    const Bytes valid = SignatureFor(0, PaddedBlock(461, 0x00));
    uint8_t signature[512];
    std::memcpy(signature, valid.data(), 512);
    struct Case {
        uint16_t bits;
        int expected;
    };
    const Case cases[] = {{0, kDecodeLengthError},    {2048, kDecodeLengthError}, {4088, kDecodeLengthError},
                          {4089, kDecodeOk},          {4096, kDecodeOk},          {4097, kDecodeLengthError},
                          {65535, kDecodeLengthError}};
    for (const Case& c : cases) {
        ModulePublicKey key = TestPublicKey(0);
        key.bitCount = c.bits;
        uint8_t payload[512];
        uint32_t length = 0;
        EXPECT_EQ(DecodeSignatureValue(key, signature, payload, &length), c.expected) << c.bits << " bits";
    }
}

}  // namespace
