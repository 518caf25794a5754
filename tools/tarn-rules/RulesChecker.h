#pragma once

// The check's working state, shared by its three source files: the text and the
// document (RulesCheck.cpp), the "mapping" section and its rule texts
// (RulesCheckMapping.cpp), and the groups and their entries
// (RulesCheckEntries.cpp).
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "Problems.h"
#include "RulesSource.h"
#include "WrittenMembers.h"
#include "pathvars/RuleFilter.h"

class OrExpressionRule;

class RulesChecker {
public:
    explicit RulesChecker(const std::string& bytes);
    ProblemList Run();

private:
    // ---- the text (RulesCheck.cpp) ----------------------------------------------
    bool CheckEncoding();
    bool ReadAsPlugin();
    void CheckTrailingText();
    void CheckDuplicateMembers();
    void CheckRoot();
    void CheckUnknownMembers(const Json::Value& object, const std::vector<std::string>& known, const char* where);

    TextPosition At(const Json::Value& value) const;
    // Where the member's name stands (the last of repeated names, which is the
    // one the reader kept); the value's place when the name is not found.
    TextPosition AtMember(const Json::Value& object, const std::string& name) const;
    // Where the character at index of a string value's text stands, when the
    // string is written without escapes; the string's place otherwise.
    TextPosition AtInString(const Json::Value& value, size_t index) const;
    // Where to say that object lacks the member name: at a member written in its
    // place (a near miss), with note naming it, or else at the object.
    TextPosition AtMissing(const Json::Value& object, const std::string& name, std::string& note) const;

    // ---- "mapping" (RulesCheckMapping.cpp) ------------------------------------------
    struct MappingKey {
        TextPosition position;
        bool checkedName = true;   // false when its name is already a problem
        bool listed = false;       // its value is an array
        size_t ruleCount = 0;
        std::set<int> typeCodes;   // of the rules that can fit
        bool used = false;
    };
    void ReadMapping();
    void CheckRuleText(const std::string& key, const Json::Value& element, MappingKey& info);
    void CheckConditions(const OrExpressionRule& tree, const Json::Value& element, const std::string& ruleText);
    void CheckComparisonValue(const std::string& condition, const std::wstring& value, TextPosition position);
    void CheckMappingUse();
    // The variable's key as the plug-in looks it up, and whether it finds it.
    MappingKey* LookUpVariable(const std::wstring& variable, std::string& key);

    // ---- groups and entries (RulesCheckEntries.cpp) ---------------------------------
    void CheckGroups(const Json::Value& groups);
    void CheckEntry(const Json::Value& entry);
    void CheckSignNames(const Json::Value& sign);
    void CheckProc(const Json::Value& entry, int typeCode, const std::string& typeName);
    void CheckVariable(const Json::Value& procValue, const std::string& variable, int typeCode,
                       const std::string& typeName);

    // The plug-in's type table, and the name of a code.
    std::map<std::wstring, int> types_;
    std::string TypeNameOf(int code) const;
    std::string TypeTableText() const;

    RulesSource source_;
    Json::Value document_;
    bool parsed_ = false;
    WrittenObjects written_;
    ProblemList problems_;

    bool mappingUsable_ = false;
    RulesMapping rulesMapping_;
    std::map<std::string, MappingKey> mappingKeys_;

    // Type code and proc in lower case -> the line of the first entry with them.
    std::map<std::pair<int, std::string>, int> entriesSeen_;
};

// Texts for messages: quoted, with invalid UTF-8 replaced and control characters
// escaped, so that a message is always valid UTF-8 on one line.
std::string Quoted(const std::string& text);
std::string JsonTypeName(const Json::Value& value);  // "an array", "null", ...
std::string Utf8Of(const std::wstring& text);
