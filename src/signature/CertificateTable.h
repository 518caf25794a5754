#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "signature/PeHeaders.h"

// At most this much of a certificate table is read. The walk of the signature
// starts with one element whose length has at most two octets, so a table that
// claims nearly the whole file costs no more memory than this.
constexpr uint32_t kCertificateTableReadLimit = 1024 * 1024;

// Reads the attribute certificate table of a PE file (its first
// kCertificateTableReadLimit bytes). True with an empty table for an unsigned
// file (security directory address or size 0). False when the file cannot be
// read, is empty or 4 GiB or larger, has no "MZ", or its table runs past the end
// of the file. Nothing is thrown but out of memory, with the table emptied: a table
// that could not be held for want of memory is no unsigned or unreadable file.
bool ReadCertificateTableFrom(IFileByteSource& file, std::vector<uint8_t>& table);

#ifdef _WIN32
// The same for the file at path, opened for reading with read sharing.
bool ReadCertificateTable(const std::wstring& path, std::vector<uint8_t>& table);
// The same for a file the caller holds open with read access (a Win32 HANDLE);
// reads at absolute offsets, so the handle's file pointer does not matter.
bool ReadCertificateTableOfFile(void* file, std::vector<uint8_t>& table);
// The Machine field of the PE file the caller holds open, as ReadImageMachine
// reads it, at absolute offsets too.
bool ReadImageMachineOfFile(void* file, uint16_t* machine);
#endif
