// The subject stage of a collection pass: every installation the script reported
// gets the list of its server process files that exist here, each with the signer
// names found in it and the outcome of the signer check.
#include <windows.h>
#include <shlwapi.h>

#include "ZylDBCollectImpl.h"

#include "common/JsonHelpers.h"
#include "common/Log.h"
#include "common/TextConvert.h"
#include "signature/FileSigner.h"
#include "signature/SignatureTrust.h"
#include "subjects/DBSubjectManager.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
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
        auto group = spellings.find(path);
        if (group == spellings.end()) {
            group = spellings.emplace(path, std::vector<Spelling>()).first;
        }
        std::vector<Spelling>& seen = group->second;
        for (const Spelling& spelling : seen) {
            if (spelling.path == path) {
                return *spelling.file;
            }
        }
        const bool read = opened.Open(path);
        Spelling mine{path, nullptr, read ? Spelling::kNotAsked : Spelling::kNone, FileIdentity()};
        if (read && !seen.empty()) {
            if (opened.Identity(&mine.identity.volume, &mine.identity.index)) {
                mine.state = Spelling::kKnown;
                for (Spelling& other : seen) {
                    if (other.Identify() && other.identity == mine.identity) {
                        mine.file = other.file;
                        break;
                    }
                }
            } else {
                mine.state = Spelling::kNone;
            }
        }
        if (mine.file == nullptr) {
            PassFile fresh;
            if (read) {
                fresh.exists = true;
                _SplitSignerList(opened.SignerName(), fresh.signers);
            } else {
                // A file that cannot be opened still counts as present when it
                // exists, as a file without a readable signature.
                fresh.exists = PathFileExistsW(path.c_str()) != FALSE;
            }
            files.push_back(std::move(fresh));
            mine.file = &files.back();
        }
        seen.push_back(std::move(mine));
        return *seen.back().file;
    }

private:
    struct Spelling {
        enum State { kNotAsked, kKnown, kNone };
        std::wstring path;  // exactly as written
        PassFile* file;
        State state;
        FileIdentity identity;

        // True with identity known, asked of a handle of the file at path the
        // first time it is needed.
        bool Identify()
        {
            if (state == kNotAsked) {
                SignerFile again;
                state = again.Open(path) && again.Identity(&identity.volume, &identity.index) ? kKnown : kNone;
            }
            return state == kKnown;
        }
    };

    std::map<std::wstring, std::vector<Spelling>, PathFoldedLess> spellings;
    std::deque<PassFile> files;  // stays in place as it grows
};

struct ZylDBCollectImpl::VerdictTable {
    struct Entry {
        ProcSignInfo info;
        const PassFile* file;
        int outcome;
    };

    // A failed check never overrides the entry of the same file; a passed one
    // turns it to passed. The entry keeps the spelling and the names with which
    // it was first recorded.
    void Record(const std::wstring& path, const PassFile& file, int outcome)
    {
        auto group = groups.find(path);
        if (group == groups.end()) {
            group = groups.emplace(path, std::vector<Entry>()).first;
        }
        std::vector<Entry>& entries = group->second;
        for (Entry& entry : entries) {
            if (entry.file == &file) {
                if (outcome == 0) {
                    entry.outcome = 0;
                }
                return;
            }
        }
        const auto at = std::lower_bound(entries.begin(), entries.end(), path,
                                         [](const Entry& entry, const std::wstring& p) { return entry.info.path < p; });
        entries.insert(at, Entry{ProcSignInfo{path, file.signers}, &file, outcome});
    }

    // By path with A-Z folded, which is the table's order. Paths that fold alike
    // share an entry only when they name the same file of the pass; different
    // files under such paths are entries of one group, in code-unit order of
    // their paths.
    std::map<std::wstring, std::vector<Entry>, PathFoldedLess> groups;
};

