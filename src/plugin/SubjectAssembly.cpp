// The subject stage of a collection pass: every installation the script reported
// gets the list of its server process files that exist here, each with the signer
// names found in it and the outcome of the signer check.
#include <windows.h>
#include <shlwapi.h>

#include "ZylDBCollectImpl.h"

#include "SubjectAssembly.h"

#include "common/JsonHelpers.h"
#include "common/Log.h"
#include "common/TextConvert.h"
#include "signature/FileSigner.h"
#include "signature/SignatureTrust.h"
#include "subjects/DBSubjectManager.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t kAddDBSubject[] = L"ZylDBCollectImpl::_AddDBSubject";
const wchar_t kMakeAllowProcArray[] = L"ZylDBCollectImpl::_MakeAllowProcArray";
const wchar_t kAddAllowProcToJsonArray[] = L"ZylDBCollectImpl::_AddAllowProcToJsonArray";

// Verdict table order: paths compared code unit by code unit with A-Z folded, so
// paths that differ only in case come together (and share one entry when they
// name the same file).
struct PathFoldedLess {
    static wchar_t Fold(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            const wchar_t x = Fold(a[i]);
            const wchar_t y = Fold(b[i]);
            if (x != y) {
                return x < y;
            }
        }
        return a.size() < b.size();
    }
};

// A file's identity: the serial number of its volume and its index there.
struct FileIdentity {
    uint32_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};

}  // namespace

struct ZylDBCollectImpl::ProcSignInfo {
    std::wstring path;
    std::vector<std::wstring> signers;
};

// What one pass learnt of one process file: its names and the system's check,
// each taken at most once per pass through a handle of the file, serving every
// entry of any installation that reaches the same file.
struct ZylDBCollectImpl::PassFile {
    bool exists = false;
    std::vector<std::wstring> signers;
    bool checked = false;  // trust holds the system's check of the file
    SignatureTrust trust{false, 0, std::wstring()};
};

// The process files of one pass, told apart by what they are, never by a folded
// path: where folders are case-sensitive (wine's; Windows folders with case
// sensitivity turned on), "Bin\s.exe" and "bin\s.exe" can be two files, and one
// must never be reported with the other's signer or verdict.
//
// A path seen before in the pass, exactly as written, is the file read then. A
// path that only folds alike (A-Z) with paths seen before is the file of one of
// them only when both open files of the same identity (volume serial number and
// file index, asked of the handles); otherwise, or when either cannot be opened
// or identified, it is a file of its own. Identities are asked for such paths
// alone: asking a handle for its volume is slow on some systems (under wine it
// costs as much as reading the file's signature), and paths that do not fold
// alike were never taken for one file.
struct ZylDBCollectImpl::PassFiles {
    // The pass's file for path. A new path is opened through opened, which is
    // left open for the signature check.
    PassFile& Locate(const std::wstring& path, SignerFile& opened)
    {
        auto group = groups.find(path);
        if (group == groups.end()) {
            Group fresh;
            const bool read = opened.Open(path);
            Read(path, opened, read, fresh.file);
            fresh.known.state = read ? Known::kNotAsked : Known::kNone;
            return groups.emplace(path, std::move(fresh)).first->second.file;
        }
        Group& seen = group->second;
        if (group->first == path) {
            return seen.file;
        }
        for (const Spelling& other : seen.others) {
            if (other.path == path) {
                return *other.file;
            }
        }
        // Another spelling of a path seen before: the same file only when both
        // open files of one identity.
        Spelling mine;
        mine.path = path;
        const bool read = opened.Open(path);
        if (read && opened.Identity(&mine.known.identity.volume, &mine.known.identity.index)) {
            mine.known.state = Known::kKnown;
            if (seen.known.Ask(group->first) && seen.known.identity == mine.known.identity) {
                mine.file = &seen.file;
            }
            for (size_t i = 0; mine.file == nullptr && i < seen.others.size(); ++i) {
                Spelling& other = seen.others[i];
                if (other.known.Ask(other.path) && other.known.identity == mine.known.identity) {
                    mine.file = other.file;
                }
            }
        }
        if (mine.file == nullptr) {
            mine.own.reset(new PassFile());
            Read(path, opened, read, *mine.own);
            mine.file = mine.own.get();
        }
        seen.others.push_back(std::move(mine));
        return *seen.others.back().file;
    }

private:
    // What the pass knows of the identity of the file at a path.
    struct Known {
        enum State { kNotAsked, kKnown, kNone };
        State state = kNone;
        FileIdentity identity;

