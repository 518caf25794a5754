#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ModSignCore.h"
#include "TestRsaKeys.h"
#include "signature/ModuleSignature.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLfanew = 0x80;

void PutLe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t Le32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A file with just the headers the check reads, then some pseudo-random body.
Bytes MakePe(bool pe32Plus, size_t bodyLength, uint32_t lfanew = kLfanew)
{
    Bytes file(lfanew + 264 + bodyLength, 0);
    file[0] = 'M';
    file[1] = 'Z';
    PutLe32(file, 60, lfanew);
    PutLe32(file, lfanew, 0x4550);
    file[lfanew + 24] = 0x0B;
    file[lfanew + 25] = pe32Plus ? 0x02 : 0x01;
    PutLe32(file, lfanew + 88, 0x1234);  // a checksum
    std::mt19937 random(static_cast<uint32_t>(bodyLength));
    for (size_t i = lfanew + 264; i < file.size(); ++i) {
        file[i] = static_cast<uint8_t>(random());
    }
    return file;
}

size_t SecurityEntry(bool pe32Plus) { return kLfanew + (pe32Plus ? 168 : 152); }

Bytes Signed(Bytes file, int keyIndex, size_t payloadLength = 48)
{
    modsign::SignOptions options;
    options.keyIndex = static_cast<uint32_t>(keyIndex);
    options.payloadLength = payloadLength;
    std::string error;
    EXPECT_EQ(modsign::SignModuleImage(&file, TestPrivateKey(keyIndex), options, &error),
              modsign::SignStatus::Signed)
        << error;
    return file;
}

// Appends a certificate table the way an Authenticode signer does: the entry
// names its offset and size, the table ends the file.
void AddCertificateTable(Bytes& file, bool pe32Plus, uint32_t size)
{
    PutLe32(file, SecurityEntry(pe32Plus), static_cast<uint32_t>(file.size()));
    PutLe32(file, SecurityEntry(pe32Plus) + 4, size);
    for (uint32_t i = 0; i < size; ++i) {
        file.push_back(static_cast<uint8_t>(0x30 + i));
    }
}

size_t BlockAt(const Bytes& file, bool pe32Plus)
{
    return file.size() - Le32(file, SecurityEntry(pe32Plus) + 4) - kModuleBlockSize;
}

struct Outcome {
    int completed;
    ModuleSignResult result;
};

// Counts what the check reads, to show which steps ran.
class CountingSource final : public IModuleByteSource {
public:
    CountingSource(const Bytes& bytes, uint64_t failFrom = UINT64_MAX) : memory_(bytes.data(), bytes.size()), failFrom_(failFrom) {}
    bool GetSize(uint64_t* size) override { return memory_.GetSize(size); }
    bool ReadAt(uint64_t offset, uint8_t* buffer, uint32_t length) override
    {
        bytesRead += length;
        if (offset + length > failFrom_) {
            return false;
        }
        return memory_.ReadAt(offset, buffer, length);
    }
    uint64_t bytesRead = 0;

private:
    MemoryByteSource memory_;
    uint64_t failFrom_;
};

Outcome Check(const Bytes& file)
{
    CountingSource source(file);
    ModuleSignResult result = SignedWithKey1;
    const int completed = CheckSignatureBlockWithKeys(source, TestPublicKey(0), TestPublicKey(1), &result);
    return {completed, result};
}

