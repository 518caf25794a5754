#pragma once

// What a discovery run set aside, for the person who asks why an installation is
// not listed: every piece of evidence that named a product (a service, a vendor
// key, an uninstall entry) but gave no installation, with the reason. The script
// hands each one to host.set_aside (HostBindings.h); the module keeps the list of
// its last run and hands it out through get_dp_diagnostics, apart from the result
// the collector stores.
//
// The list is bounded whatever the machine holds: at most kMaxSetAside entries
// (the first ones, in the order the script found them), each text at most
// kMaxSetAsideText bytes of UTF-8; the rest is only counted.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::size_t kMaxSetAside = 100;
constexpr std::size_t kMaxSetAsideText = 400;

struct SetAsideEntry {
    std::string reason;    // a fixed text of the script: "executable gone", ...
    std::string evidence;  // "service", "registry" or "uninstall"
    std::string name;      // the service's name, or the registry key
    // Empty with has* false when the script gave none.
    bool hasType = false;
    std::string type;      // the product type the evidence named
    bool hasPath = false;
    std::string path;      // the executable or directory looked at
    bool hasDetail = false;
    std::string detail;    // what the evidence said, in words
};

class SetAsideList {
public:
    // Keeps the candidate while there is room, each text cut to kMaxSetAsideText
    // bytes at a character boundary (ending in "...") and made UTF-8 (a lone
    // surrogate's form and each ill-formed byte become U+FFFD, Wtf8.h); otherwise
    // only counts it. An absent optional text stays absent (null in the document).
    void Add(std::string_view reason, std::string_view evidence, std::string_view name,
             std::optional<std::string_view> type, std::optional<std::string_view> path,
             std::optional<std::string_view> detail);

    const std::vector<SetAsideEntry>& Entries() const { return entries_; }
    // The entries counted beyond the room.
    std::size_t LeftOff() const { return leftOff_; }

private:
    std::vector<SetAsideEntry> entries_;
    std::size_t leftOff_ = 0;
};

// The outcome of one get_dp_info, as get_dp_diagnostics reports it.
struct DiscoveryDiagnostics {
    enum class Run { NotRun, Ok, Failed };
    Run run = Run::NotRun;
    std::string error;  // why a failed run failed
    SetAsideList setAside;
};

// The diagnostics as one JSON object, ASCII only:
//   {"discovery": "ok" | "failed" | "not run", "error": text (failed only),
//    "set_aside": [{"reason", "evidence", "name", "type", "path", "detail"}],
//    "left_off": count}
// with null for a member the script gave none of. The error is cut as the
// entries' texts are.
std::string DiagnosticsJson(const DiscoveryDiagnostics& diagnostics);
