#pragma once

// What DBSubjectManager needs from outside itself: the rule filter that admits
// subject entries and resolves their path variables, and directory listings. The
// manager reaches both only through these two interfaces, so that the same code
// runs on the real file system and rule filter in the plug-in and on small
// stand-ins in tests. Neither interface throws, except when out of memory: an
// answer that could not be made for want of memory is never given as "no".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

class ISubjectRuleFilter {
public:
    // True when the installation described by value admits the entry whose path
    // holds variable; variable then holds the text to resolve.
    virtual bool Filter(const std::wstring& value, std::wstring& variable) = 0;

    // The real directories of rule for this version (narrow, as reported);
    // possibly none.
    virtual std::vector<std::wstring> ResolveRulePaths(const std::string& version,
                                                       const std::wstring& rule) = 0;

    virtual ~ISubjectRuleFilter() = default;
};

struct DirectoryEntry {
    std::wstring name;
    bool isDirectory = false;
    bool isReparsePoint = false;  // junction, symbolic link or other reparse point
};

// Identifies a directory on the machine, whatever path reached it.
struct DirectoryId {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;

    bool operator<(const DirectoryId& other) const
    {
        return volume != other.volume ? volume < other.volume : index < other.index;
    }
};

class IDirectoryLister {
public:
    // Lists the entries that match mask (a path whose last component may hold
    // wildcards), in listing order, "." and ".." included when the listing gives
    // them. False when the listing cannot be started; entries is then empty.
    virtual bool List(const std::wstring& mask, std::vector<DirectoryEntry>& entries) = 0;

    // The identity of the directory at path (which may end with a separator):
    // its volume and its index there. Asked once per walk, for the directory the
    // walk starts from. False when it cannot be opened; id is then not touched.
    virtual bool Identify(const std::wstring& path, DirectoryId& id) = 0;

    // Only the index of the directory at path on its volume: what a walk asks of
    // every directory it enters. A walk never leaves the volume it starts on (it
    // enters no reparse point), so the start's volume completes the identity.
    // False when it cannot be opened; index is then not touched.
    virtual bool IdentifyIndex(const std::wstring& path, std::uint64_t& index) = 0;

protected:
    ~IDirectoryLister() = default;
};

// The path by which a directory given as path (ending with a separator or not) is
// opened for its identity, so that the name opened is the name listed: a full
// path of a drive or a share, without "/" or "." and ".." components, in the
// "\\?\" form, which takes every name as it stands (trailing blanks and dots
// included); any other path as given, with a trailing separator, after which
// the name's trailing blanks are kept too.
std::wstring DirectoryOpenPath(const std::wstring& path);

#ifdef _WIN32
// The process's rule filter, asked afresh for every call; it reads the rules file
// at every Filter call.
ISubjectRuleFilter& GetProcessSubjectRuleFilter();

// The rule filter of one pass: the process's filter over the "mapping" section of
// the rules document the pass read (rules, and whether the whole file parsed).
// Before its first call it has the path-variable manager load the mapping file
// again if the file changed since it was loaded. Throws (out of memory) when it
// cannot be made.
std::unique_ptr<ISubjectRuleFilter> MakePassRuleFilter(Json::Value rules, bool parsed);

// The file system, through FindFirstFileW / FindNextFileW.
IDirectoryLister& GetWin32DirectoryLister();
#endif
