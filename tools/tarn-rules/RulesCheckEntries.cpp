// The groups of "None" and their subject entries: members, the type, the signer
// names and the process path, with what the plug-in keeps of each entry.
#include "NearestName.h"
#include "PluginView.h"
#include "RulesChecker.h"
#include "common/TextConvert.h"
#include "pathvars/TextCase.h"

#include <algorithm>

namespace {

// Blanks at an end of a signer name: ASCII white space, the no-break space and
// the ideographic space.
size_t BlankLengthAt(const std::string& text, size_t offset)
{
    const char c = text[offset];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
        return 1;
    }
    if (text.compare(offset, 2, "\xC2\xA0") == 0) {
        return 2;
    }
    if (text.compare(offset, 3, "\xE3\x80\x80") == 0) {
        return 3;
    }
    return 0;
}

std::string TrimBlanksOf(const std::string& text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t length = BlankLengthAt(text, begin);
        if (length == 0) {
            break;
        }
        begin += length;
    }
    size_t end = text.size();
    for (;;) {
        size_t length = 0;
        for (size_t n = 1; n <= 3 && n <= end - begin; ++n) {
            if (BlankLengthAt(text, end - n) == n) {
                length = n;
                break;
            }
        }
        if (length == 0) {
            break;
        }
        end -= length;
    }
    return text.substr(begin, end - begin);
}

bool IsAbsolute(const std::string& path)
{
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    const bool share = path.compare(0, 2, "\\\\") == 0;
    return drive || share;
}

std::string WithBackslashes(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

}  // namespace

void RulesChecker::CheckGroups(const Json::Value& groups)
{
    for (Json::ArrayIndex g = 0; g < groups.size(); ++g) {
        const Json::Value& group = groups[g];
        if (!group.isObject()) {
            problems_.Add("wrong-type", At(group),
                          "a group of \"None\" is " + JsonTypeName(group) +
                              ", not an object: the plug-in reads no entries from it");
            continue;
        }
        // "group" names a group for its readers; the plug-in reads only "subject".
        CheckUnknownMembers(group, {"subject", "group"}, "in a group");
        std::string note;
        if (!group.isMember("subject")) {
            const TextPosition position = AtMissing(group, "subject", note);
            problems_.Add("missing-member", position,
                          "this group has no \"subject\" array" + note + ": the plug-in reads no entries from it");
            continue;
        }
        const Json::Value& subject = group["subject"];
        if (!subject.isArray()) {
            problems_.Add("wrong-type", AtMember(group, "subject"),
                          "\"subject\" is " + JsonTypeName(subject) +
                              ", not an array of entries: the plug-in reads no entries from this group");
            continue;
        }
        for (Json::ArrayIndex e = 0; e < subject.size(); ++e) {
            CheckEntry(subject[e]);
        }
    }
}

