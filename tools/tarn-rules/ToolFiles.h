#pragma once

// Reading the files the user names, by their UTF-8 names.
#include <string>

// The largest file a command reads whole; rules files are a few kilobytes.
constexpr size_t kMaxInputFileBytes = 64u << 20;

// Reads the whole file at path into bytes. False, with reason saying why in a few
// words ("no such file", "is a directory", ...), when it cannot be opened or
// read, or is larger than kMaxInputFileBytes; bytes is then empty.
bool ReadInputFile(const std::string& path, std::string& bytes, std::string& reason);
