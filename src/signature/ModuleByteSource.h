#pragma once

// Where the module signature check reads a file from: the Win32 file of the
// Windows build, or bytes in memory (tests, fuzzing).
#include <cstddef>
#include <cstdint>

class IModuleByteSource {
public:
    // The file's size in bytes; false when it cannot be told.
    virtual bool GetSize(uint64_t* size) = 0;
    // Exactly length bytes from offset (counted from the file's start) into buffer;
    // false when the position cannot be set or fewer bytes arrive.
    virtual bool ReadAt(uint64_t offset, uint8_t* buffer, uint32_t length) = 0;

protected:
    ~IModuleByteSource() = default;
};

// A file held in memory; the bytes must outlive the source.
class MemoryByteSource final : public IModuleByteSource {
public:
    MemoryByteSource(const uint8_t* data, size_t length) : data_(data), length_(data ? length : 0) {}

    bool GetSize(uint64_t* size) override;
    bool ReadAt(uint64_t offset, uint8_t* buffer, uint32_t length) override;

private:
    const uint8_t* data_;
    size_t length_;
};
