#include "signature/FileSigner.h"

#include "common/SoftFailure.h"
#include "common/TextConvert.h"
#include "signature/CertificateTable.h"
#include "signature/SignInfo.h"
#include "signature/SignatureVerdictCache.h"

#include <softpub.h>
#include <wintrust.h>

#include <vector>

std::wstring GetFileSignerName(const std::wstring& path)
{
    SignerFile file;
    return file.Open(path) ? file.SignerName() : std::wstring();
}

bool SignerFile::Open(const std::wstring& path)
{
    path_ = path;  // may run out of memory, before anything is opened
    file_.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return file_.valid();
}

std::wstring SignerFile::SignerName() const
{
    return FailSoftly(std::wstring(), [&] {
        std::vector<uint8_t> table;
        std::string subject;
        if (!file_ || !ReadCertificateTableOfFile(file_.get(), table) ||
            GetSignInfoFromTable(table, subject) != kSignInfoOk) {
            return std::wstring();
        }
        return ToWideString(subject.c_str(), CP_UTF8);
    });
}

bool SignerFile::ContentDigest(uint8_t (&digest)[kSha256DigestSize]) const
{
    return FailSoftly(false, [&] {
        LARGE_INTEGER size;
        LARGE_INTEGER start = {};
        if (!file_ || !::GetFileSizeEx(file_.get(), &size) || size.QuadPart < 0 ||
            !::SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) {
            return false;
        }
        constexpr DWORD kChunk = 256 * 1024;
        uint64_t left = static_cast<uint64_t>(size.QuadPart);
        std::vector<uint8_t> buffer(left < kChunk ? static_cast<size_t>(left) + 1 : kChunk);
        Sha256 sha;
        for (;;) {
            DWORD read = 0;
            if (!::ReadFile(file_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
                return false;
            }
            if (read == 0) {
                break;
            }
            sha.Update(buffer.data(), read);
            left = read > left ? 0 : left - read;
        }
        // Nobody can write the file while it is held: the bytes read are its size.
        if (left != 0) {
            return false;
        }
        sha.Final(digest);
        return true;
    });
}

bool SignerFile::Identity(uint32_t* volume, uint64_t* index) const
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!file_ || !::GetFileInformationByHandle(file_.get(), &info)) {
        return false;
    }
    // Some redirectors give every file the index 0: that tells nothing.
    const uint64_t fileIndex = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (fileIndex == 0) {
        return false;
    }
    *volume = info.dwVolumeSerialNumber;
    *index = fileIndex;
    return true;
}

bool RemembersOutcome(const SignatureTrust& trust)
{
    if (trust.trusted) {
        return true;
    }
    const unsigned long code = static_cast<unsigned long>(trust.result);
    switch (code) {
    case static_cast<unsigned long>(TRUST_E_NOSIGNATURE):
    case static_cast<unsigned long>(TRUST_E_BAD_DIGEST):
    case static_cast<unsigned long>(TRUST_E_SUBJECT_FORM_UNKNOWN):
    case static_cast<unsigned long>(TRUST_E_CERT_SIGNATURE):
    case static_cast<unsigned long>(TRUST_E_NO_SIGNER_CERT):
    case static_cast<unsigned long>(CRYPT_E_ASN1_EOD):
    case static_cast<unsigned long>(CRYPT_E_ASN1_CORRUPT):
    case static_cast<unsigned long>(CRYPT_E_ASN1_BADTAG):
        return true;
    default:
        return false;
    }
}

SignatureTrust SignerFile::Check() const
{
    if (!file_) {
        return SignatureTrust{false, static_cast<long>(ERROR_INVALID_HANDLE), std::wstring()};
    }
    // Only outcomes the system's check gave are remembered: a check that ran out
    // of memory throws before anything is remembered.
    uint8_t digest[kSha256DigestSize];
    SignatureVerdictCache* cache = ContentDigest(digest) ? GetSignatureVerdictCache() : nullptr;
    try {
        RememberedVerdict remembered{false, 0, std::wstring()};
        if (cache != nullptr && cache->Find(digest, &remembered)) {
            return SignatureTrust{remembered.trusted, remembered.result, std::move(remembered.signerName)};
        }
    } catch (...) {  // not remembered after all: the system is asked
    }
    SignatureTrust trust = CheckNow();
    if (cache != nullptr && RemembersOutcome(trust)) {
        try {
            cache->Remember(digest, RememberedVerdict{trust.trusted, trust.result, trust.signerName});
        } catch (...) {  // the copy of the name could not be made: nothing is remembered
        }
    }
    return trust;
}

SignatureTrust SignerFile::CheckNow(std::wstring* signerIssuer) const
{
    if (!file_) {
        if (signerIssuer != nullptr) {
            signerIssuer->clear();
        }
        return SignatureTrust{false, static_cast<long>(ERROR_INVALID_HANDLE), std::wstring()};
    }
    return CheckEmbeddedSignature(path_, file_.get(), signerIssuer);
}

bool SignerFile::Machine(uint16_t* machine) const
{
    return file_ && ReadImageMachineOfFile(file_.get(), machine);
}
