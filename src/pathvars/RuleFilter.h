#pragma once

#include <string>
#include <vector>

#include <json/json.h>

class ManagerRealPath;

// The "mapping" section of one read of the rules file, kept for the pass that
// read it: every Filter call of the pass looks its variable up here, by one
// search and without copying, instead of reading and parsing the file again.
class RulesMapping {
public:
    // No usable section: every lookup fails.
    RulesMapping() = default;
    // The whole rules document as read, and whether the whole file parsed. The
    // section counts only when it parsed, the document is an object and its
    // "mapping" member is an object (what a fresh read at each call required).
    // Only that member is kept, taken out of the document without a copy.
    RulesMapping(Json::Value document, bool parsed);

    // The member key (already lower-cased) of the section when it is an array;
    // null otherwise.
    const Json::Value* RuleList(const std::string& key) const;

private:
    Json::Value mapping_;  // the "mapping" object, or null when there is none
};

// Decides whether a path variable of a subject path applies to one database
// installation, by the rules listed for the variable under the rules file's
// "mapping" member:
//
//   { "mapping": { "%xyz%": [ "%3_[[>=]10.0]_INSTALL%", ... ] }, ... }
//
// The installation is described by a value text such as %3_10.2.4_INSTALL% (type
// number, version, tail). A rule fits when its head equals the value's head
// (ignoring case) and its version expression holds for the value's version; the
// tails are not compared. Filter with a RulesMapping consults that one read of
// the rules file; Filter without one reads the file again at every call. Nothing
// else is kept. All texts cross to the narrow form in the thread's ANSI code
// page. Every problem with a file or a text is a false or empty answer; running
// out of memory leaves as thrown, since "no rule fits" would then be a guess.
class RuleFilter {
public:
    // Windows build: the client's rules file under the PelorHost root, and the
    // process's path-variable manager.
    RuleFilter();
    // A filter over another rules file and, when paths is not null, another
    // path-variable manager (tests, tools). paths must outlive the filter.
    explicit RuleFilter(std::wstring rulesPath, const ManagerRealPath* paths = nullptr);

    RuleFilter(const RuleFilter&) = delete;
    RuleFilter& operator=(const RuleFilter&) = delete;

    // Windows build. True when the subject applies to the installation: value
    // carries "*", or a rule of variable fits value; in that last case variable
    // becomes the rule that fitted. Otherwise variable stays as it was. Every false
    // comes with a level-5 line.
    bool Filter(const std::wstring& value, std::wstring& variable) const;

    // The same decision over a "mapping" section already read (both builds).
    bool Filter(const std::wstring& value, std::wstring& variable, const RulesMapping& mapping) const;

    // The real directories of a rule (as Filter left it) for a version, from the
    // path-variable manager; empty when there are none.
    void ResolveRulePaths(std::vector<std::wstring>& paths, const std::string& version,
                          const std::wstring& rule) const;

    // The rule list of variable (its key lower-cased, A to Z only) in mapping;
    // null, after a level-5 line, when the file did not parse, has no "mapping"
    // object, or its entry for the key is missing or not an array.
    const Json::Value* GetMappingRules(const std::wstring& variable, const RulesMapping& mapping) const;

    // Tries the rules of list in order and stops at the first that fits value;
    // variable then becomes that rule. Elements without text are skipped.
    bool MatchAnyRule(const Json::Value& list, const std::wstring& value, std::wstring& variable) const;

    // Whether rule fits value: heads equal ignoring case, tails accepted by the
    // path-variable manager, and the rule's expression holding for the value's
    // version. Either text failing to split, or an expression that gives no rule
    // object, is no fit.
    bool MatchRule(const std::wstring& value, const std::wstring& rule) const;

    static bool MatchHead(const std::wstring& valueHead, const std::wstring& ruleHead);

    const std::wstring& RulesPath() const { return rulesPath; }

private:
    // The steps that need no rules: true when the value alone decides, with the
    // decision in admitted.
    static bool DecidedByValue(const std::wstring& value, bool& admitted);
    // The steps over the variable's rule list in mapping.
    bool FilterByMapping(const std::wstring& value, std::wstring& variable, const RulesMapping& mapping) const;

    // The manager given at construction, else the process's; null when neither
    // is there.
    const ManagerRealPath* Paths() const;

    std::wstring rulesPath;
    const ManagerRealPath* realPaths = nullptr;
};

// Windows build: the "mapping" section of a fresh read of the rules file at path.
RulesMapping ReadRulesMapping(const std::wstring& path);

// Windows build: the process's filter, made on first use under a process-wide
// lock and kept until the process ends. Throws (out of memory) when it cannot be
// made; nothing is kept then, so the next call tries again.
RuleFilter* GetRuleFilter();
