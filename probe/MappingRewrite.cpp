#include "MappingRewrite.h"

#include "common/JsonHelpers.h"

#include <json/json.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

const char kSection[] = "discovered";

// The reader's depth limit: a deeper text does not read, so it is never walked.
constexpr int kMaxDepth = 1000;

// The text the collector's reader parses, with the way back to the file's bytes:
// a byte order mark dropped in front, and a CR dropped before some LFs.
struct ReaderText {
    std::string text;
    std::size_t mark = 0;
    std::vector<std::size_t> droppedCr;  // positions in text of the LFs that lost their CR

    explicit ReaderText(const std::string& bytes) : text(JsonFileText(bytes))
    {
        mark = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        std::size_t at = 0;
        for (std::size_t i = mark; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                droppedCr.push_back(at);
                continue;
            }
            ++at;
        }
    }

    // The position in the file's bytes of a boundary in text. A boundary just
    // before an LF that lost its CR lies before that CR, so a CR LF pair is never
    // split.
    std::size_t InFile(std::size_t at) const
    {
        return mark + at + static_cast<std::size_t>(std::lower_bound(droppedCr.begin(), droppedCr.end(), at) -
                                                    droppedCr.begin());
    }
};

// A member of an object as the walk found it; positions are in the reader's text.
struct Member {
    std::size_t nameStart = 0;
    std::size_t valueStart = 0;
    std::size_t valueEnd = 0;
    // The token that separates it from the next member: a "," or, after a
    // comment, whatever token the reader takes in its place; none for the last.
    std::size_t separatorStart = std::string::npos;
    std::size_t separatorEnd = std::string::npos;
    std::string name;   // decoded as the reader decodes it
    bool isObject = false;
    bool isNull = false;
    // For an object value: its members (recorded for the top level and the
    // sections), and where the text after its "{" begins.
    std::vector<Member> members;
    std::size_t openEnd = 0;
};

// A walk over the text that takes exactly the steps jsoncpp's Reader (default
// features: comments allowed, any root, no numeric keys, no dropped null
// placeholders) takes, quirks included: a token that follows a comment after a
// member's value stands for the separator, a "}" right after the separator of a
// member named "" ends the object, a zero byte ends the text, and nothing after the
// top-level value is looked at. It is only run over a text that reader has read, so
// it sees what the reader saw; it records where the members of the top level and of
// the sections lie.
class Walker {
public:
    explicit Walker(const std::string& text) : t_(text) {}

    bool Root(Member& root) { return ReadValue(0, &root); }

private:
    enum class Type {
        ObjectBegin, ObjectEnd, ArrayBegin, ArrayEnd, String, Number, True, False, Null,
        ArraySeparator, MemberSeparator, Comment, EndOfStream, Error
    };
    struct Token {
        Type type = Type::Error;
        std::size_t start = 0;
        std::size_t end = 0;
    };

    char GetNextChar() { return cur_ == t_.size() ? '\0' : t_[cur_++]; }

    void SkipSpaces()
    {
        while (cur_ != t_.size() && (t_[cur_] == ' ' || t_[cur_] == '\t' || t_[cur_] == '\r' || t_[cur_] == '\n')) {
            ++cur_;
        }
    }

    bool Match(const char* pattern, std::size_t length)
    {
        if (t_.size() - cur_ < length || t_.compare(cur_, length, pattern) != 0) {
            return false;
        }
        cur_ += length;
        return true;
    }

    bool ReadCStyleComment()
    {
        while (cur_ + 1 < t_.size()) {
            const char c = GetNextChar();
            if (c == '*' && t_[cur_] == '/') {
                break;
            }
        }
        return GetNextChar() == '/';
    }

    void ReadCppStyleComment()
    {
        while (cur_ != t_.size()) {
            const char c = GetNextChar();
            if (c == '\n') {
                break;
            }
            if (c == '\r') {
                if (cur_ != t_.size() && t_[cur_] == '\n') {
                    GetNextChar();
                }
                break;
            }
        }
    }

    bool ReadComment()
    {
        const char c = GetNextChar();
        if (c == '*') {
            return ReadCStyleComment();
        }
        if (c == '/') {
            ReadCppStyleComment();
            return true;
        }
        return false;
    }

