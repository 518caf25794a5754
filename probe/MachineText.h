#pragma once

// What the host makes of paths and registry text before it looks at the machine.
#include "HostApi.h"

#include <string>

// Why the host does not look at path, or null when it may. Only absolute paths on
// a local drive are looked at: "C:\dir", also written "\\?\C:\dir" or
// "\??\C:\dir". A network path ("\\server\share", "\\?\UNC\...") would make a
// connection to another machine, a relative or drive-relative path ("bin\x.exe",
// "C:x", "\x") would be resolved against this process's current directory or
// drive, a device path ("\\.\...") names no file, and a path longer than
// kMaxTextUnits no file either.
const char* WhyNotProbed(const std::string& path);

// Expands the references of a REG_EXPAND_SZ value from the machine's folders only:
// %ProgramFiles% and %ProgramW6432% are the 64-bit program folder,
// %ProgramFiles(x86)% the 32-bit one, %SystemRoot%, %SystemDrive% and %ProgramData%
// what their names say; names are matched without case. Text is scanned as the
// system's expansion does: a "%" pairs with the next "%", the name between them is
// replaced when it is known and otherwise stays as it was, its closing "%" then
// beginning the next candidate; "%%" and a "%" without a partner are text. True
// with out set when every reference was known; false, with unknown set to the
// first name that was not (or that names a folder the machine lacks), when the
// value can give no evidence.
bool ExpandMachineReferences(const std::string& text, const MachineFolders& folders, std::string& out,
                             std::string& unknown);
