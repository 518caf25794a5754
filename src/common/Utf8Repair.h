#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Makes a byte string valid UTF-8 without changing any valid character in it:
// each ill-formed sequence becomes U+FFFD (EF BF BD). A sequence is the longest
// run that could still begin a well-formed character (the lead byte and the
// continuation bytes that fit it), so a cut-off character never takes the byte
// after it, and a byte that cannot begin or continue one is a sequence of its own.
// Overlong forms, surrogates (U+D800..U+DFFF) and values above U+10FFFF are
// ill-formed. Valid text comes back unchanged.
std::string ReplaceInvalidUtf8(const std::string& text);

// Where text is not UTF-8: the offset of each ill-formed sequence, as
// ReplaceInvalidUtf8 delimits them, in order; empty for valid text.
std::vector<size_t> FindInvalidUtf8(const std::string& text);
