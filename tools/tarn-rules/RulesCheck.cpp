// The check's frame: the bytes, the plug-in's reading of them, the text as
// written, and the top of the document.
#include "RulesCheck.h"

#include "NearestName.h"
#include "RulesChecker.h"
#include "common/SoftFailure.h"
#include "common/TextConvert.h"
#include "common/Utf8Repair.h"
#include "PluginView.h"


namespace {

std::string Plural(size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string Quoted(const std::string& text)
{
    const std::string valid = ReplaceInvalidUtf8(text);
    std::string out = "\"";
    for (char c : valid) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string JsonTypeName(const Json::Value& value)
{
    switch (value.type()) {
    case Json::nullValue:
        return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
        return "a number";
    case Json::stringValue:
        return "a string";
    case Json::booleanValue:
        return "a boolean";
    case Json::arrayValue:
        return "an array";
    case Json::objectValue:
    default:
        return "an object";
    }
}

std::string Utf8Of(const std::wstring& text)
{
    return ToNarrowString(text.c_str(), CP_UTF8);
}

RulesChecker::RulesChecker(const std::string& bytes) : source_(bytes)
{
    types_ = PluginTypeTable();
}

std::string RulesChecker::TypeNameOf(int code) const
{
    for (const auto& type : types_) {
        if (type.second == code) {
            return Utf8Of(type.first);
        }
    }
    return std::string();
}

std::string RulesChecker::TypeTableText() const
{
    std::map<int, std::string> byCode;
    for (const auto& type : types_) {
        byCode[type.second] = Utf8Of(type.first);
    }
    std::string text;
    for (const auto& entry : byCode) {
        text += (text.empty() ? "" : ", ") + std::to_string(entry.first) + " " + entry.second;
    }
    return text;
}

ProblemList RulesChecker::Run()
{
    if (!CheckEncoding()) {
        return problems_;
    }
    if (!ReadAsPlugin()) {
        return problems_;
    }
    written_ = ScanWrittenMembers(source_.ReaderText());
    CheckTrailingText();
    CheckDuplicateMembers();
    CheckRoot();
    return problems_;
}

bool RulesChecker::CheckEncoding()
{
    const EncodingFinding finding = FindEncoding(source_.Bytes());
    if (finding.kind == EncodingFinding::kWideEncoding) {
        TextPosition start;
        start.line = 1;
        start.column = 1;
        problems_.Add("not-utf8", start,
                      "the file is " + finding.description +
                          "; the plug-in reads rules files as UTF-8 and reads nothing of this one: save it as UTF-8");
        return false;
    }
    if (finding.kind == EncodingFinding::kInvalidUtf8) {
        problems_.Add("invalid-utf8", source_.AtFileOffset(finding.firstOffset),
                      Plural(finding.invalidCount, "byte sequence is", "byte sequences are") +
                          " not UTF-8, the first one here; the plug-in reads each as a replacement character: "
                          "save the file as UTF-8");
    }
    return true;
}

bool RulesChecker::ReadAsPlugin()
{
    // The plug-in's reading: the default reader, comments allowed and kept, any
    // root, on the text its file reading makes.
    Json::Reader reader;
    parsed_ = FailSoftly(false, [&] { return reader.parse(source_.ReaderText(), document_, true); });
    if (parsed_) {
        return true;
    }

    TextPosition position;
    std::string fault = "the reader stops here";
    const std::vector<Json::Reader::StructuredError> errors = reader.getStructuredErrors();
    if (!errors.empty()) {
        position = source_.AtReaderOffset(static_cast<size_t>(errors.front().offset_start));
        fault = errors.front().message;
    }
    if (SkipBlanksAndComments(source_.ReaderText(), 0) == source_.ReaderText().size()) {
        problems_.Add("json-syntax", position, "the file holds no JSON document: the plug-in reads no subjects");
        return false;
    }

    // What the plug-in still takes from the part it read: its entries, and no
    // "mapping", which it reads only from a file that parsed to its end.
    size_t entries = 0;
    size_t withVariable = 0;
    for (const DBSubject& subject : PluginEntries(document_)) {
        ++entries;
        if (subject.proc.find(L'%') != std::wstring::npos) {
            ++withVariable;
        }
    }
    std::string use;
    if (entries == 0) {
        use = "no subject entry was read before this point, so the plug-in reads no subjects at all";
    } else {
        use = "the plug-in still uses the " + Plural(entries, "entry", "entries") +
              " read before this point, and no \"mapping\" at all";
        if (withVariable > 0) {
            use += ", so the " + Plural(withVariable, "entry", "entries") + " with a variable in \"proc\" " +
                   (withVariable == 1 ? "is" : "are") + " dropped as well";
        }
    }
    problems_.Add("json-syntax", position, "the text is not JSON (with comments) here: " + fault + "; " + use);
    return false;
}

void RulesChecker::CheckTrailingText()
{
    const std::string& text = source_.ReaderText();
    const size_t end = static_cast<size_t>(document_.getOffsetLimit());
    const size_t after = SkipBlanksAndComments(text, end);
    if (after >= text.size()) {
        return;
    }
    problems_.Add("trailing-text", source_.AtReaderOffset(after),
                  "text after the end of the document, " + Quoted(text.substr(after, 20)) +
                      ", is ignored by the reader: an extra closing bracket, or a second document?");
}

void RulesChecker::CheckDuplicateMembers()
{
    for (const auto& object : written_) {
        std::map<std::string, size_t> first;
        for (const WrittenMember& member : object.second) {
            const auto seen = first.find(member.name);
            if (seen == first.end()) {
                first[member.name] = member.offset;
                continue;
            }
            const TextPosition earlier = source_.AtReaderOffset(seen->second);
            problems_.Add("duplicate-member", source_.AtReaderOffset(member.offset),
                          "member " + Quoted(member.name) + " is repeated in this object (first at line " +
                              std::to_string(earlier.line) + ", column " + std::to_string(earlier.column) +
                              "); the reader keeps only the last value, so the earlier one is not read");
            seen->second = member.offset;
        }
    }
}

TextPosition RulesChecker::At(const Json::Value& value) const
{
    return source_.AtReaderOffset(static_cast<size_t>(value.getOffsetStart()));
}

TextPosition RulesChecker::AtMember(const Json::Value& object, const std::string& name) const
{
    const auto found = written_.find(static_cast<size_t>(object.getOffsetStart()));
    if (found != written_.end()) {
        for (auto member = found->second.rbegin(); member != found->second.rend(); ++member) {
            if (member->name == name) {
                return source_.AtReaderOffset(member->offset);
            }
        }
    }
    return object.isObject() && object.isMember(name) ? At(object[name]) : At(object);
}

TextPosition RulesChecker::AtInString(const Json::Value& value, size_t index) const
{
    if (!value.isString() || index == std::string::npos) {
        return At(value);
    }
    const std::string text = value.asString();
    const size_t quote = source_.FileOffset(static_cast<size_t>(value.getOffsetStart()));
    const std::string& bytes = source_.Bytes();
    const bool plain = quote < bytes.size() && bytes.compare(quote + 1, text.size(), text) == 0 &&
                       quote + 1 + text.size() < bytes.size() && bytes[quote + 1 + text.size()] == '"';
    return plain && index <= text.size() ? source_.AtFileOffset(quote + 1 + index) : At(value);
}

TextPosition RulesChecker::AtMissing(const Json::Value& object, const std::string& name, std::string& note) const
{
    for (const std::string& written : object.getMemberNames()) {
        if (!NearMiss(written, {name}).empty()) {
            note = " (" + Quoted(written) + " is not read; did you mean " + Quoted(name) + "?)";
            return AtMember(object, written);
        }
    }
    note.clear();
    return At(object);
}

void RulesChecker::CheckUnknownMembers(const Json::Value& object, const std::vector<std::string>& known,
                                       const char* where)
{
    for (const std::string& name : object.getMemberNames()) {
        bool isKnown = false;
        for (const std::string& k : known) {
            isKnown = isKnown || k == name;
        }
        if (isKnown) {
            continue;
        }
        std::string message = "member " + Quoted(name) + " " + where + " is not read by the plug-in";
        const std::string near = NearMiss(name, known);
        if (!near.empty()) {
            message += "; did you mean " + Quoted(near) + "?";
        }
        problems_.Add("unknown-member", AtMember(object, name), message);
    }
}

void RulesChecker::CheckRoot()
{
    if (!document_.isObject()) {
        problems_.Add("wrong-type", At(document_),
                      "the document is " + JsonTypeName(document_) +
                          ", not an object: the plug-in reads no subjects from it");
        return;
    }
    CheckUnknownMembers(document_, {"None", "mapping"}, "at the top");
    ReadMapping();

    std::string note;
    if (!document_.isMember("None")) {
        const TextPosition position = AtMissing(document_, "None", note);
        problems_.Add("missing-member", position,
                      "the document has no \"None\" member" + note + ": the plug-in reads no subjects from it");
    } else if (!document_["None"].isArray()) {
        problems_.Add("wrong-type", AtMember(document_, "None"),
                      "\"None\" is " + JsonTypeName(document_["None"]) +
                          ", not an array of groups: the plug-in reads no subjects from it");
    } else {
        CheckGroups(document_["None"]);
    }
    CheckMappingUse();
}

RulesCheckReport CheckRules(const std::string& bytes)
{
    RulesChecker checker(bytes);
    const ProblemList problems = checker.Run();
    RulesCheckReport report;
    report.problems = problems.Sorted();
    report.errors = problems.Count(Severity::kError);
    report.warnings = problems.Count(Severity::kWarning);
    return report;
}
