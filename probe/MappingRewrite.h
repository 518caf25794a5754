#pragma once

// The text of the mapping file the collector reads its install directories from,
// as a discovery run rewrites it: bytes in, bytes out, no file calls (MappingFile.h
// does those).
//
// The collector reads the file with its own reader (ReadJsonFile: one UTF-8 byte
// order mark dropped, CR LF read as LF, jsoncpp's Reader with comments) and takes,
// for a key, the first non-empty string in the sections (the top-level members
// that are objects) in ascending byte order of their names.
#include <string>
#include <utility>
#include <vector>

// Whether the collector's reader reads bytes as a mapping: the text parses and its
// top level is an object (or null, which it takes as an empty mapping).
bool IsReadableMapping(const std::string& bytes);

struct MappingRewrite {
    // The new file.
    std::string bytes;
    // The old file is one the collector cannot read (or was not given to be read):
    // it is to be kept aside, and bytes is a file of its own.
    bool replacesUnreadable = false;
};

// The mapping file after a run that found entries (install key -> JSON text of the
// array of its directories; a key given twice keeps its first text, an empty key
// is dropped), given the old file's bytes (null: there is none, or it is too large
// to be read, which counts as unreadable).
//
// A readable old file is kept byte for byte (byte order mark, comments, number
// texts, other sections, everything after its top-level value) except for two
// kinds of text: the value of each top-level member "discovered", which becomes an
// object holding exactly the entries, and each member of another section whose
// name (as the reader decodes it) is one of the entries' keys, which is cut out of
// its section, so that no section before "discovered" can shadow a discovered
// directory. Where there is no "discovered", one is added; a top level of null
// becomes an object holding it. New text uses the file's line ends and the layout
// the collector's own writer uses; a new file, and one that replaces an unreadable
// file, is laid out as that writer lays it out, with CR LF.
//
// Whatever the result is, the collector reads it back: "discovered" holds exactly
// the entries, no other section holds one of their keys, every other top-level
// member reads as before, and the same run over it gives the same bytes. Should a
// rewrite of a readable file ever not read back so, the old file is taken as
// unreadable instead (kept aside, a file of its own written), never written in part.
MappingRewrite RewriteMapping(const std::string* existing,
                              const std::vector<std::pair<std::string, std::string>>& entries);
