#pragma once

// Writing the collector's stored document: the data file and its debug copy.
#include <string>

namespace Json {
class Value;
}

// The stored form of a document: the styled text with every line feed stored as
// carriage return and line feed. Throws only what allocation throws.
std::string StoredDocumentBytes(const Json::Value& document);

// Replaces the content of the data file at target with bytes, so that at every
// moment the file holds either its previous content or bytes, never a mixture
// and never nothing:
//   - stale temporary files of the collector's own naming ("dpc" + four hex
//     digits + ".tmp") left in the folder by an interrupted save are removed;
//   - bytes go to a new temporary file in the same folder, flushed to disk;
//   - that file takes over the data file's attributes (but read-only) and access
//     list and is then renamed over it in one step (or moved into place when
//     there is no data file yet);
//   - while another handle holds the data file without sharing deletion, the
//     rename is tried again for about half a second; after that the data file is
//     rewritten through a handle of its own, from its first byte, and only then
//     cut to the new length and flushed.
// No temporary file of this save is left behind. Returns false, with the thread's
// last-error code of the failing step, when the data file could not be written.
bool SaveDataFile(const std::wstring& target, const std::string& bytes);

// Writes bytes to "c:\dp_db_collect_upload_open\upload.json" when that folder is a
// real directory. The folder and the file are opened without following reparse
// points and checked through their handles: the folder must be a directory that
// is no reparse point and whose final path is the folder itself; "upload.json"
// (created when missing) must be a file that is no reparse point, has exactly one
// link, and whose final path is inside the folder. Anything else is skipped
// silently; the write goes through the handle that was checked.
void WriteDebugCopy(const std::string& bytes);
