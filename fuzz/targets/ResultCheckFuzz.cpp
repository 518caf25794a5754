// The result checker over script results made from the input, each of a validity
// known in advance: installations with types, versions, directories and other
// members, valid or broken in the ways the collector cannot use. A valid result
// must come back as JSON holding exactly what the script returned, with one install
// key per type and version holding its directories (each spelling once, without
// case); any broken one must fail the run with no result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "Discovery.h"
#include "HostApi.h"

#include "FuzzSupport.h"

namespace {

class Input : public FuzzInput {
public:
    using FuzzInput::FuzzInput;
    // Mostly false: the chance of a broken part is one in eight.
    bool Broken() { return Next() % 8 == 0; }
};

// A host that is never asked: the scripts here only return a table.
class NoHost final : public IHostApi {
public:
    HostStatus RegSubkeys(RegView, const std::string&, std::vector<std::string>&) override { return HostStatus::Missing; }
    HostStatus RegValues(RegView, const std::string&, bool, std::vector<std::pair<std::string, RegData>>&) override
    {
        return HostStatus::Missing;
    }
    HostStatus RegValue(RegView, const std::string&, const std::string&, RegData&) override { return HostStatus::Missing; }
    HostStatus Services(std::vector<ServiceEntry>&) override { return HostStatus::Ok; }
    HostStatus FileVersion(const std::string&, FileVersionData&) override { return HostStatus::Missing; }
    bool FileExists(const std::string&) override { return false; }
    bool DirExists(const std::string&) override { return false; }
    void Folders(MachineFolders&) override {}
    void Log(const std::string&) override {}
};

// text as a Lua string literal, every byte that is not plain text escaped.
std::string Lua(const std::string& text)
{
    std::string literal = "\"";
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            literal += static_cast<char>(c);
        } else {
            literal += "\\" + std::to_string(c);
        }
    }
    return literal + "\"";
}

const char* const kTypes[] = {"microsoft sql server", "mysql", "oracle", "mongodb", "postgresql", "redis"};
const char* const kBadTypes[] = {"'sqlite'", "'MySQL'", "5", "nil", "{}"};
const char* const kBadVersions[] = {"'8.'", "'8..0'", "'v8'", "''", "'8.0 '", "'.8'", "8", "'8,0'", "nil"};
const char* const kDirs[] = {
    "C:\\Program Files\\MySQL", "c:\\program files\\mysql", "D:\\Donn\xC3\xA9" "es", "C:\\My \"quoted\"\\dir\tx",
    "line\nbreak", "\x01", "\\\\server\\share", "C:\\\xF0\x9F\x98\x80",
};
const char* const kBadDirs[] = {"''", "5", "'C:\\\\\\255'", "{}", "true"};
const char* const kBadData[] = {"{ [2] = 'x' }", "{ x = 'C:\\\\' }", "5", "'C:\\\\a'", "nil"};
const char* const kMemberNames[] = {"instance", "service", "source", "exe", "port", "running", "note", "paths"};
const char* const kBadMembers[] = {"3.5", "{ a = 1 }", "{ '' }", "'\\255'", "{ 1, 2 }", "function() end"};

struct Expected {
    Json::Value installations{Json::arrayValue};
    std::vector<std::pair<std::string, std::vector<std::string>>> keys;  // in order of first sight
};

