// The mapping file's rewrite over any bytes: the first byte picks the keys the run
// found, the rest is the old file. Whatever the old file holds, the collector's
// reader reads the new one, its "discovered" section holds exactly those keys and
// the collector's index finds each; a readable old file keeps everything outside
// what the rewrite may touch byte for byte (the text before and after the top-level
// value, and the text of every other value); the same run over the result changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MappingRewrite.h"
#include "common/JsonHelpers.h"
#include "common/TextConvert.h"
#include "pathvars/RealPathResolvers.h"

#include "FuzzSupport.h"

namespace {

const char* const kKeys[] = {
    "%2_8.0.36_install%", "%5_15.4_install%", "%1_15.0.2000.5_install%", "discovered", "%redis%", "",
};
const char* const kValues[] = {
    "[\"C:\\\\MySQL\"]", "[\"C:\\\\PG\\\\15\", \"D:\\\\data\"]", "[\"C:\\\\SQL \\\"A\\\"\\tB\"]",
    "[\"D:\\\\Donn\xC3\xA9" "es\"]", "[]", "[\"x\"]",
};

Json::Value Parse(const std::string& bytes)
{
    Json::Value document;
    Check(ParseJsonString(JsonFileText(bytes), document));
    return document;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The text of a value of the reader's text, by the offsets the reader kept.
std::string ValueText(const std::string& text, const Json::Value& value)
{
    const auto start = static_cast<std::size_t>(value.getOffsetStart());
    const auto limit = static_cast<std::size_t>(value.getOffsetLimit());
    Check(start <= limit && limit <= text.size());
    return text.substr(start, limit - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < 6; ++i) {
        if ((data[0] >> i) & 1) {
            entries.emplace_back(kKeys[i], kValues[(i + (data[0] >> 6)) % 6]);
        }
    }
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& entry : entries) {
        if (!entry.first.empty()) {
            kept.push_back(entry);
        }
    }
    const std::string before(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool readable = IsReadableMapping(before);
    const MappingRewrite rewrite = RewriteMapping(&before, entries);

    // The collector reads back exactly the keys found.
    Check(IsReadableMapping(rewrite.bytes));
    const Json::Value after = Parse(rewrite.bytes);
    Check(after.isObject() && after["discovered"].isObject() && after["discovered"].size() == kept.size());
    const MappingIndex index(after);
    for (const auto& entry : kept) {
        Check(after["discovered"][entry.first].asString() == entry.second);
        const std::wstring* found = index.Find(entry.first);
        Check(found != nullptr && *found == ToWideString(entry.second.c_str(), CP_UTF8));
    }
    // A second identical run changes nothing.
    const MappingRewrite again = RewriteMapping(&rewrite.bytes, entries);
    Check(!again.replacesUnreadable && again.bytes == rewrite.bytes);

    Check(rewrite.replacesUnreadable == !readable);
    if (!readable) {
        Check(rewrite.bytes == RewriteMapping(nullptr, entries).bytes);
        return 0;
    }
    // What lies around the top-level value, and the text of every value the
    // rewrite does not touch, is still there as it was.
    Check((before.compare(0, 3, "\xEF\xBB\xBF") == 0) == (rewrite.bytes.compare(0, 3, "\xEF\xBB\xBF") == 0));
    const std::string oldText = JsonFileText(before);
    const std::string newText = JsonFileText(rewrite.bytes);
    const Json::Value old = Parse(before);
    const auto rootStart = static_cast<std::size_t>(old.getOffsetStart());
    const auto rootLimit = static_cast<std::size_t>(old.getOffsetLimit());
    Check(newText.compare(0, rootStart, oldText, 0, rootStart) == 0);
    Check(newText.size() >= oldText.size() - rootLimit &&
          newText.compare(newText.size() - (oldText.size() - rootLimit), std::string::npos, oldText, rootLimit,
                          std::string::npos) == 0);
    if (!old.isObject()) {
        return 0;
    }
    for (const std::string& name : old.getMemberNames()) {
        if (name == "discovered") {
            continue;
        }
        const Json::Value& section = old[name];
        bool touched = false;
        if (section.isObject()) {
            for (const auto& entry : kept) {
                if (section.isMember(entry.first)) {
                    touched = true;
                    Check(!after[name].isMember(entry.first));
                }
            }
        }
        if (!touched) {
            Check(Contains(newText, ValueText(oldText, section)));
            continue;
        }
        for (const std::string& member : section.getMemberNames()) {
            bool cut = false;
            for (const auto& entry : kept) {
                cut = cut || entry.first == member;
            }
            if (!cut) {
                Check(Contains(newText, ValueText(oldText, section[member])));
                Check(after[name][member] == section[member]);
            }
        }
    }
    return 0;
}
