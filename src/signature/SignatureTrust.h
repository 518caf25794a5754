#pragma once

// Windows build: whether the system's Authenticode check accepts the signature
// embedded in a file. The signer names read out of a signature are not verified
// by the reader; a name is trusted only when the signature carrying it is.
#include <string>

struct SignatureTrust {
    bool trusted;   // the signature verifies (an expired certificate included)
    long result;    // the check's result code, 0 on success
};

// Generic verify action, no user interface, no revocation check, retrieval from
// the cache only; the check's state is closed again. Success and CERT_E_EXPIRED
// (a certificate that merely expired, so older validly signed builds stay
// trusted) count as trusted; every other result does not.
SignatureTrust CheckEmbeddedSignature(const std::wstring& path);
