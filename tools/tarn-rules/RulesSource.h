#pragma once

// One rules file as the checker sees it: its bytes as stored, the text that the
// plug-in's reader parses, and positions in the file for both.
//
// The plug-in reads the file in text mode after one leading UTF-8 byte order
// mark: the mark is dropped and each CR LF pair becomes LF. The reader's offsets
// (jsoncpp's, and the member scan's) count in that text; problems are reported at
// lines and columns of the file as stored, which is what an editor shows.
#include <cstddef>
#include <string>
#include <vector>

// A place in the file: line and column from 1, columns counted in characters.
// 0 for both when the place is not known.
struct TextPosition {
    int line = 0;
    int column = 0;
};

class RulesSource {
public:
    explicit RulesSource(std::string bytes);

    const std::string& Bytes() const { return bytes_; }
    // What the plug-in's reader is given.
    const std::string& ReaderText() const { return text_; }

    // The byte of the stored file at which the reader's text has offset; the end
    // of the file for an offset past the end.
    size_t FileOffset(size_t readerOffset) const;

    TextPosition AtFileOffset(size_t fileOffset) const;
    TextPosition AtReaderOffset(size_t readerOffset) const { return AtFileOffset(FileOffset(readerOffset)); }

private:
    std::string bytes_;
    std::string text_;
    size_t markLength_ = 0;
    std::vector<size_t> joinedLineFeeds_;  // reader offsets of the LFs that lost their CR
    std::vector<size_t> lineStarts_;       // file offsets; LF, CR LF and a lone CR end a line
};

// What the stored bytes are as text.
struct EncodingFinding {
    enum Kind {
        kUtf8,          // valid UTF-8 throughout (with or without a byte order mark)
        kWideEncoding,  // UTF-16 or UTF-32, with or without a byte order mark
        kInvalidUtf8,   // byte sequences that are not UTF-8
    };
    Kind kind = kUtf8;
    std::string description;   // for kWideEncoding: "UTF-16 LE with a byte order mark" and the like
    size_t firstOffset = 0;    // file offset of the first invalid sequence
    size_t invalidCount = 0;   // number of invalid sequences
};

EncodingFinding FindEncoding(const std::string& bytes);

// Whether text holds any byte above 0x7F.
bool HasNonAscii(const std::string& text);