void RulesChecker::CheckEntry(const Json::Value& entry)
{
    if (!entry.isObject()) {
        problems_.Add("wrong-type", At(entry),
                      "an entry of \"subject\" is " + JsonTypeName(entry) + ", not an object: the plug-in drops it");
        return;
    }
    const size_t errorsBefore = problems_.Count(Severity::kError);
    CheckUnknownMembers(entry, {"dbtype", "proc", "sign"}, "in an entry");

    int typeCode = -1;
    std::string typeName;
    std::string note;
    if (!entry.isMember("dbtype")) {
        const TextPosition position = AtMissing(entry, "dbtype", note);
        problems_.Add("missing-member", position, "this entry has no \"dbtype\"" + note + ": the plug-in drops it");
    } else if (!entry["dbtype"].isString()) {
        problems_.Add("wrong-type", AtMember(entry, "dbtype"),
                      "\"dbtype\" is " + JsonTypeName(entry["dbtype"]) + ", not a string: the plug-in drops the entry");
    } else {
        typeName = entry["dbtype"].asString();
        const std::wstring lower = LowerAsciiLetters(ToWideString(typeName.c_str(), CP_UTF8));
        const auto found = types_.find(lower);
        if (found != types_.end()) {
            typeCode = found->second;
            typeName = Utf8Of(found->first);
        } else {
            std::vector<std::string> names;
            for (const auto& type : types_) {
                names.push_back(Utf8Of(type.first));
            }
            problems_.Add("unknown-dbtype", At(entry["dbtype"]),
                          "\"dbtype\" " + Quoted(typeName) +
                              " is not a database type of the plug-in, so it drops the entry; the nearest is " +
                              Quoted(Nearest(Utf8Of(lower), names)) + " (the types are " + TypeTableText() + ")");
        }
    }

    if (!entry.isMember("proc")) {
        const TextPosition position = AtMissing(entry, "proc", note);
        problems_.Add("missing-member", position, "this entry has no \"proc\"" + note + ": the plug-in drops it");
    } else if (!entry["proc"].isString()) {
        problems_.Add("wrong-type", AtMember(entry, "proc"),
                      "\"proc\" is " + JsonTypeName(entry["proc"]) + ", not a string: the plug-in drops the entry");
    } else if (entry["proc"].asString().empty()) {
        problems_.Add("proc-empty", At(entry["proc"]), "\"proc\" is empty: the plug-in drops the entry");
    }

    if (!entry.isMember("sign")) {
        const TextPosition position = AtMissing(entry, "sign", note);
        problems_.Add("missing-member", position,
                      "this entry has no \"sign\" array" + note +
                          ": the plug-in drops it (write \"sign\": [] for no signer check)");
    } else if (!entry["sign"].isArray()) {
        problems_.Add("wrong-type", AtMember(entry, "sign"),
                      "\"sign\" is " + JsonTypeName(entry["sign"]) +
                          ", not an array of names: the plug-in drops the entry");
    } else {
        CheckSignNames(entry["sign"]);
    }

    std::vector<std::wstring> signs;
    const bool kept = PluginKeepsEntry(entry, signs);
    if (!kept && problems_.Count(Severity::kError) == errorsBefore) {
        problems_.Add("entry-dropped", At(entry), "the plug-in drops this entry");
    }
    if (kept && entry["sign"].size() > 0 && signs.empty()) {
        problems_.Add("sign-no-name", At(entry["sign"]),
                      "\"sign\" lists no usable signer name, so the plug-in checks no signer for this entry and "
                      "allows its files whoever signed them; write the names, or \"sign\": [] to mean no check");
    }
    if (entry.isMember("proc") && entry["proc"].isString() && !entry["proc"].asString().empty()) {
        CheckProc(entry, typeCode, typeName);
        if (kept && typeCode >= 0) {
            const int line = At(entry).line;
            const auto key = std::make_pair(typeCode, LowerAsciiLetters(entry["proc"].asString()));
            const auto seen = entriesSeen_.find(key);
            if (seen != entriesSeen_.end()) {
                problems_.Add("duplicate-entry", At(entry),
                              "this entry has the type and \"proc\" of the entry at line " +
                                  std::to_string(seen->second) +
                                  " (paths compare without regard to case): the file is reported once, and it passes "
                                  "when either entry accepts its signer");
            } else {
                entriesSeen_[key] = line;
            }
        }
    }
}

void RulesChecker::CheckSignNames(const Json::Value& sign)
{
    std::vector<std::string> seen;
    for (Json::ArrayIndex i = 0; i < sign.size(); ++i) {
        const Json::Value& element = sign[i];
        if (!element.isString()) {
            problems_.Add("sign-ignored", At(element),
                          "a signer name is " + JsonTypeName(element) + ", not a string: the plug-in skips it");
            continue;
        }
        const std::string name = element.asString();
        if (name.empty()) {
            problems_.Add("sign-ignored", At(element), "an empty signer name: the plug-in skips it");
            continue;
        }
        const std::string trimmed = TrimBlanksOf(name);
        if (trimmed.empty()) {
            problems_.Add("sign-blank", At(element),
                          "signer name " + Quoted(name) + " is only blanks: no certificate carries it, so it never "
                                                           "matches");
        } else if (trimmed != name) {
            problems_.Add("sign-blank", At(element),
                          "signer name " + Quoted(name) +
                              " has blanks at its ends: certificate names carry none, so it never matches; write " +
                              Quoted(trimmed));
        }
        if (name.find(';') != std::string::npos) {
            problems_.Add("sign-separator", At(element),
                          "signer name " + Quoted(name) +
                              " holds \";\": the plug-in splits the names it reads from a file at \";\", so it never "
                              "matches; list each name as an element of its own");
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
            problems_.Add("sign-duplicate", At(element), "signer name " + Quoted(name) + " is listed twice");
        }
        seen.push_back(name);
    }
}

