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

#include <map>
#include <string>
#include <vector>

namespace {

const wchar_t kAddDBSubject[] = L"ZylDBCollectImpl::_AddDBSubject";
const wchar_t kMakeAllowProcArray[] = L"ZylDBCollectImpl::_MakeAllowProcArray";
const wchar_t kAddAllowProcToJsonArray[] = L"ZylDBCollectImpl::_AddAllowProcToJsonArray";

// Verdict table order: paths compared code unit by code unit with A-Z folded, so
// paths that differ only in case share one entry.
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

}  // namespace

struct ZylDBCollectImpl::ProcSignInfo {
    std::wstring path;
    std::vector<std::wstring> signers;
};

// What one pass learnt of each process file it reached: every file is opened, read
// and checked at most once per pass, and what it gave serves every entry of any
// installation that reaches the same path (compared as the verdict table does).
struct ZylDBCollectImpl::PassFiles {
    struct File {
        bool exists = false;
        std::vector<std::wstring> signers;
        bool checked = false;  // trust holds the system's check of the file
        SignatureTrust trust{false, 0, std::wstring()};
    };
    std::map<std::wstring, File, PathFoldedLess> files;
};

struct ZylDBCollectImpl::VerdictTable {
    struct Entry {
        ProcSignInfo info;
        int outcome;
    };
    std::map<std::wstring, Entry, PathFoldedLess> entries;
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
        // One open per file and pass: its names and the system's check come from
        // this handle. A file that cannot be opened still counts as present when
        // it exists, as a file without a readable signature.
        SignerFile opened;
        auto known = files.files.find(subject.proc);
        if (known == files.files.end()) {
            PassFiles::File file;
            if (opened.Open(subject.proc)) {
                file.exists = true;
                _SplitSignerList(opened.SignerName(), file.signers);
            } else {
                file.exists = PathFileExistsW(subject.proc.c_str()) != FALSE;
            }
            known = files.files.emplace(subject.proc, std::move(file)).first;
        }
        PassFiles::File& file = known->second;
        if (!file.exists) {
            LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
                << L"主体路径:" << subject.proc << L" 在本机上不存在，忽略此条";
            continue;
        }
        LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
            << L"主体路径:" << subject.proc << L" 在本机上存在";

        ProcSignInfo info;
        info.path = subject.proc;
        info.signers = file.signers;

        int outcome = 1;
        bool signatureRefused = false;
        if (subject.signs.empty()) {
            LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
                << L"配置文件中该主体签名为空,不验证签名";
            outcome = 0;
        } else {
            for (const std::wstring& name : info.signers) {
                if (!_IsSignerInList(name, subject.signs)) {
                    continue;
                }
                // The name was read without verifying anything: it counts only when
                // the system accepts the signature and the certificate it verified
                // carries that very name.
                if (!file.checked) {
                    // Only a file whose name an earlier entry left unchecked is
                    // opened a second time in the pass.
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
        }
        if (outcome == 1 && !signatureRefused) {
            LogLine(LogLine::ProgressLevel{}, kLogModule, kMakeAllowProcArray)
                << L"主体签名不在配置的签名列表中,验证不通过";
        }

        // A failed check never overrides an entry already there; a passed one
        // turns the entry to passed. The first spelling and names are kept.
        auto found = table.entries.find(info.path);
        if (found == table.entries.end()) {
            table.entries.emplace(info.path, VerdictTable::Entry{info, outcome});
        } else if (outcome == 0) {
            found->second.outcome = 0;
        }
    }
    _AddAllowProcToJsonArray(table, allowProcess);
}

void ZylDBCollectImpl::_AddAllowProcToJsonArray(const VerdictTable& table, Json::Value& allowProcess)
{
    for (const auto& item : table.entries) {
        const VerdictTable::Entry& entry = item.second;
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
