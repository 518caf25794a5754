#pragma once

// Windows build: whether the system's Authenticode check accepts the signature
// embedded in a file, and which certificate it verified. The signer names read out
// of a signature are not verified by the reader; a name is trusted only when the
// signature carrying it is, and only for the certificate the check verified.
#include <windows.h>

#include <string>

struct SignatureTrust {
    bool trusted;             // the signature verifies (an expired certificate included)
    long result;              // the check's result code, 0 on success
    std::wstring signerName;  // name of the signer certificate the check verified; empty when none
};

// Checks the file open as file (read access; path names the same file for the
// check's own use): generic verify action, no user interface, no revocation
// check, retrieval from the cache only; the check's state is closed again.
// Success and CERT_E_EXPIRED (a certificate that merely expired, so older validly
// signed builds stay trusted) count as trusted; every other result does not. The
// signer name is the subject name of the first certificate of the first signer's
// chain in the check's state, read by the rule of the signer walk (the CN, or the
// OU when it comes after the CN). With signerIssuer, the issuer name of that same
// certificate goes there, read by the same rule; it is cleared whenever the
// signature is not trusted, so that a refusal names no certificate at all.
// Nothing is thrown but out of memory, after closing the check's state and with
// signerIssuer cleared: a name that could not be held for want of memory is no
// refusal.
SignatureTrust CheckEmbeddedSignature(const std::wstring& path, HANDLE file, std::wstring* signerIssuer = nullptr);
