#include "WrittenMembers.h"

#include "common/SoftFailure.h"

#include <json/json.h>

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The offset just past the string token that starts at offset (its opening
// quote); text.size() when it is not closed.
size_t StringEnd(const std::string& text, size_t offset)
{
    for (size_t i = offset + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The token's text as a string value, decoded by the same reader the plug-in
// uses, so that escaped names compare as the reader compares them.
std::string DecodeString(const std::string& token)
{
    std::string decoded;
    const bool read = FailSoftly(false, [&] {
        Json::Reader reader;
        Json::Value value;
        if (!reader.parse(token, value, false) || !value.isString()) {
            return false;
        }
        decoded = value.asString();
        return true;
    });
    if (read) {
        return decoded;
    }
    return token.size() >= 2 ? token.substr(1, token.size() - 2) : token;
}

struct Frame {
    bool object;
    bool expectName;
    size_t start;
};

}  // namespace

size_t SkipBlanksAndComments(const std::string& text, size_t offset)
{
    size_t i = offset;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            // To the end of the line: LF, or CR (with an LF after it).
            i += 2;
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') {
                ++i;
            }
        } else if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

WrittenObjects ScanWrittenMembers(const std::string& text)
{
    WrittenObjects objects;
    std::vector<Frame> frames;
    size_t i = SkipBlanksAndComments(text, 0);
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const size_t end = StringEnd(text, i);
            if (!frames.empty() && frames.back().object && frames.back().expectName) {
                objects[frames.back().start].push_back(WrittenMember{DecodeString(text.substr(i, end - i)), i});
                frames.back().expectName = false;
            }
            i = end;
        } else if (c == '{') {
            frames.push_back(Frame{true, true, i});
            objects[i];
            ++i;
        } else if (c == '[') {
            frames.push_back(Frame{false, false, i});
            ++i;
        } else if (c == '}' || c == ']') {
            if (!frames.empty()) {
                frames.pop_back();
            }
            ++i;
            if (frames.empty()) {
                break;  // the root value ends here
            }
        } else if (c == ',') {
            if (!frames.empty() && frames.back().object) {
                frames.back().expectName = true;
            }
            ++i;
        } else {
            ++i;
        }
        i = SkipBlanksAndComments(text, i);
    }
    return objects;
}
