// The system's check of a file's signature through SignerFile: what the check
// verified (the certificate's name and its issuer), and which of the two checks
// uses and fills the verdicts the process remembers.
#include <gtest/gtest.h>

#include "common/TextConvert.h"
#include "signature/FileSigner.h"

#include <softpub.h>
#include <wintrust.h>
#include "signature/SignatureVerdictCache.h"

#include <cstdlib>
#include <new>
#include <string>

#ifndef TARN_SUBJECT_FIXTURE_DIR
#error TARN_SUBJECT_FIXTURE_DIR names the folder of the RSA-signed process files
#endif

namespace {

const wchar_t kVendorA[] = L"Tarn Vendor A";
const wchar_t kRoot[] = L"Tarn Subject Test Root";

// While armed, the allocation numbered failAt of this program fails.
bool g_armed = false;
long g_allocations = 0;
long g_failAt = 0;

std::wstring PathOf(const wchar_t* fixture)
{
    return ToWideString(TARN_SUBJECT_FIXTURE_DIR, CP_UTF8) + L"\\" + fixture;
}

// The common name of the certificate that the system's check verified for the
// file at path, as the system's own name function gives it; empty when the check
// does not accept the signature.
std::wstring SystemsVerifiedName(const std::wstring& path)
{
    WINTRUST_FILE_INFO file = {sizeof(file), path.c_str(), nullptr, nullptr};
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    std::wstring name;
    if (WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data) == ERROR_SUCCESS) {
        CRYPT_PROVIDER_SGNR* signer =
            WTHelperGetProvSignerFromChain(WTHelperProvDataFromStateData(data.hWVTStateData), 0, FALSE, 0);
        wchar_t text[256] = {};
        if (signer != nullptr && signer->csCertChain > 0 &&
            CertGetNameStringW(signer->pasCertChain[0].pCert, CERT_NAME_ATTR_TYPE, 0,
                               const_cast<char*>(szOID_COMMON_NAME), text, 256) > 1) {
            name = text;
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return name;
}

}  // namespace

void* operator new(size_t size)
{
    void* memory = g_armed && ++g_allocations == g_failAt ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

// The replacements above and below form one pair over malloc and free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

// A refusal names no certificate: neither the signer nor the issuer, whatever the
// issuer held before.
TEST(SignerFileCheck, NamesTheVerifiedCertificateAndItsIssuerOnlyWhenTrusted)
{
    struct Case {
        const wchar_t* fixture;
        bool trusted;
        unsigned long result;
        const wchar_t* signer;
        const wchar_t* issuer;
    } cases[] = {
        {L"vendor_a.exe", true, 0, kVendorA, kRoot},
        {L"vendor_a_x64.exe", true, 0, kVendorA, kRoot},
        {L"tampered_a.exe", false, 0x80096010ul, L"", L""},  // changed after signing
        {L"unsigned.exe", false, 0x800B0100ul, L"", L""},    // no signature
        {nullptr, false, ERROR_INVALID_HANDLE, L"", L""},    // nothing open
    };
    for (const Case& c : cases) {
        const std::string what = c.fixture ? ToNarrowString(c.fixture, CP_UTF8) : "no file";
        SignerFile file;
        if (c.fixture != nullptr) {
            ASSERT_TRUE(file.Open(PathOf(c.fixture))) << what;
        }
        std::wstring issuer = L"stale";
        const SignatureTrust trust = file.CheckNow(&issuer);
        EXPECT_EQ(trust.trusted, c.trusted) << what;
        EXPECT_EQ(static_cast<unsigned long>(trust.result), c.result) << what;
        EXPECT_EQ(trust.signerName, c.signer) << what;
        EXPECT_EQ(issuer, c.issuer) << what;
    }
}

// CheckNow answers as the system does now, whatever the process remembers for the
// same content, and remembers nothing; Check answers from what is remembered and
// remembers what it had to ask.
TEST(SignerFileCheck, CheckNowNeitherUsesNorFillsTheRememberedVerdicts)
{
    SignatureVerdictCache* cache = GetSignatureVerdictCache();
    ASSERT_NE(cache, nullptr);

    SignerFile signedFile;
    ASSERT_TRUE(signedFile.Open(PathOf(L"vendor_a.exe")));
    uint8_t digest[kSha256DigestSize];
    ASSERT_TRUE(signedFile.ContentDigest(digest));
    cache->Remember(digest, RememberedVerdict{false, static_cast<long>(0x800B0100ul), std::wstring()});
    EXPECT_FALSE(signedFile.Check().trusted);  // the remembered verdict

    const size_t remembered = cache->Size();
    const SignatureTrust now = signedFile.CheckNow();
    EXPECT_TRUE(now.trusted);
    EXPECT_EQ(now.signerName, kVendorA);
    RememberedVerdict kept{true, 0, L"untouched"};
    ASSERT_TRUE(cache->Find(digest, &kept));
    EXPECT_FALSE(kept.trusted);
    EXPECT_EQ(static_cast<unsigned long>(kept.result), 0x800B0100ul);
    EXPECT_EQ(cache->Size(), remembered);

    SignerFile otherFile;
    ASSERT_TRUE(otherFile.Open(PathOf(L"vendor_b.exe")));
    ASSERT_TRUE(otherFile.ContentDigest(digest));
    EXPECT_TRUE(otherFile.CheckNow().trusted);
    EXPECT_FALSE(cache->Find(digest, &kept));
    EXPECT_EQ(cache->Size(), remembered);
    EXPECT_TRUE(otherFile.Check().trusted);
    EXPECT_TRUE(cache->Find(digest, &kept));
    EXPECT_EQ(cache->Size(), remembered + 1);
}

// Out of memory while the names of a trusted signature are read: the check
// gives its whole answer or throws std::bad_alloc with no issuer left behind.
TEST(SignerFileCheck, OutOfMemoryLeavesNoIssuerBehind)
{
    SignerFile file;
    ASSERT_TRUE(file.Open(PathOf(L"vendor_a.exe")));
    long failures = 0;
    for (long failAt = 1;; ++failAt) {
        std::wstring issuer = L"stale";
        SignatureTrust trust{false, -1, std::wstring()};
        bool threw = false;
        g_allocations = 0;
        g_failAt = failAt;
        g_armed = true;
        try {
            trust = file.CheckNow(&issuer);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        g_armed = false;
        if (threw) {
            ++failures;
            EXPECT_EQ(issuer, L"") << "allocation " << failAt;
            continue;
        }
        EXPECT_TRUE(trust.trusted) << "allocation " << failAt;
        EXPECT_EQ(trust.signerName, kVendorA) << "allocation " << failAt;
        EXPECT_EQ(issuer, kRoot) << "allocation " << failAt;
        if (g_allocations < failAt) {
            break;  // no allocation failed: every one has had its turn
        }
    }
    EXPECT_GT(failures, 0);
}

// Two certificates with one issuer, serial and key: the reader takes the first,
// the system may verify either. The name given is always that of the certificate
// the system verified, whichever the reader took.
TEST(SignerFileCheck, AForgedTwinNeverLendsItsNameToTheVerifiedCertificate)
{
    for (const wchar_t* fixture : {L"forged_first.exe", L"forged_second.exe"}) {
        const std::string what = ToNarrowString(fixture, CP_UTF8);
        SignerFile file;
        ASSERT_TRUE(file.Open(PathOf(fixture))) << what;
        const std::wstring system = SystemsVerifiedName(PathOf(fixture));
        const SignatureTrust trust = file.CheckNow();
        EXPECT_EQ(trust.signerName, system)
            << what << ", reader's name " << ToNarrowString(file.SignerName().c_str(), CP_UTF8);
        EXPECT_EQ(trust.trusted, !system.empty()) << what;
    }
}
