#include "signature/ASN1Parser.h"

ASN1Parser::ASN1Parser(const uint8_t* data, uint32_t size, IASN1ParserCallback* callback,
                       uint32_t depth)
    : rest_(data, size), callback_(callback), depth_(depth)
{
}

uint32_t ASN1Parser::_End(uint32_t code) const
{
    return code == 0 ? 0 : ((depth_ << 16) | code);
}

uint32_t ASN1Parser::Parse()
{
    while (!rest_.Empty()) {
        const uint8_t* const elementStart = rest_.Data();
        const size_t remainingAtStart = rest_.Remaining();

        uint8_t tag = 0;
        if (!rest_.ReadU8(&tag)) {
            return _End(kAsn1TagMissing);
        }
        // Zero padding after the data ends the walk quietly.
        if (tag == 0x00 && openIndefinite_ == 0) {
            return 0;
        }

        uint8_t first = 0;
        if (!rest_.ReadU8(&first)) {
            return _End(kAsn1LengthMissing);
        }
        bool indefinite = false;
        uint32_t length = 0;
        if (first == 0x80) {
            indefinite = true;
        } else if ((first & 0x80) != 0) {
            const uint8_t count = first & 0x7F;
            uint64_t value = 0;
            if (count == 1) {
                if (!rest_.ReadUBE(1, &value)) {
                    return _End(kAsn1OneLengthOctetMissing);
                }
            } else if (count == 2) {
                if (!rest_.ReadUBE(2, &value)) {
                    return _End(kAsn1TwoLengthOctetsMissing);
                }
            } else {
                return _End(kAsn1LengthTooLong);
            }
            length = static_cast<uint32_t>(value);
        } else {
            length = first;
        }

        if (!indefinite && !rest_.HasAtLeast(length)) {
            return _End(kAsn1ContentPastRegion);
        }
        // Both values are bounded by the region size, itself a 32-bit count.
        const uint32_t headerLength = static_cast<uint32_t>(remainingAtStart - rest_.Remaining());
        const uint8_t* const content = rest_.Data();

        uint32_t action = IASN1ParserCallback::kContinue;
        if (callback_ != nullptr) {
            action = callback_->OnElement(depth_, tag, length, content, headerLength + length,
                                          elementStart);
        }
        if ((action & IASN1ParserCallback::kStopRegion) != 0) {
            return _End(action & 0xFFFF);
        }
        const bool skipChildren = (action & IASN1ParserCallback::kSkipChildren) != 0;

        if ((tag & 0x20) != 0) {
            if (indefinite) {
                // The children follow in this region; this loop walks them.
                if (depth_ >= kAsn1MaxDepth) {
                    return _End(kAsn1NestingTooDeep);
                }
                ++depth_;
                ++openIndefinite_;
            } else if (!skipChildren) {
                if (depth_ >= kAsn1MaxDepth) {
                    return _End(kAsn1NestingTooDeep);
                }
                ByteCursor children;
                rest_.SubAt(0, length, &children);  // length was checked above
                ASN1Parser nested(children.Data(), length, callback_, depth_ + 1);
                const uint32_t result = nested.Parse();
                if (result != 0) {
                    return result;
                }
            }
        } else if ((tag & 0x1F) == 0 && openIndefinite_ > 0) {
            // End-of-contents marker of the innermost open indefinite-length element.
            if (length != 0) {
                return _End(kAsn1EndOfContentsWithLength);
            }
            --depth_;
            --openIndefinite_;
        }

        rest_.Skip(length);  // checked above; an indefinite length counts as 0
    }
    return 0;
}
