#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/WinHandles.h"
#include "signature/ModuleSignature.h"
#include "signature/ModuleVerify.h"
#include "signature/VerifiedLoad.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Build-tree paths are host paths; wine shows the host's root as drive Z:.
std::wstring HostPath(const std::string& path)
{
    std::wstring wide = L"Z:";
    for (char c : path) {
        wide += (c == '/') ? L'\\' : static_cast<wchar_t>(c);
    }
    return wide;
}

std::string Fixture(const std::string& name) { return std::string(TARN_MODSIG_FIXTURE_DIR) + "/" + name; }

std::string WorkFile(const std::string& name)
{
    CreateDirectoryW(HostPath(TARN_MODSIG_WORK_DIR).c_str(), nullptr);
    return std::string(TARN_MODSIG_WORK_DIR) + "/" + name;
}

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(std::string("Z:") + path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(std::string("Z:") + path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t Le32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void PutLe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

size_t SecurityEntry(const Bytes& f) { return Le32(f, 60) + (f[Le32(f, 60) + 25] == 2 ? 168 : 152); }
size_t BlockAt(const Bytes& f) { return f.size() - Le32(f, SecurityEntry(f) + 4) - kModuleBlockSize; }

void SetSignatureValue(Bytes& f, Bytes value) { std::memcpy(&f[BlockAt(f) + 16], value.data(), 512); }

Bytes Modulus0() { return Bytes(BuiltInModuleKey(0)->modulus, BuiltInModuleKey(0)->modulus + 512); }

Bytes AddSmall(Bytes value, int delta)
{
    int carry = delta;
    for (size_t i = value.size(); i-- > 0 && carry != 0;) {
        const int sum = value[i] + carry;
        value[i] = static_cast<uint8_t>(sum & 0xFF);
        carry = (sum - (sum & 0xFF)) / 256;
    }
    return value;
}

struct Outcome {
    bool accepted;
    int completed;
    ModuleSignResult result;
};

Outcome CheckFile(const std::string& path)
{
    Outcome outcome = {VerifyModuleFile(HostPath(path).c_str()), 0, NoValidSignature};
    UniqueFile file(CreateFileW(HostPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
        Win32FileByteSource source(file.get());
        outcome.completed = CheckSignatureBlock(source, &outcome.result);
    }
    return outcome;
}

TEST(VerifyModuleFile, SignedSampleModuleAndItsAlterations)
{
    using Mutate = std::function<void(Bytes&)>;
    struct Case {
        const char* name;
        const char* fixture;
        Mutate mutate;  // null: the fixture as made
        Outcome expected;
    };
    const Case cases[] = {
        {"signed with key 0", "key0.dll", nullptr, {true, 1, SignedWithKey0}},
#ifdef TARN_MODSIG_HAVE_KEY1
        {"signed with key 1", "key1.dll", nullptr, {true, 1, SignedWithKey1}},
#endif
        {"Authenticode table added after signing", "authenticode.dll", nullptr, {true, 1, SignedWithKey0}},
        {"PE32+ module", "pe32plus.dll", nullptr, {true, 1, SignedWithKey0}},
        {"never signed", "unsigned.dll", nullptr, {false, 0, NoValidSignature}},
        {"byte before the block changed", "key0.dll", [](Bytes& f) { f[BlockAt(f) - 40] ^= 0x10; },
         {false, 1, DigestMismatch}},
        {"code byte changed under an Authenticode table", "authenticode.dll", [](Bytes& f) { f[0x400] ^= 1; },
         {false, 1, DigestMismatch}},
        {"checksum field changed", "key0.dll", [](Bytes& f) { f[Le32(f, 60) + 88] ^= 0xFF; },
         {true, 1, SignedWithKey0}},
        {"length B above length A", "key0.dll", [](Bytes& f) { PutLe32(f, BlockAt(f) + 12, Le32(f, BlockAt(f) + 8) + 1); },
         {false, 0, NoValidSignature}},
        {"key index 2", "key0.dll", [](Bytes& f) { PutLe32(f, BlockAt(f) + 4, 2); }, {false, 0, NoValidSignature}},
        {"signature value 0", "key0.dll", [](Bytes& f) { SetSignatureValue(f, Bytes(512, 0)); },
         {false, 0, NoValidSignature}},
        {"signature value 1", "key0.dll", [](Bytes& f) { SetSignatureValue(f, AddSmall(Bytes(512, 0), 1)); },
         {false, 0, NoValidSignature}},
        {"signature value n - 1", "key0.dll", [](Bytes& f) { SetSignatureValue(f, AddSmall(Modulus0(), -1)); },
         {false, 0, NoValidSignature}},
        {"signature value n", "key0.dll", [](Bytes& f) { SetSignatureValue(f, Modulus0()); },
         {false, 0, NoValidSignature}},
        {"signature value n + 1", "key0.dll", [](Bytes& f) { SetSignatureValue(f, AddSmall(Modulus0(), 1)); },
         {false, 0, NoValidSignature}},
        {"payload of 47 bytes", "payload47.dll", nullptr, {false, 1, NoValidSignature}},
        {"payload of 49 bytes", "payload49.dll", nullptr, {false, 1, NoValidSignature}},
        {"data appended after the certificate table", "authenticode.dll", [](Bytes& f) { f.insert(f.end(), 8, 0); },
         {false, 0, NoValidSignature}},
        {"file shorter than 64 bytes", "key0.dll", [](Bytes& f) { f.resize(63); }, {false, 0, NoValidSignature}},
        {"file of exactly table size + 532 bytes", "key0.dll",
         [](Bytes& f) { PutLe32(f, SecurityEntry(f) + 4, static_cast<uint32_t>(f.size() - 532)); },
         {false, 0, NoValidSignature}},
        {"not a PE file", "notpe.bin", nullptr, {false, 0, NoValidSignature}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Fixture(c.fixture);
        if (c.mutate) {
            Bytes bytes = ReadAll(path);
            ASSERT_GT(bytes.size(), 600u);
            c.mutate(bytes);
            path = WorkFile("case" + std::to_string(index) + ".dll");
            WriteAll(path, bytes);
        }
        ++index;
        const Outcome got = CheckFile(path);
        EXPECT_EQ(got.accepted, c.expected.accepted);
        EXPECT_EQ(got.completed, c.expected.completed);
        EXPECT_EQ(got.result, c.expected.result);
    }
}

TEST(VerifyModuleFile, AuthenticodeFixtureReallyCarriesATable)
{
    const Bytes f = ReadAll(Fixture("authenticode.dll"));
    ASSERT_GT(f.size(), 600u);
    const uint32_t tableOffset = Le32(f, SecurityEntry(f));
    const uint32_t tableSize = Le32(f, SecurityEntry(f) + 4);
    EXPECT_GT(tableSize, 0u);
    EXPECT_EQ(static_cast<size_t>(tableOffset) + tableSize, f.size());  // the table ends the file
    // Before the table: the signed module unchanged but for the checksum and the
    // entry, with no padding between the block and the table.
    Bytes before(f.begin(), f.begin() + tableOffset);
    Bytes original = ReadAll(Fixture("key0.dll"));
    ASSERT_EQ(before.size(), original.size());
    for (Bytes* b : {&before, &original}) {
        std::memset(&(*b)[Le32(*b, 60) + 88], 0, 4);
        std::memset(&(*b)[SecurityEntry(*b)], 0, 8);
    }
    EXPECT_TRUE(before == original);
}

TEST(VerifyModuleFile, MissingFileAndNullPathAreRejected)
{
    EXPECT_FALSE(VerifyModuleFile(HostPath(Fixture("no-such-module.dll")).c_str()));
    EXPECT_FALSE(VerifyModuleFile(nullptr));
}

// Opens the file the way another process would to change it.
UniqueFile OpenForWriting(const std::string& path)
{
    return UniqueFile(CreateFileW(HostPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST(VerifyModuleFile, FileHeldOpenForWritingIsRejected)
{
    const std::string path = WorkFile("held.dll");
    WriteAll(path, ReadAll(Fixture("key0.dll")));
    {
        UniqueFile writer = OpenForWriting(path);
        ASSERT_TRUE(writer.valid());
        EXPECT_FALSE(VerifyModuleFile(HostPath(path).c_str()));
        HMODULE module = reinterpret_cast<HMODULE>(0x1234);
        EXPECT_EQ(LoadVerifiedModule(HostPath(path).c_str(), &module), VerifiedLoadStatus::Rejected);
        EXPECT_EQ(module, reinterpret_cast<HMODULE>(0x1234));
    }
    EXPECT_TRUE(VerifyModuleFile(HostPath(path).c_str()));  // once the writer is gone
}

TEST(LoadVerifiedModule, LoadsOnlyVerifiedModules)
{
    struct Case {
        const char* name;
        std::string path;
        VerifiedLoadStatus expected;
    };
    const Case cases[] = {
        {"signed with key 0", Fixture("key0.dll"), VerifiedLoadStatus::Loaded},
        {"Authenticode table added after signing", Fixture("authenticode.dll"), VerifiedLoadStatus::Loaded},
        {"never signed", Fixture("unsigned.dll"), VerifiedLoadStatus::Rejected},
        {"missing", Fixture("no-such-module.dll"), VerifiedLoadStatus::Rejected},
        {"signed but not loadable here (PE32+)", Fixture("pe32plus.dll"), VerifiedLoadStatus::LoadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HMODULE module = reinterpret_cast<HMODULE>(0x1234);
        EXPECT_EQ(LoadVerifiedModule(HostPath(c.path).c_str(), &module), c.expected);
        if (c.expected == VerifiedLoadStatus::Loaded) {
            ASSERT_NE(module, nullptr);
            UniqueModule owner(module);
            auto answer = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "SampleModuleAnswer")));
            ASSERT_NE(answer, nullptr);
            EXPECT_EQ(answer(), 42);
        } else {
            EXPECT_EQ(module, reinterpret_cast<HMODULE>(0x1234));
        }
    }
    EXPECT_EQ(LoadVerifiedModule(nullptr, nullptr), VerifiedLoadStatus::Rejected);
}

TEST(LoadVerifiedModule, TheFileCannotBeChangedWhileItIsBeingChecked)
{
    // The verifier's own handle shuts writers out: while one is open with read
    // sharing only, nobody can open the file for writing or delete it.
    const std::string path = WorkFile("locked.dll");
    WriteAll(path, ReadAll(Fixture("key0.dll")));
    UniqueFile reader(CreateFileW(HostPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.valid());
    EXPECT_TRUE(VerifyModuleHandle(reader.get()));
    EXPECT_FALSE(OpenForWriting(path).valid());
    EXPECT_FALSE(DeleteFileW(HostPath(path).c_str()));
}

}  // namespace
