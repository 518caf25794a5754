// The lookups of the resolvers: pure code over a mapping document, in both builds.
#include "RealPathResolvers.h"

#include "JsonElementText.h"
#include "RuleText.h"
#include "TextCase.h"
#include "common/JsonHelpers.h"
#include "common/Log.h"
#include "common/SoftFailure.h"
#include "common/TextConvert.h"

namespace {

const wchar_t kInstallTail[] = L"INSTALL";

}  // namespace

MappingIndex::MappingIndex(const Json::Value& mapping)
{
    if (!mapping.isObject()) {
        return;
    }
    // Sections come in ascending byte order of their names; the first non-empty
    // string of a name is kept. A section that is not an object, a member that is
    // not a string and a string that decodes to nothing are passed over.
    for (Json::Value::const_iterator section = mapping.begin(); section != mapping.end(); ++section) {
        if (!section->isObject()) {
            continue;
        }
        for (Json::Value::const_iterator member = section->begin(); member != section->end(); ++member) {
            if (!member->isString()) {
                continue;
            }
            const std::string name = member.name();
            if (values_.find(name) != values_.end()) {
                continue;
            }
            std::wstring value = ToWideString(member->asString().c_str(), CP_UTF8);
            if (!value.empty()) {
                values_.emplace(name, std::move(value));
            }
        }
    }
}

const std::wstring* MappingIndex::Find(const std::string& key) const
{
    const auto found = values_.find(key);
    return found == values_.end() ? nullptr : &found->second;
}

IGetRealPath::IGetRealPath(const Json::Value& mapping) : mapping_(std::make_shared<const MappingIndex>(mapping)) {}

std::shared_ptr<const MappingIndex> IGetRealPath::Mapping() const
{
    ScopedLock hold(&lock_);
    return mapping_;
}

void IGetRealPath::SetMapping(std::shared_ptr<const MappingIndex> mapping)
{
    ScopedLock hold(&lock_);
    mapping_.swap(mapping);
}

void IGetRealPath::GetRealPaths(std::vector<std::wstring>& paths, const std::wstring& version,
                                const std::wstring& rule) const
{
    paths.clear();
    FailSoftlyEmptying(paths, [&] {
        std::vector<std::wstring> parts;
        if (!SplitRuleText(parts, rule) || parts.size() != 3) {
            return;
        }
        paths = GetPathsByKey(MakeMappingKey(parts, version));
    });
}

std::wstring IGetRealPath::FindMappingValue(const std::wstring& key) const
{
    return FailSoftly(std::wstring(), [&] {
        const std::shared_ptr<const MappingIndex> mapping = Mapping();
        if (!mapping) {
            return std::wstring();
        }
        // Member names are compared byte for byte with the key in the thread's
        // ANSI code page, as the wide getter of the JSON helpers does.
        const std::wstring lowerKey = LowerAsciiLetters(key);
        const std::wstring* value = mapping->Find(ToNarrowString(lowerKey.c_str(), CP_THREAD_ACP));
        if (value == nullptr) {
            return std::wstring();
        }
        WriteLog(kLogLevelDetail, kLogModule, L"找到匹配key [%s] value [%s]", lowerKey.c_str(), value->c_str());
        return *value;
    });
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
    // A failure keeps what was collected before it.
    FailSoftly([&] {
        // The JSON text is parsed as the UTF-8 it came as: in a multi-byte ANSI
        // code page a character's trail byte can be a backslash or a quote, which
        // would change what the parser sees.
        Json::Value list;
        const std::string text = ToNarrowString(value.c_str(), CP_UTF8);
        if (!ParseJsonString(text, list) && !list.isNull() && !list.isArray()) {
            WriteLog(kLogLevelDetail, kLogModule, L"环境变量格式不对key:[%s] value: [%s]", key.c_str(),
                     value.c_str());
        }
        if (!list.isArray()) {
            return;
        }
        const Json::Value& elements = list;
        for (Json::ArrayIndex i = 0; i < elements.size(); ++i) {
            std::string element;
            if (!GetElementText(elements[i], element)) {
                continue;
            }
            // Each path then makes the trip through the thread's ANSI code page and
            // back, so that it keeps only the characters that code page can hold.
            const std::wstring decoded = ToWideString(element.c_str(), CP_UTF8);
            std::wstring path =
                ToWideString(ToNarrowString(decoded.c_str(), CP_THREAD_ACP).c_str(), CP_THREAD_ACP);
            if (!path.empty()) {
                paths.push_back(std::move(path));
            }
        }
    });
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
