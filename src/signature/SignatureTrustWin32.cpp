#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include "SignatureTrust.h"

#include "common/SoftFailure.h"
#include "common/TextConvert.h"
#include "signature/CertificateName.h"

namespace {

// The certificate that the check verified for its first signer: the first
// element of that signer's chain in the trust state; null when there is none.
PCCERT_CONTEXT VerifiedCertificate(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
    if (provider == nullptr) {
        return nullptr;
    }
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) {
        return nullptr;
    }
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    if (certificate == nullptr || certificate->pCertInfo == nullptr) {
        return nullptr;
    }
    return certificate;
}

// A Name of that certificate, read by the rule of the signer walk.
std::wstring NameText(const CERT_NAME_BLOB& name)
{
    const std::string text = ReadNameText(name.pbData, name.cbData);
    return text.empty() ? std::wstring() : ToWideString(text.c_str(), CP_UTF8);
}

// Closes the check's state however the caller leaves, out of memory included.
class CheckStateCloser {
public:
    CheckStateCloser(GUID& action, WINTRUST_DATA& data) : action_(action), data_(data) {}
    CheckStateCloser(const CheckStateCloser&) = delete;
    CheckStateCloser& operator=(const CheckStateCloser&) = delete;
    ~CheckStateCloser()
    {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }

private:
    GUID& action_;
    WINTRUST_DATA& data_;
};

}  // namespace

SignatureTrust CheckEmbeddedSignature(const std::wstring& path, HANDLE file, std::wstring* signerIssuer)
{
    if (signerIssuer != nullptr) {
        signerIssuer->clear();  // set only at the end, once the check vouches for it
    }
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = path.c_str();
    fileInfo.hFile = file;  // the check reads the very file the caller holds open

    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    const CheckStateCloser closer(action, data);

    SignatureTrust trust{result == ERROR_SUCCESS || result == static_cast<LONG>(CERT_E_EXPIRED),
                         static_cast<long>(result), std::wstring()};
    if (!trust.trusted) {
        return trust;
    }
    // The names of a signature the system accepted cannot be had for want of
    // memory: that is no verdict on the file, so out of memory goes to the
    // caller. Any other failure leaves the check unable to vouch for a name.
    std::wstring issuer;
    const bool named = FailSoftly([&] {
        const PCCERT_CONTEXT certificate = VerifiedCertificate(data.hWVTStateData);
        if (certificate != nullptr) {
            trust.signerName = NameText(certificate->pCertInfo->Subject);
            issuer = NameText(certificate->pCertInfo->Issuer);
        }
    });
    if (!named) {
        trust.trusted = false;
        trust.signerName.clear();
        return trust;
    }
    if (signerIssuer != nullptr) {
        signerIssuer->swap(issuer);
    }
    return trust;
}
