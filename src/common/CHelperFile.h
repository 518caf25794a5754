#pragma once

#include <string>

// Windows build only. Removes the file at path, or, when it is in use, has it
// deleted at the next restart:
// - nothing at path, or a directory there: 0, nothing changes;
// - the read-only, hidden and system attributes are cleared, then the file is
//   deleted: 1;
// - when it cannot be deleted, it is renamed to path + "." + three digits and that
//   name is scheduled for deletion at restart; when it cannot even be renamed (held
//   open without delete sharing), path itself is scheduled. 1 only when the file is
//   gone or a deletion at restart was really scheduled for a name that exists;
//   0 otherwise, so that a caller never reports a removal that did not happen.
int DeleteFileForce(const std::wstring& path);
