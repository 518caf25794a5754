#pragma once

#include <string>

// The two install roots every path of the system is built from. Each is read once
// from HKLM App Paths ("Path" value) and cached for the life of the module; while
// the lookup yields nothing, the cache stays empty and the next call reads the
// registry again. Neither adds nor removes a trailing backslash.

// PelorHost.exe's directory, lower-cased by the system and with "/" turned into "\".
std::wstring GetPelorHostDir();

// HxTray.exe's directory, lower-cased by the C runtime (only A-Z in the default
// locale); slashes are left as they are.
std::wstring GetHxTrayDir();

// The "Path" value of HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\<exe>",
// read into a zero-filled buffer of 260 wide characters. Empty when the key or the
// value is missing, is not a string, or does not fit with its terminator.
std::wstring ReadAppPathValue(const wchar_t* exeName);