    void ReadNumber()
    {
        std::size_t p = cur_;
        const auto next = [&]() {
            cur_ = p;
            return p < t_.size() ? t_[p++] : '\0';
        };
        char c = '0';  // the first character is taken already
        while (c >= '0' && c <= '9') {
            c = next();
        }
        if (c == '.') {
            c = next();
            while (c >= '0' && c <= '9') {
                c = next();
            }
        }
        if (c == 'e' || c == 'E') {
            c = next();
            if (c == '+' || c == '-') {
                c = next();
            }
            while (c >= '0' && c <= '9') {
                c = next();
            }
        }
    }

    bool ReadString()
    {
        char c = '\0';
        while (cur_ != t_.size()) {
            c = GetNextChar();
            if (c == '\\') {
                GetNextChar();
            } else if (c == '"') {
                break;
            }
        }
        return c == '"';
    }

    bool ReadToken(Token& token)
    {
        SkipSpaces();
        token.start = cur_;
        const char c = GetNextChar();
        bool ok = true;
        switch (c) {
        case '{': token.type = Type::ObjectBegin; break;
        case '}': token.type = Type::ObjectEnd; break;
        case '[': token.type = Type::ArrayBegin; break;
        case ']': token.type = Type::ArrayEnd; break;
        case '"': token.type = Type::String; ok = ReadString(); break;
        case '/': token.type = Type::Comment; ok = ReadComment(); break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        case '-': token.type = Type::Number; ReadNumber(); break;
        case 't': token.type = Type::True; ok = Match("rue", 3); break;
        case 'f': token.type = Type::False; ok = Match("alse", 4); break;
        case 'n': token.type = Type::Null; ok = Match("ull", 3); break;
        case ',': token.type = Type::ArraySeparator; break;
        case ':': token.type = Type::MemberSeparator; break;
        case '\0': token.type = Type::EndOfStream; break;
        default: ok = false; break;
        }
        if (!ok) {
            token.type = Type::Error;
        }
        token.end = cur_;
        return ok;
    }

    void SkipCommentTokens(Token& token)
    {
        do {
            ReadToken(token);
        } while (token.type == Type::Comment);
    }

    // The name a string token stands for, decoded by the reader itself.
    bool DecodeName(const Token& token, std::string& name) const
    {
        const auto inner = t_.begin() + static_cast<std::ptrdiff_t>(token.start + 1);
        const auto innerEnd = t_.begin() + static_cast<std::ptrdiff_t>(token.end - 1);
        if (std::find(inner, innerEnd, '\\') == innerEnd) {
            name.assign(t_, token.start + 1, token.end - token.start - 2);
            return true;
        }
        Json::Value decoded;
        Json::Reader reader;
        if (!reader.parse(t_.data() + token.start, t_.data() + token.end, decoded, false) || !decoded.isString()) {
            return false;
        }
        name = decoded.asString();
        return true;
    }

    // out, when not null, receives the value's place; members are recorded down
    // to the sections (level 1).
    bool ReadValue(int level, Member* out)
    {
        if (level >= kMaxDepth) {
            return false;
        }
        Token token;
        SkipCommentTokens(token);
        if (out != nullptr) {
            out->valueStart = token.start;
        }
        bool ok = true;
        switch (token.type) {
        case Type::ObjectBegin:
            if (out != nullptr) {
                out->isObject = true;
                out->openEnd = token.end;
            }
            ok = ReadObject(level, out != nullptr && level <= 1 ? &out->members : nullptr);
            break;
        case Type::ArrayBegin:
            ok = ReadArray(level);
            break;
        case Type::Null:
            if (out != nullptr) {
                out->isNull = true;
            }
            break;
        case Type::Number:
        case Type::String:
        case Type::True:
        case Type::False:
            break;
        default:
            return false;
        }
        if (out != nullptr) {
            out->valueEnd = cur_;
        }
        return ok;
    }

