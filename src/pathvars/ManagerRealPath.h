#pragma once

#include "RealPathResolvers.h"

#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

// Picks the resolver for a rule by the rule's tail: the install resolver for
// "INSTALL" (any case), the common resolver for every other tail. The process's
// manager comes from GetManagerRealPath; its resolvers load the mapping file when
// it is made, and again only when a pass finds the file's content changed (the
// scripting module rewrites it before a pass; a long-running host must not keep
// stale directories).
class ManagerRealPath {
public:
    // Windows build: two resolvers, each loading the client's mapping file.
    ManagerRealPath();
    // Two resolvers over a mapping already at hand; nothing is read or logged.
    explicit ManagerRealPath(const Json::Value& mapping);
    virtual ~ManagerRealPath() = default;

    ManagerRealPath(const ManagerRealPath&) = delete;
    ManagerRealPath& operator=(const ManagerRealPath&) = delete;

    // The answer of the resolver that handles ruleTail. Each resolver answers the
    // same question as its CanHandle, so every pair of tails fits; the value's
    // tail is never looked at.
    virtual bool MatchTail(const std::wstring& valueTail, const std::wstring& ruleTail) const;
    // The real directories for a matched rule and a version; empty (after a
    // level-5 line) when the rule does not split, and empty when the mapping has
    // nothing for it.
    virtual void GetRealPaths(std::vector<std::wstring>& paths, const std::wstring& version,
                              const std::wstring& rule) const;

    // Windows build: each resolver loads the mapping file again, logging as at
    // construction, when the file's content differs from what that resolver
    // loaded (IGetRealPath::ReloadIfChanged). Asked once per pass, before the
    // pass's first lookup.
    void ReloadMappingIfChanged();

private:
    const IGetRealPath* ResolverFor(const std::wstring& ruleTail) const;

    std::vector<std::unique_ptr<IGetRealPath>> resolvers;
};

// Windows build: the client's mapping file, GetPelorHostDir() +
// "\EngConfig\dp_env_mapping.json", which the Windows constructors load.
std::wstring MappingFilePath();

// Windows build: the process's manager, made on first use under a process-wide
// lock and kept until the process ends. Throws (out of memory) when it cannot be
// made; nothing is kept then, so the next call tries again.
ManagerRealPath* GetManagerRealPath();
// Windows build: the process's manager when it has been made; null before that.
// Never makes it.
ManagerRealPath* ExistingManagerRealPath();
