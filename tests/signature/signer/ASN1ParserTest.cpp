#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DerBuilder.h"
#include "SmallStack.h"
#include "signature/ASN1Parser.h"

namespace {

using der::Bytes;

uint32_t Walk(const Bytes& bytes, IASN1ParserCallback* callback = nullptr)
{
    ASN1Parser parser(bytes.data(), static_cast<uint32_t>(bytes.size()), callback, 0);
    return parser.Parse();
}

constexpr uint32_t At(uint32_t depth, uint32_t code) { return (depth << 16) | code; }

// Records what the walker reports; returns a scripted action per element index.
class Recorder : public IASN1ParserCallback {
public:
    explicit Recorder(const Bytes& data, std::vector<uint32_t> actions = {})
        : data_(data), actions_(std::move(actions)) {}

    uint32_t OnElement(uint32_t depth, uint8_t tag, uint32_t contentLength, const uint8_t* content,
                       uint32_t elementLength, const uint8_t* elementStart) override
    {
        const uint8_t* base = data_.data();
        char line[96];
        snprintf(line, sizeof(line), "d%u t%02X c%u@%d e%u@%d", depth, tag, contentLength,
                 content ? static_cast<int>(content - base) : -1, elementLength,
                 static_cast<int>(elementStart - base));
        seen.push_back(line);
        const size_t index = seen.size() - 1;
        return index < actions_.size() ? actions_[index] : kContinue;
    }

    std::vector<std::string> seen;

private:
    const Bytes& data_;
    std::vector<uint32_t> actions_;
};

TEST(ASN1Parser, ResultCodes)
{
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t result;
    } cases[] = {
        {"empty region", {}, 0},
        {"one empty sequence", {0x30, 0x00}, 0},
        {"short, one-octet and two-octet lengths", {0x04, 0x01, 0xAA, 0x04, 0x81, 0x01, 0xBB, 0x04, 0x82, 0x00, 0x01, 0xCC}, 0},
        // defect: tag byte with no length byte after it
        {"length byte missing", {0x30}, At(0, 2)},
        // defect: 0x81 announces one length octet, none follows
        {"one length octet missing", {0x30, 0x81}, At(0, 6)},
        // defect: 0x82 announces two length octets, one follows
        {"two length octets missing", {0x30, 0x82, 0x01}, At(0, 4)},
        // defect: three length octets (a length above 65,535)
        {"three length octets", {0x30, 0x83, 0x01, 0x00, 0x00}, At(0, 3)},
        // defect: 0x84 and more are refused alike, also when the octets are there
        {"four length octets", {0x04, 0x84, 0x00, 0x00, 0x00, 0x01, 0xAA}, At(0, 3)},
        // defect: content of 5 octets in a region of 3
        {"content past the region", {0x04, 0x05, 0x01, 0x02, 0x03}, At(0, 5)},
        // defect: the inner element overruns its parent, which fits the region
        {"nested content past its parent", {0x30, 0x03, 0x04, 0x02, 0x01, 0x04}, At(1, 5)},
        {"zero padding ends the walk", {0x30, 0x00, 0x00, 0x00, 0x00}, 0},
        // the 0xFF after the zero is never read: it would be a tag without length
        {"bytes after zero padding are not read", {0x30, 0x00, 0x00, 0xFF}, 0},
        {"zero tag ends a nested region only", {0x30, 0x02, 0x00, 0x00, 0x30}, At(0, 2)},
        {"indefinite sequence with end marker", {0x30, 0x80, 0x04, 0x01, 0xAA, 0x00, 0x00}, 0},
        {"nested indefinite elements", {0x30, 0x80, 0x31, 0x80, 0x00, 0x00, 0x00, 0x00}, 0},
        // defect: end-of-contents marker with length 1
        {"end marker with a length", {0x30, 0x80, 0x00, 0x01, 0xAA}, At(1, 7)},
        // an indefinite element left open at the end of the data is no error
        {"indefinite element left open", {0x30, 0x80, 0x04, 0x00}, 0},
        // defect: inside an indefinite element the zero tag is a marker, and it needs a length byte
        {"marker without length byte", {0x30, 0x80, 0x00}, At(1, 2)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Walk(c.bytes), c.result) << c.what;
        Recorder recorder(c.bytes);
        EXPECT_EQ(Walk(c.bytes, &recorder), c.result) << c.what << " (with a callback)";
    }
}