TEST(ReadPeSignLayout, HeaderCases)
{
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        bool ok;
        uint32_t checksum, security, tableSize;
    };
    const Case cases[] = {
        {"PE32", [] { return MakePe(false, 0); }, true, kLfanew + 88, kLfanew + 152, 0},
        {"PE32+", [] { return MakePe(true, 0); }, true, kLfanew + 88, kLfanew + 168, 0},
        {"table size from the entry's second word",
         [] {
             Bytes f = MakePe(false, 0);
             PutLe32(f, kLfanew + 152, 0x1000);
             PutLe32(f, kLfanew + 156, 0x2A0);
             return f;
         },
         true, kLfanew + 88, kLfanew + 152, 0x2A0},
        {"e_lfanew 64, file exactly e_lfanew + 264", [] { return MakePe(false, 0, 64); }, true, 64 + 88, 64 + 152, 0},
        {"63 bytes",
         [] {
             Bytes f = MakePe(false, 0);
             f.resize(63);
             return f;
         },
         false, 0, 0, 0},
        {"empty", [] { return Bytes(); }, false, 0, 0, 0},
        {"no MZ",
         [] {
             Bytes f = MakePe(false, 0);
             f[0] = 'Z';
             f[1] = 'M';
             return f;
         },
         false, 0, 0, 0},
        {"e_lfanew 0",
         [] {
             Bytes f = MakePe(false, 0);
             PutLe32(f, 60, 0);
             return f;
         },
         false, 0, 0, 0},
        {"negative e_lfanew",
         [] {
             Bytes f = MakePe(false, 0);
             PutLe32(f, 60, 0x80000000u);
             return f;
         },
         false, 0, 0, 0},
        {"file one byte short of e_lfanew + 264",
         [] {
             Bytes f = MakePe(false, 0);
             f.pop_back();
             return f;
         },
         false, 0, 0, 0},
        {"no PE signature",
         [] {
             Bytes f = MakePe(false, 0);
             f[kLfanew + 2] = 1;
             return f;
         },
         false, 0, 0, 0},
        {"ROM optional header magic",
         [] {
             Bytes f = MakePe(false, 0);
             f[kLfanew + 24] = 0x07;
             return f;
         },
         false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Bytes file = c.make();
        MemoryByteSource source(file.data(), file.size());
        PeSignLayout layout = {7, 7, 7};
        EXPECT_EQ(ReadPeSignLayout(source, &layout), c.ok ? 1 : 0) << c.name;
        if (c.ok) {
            EXPECT_EQ(layout.checksumOffset, c.checksum) << c.name;
            EXPECT_EQ(layout.securityEntryOffset, c.security) << c.name;
            EXPECT_EQ(layout.certificateTableSize, c.tableSize) << c.name;
        } else {
            EXPECT_EQ(layout.checksumOffset, 7u) << c.name << ": layout touched on failure";
        }
    }
}

TEST(ComputeModuleDigest, AgreesWithTheSigningToolAndNeedsAStretchAfterTheSecurityEntry)
{
    for (bool plus : {false, true}) {
        for (uint32_t table : {0u, 8u, 1000u}) {
            Bytes file = MakePe(plus, 70000);  // more than two read pieces
            file.resize(file.size() + kModuleBlockSize, 0x11);
            AddCertificateTable(file, plus, table);
            MemoryByteSource source(file.data(), file.size());
            PeSignLayout layout;
            ASSERT_EQ(ReadPeSignLayout(source, &layout), 1);
            uint8_t ours[32], tool[32];
            std::string error;
            ASSERT_EQ(ComputeModuleDigest(source, layout, ours), 1);
            ASSERT_TRUE(modsign::ModuleDigest(file, tool, &error)) << error;
            EXPECT_EQ(0, std::memcmp(ours, tool, 32)) << (plus ? "PE32+" : "PE32") << ", table " << table;
        }
    }
    // The smallest file: one byte between the security entry and the block header's end.
    const PeSignLayout layout = {kLfanew + 88, kLfanew + 152, 100};
    const size_t smallest = layout.securityEntryOffset + layout.certificateTableSize + 524 + 1;
    for (size_t size : {smallest - 1, smallest}) {
        Bytes file(size, 0);
        MemoryByteSource source(file.data(), file.size());
        uint8_t digest[32];
        EXPECT_EQ(ComputeModuleDigest(source, layout, digest), size == smallest ? 1 : 0) << size;
    }
}

