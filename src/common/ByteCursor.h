#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// A read-only view of outside bytes: a pointer and a length. Every parser of bytes
// that an attacker may write (PE headers, DER, signature blocks) reads through this
// type and does no pointer arithmetic of its own.
//
// Contract of every reader: on success it returns true, fills its outputs and
// advances the cursor; on failure it returns false and leaves the cursor and its
// outputs untouched. The one bounds check is HasAtLeast; lengths are checked
// against what remains before anything is added to a position.
class ByteCursor {
public:
    ByteCursor() = default;
    ByteCursor(const uint8_t* data, size_t length) : data_(length ? data : nullptr), length_(data ? length : 0) {}

    const uint8_t* Data() const { return data_; }
    size_t Remaining() const { return length_; }
    bool Empty() const { return length_ == 0; }
    bool HasAtLeast(size_t n) const { return n <= length_; }

    bool Skip(size_t n)
    {
        if (!HasAtLeast(n)) {
            return false;
        }
        Advance(n);
        return true;
    }

    bool ReadU8(uint8_t* out)
    {
        if (!HasAtLeast(1)) {
            return false;
        }
        *out = data_[0];
        Advance(1);
        return true;
    }

    bool PeekU8(uint8_t* out) const
    {
        if (!HasAtLeast(1)) {
            return false;
        }
        *out = data_[0];
        return true;
    }

    bool ReadU16LE(uint16_t* out) { return ReadLE(out); }
    bool ReadU32LE(uint32_t* out) { return ReadLE(out); }
    bool ReadU64LE(uint64_t* out) { return ReadLE(out); }

    // Reads n bytes big-endian (n at most 8) into one integer.
    bool ReadUBE(size_t n, uint64_t* out)
    {
        if (n > 8 || !HasAtLeast(n)) {
            return false;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i) {
            value = (value << 8) | data_[i];
        }
        *out = value;
        Advance(n);
        return true;
    }

    // Splits off the next n bytes as a cursor of their own.
    bool ReadCursor(size_t n, ByteCursor* out)
    {
        if (!HasAtLeast(n)) {
            return false;
        }
        *out = ByteCursor(data_, n);
        Advance(n);
        return true;
    }

    // Copies the next n bytes out.
    bool ReadBytes(void* out, size_t n)
    {
        if (!HasAtLeast(n)) {
            return false;
        }
        if (n != 0) {
            std::memcpy(out, data_, n);
        }
        Advance(n);
        return true;
    }

    // Random access without moving: the n bytes at offset, as a cursor.
    bool SubAt(size_t offset, size_t n, ByteCursor* out) const
    {
        if (offset > length_ || n > length_ - offset) {
            return false;
        }
        *out = ByteCursor(data_ + offset, n);
        return true;
    }

    bool U16LEAt(size_t offset, uint16_t* out) const { return LEAt(offset, out); }
    bool U32LEAt(size_t offset, uint32_t* out) const { return LEAt(offset, out); }

private:
    void Advance(size_t n)
    {
        data_ = (n == length_) ? nullptr : data_ + n;
        length_ -= n;
    }

    template <typename T>
    bool ReadLE(T* out)
    {
        T value = 0;
        if (!LEAt(0, &value)) {
            return false;
        }
        *out = value;
        Advance(sizeof(T));
        return true;
    }

    template <typename T>
    bool LEAt(size_t offset, T* out) const
    {
        if (offset > length_ || sizeof(T) > length_ - offset) {
            return false;
        }
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<T>(static_cast<T>(data_[offset + i]) << (8 * i));
        }
        *out = value;
        return true;
    }

    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
};

// a + b without wrapping: false, and *sum untouched, when it would overflow.
inline bool CheckedAdd(size_t a, size_t b, size_t* sum)
{
    if (a > SIZE_MAX - b) {
        return false;
    }
    *sum = a + b;
    return true;
}

inline bool CheckedAdd64(uint64_t a, uint64_t b, uint64_t* sum)
{
    if (a > UINT64_MAX - b) {
        return false;
    }
    *sum = a + b;
    return true;
}
