// The lookups of the resolvers: pure code over a mapping document, in both builds.
#include "RealPathResolvers.h"

#include "JsonElementText.h"
#include "RuleText.h"
#include "TextCase.h"
#include "common/JsonHelpers.h"
#include "common/Log.h"
#include "common/TextConvert.h"

namespace {

const wchar_t kInstallTail[] = L"INSTALL";

Json::Value MappingOrEmpty(const Json::Value& mapping)
{
    return mapping.isObject() ? mapping : Json::Value();
}

}  // namespace

IGetRealPath::IGetRealPath(const Json::Value& mapping) : mappingDoc(MappingOrEmpty(mapping)) {}

void IGetRealPath::GetRealPaths(std::vector<std::wstring>& paths, const std::wstring& version,
                                const std::wstring& rule) const
{
    paths.clear();
    try {
        std::vector<std::wstring> parts;
        if (!SplitRuleText(parts, rule) || parts.size() != 3) {
            return;
        }
        paths = GetPathsByKey(MakeMappingKey(parts, version));
    } catch (...) {
        paths.clear();
    }
}

std::wstring IGetRealPath::FindMappingValue(const std::wstring& key) const
{
    try {
        if (!mappingDoc.isObject()) {
            return std::wstring();
        }
        const std::wstring lowerKey = LowerAsciiLetters(key);
        // Member names come in ascending byte order.
        for (const std::string& name : mappingDoc.getMemberNames()) {
            Json::Value section;
            GetJsonObject(mappingDoc, name.c_str(), section);
            std::wstring value = GetJsonString(lowerKey.c_str(), section, std::wstring());
            if (!value.empty()) {
                WriteLog(kLogLevelDetail, kLogModule, L"找到匹配key [%s] value [%s]", lowerKey.c_str(),
                         value.c_str());
                return value;
            }
        }
    } catch (...) {
    }
    return std::wstring();
}

std::vector<std::wstring> IGetRealPath::GetPathsByKey(const std::wstring& key) const
{
    const std::wstring value = FindMappingValue(key);
    if (value.empty()) {
        return std::vector<std::wstring>();
    }
    return ParsePathList(value, key);
}

std::vector<std::wstring> IGetRealPath::ParsePathList(const std::wstring& value, const std::wstring& key)
{
    std::vector<std::wstring> paths;
    try {
        Json::Value list;
        const std::string text = ToNarrowString(value.c_str(), CP_THREAD_ACP);
        if (!ParseJsonString(text, list) && !list.isNull() && !list.isArray()) {
            WriteLog(kLogLevelDetail, kLogModule, L"环境变量格式不对key:[%s] value: [%s]", key.c_str(),
                     value.c_str());
        }
        if (!list.isArray()) {
            return paths;
        }
        const Json::Value& elements = list;
        for (Json::ArrayIndex i = 0; i < elements.size(); ++i) {
            std::string element;
            if (!GetElementText(elements[i], element)) {
                continue;
            }
            std::wstring path = ToWideString(element.c_str(), CP_THREAD_ACP);
            if (!path.empty()) {
                paths.push_back(std::move(path));
            }
        }
    } catch (...) {
        // Keeps what was collected before the failure.
    }
    return paths;
}

std::wstring InstallRealPath::MakeMappingKey(const std::vector<std::wstring>& parts,
                                             const std::wstring& version) const
{
    if (parts.size() != 3) {
        return std::wstring();
    }
    return L"%" + parts[0] + L"_" + version + L"_" + parts[2] + L"%";
}

bool InstallRealPath::MatchTail(const std::wstring& /*valueTail*/, const std::wstring& ruleTail) const
{
    return EqualsIgnoringCase(ruleTail, kInstallTail);
}

bool InstallRealPath::CanHandle(const std::wstring& ruleTail) const
{
    return EqualsIgnoringCase(ruleTail, kInstallTail);
}

std::wstring CommonRealPath::MakeMappingKey(const std::vector<std::wstring>& parts,
                                            const std::wstring& /*version*/) const
{
    if (parts.size() != 3) {
        return std::wstring();
    }
    return L"%" + parts[2] + L"%";
}

bool CommonRealPath::MatchTail(const std::wstring& /*valueTail*/, const std::wstring& ruleTail) const
{
    return !EqualsIgnoringCase(ruleTail, kInstallTail);
}

bool CommonRealPath::CanHandle(const std::wstring& ruleTail) const
{
    return !EqualsIgnoringCase(ruleTail, kInstallTail);
}