TEST(CheckSignatureBlock, SignedModulesAndTheirAlterations)
{
    using Mutate = std::function<void(Bytes&, bool plus)>;
    struct Case {
        const char* name;
        int signKey;
        size_t payloadLength;
        Mutate mutate;
        Outcome expected;
    };
    const Mutate none = [](Bytes&, bool) {};
    const Case cases[] = {
        {"signed with key 0", 0, 48, none, {1, SignedWithKey0}},
        {"signed with key 1", 1, 48, none, {1, SignedWithKey1}},
        {"certificate table added after signing", 0, 48,
         [](Bytes& f, bool plus) { AddCertificateTable(f, plus, 1200); }, {1, SignedWithKey0}},
        {"certificate table replaced by another", 1, 48,
         [](Bytes& f, bool plus) {
             AddCertificateTable(f, plus, 64);
             f.resize(f.size() - 64);
             AddCertificateTable(f, plus, 3000);
         },
         {1, SignedWithKey1}},
        {"checksum field changed", 0, 48, [](Bytes& f, bool) { f[kLfanew + 88] ^= 0x5A; }, {1, SignedWithKey0}},
        {"byte of the DOS header changed", 0, 48, [](Bytes& f, bool) { f[2] ^= 1; }, {1, DigestMismatch}},
        {"byte in the middle changed", 0, 48, [](Bytes& f, bool) { f[f.size() / 2] ^= 0x80; }, {1, DigestMismatch}},
        {"last byte before the block changed", 1, 48,
         [](Bytes& f, bool plus) { f[BlockAt(f, plus) - 1] ^= 1; }, {1, DigestMismatch}},
        {"byte right after the checksum field changed", 0, 48, [](Bytes& f, bool) { f[kLfanew + 92] ^= 1; },
         {1, DigestMismatch}},
        {"length A raised (still A >= B)", 0, 48,
         [](Bytes& f, bool plus) { PutLe32(f, BlockAt(f, plus) + 8, Le32(f, BlockAt(f, plus) + 8) + 1); },
         {1, DigestMismatch}},
        {"length B above length A", 0, 48,
         [](Bytes& f, bool plus) { PutLe32(f, BlockAt(f, plus) + 12, Le32(f, BlockAt(f, plus) + 8) + 1); },
         {0, NoValidSignature}},
        {"key index 2", 0, 48, [](Bytes& f, bool plus) { PutLe32(f, BlockAt(f, plus) + 4, 2); }, {0, NoValidSignature}},
        {"key index 1 on a key 0 signature", 0, 48, [](Bytes& f, bool plus) { PutLe32(f, BlockAt(f, plus) + 4, 1); },
         {0, NoValidSignature}},
        {"start marker wrong", 0, 48, [](Bytes& f, bool plus) { f[BlockAt(f, plus)] ^= 1; }, {0, NoValidSignature}},
        {"end marker wrong", 0, 48, [](Bytes& f, bool plus) { f[BlockAt(f, plus) + 531] ^= 1; },
         {0, NoValidSignature}},
        {"signature value changed", 0, 48, [](Bytes& f, bool plus) { f[BlockAt(f, plus) + 300] ^= 4; },
         {0, NoValidSignature}},
        {"payload of 47 bytes", 0, 47, none, {1, NoValidSignature}},
        {"payload of 49 bytes", 1, 49, none, {1, NoValidSignature}},
        {"data appended after the certificate table", 0, 48,
         [](Bytes& f, bool plus) {
             AddCertificateTable(f, plus, 800);
             f.insert(f.end(), 16, 0);
         },
         {0, NoValidSignature}},
        {"data appended to a module without a table", 0, 48, [](Bytes& f, bool) { f.push_back(0); },
         {0, NoValidSignature}},
        {"certificate table size leaves no byte before the block", 0, 48,
         [](Bytes& f, bool plus) { PutLe32(f, SecurityEntry(plus) + 4, static_cast<uint32_t>(f.size() - 532)); },
         {0, NoValidSignature}},
        {"certificate table larger than the file", 0, 48,
         [](Bytes& f, bool plus) { PutLe32(f, SecurityEntry(plus) + 4, 0xFFFFFFFFu); }, {0, NoValidSignature}},
    };
    for (bool plus : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(plus ? "PE32+: " : "PE32: ") + c.name);
            Bytes file = Signed(MakePe(plus, 5000 + c.payloadLength), c.signKey, c.payloadLength);
            c.mutate(file, plus);
            const Outcome got = Check(file);
            EXPECT_EQ(got.completed, c.expected.completed);
            EXPECT_EQ(got.result, c.expected.result);
        }
    }
}

