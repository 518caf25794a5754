#include "signature/PeHeaders.h"

using namespace pe;

bool MemoryFileSource::GetSize(uint64_t* size)
{
    *size = bytes_.Remaining();
    return true;
}

bool MemoryFileSource::ReadAt(uint32_t offset, uint32_t length, std::vector<uint8_t>& out)
{
    ByteCursor range;
    if (!bytes_.SubAt(offset, length, &range)) {
        return false;
    }
    out.resize(length);
    return length == 0 || range.ReadBytes(out.data(), length);
}

bool ParseDosHeader(ByteCursor dosHeader, uint32_t* lfanew)
{
    uint16_t magic = 0;
    uint32_t offset = 0;
    if (!dosHeader.U16LEAt(0, &magic) || magic != kDosMagic ||
        !dosHeader.U32LEAt(kDosLfanewOffset, &offset)) {
        return false;
    }
    *lfanew = offset;
    return true;
}

bool ReadMachine(ByteCursor ntHeaders, uint16_t* machine)
{
    return ntHeaders.U16LEAt(kNtMachineOffset, machine);
}

bool UsesWideLayout(ByteCursor ntHeaders, bool* wide)
{
    uint16_t machine = 0;
    uint16_t magic = 0;
    if (!ReadMachine(ntHeaders, &machine) || !ntHeaders.U16LEAt(kNtOptionalMagicOffset, &magic)) {
        return false;
    }
    *wide = magic == kOptionalMagicPe32Plus || machine == kMachineAmd64;
    return true;
}

bool ParseSecurityDirectory(ByteCursor ntHeaders, bool wide, SecurityDirectory* directory)
{
    const size_t at = wide ? kSecurityDirectory64Offset : kSecurityDirectory32Offset;
    SecurityDirectory found;
    if (!ntHeaders.U32LEAt(at, &found.offset) || !ntHeaders.U32LEAt(at + 4, &found.size)) {
        return false;
    }
    *directory = found;
    return true;
}

namespace {

ByteCursor View(const std::vector<uint8_t>& bytes)
{
    return ByteCursor(bytes.data(), bytes.size());
}

}  // namespace

bool LocateSecurityDirectory(IFileByteSource& file, SecurityDirectory* directory, uint32_t* fileSize)
{
    uint64_t size = 0;
    if (!file.GetSize(&size) || size == 0 || size > UINT32_MAX) {
        return false;
    }

    std::vector<uint8_t> buffer;
    uint32_t lfanew = 0;
    if (!file.ReadAt(0, kDosHeaderSize, buffer) || !ParseDosHeader(View(buffer), &lfanew)) {
        return false;
    }

    bool wide = false;
    if (!file.ReadAt(lfanew, kNtHeaders32Size, buffer) || !UsesWideLayout(View(buffer), &wide)) {
        return false;
    }
    if (wide && !file.ReadAt(lfanew, kNtHeaders64Size, buffer)) {
        return false;
    }
    SecurityDirectory found;
    if (!ParseSecurityDirectory(View(buffer), wide, &found)) {
        return false;
    }
    *directory = found;
    *fileSize = static_cast<uint32_t>(size);
    return true;
}

bool ReadImageMachine(IFileByteSource& file, uint16_t* machine)
{
    constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0" read little-endian
    std::vector<uint8_t> buffer;
    uint32_t lfanew = 0;
    uint32_t signature = 0;
    if (!file.ReadAt(0, kDosHeaderSize, buffer) || !ParseDosHeader(View(buffer), &lfanew) ||
        !file.ReadAt(lfanew, kNtMachineOffset + 2, buffer) || !View(buffer).U32LEAt(0, &signature) ||
        signature != kPeSignature) {
        return false;
    }
    return ReadMachine(View(buffer), machine);
}
