#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signature/CertificateTable.h"
#include "signature/PeHeaders.h"
#include "signature/SignInfo.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLfanew = 0x80;

void Put32(Bytes& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Headers only: "MZ", e_lfanew, Machine, and the security directory where the
// given layout keeps it. The other layout's place holds a decoy pointing past
// the end of every image made here.
Bytes Image(uint16_t machine, bool wideLayout, uint32_t offset, uint32_t size, size_t fileSize = 0x400)
{
    Bytes image(fileSize, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 60, kLfanew);
    std::memcpy(&image[kLfanew], "PE\0\0", 4);
    image[kLfanew + 4] = static_cast<uint8_t>(machine);
    image[kLfanew + 5] = static_cast<uint8_t>(machine >> 8);
    const size_t mine = kLfanew + (wideLayout ? 168 : 152);
    const size_t other = kLfanew + (wideLayout ? 152 : 168);
    Put32(image, other, 0x10);
    Put32(image, other + 4, 0x7FFFFFF0);
    Put32(image, mine, offset);
    Put32(image, mine + 4, size);
    for (size_t i = 0x300; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i);
    }
    return image;
}

// The optional header's magic, which the images above leave at 0.
Bytes WithMagic(Bytes image, uint16_t magic)
{
    image[kLfanew + 24] = static_cast<uint8_t>(magic);
    image[kLfanew + 25] = static_cast<uint8_t>(magic >> 8);
    return image;
}

// A source whose size is whatever it claims.
class ClaimedSize : public IFileByteSource {
public:
    ClaimedSize(const Bytes& bytes, uint64_t size) : bytes_(ByteCursor(bytes.data(), bytes.size())), size_(size) {}
    bool GetSize(uint64_t* size) override
    {
        *size = size_;
        return true;
    }
    bool ReadAt(uint32_t offset, uint32_t length, std::vector<uint8_t>& out) override
    {
        return bytes_.ReadAt(offset, length, out);
    }

private:
    MemoryFileSource bytes_;
    uint64_t size_;
};

TEST(CertificateTable, ReadsTheSecurityDirectoryOfEachLayout)
{
    const uint16_t i386 = 0x014C;
    const uint16_t x64 = 0x8664;
    const uint16_t arm64 = 0xAA64;
    const uint16_t armnt = 0x01C4;
    const uint16_t pe32 = 0x10B;
    const uint16_t pe32plus = 0x20B;
    Bytes noMz = Image(i386, false, 0x300, 0x20);
    noMz[0] = 'Z';
    const Bytes whole = Image(i386, false, 0, 0);
    const Bytes dosOnly(whole.begin(), whole.begin() + 63);
    Bytes farLfanew = Image(i386, false, 0x300, 0x20);
    Put32(farLfanew, 60, 0x3F0);
    struct Case {
        const char* what;
        Bytes image;
        bool ok;
        size_t tableOffset;
        size_t tableSize;
    } cases[] = {
        {"i386 takes the 32-bit layout", Image(i386, false, 0x300, 0x20), true, 0x300, 0x20},
        {"x64 takes the 64-bit layout", Image(x64, true, 0x308, 0x18), true, 0x308, 0x18},
        {"other machines take the 32-bit layout", Image(arm64, false, 0x300, 0x20), true, 0x300, 0x20},
        // The PE32+ magic selects the 64-bit layout for every machine; x64 keeps it
        // whatever its magic says.
        {"ARM64 PE32+ takes the 64-bit layout", WithMagic(Image(arm64, true, 0x308, 0x18), pe32plus), true, 0x308, 0x18},
        {"i386 marked PE32+ takes the 64-bit layout", WithMagic(Image(i386, true, 0x308, 0x18), pe32plus), true, 0x308, 0x18},
        {"x64 PE32+ takes the 64-bit layout", WithMagic(Image(x64, true, 0x308, 0x18), pe32plus), true, 0x308, 0x18},
        {"x64 marked PE32 keeps the 64-bit layout", WithMagic(Image(x64, true, 0x308, 0x18), pe32), true, 0x308, 0x18},
        {"ARM PE32 takes the 32-bit layout", WithMagic(Image(armnt, false, 0x300, 0x20), pe32), true, 0x300, 0x20},
        {"ARM64 with another magic takes the 32-bit layout", WithMagic(Image(arm64, false, 0x300, 0x20), 0x107), true, 0x300, 0x20},
        {"ARM64 PE32+ headers cut short", WithMagic(Image(arm64, true, 0, 0, kLfanew + 263), pe32plus), false, 0, 0},
        {"unsigned: all zero", Image(i386, false, 0, 0), true, 0, 0},
        {"unsigned: size 0", Image(i386, false, 0x300, 0), true, 0, 0},
        {"unsigned: address 0", Image(x64, true, 0, 0x20), true, 0, 0},
        {"table ends at the end of the file", Image(i386, false, 0x300, 0x100), true, 0x300, 0x100},
        {"table one past the end", Image(i386, false, 0x300, 0x101), false, 0, 0},
        {"offset past the end", Image(i386, false, 0x500, 0x8), false, 0, 0},
        {"offset plus size wraps", Image(i386, false, 0x300, 0xFFFFFD10), false, 0, 0},
        {"no MZ", noMz, false, 0, 0},
        {"empty file", {}, false, 0, 0},
        {"DOS header cut short", dosOnly, false, 0, 0},
        {"NT headers cut short", Image(i386, false, 0, 0, kLfanew + 247), false, 0, 0},
        {"64-bit NT headers cut short", Image(x64, true, 0, 0, kLfanew + 263), false, 0, 0},
        {"NT headers past the end", farLfanew, false, 0, 0},
    };
    for (const Case& c : cases) {
        MemoryFileSource source(ByteCursor(c.image.data(), c.image.size()));
        std::vector<uint8_t> table = {0xEE};
        ASSERT_EQ(ReadCertificateTableFrom(source, table), c.ok) << c.what;
        if (c.ok) {
            ASSERT_EQ(table.size(), c.tableSize) << c.what;
            EXPECT_TRUE(std::equal(table.begin(), table.end(), c.image.begin() + c.tableOffset)) << c.what;
        }
    }
}

