#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DerBuilder.h"
#include "signature/ASN1Parser.h"
#include "signature/SignInfo.h"

namespace {

using namespace der;

const Bytes kInter = CnName("Inter");
const Bytes kBlob = SignedData({Certificate(B({0x05}), kInter, CnName("Signer"))}, {SignerInfo(kInter, B({0x05}))});

// A WIN_CERTIFICATE entry: dwLength, wRevision, wCertificateType, then the blob.
Bytes Entry(uint32_t length, uint16_t revision, uint16_t type, const Bytes& blob)
{
    Bytes out = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
                 static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(revision),
                 static_cast<uint8_t>(revision >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    out.insert(out.end(), blob.begin(), blob.end());
    return out;
}

TEST(SignInfoTable, ChecksTheFirstEntry)
{
    const uint32_t full = static_cast<uint32_t>(8 + kBlob.size());
    // The blob without its last 10 octets: the outer element runs past the range.
    const Bytes shortBlob(kBlob.begin(), kBlob.end() - 10);
    struct Case {
        const char* what;
        Bytes table;
        int32_t result;
        std::string subject;
    } cases[] = {
        {"empty table", {}, -2, ""},
        {"header only", Entry(8, 0x0200, 2, {}), -2, ""},
        {"one octet after the header", Entry(9, 0x0200, 2, {0x30}), 0, ""},
        {"PKCS #7 entry", Entry(full, 0x0200, 2, kBlob), 0, "Signer"},
        {"revision 1.0", Entry(full, 0x0100, 2, kBlob), -3, ""},
        {"X.509 type", Entry(full, 0x0200, 1, kBlob), -3, ""},
        {"type in the revision's place", Entry(full, 0x0002, 0x0200, kBlob), -3, ""},
        {"length counts only the header", Entry(8, 0x0200, 2, kBlob), 0, ""},
        {"length below the header", Entry(3, 0x0200, 2, kBlob), 0, ""},
        {"length past the table is cut at its end", Entry(full + 4096, 0x0200, 2, kBlob), 0, "Signer"},
        {"length far past the table", Entry(0xFFFFFFFF, 0x0200, 2, kBlob), 0, "Signer"},
        {"table cut inside the blob", Entry(full, 0x0200, 2, shortBlob), 0, ""},
        {"length cuts the blob short", Entry(full - 10, 0x0200, 2, kBlob), 0, ""},
        {"a second entry is not looked at", Cat({Entry(8 + 2, 0x0200, 2, {0x05, 0x00}), Entry(full, 0x0200, 2, kBlob)}), 0, ""},
    };
    for (const Case& c : cases) {
        std::string subject;
        EXPECT_EQ(GetSignInfoFromTable(c.table, subject), c.result) << c.what;
        EXPECT_EQ(subject, c.subject) << c.what;
    }
}

TEST(SignInfoTable, BlobOf64KiBOrMoreYieldsNoName)
{
    // The outer length needs three octets: the walk stops at once.
    const Bytes big = SignedData({Certificate(B({0x05}), kInter, CnName("Signer"), Tlv(0x04, Bytes(70000, 0x11)))},
                                 {SignerInfo(kInter, B({0x05}))});
    ASSERT_EQ(big[1], 0x83);
    ASN1Parser walker(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0);
    EXPECT_EQ(walker.Parse(), static_cast<uint32_t>(kAsn1LengthTooLong));  // at depth 0
    std::string subject;
    EXPECT_EQ(ParseSignInfo(big.data(), static_cast<uint32_t>(big.size()), subject), 0);
    EXPECT_EQ(subject, "");
}

TEST(SignInfoTable, NullBlobIsEmpty)
{
    std::string subject = "old";
    EXPECT_EQ(ParseSignInfo(nullptr, 0, subject), 0);
    EXPECT_EQ(subject, "");
}

// Every single-octet change and every truncation of a well-formed blob: the
// extraction ends with one of its results (and, natively, clean under the
// sanitizers), whatever the walk meets.
TEST(SignInfoTable, DamagedBlobsEndWithAResult)
{
    const Bytes blob = SignedData({Certificate(B({0x01}), CnName("Root"), kInter),
                                   Certificate(B({0x05}), kInter, CnName("Signer"))},
                                  {SignerInfo(kInter, B({0x05}))});
    const uint8_t replacements[] = {0x00, 0x01, 0x30, 0x7F, 0x80, 0x81, 0x82, 0x83, 0xA0, 0xFF};
    size_t runs = 0;
    auto check = [&](const Bytes& damaged) {
        std::string subject;
        const int32_t result = ParseSignInfo(damaged.data(), static_cast<uint32_t>(damaged.size()), subject);
        EXPECT_TRUE(result == 0 || result == -102) << "result " << result << " after run " << runs;
        ++runs;
    };
    for (size_t at = 0; at < blob.size(); ++at) {
        for (uint8_t value : replacements) {
            Bytes damaged = blob;
            damaged[at] = value;
            check(damaged);
        }
        check(Bytes(blob.begin(), blob.begin() + at));
    }
    EXPECT_EQ(runs, blob.size() * (sizeof(replacements) + 1));
}

}  // namespace