bool ZylDBCollectImpl::_AddDBSubject(Json::Value& document)
{
    if (!document.isArray() && !document.isNull()) {
        LogLine(LogLine::ErrorLevel{}, kLogModule, kAddDBSubject) << L"输入的json不是数组类型,直接返回false";
        return false;
    }
    DBSubjectManager manager;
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
        if (manager.GetDBSubjectPath(type, ver, subjects)) {
            _MakeAllowProcArray(subjects, files, allowProcess);
            if (allowProcess.size() == 0) {
                LogLine(LogLine::ErrorLevel{}, kLogModule, kAddDBSubject)
                    << L"此类型:" << type << L"版本号:" << ver
                    << L"数据库在本机上一条符合条件的主体路径都找不到(可能注册表没删，安装目录是空目录)";
            }
        } else {
            LogLine(LogLine::ProgressLevel{}, kLogModule, kAddDBSubject)
                << L"此类型:" << type << L"版本号:" << ver << L"数据库dirprotect.dat不支持";
        }
        if (!WriteJsonValue("allow_process", element, allowProcess)) {
            LogLine(LogLine::ErrorLevel{}, kLogModule, kAddDBSubject) << L"WriteJsonValue String Object fail!";
        }
    }
    return true;
}

void ZylDBCollectImpl::_MakeAllowProcArray(const std::vector<DBSubject>& subjects, PassFiles& files,
                                           Json::Value& allowProcess)
{
    VerdictTable table;
    for (const DBSubject& subject : subjects) {
        // One open per path and pass: the file's names and the system's check
        // come from this handle.
        SignerFile opened;
        PassFile& file = files.Locate(subject.proc, opened);
        if (!file.exists) {
            LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
                << L"主体路径:" << subject.proc << L" 在本机上不存在，忽略此条";
            continue;
        }
        LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
            << L"主体路径:" << subject.proc << L" 在本机上存在";
        const int outcome = _SubjectOutcome(subject, file, opened);
        table.Record(subject.proc, file, outcome);
    }
    _AddAllowProcToJsonArray(table, allowProcess);
}

int ZylDBCollectImpl::_SubjectOutcome(const DBSubject& subject, PassFile& file, SignerFile& opened)
{
    if (subject.signs.empty()) {
        LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray) << L"配置文件中该主体签名为空,不验证签名";
        return 0;
    }
    int outcome = 1;
    bool signatureRefused = false;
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
        if (trust.trusted && trust.signerName == name) {
            outcome = 0;
            LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
                << L"主体的[" << name << L"]签名在配置的主体签名列表中,验证通过";
        } else if (!trust.trusted) {
            signatureRefused = true;
            WriteLog(kLogLevelError, kLogModule, L"%s, 主体路径:%s 的数字签名校验不通过, err[0x%08lX]",
                     kMakeAllowProcArray, subject.proc.c_str(), static_cast<unsigned long>(trust.result));
        } else {
            signatureRefused = true;
            WriteLog(kLogLevelError, kLogModule,
                     L"%s, 主体路径:%s 的数字签名校验不通过, err[0x%08lX], 读出的签名[%s], 系统验证的签名[%s]",
                     kMakeAllowProcArray, subject.proc.c_str(), static_cast<unsigned long>(trust.result),
                     name.c_str(), trust.signerName.c_str());
        }
        break;
    }
    if (outcome == 1 && !signatureRefused) {
        LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray) << L"主体签名不在配置的签名列表中,验证不通过";
    }
    return outcome;
}

void ZylDBCollectImpl::_AddAllowProcToJsonArray(const VerdictTable& table, Json::Value& allowProcess)
{
    for (const auto& group : table.groups) {
        for (const VerdictTable::Entry& entry : group.second) {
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
            } else {
                LogLine(LogLine::ErrorLevel{}, kLogModule, kAddAllowProcToJsonArray)
                    << L"WriteJsonValue String Object Int fail!";
            }
        }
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