    bool ReadObject(int level, std::vector<Member>* members)
    {
        Token tokenName;
        bool emptyName = true;  // of the member before; none yet
        while (ReadToken(tokenName)) {
            bool initialTokenOk = true;
            while (tokenName.type == Type::Comment && initialTokenOk) {
                initialTokenOk = ReadToken(tokenName);
            }
            if (!initialTokenOk) {
                break;
            }
            if (tokenName.type == Type::ObjectEnd && emptyName) {
                return true;
            }
            if (tokenName.type != Type::String) {
                break;
            }
            emptyName = tokenName.end - tokenName.start == 2;
            Member member;
            member.nameStart = tokenName.start;
            if (members != nullptr && !DecodeName(tokenName, member.name)) {
                return false;
            }
            Token colon;
            if (!ReadToken(colon) || colon.type != Type::MemberSeparator) {
                return false;
            }
            if (!ReadValue(level + 1, members != nullptr ? &member : nullptr)) {
                return false;
            }
            Token comma;
            if (!ReadToken(comma) ||
                (comma.type != Type::ObjectEnd && comma.type != Type::ArraySeparator && comma.type != Type::Comment)) {
                return false;
            }
            bool finalizeTokenOk = true;
            while (comma.type == Type::Comment && finalizeTokenOk) {
                finalizeTokenOk = ReadToken(comma);
            }
            if (comma.type != Type::ObjectEnd) {
                member.separatorStart = comma.start;
                member.separatorEnd = comma.end;
            }
            if (members != nullptr) {
                members->push_back(std::move(member));
            }
            if (comma.type == Type::ObjectEnd) {
                return true;
            }
        }
        return false;
    }

    bool ReadArray(int level)
    {
        SkipSpaces();
        if (cur_ != t_.size() && t_[cur_] == ']') {
            Token endArray;
            ReadToken(endArray);
            return true;
        }
        for (;;) {
            if (!ReadValue(level + 1, nullptr)) {
                return false;
            }
            Token token;
            bool ok = ReadToken(token);
            while (token.type == Type::Comment && ok) {
                ok = ReadToken(token);
            }
            if (!ok || (token.type != Type::ArraySeparator && token.type != Type::ArrayEnd)) {
                return false;
            }
            if (token.type == Type::ArrayEnd) {
                return true;
            }
        }
    }

    const std::string& t_;
    std::size_t cur_ = 0;
};

// text as a JSON string, as the collector's writer quotes it.
std::string Quote(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\b': quoted += "\\b"; break;
        case '\f': quoted += "\\f"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                quoted += "\\u00";
                quoted += kHex[(c >> 4) & 0xF];
                quoted += kHex[c & 0xF];
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// The section's value: an object of the entries, laid out as the collector's
// writer lays out a member of the top level.
std::string SectionText(const Entries& entries, const std::string& lineEnd)
{
    if (entries.empty()) {
        return "{}";
    }
    std::string text = "{" + lineEnd;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += "      " + Quote(entries[i].first) + " : " + Quote(entries[i].second);
        text += (i + 1 < entries.size() ? "," : "") + lineEnd;
    }
    return text + "   }";
}

std::string FreshFile(const Entries& entries, const std::string& lineEnd)
{
    return "{" + lineEnd + "   \"" + kSection + "\" : " + SectionText(entries, lineEnd) + lineEnd + "}" + lineEnd;
}

// CR LF unless the file ends its lines with LF alone (it has an LF and no CR LF).
// What the rewrite adds keeps that so, and its cuts never split a CR LF, so the
// rewritten file gives the same answer.
std::string LineEnd(const std::string* bytes)
{
    if (bytes == nullptr || bytes->find('\n') == std::string::npos || bytes->find("\r\n") != std::string::npos) {
        return "\r\n";
    }
    return "\n";
}

struct Edit {
    std::size_t start;  // in the reader's text
    std::size_t end;
    std::string text;
};

// The cuts that take the members named by a key out of one section. A run of cut
// members goes with the text up to the next kept member's name. A run that ends
// the section goes with the separator after the kept member before it, and the
// comments on either side of that separator stay, so that what follows the last
// kept member is comments and the section's own closing text. (A cut member's name
// is never empty, so that closing text holds no separator.)
void CutMembers(const Member& section, const std::set<std::string>& keys, std::vector<Edit>& edits)
{
    const std::vector<Member>& members = section.members;
    std::size_t i = 0;
    while (i < members.size()) {
        if (keys.count(members[i].name) == 0) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < members.size() && keys.count(members[last + 1].name) != 0) {
            ++last;
        }
        if (last + 1 < members.size()) {
            edits.push_back({members[i].nameStart, members[last + 1].nameStart, std::string()});
        } else {
            if (i > 0) {
                edits.push_back({members[i - 1].separatorStart, members[i - 1].separatorEnd, std::string()});
            }
            edits.push_back({members[i].nameStart, members[last].valueEnd, std::string()});
        }
        i = last + 1;
    }
}