        // True with identity known, asked of a handle of the file at path the
        // first time it is needed.
        bool Ask(const std::wstring& path)
        {
            if (state == kNotAsked) {
                SignerFile again;
                state = again.Open(path) && again.Identity(&identity.volume, &identity.index) ? kKnown : kNone;
            }
            return state == kKnown;
        }
    };

    struct Spelling {
        std::wstring path;  // exactly as written
        PassFile* file = nullptr;
        std::unique_ptr<PassFile> own;  // the file, when it is one of its own
        Known known;
    };

    // The paths that fold alike: the first one seen (the key, exactly as written)
    // with its file, and any other spellings seen after it.
    struct Group {
        PassFile file;
        Known known;
        std::vector<Spelling> others;
    };

    // The reading of the file at path, opened (read) through opened or not.
    static void Read(const std::wstring& path, SignerFile& opened, bool read, PassFile& file)
    {
        if (read) {
            file.exists = true;
            _SplitSignerList(opened.SignerName(), file.signers);
        } else {
            // A file that cannot be opened still counts as present when it
            // exists, as a file without a readable signature.
            file.exists = PathFileExistsW(path.c_str()) != FALSE;
        }
    }

    std::map<std::wstring, Group, PathFoldedLess> groups;
};

// One entry of the verdict table: a file of the pass, the path and the names it
// was first recorded with, its outcome.
struct ZylDBCollectImpl::VerdictEntry {
    ProcSignInfo info;
    const PassFile* file;
    int outcome;
};

struct ZylDBCollectImpl::VerdictTable {
    using Entry = VerdictEntry;

    // A failed check never overrides the entry of the same file; a passed one
    // turns it to passed. The entry keeps the spelling and the names with which
    // it was first recorded.
    void Record(const std::wstring& path, const PassFile& file, int outcome)
    {
        auto group = groups.find(path);
        if (group == groups.end()) {
            groups.emplace(path, Group{Entry{ProcSignInfo{path, file.signers}, &file, outcome}, {}});
            return;
        }
        Group& seen = group->second;
        Entry* same = seen.first.file == &file ? &seen.first : nullptr;
        for (size_t i = 0; same == nullptr && i < seen.others.size(); ++i) {
            same = seen.others[i].file == &file ? &seen.others[i] : nullptr;
        }
        if (same == nullptr) {
            seen.others.push_back(Entry{ProcSignInfo{path, file.signers}, &file, outcome});
        } else if (outcome == 0) {
            same->outcome = 0;
        }
    }

    // The entries of paths that fold alike: one for each file of the pass that
    // they name, the first recorded and the others.
    struct Group {
        Entry first;
        std::vector<Entry> others;

        // The entries in code-unit order of their paths.
        std::vector<const Entry*> InOrder() const
        {
            std::vector<const Entry*> entries{&first};
            for (const Entry& other : others) {
                entries.push_back(&other);
            }
            std::sort(entries.begin(), entries.end(),
                      [](const Entry* a, const Entry* b) { return a->info.path < b->info.path; });
            return entries;
        }
    };

    // By path with A-Z folded, which is the table's order. Paths that fold alike
    // share an entry only when they name the same file of the pass; different
    // files under such paths are entries of one group, in code-unit order of
    // their paths.
    std::map<std::wstring, Group, PathFoldedLess> groups;
};

namespace {

// The pass's subjects: its one DBSubjectManager.
class ManagerSubjects : public SubjectSource {
public:
    explicit ManagerSubjects(DBSubjectManager& manager) : manager_(manager) {}
    bool GetSubjects(const std::string& type, const std::string& ver, std::vector<DBSubject>& out) override
    {
        return manager_.GetDBSubjectPath(type, ver, out);
    }

private:
    DBSubjectManager& manager_;
};

}  // namespace

bool ZylDBCollectImpl::_IsScriptResultList(const Json::Value& document)
{
    if (!document.isArray() && !document.isNull()) {
        LogLine(LogLine::ErrorLevel{}, kLogModule, kAddDBSubject) << L"输入的json不是数组类型,直接返回false";
        return false;
    }
    return true;
}

