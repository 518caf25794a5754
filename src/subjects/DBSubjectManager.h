#pragma once

// The subject configuration of one collection pass: the database type table, the
// subject entries of the rules file grouped by type, and the operations that turn
// the entries of one type into concrete process paths.
//
// A subject is a server process of a database product: the path of its
// executable and the names of the code signers accepted for it. Entries come from
// the "None" groups of the rules file dirprotect.dat; their paths may hold one
// path variable (between "%" signs), "*" wildcards in directory components and a
// suffix pattern such as "*.exe" as the file part.
//
// Every problem with the rules, the paths or the file system is logged and leaves
// fewer subjects. Running out of memory is not such a problem: it leaves the
// constructor and GetDBSubjectPath as thrown, so that the pass fails instead of
// reporting fewer subjects as the whole answer.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "subjects/SubjectServices.h"

struct DBSubject {
    std::wstring proc;                // process path (a pattern before expansion)
    std::vector<std::wstring> signs;  // accepted signer names, in file order
};

// One database as the collection script reported it.
struct DBInstance {
    std::string type;
    std::string ver;
};

class DBSubjectManager {
public:
#ifdef _WIN32
    // Reads the rules file under the PelorHost root, once: its subject entries, and
    // its "mapping" section for every rule filter call this manager makes. Uses the
    // process's rule filter and the file system.
    DBSubjectManager();
#endif
    // Takes the rules document as read (null when there was none) and the given
    // services, which must outlive the manager.
    DBSubjectManager(const Json::Value& rules, ISubjectRuleFilter& ruleFilter, IDirectoryLister& lister);
    ~DBSubjectManager();

    DBSubjectManager(const DBSubjectManager&) = delete;
    DBSubjectManager& operator=(const DBSubjectManager&) = delete;

    // Appends to out the concrete subject paths of the database of this type and
    // version (both as the script reported them), each with its accepted signer
    // names. True when out is not empty afterwards.
    bool GetDBSubjectPath(const std::string& type, const std::string& ver, std::vector<DBSubject>& out);

    // The entries as read from the rules: lower-case type name -> its entries in
    // file order, with the signer names taken from each (read-only, for tools that
    // compare what a rules file says with what the plug-in keeps of it).
    const std::map<std::wstring, std::vector<DBSubject>>& ConfiguredSubjects() const { return subjects; }
    // The database type table: lower-case type name -> type code.
    const std::map<std::wstring, int>& DatabaseTypes() const { return dbTypes; }
    // The key of ConfiguredSubjects under which GetDBSubjectPath looks for the
    // entries of a type as the script reported it (A to Z lowered, then widened
    // from the thread's ANSI code page).
    static std::wstring SubjectTypeKey(const std::string& type);

private:
    friend struct DBSubjectManagerTestAccess;

    // ---- rules file -------------------------------------------------------
    void _Load(const Json::Value& rules);
    void _LoadTypeTable();
    void _LoadSubjects(const Json::Value& rules);
    void _AddSubjectEntry(const Json::Value& entry);

    // ---- path expansion ---------------------------------------------------
    // Replaces one "*" component per pass, breadth-first; appends the concrete
    // directories of pattern (a directory part ending with "\") to out.
    void _ExpandDirectory(const std::wstring& pattern, std::vector<std::wstring>& out);
    // Appends every file below directory (ending with "\") whose name ends with
    // suffix, depth-first in listing order. Each directory is entered at most once
    // per walk and reparse points are not entered, so a tree that links back to
    // an ancestor cannot make the walk endless. The volume is asked once, for the
    // start; each directory entered is identified by its index alone.
    void _GetAllProcUnderDirectory(const std::wstring& directory, const std::wstring& suffix,
                                   std::vector<DBSubject>& out);
    void _WalkDirectory(const std::wstring& directory, const std::wstring& suffix, std::vector<DBSubject>& out,
                        std::uint32_t volume, std::set<DirectoryId>& visited);

    // ---- variable substitution and rule filtering -------------------------
    void _GetSubjectsOfType(const std::string& type, std::vector<DBSubject>& out);
    bool _FilterSubjects(std::vector<std::wstring>& paths);
    bool _HasVariable(const std::wstring& path, std::wstring& variable);
    void _ExtractVariable(const std::wstring& path, std::wstring& variable);
    bool _MatchSubjectRule(std::wstring path, std::vector<std::wstring>& realPaths, const std::wstring& variable);
    bool _ResolveVariable(std::wstring variable, std::vector<std::wstring>& realPaths);
    std::wstring _MakeInstallVariable(const DBInstance& instance);
    int _GetDBTypeCode(std::string type);
    std::vector<std::wstring> _ReplaceVariable(const std::vector<std::wstring>& realPaths, const std::wstring& path,
                                               const std::wstring& variable);
    void _TrimTrailingSeparators(std::wstring& path);

    // Lower-case type name -> type code; fixed after construction.
    std::map<std::wstring, int> dbTypes;
    // Lower-case type name -> its entries, in the order of the rules file.
    std::map<std::wstring, std::vector<DBSubject>> subjects;
    // The database being resolved by the current GetDBSubjectPath call.
    std::map<std::string, std::vector<DBInstance>> instances;

    // The filter of this manager's pass when the manager made it itself.
    std::unique_ptr<ISubjectRuleFilter> passFilter_;
    ISubjectRuleFilter* ruleFilter_;
    IDirectoryLister* lister_;
};

// Windows build: the rules file dirprotect.dat under the PelorHost root, read into
// document (left null when it is missing; what the reader built when it does not
// parse). True when the whole file parsed.
#ifdef _WIN32
std::wstring GetSubjectRulesPath();
bool ReadSubjectRules(Json::Value& document);
#endif
