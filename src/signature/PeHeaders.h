#pragma once

#include <cstdint>
#include <vector>

#include "common/ByteCursor.h"

// Random-access reads of a file's bytes, so that the PE header logic runs the same
// over a Win32 file and over bytes in memory (tests, fuzzing).
class IFileByteSource {
public:
    // The file's size in bytes; false when it cannot be had.
    virtual bool GetSize(uint64_t* size) = 0;
    // Exactly length bytes from offset into out (resized to length); false when
    // the seek or read fails or fewer bytes are there. out may be changed on failure.
    virtual bool ReadAt(uint32_t offset, uint32_t length, std::vector<uint8_t>& out) = 0;

protected:
    ~IFileByteSource() = default;
};

// A file held in memory.
class MemoryFileSource : public IFileByteSource {
public:
    explicit MemoryFileSource(ByteCursor bytes) : bytes_(bytes) {}
    bool GetSize(uint64_t* size) override;
    bool ReadAt(uint32_t offset, uint32_t length, std::vector<uint8_t>& out) override;

private:
    ByteCursor bytes_;
};

// Sizes of what is read, and the layout the security directory is taken from.
namespace pe {
constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kDosLfanewOffset = 60;
constexpr uint32_t kNtHeaders32Size = 248;
constexpr uint32_t kNtHeaders64Size = 264;
constexpr uint32_t kNtMachineOffset = 4;                 // after the "PE\0\0" signature
constexpr uint32_t kNtOptionalMagicOffset = 24;          // first field of the optional header
constexpr uint32_t kSecurityDirectory32Offset = 152;     // data directory entry 4, 32-bit optional header
constexpr uint32_t kSecurityDirectory64Offset = 168;     // the same, 64-bit optional header
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint16_t kDosMagic = 0x5A4D;                   // "MZ"
}  // namespace pe

// Entry 4 of the data directory: a file offset and a size.
struct SecurityDirectory {
    uint32_t offset = 0;
    uint32_t size = 0;
};

// The e_lfanew field of a 64-byte DOS header; false without "MZ".
bool ParseDosHeader(ByteCursor dosHeader, uint32_t* lfanew);

// Machine field of the NT headers' FileHeader.
bool ReadMachine(ByteCursor ntHeaders, uint16_t* machine);

// Whether NT headers (at least their 32-bit form) use the 64-bit optional header
// layout: the optional header's magic is 0x20B (PE32+), whatever the machine (x64,
// ARM64, ...), or Machine is x64. False when the headers are too short to hold
// both fields.
bool UsesWideLayout(ByteCursor ntHeaders, bool* wide);

// The security directory from NT headers of the given layout: 264 bytes of the
// 64-bit form, or 248 bytes of the 32-bit form.
bool ParseSecurityDirectory(ByteCursor ntHeaders, bool wide, SecurityDirectory* directory);

// Finds the security directory of a PE file: checks size (not 0, below 4 GiB) and
// "MZ", reads the NT headers at e_lfanew in the layout UsesWideLayout selects. The
// PE signature itself is not checked. *fileSize gets the file's size.
bool LocateSecurityDirectory(IFileByteSource& file, SecurityDirectory* directory, uint32_t* fileSize);

// The Machine field of a PE image: "MZ", and at e_lfanew the signature "PE\0\0"
// and the FileHeader. False, machine untouched, when either is missing or cannot
// be read. (The security directory lookup above checks no PE signature; the
// machine of a file is told only for a PE image.)
bool ReadImageMachine(IFileByteSource& file, uint16_t* machine);
