#include "signature/SignatureCheckText.h"

#include <cstdint>
#include <cstdio>

namespace {

struct CheckText {
    uint32_t code;
    const char* text;
};

// The results the check gives for files as they are found on machines.
const CheckText kTexts[] = {
    {0x00000000u, "verified"},
    {0x800B0101u, "verified; a certificate has expired"},  // CERT_E_EXPIRED, still trusted
    {0x800B0100u, "no signature"},                           // TRUST_E_NOSIGNATURE
    {0x80096010u, "changed after signing"},                  // TRUST_E_BAD_DIGEST
    {0x80096004u, "certificate signature does not verify"},  // TRUST_E_CERT_SIGNATURE
    {0x80096002u, "no signer certificate"},                  // TRUST_E_NO_SIGNER_CERT
    {0x80096019u, "certificate not allowed to sign"},        // TRUST_E_BASIC_CONSTRAINTS
    {0x80096001u, "system error while checking"},            // TRUST_E_SYSTEM_ERROR
    {0x800B0109u, "untrusted root"},                         // CERT_E_UNTRUSTEDROOT
    {0x800B010Au, "certificate chain incomplete"},           // CERT_E_CHAINING
    {0x800B010Cu, "certificate revoked"},                    // CERT_E_REVOKED
    {0x800B0110u, "certificate not valid for code signing"}, // CERT_E_WRONG_USAGE
    {0x800B0111u, "certificate explicitly distrusted"},      // TRUST_E_EXPLICIT_DISTRUST
    {0x800B0004u, "signer not trusted"},                     // TRUST_E_SUBJECT_NOT_TRUSTED
    {0x800B0003u, "file form not known to the check"},       // TRUST_E_SUBJECT_FORM_UNKNOWN
    {0x800B0001u, "no provider for the check"},              // TRUST_E_PROVIDER_UNKNOWN
    {0x80092003u, "file cannot be read"},                    // CRYPT_E_FILE_ERROR
    {0x80092004u, "signature not found"},                    // CRYPT_E_NOT_FOUND
    {0x8009200Du, "signature not readable"},                 // CRYPT_E_BAD_MSG
    {0x80070002u, "file not found"},                         // HRESULT of ERROR_FILE_NOT_FOUND
    {0x80070005u, "access denied"},                          // HRESULT of ERROR_ACCESS_DENIED
    {0x8007000Eu, "out of memory"},                          // E_OUTOFMEMORY
    {0x80070020u, "file in use"},                            // HRESULT of ERROR_SHARING_VIOLATION
    // The file could not be opened for the check: the system's own error code.
    {2u, "file not found"},
    {3u, "path not found"},
    {5u, "access denied"},
    {32u, "file in use"},
};

}  // namespace

std::string SignatureCheckText(long result)
{
    const uint32_t code = static_cast<uint32_t>(result);
    for (const CheckText& known : kTexts) {
        if (known.code == code) {
            return known.text;
        }
    }
    return "check failed";
}

std::string SignatureCheckCode(long result)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result) & 0xFFFFFFFFul);
    return text;
}
