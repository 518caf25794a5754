#include "signature/CertificateName.h"

#include "common/SoftFailure.h"
#include "signature/ASN1Parser.h"
#include "signature/SignInfoCollecter.h"

namespace {

constexpr uint8_t kTagOid = 0x06;
// Depths inside a Name: 0 the Name, 1 each RelativeDistinguishedName SET,
// 2 each AttributeTypeAndValue, 3 its type and its value.
constexpr uint32_t kAttributeDepth = 3;

bool IsNameAttribute(uint32_t length, const uint8_t* content)
{
    static const uint8_t kCommonName[3] = {0x55, 0x04, 0x03};          // 2.5.4.3
    static const uint8_t kOrganizationalUnit[3] = {0x55, 0x04, 0x0B};  // 2.5.4.11
    if (length != 3 || content == nullptr) {
        return false;
    }
    bool cn = true;
    bool ou = true;
    for (int i = 0; i < 3; ++i) {
        cn = cn && content[i] == kCommonName[i];
        ou = ou && content[i] == kOrganizationalUnit[i];
    }
    return cn || ou;
}

class NameCollector : public IASN1ParserCallback {
public:
    uint32_t OnElement(uint32_t depth, uint8_t tag, uint32_t contentLength, const uint8_t* content,
                       uint32_t, const uint8_t*) override
    {
        if (depth != kAttributeDepth) {
            return kContinue;
        }
        if (tag == kTagOid && IsNameAttribute(contentLength, content)) {
            pending_ = true;
            return kContinue;
        }
        if (pending_) {
            pending_ = false;
            std::string text = DecodeNameValue(
                tag, contentLength ? std::string(reinterpret_cast<const char*>(content), contentLength) : std::string());
            if (!text.empty()) {
                text_ = std::move(text);
            }
        }
        return kSkipChildren;
    }

    std::string& Text() { return text_; }

private:
    bool pending_ = false;
    std::string text_;
};

}  // namespace

std::string ReadNameText(const uint8_t* name, uint32_t length)
{
    return FailSoftly(std::string(), [&] {
        NameCollector collector;
        ASN1Parser parser(name, length, &collector, 0);
        parser.Parse();  // what was read before a format error counts, as in the signer walk
        return std::move(collector.Text());
    });
}
