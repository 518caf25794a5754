// Whole files made at build time by make_signer_fixtures.py: real signatures
// from osslsigncode and crafted certificate tables. In the Windows build the
// files are read from disk by the Win32 reader; in the native build the same
// bytes go through the in-memory source, under the sanitizers.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signature/PeHeaders.h"
#include "signature/SignInfo.h"
#ifdef _WIN32
#include "common/TextConvert.h"
#include "signature/FileSigner.h"
#endif

#ifndef TARN_SIGNER_FIXTURE_DIR
#error TARN_SIGNER_FIXTURE_DIR names the folder of the generated fixtures
#endif

namespace {

const std::string kDir = TARN_SIGNER_FIXTURE_DIR;

// 数据库安全有限公司 in UTF-8.
const char kChineseUtf8[] =
    "\xE6\x95\xB0\xE6\x8D\xAE\xE5\xBA\x93\xE5\xAE\x89\xE5\x85\xA8\xE6\x9C\x89\xE9\x99\x90\xE5\x85\xAC\xE5\x8F\xB8";

struct Case {
    const char* file;
    int32_t result;
    std::string subject;
} const kCases[] = {
    {"signed32.exe", 0, "Tarn Test Signer"},
    {"signed64.exe", 0, "Tarn Test Signer"},
    {"crafted32.exe", 0, "Tarn Test Signer"},
    {"crafted64.exe", 0, "Tarn Test Signer"},
    {"cn_before_ou.exe", 0, "Tarn OU After CN"},
    {"bmp_name.exe", 0, kChineseUtf8},
    {"signer_not_found.exe", -102, ""},
    {"no_signer_info.exe", 0, "Tarn Test Signer;Tarn Second Leaf"},
    {"plain32.exe", -2, ""},
    {"plain64.exe", -2, ""},
    {"no_mz.exe", -1, ""},
    {"table_past_end.exe", -1, ""},
    {"wrong_revision.exe", -3, ""},
    {"wrong_type.exe", -3, ""},
    {"big_blob.exe", 0, ""},
    {"zero_padding.exe", 0, "Tarn Test Signer"},
    {"huge_table.exe", 0, "Tarn Test Signer"},
};

#ifdef _WIN32

std::wstring PathOf(const char* file)
{
    return ToWideString((kDir + "/" + file).c_str(), CP_UTF8);
}

TEST(SignerFixtures, FromFiles)
{
    for (const Case& c : kCases) {
        std::string subject;
        EXPECT_EQ(GetSignInfoFromFile(PathOf(c.file), subject), c.result) << c.file;
        EXPECT_EQ(subject, c.subject) << c.file;
        EXPECT_EQ(GetFileSignerName(PathOf(c.file)), c.result == 0 ? ToWideString(c.subject.c_str(), CP_UTF8)
                                                                    : std::wstring())
            << c.file;
    }
}

TEST(SignerFixtures, WideNames)
{
    EXPECT_EQ(GetFileSignerName(PathOf("bmp_name.exe")), L"\u6570\u636e\u5e93\u5b89\u5168\u6709\u9650\u516c\u53f8");
    EXPECT_EQ(GetFileSignerName(PathOf("no_signer_info.exe")), L"Tarn Test Signer;Tarn Second Leaf");
    std::string subject;
    EXPECT_EQ(GetSignInfoFromFile(PathOf("does_not_exist.exe"), subject), -1);
    EXPECT_EQ(GetSignInfoFromFile(ToWideString(kDir.c_str(), CP_UTF8), subject), -1);  // a folder
    EXPECT_EQ(GetFileSignerName(PathOf("does_not_exist.exe")), L"");
}

#else

TEST(SignerFixtures, FromMemory)
{
    for (const Case& c : kCases) {
        std::ifstream in(kDir + "/" + c.file, std::ios::binary);
        ASSERT_TRUE(in) << c.file;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        MemoryFileSource source(ByteCursor(bytes.data(), bytes.size()));
        std::string subject;
        EXPECT_EQ(GetSignInfoFromSource(source, subject), c.result) << c.file;
        EXPECT_EQ(subject, c.subject) << c.file;
    }
}

#endif

}  // namespace
