// The JSON helpers that only compute: parsing a text, the getters and the setters.
// Every function body that reaches into jsoncpp or converts text fails softly
// (see JsonHelpers.h).
#include "JsonHelpers.h"

#include <sstream>
#include <utility>

#include "SoftFailure.h"
#include "TextConvert.h"

namespace {

bool CanTakeMember(const Json::Value& target)
{
    return target.isNull() || target.isObject();
}

// Sets target[key] to value, which the caller has already copied, so that the
// source may have been a part of target.
bool SetMember(const char* key, Json::Value& target, Json::Value value)
{
    if (key == nullptr || !CanTakeMember(target)) {
        return false;
    }
    target[key].swap(value);
    return true;
}

// The member key of object when object is an object and that member a string;
// null otherwise.
const Json::Value* StringMember(const Json::Value& object, const char* key)
{
    if (!object.isObject() || !object.isMember(key)) {
        return nullptr;
    }
    const Json::Value& member = object[key];
    return member.isString() ? &member : nullptr;
}

}  // namespace

bool ParseJsonFileBytes(const std::string& bytes, Json::Value& document)
{
    return FailSoftly(false, [&] {
        document = Json::Value();
        std::istringstream stream(JsonFileText(bytes));
        Json::Reader reader;
        return reader.parse(stream, document, true);
    });
}

bool ParseJsonString(const std::string& text, Json::Value& document)
{
    return FailSoftly(false, [&] {
        if (text.empty()) {
            return false;
        }
        document = Json::Value();
        Json::Reader reader;
        return reader.parse(text, document, true);
    });
}

std::string JsonFileText(const std::string& bytes)
{
    // One UTF-8 byte order mark at the start is not part of the JSON text: editors
    // save the rules and mapping files with one. A second mark would be text, and
    // is left for the parser to refuse.
    static const char kMark[] = "\xEF\xBB\xBF";
    const size_t start = bytes.compare(0, 3, kMark) == 0 ? 3 : 0;
    std::string text;
    text.reserve(bytes.size() - start);
    for (size_t i = start; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        text.push_back(bytes[i]);
    }
    return text;
}

bool GetJsonObject(const Json::Value& object, const char* key, Json::Value& out)
{
    return FailSoftly(false, [&] {
        if (key == nullptr || !object.isObject()) {
            return false;
        }
        // Copied before out changes, so that out may be the object itself.
        Json::Value member = object.isMember(key) ? object[key] : Json::Value();
        out.swap(member);
        return !out.isNull();
    });
}

bool GetJsonArray(const char* key, const Json::Value& object, Json::Value& out)
{
    return FailSoftly(false, [&] {
        if (key == nullptr || !object.isObject() || !object.isMember(key)) {
            return false;
        }
        Json::Value member = object[key];
        out.swap(member);
        return out.isArray();
    });
}

std::wstring GetJsonString(const wchar_t* key, const Json::Value& object,
                           std::wstring defaultValue)
{
    std::wstring text;
    const bool found = FailSoftly(false, [&] {
        if (key == nullptr || !object.isObject()) {
            return false;
        }
        const std::string narrowKey = ToNarrowString(key, CP_THREAD_ACP);
        const Json::Value* member = StringMember(object, narrowKey.c_str());
        if (member == nullptr) {
            return false;
        }
        text = ToWideString(member->asString().c_str(), CP_UTF8);
        return true;
    });
    if (found) {
        return text;
    }
    return defaultValue;
}

std::string GetJsonString(const char* key, const Json::Value& object, std::string defaultValue)
{
    std::string text;
    const bool found = FailSoftly(false, [&] {
        const Json::Value* member = key != nullptr ? StringMember(object, key) : nullptr;
        if (member == nullptr) {
            return false;
        }
        text = member->asString();
        return true;
    });
    if (found) {
        return text;
    }
    return defaultValue;
}

bool WriteJsonValue(const wchar_t* key, Json::Value& target, int value)
{
    return FailSoftly(false, [&] {
        if (key == nullptr) {
            return false;
        }
        const std::string utf8Key = ToNarrowString(key, CP_UTF8);
        return SetMember(utf8Key.c_str(), target, Json::Value(static_cast<Json::Int>(value)));
    });
}

bool WriteJsonValue(const char* key, Json::Value& target, const char* value)
{
    return FailSoftly(false, [&] { return value != nullptr && SetMember(key, target, Json::Value(value)); });
}

bool WriteJsonValue(const wchar_t* key, Json::Value& target, const wchar_t* value)
{
    return FailSoftly(false, [&] {
        if (key == nullptr || value == nullptr) {
            return false;
        }
        const std::string utf8Key = ToNarrowString(key, CP_UTF8);
        const std::string utf8Value = ToNarrowString(value, CP_UTF8);
        return WriteJsonValue(utf8Key.c_str(), target, utf8Value.c_str());
    });
}

bool WriteJsonValue(const char* key, Json::Value& target, const Json::Value& value)
{
    return FailSoftly(false, [&] { return SetMember(key, target, value); });
}
