#pragma once

// The checker's own reading of a JSON text, for positions only: where each
// object's member names stand, every one of them, including the names that the
// plug-in's reader collapses when an object repeats them (it keeps the last value
// only). It does not build values and does not judge the text: it is run on text
// that the reader accepted, and what the text means is the reader's business.
//
// The scan knows what the reader knows about JSON with comments: strings with
// backslash escapes, "//" comments to the end of the line and "/*" comments to
// the next "*/". It keeps no recursion, so nesting depth costs no stack.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct WrittenMember {
    std::string name;  // decoded as the reader decodes it
    size_t offset;     // of the name's opening quote, in the text scanned
};

// Object start offset (its "{") -> its member names, in text order.
using WrittenObjects = std::map<size_t, std::vector<WrittenMember>>;

WrittenObjects ScanWrittenMembers(const std::string& text);

// The offset of the first character at or after offset that is neither
// whitespace nor part of a comment; text.size() when there is none.
size_t SkipBlanksAndComments(const std::string& text, size_t offset);
