#include "signature/SignInfoCollecter.h"

#include <algorithm>
#include <cwchar>

#include "common/TextConvert.h"

namespace {

constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagUtf8String = 0x0C;
constexpr uint8_t kTagPrintableString = 0x13;
constexpr uint8_t kTagTeletexString = 0x14;
constexpr uint8_t kTagBmpString = 0x1E;

const char kOidSignedData[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02";    // 1.2.840.113549.1.7.2
const char kOidOrganizationalUnit[] = "\x55\x04\x0B";                   // 2.5.4.11
const char kOidCommonName[] = "\x55\x04\x03";                           // 2.5.4.3

constexpr int32_t kFieldSerial = 2;
constexpr int32_t kFieldIssuer = 4;
constexpr int32_t kFieldSubject = 6;

constexpr uint32_t kStop = IASN1ParserCallback::kStopRegion;
constexpr uint32_t kSkip = IASN1ParserCallback::kSkipChildren;
constexpr uint32_t kGo = IASN1ParserCallback::kContinue;
constexpr uint32_t kCodeNotSignedData = 0x1001;

// The octets of a view as a byte string, read through the bounded cursor.
std::string Copy(ByteCursor view)
{
    std::string out(view.Remaining(), '\0');
    if (!out.empty()) {
        view.ReadBytes(&out[0], out.size());
    }
    return out;
}

template <size_t N>
bool Equals(ByteCursor view, const char (&literal)[N])
{
    char octets[N - 1];
    return view.Remaining() == N - 1 && view.ReadBytes(octets, N - 1) &&
           std::equal(octets, octets + (N - 1), literal);
}

std::string DecodeBmpString(const std::string& content)
{
    ByteCursor cursor(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    std::wstring wide;
    uint64_t unit = 0;
    while (cursor.ReadUBE(2, &unit) && unit != 0) {  // a trailing odd octet is dropped
#if WCHAR_MAX > 0xFFFF
        // Wide characters hold whole code points here: join a surrogate pair.
        if (!wide.empty() && unit >= 0xDC00 && unit <= 0xDFFF) {
            const uint32_t high = static_cast<uint32_t>(wide.back());
            if (high >= 0xD800 && high <= 0xDBFF) {
                wide.back() = static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
        }
#endif
        wide.push_back(static_cast<wchar_t>(unit));
    }
    return ToNarrowString(wide.c_str(), CP_UTF8);
}

bool ContainsTimeStamp(const std::string& name)
{
    static const char kNeedle[] = "time stamp";
    const auto it = std::search(name.begin(), name.end(), kNeedle, kNeedle + sizeof(kNeedle) - 1,
                                [](char a, char b) {
                                    const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
                                    return lower == b;
                                });
    return it != name.end();
}

}  // namespace

std::string DecodeNameValue(uint8_t tag, const std::string& content)
{
    switch (tag) {
    case kTagUtf8String:
    case kTagPrintableString:
    case kTagTeletexString:  // no character-set conversion
        return content;
    case kTagBmpString:
        return DecodeBmpString(content);
    default:
        return std::string();
    }
}

uint32_t SignInfoCollecter::OnElement(uint32_t depth, uint8_t tag, uint32_t contentLength,
                                      const uint8_t* content, uint32_t /*elementLength*/,
                                      const uint8_t* /*elementStart*/)
{
    if (stage_ == 0 && depth == 1) {
        if (tag == kTagOid && Equals(ByteCursor(content, contentLength), kOidSignedData)) {
            stage_ = 1;
            return kGo;
        }
        return kStop | kCodeNotSignedData;
    }
    if (depth == 3 && (stage_ < 4 || stage_ >= 7)) {
        // SignedData's version, digestAlgorithms and contentInfo are stepped over.
        ++stage_;
        return kSkip;
    }
    if (depth == 3 && stage_ == 4) {  // the certificates [0] set
        stage_ = 5;
        return kGo;
    }
    if (stage_ == 5) {
        if (depth == 3) {  // signerInfos, or crls [1] when present
            stage_ = 6;
        } else if (depth == 4) {
            _StartCertificate();
        } else if (depth >= 6) {
            _OnCertificateField(depth, tag, ByteCursor(content, contentLength));
        }
        return kGo;
    }
    if (stage_ == 6) {
        if (depth == 3) {
            stage_ = 7;
            return kStop;
        }
        if (depth == 4) {
            if (signerSeen_) {
                return kStop;  // only the first SignerInfo is read
            }
            signerSeen_ = true;
            return kGo;
        }
        if (depth >= 5) {
            return _OnSignerField(depth, ByteCursor(content, contentLength));
        }
        return kGo;
    }
    if (stage_ < 7) {
        return kGo;
    }
    return kStop;
}

void SignInfoCollecter::_StartCertificate()
{
    issuerNames_.emplace_back();
    subjectNames_.emplace_back();
    rawIssuers_.emplace_back();
    rawSerials_.emplace_back();
    fieldCounter_ = 0;
}

void SignInfoCollecter::_OnCertificateField(uint32_t depth, uint8_t tag, ByteCursor content)
{
    if (depth == 6) {
        // Field positions assume the explicit version of an X.509 v3 certificate:
        // 1 version, 2 serialNumber, 3 signature, 4 issuer, 5 validity, 6 subject.
        ++fieldCounter_;
        if (fieldCounter_ == kFieldSerial) {
            rawSerials_.back() = Copy(content);
        } else if (fieldCounter_ == kFieldIssuer) {
            rawIssuers_.back() = Copy(content);
        }
        return;
    }
    if (depth != 9 || (fieldCounter_ != kFieldIssuer && fieldCounter_ != kFieldSubject)) {
        return;
    }
    if (tag == kTagOid && (Equals(content, kOidOrganizationalUnit) || Equals(content, kOidCommonName))) {
        nameValuePending_ = true;
        return;
    }
    if (!nameValuePending_) {
        return;
    }
    nameValuePending_ = false;
    std::string text = DecodeNameValue(tag, Copy(content));
    if (text.empty()) {
        return;
    }
    // The last non-empty commonName or organizationalUnitName value wins.
    if (fieldCounter_ == kFieldIssuer) {
        issuerNames_.back() = std::move(text);
    } else {
        subjectNames_.back() = std::move(text);
    }
}

uint32_t SignInfoCollecter::_OnSignerField(uint32_t depth, ByteCursor content)
{
    if (signerStage_ == 0 && depth == 5) {  // version
        signerStage_ = 1;
        return kSkip;
    }
    if (signerStage_ == 1 && depth == 5) {  // issuerAndSerialNumber
        signerStage_ = 2;
        return kGo;
    }
    if (signerStage_ == 2 && depth == 6) {  // its issuer Name
        signerIssuer_ = Copy(content);
        signerStage_ = 3;
        return kSkip;
    }
    if (signerStage_ == 3 && depth == 6) {  // its serialNumber
        signerSerial_ = Copy(content);
        signerStage_ = 4;
        return kSkip;
    }
    return kSkip;
}

int32_t SignInfoCollecter::GetSignInfo(std::string& subject) const
{
    if (!signerIssuer_.empty() && !signerSerial_.empty()) {
        for (size_t i = 0; i < subjectNames_.size(); ++i) {
            if (rawIssuers_[i] == signerIssuer_ && rawSerials_[i] == signerSerial_) {
                subject = subjectNames_[i];
                return 0;
            }
        }
        return -102;
    }

    // No usable SignerInfo: name the leaf certificates.
    subject.clear();
    if (subjectNames_.size() == 1) {
        subject = subjectNames_[0];
        return 0;
    }
    // Sorted once, so that a blob with many certificates costs n log n, not n².
    std::vector<std::string> issuers(issuerNames_);
    std::sort(issuers.begin(), issuers.end());
    for (const std::string& name : subjectNames_) {
        if (ContainsTimeStamp(name) || std::binary_search(issuers.begin(), issuers.end(), name)) {
            continue;
        }
        if (!subject.empty()) {
            subject += ';';
        }
        subject += name;
    }
    return 0;
}
