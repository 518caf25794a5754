#pragma once

// Stand-ins for the subject configuration's two services, and access to the
// manager's private state for tests.
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "subjects/DBSubjectManager.h"

struct DBSubjectManagerTestAccess {
    static const std::map<std::wstring, std::vector<DBSubject>>& Subjects(const DBSubjectManager& m)
    {
        return m.subjects;
    }
    static const std::map<std::wstring, int>& Types(const DBSubjectManager& m) { return m.dbTypes; }
    static void SetInstance(DBSubjectManager& m, const std::string& type, const std::string& ver)
    {
        m.instances.clear();
        m.instances[type].push_back(DBInstance{type, ver});
    }
    static void GetSubjectsOfType(DBSubjectManager& m, const std::string& type, std::vector<DBSubject>& out)
    {
        m._GetSubjectsOfType(type, out);
    }
    static void ExtractVariable(DBSubjectManager& m, const std::wstring& path, std::wstring& variable)
    {
        m._ExtractVariable(path, variable);
    }
    static bool HasVariable(DBSubjectManager& m, const std::wstring& path, std::wstring& variable)
    {
        return m._HasVariable(path, variable);
    }
    static void Trim(DBSubjectManager& m, std::wstring& path) { m._TrimTrailingSeparators(path); }
    static int TypeCode(DBSubjectManager& m, const std::string& type) { return m._GetDBTypeCode(type); }
    static std::wstring InstallVariable(DBSubjectManager& m, const DBInstance& instance)
    {
        return m._MakeInstallVariable(instance);
    }
    static std::vector<std::wstring> Replace(DBSubjectManager& m, const std::vector<std::wstring>& realPaths,
                                             const std::wstring& path, const std::wstring& variable)
    {
        return m._ReplaceVariable(realPaths, path, variable);
    }
    static void ExpandDirectory(DBSubjectManager& m, const std::wstring& pattern, std::vector<std::wstring>& out)
    {
        m._ExpandDirectory(pattern, out);
    }
};

// A rule filter that admits the variables it was told about, records every call,
// and can run a step of its own inside Filter (to write a log line, say).
class FakeRuleFilter : public ISubjectRuleFilter {
public:
    struct Answer {
        std::wstring rule;                   // what Filter leaves in the variable
        std::vector<std::wstring> paths;     // what ResolveRulePaths gives for it
    };
    struct FilterCall {
        std::wstring value;
        std::wstring variable;
    };
    struct ResolveCall {
        std::string version;
        std::wstring rule;
    };

    // Filter admits variable, leaving rule in it; ResolveRulePaths(rule) gives paths.
    void Admit(const std::wstring& variable, const std::wstring& rule, std::vector<std::wstring> paths)
    {
        answers_[variable] = Answer{rule, std::move(paths)};
    }

    bool Filter(const std::wstring& value, std::wstring& variable) override
    {
        filterCalls.push_back(FilterCall{value, variable});
        if (onFilter) {
            onFilter(variable);
        }
        const auto found = answers_.find(variable);
        if (found == answers_.end()) {
            return false;
        }
        variable = found->second.rule;
        return true;
    }

    std::vector<std::wstring> ResolveRulePaths(const std::string& version, const std::wstring& rule) override
    {
        resolveCalls.push_back(ResolveCall{version, rule});
        for (const auto& answer : answers_) {
            if (answer.second.rule == rule) {
                return answer.second.paths;
            }
        }
        return {};
    }

    std::vector<FilterCall> filterCalls;
    std::vector<ResolveCall> resolveCalls;
    std::function<void(const std::wstring& variable)> onFilter;

private:
    std::map<std::wstring, Answer> answers_;
};

// A directory tree in memory. Paths use "\" and are compared case-insensitively
// as on Windows; a listing gives "." and ".." first, then the entries in the
// order they were added. A link is a directory entry that stands for another
// directory (as a junction or symbolic link does) and shares its identity.
class FakeDirectoryTree : public IDirectoryLister {
public:
    void AddDirectory(const std::wstring& path);  // and its parents
    void AddFile(const std::wstring& path);       // and its parents
    void AddLink(const std::wstring& path, const std::wstring& target, bool reparsePoint);

    bool List(const std::wstring& mask, std::vector<DirectoryEntry>& entries) override;
    bool Identify(const std::wstring& path, DirectoryId& id) override;
    bool IdentifyIndex(const std::wstring& path, std::uint64_t& index) override;
    // A directory that exists and lists but whose identity cannot be read.
    void HideIdentity(const std::wstring& path);

    int listings = 0;
    int volumeQueries = 0;  // Identify calls
    int indexQueries = 0;   // IdentifyIndex calls

private:
    struct Node {
        std::uint64_t index = 0;
        std::vector<DirectoryEntry> children;
    };
    std::wstring Resolve(const std::wstring& path) const;
    bool FindIndex(const std::wstring& path, std::uint64_t& index) const;
    static std::wstring Key(const std::wstring& path);

    std::map<std::wstring, Node> directories_;       // by resolved key
    std::map<std::wstring, std::wstring> links_;     // link key -> target key
    std::set<std::wstring> hidden_;                  // resolved keys without an identity
    std::uint64_t nextIndex_ = 1;
};

// The rules document from JSON text ("" gives null).
Json::Value ParseRules(const std::string& text);

// A DBSubject as text for comparisons: proc, then " | " and the signer names.
std::wstring Describe(const DBSubject& subject);
std::vector<std::wstring> Describe(const std::vector<DBSubject>& subjects);

// Log lines as a test sees them. In the native build they come from the memory
// sink; the Windows build reads its lines through the logging double in the
// scenario tests, so here it observes none.
struct SeenLine {
    int level;
    std::wstring text;
    bool operator==(const SeenLine& other) const { return level == other.level && text == other.text; }
};
void PrintTo(const SeenLine& line, std::ostream* os);

#ifndef _WIN32
constexpr bool kLogObservable = true;
#else
constexpr bool kLogObservable = false;
#endif

// The lines written since the last call (none when not observable).
std::vector<SeenLine> TakeLines();
