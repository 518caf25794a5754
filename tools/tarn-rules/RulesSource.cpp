#include "RulesSource.h"

#include "common/Utf8Repair.h"

#include <algorithm>
#include <utility>

namespace {

const char kUtf8Mark[] = "\xEF\xBB\xBF";

bool StartsWith(const std::string& bytes, const char* prefix, size_t length)
{
    return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// UTF-16 without its mark shows as a zero byte beside nearly every ASCII
// character; the side of the zero gives the byte order.
std::string WideWithoutMark(const std::string& bytes)
{
    if (bytes.size() < 2 || bytes.find('\0') == std::string::npos) {
        return std::string();
    }
    size_t zerosEven = 0;
    size_t zerosOdd = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            ++((i % 2 == 0) ? zerosEven : zerosOdd);
        }
    }
    const size_t half = bytes.size() / 2;
    if (zerosOdd * 2 >= half && zerosOdd > zerosEven) {
        return "UTF-16 LE without a byte order mark";
    }
    if (zerosEven * 2 >= half && zerosEven > zerosOdd) {
        return "UTF-16 BE without a byte order mark";
    }
    return std::string();
}

}  // namespace

RulesSource::RulesSource(std::string bytes) : bytes_(std::move(bytes))
{
    // The reader's text, as the plug-in's file reading makes it.
    markLength_ = StartsWith(bytes_, kUtf8Mark, 3) ? 3 : 0;
    text_.reserve(bytes_.size());
    for (size_t i = markLength_; i < bytes_.size(); ++i) {
        if (bytes_[i] == '\r' && i + 1 < bytes_.size() && bytes_[i + 1] == '\n') {
            joinedLineFeeds_.push_back(text_.size());
            continue;
        }
        text_.push_back(bytes_[i]);
    }

    lineStarts_.push_back(0);
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (bytes_[i] == '\n' || (bytes_[i] == '\r' && (i + 1 == bytes_.size() || bytes_[i + 1] != '\n'))) {
            lineStarts_.push_back(i + 1);
        }
    }
}

size_t RulesSource::FileOffset(size_t readerOffset) const
{
    if (readerOffset >= text_.size()) {
        return bytes_.size();
    }
    const size_t joinedBefore = static_cast<size_t>(
        std::upper_bound(joinedLineFeeds_.begin(), joinedLineFeeds_.end(), readerOffset) - joinedLineFeeds_.begin());
    return readerOffset + markLength_ + joinedBefore;
}

TextPosition RulesSource::AtFileOffset(size_t fileOffset) const
{
    fileOffset = std::min(fileOffset, bytes_.size());
    const auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), fileOffset);
    const size_t lineIndex = static_cast<size_t>(next - lineStarts_.begin()) - 1;
    size_t start = lineStarts_[lineIndex];
    if (lineIndex == 0) {
        start = std::min(markLength_, fileOffset);  // the mark is not a character of the line
    }
    int column = 1;
    for (size_t i = start; i < fileOffset; ++i) {
        if (!IsContinuation(static_cast<unsigned char>(bytes_[i]))) {
            ++column;
        }
    }
    TextPosition position;
    position.line = static_cast<int>(lineIndex) + 1;
    position.column = column;
    return position;
}

EncodingFinding FindEncoding(const std::string& bytes)
{
    EncodingFinding finding;
    struct Mark {
        const char* bytes;
        size_t length;
        const char* description;
    };
    // The UTF-32 marks first: the UTF-16 LE mark begins the UTF-32 LE one.
    static const Mark kMarks[] = {
        {"\xFF\xFE\0\0", 4, "UTF-32 LE with a byte order mark"},
        {"\0\0\xFE\xFF", 4, "UTF-32 BE with a byte order mark"},
        {"\xFF\xFE", 2, "UTF-16 LE with a byte order mark"},
        {"\xFE\xFF", 2, "UTF-16 BE with a byte order mark"},
    };
    for (const Mark& mark : kMarks) {
        if (StartsWith(bytes, mark.bytes, mark.length)) {
            finding.kind = EncodingFinding::kWideEncoding;
            finding.description = mark.description;
            return finding;
        }
    }
    const std::string wide = WideWithoutMark(bytes);
    if (!wide.empty()) {
        finding.kind = EncodingFinding::kWideEncoding;
        finding.description = wide;
        return finding;
    }
    const std::vector<size_t> invalid = FindInvalidUtf8(bytes);
    if (!invalid.empty()) {
        finding.kind = EncodingFinding::kInvalidUtf8;
        finding.firstOffset = invalid.front();
        finding.invalidCount = invalid.size();
    }
    return finding;
}

bool HasNonAscii(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}
