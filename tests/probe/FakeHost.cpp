#include "FakeHost.h"

#include "Wtf8.h"

#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

// The longest value data the Windows host reads, by kind (with terminators, in
// bytes of UTF-16), and its longest version resource.
constexpr std::size_t kStringValueCap = (kMaxTextUnits + 1) * 2;
constexpr std::size_t kMultiStringCap = kMaxKeyValuesBytes;
constexpr std::size_t kVersionCap = 4u << 20;

std::string Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::size_t StoredText(const std::string& text)
{
    return (Utf16Length(text) + 1) * 2;
}

// A value of the description as the Windows host would read it: false for a kind
// it does not read; stored is the size of its data in the registry.
bool ToRegData(const Json::Value& value, RegData& data, std::size_t& stored, std::size_t& cap)
{
    Json::Value content = value;
    std::string kind;
    if (value.isObject()) {
        if (value.size() != 1) {
            return false;
        }
        kind = value.getMemberNames()[0];
        content = value[kind];
    } else if (value.isString()) {
        kind = "REG_SZ";
    } else if (value.isIntegral()) {
        kind = "REG_DWORD";
    } else if (value.isArray()) {
        kind = "REG_MULTI_SZ";
    }
    if ((kind == "REG_SZ" || kind == "REG_EXPAND_SZ") && content.isString()) {
        data.kind = kind == "REG_SZ" ? RegData::Kind::String : RegData::Kind::ExpandString;
        data.text = Utf8Lossy(content.asString());
        stored = StoredText(content.asString());
        cap = kStringValueCap;
        return true;
    }
    if ((kind == "REG_DWORD" || kind == "REG_QWORD") && content.isIntegral()) {
        data.kind = RegData::Kind::Integer;
        data.number = kind == "REG_DWORD" ? static_cast<std::int64_t>(content.asUInt()) : content.asInt64();
        stored = kind == "REG_DWORD" ? 4 : 8;
        cap = 8;
        return true;
    }
    if (kind == "REG_MULTI_SZ" && content.isArray()) {
        data.kind = RegData::Kind::MultiString;
        stored = 2;
        for (const Json::Value& item : content) {
            const std::string text = item.isString() ? item.asString() : std::string();
            data.strings.push_back(Utf8Lossy(text));
            stored += StoredText(text);
        }
        cap = kMultiStringCap;
        return true;
    }
    return false;  // REG_BINARY and anything else: never read
}

std::vector<std::string> Components(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('\\', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) {
            return parts;
        }
        start = slash + 1;
    }
}

std::string KeyName(RegView view, const std::string& path)
{
    return std::string(view == RegView::View64 ? "HKLM64\\" : "HKLM32\\") +
           (path.size() <= 160 ? path : path.substr(0, 160) + "...");
}

}  // namespace

