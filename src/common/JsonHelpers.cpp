// The JSON helpers that only compute: parsing a text, the getters and the setters.
// Every function body runs under a catch-all that lets only std::bad_alloc
// through (see JsonHelpers.h).
#include "JsonHelpers.h"

#include <new>
#include <sstream>
#include <utility>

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

}  // namespace

bool ParseJsonFileBytes(const std::string& bytes, Json::Value& document)
{
    try {
        document = Json::Value();
        std::istringstream stream(JsonFileText(bytes));
        Json::Reader reader;
        return reader.parse(stream, document, true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool ParseJsonString(const std::string& text, Json::Value& document)
{
    try {
        if (text.empty()) {
            return false;
        }
        document = Json::Value();
        Json::Reader reader;
        return reader.parse(text, document, true);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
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
    try {
        if (key == nullptr || !object.isObject()) {
            return false;
        }
        // Copied before out changes, so that out may be the object itself.
        Json::Value member = object.isMember(key) ? object[key] : Json::Value();
        out.swap(member);
        return !out.isNull();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool GetJsonArray(const char* key, const Json::Value& object, Json::Value& out)
{
    try {
        if (key == nullptr || !object.isObject() || !object.isMember(key)) {
            return false;
        }
        Json::Value member = object[key];
        out.swap(member);
        return out.isArray();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

std::wstring GetJsonString(const wchar_t* key, const Json::Value& object,
                           std::wstring defaultValue)
{
    try {
        if (key == nullptr || !object.isObject()) {
            return defaultValue;
        }
        const std::string narrowKey = ToNarrowString(key, CP_THREAD_ACP);
        if (!object.isMember(narrowKey)) {
            return defaultValue;
        }
        const Json::Value& member = object[narrowKey];
        if (!member.isString()) {
            return defaultValue;
        }
        return ToWideString(member.asString().c_str(), CP_UTF8);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return defaultValue;
    }
}

std::string GetJsonString(const char* key, const Json::Value& object, std::string defaultValue)
{
    try {
        if (key == nullptr || !object.isObject() || !object.isMember(key)) {
            return defaultValue;
        }
        const Json::Value& member = object[key];
        if (!member.isString()) {
            return defaultValue;
        }
        return member.asString();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return defaultValue;
    }
}

bool WriteJsonValue(const wchar_t* key, Json::Value& target, int value)
{
    try {
        if (key == nullptr) {
            return false;
        }
        const std::string utf8Key = ToNarrowString(key, CP_UTF8);
        return SetMember(utf8Key.c_str(), target, Json::Value(static_cast<Json::Int>(value)));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool WriteJsonValue(const char* key, Json::Value& target, const char* value)
{
    try {
        if (value == nullptr) {
            return false;
        }
        return SetMember(key, target, Json::Value(value));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool WriteJsonValue(const wchar_t* key, Json::Value& target, const wchar_t* value)
{
    try {
        if (key == nullptr || value == nullptr) {
            return false;
        }
        const std::string utf8Key = ToNarrowString(key, CP_UTF8);
        const std::string utf8Value = ToNarrowString(value, CP_UTF8);
        return WriteJsonValue(utf8Key.c_str(), target, utf8Value.c_str());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

bool WriteJsonValue(const char* key, Json::Value& target, const Json::Value& value)
{
    try {
        return SetMember(key, target, value);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}
