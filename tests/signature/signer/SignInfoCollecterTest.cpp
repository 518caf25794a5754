#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DerBuilder.h"
#include "SmallStack.h"
#include "signature/CertificateName.h"
#include "signature/SignInfo.h"
#include "signature/SignInfoCollecter.h"

namespace {

using namespace der;

struct Outcome {
    int32_t result;
    std::string subject;
};

Outcome Extract(const Bytes& blob)
{
    Outcome out{0, "untouched"};
    out.result = ParseSignInfo(blob.data(), static_cast<uint32_t>(blob.size()), out.subject);
    return out;
}

const Bytes kRoot = CnName("Root");
const Bytes kInter = CnName("Inter");
const Bytes kLeafA = CnName("Leaf A");
const Bytes kRootCert = Certificate(B({0x01}), kRoot, kRoot);
const Bytes kInterCert = Certificate(B({0x02}), kRoot, kInter);
const Bytes kLeafCert = Certificate(B({0x00, 0x95}), kInter, kLeafA);

Bytes OneCertificate(const Bytes& subject)
{
    return SignedData({Certificate(B({0x07}), kInter, subject)}, {});
}

TEST(SignInfoCollecter, PicksTheSigner)
{
    const std::vector<Bytes> chain = {kRootCert, kInterCert, kLeafCert};
    const Bytes stamp = Certificate(B({0x03}), kRoot, CnName("Acme TIME STAMPING Service"));
    const Bytes leafB = Certificate(B({0x04}), kInter, CnName("Leaf B"));
    struct Case {
        const char* what;
        Bytes blob;
        Outcome expected;
    } cases[] = {
        {"issuer and serial name the leaf", SignedData(chain, {SignerInfo(kInter, B({0x00, 0x95}))}), {0, "Leaf A"}},
        {"issuer and serial name the intermediate", SignedData(chain, {SignerInfo(kRoot, B({0x02}))}), {0, "Inter"}},
        // serial of the leaf with the issuer of the intermediate: both must match one certificate
        {"no certificate carries both", SignedData(chain, {SignerInfo(kRoot, B({0x00, 0x95}))}), {-102, "untouched"}},
        {"serial octets compared exactly", SignedData(chain, {SignerInfo(kInter, B({0x95}))}), {-102, "untouched"}},
        {"only the first SignerInfo counts",
         SignedData(chain, {SignerInfo(kRoot, B({0x01})), SignerInfo(kInter, B({0x00, 0x95}))}), {0, "Root"}},
        {"no SignerInfo, one certificate", SignedData({stamp}, {}), {0, "Acme TIME STAMPING Service"}},
        {"no SignerInfo, no certificate", SignedData({}, {}), {0, ""}},
        {"no SignerInfo: leaves that are not time stamping, in order",
         SignedData({kLeafCert, kInterCert, stamp, leafB, kRootCert}, {}), {0, "Leaf A;Leaf B"}},
        {"not signedData: nothing is collected", SignedData(chain, {}, kOidData), {0, ""}},
        {"zero padding after the SignedData",
         Cat({SignedData(chain, {SignerInfo(kInter, B({0x00, 0x95}))}), B({0, 0, 0, 0, 0xFF, 0xFF})}),
         {0, "Leaf A"}},
    };
    for (const Case& c : cases) {
        const Outcome got = Extract(c.blob);
        EXPECT_EQ(got.result, c.expected.result) << c.what;
        EXPECT_EQ(got.subject, c.expected.subject) << c.what;
    }
}

TEST(SignInfoCollecter, KeepsTheLastCommonNameOrUnit)
{
    const Attribute org{kOidOrganization, kPrintable, Text("Org")};
    const Attribute locality{kOidLocality, kPrintable, Text("City")};
    auto cn = [](uint8_t tag, const std::string& v) { return Attribute{kOidCommonName, tag, Text(v)}; };
    auto ou = [](uint8_t tag, const std::string& v) { return Attribute{kOidOrgUnit, tag, Text(v)}; };
    struct Case {
        const char* what;
        std::vector<Attribute> subject;
        std::string name;
    } cases[] = {
        {"CN after OU", {org, ou(kPrintable, "Unit"), cn(kPrintable, "Common")}, "Common"},
        {"CN before OU gives the OU", {cn(kPrintable, "Common"), ou(kPrintable, "Unit")}, "Unit"},
        {"other attribute types do not count", {cn(kUtf8, "Common"), org, locality}, "Common"},
        {"an empty value does not replace", {cn(kPrintable, "Common"), ou(kPrintable, "")}, "Common"},
        {"a value of no text type does not replace", {cn(kPrintable, "Common"), ou(kIa5, "Unit")}, "Common"},
        {"only O", {org}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Extract(OneCertificate(Name(c.subject))).subject, c.name) << c.what;
    }

    // The issuer's name text is taken alike: a certificate issued by the only
    // other one is no leaf.
    const Bytes issuer = Name({cn(kPrintable, "Issuer"), ou(kUtf8, "Issuing Unit")});
    const Bytes both = SignedData({Certificate(B({1}), issuer, CnName("Leaf")),
                                   Certificate(B({2}), kRoot, CnName("Issuing Unit"))},
                                  {});
    EXPECT_EQ(Extract(both).subject, "Leaf");
}

// The name of a certificate the system verified is read from its subject Name
// alone, by the same rule as the walk over the whole signature.
TEST(SignInfoCollecter, NameReaderFollowsTheWalkersRule)
{
    const Attribute org{kOidOrganization, kPrintable, Text("Org")};
    auto cn = [](uint8_t tag, const Bytes& v) { return Attribute{kOidCommonName, tag, v}; };
    auto ou = [](uint8_t tag, const Bytes& v) { return Attribute{kOidOrgUnit, tag, v}; };
    struct Case {
        const char* what;
        std::vector<Attribute> subject;
        std::string name;
    } cases[] = {
        {"CN after O and OU", {org, ou(kPrintable, Text("Unit")), cn(kUtf8, Text("Common"))}, "Common"},
        {"CN before OU gives the OU", {cn(kPrintable, Text("Common")), ou(kPrintable, Text("Unit"))}, "Unit"},
        {"an empty or non-text value does not replace",
         {cn(kPrintable, Text("Common")), ou(kPrintable, {}), ou(kIa5, Text("Unit"))}, "Common"},
        {"BMPString to UTF-8", {cn(kBmp, B({0x6C, 0x34, 0x00, 0x41}))}, "\xE6\xB0\xB4" "A"},
        {"only O", {org}, ""},
    };
    for (const Case& c : cases) {
        const Bytes name = Name(c.subject);
        EXPECT_EQ(ReadNameText(name.data(), static_cast<uint32_t>(name.size())), c.name) << c.what;
        EXPECT_EQ(Extract(OneCertificate(name)).subject, c.name) << c.what;
    }
    // A Name whose length runs past its bytes, or no bytes at all, give no name.
    const Bytes name = Name({cn(kPrintable, Text("Common"))});
    EXPECT_EQ(ReadNameText(name.data(), static_cast<uint32_t>(name.size() - 1)), "");
    EXPECT_EQ(ReadNameText(nullptr, 0), "");
}

TEST(SignInfoCollecter, DecodesNameValueTexts)
{
    struct Case {
        const char* what;
        uint8_t tag;
        Bytes content;
        std::string text;
    } cases[] = {
        {"UTF8String as is", kUtf8, {0xE6, 0x95, 0xB0}, "\xE6\x95\xB0"},
        {"PrintableString as is", kPrintable, Text("Tarn Ltd."), "Tarn Ltd."},
        {"TeletexString octets unconverted", kTeletex, {'C', 'a', 'f', 0xE9}, "Caf\xE9"},
        {"BMPString in Chinese", kBmp, {0x65, 0x70, 0x63, 0x6E, 0x5E, 0x93}, "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93"},
        {"BMPString drops a trailing odd octet", kBmp, {0x00, 0x41, 0x00, 0x42, 0x00}, "AB"},
        {"BMPString stops at a zero unit", kBmp, {0x00, 0x41, 0x00, 0x00, 0x00, 0x42}, "A"},
        {"BMPString surrogate pair", kBmp, {0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
        {"empty BMPString", kBmp, {}, ""},
        {"IA5String is no name text", kIa5, Text("x"), ""},
        {"OCTET STRING is no name text", 0x04, Text("x"), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeNameValue(c.tag, std::string(c.content.begin(), c.content.end())), c.text) << c.what;
    }
}

// Indefinite lengths, so that the walk goes element by element: a certificate
// is collected, then the signerInfos set claims more than is there.
TEST(SignInfoCollecter, UsesWhatWasCollectedBeforeAWalkError)
{
    const Bytes blob = Cat({B({0x30, 0x80}), Tlv(0x06, kOidSignedData), B({0xA0, 0x80, 0x30, 0x80}), Int({0x01}),
                            SetOf({}), Seq({Tlv(0x06, B({0x60}))}), B({0xA0, 0x80}), kLeafCert, B({0x00, 0x00}),
                            // defect: a set of 65,535 octets with three left
                            B({0x31, 0x82, 0xFF, 0xFF, 0x30, 0x01, 0x02})});
    EXPECT_EQ(Extract(blob).result, 0);
    EXPECT_EQ(Extract(blob).subject, "Leaf A");
}

TEST(SignInfoCollecter, DeepNestingInACertificateEndsOnASmallStack)
{
    Bytes deep = {0x04, 0x00};
    for (int i = 0; i < 10000; ++i) {
        deep = Tlv(0x30, deep);
    }
    // The SignerInfo names the deep certificate, but the walk ends inside that
    // certificate, after both subjects and before the SignerInfo.
    const Bytes blob = SignedData({kLeafCert, Certificate(B({9}), kInter, CnName("Deep"), deep)},
                                  {SignerInfo(kInter, B({9}))});
    ASSERT_LE(blob.size(), 65535u);
    Outcome got{};
    ASSERT_TRUE(RunOnSmallStack(64 * 1024, [&] { got = Extract(blob); }));
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.subject, "Leaf A;Deep");
}

}  // namespace