TEST(CheckSignatureBlock, SignatureValuesAtAndAroundTheModulusAreRefused)
{
    const Bytes n = ModulusBytes(TestPrivateKey(0));
    const std::vector<std::pair<const char*, Bytes>> values = {
        {"0", Bytes(512, 0)},    {"1", AddSmall(Bytes(512, 0), 1)}, {"n - 1", AddSmall(n, -1)},
        {"n", n},                {"n + 1", AddSmall(n, 1)},
    };
    for (const auto& value : values) {
        Bytes file = Signed(MakePe(false, 3000), 0);
        std::memcpy(&file[BlockAt(file, false) + 16], value.second.data(), 512);
        const Outcome got = Check(file);
        EXPECT_EQ(got.completed, 0) << value.first;
        EXPECT_EQ(got.result, NoValidSignature) << value.first;
    }
}

TEST(CheckSignatureBlock, CheaperChecksComeBeforeTheDigest)
{
    // A refused key index, bad markers or a bad payload end the check after the
    // headers and the block have been read; the digest reads the whole file.
    const size_t headerAndBlockReads = 64 + 264 + kModuleBlockSize;
    Bytes good = Signed(MakePe(false, 200000), 0);
    Bytes badIndex = good;
    PutLe32(badIndex, BlockAt(badIndex, false) + 4, 2);
    Bytes shortPayload = Signed(MakePe(false, 200000), 0, 47);

    for (const auto& file : {badIndex, shortPayload}) {
        CountingSource source(file);
        ModuleSignResult result;
        CheckSignatureBlockWithKeys(source, TestPublicKey(0), TestPublicKey(1), &result);
        EXPECT_EQ(source.bytesRead, headerAndBlockReads);
    }
    CountingSource source(good);
    ModuleSignResult result;
    EXPECT_EQ(CheckSignatureBlockWithKeys(source, TestPublicKey(0), TestPublicKey(1), &result), 1);
    EXPECT_GT(source.bytesRead, good.size());
}

TEST(CheckSignatureBlock, ReadFailuresAreNotCompleted)
{
    const Bytes file = Signed(MakePe(false, 100000), 0);
    // Failing in the headers, in the block, and in the middle of the digest.
    for (uint64_t failFrom : {uint64_t{10}, uint64_t{200}, uint64_t{file.size() - 10}, uint64_t{50000}}) {
        CountingSource source(file, failFrom);
        ModuleSignResult result = SignedWithKey0;
        EXPECT_EQ(CheckSignatureBlockWithKeys(source, TestPublicKey(0), TestPublicKey(1), &result), 0) << failFrom;
        EXPECT_EQ(result, NoValidSignature) << failFrom;
    }
}

TEST(CheckSignatureBlock, ShortAndForeignFiles)
{
    const Bytes signedFile = Signed(MakePe(false, 1000), 0);
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"empty", Bytes()},
        {"63 bytes of a signed module", Bytes(signedFile.begin(), signedFile.begin() + 63)},
        {"text file", Bytes(4000, 'x')},
        {"block only, no PE headers", Bytes(signedFile.end() - 532, signedFile.end())},
    };
    for (const auto& f : files) {
        const Outcome got = Check(f.second);
        EXPECT_EQ(got.completed, 0) << f.first;
        EXPECT_EQ(got.result, NoValidSignature) << f.first;
    }
}

#ifdef TARN_TEST_BUILD_SIGNING_KEY0
// The keys compiled into this build accept what the build's own signing key signs.
TEST(CheckSignatureBlock, BuiltInKeysAcceptTheBuildsSigningKeys)
{
    const char* const paths[2] = {TARN_TEST_BUILD_SIGNING_KEY0, TARN_TEST_BUILD_SIGNING_KEY1};
    for (int index = 0; index < 2; ++index) {
        if (paths[index][0] == '\0') {
            continue;  // key 1's private half is not known to this build
        }
        std::string error;
        EVP_PKEY* key = modsign::LoadPrivateKey(paths[index], &error);
        ASSERT_NE(key, nullptr) << error;
        Bytes file = MakePe(false, 4000);
        modsign::SignOptions options;
        options.keyIndex = static_cast<uint32_t>(index);
        EXPECT_EQ(modsign::SignModuleImage(&file, key, options, &error), modsign::SignStatus::Signed) << error;
        EVP_PKEY_free(key);
        MemoryByteSource source(file.data(), file.size());
        ModuleSignResult result = NoValidSignature;
        EXPECT_EQ(CheckSignatureBlock(source, &result), 1);
        EXPECT_EQ(result, index == 0 ? SignedWithKey0 : SignedWithKey1);
    }
}
#endif

}  // namespace
