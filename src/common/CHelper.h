#pragma once

#include <string>

#include "CHelperFile.h"

// Small stateless helpers shared by several subsystems.
class CHelper {
public:
    // For line feed, carriage return and space, in this order, removes every
    // leading and then every trailing occurrence of that one character. Each
    // character has its own pass, so "5.7\n " keeps its line feed: during the
    // line-feed pass the space still covers it. Tabs and other whitespace stay.
    static void TrimBlanks(std::string& text);

    // True when the whole text is a run of the ASCII digits 0-9. The empty text
    // gives true; signs, blanks, dots and other digits give false.
    static bool IsAllDigits(const std::wstring& text);

    // Windows build: removes a file even when it is in use (see CHelperFile.h).
    static int DeleteFileForce(const std::wstring& path) { return ::DeleteFileForce(path); }
};