std::string FoldCase(const std::string& text)
{
    std::string folded = text;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

FakeHost::FakeHost(const Json::Value& machine)
{
    const Json::Value& registry = machine["registry"];
    for (const char* view : {"64", "32"}) {
        auto& keys = std::string(view) == "64" ? view64_ : view32_;
        const Json::Value& described = registry[view];
        if (described.isObject()) {
            for (const std::string& path : described.getMemberNames()) {
                AddKey(keys, path, described[path]);
            }
        }
        for (const char* mark : {"denied", "unlistable"}) {
            for (const Json::Value& path : machine[mark][view]) {
                AddKey(keys, path.asString(), Json::Value());
                Key& key = keys[FoldCase(path.asString())];
                (std::string(mark) == "denied" ? key.denied : key.unlistable) = true;
            }
        }
    }
    for (const Json::Value& service : machine["services"]) {
        ServiceEntry entry;
        entry.name = Utf8Lossy(service["name"].asString());
        entry.display = Utf8Lossy(service["display"].asString());
        entry.binary = Utf8Lossy(service["binary"].asString());
        entry.start = service.get("start", "auto").asString();
        entry.state = service.get("state", "running").asString();
        if (service.get("denied", false).asBool()) {
            deniedServices_.push_back(entry.name);
        } else {
            services_.push_back(entry);
        }
    }
    const Json::Value& files = machine["files"];
    for (const std::string& path : files.getMemberNames()) {
        files_[FoldCase(path)] = files[path];
        for (std::string up = Parent(path); !up.empty(); up = Parent(up)) {
            dirs_.insert(FoldCase(up));
        }
    }
    for (const Json::Value& dir : machine["dirs"]) {
        for (std::string up = dir.asString(); !up.empty(); up = Parent(up)) {
            dirs_.insert(FoldCase(up));
        }
    }
    const Json::Value& folders = machine["folders"];
    folders_.programFiles64 = folders.get("ProgramFiles", "C:\\Program Files").asString();
    folders_.programFiles32 = folders.get("ProgramFiles(x86)", "C:\\Program Files (x86)").asString();
    folders_.systemRoot = folders.get("SystemRoot", "C:\\Windows").asString();
    folders_.systemDrive = folders.get("SystemDrive", "C:").asString();
    folders_.programData = folders.get("ProgramData", "C:\\ProgramData").asString();
}

void FakeHost::AddKey(std::map<std::string, Key>& view, const std::string& path, const Json::Value& values)
{
    const std::string folded = FoldCase(path);
    Key& key = view[folded];
    const std::size_t slash = path.rfind('\\');
    key.name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!values.isNull()) {
        key.values = values;
    }
    const std::string parent = Parent(path);
    if (!parent.empty()) {
        if (view.count(FoldCase(parent)) == 0) {
            AddKey(view, parent, Json::Value());
        }
        view[FoldCase(parent)].children.insert(folded);
    }
}

std::map<std::string, FakeHost::Key>* FakeHost::View(RegView view)
{
    return view == RegView::View64 ? &view64_ : &view32_;
}

