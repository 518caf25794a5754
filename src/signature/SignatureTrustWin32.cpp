#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include "SignatureTrust.h"

#include "common/TextConvert.h"
#include "signature/CertificateName.h"

#include <new>

namespace {

// The subject name of the certificate that the check verified for its first
// signer: the first element of that signer's chain in the trust state.
std::wstring VerifiedSignerName(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
    if (provider == nullptr) {
        return std::wstring();
    }
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) {
        return std::wstring();
    }
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    if (certificate == nullptr || certificate->pCertInfo == nullptr) {
        return std::wstring();
    }
    const CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
    const std::string name = ReadNameText(subject.pbData, subject.cbData);
    return name.empty() ? std::wstring() : ToWideString(name.c_str(), CP_UTF8);
}

}  // namespace

SignatureTrust CheckEmbeddedSignature(const std::wstring& path, HANDLE file)
{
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

    SignatureTrust trust{result == ERROR_SUCCESS || result == static_cast<LONG>(CERT_E_EXPIRED),
                         static_cast<long>(result), std::wstring()};
    // The name of a signature the system accepted cannot be had for want of
    // memory: that is no verdict on the file, so the failure goes to the caller,
    // once the check's state is closed.
    bool outOfMemory = false;
    try {
        if (trust.trusted) {
            trust.signerName = VerifiedSignerName(data.hWVTStateData);
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    } catch (...) {  // the name cannot be had: the check cannot vouch for one
        trust.trusted = false;
        trust.signerName.clear();
    }

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    if (outOfMemory) {
        throw std::bad_alloc();
    }
    return trust;
}
