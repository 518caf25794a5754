#include "Diagnostics.h"

#include "Wtf8.h"

#include <json/json.h>

#include <memory>
#include <sstream>
#include <utility>

namespace {

// text as UTF-8 of at most kMaxSetAsideText bytes, a lone surrogate's form (which
// the host gives in subkey names) one U+FFFD as the system shows it. The repair
// keeps at least two thirds of the bytes (two surrogate forms, six bytes, become
// one character of four), so only the first 2 * kMaxSetAsideText + 8 bytes are
// repaired: a sequence that this first cut breaks starts beyond kMaxSetAsideText
// in the repaired text, and falls to the second cut, made between characters.
std::string Bounded(std::string_view text)
{
    constexpr std::size_t kFirstCut = 2 * kMaxSetAsideText + 8;
    std::string repaired = Utf8Lossy(std::string(text.substr(0, kFirstCut)));
    if (repaired.size() <= kMaxSetAsideText) {
        return repaired;
    }
    std::size_t cut = kMaxSetAsideText - 3;
    while (cut > 0 && (static_cast<unsigned char>(repaired[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    repaired.resize(cut);
    return repaired + "...";
}

Json::Value TextOrNull(bool has, const std::string& text)
{
    return has ? Json::Value(text) : Json::Value();
}

}  // namespace

void SetAsideList::Add(std::string_view reason, std::string_view evidence, std::string_view name,
                       std::optional<std::string_view> type, std::optional<std::string_view> path,
                       std::optional<std::string_view> detail)
{
    if (entries_.size() >= kMaxSetAside) {
        ++leftOff_;
        return;
    }
    SetAsideEntry kept;
    kept.reason = Bounded(reason);
    kept.evidence = Bounded(evidence);
    kept.name = Bounded(name);
    kept.hasType = type.has_value();
    kept.type = type ? Bounded(*type) : std::string();
    kept.hasPath = path.has_value();
    kept.path = path ? Bounded(*path) : std::string();
    kept.hasDetail = detail.has_value();
    kept.detail = detail ? Bounded(*detail) : std::string();
    entries_.push_back(std::move(kept));
}

std::string DiagnosticsJson(const DiscoveryDiagnostics& diagnostics)
{
    Json::Value document(Json::objectValue);
    switch (diagnostics.run) {
    case DiscoveryDiagnostics::Run::NotRun:
        document["discovery"] = "not run";
        break;
    case DiscoveryDiagnostics::Run::Ok:
        document["discovery"] = "ok";
        break;
    case DiscoveryDiagnostics::Run::Failed:
        document["discovery"] = "failed";
        document["error"] = Bounded(diagnostics.error);
        break;
    }
    Json::Value list(Json::arrayValue);
    for (const SetAsideEntry& entry : diagnostics.setAside.Entries()) {
        Json::Value item(Json::objectValue);
        item["reason"] = entry.reason;
        item["evidence"] = entry.evidence;
        item["name"] = entry.name;
        item["type"] = TextOrNull(entry.hasType, entry.type);
        item["path"] = TextOrNull(entry.hasPath, entry.path);
        item["detail"] = TextOrNull(entry.hasDetail, entry.detail);
        list.append(std::move(item));
    }
    document["set_aside"] = std::move(list);
    document["left_off"] = static_cast<Json::UInt64>(diagnostics.setAside.LeftOff());

    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    writer->write(document, &out);
    out << '\n';
    return out.str();
}
