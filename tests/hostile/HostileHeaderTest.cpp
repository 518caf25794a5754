// Hostile PE headers and certificate tables: every one must end in the reader's
// failure result (or the plain "unsigned" / "nothing to walk" answers), with no
// fault and no read outside the image. Images are held in buffers of exactly their
// size, so the sanitizers of the native build see a read past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signature/CertificateTable.h"
#include "signature/ModuleSignature.h"
#include "signature/PeHeaders.h"
#include "signature/SignInfo.h"

#ifdef _WIN32
#include "common/TextConvert.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kImageSize = 0x400;
constexpr uint32_t kLfanew = 0x80;
constexpr uint32_t kTableAt = 0x200;

void Put16(Bytes& image, size_t at, uint16_t value)
{
    image.at(at) = static_cast<uint8_t>(value);
    image.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

void Put32(Bytes& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        image.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

// A PE32 image: "MZ", e_lfanew, "PE\0\0", i386, optional-header magic 0x10B, and
// the security directory (offset, size).
Bytes Image(uint32_t lfanew, uint32_t tableOffset, uint32_t tableSize)
{
    Bytes image(kImageSize, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 60, lfanew);
    if (lfanew >= 64 && lfanew <= kImageSize - 160) {  // else the headers are left to chance
        std::memcpy(&image[lfanew], "PE\0\0", 4);
        Put16(image, lfanew + 4, 0x14C);
        Put16(image, lfanew + 24, 0x10B);
        Put32(image, lfanew + 152, tableOffset);
        Put32(image, lfanew + 156, tableSize);
    }
    return image;
}

// A certificate table entry of dwLength, revision 0x0200, type 2, then content.
Bytes Entry(uint32_t dwLength, const Bytes& content)
{
    Bytes entry(8, 0);
    Put32(entry, 0, dwLength);
    Put16(entry, 4, 0x0200);
    Put16(entry, 6, 2);
    entry.insert(entry.end(), content.begin(), content.end());
    return entry;
}

// An image with table at kTableAt, ending the file.
Bytes ImageWithTable(const Bytes& table)
{
    Bytes image = Image(kLfanew, kTableAt, static_cast<uint32_t>(table.size()));
    image.resize(kTableAt);
    image.insert(image.end(), table.begin(), table.end());
    return image;
}

int32_t SignInfoOfImage(const Bytes& image, std::string& subject)
{
    // A copy of exactly the image's size: nothing past it is addressable.
    const std::unique_ptr<uint8_t[]> exact(new uint8_t[image.size() ? image.size() : 1]);
    if (!image.empty()) {
        std::memcpy(exact.get(), image.data(), image.size());
    }
    MemoryFileSource source(ByteCursor(exact.get(), image.size()));
    return GetSignInfoFromSource(source, subject);
}

#ifdef _WIN32
// The same through the Win32 file reader, from a file in the build tree.
int32_t SignInfoOfFile(const Bytes& image, const std::string& name, std::string& subject)
{
    const std::string path = std::string(TARN_HOSTILE_WORK_DIR) + "/" + name + ".exe";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    return GetSignInfoFromFile(ToWideString(path.c_str(), CP_UTF8), subject);
}
#endif

Bytes ReadFixture(const std::string& file)
{
    std::ifstream in(std::string(TARN_SIGNER_FIXTURE_DIR) + "/" + file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The signature blob of a fixture: its table's first entry after the 8-byte header.
Bytes BlobOf(const Bytes& image)
{
    MemoryFileSource source(ByteCursor(image.data(), image.size()));
    Bytes table;
    if (!ReadCertificateTableFrom(source, table) || table.size() <= 8) {
        return Bytes();
    }
    uint32_t dwLength = 0;
    ByteCursor(table.data(), table.size()).U32LEAt(0, &dwLength);
    const size_t end = std::min<size_t>(dwLength, table.size());
    return Bytes(table.begin() + 8, table.begin() + static_cast<std::ptrdiff_t>(end));
}

struct HeaderCase {
    const char* name;
    Bytes image;
    int32_t expected;
};

TEST(HostileHeaders, EndInTheReadersResult)
{
    const Bytes good = Entry(8 + 2, {0x30, 0x00});
    std::vector<HeaderCase> cases = {
        // e_lfanew pointing into the DOS header itself: the NT headers are read
        // there (the PE signature is not checked); the zero directory means unsigned.
        {"lfanew_0", Image(0, 0, 0), kSignInfoNoTable},
        {"lfanew_43_unaligned", Image(43, 0, 0), kSignInfoNoTable},
        {"lfanew_size_minus_3", Image(kImageSize - 3, 0, 0), kSignInfoUnreadable},
        {"lfanew_size", Image(kImageSize, 0, 0), kSignInfoUnreadable},
        {"lfanew_all_ones", Image(0xFFFFFFFF, 0, 0), kSignInfoUnreadable},
        // NT headers of 248 bytes need to fit; one byte short fails.
        {"lfanew_headers_one_short", Image(kImageSize - 247, 0, 0), kSignInfoUnreadable},
        {"directory_wraps_32_bits", Image(kLfanew, 0xFFFFFF00, 0x200), kSignInfoUnreadable},
        {"directory_size_all_ones", Image(kLfanew, kTableAt, 0xFFFFFFFF), kSignInfoUnreadable},
        {"table_one_past_end", Image(kLfanew, kTableAt, kImageSize - kTableAt + 1), kSignInfoUnreadable},
        {"table_starts_at_end", Image(kLfanew, kImageSize, 1), kSignInfoUnreadable},
        {"table_far_past_end", Image(kLfanew, 0x7FFFFFF0, 0x10), kSignInfoUnreadable},
        {"table_offset_zero", Image(kLfanew, 0, 0x10), kSignInfoNoTable},
        {"table_size_zero", Image(kLfanew, kTableAt, 0), kSignInfoNoTable},
        {"table_of_8_bytes", ImageWithTable(Entry(8, {})), kSignInfoNoTable},
        {"table_of_7_bytes", ImageWithTable(Bytes(7, 0xFF)), kSignInfoNoTable},
        {"entry_dwLength_0", ImageWithTable(Entry(0, {0x30, 0x00})), kSignInfoOk},
        {"entry_dwLength_7", ImageWithTable(Entry(7, {0x30, 0x00})), kSignInfoOk},
        {"entry_dwLength_8", ImageWithTable(Entry(8, {0x30, 0x00})), kSignInfoOk},
        {"entry_dwLength_past_table", ImageWithTable(Entry(0xFFFFFFFF, {0x30, 0x82, 0xFF, 0xFF})), kSignInfoOk},
        {"entry_wrong_revision", [&] { Bytes t = good; Put16(t, 4, 0x0100); return ImageWithTable(t); }(),
         kSignInfoNotPkcs7},
        {"no_mz", [] { Bytes i = Image(kLfanew, 0, 0); i[0] = 'Z'; return i; }(), kSignInfoUnreadable},
        {"empty_file", Bytes(), kSignInfoUnreadable},
        {"dos_header_cut_short", Bytes{'M', 'Z', 0, 0}, kSignInfoUnreadable},
    };
    // x64 machine: the 264-byte headers must fit as well.
    {
        Bytes image = Image(kImageSize - 250, 0, 0);
        std::memcpy(&image[kImageSize - 250], "PE\0\0", 4);
        Put16(image, kImageSize - 250 + 4, 0x8664);
        cases.push_back({"x64_headers_past_end", image, kSignInfoUnreadable});
    }

    for (const HeaderCase& c : cases) {
        std::string subject;
        EXPECT_EQ(c.expected, SignInfoOfImage(c.image, subject)) << c.name;
        EXPECT_EQ("", subject) << c.name;
#ifdef _WIN32
        std::string fromFile;
        EXPECT_EQ(c.expected, SignInfoOfFile(c.image, c.name, fromFile)) << c.name << " (file)";
        EXPECT_EQ("", fromFile) << c.name << " (file)";
#endif
    }
}

TEST(HostileHeaders, ModuleLayoutRefusesTheSameHeaders)
{
    // The module signature check reads the same headers its own way: every e_lfanew
    // that leaves no room for 264 bytes of headers, or is not positive, is refused.
    const struct {
        const char* name;
        uint32_t lfanew;
    } cases[] = {
        {"lfanew_0", 0},
        {"lfanew_size_minus_3", kImageSize - 3},
        {"lfanew_size", kImageSize},
        {"lfanew_all_ones", 0xFFFFFFFF},
        {"lfanew_2GiB", 0x80000000},
        {"lfanew_headers_one_short", kImageSize - 263},
    };
    for (const auto& c : cases) {
        Bytes image = Image(c.lfanew, 0, 0);
        MemoryByteSource source(image.data(), image.size());
        PeSignLayout layout{1, 2, 3};
        EXPECT_EQ(0, ReadPeSignLayout(source, &layout)) << c.name;
        EXPECT_EQ(1u, layout.checksumOffset) << c.name;  // untouched on failure
        ModuleSignResult result = SignedWithKey0;
        EXPECT_EQ(0, CheckSignatureBlock(source, &result)) << c.name;
        EXPECT_EQ(NoValidSignature, result) << c.name;
    }
    // The headers exactly at the end are still read.
    Bytes image = Image(kImageSize - 264, 0, 0);
    std::memcpy(&image[kImageSize - 264], "PE\0\0", 4);
    Put16(image, kImageSize - 264 + 24, 0x10B);
    MemoryByteSource source(image.data(), image.size());
    PeSignLayout layout{};
    EXPECT_EQ(1, ReadPeSignLayout(source, &layout));
    // A table size that claims more than the file: no block, no digest.
    Put32(image, kImageSize - 264 + 156, 0xFFFFFFFF);
    MemoryByteSource claiming(image.data(), image.size());
    ModuleSignResult result = SignedWithKey0;
    EXPECT_EQ(0, CheckSignatureBlock(claiming, &result));
    EXPECT_EQ(NoValidSignature, result);
    ASSERT_EQ(1, ReadPeSignLayout(claiming, &layout));
    uint8_t digest[32];
    EXPECT_EQ(0, ComputeModuleDigest(claiming, layout, digest));
}

TEST(HostileHeaders, EveryPrefixOfEachFixtureBlobEndsCleanly)
{
    const struct {
        const char* file;
        const char* name;  // the signer name of the whole blob
    } fixtures[] = {
        {"signed32.exe", "Tarn Test Signer"},
        {"signed64.exe", "Tarn Test Signer"},
        {"cn_before_ou.exe", "Tarn OU After CN"},
        {"bmp_name.exe", "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93\xE5\xAE\x89\xE5\x85\xA8\xE6\x9C\x89\xE9\x99\x90"
                         "\xE5\x85\xAC\xE5\x8F\xB8"},
        {"signer_not_found.exe", nullptr},
        {"no_signer_info.exe", nullptr},
        {"zero_padding.exe", "Tarn Test Signer"},
    };
    for (const auto& f : fixtures) {
        const Bytes blob = BlobOf(ReadFixture(f.file));
        ASSERT_GT(blob.size(), 100u) << f.file << ": fixture missing or unsigned";
        if (f.name != nullptr) {
            std::string whole;
            EXPECT_EQ(kSignInfoOk, ParseSignInfo(blob.data(), static_cast<uint32_t>(blob.size()), whole)) << f.file;
            EXPECT_EQ(f.name, whole) << f.file;
        }
        for (size_t n = 0; n < blob.size(); ++n) {
            // Each prefix in a buffer of its own size.
            const std::unique_ptr<uint8_t[]> prefix(new uint8_t[n ? n : 1]);
            std::memcpy(prefix.get(), blob.data(), n);
            std::string subject;
            const int32_t result = ParseSignInfo(n ? prefix.get() : nullptr, static_cast<uint32_t>(n), subject);
            ASSERT_TRUE(result == kSignInfoOk || result == kSignInfoSignerNotFound)
                << f.file << " prefix " << n << ": " << result;
        }
        // The same prefixes as a certificate table whose entry claims the whole blob.
        Bytes table = Entry(static_cast<uint32_t>(blob.size() + 8), blob);
        for (size_t n = 9; n < table.size(); n += 7) {
            const Bytes cut(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(n));
            std::string subject;
            const int32_t result = GetSignInfoFromTable(cut, subject);
            ASSERT_TRUE(result == kSignInfoOk || result == kSignInfoSignerNotFound) << f.file << " table cut " << n;
        }
    }
}

}  // namespace
