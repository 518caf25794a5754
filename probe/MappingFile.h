#pragma once

// The mapping file the collector reads its install directories from.
#include <string>
#include <utility>
#include <vector>

// GetPelorHostDir() + "\EngConfig\dp_env_mapping.json", as the collector builds it;
// empty when the client's install root is not recorded.
std::wstring MappingFilePath();

// The largest mapping file that is read; a larger one counts as unreadable.
constexpr unsigned long kMappingReadCap = 4ul << 20;

// Writes the install keys found by a discovery run into the mapping file at path.
//
// The whole read-modify-write runs under the lock every process of the client
// takes for this file (path + ".lock", FileLock.h, a bounded wait), so two runs
// never interleave and none loses what another wrote. Under that lock the
// temporaries a killed run left beside the file (path + ".<pid>.<tid>.tmp") are
// removed, except one another process still holds open.
//
// The new text (MappingRewrite.h) keeps everything of the old file outside the
// section "discovered" byte for byte, except the members that would shadow a
// discovered key. An old file the collector cannot read (1e400 included), or one
// larger than kMappingReadCap, is first copied aside as path + ".unreadable.<n>",
// n one more than the highest there (the ten newest are kept), and replaced by a
// file of its own. The new text goes to a temporary beside the file, which then
// replaces it in one step, so a reader sees the old content or the new, never a
// part. The EngConfig directory is made when it is missing. On any failure the
// file is left as it was (nothing is written before the step that can fail) and
// error says why.
bool WriteMappingFile(const std::wstring& path, const std::vector<std::pair<std::string, std::string>>& entries,
                      std::string& error);
