#pragma once

// The host's commands. Each loads TarnCollect.dll, drives it through its two
// exports and the object's slots as the client's host does, prints what it sees
// (or, with --json, fills the command's document; HostOutput.h) and returns the
// process exit status: 0 on success, 1 when a step failed, with one line on
// stderr naming that step. An empty dllPath means TarnCollect.dll beside this
// program.
#include <string>

// CreateObject, Init, CollectInfo; prints the answer and the stored document it
// names; ReleaseInfo, ReleaseObject.
int RunCollect(const std::wstring& dllPath);
// SetContext "db_runmode" with 1 or 0.
int RunRunMode(const std::wstring& dllPath, bool on);
// SetContext "del_kv_ds_ext_file".
int RunDeleteData(const std::wstring& dllPath);
// The identifier check of CreateObject, GetFixedValue, the plug-in's version, the
// fingerprints of the module keys it trusts, where the client's files are and
// whether each client module's signature verifies with those keys (1 when the
// plug-in carries no readable key resource).
int RunInfo(const std::wstring& dllPath);

// get_dp_info of the scripting module at modulePath (default: the client's
// ProbeLua.dll, else the build's probe\ProbeLua.dll beside this program), after the
// checks the plug-in at dllPath makes, with the keys it trusts; prints the
// installations as a table. verbose: then also the module's diagnostics of that
// run (get_dp_diagnostics), or a warning "no diagnostics from this module".
int RunDiscover(const std::wstring& dllPath, const std::wstring& modulePath, bool verbose);
