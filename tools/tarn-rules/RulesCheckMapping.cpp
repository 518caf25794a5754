// The "mapping" section: its keys, its rule texts, and the version conditions in
// them, each read by the plug-in's own splitter and expression parser.
#include "NearestName.h"
#include "RulesChecker.h"
#include "common/CHelper.h"
#include "common/TextConvert.h"
#include "pathvars/RuleText.h"
#include "pathvars/TextCase.h"
#include "rules/AndExpressionRule.h"
#include "rules/CExpressionRuleAbstract.h"
#include "rules/ExpressionRuleFactory.h"
#include "rules/OrExpressionRule.h"
#include "rules/SplitText.h"

#include <algorithm>

namespace {

const char* const kOperators[] = {">=", ">", "<=", "<", "!=", "=="};

bool HasCapitals(const std::string& text)
{
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            return true;
        }
    }
    return false;
}

std::string WithoutBlanks(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t') {
            out.push_back(c);
        }
    }
    return out;
}

// The operator an author most likely meant by a text that is not one.
std::string MeantOperator(const std::string& written)
{
    static const char* const kSlips[][2] = {
        {"=>", ">="}, {"=<", "<="}, {"=!", "!="}, {"<>", "!="}, {">>", ">"},
        {"<<", "<"},  {"=", "=="},  {"!", "!="},  {"===", "=="},
    };
    for (const auto& slip : kSlips) {
        if (written == slip[0]) {
            return slip[1];
        }
    }
    std::vector<std::string> candidates(std::begin(kOperators), std::end(kOperators));
    if (std::find(candidates.begin(), candidates.end(), written) != candidates.end()) {
        return written;  // an operator split by blanks
    }
    return NearMiss(written, candidates);
}

std::string JoinQuoted(const std::vector<std::string>& parts)
{
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : (i + 1 == parts.size() ? " and " : ", ")) + Quoted(parts[i]);
    }
    return text;
}

}  // namespace

void RulesChecker::ReadMapping()
{
    if (!document_.isMember("mapping")) {
        return;
    }
    const Json::Value& mapping = document_["mapping"];
    if (!mapping.isObject()) {
        problems_.Add("wrong-type", AtMember(document_, "mapping"),
                      "\"mapping\" is " + JsonTypeName(mapping) +
                          ", not an object: the plug-in finds no variable, so it drops every entry whose \"proc\" "
                          "holds one");
        return;
    }
    mappingUsable_ = true;
    // The section as the plug-in keeps it for a pass (the file parsed to its end).
    rulesMapping_ = RulesMapping(document_, true);

    for (const std::string& key : mapping.getMemberNames()) {
        MappingKey& info = mappingKeys_[key];
        info.position = AtMember(mapping, key);
        if (HasNonAscii(key)) {
            info.checkedName = false;
            problems_.Add("non-ascii", info.position,
                          "\"mapping\" key " + Quoted(key) +
                              " is not ASCII: the plug-in converts variables with the machine's code page before "
                              "it looks them up, so whether this key is ever found depends on the machine");
        } else if (HasCapitals(key)) {
            info.checkedName = false;
            problems_.Add("mapping-key-case", info.position,
                          "\"mapping\" key " + Quoted(key) +
                              " has capitals: the plug-in looks every variable up in lower case, so this key is "
                              "never found; write " +
                              Quoted(LowerAsciiLetters(key)));
        }
        const Json::Value& rules = mapping[key];
        if (!rules.isArray()) {
            problems_.Add("wrong-type", At(rules),
                          "the rules of " + Quoted(key) + " are " + JsonTypeName(rules) +
                              ", not an array: the plug-in drops every entry that uses " + Quoted(key));
            continue;
        }
        info.listed = true;
        info.ruleCount = rules.size();
        for (Json::ArrayIndex i = 0; i < rules.size(); ++i) {
            CheckRuleText(key, rules[i], info);
        }
    }
}