bool ZylDBCollectImpl::_AddDBSubject(Json::Value& document)
{
    if (!_IsScriptResultList(document)) {
        return false;
    }
    DBSubjectManager manager;
    ManagerSubjects source(manager);
    return AssembleSubjects(document, source, nullptr);
}

bool ZylDBCollectImpl::AssembleSubjects(Json::Value& document, SubjectSource& source, SubjectWatcher* watcher)
{
    if (!_IsScriptResultList(document)) {
        return false;
    }
    PassFiles files;
    const Json::ArrayIndex count = document.isArray() ? document.size() : 0;
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        Json::Value& element = document[i];
        const std::string ver = GetJsonString("ver", element, std::string());
        const std::string type = GetJsonString("type", element, std::string());
        Json::Value data(Json::arrayValue);
        GetJsonArray("data", element, data);
        LogLine(LogLine::ProgressLevel{}, kLogModule, kAddDBSubject)
            << L"处理lua脚本返回的第" << static_cast<int>(i) << L"条json " << L"ver[" << ver << L"],type[" << type
            << L"],data[" << Json::StyledWriter().write(data) << L"]";
        if (data.size() == 0) {
            LogLine(LogLine::ProgressLevel{}, kLogModule, kAddDBSubject)
                << L"数据库目录为空，该版本数据库不在get_dp_info.lua支持的版本范围内";
        }

        std::vector<DBSubject> subjects;
        Json::Value allowProcess(Json::arrayValue);
        const bool covered = source.GetSubjects(type, ver, subjects);
        if (watcher != nullptr) {
            watcher->OnInstallation(i, type, ver, subjects);
        }
        if (covered) {
            _MakeAllowProcArray(subjects, files, allowProcess, watcher);
            if (allowProcess.size() == 0) {
                LogLine(LogLine::ErrorLevel{}, kLogModule, kAddDBSubject)
                    << L"此类型:" << type << L"版本号:" << ver
                    << L"数据库在本机上一条符合条件的主体路径都找不到(可能注册表没删，安装目录是空目录)";
            }
        } else {
            LogLine(LogLine::ProgressLevel{}, kLogModule, kAddDBSubject)
                << L"此类型:" << type << L"版本号:" << ver << L"数据库dirprotect.dat不支持";
        }
        const bool written = WriteJsonValue("allow_process", element, allowProcess);
        if (!written) {
            LogLine(LogLine::ErrorLevel{}, kLogModule, kAddDBSubject) << L"WriteJsonValue String Object fail!";
        }
        if (watcher != nullptr) {
            watcher->OnInstallationDone(i, written);
        }
    }
    return true;
}

void ZylDBCollectImpl::_MakeAllowProcArray(const std::vector<DBSubject>& subjects, PassFiles& files,
                                           Json::Value& allowProcess, SubjectWatcher* watcher)
{
    VerdictTable table;
    for (size_t i = 0; i < subjects.size(); ++i) {
        const DBSubject& subject = subjects[i];
        // One open per path and pass: the file's names and the system's check
        // come from this handle.
        SignerFile opened;
        PassFile& file = files.Locate(subject.proc, opened);
        if (!file.exists) {
            LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
                << L"主体路径:" << subject.proc << L" 在本机上不存在，忽略此条";
            if (watcher != nullptr) {
                watcher->OnSubject(i, &file, false, file.signers, nullptr);
            }
            continue;
        }
        LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
            << L"主体路径:" << subject.proc << L" 在本机上存在";
        const SubjectOutcome outcome = _SubjectOutcome(subject, file, opened);
        if (watcher != nullptr) {
            watcher->OnSubject(i, &file, true, file.signers, &outcome);
        }
        table.Record(subject.proc, file, outcome.verdict);
    }
    _AddAllowProcToJsonArray(table, allowProcess, watcher);
}

