#pragma once

// Text between the system's UTF-16 and the script's 8-bit strings. The script's
// text is UTF-8. To name a registry key exactly, a lone surrogate of a UTF-16 name
// is written as the three bytes UTF-8 gives any other code point of its range
// (ED A0..BF 80..BF), and read back to that one unit: the generalised form of
// UTF-8 known as WTF-8. Everything else that reaches the script has lone
// surrogates replaced by U+FFFD, so the result checker only ever sees UTF-8.
#include <cstddef>
#include <string>

// True when text is UTF-8 in which surrogate code points may also stand as
// three-byte sequences: no overlong form, nothing above U+10FFFF, no cut-off
// sequence. Zero bytes count as text.
bool IsWtf8(const char* text, std::size_t length);

// The UTF-16 units of text: each character its units, each surrogate's
// three-byte form that one unit, and each byte that begins no well-formed
// sequence U+FFFD.
std::u16string Utf16FromWtf8(const std::string& text);

// The UTF-8 of count UTF-16 units. A lone surrogate becomes its three-byte form
// when exact is true, U+FFFD otherwise; a high surrogate followed by a low one is
// one character either way.
std::string Utf8FromUtf16(const char16_t* units, std::size_t count, bool exact);

// text with every lone surrogate (and every ill-formed byte) replaced by U+FFFD:
// what the system's conversion to UTF-8 gives for the same UTF-16 text.
std::string Utf8Lossy(const std::string& text);

// The number of UTF-16 units of text (as Utf16FromWtf8 gives them), counted
// without converting.
std::size_t Utf16Length(const std::string& text);