void RulesChecker::CheckRuleText(const std::string& key, const Json::Value& element, MappingKey& info)
{
    if (!element.isString()) {
        problems_.Add("wrong-type", At(element),
                      "a rule of " + Quoted(key) + " is " + JsonTypeName(element) +
                          ", not a string: the plug-in skips it");
        return;
    }
    const std::string text = element.asString();
    if (HasNonAscii(text)) {
        problems_.Add("non-ascii", At(element),
                      "rule " + Quoted(text) +
                          " holds non-ASCII text: the plug-in converts rule texts with the machine's code page, so "
                          "what it reads there depends on the machine");
        return;
    }

    // As the rule filter takes a rule from the list and splits it.
    std::vector<std::wstring> parts;
    if (!SplitRuleText(parts, ToWideString(text.c_str(), CP_THREAD_ACP))) {
        problems_.Add("rule-syntax", At(element),
                      "rule " + Quoted(text) +
                          " cannot be split, so it never fits: a rule is \"%<type code>_[<version condition>]_INSTALL%\", "
                          "for example \"%2_[[>=]5.7]_INSTALL%\", and the condition has at least three characters "
                          "(\"[>=]0\" admits every version)");
        return;
    }

    int code = -1;
    for (const auto& type : types_) {
        if (EqualsIgnoringCase(parts[0], std::to_wstring(type.second))) {
            code = type.second;
        }
    }
    const std::string head = Utf8Of(parts[0]);
    if (code < 0) {
        std::string message = "type code " + Quoted(head) + " of rule " + Quoted(text) +
                              " is not in the type table (" + TypeTableText() + "), so the rule never fits";
        const auto named = types_.find(LowerAsciiLetters(parts[0]));
        if (named != types_.end()) {
            message += "; for " + Quoted(head) + " write the code " + std::to_string(named->second);
        }
        problems_.Add("unknown-type-code", At(element), message);
    }

    const std::string tail = Utf8Of(parts[2]);
    if (!EqualsIgnoringCase(parts[2], L"INSTALL")) {
        std::string message = "rule " + Quoted(text) + " ends in " + Quoted(tail) +
                              ", not INSTALL: its directories come from the mapping file's fixed key " +
                              Quoted("%" + LowerAsciiLetters(tail) + "%") + ", whatever the installation";
        if (!NearMiss(tail, {"INSTALL"}).empty()) {
            message += "; did you mean \"INSTALL\"?";
        }
        problems_.Add("rule-tail", At(element), message);
    }

    const std::string expression = ToNarrowString(parts[1].c_str(), CP_THREAD_ACP);
    ExpressionRuleFactory* factory = GetExpressionRuleFactory();
    OrExpressionRule* tree = factory != nullptr ? factory->CreateRuleTree(expression) : nullptr;
    OwnedRule owner(tree);
    if (tree == nullptr) {
        problems_.Add("condition-syntax", At(element),
                      "version condition " + Quoted(expression) + " of rule " + Quoted(text) +
                          " cannot be parsed, so the rule never fits: write comparisons [operator]version with an "
                          "operator of >=, >, <=, <, != and ==, joined by && (all must hold) and || (one must hold)");
        return;
    }
    if (tree->AlternativeCount() == 0) {
        problems_.Add("condition-empty", At(element),
                      "version condition " + Quoted(expression) + " of rule " + Quoted(text) +
                          " holds no comparison, so the rule fits no version");
        return;
    }
    const size_t before = problems_.CountOf("condition-empty");
    CheckConditions(*tree, element, text);
    if (code >= 0 && problems_.CountOf("condition-empty") == before) {
        info.typeCodes.insert(code);
    }
}

void RulesChecker::CheckConditions(const OrExpressionRule& tree, const Json::Value& element,
                                   const std::string& ruleText)
{
    size_t searchFrom = 0;
    for (size_t a = 0; a < tree.AlternativeCount(); ++a) {
        const AndExpressionRule* alternative = tree.Alternative(a);
        for (size_t c = 0; alternative != nullptr && c < alternative->ConditionCount(); ++c) {
            const CExpressionRuleAbstract* condition = alternative->Condition(c);
            if (condition == nullptr) {
                continue;
            }
            const std::string& text = condition->ConditionText();
            const std::string op = condition->OperatorText();
            const std::string value = ToNarrowString(condition->ConditionValue().c_str(), CP_THREAD_ACP);
            size_t index = ruleText.find(text, searchFrom);
            if (index != std::string::npos) {
                searchFrom = index + text.size();
            }
            const TextPosition position = AtInString(element, index);

            // Everything before the value only carries the operator; compare
            // what it wrote with the operator the parser found in it.
            std::string carrier = text.substr(0, text.size() - value.size());
            std::string written = carrier;
            if (!written.empty() && written.back() == ']') {
                written.pop_back();
            }
            if (!written.empty() && written.front() == '[') {
                written.erase(0, 1);
            }
            const std::string read = "[" + op + "]" + value;
            const std::string compact = WithoutBlanks(written);
            if (compact != op) {
                std::string message = "comparison " + Quoted(text) + " is read as " + Quoted(read) + ": " +
                                      Quoted(written) + " is not an operator, and the parser finds " + Quoted(op) +
                                      " in it";
                const std::string meant = MeantOperator(compact);
                if (!meant.empty() && meant != op) {
                    message += "; did you mean " + Quoted("[" + meant + "]" + value) + "?";
                }
                problems_.Add("operator-misread", position, message);
            } else if (carrier != "[" + op + "]") {
                problems_.Add("condition-form", position,
                              "comparison " + Quoted(text) + " is read as " + Quoted(read) + ", as meant; write it so");
            }
            CheckComparisonValue(text, condition->ConditionValue(), position);
        }
    }
}

