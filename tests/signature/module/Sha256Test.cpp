#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <vector>

#include "signature/Sha256.h"

namespace {

std::string Hex(const uint8_t* bytes, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::vector<Sha256Engine> EnginesOfThisCpu()
{
    std::vector<Sha256Engine> engines = {Sha256Engine::Portable, Sha256Engine::Auto};
    if (Sha256ShaExtensionsAvailable()) {
        engines.push_back(Sha256Engine::ShaExtensions);
    }
    return engines;
}

std::string EngineName(Sha256Engine engine)
{
    switch (engine) {
    case Sha256Engine::Portable:
        return "portable";
    case Sha256Engine::ShaExtensions:
        return "sha-extensions";
    case Sha256Engine::Auto:
        break;
    }
    return "auto";
}

TEST(Sha256, StandardVectorsWithEveryEngine)
{
    struct Vector {
        std::string message;
        size_t repeat;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopq"
         "rstnopqrstu",
         1, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (Sha256Engine engine : EnginesOfThisCpu()) {
        for (const Vector& v : vectors) {
            SCOPED_TRACE(EngineName(engine) + ", message of " + std::to_string(v.message.size() * v.repeat) +
                         " bytes");
            Sha256 hash(engine);
            // The long message goes in uneven pieces, so partial blocks are joined.
            std::string all;
            for (size_t i = 0; i < v.repeat; ++i) {
                all += v.message;
            }
            size_t at = 0, piece = 1;
            while (at < all.size()) {
                const size_t take = std::min(piece, all.size() - at);
                hash.Update(reinterpret_cast<const uint8_t*>(all.data()) + at, take);
                at += take;
                piece = piece * 7 % 1000 + 1;
            }
            uint8_t digest[kSha256DigestSize];
            hash.Final(digest);
            EXPECT_EQ(Hex(digest, sizeof(digest)), v.digest);
            EXPECT_EQ(Sha256Text(digest), v.digest);
        }
    }
}

TEST(Sha256, MatchesOpenSslOnRandomInputsOfManyLengths)
{
    std::mt19937 random(20261222);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) {
        lengths.push_back(n);  // every padding case around one to four blocks
    }
    for (size_t n : {511u, 512u, 513u, 4095u, 32767u, 32768u, 32769u, 100000u, 1048583u}) {
        lengths.push_back(n);
    }
    for (Sha256Engine engine : EnginesOfThisCpu()) {
        for (size_t length : lengths) {
            std::vector<uint8_t> data(length);
            for (auto& b : data) {
                b = static_cast<uint8_t>(random());
            }
            uint8_t expected[SHA256_DIGEST_LENGTH];
            SHA256(data.data(), data.size(), expected);

            uint8_t oneShot[kSha256DigestSize];
            Sha256Digest(data.data(), data.size(), oneShot, engine);

            Sha256 pieces(engine);
            size_t at = 0;
            while (at < length) {
                const size_t take = std::min<size_t>(random() % 200 + 1, length - at);
                pieces.Update(data.data() + at, take);
                at += take;
            }
            uint8_t chunked[kSha256DigestSize];
            pieces.Final(chunked);

            ASSERT_EQ(Hex(oneShot, 32), Hex(expected, 32)) << EngineName(engine) << ", length " << length;
            ASSERT_EQ(Hex(chunked, 32), Hex(expected, 32)) << EngineName(engine) << ", length " << length;
        }
    }
}

TEST(Sha256, ZeroStretchesEqualFeedingZeroBytes)
{
    for (size_t zeros : {0u, 1u, 4u, 8u, 63u, 64u, 512u, 513u, 2000u}) {
        std::vector<uint8_t> data(37, 0x5A);
        data.resize(37 + zeros, 0);
        data.push_back(0x44);
        uint8_t expected[SHA256_DIGEST_LENGTH];
        SHA256(data.data(), data.size(), expected);

        Sha256 hash;
        hash.Update(data.data(), 37);
        hash.UpdateZeros(zeros);
        hash.Update(&data.back(), 1);
        uint8_t digest[kSha256DigestSize];
        hash.Final(digest);
        EXPECT_EQ(Hex(digest, 32), Hex(expected, 32)) << zeros << " zero bytes";
    }
}

}  // namespace