TEST(ASN1Parser, ReportsEveryElementWithItsDepthAndExtent)
{
    // SEQUENCE (two-octet length) { INTEGER 5, [0] indefinite { OCTET STRING, EOC } }, NULL
    const Bytes data = {0x30, 0x82, 0x00, 0x0A,
                        0x02, 0x01, 0x05,
                        0xA0, 0x80, 0x04, 0x01, 0xEE, 0x00, 0x00,
                        0x05, 0x00};
    Recorder recorder(data);
    EXPECT_EQ(Walk(data, &recorder), 0u);
    const std::vector<std::string> expected = {
        "d0 t30 c10@4 e14@0",
        "d1 t02 c1@6 e3@4",
        "d1 tA0 c0@9 e2@7",    // indefinite: content length 0, children follow one level down
        "d2 t04 c1@11 e3@9",
        "d2 t00 c0@-1 e2@12",  // the end marker is reported, then closes the level
        "d0 t05 c0@-1 e2@14",  // nothing left after it: no content pointer
    };
    EXPECT_EQ(recorder.seen, expected);
}

TEST(ASN1Parser, CallbackSteersTheWalk)
{
    const uint32_t skip = IASN1ParserCallback::kSkipChildren;
    const uint32_t stop = IASN1ParserCallback::kStopRegion;
    // SEQUENCE { SEQUENCE { INTEGER, INTEGER }, INTEGER }, INTEGER
    const Bytes definite = {0x30, 0x0A, 0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x00, 0x02, 0x00};
    // SEQUENCE indefinite { SEQUENCE { INTEGER }, EOC }, INTEGER
    const Bytes indefinite = {0x30, 0x80, 0x30, 0x03, 0x02, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00};
    struct Case {
        const char* what;
        const Bytes& data;
        std::vector<uint32_t> actions;
        uint32_t result;
        size_t elementsSeen;
    } cases[] = {
        {"all walked", definite, {}, 0, 6},
        {"skip the outer children", definite, {skip}, 0, 2},
        {"skip the inner children only", definite, {0, skip}, 0, 4},
        {"stop with 0 ends only the inner region", definite, {0, 0, stop}, 0, 5},
        {"stop with 0 at the top ends the walk", definite, {stop}, 0, 1},
        {"stop code rides up with its depth", definite, {0, 0, stop | 0x1234}, At(2, 0x1234), 3},
        {"skip has no effect on an indefinite element", indefinite, {skip}, 0, 5},
        {"stop inside an indefinite element ends its region", indefinite, {0, stop}, 0, 2},
    };
    for (const Case& c : cases) {
        Recorder recorder(c.data, c.actions);
        EXPECT_EQ(Walk(c.data, &recorder), c.result) << c.what;
        EXPECT_EQ(recorder.seen.size(), c.elementsSeen) << c.what;
    }
}

// levels nested constructed elements around an empty OCTET STRING.
Bytes NestedDefinite(size_t levels)
{
    Bytes inner = {0x04, 0x00};
    for (size_t i = 0; i < levels; ++i) {
        inner = der::Tlv(0x30, inner);
    }
    return inner;
}

Bytes NestedIndefinite(size_t levels)
{
    Bytes out;
    for (size_t i = 0; i < levels; ++i) {
        out.insert(out.end(), {0x30, 0x80});
    }
    out.insert(out.end(), {0x04, 0x00});
    for (size_t i = 0; i < levels; ++i) {
        out.insert(out.end(), {0x00, 0x00});
    }
    return out;
}

TEST(ASN1Parser, NestingStopsAtTheDepthLimit)
{
    // The deepest element allowed is at kAsn1MaxDepth.
    EXPECT_EQ(Walk(NestedDefinite(kAsn1MaxDepth)), 0u);
    EXPECT_EQ(Walk(NestedIndefinite(kAsn1MaxDepth)), 0u);
    EXPECT_EQ(Walk(NestedDefinite(kAsn1MaxDepth + 1)), At(kAsn1MaxDepth, kAsn1NestingTooDeep));
    EXPECT_EQ(Walk(NestedIndefinite(kAsn1MaxDepth + 1)), At(kAsn1MaxDepth, kAsn1NestingTooDeep));
}

TEST(ASN1Parser, HostileNestingEndsOnASmallStack)
{
    const Bytes definite = NestedDefinite(10000);
    const Bytes indefinite = NestedIndefinite(10000);
    ASSERT_LE(definite.size(), 65535u + 4);
    uint32_t definiteResult = 0;
    uint32_t indefiniteResult = 0;
    ASSERT_TRUE(RunOnSmallStack(64 * 1024, [&] {
        Recorder recorder(definite);
        definiteResult = Walk(definite, &recorder);
        indefiniteResult = Walk(indefinite);
    }));
    EXPECT_EQ(definiteResult & 0xFFFF, kAsn1NestingTooDeep);
    EXPECT_EQ(indefiniteResult & 0xFFFF, kAsn1NestingTooDeep);
}

}  // namespace
