#pragma once

// Helpers of the fuzz targets that check properties: a failed property ends the
// run as a finding, and a reader that makes choices from the input's bytes.
#include <cstddef>
#include <cstdint>

inline void Check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// The input's bytes one at a time; zeros once they are used up.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Done() const { return at_ >= size_; }
    unsigned Next() { return at_ < size_ ? data_[at_++] : 0; }
    template <typename T, size_t N>
    const T& Pick(const T (&list)[N])
    {
        return list[Next() % N];
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
