#pragma once

// What the plug-in's own reading of a rules document keeps, asked of the
// plug-in's DBSubjectManager itself (no rule filter and no file system are
// reached while it reads).
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "subjects/DBSubjectManager.h"

// The type table: lower-case type name -> type code.
std::map<std::wstring, int> PluginTypeTable();

// The entries kept from the whole document, in the manager's order.
std::vector<DBSubject> PluginEntries(const Json::Value& document);

// Whether the plug-in keeps this one entry, read alone; signs then holds the
// signer names it takes from it.
bool PluginKeepsEntry(const Json::Value& entry, std::vector<std::wstring>& signs);

// The same, with the lower-case type name under which the plug-in keeps the
// entry and the subject it keeps.
bool PluginKeptEntry(const Json::Value& entry, std::wstring& type, DBSubject& subject);