TEST(CertificateTable, RefusesFilesOf4GiBAndMore)
{
    const Bytes image = Image(0x014C, false, 0x300, 0x20);
    std::vector<uint8_t> table;
    ClaimedSize below(image, 0xFFFFFFFFull);
    EXPECT_TRUE(ReadCertificateTableFrom(below, table));
    ClaimedSize at(image, 0x100000000ull);
    EXPECT_FALSE(ReadCertificateTableFrom(at, table));
}

TEST(CertificateTable, ReadsAtMostTheFirstMiB)
{
    const uint32_t claimed = 3u << 20;
    const Bytes image = Image(0x014C, false, 0x300, claimed, 0x300 + claimed);
    MemoryFileSource source(ByteCursor(image.data(), image.size()));
    std::vector<uint8_t> table;
    ASSERT_TRUE(ReadCertificateTableFrom(source, table));
    ASSERT_EQ(table.size(), kCertificateTableReadLimit);
    EXPECT_TRUE(std::equal(table.begin(), table.end(), image.begin() + 0x300));

    // The claim is still checked against the whole file.
    const Bytes shortFile(image.begin(), image.end() - 1);
    MemoryFileSource cut(ByteCursor(shortFile.data(), shortFile.size()));
    EXPECT_FALSE(ReadCertificateTableFrom(cut, table));
}

// A real PE32+ signature (osslsigncode over the x64 fixture) under other Machine
// values: the security directory sits in the 64-bit place whatever the machine,
// and the 32-bit place holds an empty directory, which would read as unsigned.
TEST(CertificateTable, SignedPe32PlusOfEveryMachineYieldsItsSigner)
{
    std::ifstream in(std::string(TARN_SIGNER_FIXTURE_DIR) + "/signed64.exe", std::ios::binary);
    ASSERT_TRUE(in);
    const Bytes signed64((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint32_t lfanew = 0;
    ASSERT_TRUE(ParseDosHeader(ByteCursor(signed64.data(), signed64.size()), &lfanew));
    ASSERT_LT(lfanew + 6u, signed64.size());
    const uint16_t machines[] = {0x8664, 0xAA64, 0x014C, 0x01C4, 0x0000};
    for (uint16_t machine : machines) {
        Bytes image = signed64;
        image[lfanew + 4] = static_cast<uint8_t>(machine);
        image[lfanew + 5] = static_cast<uint8_t>(machine >> 8);
        MemoryFileSource source(ByteCursor(image.data(), image.size()));
        std::string subject;
        EXPECT_EQ(GetSignInfoFromSource(source, subject), kSignInfoOk) << "machine " << machine;
        EXPECT_EQ(subject, "Tarn Test Signer") << "machine " << machine;
    }
}

// The machine of an image is told only where "PE\0\0" stands at e_lfanew.
TEST(PeHeaders, ReadsTheMachineOfAPeImageOnly)
{
    Bytes noMz = Image(0x8664, true, 0, 0);
    noMz[0] = 'Z';
    Bytes noSignature = Image(0x8664, true, 0, 0);
    noSignature[kLfanew + 1] = 'F';
    Bytes farLfanew = Image(0x8664, true, 0, 0);
    Put32(farLfanew, 60, 0x3FC);  // "PE\0\0" in the last four bytes, no room for the Machine field
    std::memcpy(&farLfanew[0x3FC], "PE\0\0", 4);
    const Bytes arm = Image(0x01C4, false, 0, 0);
    const Bytes upToMachine(arm.begin(), arm.begin() + kLfanew + 6);
    const Bytes machineCut(arm.begin(), arm.begin() + kLfanew + 5);
    struct Case {
        const char* what;
        Bytes image;
        bool ok;
        uint16_t machine;
    } cases[] = {
        {"x86", Image(0x014C, false, 0, 0), true, 0x014C},
        {"x64", Image(0x8664, true, 0, 0), true, 0x8664},
        {"headers up to the Machine field only", upToMachine, true, 0x01C4},
        {"Machine field cut short", machineCut, false, 0},
        {"no MZ", noMz, false, 0},
        {"no PE signature", noSignature, false, 0},
        {"e_lfanew near the end", farLfanew, false, 0},
        {"empty file", {}, false, 0},
    };
    for (const Case& c : cases) {
        MemoryFileSource source(ByteCursor(c.image.data(), c.image.size()));
        uint16_t machine = 0xEEEE;
        ASSERT_EQ(ReadImageMachine(source, &machine), c.ok) << c.what;
        EXPECT_EQ(machine, c.ok ? c.machine : 0xEEEE) << c.what;
    }
}

}  // namespace
