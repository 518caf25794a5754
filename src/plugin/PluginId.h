#pragma once

// The plug-in identifier that both exports check. Its case is fixed as written:
// upper-case hexadecimal digits except the lower-case "b" of the third group.
extern const wchar_t kPluginId[];

// True when id is a NUL-terminated wide string equal to kPluginId code unit by
// code unit (same length, no case folding, no trimming). A null id never matches.
bool IsPluginId(const wchar_t* id);
