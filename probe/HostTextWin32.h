#pragma once

// The text the host API over the machine (HostApiWin32.h) exchanges with the
// system: the script's UTF-8 as the system's UTF-16 and back (Wtf8.h), and error
// codes for its notes.
#include <cstddef>
#include <string>

// The script's text as the system's: exact, lone surrogates included.
std::wstring SystemText(const std::string& text);

// The system's text for the script: lone surrogates as U+FFFD, or exact for the
// names of keys, which the script hands back to open them.
std::string ScriptText(const wchar_t* text, std::size_t length, bool exact = false);

// The same for a text ending in a zero; empty for null.
std::string ScriptText(const wchar_t* text);

// An error code as a note shows it.
std::string ErrorNumber(unsigned long value);
