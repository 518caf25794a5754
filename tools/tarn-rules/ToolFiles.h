#pragma once

// Reading the files the user names, by their UTF-8 names.
#include <string>

// The largest file a command reads whole; rules files are a few kilobytes.
constexpr size_t kMaxInputFileBytes = 64u << 20;

// Reads the whole file at path into bytes. False, with reason saying why in a few
// words ("no such file", "is a directory", ...), when it cannot be opened or
// read, or is larger than kMaxInputFileBytes; bytes is then empty.
bool ReadInputFile(const std::string& path, std::string& bytes, std::string& reason);

#ifdef _WIN32
// Why the file at path cannot be opened for reading, in the words of
// ReadInputFile: "is a directory" for a folder, else what error (the code the
// open gave) means.
std::string OpenFailureReason(const std::wstring& path, unsigned long error);
#endif
