// JSON text through ParseJsonString and the getters, as script output and the
// rules and mapping files are read: every failure must come out as a false result
// or the default, whatever the document holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/JsonHelpers.h"
#include "common/TextConvert.h"

namespace {

// Keys the system looks up, beside the document's own member names.
const char* const kKeys[] = {"None", "mapping", "allow_process", "type", "version", "path", "file", ""};

void Probe(const Json::Value& object, const std::string& key)
{
    Json::Value out;
    GetJsonObject(object, key.c_str(), out);
    Json::Value array;
    GetJsonArray(key.c_str(), object, array);
    GetJsonString(key.c_str(), object, std::string("default"));
    const std::wstring wideKey = ToWideString(key.c_str(), CP_UTF8);
    GetJsonString(wideKey.c_str(), object, std::wstring(L"default"));
}

// Walks the document a few levels down, trying the getters on every object met.
void Walk(const Json::Value& value, int depth)
{
    if (depth > 4) {
        return;
    }
    if (value.isObject()) {
        for (const char* key : kKeys) {
            Probe(value, key);
        }
        const std::vector<std::string> names = value.getMemberNames();
        for (const std::string& name : names) {
            Probe(value, name);
            Walk(value[name], depth + 1);
        }
    } else if (value.isArray()) {
        for (Json::ArrayIndex i = 0; i < value.size() && i < 16; ++i) {
            Walk(value[i], depth + 1);
        }
    }
    // Every kind of value as a getter's container, where only objects qualify.
    for (const char* key : kKeys) {
        Probe(value, key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value document(Json::arrayValue);
    const bool parsed = ParseJsonString(text, document);
    if (text.empty() && !document.isArray()) {
        __builtin_trap();  // an empty text leaves the document as it was
    }
    Walk(document, 0);
    if (parsed) {
        Json::Value target(Json::objectValue);
        WriteJsonValue("copy", target, document);
        WriteJsonValue(L"verify_result", target, 0);
        WriteJsonValue(L"path", target, ToWideString(text.c_str(), CP_UTF8).c_str());
        WriteJsonValue("self", target, target);
    }
    return 0;
}
