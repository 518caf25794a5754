#pragma once

#include <string>

// Windows build only. Removes the file at path, or, when it is in use, has it
// deleted at the next restart:
// - nothing at path, or a directory there: 0, nothing changes;
// - the read-only, hidden and system attributes are cleared, then the file is
//   deleted: 1;
// - when it cannot be deleted, it is renamed to path + "." + three digits and that
//   name is scheduled for deletion at restart; the name is one that is free (a
//   file or directory already there is never replaced: another number is taken).
//   When it cannot be renamed (held open without delete sharing, or all 1000
//   names taken), path itself is scheduled. 1 only when the file is gone or a
//   deletion at restart was really scheduled for a name that exists; 0 otherwise,
//   so that a caller never reports a removal that did not happen. On 0 the file
//   is back under path as far as it can be, with the attributes it had.
int DeleteFileForce(const std::wstring& path);

// Windows build only. Writes every byte to the open file handle (a HANDLE) at its
// current position, in pieces of at most 1 MiB; false when a write fails or
// writes nothing.
bool WriteAllBytes(void* file, const std::string& bytes);
