#pragma once

#include <string>

// Case handling of rule texts, keys and tails. Only the letters A to Z change,
// which is what the runtime library's lower-casing does in the default locale;
// the plug-in never changes the locale, and the same holds in both builds.

std::wstring LowerAsciiLetters(std::wstring text);
std::string LowerAsciiLetters(std::string text);

// True when both texts are equal once A to Z are taken as a to z.
bool EqualsIgnoringCase(const std::wstring& left, const std::wstring& right);
