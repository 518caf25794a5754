#pragma once

// What tarn-rules explain prints of a dry run: a text per installation and per
// entry, or one JSON document.
//
// The document:
//   {"rules": {"file", "read"}, "mapping": {"file", "read"},
//    "installations_from": {"result": FILE} or {"discovery": MODULE},
//    "installations": [ {"element", "type", "ver", "reason", "detail",
//        "entries": [ {"type", "number", "proc", "sign", "variable", "value", "rule",
//                      "rules", "fit", "key", "directories", "paths": [{"path", "exists"}]} ],
//        "allow_process": [ {"name", "sign", "verify_result",           (as a pass stores it)
//                            "accepted", "reason", "signer", "check", "entries"} ]} ],
//    "files", "allowed", "refused"}
// "read" is "ok", "missing" or "not_json_to_its_end"; an installation's "reason"
// is null when it has process files; "check" is {"code", "text", "signer"} when
// the system's check was asked, else null; a file's "entries" are
// [{"entry", "verify_result", "reason"}] with "entry" an index of its
// installation's "entries".
#include "DryRun.h"

#include <json/json.h>

#include <string>

Json::Value ExplainDocument(const DryRun& run);
std::string ExplainText(const DryRun& run);

// Where the installations came from: {"result": FILE} or {"discovery": MODULE},
// and the same as words ("the discovery of MODULE", or FILE).
Json::Value InstallationsFromJson(const DryRun& run);
std::string InstallationsFromText(const DryRun& run);