std::string Lower(const std::string& text)
{
    std::string lowered = text;
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

// One installation's Lua text; valid stays true only when nothing in it is broken.
std::string Installation(Input& in, bool& valid, Expected& expected)
{
    Json::Value model(Json::objectValue);
    std::string lua = "{ ";
    const unsigned typeIndex = in.Next() % 6;
    if (in.Broken()) {
        valid = false;
        lua += "type = " + std::string(kBadTypes[in.Next() % 5]) + ", ";
    } else {
        lua += "type = " + Lua(kTypes[typeIndex]) + ", ";
        model["type"] = kTypes[typeIndex];
    }
    std::string ver = std::to_string(in.Next() % 20);
    for (unsigned parts = in.Next() % 4; parts > 0; --parts) {
        ver += "." + std::to_string(in.Next() % 3 == 0 ? 0 : in.Next());
    }
    if (in.Broken()) {
        valid = false;
        lua += "ver = " + std::string(kBadVersions[in.Next() % 9]) + ", ";
    } else {
        lua += "ver = " + Lua(ver) + ", ";
        model["ver"] = ver;
    }
    std::vector<std::string> dirs;
    if (in.Broken()) {
        valid = false;
        lua += "data = " + std::string(kBadData[in.Next() % 5]) + ", ";
    } else {
        lua += "data = { ";
        model["data"] = Json::Value(Json::arrayValue);
        for (unsigned count = in.Next() % 4; count > 0; --count) {
            if (in.Broken()) {
                valid = false;
                lua += std::string(kBadDirs[in.Next() % 5]) + ", ";
            } else {
                const std::string dir = kDirs[in.Next() % 8];
                lua += Lua(dir) + ", ";
                model["data"].append(dir);
                dirs.push_back(dir);
            }
        }
        lua += "}, ";
    }
    std::set<std::string> names;
    for (unsigned count = in.Next() % 3; count > 0; --count) {
        const std::string name = kMemberNames[in.Next() % 8];
        if (!names.insert(name).second) {
            continue;
        }
        lua += "[" + Lua(name) + "] = ";
        switch (in.Next() % 5) {
        case 0: {
            const unsigned number = in.Next() * 1000u + in.Next();
            lua += std::to_string(number) + ", ";
            model[name] = static_cast<Json::Int>(number);
            break;
        }
        case 1:
            lua += "true, ";
            model[name] = true;
            break;
        case 2:
            lua += "{ " + Lua(kDirs[0]) + ", " + Lua(kDirs[2]) + " }, ";
            model[name].append(kDirs[0]);
            model[name].append(kDirs[2]);
            break;
        case 3:
            if (in.Broken()) {
                valid = false;
                lua += std::string(kBadMembers[in.Next() % 6]) + ", ";
                break;
            }
            // fall through
        default: {
            const std::string text = kDirs[in.Next() % 8];
            lua += Lua(text) + ", ";
            model[name] = text;
            break;
        }
        }
    }
    if (in.Next() % 32 == 0) {
        valid = false;
        lua += "[1] = 'a member without a name', ";
    }
    expected.installations.append(model);
    if (!dirs.empty() && model.isMember("type") && model.isMember("ver")) {
        const std::string key = "%" + std::to_string(typeIndex + 1) + "_" + ver + "_install%";
        auto entry = std::find_if(expected.keys.begin(), expected.keys.end(),
                                  [&](const auto& known) { return known.first == key; });
        if (entry == expected.keys.end()) {
            expected.keys.emplace_back(key, std::vector<std::string>());
            entry = expected.keys.end() - 1;
        }
        for (const std::string& dir : dirs) {
            const bool seen = std::any_of(entry->second.begin(), entry->second.end(),
                                          [&](const std::string& known) { return Lower(known) == Lower(dir); });
            if (!seen) {
                entry->second.push_back(dir);
            }
        }
    }
    return lua + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    bool valid = true;
    Expected expected;
    std::string script = "return { ";
    const unsigned count = in.Next() % 5;
    for (unsigned i = 0; i < count; ++i) {
        script += Installation(in, valid, expected) + ", ";
    }
    switch (in.Next() % 16) {
    case 0:
        valid = false;
        script += "[" + std::to_string(count + 2) + "] = {}, ";  // a hole
        break;
    case 1:
        valid = false;
        script += "x = 1, ";
        break;
    default:
        break;
    }
    script += "}";
    if (in.Next() % 32 == 0) {
        valid = false;
        script = "return nil";
    }

    NoHost host;
    const EmbeddedText text{"=result", reinterpret_cast<const unsigned char*>(script.data()), script.size()};
    SandboxLimits limits;
    limits.instructions = 10000000u;
    const DiscoveryResult result = RunDiscovery(host, text, limits);
    Check(result.ok == valid);
    if (!valid) {
        Check(result.json.empty() && result.mapping.empty());
        return 0;
    }
    Json::Value found;
    Json::Reader reader;
    Check(reader.parse(result.json, found, false) && found == expected.installations);
    std::sort(expected.keys.begin(), expected.keys.end());
    Check(result.mapping.size() == expected.keys.size());
    for (size_t i = 0; i < expected.keys.size(); ++i) {
        Check(result.mapping[i].first == expected.keys[i].first);
        Json::Value dirs;
        Check(reader.parse(result.mapping[i].second, dirs, false) && dirs.isArray() &&
              dirs.size() == expected.keys[i].second.size());
        for (Json::ArrayIndex j = 0; j < dirs.size(); ++j) {
            Check(dirs[j].asString() == expected.keys[i].second[j]);
        }
    }
    return 0;
}
