#pragma once

#include <string>

#ifdef _WIN32
#include "common/WinHandles.h"
#include "signature/Sha256.h"
#include "signature/SignatureTrust.h"

#include <cstdint>

// The name of the certificate that signed the file at path, read from its
// Authenticode signature without verifying anything: one certificate's name, or
// with no usable SignerInfo the names of the leaf certificates joined by ";".
// Empty when the file has no readable signature or the signer is not found.
// Nothing is thrown but out of memory: running out of it while reading the
// signature fails the caller instead of passing for a file without one. So do the members
// of SignerFile below.
std::wstring GetFileSignerName(const std::wstring& path);

// One process file, opened once for reading with read sharing only: while it is
// held nobody can write the file, so its signer names and the system's check of
// its signature all come from the same bytes, through this one handle.
class SignerFile {
public:
    // Opens the file; false when it cannot be opened (GetLastError tells why).
    // Out of memory, thrown, when the path cannot be held, with nothing opened.
    bool Open(const std::wstring& path);
    bool IsOpen() const { return file_.valid(); }

    // As GetFileSignerName, from the open file.
    std::wstring SignerName() const;

    // The system's check of the open file's signature and the name of the
    // certificate it verified. The outcome is remembered for the process by the
    // SHA-256 of the file's whole content (read through the same handle), so an
    // unchanged file is not checked again; only outcomes that follow from the
    // content are remembered (see RemembersOutcome), never one of a check that
    // ran out of memory: that one throws.
    SignatureTrust Check() const;

    // The system's check of the open file's signature as it answers now, without
    // the remembered outcomes and adding nothing to them: for tools, which must
    // show what the system says. With signerIssuer, the issuer name of the
    // certificate the check verified, as CheckEmbeddedSignature gives it (cleared
    // whenever the signature is not trusted).
    SignatureTrust CheckNow(std::wstring* signerIssuer = nullptr) const;

    // The Machine field of the open file's PE header (0x014C for x86, 0x8664 for
    // x64, ...), read through the same handle; false, machine untouched, when the
    // file is no PE image: no "MZ", or no "PE\0\0" where its DOS header points.
    bool Machine(uint16_t* machine) const;

    // SHA-256 of the open file's whole content; false when it cannot be read,
    // out of memory, thrown, when its buffer cannot be had.
    bool ContentDigest(uint8_t (&digest)[kSha256DigestSize]) const;

    // The open file's identity: the serial number of its volume and its index on
    // that volume. Two handles give the same identity only when they are open on
    // the same file, whatever the path (or the case of the path) that opened each.
    // False, outputs untouched, when the system does not tell.
    bool Identity(uint32_t* volume, uint64_t* index) const;

private:
    std::wstring path_;
    UniqueFile file_;
};

// True for the outcomes a later check of the same bytes gives again: an accepted
// signature (expired certificates included), and the refusals that are facts of
// the file itself (no signature, digest mismatch, bad signature or encoding).
// Failures of the moment (memory, providers, I/O) are asked again next time.
bool RemembersOutcome(const SignatureTrust& trust);
#endif
