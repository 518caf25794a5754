#include "FakeHost.h"

namespace {

std::string Parent(const std::string& path)
{
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool ToRegData(const Json::Value& value, RegData& data)
{
    if (value.isString()) {
        data.kind = RegData::Kind::String;
        data.text = value.asString();
        return true;
    }
    if (value.isIntegral()) {
        data.kind = RegData::Kind::Integer;
        data.number = value.asInt64();
        return true;
    }
    if (value.isArray()) {
        data.kind = RegData::Kind::MultiString;
        for (const Json::Value& item : value) {
            data.strings.push_back(item.asString());
        }
        return true;
    }
    return false;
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
        const Json::Value& keys = registry[view];
        for (const std::string& path : keys.getMemberNames()) {
            AddKey(std::string(view) == "64" ? view64_ : view32_, path, keys[path]);
        }
    }
    for (const Json::Value& service : machine["services"]) {
        ServiceEntry entry;
        entry.name = service["name"].asString();
        entry.display = service["display"].asString();
        entry.binary = service["binary"].asString();
        entry.start = service.get("start", "auto").asString();
        entry.state = service.get("state", "running").asString();
        services_.push_back(entry);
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

HostStatus FakeHost::RegSubkeys(RegView view, const std::string& path, std::vector<std::string>& names)
{
    if (failing == "registry") {
        return HostStatus::Failed;
    }
    auto* keys = View(view);
    const auto found = keys->find(FoldCase(path));
    if (found == keys->end()) {
        return HostStatus::Missing;
    }
    for (const std::string& child : found->second.children) {
        names.push_back((*keys)[child].name);
    }
    return HostStatus::Ok;
}

HostStatus FakeHost::RegValues(RegView view, const std::string& path,
                               std::vector<std::pair<std::string, RegData>>& values)
{
    if (failing == "registry") {
        return HostStatus::Failed;
    }
    auto* keys = View(view);
    const auto found = keys->find(FoldCase(path));
    if (found == keys->end()) {
        return HostStatus::Missing;
    }
    const Json::Value& object = found->second.values;
    if (object.isObject()) {
        for (const std::string& name : object.getMemberNames()) {
            RegData data;
            if (ToRegData(object[name], data)) {
                values.emplace_back(name, data);
            }
        }
    }
    return HostStatus::Ok;
}

HostStatus FakeHost::RegValue(RegView view, const std::string& path, const std::string& name, RegData& value)
{
    std::vector<std::pair<std::string, RegData>> values;
    const HostStatus status = RegValues(view, path, values);
    if (status != HostStatus::Ok) {
        return status;
    }
    for (const auto& candidate : values) {
        if (FoldCase(candidate.first) == FoldCase(name)) {
            value = candidate.second;
            return HostStatus::Ok;
        }
    }
    return HostStatus::Missing;
}

HostStatus FakeHost::Services(std::vector<ServiceEntry>& services)
{
    if (failing == "services") {
        return HostStatus::Failed;
    }
    services = services_;
    return HostStatus::Ok;
}

HostStatus FakeHost::FileVersion(const std::string& path, FileVersionData& version)
{
    const auto found = files_.find(FoldCase(path));
    if (found == files_.end()) {
        return HostStatus::Missing;
    }
    const Json::Value& info = found->second;
    if (info.isMember("file")) {
        version.hasFile = true;
        version.file = info["file"].asString();
    }
    if (info.isMember("product")) {
        version.hasProduct = true;
        version.product = info["product"].asString();
    }
    return version.hasFile || version.hasProduct ? HostStatus::Ok : HostStatus::Missing;
}

bool FakeHost::FileExists(const std::string& path)
{
    return files_.count(FoldCase(path)) != 0;
}

bool FakeHost::DirExists(const std::string& path)
{
    std::string folded = FoldCase(path);
    while (folded.size() > 1 && folded.back() == '\\') {
        folded.pop_back();
    }
    return dirs_.count(folded) != 0;
}
