#pragma once

// The mapping file the collector reads its install directories from.
#include <string>
#include <utility>
#include <vector>

// GetPelorHostDir() + "\EngConfig\dp_env_mapping.json", as the collector builds it;
// empty when the client's install root is not recorded.
std::wstring MappingFilePath();

// Writes the install keys found by a discovery run into the mapping file at path,
// atomically: the new text goes to a file beside it, which then replaces the file in
// one step, so a reader sees the old content or the new, never a part.
//
// The section "discovered" belongs to the module and is replaced as a whole; every
// other section and member is kept, except members named by one of the new keys,
// which would shadow the discovered directories. An existing file that does not
// parse as an object is kept beside it as "<path>.unreadable" before it is replaced.
// The EngConfig directory is made when it is missing. On any failure the file is
// left as it was and error says why.
bool WriteMappingFile(const std::wstring& path, const std::vector<std::pair<std::string, std::string>>& entries,
                      std::string& error);
