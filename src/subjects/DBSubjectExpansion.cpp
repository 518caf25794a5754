// Subject path expansion: directory wildcards and suffix patterns.
#include "subjects/DBSubjectManager.h"

#include "common/Log.h"
#include "common/SoftFailure.h"

namespace {

const wchar_t kSeparator = L'\\';

bool EndsWith(const std::wstring& text, const std::wstring& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDotEntry(const std::wstring& name)
{
    return name == L"." || name == L"..";
}

}  // namespace

bool DBSubjectManager::GetDBSubjectPath(const std::string& type, const std::string& ver, std::vector<DBSubject>& out)
{
    // A failure of a step keeps what was appended so far. Running out of memory
    // goes to the caller, so that a pass never takes a partial expansion for the
    // whole one.
    FailSoftly([&] {
        instances.clear();
        instances[type].push_back(DBInstance{type, ver});

        std::vector<DBSubject> candidates;
        _GetSubjectsOfType(type, candidates);

        for (const DBSubject& candidate : candidates) {
            const size_t separator = candidate.proc.rfind(kSeparator);
            if (separator == std::wstring::npos) {
                continue;
            }
            const std::wstring directoryPart = candidate.proc.substr(0, separator + 1);
            const std::wstring filePart = candidate.proc.substr(separator + 1);

            std::vector<std::wstring> directories;
            _ExpandDirectory(directoryPart, directories);
            LogLine(LogLine::ProgressLevel{}, kLogModule, L"DBSubjectManager::GetDBSubjectPath")
                << L"扩展目录 " << directoryPart << L"得到" << static_cast<int>(directories.size())
                << L"条目录,suffix=" << filePart;

            const bool suffixPattern = filePart.find(L"*.") != std::wstring::npos;
            for (const std::wstring& directory : directories) {
                if (!suffixPattern) {
                    out.push_back(DBSubject{directory + filePart, candidate.signs});
                    continue;
                }
                std::vector<DBSubject> found;
                _GetAllProcUnderDirectory(directory, filePart.substr(1), found);
                LogLine(LogLine::ProgressLevel{}, kLogModule, L"DBSubjectManager::GetDBSubjectPath")
                    << L"扩展*.exe " << directory << filePart << L" 得到" << static_cast<int>(found.size())
                    << L"条主体路径";
                for (DBSubject& subject : found) {
                    subject.signs = candidate.signs;
                    out.push_back(std::move(subject));
                }
            }
        }
    });
    return !out.empty();
}

void DBSubjectManager::_ExpandDirectory(const std::wstring& pattern, std::vector<std::wstring>& out)
{
    std::vector<std::wstring> work{pattern};
    while (!work.empty()) {
        std::vector<std::wstring> next;
        for (const std::wstring& entry : work) {
            const size_t star = entry.find(L'*');
            if (star == std::wstring::npos) {
                out.push_back(entry);
                continue;
            }
            const size_t lastSeparator = entry.rfind(kSeparator, star);
            const std::wstring prefix = lastSeparator == std::wstring::npos ? std::wstring() : entry.substr(0, lastSeparator);
            const size_t nextSeparator = entry.find(kSeparator, star);
            if (nextSeparator == std::wstring::npos) {
                continue;
            }
            const std::wstring mask = entry.substr(0, nextSeparator);
            const std::wstring rest = entry.substr(nextSeparator);

            std::vector<DirectoryEntry> listed;
            if (!lister_->List(mask, listed)) {
                LogLine(LogLine::ErrorLevel{}, kLogModule, L"DBSubjectManager::_ExpandDirectory")
                    << L"FindFirstFile失败，文件目录：" << mask;
                continue;
            }
            for (const DirectoryEntry& listedEntry : listed) {
                // A name with "*" cannot come from a Windows listing; taking one would
                // list the same component again and again.
                if (!listedEntry.isDirectory || IsDotEntry(listedEntry.name) ||
                    listedEntry.name.find(L'*') != std::wstring::npos) {
                    continue;
                }
                next.push_back(prefix + kSeparator + listedEntry.name + rest);
            }
        }
        work.swap(next);
    }
}

void DBSubjectManager::_GetAllProcUnderDirectory(const std::wstring& directory, const std::wstring& suffix,
                                                 std::vector<DBSubject>& out)
{
    // The directories entered by this walk, by identity, so that a link back to an
    // ancestor (or to the start) is not entered a second time. A start that cannot
    // be identified is still listed; its volume is then taken as 0 for the walk.
    std::set<DirectoryId> visited;
    DirectoryId start;
    if (lister_->Identify(directory, start)) {
        visited.insert(start);
    }
    _WalkDirectory(directory, suffix, out, start.volume, visited);
}

void DBSubjectManager::_WalkDirectory(const std::wstring& directory, const std::wstring& suffix,
                                      std::vector<DBSubject>& out, std::uint32_t volume,
                                      std::set<DirectoryId>& visited)
{
    std::vector<DirectoryEntry> listed;
    if (!lister_->List(directory + L"*", listed)) {
        LogLine(LogLine::ErrorLevel{}, kLogModule, L"DBSubjectManager::_GetAllProcUnderDirectory")
            << L"FindFirstFile失败，文件目录：" << directory;
        return;
    }
    for (const DirectoryEntry& entry : listed) {
        if (entry.isDirectory) {
            // Directories are never reported as files. Those whose names begin with
            // "." (".", ".." and hidden ones) are not entered, nor are reparse points
            // and directories this walk has already entered.
            if (entry.name.empty() || entry.name[0] == L'.' || entry.isReparsePoint) {
                continue;
            }
            const std::wstring child = directory + entry.name + kSeparator;
            // A directory that cannot be identified could not be told apart from one
            // entered before: it is skipped, with the line of a directory that
            // cannot be listed.
            DirectoryId id;
            id.volume = volume;
            if (!lister_->IdentifyIndex(child, id.index)) {
                LogLine(LogLine::ErrorLevel{}, kLogModule, L"DBSubjectManager::_GetAllProcUnderDirectory")
                    << L"FindFirstFile失败，文件目录：" << child;
                continue;
            }
            if (!visited.insert(id).second) {
                continue;
            }
            _WalkDirectory(child, suffix, out, volume, visited);
        } else if (EndsWith(entry.name, suffix)) {
            out.push_back(DBSubject{directory + entry.name, {}});
        }
    }
}
