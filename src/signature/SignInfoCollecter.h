#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signature/ASN1Parser.h"

// Follows the layout of an Authenticode PKCS #7 SignedData while the walker goes
// over it: collects issuer and subject names (plus the raw issuer Name and serial
// octets) of every certificate, and the issuer and serial of the first SignerInfo.
// Depths: 0 ContentInfo, 1 contentType and [0], 2 SignedData, 3 its fields,
// 4 each Certificate and SignerInfo, 5 tbsCertificate and SignerInfo fields,
// 6 tbsCertificate fields, 9 type and value of each AttributeTypeAndValue.
// Nothing is verified. One collector serves one extraction.
class SignInfoCollecter : public IASN1ParserCallback {
public:
    uint32_t OnElement(uint32_t depth, uint8_t tag, uint32_t contentLength, const uint8_t* content,
                       uint32_t elementLength, const uint8_t* elementStart) override;

    // Picks the signer's name. With a SignerInfo: the subject name of the first
    // certificate carrying its issuer and serial, result 0; no such certificate
    // gives -102 and leaves subject untouched. Without one: the only
    // certificate's name, or the names of the certificates that are neither
    // time-stamping certificates nor the issuer of one in the set, joined by ";".
    int32_t GetSignInfo(std::string& subject) const;

private:
    void _StartCertificate();
    void _OnCertificateField(uint32_t depth, uint8_t tag, ByteCursor content);
    uint32_t _OnSignerField(uint32_t depth, ByteCursor content);

    uint32_t stage_ = 0;
    int32_t fieldCounter_ = 0;
    bool nameValuePending_ = false;
    uint32_t signerStage_ = 0;
    bool signerSeen_ = false;
    std::vector<std::string> issuerNames_;
    std::vector<std::string> subjectNames_;
    std::vector<std::string> rawIssuers_;
    std::vector<std::string> rawSerials_;
    std::string signerIssuer_;
    std::string signerSerial_;
};

// Text of a Name attribute value by its tag: UTF8String, PrintableString and
// TeletexString as their octets, BMPString (big-endian UTF-16) converted to UTF-8;
// every other type gives the empty text.
std::string DecodeNameValue(uint8_t tag, const std::string& content);
