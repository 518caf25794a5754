// The rules file's subject entries and the database type table.
#include "subjects/DBSubjectManager.h"

#include "common/JsonHelpers.h"
#include "common/Log.h"
#include "common/SoftFailure.h"
#include "common/TextConvert.h"

namespace {

const wchar_t kConstructorName[] = L"DBSubjectManager::DBSubjectManager";

// Only the letters A to Z change; every other character stays as it is.
std::wstring LowerAsciiLetters(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

}  // namespace

DBSubjectManager::DBSubjectManager(const Json::Value& rules, ISubjectRuleFilter& ruleFilter,
                                   IDirectoryLister& lister)
    : ruleFilter_(&ruleFilter), lister_(&lister)
{
    _Load(rules);
}

void DBSubjectManager::_Load(const Json::Value& rules)
{
    // A failure keeps what was read so far. Running out of memory goes to the
    // caller: a pass must not run on part of its rules.
    FailSoftly([&] {
        _LoadTypeTable();
        _LoadSubjects(rules);
    });
}

DBSubjectManager::~DBSubjectManager() = default;

void DBSubjectManager::_LoadTypeTable()
{
    dbTypes[L"microsoft sql server"] = 1;
    dbTypes[L"mysql"] = 2;
    dbTypes[L"oracle"] = 3;
    dbTypes[L"mongodb"] = 4;
    dbTypes[L"postgresql"] = 5;
    dbTypes[L"redis"] = 6;
}

void DBSubjectManager::_LoadSubjects(const Json::Value& rules)
{
    Json::Value groups;
    if (!GetJsonObject(rules, "None", groups)) {
        LogLine(LogLine::ErrorLevel{}, kLogModule, kConstructorName) << L"GetJsonObject None from dirprotect.dat失败";
        return;
    }
    if (groups.isArray()) {
        for (Json::ArrayIndex g = 0; g < groups.size(); ++g) {
            Json::Value entries;
            if (!GetJsonArray("subject", groups[g], entries)) {
                continue;
            }
            for (Json::ArrayIndex e = 0; e < entries.size(); ++e) {
                _AddSubjectEntry(entries[e]);
            }
        }
    }
    for (const auto& typeAndSubjects : subjects) {
        LogLine(LogLine::ProgressLevel{}, kLogModule, kConstructorName)
            << typeAndSubjects.first << L"已读入" << static_cast<int>(typeAndSubjects.second.size()) << L"条主体";
    }
}

void DBSubjectManager::_AddSubjectEntry(const Json::Value& entry)
{
    const std::wstring type = LowerAsciiLetters(GetJsonString(L"dbtype", entry, std::wstring()));
    const std::wstring proc = GetJsonString(L"proc", entry, std::wstring());
    if (type.empty() || dbTypes.find(type) == dbTypes.end() || proc.empty()) {
        LogLine(LogLine::ErrorLevel{}, kLogModule, kConstructorName) << L"配置文件中的proc,dbtype配置错误";
        return;
    }

    DBSubject subject;
    subject.proc = proc;
    Json::Value signs;
    if (!GetJsonArray("sign", entry, signs)) {
        LogLine(LogLine::ErrorLevel{}, kLogModule, kConstructorName) << L"读取配置文件中的sign数组出错";
        return;
    }
    for (Json::ArrayIndex i = 0; i < signs.size(); ++i) {
        const Json::Value& sign = signs[i];
        if (!sign.isString()) {
            continue;
        }
        const std::string text = sign.asString();
        if (!text.empty()) {
            subject.signs.push_back(ToWideString(text.c_str(), CP_UTF8));
        }
    }
    if (signs.size() > 0 && subject.signs.empty()) {
        // The author wrote a list, but nothing in it is a name: the entry is kept
        // without a signer check, as an empty list is, and the log says so.
        LogLine(LogLine::ErrorLevel{}, kLogModule, kConstructorName)
            << L"配置文件中该主体的sign数组不为空,但没有有效的签名名称,不验证签名:" << proc;
    }
    subjects[type].push_back(subject);
}
