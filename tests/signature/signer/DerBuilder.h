#pragma once

// Builds small DER structures for tests: elements, Names, certificates and an
// Authenticode-shaped SignedData, with just the fields the signer extraction reads.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace der {

using Bytes = std::vector<uint8_t>;

inline Bytes B(std::initializer_list<uint8_t> bytes) { return Bytes(bytes); }

inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline Bytes Tlv(uint8_t tag, const Bytes& content)
{
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else if (n <= 0xFFFF) {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
inline Bytes SetOf(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return Tlv(0x31, all);
}
inline Bytes Int(std::initializer_list<uint8_t> octets) { return Tlv(0x02, Bytes(octets)); }

inline const Bytes kOidCommonName = B({0x55, 0x04, 0x03});
inline const Bytes kOidOrgUnit = B({0x55, 0x04, 0x0B});
inline const Bytes kOidOrganization = B({0x55, 0x04, 0x0A});
inline const Bytes kOidLocality = B({0x55, 0x04, 0x07});
inline const Bytes kOidSignedData = B({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
inline const Bytes kOidData = B({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});

constexpr uint8_t kUtf8 = 0x0C;
constexpr uint8_t kPrintable = 0x13;
constexpr uint8_t kTeletex = 0x14;
constexpr uint8_t kIa5 = 0x16;
constexpr uint8_t kBmp = 0x1E;

struct Attribute {
    Bytes type;
    uint8_t tag;
    Bytes value;
};

// One attribute per RDN, in the order given.
inline Bytes Name(const std::vector<Attribute>& attributes)
{
    Bytes rdns;
    for (const Attribute& a : attributes) {
        const Bytes rdn = SetOf({Seq({Tlv(0x06, a.type), Tlv(a.tag, a.value)})});
        rdns.insert(rdns.end(), rdn.begin(), rdn.end());
    }
    return Tlv(0x30, rdns);
}

// O=Tarn, CN=cn, both PrintableString.
inline Bytes CnName(const std::string& cn)
{
    return Name({{kOidOrganization, kPrintable, Text("Tarn")}, {kOidCommonName, kPrintable, Text(cn)}});
}

inline const Bytes kAlgorithm = Seq({Tlv(0x06, B({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}))});

// An X.509 v3 certificate: explicit version, serial, algorithm, issuer, validity,
// subject, key; then algorithm and signature.
inline Bytes Certificate(const Bytes& serial, const Bytes& issuer, const Bytes& subject,
                         const Bytes& extra = Bytes())
{
    const Bytes validity = Seq({Tlv(0x17, Text("250101000000Z")), Tlv(0x17, Text("350101000000Z"))});
    const Bytes key = Seq({kAlgorithm, Tlv(0x03, B({0x00, 0x04, 0x01, 0x02}))});
    const Bytes tbs = Tlv(0x30, Cat({Tlv(0xA0, Int({0x02})), Tlv(0x02, serial), kAlgorithm, issuer,
                                     validity, subject, key, extra}));
    return Seq({tbs, kAlgorithm, Tlv(0x03, B({0x00, 0x30, 0x00}))});
}

inline Bytes SignerInfo(const Bytes& issuer, const Bytes& serial)
{
    const Bytes digest = Seq({Tlv(0x06, B({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}))});
    return Seq({Int({0x01}), Seq({issuer, Tlv(0x02, serial)}), digest, kAlgorithm,
                Tlv(0x04, B({0x5A, 0x5A}))});
}

// ContentInfo { contentType, [0] SignedData { version, digestAlgorithms,
// contentInfo, [0] certificates, signerInfos } }.
inline Bytes SignedData(const std::vector<Bytes>& certificates, const std::vector<Bytes>& signers,
                        const Bytes& contentType = kOidSignedData)
{
    Bytes certs;
    for (const Bytes& c : certificates) {
        certs.insert(certs.end(), c.begin(), c.end());
    }
    const Bytes inner = Seq({Tlv(0x06, B({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04})),
                             Tlv(0xA0, Tlv(0x04, B({0x11, 0x22})))});
    const Bytes body = Seq({Int({0x01}), SetOf({Seq({Tlv(0x06, B({0x60}))})}), inner, Tlv(0xA0, certs),
                            SetOf(signers)});
    return Seq({Tlv(0x06, contentType), Tlv(0xA0, body)});
}

}  // namespace der
