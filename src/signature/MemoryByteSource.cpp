#include "signature/ModuleByteSource.h"

#include "common/ByteCursor.h"

bool MemoryByteSource::GetSize(uint64_t* size)
{
    *size = length_;
    return true;
}

bool MemoryByteSource::ReadAt(uint64_t offset, uint8_t* buffer, uint32_t length)
{
    if (offset > length_) {
        return false;
    }
    ByteCursor piece;
    if (!ByteCursor(data_, length_).SubAt(static_cast<size_t>(offset), length, &piece)) {
        return false;
    }
    return piece.ReadBytes(buffer, length);
}
