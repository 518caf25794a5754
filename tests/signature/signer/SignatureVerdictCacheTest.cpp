#include <gtest/gtest.h>

#include <cstring>

#include "signature/SignatureVerdictCache.h"

namespace {

struct Digest {
    uint8_t bytes[kSha256DigestSize];
};

Digest DigestOf(const char* content)
{
    Digest d;
    Sha256Digest(reinterpret_cast<const uint8_t*>(content), std::strlen(content), d.bytes);
    return d;
}

bool Has(SignatureVerdictCache& cache, const Digest& d, const wchar_t* name = nullptr)
{
    RememberedVerdict got{false, -1, L"untouched"};
    if (!cache.Find(d.bytes, &got)) {
        EXPECT_EQ(got.signerName, L"untouched");
        return false;
    }
    return name == nullptr || got.signerName == name;
}

}  // namespace

TEST(SignatureVerdictCache, KeyedByContentBoundedLeastRecentlyUsedOut)
{
    SignatureVerdictCache cache(2);
    const Digest a = DigestOf("content a");
    const Digest b = DigestOf("content b");
    const Digest c = DigestOf("content c");
    cache.Remember(a.bytes, {true, 0, L"Vendor A"});
    cache.Remember(b.bytes, {false, static_cast<long>(0x80096010UL), L""});
    EXPECT_TRUE(Has(cache, a, L"Vendor A"));  // a is now the most recently used

    // One changed byte of the content is another key.
    EXPECT_FALSE(Has(cache, DigestOf("content A")));
    Digest flipped = a;
    flipped.bytes[kSha256DigestSize - 1] ^= 1;
    EXPECT_FALSE(Has(cache, flipped));

    cache.Remember(c.bytes, {true, 0, L"Vendor C"});  // full: b, used least recently, goes
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_FALSE(Has(cache, b));
    EXPECT_TRUE(Has(cache, a, L"Vendor A"));
    EXPECT_TRUE(Has(cache, c, L"Vendor C"));

    cache.Remember(a.bytes, {true, 0, L"Vendor A2"});  // replaced in place
    EXPECT_EQ(cache.Size(), 2u);
    EXPECT_TRUE(Has(cache, a, L"Vendor A2"));
}