void FakeHost::Misbehave(const char* query)
{
    if (delayMs != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    if (failing == "throw") {
        throw std::runtime_error("the fake host was told to throw");
    }
    if (failing == "bad_alloc") {
        throw std::bad_alloc();
    }
    (void)query;
}

HostStatus FakeHost::Find(RegView view, const std::string& path, bool listing, const Key*& key)
{
    if (failing == "registry") {
        return HostStatus::Failed;
    }
    // The registry holds no key name longer than 255 characters: opening one fails
    // with another error than "not found".
    for (const std::string& part : Components(path)) {
        if (Utf16Length(part) > 255) {
            if (listing) {
                Log(KeyName(view, path) + " cannot be listed (a key name longer than 255 characters)");
                return HostStatus::Failed;
            }
            Log("left out: " + KeyName(view, path) + " cannot be opened (a key name longer than 255 characters)");
            return HostStatus::Missing;
        }
    }
    auto* keys = View(view);
    const auto found = keys->find(FoldCase(path));
    if (found == keys->end()) {
        return HostStatus::Missing;
    }
    if (found->second.denied) {
        if (listing) {
            Log(KeyName(view, path) + " cannot be listed (access denied)");
            return HostStatus::Failed;
        }
        Log("left out: " + KeyName(view, path) + " cannot be opened (access denied)");
        return HostStatus::Missing;
    }
    if (found->second.unlistable) {
        Log(KeyName(view, path) + " cannot be listed (the registry failed)");
        return HostStatus::Failed;
    }
    key = &found->second;
    return HostStatus::Ok;
}

HostStatus FakeHost::RegSubkeys(RegView view, const std::string& path, std::vector<std::string>& names)
{
    Misbehave("registry");
    const Key* key = nullptr;
    const HostStatus status = Find(view, path, true, key);
    if (status != HostStatus::Ok) {
        return status;
    }
    for (const std::string& child : key->children) {
        names.push_back((*View(view))[child].name);
    }
    return HostStatus::Ok;
}

HostStatus FakeHost::RegValues(RegView view, const std::string& path, bool required,
                               std::vector<std::pair<std::string, RegData>>& values)
{
    Misbehave("registry");
    const Key* key = nullptr;
    const HostStatus status = Find(view, path, required, key);
    if (status != HostStatus::Ok) {
        return status;
    }
    const Json::Value& object = key->values;
    if (!object.isObject()) {
        return HostStatus::Ok;
    }
    std::size_t bytes = 0;
    for (const std::string& name : object.getMemberNames()) {
        RegData data;
        std::size_t stored = 0;
        std::size_t cap = 0;
        if (!ToRegData(object[name], data, stored, cap)) {
            continue;
        }
        const std::string shown = Utf8Lossy(name);
        if (stored > cap) {
            Log("left out: the value \"" + shown + "\" of " + KeyName(view, path) + " is too large");
            continue;
        }
        bytes += Utf16Length(name) * 2 + stored + kEntryOverhead;
        if (bytes > kMaxKeyValuesBytes) {
            Log((required ? "" : "left out: ") + std::string("the values of ") + KeyName(view, path) +
                " are too large in all");
            return required ? HostStatus::Failed : HostStatus::Missing;
        }
        values.emplace_back(shown, data);
    }
    return HostStatus::Ok;
}

HostStatus FakeHost::RegValue(RegView view, const std::string& path, const std::string& name, RegData& value)
{
    Misbehave("registry");
    const Key* key = nullptr;
    const HostStatus status = Find(view, path, false, key);
    if (status != HostStatus::Ok) {
        return status;
    }
    const Json::Value& object = key->values;
    if (!object.isObject()) {
        return HostStatus::Missing;
    }
    for (const std::string& candidate : object.getMemberNames()) {
        if (FoldCase(candidate) != FoldCase(name)) {
            continue;
        }
        const std::string shown = "the value \"" + name + "\" of " + KeyName(view, path);
        std::size_t stored = 0;
        std::size_t cap = 0;
        if (!ToRegData(object[candidate], value, stored, cap)) {
            const Json::Value& data = object[candidate];
            Log("left out: " + shown + " is " +
                (data.isObject() && data.size() == 1 ? data.getMemberNames()[0] : std::string("of a kind not read")));
            return HostStatus::Missing;
        }
        if (stored > cap) {
            Log("left out: " + shown + " is too large");
            return HostStatus::Missing;
        }
        return HostStatus::Ok;
    }
    return HostStatus::Missing;
}

HostStatus FakeHost::Services(std::vector<ServiceEntry>& services)
{
    Misbehave("services");
    if (failing == "services") {
        return HostStatus::Failed;
    }
    for (const std::string& name : deniedServices_) {
        Log("left out: the service \"" + name + "\" cannot be read (error 5)");
    }
    services = services_;
    return HostStatus::Ok;
}

HostStatus FakeHost::FileVersion(const std::string& path, FileVersionData& version)
{
    Misbehave("files");
    probed.push_back(path);
    const auto found = files_.find(FoldCase(path));
    if (found == files_.end()) {
        return HostStatus::Missing;
    }
    const Json::Value info = found->second.isObject() ? found->second : Json::Value(Json::objectValue);
    if (info.get("resource_bytes", 0).asLargestUInt() > kVersionCap) {
        Log("left out: the version resource of " + path + " is too large");
        return HostStatus::Missing;
    }
    if (info.isMember("file")) {
        version.hasFile = true;
        version.file = info["file"].asString();
    }
    if (info.isMember("product")) {
        version.hasProduct = true;
        version.product = Utf8Lossy(info["product"].asString());
    }
    return version.hasFile || version.hasProduct ? HostStatus::Ok : HostStatus::Missing;
}

bool FakeHost::FileExists(const std::string& path)
{
    Misbehave("files");
    probed.push_back(path);
    return files_.count(FoldCase(path)) != 0;
}

bool FakeHost::DirExists(const std::string& path)
{
    Misbehave("files");
    probed.push_back(path);
    std::string folded = FoldCase(path);
    while (folded.size() > 1 && folded.back() == '\\') {
        folded.pop_back();
    }
    return dirs_.count(folded) != 0;
}

void FakeHost::Folders(MachineFolders& folders)
{
    folders = folders_;
}
