#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <json/json.h>

#include "common/Locks.h"

// Resolvers that turn a matched rule text and a database version into the real
// directories a path variable stands for, read from the mapping file
// dp_env_mapping.json:
//
//   { "<section>": { "<key>": "<JSON text of an array of directory strings>" }, ... }
//
// Section names carry no meaning; sections are searched in ascending byte order
// of their names and the first non-empty string for the key wins. Keys are
// looked up in lower case (A to Z lowered) and in the thread's ANSI code page, so
// a member written with capitals is never found. The string of a hit is JSON text
// of its own, parsed as UTF-8; each element then goes to the thread's ANSI code
// page and back. Paths therefore keep only characters that the ANSI code page can
// hold, and no character of a path can change how the list itself is read.
//
// The mapping is indexed once when it is loaded: a lookup is one search of the
// index, whatever the size of the file. Lookups never change the index; a reload
// replaces it whole, under the resolver's lock, so one resolver may be shared
// between threads and a lookup always sees one loaded file.

// The string members of every section, by member name: for each name the first
// non-empty string (decoded from UTF-8) in section order, which is what a walk
// over the sections in that order would find first.
class MappingIndex {
public:
    MappingIndex() = default;
    // A mapping whose top level is not an object gives an empty index.
    explicit MappingIndex(const Json::Value& mapping);

    // The string stored for key (the member name's bytes); null when none.
    const std::wstring* Find(const std::string& key) const;

private:
    std::unordered_map<std::string, std::wstring> values_;
};

// What the mapping file held when it was loaded: whether it was there, and the
// SHA-256 of the bytes that were parsed.
struct MappingFileContent {
    bool exists = false;
    std::uint8_t digest[32] = {};
    bool operator==(const MappingFileContent& other) const
    {
        for (size_t i = 0; i < sizeof(digest); ++i) {
            if (digest[i] != other.digest[i]) {
                return false;
            }
        }
        return exists == other.exists;
    }
};

class IGetRealPath {
public:
    // The directories for rule and version, in list order; empty when the rule
    // does not split into three parts or the mapping has nothing for its key.
    virtual void GetRealPaths(std::vector<std::wstring>& paths, const std::wstring& version,
                              const std::wstring& rule) const;
    // The mapping key for the three parts of a split rule (head, expression,
    // tail) and a version, in the case the rule gives it.
    virtual std::wstring MakeMappingKey(const std::vector<std::wstring>& parts,
                                        const std::wstring& version) const = 0;
    // Whether a value's tail fits the rule's tail, for this kind of variable.
    virtual bool MatchTail(const std::wstring& valueTail, const std::wstring& ruleTail) const = 0;
    // Whether this resolver is the one for rules with this tail.
    virtual bool CanHandle(const std::wstring& ruleTail) const = 0;
    virtual ~IGetRealPath() = default;

    // The first non-empty string stored for key (lower-cased for the lookup), in
    // section order; empty when no section has one. A hit is logged at level 3.
    std::wstring FindMappingValue(const std::wstring& key) const;
    // ParsePathList of the value found for key; empty when none is found.
    std::vector<std::wstring> GetPathsByKey(const std::wstring& key) const;
    // The non-empty elements of the JSON array in value, in order. A value that
    // parses only in part gives the elements the parser got to; one that is not an
    // array gives none, with a level-3 line when the parse left something other
    // than null or an array. Elements without text (numbers, arrays, objects) are
    // skipped. key only names the value in that line.
    static std::vector<std::wstring> ParsePathList(const std::wstring& value, const std::wstring& key);

    IGetRealPath(const IGetRealPath&) = delete;
    IGetRealPath& operator=(const IGetRealPath&) = delete;

    // Windows build: reads the mapping file and, when its content (or whether it
    // exists) differs from what was last loaded, takes those same bytes as the
    // mapping, with the lines of a first load. A rewrite is seen whatever it did
    // to the file's size and times. False when nothing changed.
    bool ReloadIfChanged();

protected:
    // Windows build: loads the mapping file of the client installation and logs
    // the outcome under "IGetRealPath::IGetRealPath". A file that is missing, does
    // not parse or parses only in part, or whose top level is not an object,
    // leaves the mapping empty, so that every lookup finds nothing.
    IGetRealPath();
    // A resolver over a mapping already at hand (tests, tools); a document whose
    // top level is not an object gives an empty mapping. Nothing is read or logged.
    explicit IGetRealPath(const Json::Value& mapping);

private:
    bool LoadMapping(bool exists, const std::string& bytes, const MappingFileContent& content);
    void LoadAndLog(bool exists, const std::string& bytes, const MappingFileContent& content);
    std::shared_ptr<const MappingIndex> Mapping() const;
    void SetMapping(std::shared_ptr<const MappingIndex> mapping);

    mutable TROLockerCS lock_;
    std::shared_ptr<const MappingIndex> mapping_;
    MappingFileContent loaded_;  // the file as it was when it was last loaded
};

// Install variables: the rule's tail is "INSTALL" (any case); the key carries the
// head, the version and the tail: "%" head "_" version "_" tail "%".
class InstallRealPath : public IGetRealPath {
public:
    InstallRealPath() = default;
    explicit InstallRealPath(const Json::Value& mapping) : IGetRealPath(mapping) {}

    std::wstring MakeMappingKey(const std::vector<std::wstring>& parts,
                                const std::wstring& version) const override;
    bool MatchTail(const std::wstring& valueTail, const std::wstring& ruleTail) const override;
    bool CanHandle(const std::wstring& ruleTail) const override;
};

// Common variables: every other tail; the key is "%" tail "%", whatever the
// head, the expression and the version.
class CommonRealPath : public IGetRealPath {
public:
    CommonRealPath() = default;
    explicit CommonRealPath(const Json::Value& mapping) : IGetRealPath(mapping) {}

    std::wstring MakeMappingKey(const std::vector<std::wstring>& parts,
                                const std::wstring& version) const override;
    bool MatchTail(const std::wstring& valueTail, const std::wstring& ruleTail) const override;
    bool CanHandle(const std::wstring& ruleTail) const override;
};
