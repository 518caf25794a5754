#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signature/PeHeaders.h"

// Results of the signer extraction.
constexpr int32_t kSignInfoOk = 0;
constexpr int32_t kSignInfoUnreadable = -1;     // file unreadable, empty, 4 GiB or larger, no "MZ", table past the end
constexpr int32_t kSignInfoNoTable = -2;        // no certificate table, or 8 bytes or fewer
constexpr int32_t kSignInfoNotPkcs7 = -3;       // first entry not revision 0x0200 of type 2
constexpr int32_t kSignInfoSignerNotFound = -102;  // the SignerInfo's issuer and serial match no certificate

// Walks a PKCS #7 SignedData blob and picks the signer's name (UTF-8) into
// subject. Whatever was collected before a format error is still used, so 0 may
// come with an empty subject. Nothing is thrown but out of memory, with the
// subject cleared: a walk cut short for want of memory has no result to give, and must
// not pass for a file without a readable signature. The same holds for the
// functions below.
int32_t ParseSignInfo(const uint8_t* blob, uint32_t length, std::string& subject);

// The first WIN_CERTIFICATE entry of a certificate table, walked when it holds
// PKCS #7 SignedData. Only the first entry is looked at.
int32_t GetSignInfoFromTable(const std::vector<uint8_t>& table, std::string& subject);

// Certificate table and signer name of a file reached through a byte source.
int32_t GetSignInfoFromSource(IFileByteSource& file, std::string& subject);

#ifdef _WIN32
// The signer name (UTF-8) of the file at path; subject comes in empty.
int32_t GetSignInfoFromFile(const std::wstring& path, std::string& subject);
#endif
