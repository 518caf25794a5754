#pragma once

#include <cstddef>

// A text file compiled into the binary (see EmbedText.cmake): its chunk name for
// messages, its bytes and their number. The bytes are followed by one zero byte
// that size does not count.
struct EmbeddedText {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};