SubjectOutcome ZylDBCollectImpl::_SubjectOutcome(const DBSubject& subject, PassFile& file, SignerFile& opened)
{
    SubjectOutcome outcome;
    if (subject.signs.empty()) {
        LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray) << L"配置文件中该主体签名为空,不验证签名";
        outcome.verdict = 0;
        outcome.reason = SubjectReason::NoSignerCheck;
        return outcome;
    }
    outcome.reason = file.signers.empty() ? SubjectReason::Unsigned : SubjectReason::SignerNotAccepted;
    for (const std::wstring& name : file.signers) {
        if (!_IsSignerInList(name, subject.signs)) {
            continue;
        }
        // The name was read without verifying anything: it counts only when the
        // system accepts the signature and the certificate it verified carries
        // that very name.
        if (!file.checked) {
            // Only a file whose name an earlier entry left unchecked is opened a
            // second time in the pass.
            if (!opened.IsOpen() && !opened.Open(subject.proc)) {
                file.trust = SignatureTrust{false, static_cast<long>(GetLastError()), std::wstring()};
            } else {
                file.trust = opened.Check();
            }
            file.checked = true;
        }
        const SignatureTrust& trust = file.trust;
        outcome.signer = name;
        outcome.checked = true;
        outcome.check = trust;
        if (trust.trusted && trust.signerName == name) {
            outcome.verdict = 0;
            outcome.reason = SubjectReason::SignerAccepted;
            LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
                << L"主体的[" << name << L"]签名在配置的主体签名列表中,验证通过";
        } else if (!trust.trusted) {
            outcome.reason = SubjectReason::SignatureCheckFailed;
            WriteLog(kLogLevelError, kLogModule, L"%s, 主体路径:%s 的数字签名校验不通过, err[0x%08lX]",
                     kMakeAllowProcArray, subject.proc.c_str(), static_cast<unsigned long>(trust.result));
        } else {
            outcome.reason = SubjectReason::VerifiedSignerDiffers;
            WriteLog(kLogLevelError, kLogModule,
                     L"%s, 主体路径:%s 的数字签名校验不通过, err[0x%08lX], 读出的签名[%s], 系统验证的签名[%s]",
                     kMakeAllowProcArray, subject.proc.c_str(), static_cast<unsigned long>(trust.result),
                     name.c_str(), trust.signerName.c_str());
        }
        break;
    }
    if (outcome.verdict == 1 && !outcome.checked) {
        LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray) << L"主体签名不在配置的签名列表中,验证不通过";
    }
    return outcome;
}

void ZylDBCollectImpl::_AddAllowProcToJsonArray(const VerdictTable& table, Json::Value& allowProcess,
                                                SubjectWatcher* watcher)
{
    for (const auto& group : table.groups) {
        if (group.second.others.empty()) {
            _AddAllowProcEntry(group.second.first, allowProcess, watcher);
            continue;
        }
        for (const VerdictTable::Entry* entry : group.second.InOrder()) {
            _AddAllowProcEntry(*entry, allowProcess, watcher);
        }
    }
}

void ZylDBCollectImpl::_AddAllowProcEntry(const VerdictEntry& entry, Json::Value& allowProcess,
                                          SubjectWatcher* watcher)
{
    Json::Value object(Json::objectValue);
    Json::Value signs(Json::arrayValue);
    for (const std::wstring& name : entry.info.signers) {
        if (!name.empty()) {
            signs.append(ToNarrowString(name.c_str(), CP_UTF8));
        }
    }
    const bool written = WriteJsonValue(L"name", object, entry.info.path.c_str()) &&
                         WriteJsonValue("sign", object, signs) &&
                         WriteJsonValue(L"verify_result", object, entry.outcome);
    if (written) {
        allowProcess.append(object);
        if (watcher != nullptr) {
            watcher->OnStoredFile(entry.file, allowProcess[allowProcess.size() - 1]);
        }
    } else {
        LogLine(LogLine::ErrorLevel{}, kLogModule, kAddAllowProcToJsonArray) << L"WriteJsonValue String Object Int fail!";
    }
}

void ZylDBCollectImpl::_SplitSignerList(const std::wstring& text, std::vector<std::wstring>& names)
{
    const std::wstring rest = text + L";";
    size_t start = 0;
    for (size_t semicolon = rest.find(L';'); semicolon != std::wstring::npos;
         semicolon = rest.find(L';', start)) {
        if (semicolon > start) {
            names.push_back(rest.substr(start, semicolon - start));
        }
        start = semicolon + 1;
    }
}

bool ZylDBCollectImpl::_IsSignerInList(const std::wstring& name, const std::vector<std::wstring>& names)
{
    for (const std::wstring& candidate : names) {
        if (candidate == name) {
            return true;
        }
    }
    return false;
}