void RulesChecker::CheckProc(const Json::Value& entry, int typeCode, const std::string& typeName)
{
    const Json::Value& value = entry["proc"];
    const std::string proc = value.asString();
    const TextPosition position = At(value);

    const size_t percents = static_cast<size_t>(std::count(proc.begin(), proc.end(), '%'));
    const size_t first = proc.find('%');
    const size_t last = proc.rfind('%');
    if (percents == 1 || percents > 2) {
        problems_.Add("variable-form", position,
                      Quoted(proc) + " holds " + std::to_string(percents) +
                          " \"%\": the plug-in takes the text from the first to the last, " +
                          Quoted(proc.substr(first, last - first + 1)) +
                          ", as one variable; a \"proc\" holds at most one variable, written %name%");
    }

    if (proc.find('/') != std::string::npos) {
        problems_.Add("proc-forward-slash", position,
                      Quoted(proc) + " holds \"/\": the plug-in separates directories at \"\\\\\" only and reports the "
                                     "path as written; write " +
                          Quoted(WithBackslashes(proc)));
    }

    if (percents == 0) {
        if (proc.find('\\') == std::string::npos) {
            problems_.Add("proc-no-backslash", position,
                          Quoted(proc) + " holds no \"\\\\\": the plug-in skips a path without one" +
                              (proc.find('/') != std::string::npos ? "; write " + Quoted(WithBackslashes(proc)) : ""));
        } else if (proc.back() == '\\' || proc.back() == '/') {
            problems_.Add("proc-file-part", position, Quoted(proc) + " ends with a separator: it names no file");
        }
        if (!IsAbsolute(proc)) {
            problems_.Add("proc-relative", position,
                          Quoted(proc) +
                              " is neither absolute nor starts with a variable: it is taken relative to the host "
                              "process's current directory");
        }
    } else if (percents == 2) {
        const std::string after = proc.substr(last + 1);
        if (after.empty()) {
            problems_.Add("proc-file-part", position,
                          Quoted(proc) + " ends with its variable: it names the variable's directory, not a file");
        } else if (after[0] != '\\' && after[0] != '/') {
            problems_.Add("proc-after-variable", position,
                          "in " + Quoted(proc) + " the variable's directory and " + Quoted(after) +
                              " run together, since the directory replaces the variable without a separator; write " +
                              Quoted(proc.substr(0, last + 1) + "\\" + after));
        } else if (after.size() == 1 || proc.back() == '\\' || proc.back() == '/') {
            problems_.Add("proc-file-part", position, Quoted(proc) + " ends with a separator: it names no file");
        }
        if (first != 0 && !IsAbsolute(proc)) {
            problems_.Add("proc-relative", position,
                          Quoted(proc) +
                              " is neither absolute nor starts with a variable: it is taken relative to the host "
                              "process's current directory");
        }
    }

    // The file part: an exact name, or "*" and a suffix.
    const size_t separator = proc.rfind('\\');
    const std::string filePart = separator == std::string::npos ? proc : proc.substr(separator + 1);
    if (filePart.find('*') != std::string::npos) {
        if (filePart.find("*.") != std::string::npos) {
            const std::string suffix = filePart.substr(1);
            if (filePart[0] != '*' || suffix.find('*') != std::string::npos) {
                problems_.Add("proc-file-pattern", position,
                              "file part " + Quoted(filePart) + " of " + Quoted(proc) +
                                  " is not \"*\" followed by a suffix: the plug-in looks for names that end in " +
                                  Quoted(suffix) + ", and no name does; write \"*\" and the suffix, as in \"*.exe\"");
            }
        } else {
            problems_.Add("proc-file-pattern", position,
                          "file part " + Quoted(filePart) + " of " + Quoted(proc) +
                              " holds \"*\" without \"*.\": the plug-in looks for a file of exactly this name, and no "
                              "name holds a \"*\"");
        }
    }

    if (percents == 2) {
        CheckVariable(value, proc.substr(first, last - first + 1), typeCode, typeName);
    }
}

void RulesChecker::CheckVariable(const Json::Value& procValue, const std::string& variable, int typeCode,
                                 const std::string& typeName)
{
    const TextPosition position = At(procValue);
    if (HasNonAscii(variable)) {
        problems_.Add("non-ascii", position,
                      "variable " + Quoted(variable) +
                          " is not ASCII: the plug-in converts it with the machine's code page before it looks it "
                          "up, so whether it is found depends on the machine");
        return;
    }
    if (!mappingUsable_) {
        problems_.Add("undefined-variable", position,
                      "variable " + Quoted(variable) +
                          " is not defined: the file has no \"mapping\" object, so the plug-in drops this entry");
        return;
    }
    std::string key;
    MappingKey* info = LookUpVariable(ToWideString(variable.c_str(), CP_UTF8), key);
    if (info == nullptr) {
        std::vector<std::string> keys;
        for (const auto& mapped : mappingKeys_) {
            keys.push_back(mapped.first);
        }
        std::string message = "variable " + Quoted(variable) + " is not defined in \"mapping\" (looked up as " +
                              Quoted(key) + "), so the plug-in drops this entry";
        const std::string near = NearMiss(key, keys);
        if (!near.empty()) {
            message += "; the nearest key is " + Quoted(near);
        }
        problems_.Add("undefined-variable", position, message);
        return;
    }
    info->used = true;
    if (typeCode >= 0 && !info->typeCodes.empty() && info->typeCodes.count(typeCode) == 0) {
        std::string codes;
        for (int code : info->typeCodes) {
            codes += (codes.empty() ? "" : ", ") + std::to_string(code) + " " + TypeNameOf(code);
        }
        problems_.Add("rule-type-mismatch", position,
                      "no rule of " + Quoted(key) + " is for " + Quoted(typeName) + " (type code " +
                          std::to_string(typeCode) + "); its rules are for " + codes +
                          ", so the plug-in always drops this entry");
    }
}