void RulesChecker::CheckComparisonValue(const std::string& condition, const std::wstring& value,
                                        TextPosition position)
{
    // The value's positions as the comparison splits them.
    std::vector<std::wstring> parts;
    SplitText(value, L".", parts);
    const std::string written = Utf8Of(value);
    if (parts.empty()) {
        problems_.Add("condition-empty", position,
                      "comparison " + Quoted(condition) + " has no version to compare, so it holds for no version");
        return;
    }
    std::string joined;
    std::vector<std::string> textual;
    std::string hint;
    for (const std::wstring& part : parts) {
        const std::string narrow = Utf8Of(part);
        joined += (joined.empty() ? "" : ".") + narrow;
        if (part == L"*" || CHelper::IsAllDigits(part)) {
            continue;
        }
        textual.push_back(narrow);
        if (hint.empty()) {
            if (narrow.find_first_of(" \t\r\n") != std::string::npos) {
                hint = "; a blank is part of the text: remove it";
            } else if (narrow.find(',') != std::string::npos) {
                hint = "; a comma does not separate positions: write a dot";
            } else if (narrow.find('*') != std::string::npos) {
                hint = "; \"*\" matches any part only as a part of its own";
            } else if (narrow.find_first_of("lIoO") != std::string::npos) {
                hint = "; is a letter written for a digit (l for 1, O for 0)?";
            }
        }
    }
    if (joined != written) {
        problems_.Add("version-empty-part", position,
                      "version " + Quoted(written) + " in " + Quoted(condition) +
                          " has an empty part, which is dropped: it is read as " + Quoted(joined));
    }
    if (!textual.empty()) {
        problems_.Add("version-text", position,
                      "version " + Quoted(written) + " in " + Quoted(condition) + " is not dotted digits: " +
                          (textual.size() == 1 ? "the part " : "the parts ") + JoinQuoted(textual) + " " +
                          (textual.size() == 1 ? "is" : "are") +
                          " compared as text, letter by letter, not as a number" + hint);
    }
}

RulesChecker::MappingKey* RulesChecker::LookUpVariable(const std::wstring& variable, std::string& key)
{
    // The plug-in's lookup, and the key it looks for.
    RuleFilter filter{std::wstring()};
    const Json::Value* rules = filter.GetMappingRules(variable, rulesMapping_);
    key = LowerAsciiLetters(ToNarrowString(variable.c_str(), CP_THREAD_ACP));
    if (rules == nullptr) {
        return nullptr;
    }
    const auto found = mappingKeys_.find(key);
    return found != mappingKeys_.end() ? &found->second : nullptr;
}

void RulesChecker::CheckMappingUse()
{
    for (auto& entry : mappingKeys_) {
        const MappingKey& info = entry.second;
        if (!info.checkedName) {
            continue;  // never found, which is already said
        }
        if (!info.used) {
            problems_.Add("unused-mapping", info.position,
                          "\"mapping\" entry " + Quoted(entry.first) + " is not used by any \"proc\"");
        } else if (info.listed && info.ruleCount == 0) {
            problems_.Add("empty-rule-list", info.position,
                          "\"mapping\" entry " + Quoted(entry.first) +
                              " has no rules: the plug-in drops every entry that uses it");
        }
    }
}
