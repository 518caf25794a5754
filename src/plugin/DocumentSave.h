#pragma once

// Writing the collector's stored document: the data file and its debug copy.
#include <string>

namespace Json {
class Value;
}

// The stored form of a document: the styled text with every line feed stored as
// carriage return and line feed. Throws only what allocation throws.
std::string StoredDocumentBytes(const Json::Value& document);

// How long a save waits for another save of the same data file to end.
constexpr unsigned long kDataFileSaveWaitMs = 5000;

// Saves a collected document: the debug copy (WriteDebugCopy) and then the data
// file at target (SaveDataFile), one save of the data file at a time, between the
// threads of a process and between processes: a save holds the lock file target
// + ".lock", in the data folder, opened without sharing, while it writes both.
// When another save holds it for longer than waitMs, nothing is written and the
// result is false with the last error ERROR_TIMEOUT. Otherwise the result and
// last error of SaveDataFile.
bool SaveCollectedDocument(const std::wstring& target, const std::string& bytes,
                           unsigned long waitMs = kDataFileSaveWaitMs);

// The system calls through which a save puts its new file in the data file's
// place; tests replace them to give the save the refusals they want to see.
struct DataFileReplaceCalls {
    // Renames the file open as file (a HANDLE held with delete access) to target
    // in one step, replacing what is there; false with the last error.
    bool (*renameOver)(void* file, const std::wstring& target);
    // Opens target for deletion with full sharing and closes it again: the error
    // of that open, ERROR_SUCCESS when it opened.
    unsigned long (*openForDelete)(const std::wstring& target);
};

// The calls of the system itself.
const DataFileReplaceCalls& SystemReplaceCalls();

// Replaces the content of the data file at target with bytes. The caller holds
// the save lock (SaveCollectedDocument); it keeps other saves from touching the
// new file before it is in place.
//   - stale temporary files of the collector's own naming ("dpc" + four hex
//     digits + ".tmp") left in the folder by an interrupted save are removed; a
//     temporary file that a save holds open is not;
//   - bytes go to a new temporary file in the same folder, flushed to disk and
//     held open, without sharing deletion, until it has replaced the data file;
//   - that file takes over the data file's attributes (but read-only) and access
//     list and is then renamed over it in one step, through the handle that
//     wrote it (or moved into place when there is no data file yet). Until then
//     the data file holds its previous content; from then on, bytes;
//   - a rename refused because another handle holds the data file is tried
//     again for about half a second: a sharing violation, or access denied
//     while the data file itself still opens for deletion with full sharing (or
//     that open meets a sharing violation);
//   - access denied when that open is denied too means the data file's access
//     list refuses its deletion: logged at level 5, and not tried again;
//   - after either refusal the data file is rewritten in place, through a handle
//     of its own: from its first byte, then cut to the new length and flushed.
//     It holds a whole document again only once that rewrite has ended: a
//     reader meanwhile, or a save killed in the middle of it, can find the new
//     bytes ahead of the tail of the old ones.
// No temporary file of this save is left behind. Returns false, with the thread's
// last-error code of the failing step, when the data file could not be written.
bool SaveDataFile(const std::wstring& target, const std::string& bytes,
                  const DataFileReplaceCalls& calls = SystemReplaceCalls());

// The debug copy's path, "c:\dp_db_collect_upload_open\upload.json".
std::wstring DebugCopyPath();

// Writes bytes to "c:\dp_db_collect_upload_open\upload.json" when that folder is a
// real directory. The folder and the file are opened without following reparse
// points and checked through their handles: the folder must be a directory that
// is no reparse point and whose final path is the folder itself; "upload.json"
// (created when missing) must be a file that is no reparse point, has exactly one
// link, and whose final path is inside the folder. Anything else is skipped
// silently; the write goes through the handle that was checked.
void WriteDebugCopy(const std::string& bytes);
