#pragma once

#include <string>

// Conversions between the system's wide strings and narrow strings in a named code
// page. On Windows the wide form is UTF-16 and the platform converter does the
// work. In the native build the wide form is the platform's wchar_t (one code
// point a unit) and every code page, CP_THREAD_ACP included, is taken as UTF-8.
#ifndef CP_UTF8
#define CP_UTF8 65001
#endif
#ifndef CP_THREAD_ACP
#define CP_THREAD_ACP 3
#endif

// A null text gives an empty result. The text is converted up to and including its
// terminating zero, and the result is used up to its first zero. Malformed input
// and characters the target code page cannot hold come out as the converter's
// substitutes; a conversion never fails.
std::wstring ToWideString(const char* text, unsigned int codePage);
std::string ToNarrowString(const wchar_t* text, unsigned int codePage);
