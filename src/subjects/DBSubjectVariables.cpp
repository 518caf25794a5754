// Variable substitution and rule filtering of the configured subject entries.
//
// An entry's path may hold one path variable: the text from its first "%" to its
// last "%". The rule filter is asked whether the installation being resolved
// admits the entry and which real directories the variable stands for; each of
// them replaces the variable in a copy of the path. Entries that no rule admits
// are dropped with a message; entries without "%" pass unchanged.
#include "subjects/DBSubjectManager.h"

#include "common/Log.h"
#include "common/TextConvert.h"

namespace {

// The C runtime's lower-casing in the default locale: the letters A to Z only.
std::string LowerAsciiLetters(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

std::wstring DBSubjectManager::SubjectTypeKey(const std::string& type)
{
    return ToWideString(LowerAsciiLetters(type).c_str(), CP_THREAD_ACP);
}

void DBSubjectManager::_GetSubjectsOfType(const std::string& type, std::vector<DBSubject>& out)
{
    const auto found = subjects.find(SubjectTypeKey(type));
    if (found == subjects.end()) {
        return;
    }
    for (const DBSubject& entry : found->second) {
        std::vector<std::wstring> paths{entry.proc};
        if (!_FilterSubjects(paths)) {
            continue;
        }
        for (const std::wstring& path : paths) {
            out.push_back(DBSubject{path, entry.signs});
        }
    }
}

bool DBSubjectManager::_FilterSubjects(std::vector<std::wstring>& paths)
{
    std::vector<std::wstring> result;
    for (const std::wstring& path : paths) {
        std::wstring variable;
        if (!_HasVariable(path, variable)) {
            result.push_back(path);
            continue;
        }
        std::vector<std::wstring> realPaths;
        if (_MatchSubjectRule(path, realPaths, variable) && !realPaths.empty()) {
            for (std::wstring& replaced : _ReplaceVariable(realPaths, path, variable)) {
                result.push_back(std::move(replaced));
            }
            WriteLog2(kLogModule, L"此主体匹配规则，增加此条主体 [%s]", path.c_str());
        } else {
            WriteLog(kLogLevelError, kLogModule, L"此主体未能匹配规则，过滤掉此条主体 [%s]", path.c_str());
        }
    }
    paths.swap(result);
    return !paths.empty();
}

bool DBSubjectManager::_HasVariable(const std::wstring& path, std::wstring& variable)
{
    if (path.find(L'%') == std::wstring::npos) {
        return false;
    }
    _ExtractVariable(path, variable);
    return true;
}

void DBSubjectManager::_ExtractVariable(const std::wstring& path, std::wstring& variable)
{
    const size_t first = path.find(L'%');
    if (first == std::wstring::npos) {
        variable.clear();
        return;
    }
    const size_t last = path.rfind(L'%');
    variable = path.substr(first, last - first + 1);
}

bool DBSubjectManager::_MatchSubjectRule(std::wstring path, std::vector<std::wstring>& realPaths,
                                         const std::wstring& variable)
{
    const bool matched = _ResolveVariable(variable, realPaths);
    if (!matched) {
        WriteLog(kLogLevelError, kLogModule, L"当前进程未匹配到规则，过滤掉 [%s]", path.c_str());
    }
    return matched;
}

bool DBSubjectManager::_ResolveVariable(std::wstring variable, std::vector<std::wstring>& realPaths)
{
    for (const auto& typeAndInstances : instances) {
        for (const DBInstance& instance : typeAndInstances.second) {
            const std::wstring value = _MakeInstallVariable(instance);
            if (ruleFilter_->Filter(value, variable)) {
                realPaths = ruleFilter_->ResolveRulePaths(instance.ver, variable);
                return !realPaths.empty();
            }
        }
    }
    return false;
}

std::wstring DBSubjectManager::_MakeInstallVariable(const DBInstance& instance)
{
    const int code = _GetDBTypeCode(instance.type);
    if (code < 0) {
        return std::wstring();
    }
    const std::wstring version = ToWideString(instance.ver.c_str(), CP_THREAD_ACP);
    return L"%" + std::to_wstring(code) + L"_" + version + L"_INSTALL%";
}

int DBSubjectManager::_GetDBTypeCode(std::string type)
{
    const std::wstring key = ToWideString(LowerAsciiLetters(type).c_str(), CP_THREAD_ACP);
    const auto found = dbTypes.find(key);
    return found == dbTypes.end() ? -1 : found->second;
}

std::vector<std::wstring> DBSubjectManager::_ReplaceVariable(const std::vector<std::wstring>& realPaths,
                                                             const std::wstring& path, const std::wstring& variable)
{
    std::vector<std::wstring> result;
    for (const std::wstring& realPath : realPaths) {
        std::wstring trimmed = realPath;
        _TrimTrailingSeparators(trimmed);
        std::wstring copy = path;
        if (!variable.empty()) {
            for (size_t at = copy.find(variable); at != std::wstring::npos; at = copy.find(variable, at)) {
                copy.replace(at, variable.size(), trimmed);
                at += trimmed.size();
            }
        }
        result.push_back(copy);
    }
    return result;
}

void DBSubjectManager::_TrimTrailingSeparators(std::wstring& path)
{
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    while (!path.empty() && path.back() == L'/') {
        path.pop_back();
    }
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
}