// Whether out reads back as the rewrite promises, against the old top level when
// there was a readable one.
bool ReadsBack(const std::string& out, const Entries& entries, const Json::Value* before)
{
    Json::Value after;
    if (!ParseJsonString(JsonFileText(out), after) || !after.isObject()) {
        return false;
    }
    const Json::Value& section = after[kSection];
    if (!section.isObject() || section.size() != entries.size()) {
        return false;
    }
    for (const auto& entry : entries) {
        const Json::Value& value = section[entry.first];
        if (!value.isString() || value.asString() != entry.second) {
            return false;
        }
    }
    for (const std::string& name : after.getMemberNames()) {
        if (name == kSection) {
            continue;
        }
        Json::Value expected = before != nullptr && before->isObject() ? (*before)[name] : Json::Value();
        if (expected.isObject()) {
            for (const auto& entry : entries) {
                expected.removeMember(entry.first);
            }
        }
        if (before == nullptr || !before->isMember(name) || !(after[name] == expected)) {
            return false;
        }
    }
    if (before != nullptr && before->isObject()) {
        for (const std::string& name : before->getMemberNames()) {
            if (!after.isMember(name)) {
                return false;
            }
        }
    }
    return true;
}

// The rewrite of a readable file, or false when the walk does not find the shape
// the reader found.
bool RewriteReadable(const std::string& bytes, const Entries& entries, std::string& out)
{
    const ReaderText text(bytes);
    Member root;
    Walker walker(text.text);
    if (!walker.Root(root) || (!root.isObject && !root.isNull)) {
        return false;
    }
    const std::string lineEnd = LineEnd(&bytes);
    const std::string section = SectionText(entries, lineEnd);
    std::vector<Edit> edits;
    if (root.isNull) {
        const std::string object = "{" + lineEnd + "   \"" + kSection + "\" : " + section + lineEnd + "}";
        edits.push_back({root.valueStart, root.valueEnd, object});
    } else {
        std::set<std::string> keys;
        for (const auto& entry : entries) {
            keys.insert(entry.first);
        }
        bool found = false;
        for (const Member& member : root.members) {
            if (member.name == kSection) {
                edits.push_back({member.valueStart, member.valueEnd, section});
                found = true;
            } else if (member.isObject) {
                CutMembers(member, keys, edits);
            }
        }
        if (!found) {
            const std::string added = "\"" + std::string(kSection) + "\" : " + section;
            if (root.members.empty()) {
                edits.push_back({root.openEnd, root.openEnd, lineEnd + "   " + added + lineEnd});
            } else if (root.members.back().name.empty()) {
                // After a member named "" the reader takes a separator before "}":
                // the section goes in front, where a separator follows it.
                edits.push_back({root.openEnd, root.openEnd, lineEnd + "   " + added + ","});
            } else {
                const std::size_t at = root.members.back().valueEnd;
                edits.push_back({at, at, "," + lineEnd + "   " + added});
            }
        }
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    out.clear();
    out.reserve(bytes.size() + section.size() + 64);
    std::size_t copied = 0;
    for (const Edit& edit : edits) {
        const std::size_t start = text.InFile(edit.start);
        const std::size_t end = text.InFile(edit.end);
        if (start < copied || end < start) {
            return false;  // edits never overlap; if they did, nothing is written
        }
        out.append(bytes, copied, start - copied);
        out += edit.text;
        copied = end;
    }
    out.append(bytes, copied, std::string::npos);
    return true;
}

}  // namespace

bool IsReadableMapping(const std::string& bytes)
{
    Json::Value document;
    return ParseJsonString(JsonFileText(bytes), document) && (document.isObject() || document.isNull());
}

MappingRewrite RewriteMapping(const std::string* existing, const Entries& given)
{
    // Each key once, with the first value given for it; no key is empty (the
    // collector never looks one up).
    Entries entries;
    std::set<std::string> seen;
    for (const auto& entry : given) {
        if (!entry.first.empty() && seen.insert(entry.first).second) {
            entries.push_back(entry);
        }
    }
    MappingRewrite result;
    if (existing != nullptr) {
        Json::Value before;
        if (ParseJsonString(JsonFileText(*existing), before) && (before.isObject() || before.isNull()) &&
            RewriteReadable(*existing, entries, result.bytes) && ReadsBack(result.bytes, entries, &before)) {
            return result;
        }
    }
    result.replacesUnreadable = existing != nullptr;
    result.bytes = FreshFile(entries, LineEnd(nullptr));
    return result;
}
