#pragma once

#include <cstdint>

#include "common/ByteCursor.h"

// Receives every element the walker meets and steers the walk through the action
// word it returns.
class IASN1ParserCallback {
public:
    // Action bits: kSkipChildren leaves a definite-length constructed element's
    // content unwalked; kStopRegion ends the walk of the current region, the low
    // 16 bits being the stop code (0 ends only this region, anything else ends
    // every enclosing walk too).
    static constexpr uint32_t kContinue = 0;
    static constexpr uint32_t kStopRegion = 0x10000;
    static constexpr uint32_t kSkipChildren = 0x20000;

    // content and elementStart point into the walked data; elementLength covers
    // tag, length octets and content. content may be null when contentLength is 0.
    virtual uint32_t OnElement(uint32_t depth, uint8_t tag, uint32_t contentLength,
                               const uint8_t* content, uint32_t elementLength,
                               const uint8_t* elementStart) = 0;

protected:
    ~IASN1ParserCallback() = default;
};

// Walker codes, in the low 16 bits of Parse's result; the bits above hold the
// depth at which the walk ended.
enum ASN1WalkCode : uint32_t {
    kAsn1TagMissing = 1,
    kAsn1LengthMissing = 2,
    kAsn1LengthTooLong = 3,        // more than two length octets
    kAsn1TwoLengthOctetsMissing = 4,
    kAsn1ContentPastRegion = 5,
    kAsn1OneLengthOctetMissing = 6,
    kAsn1EndOfContentsWithLength = 7,
    kAsn1NestingTooDeep = 8,       // a constructed element would open a level past kAsn1MaxDepth
};

// Deepest level reported to a callback. Each definite-length level costs one
// nested walk on the stack, so the bound keeps hostile nesting from exhausting it;
// indefinite-length levels are bounded alike.
constexpr uint32_t kAsn1MaxDepth = 64;

// Walks one region of DER/BER data, element by element, reporting each to the
// callback (which may be null) and descending into constructed elements.
// Single-byte tags only; definite lengths of at most two length octets.
class ASN1Parser {
public:
    ASN1Parser(const uint8_t* data, uint32_t size, IASN1ParserCallback* callback, uint32_t depth);

    // 0 when the region was walked to its end, to a zero tag outside any
    // indefinite-length element, or to a stop with code 0; otherwise
    // (depth << 16) | code.
    uint32_t Parse();

private:
    uint32_t _End(uint32_t code) const;

    ByteCursor rest_;                 // the region from the current position on
    IASN1ParserCallback* callback_;
    uint32_t depth_;
    uint32_t openIndefinite_ = 0;
};
