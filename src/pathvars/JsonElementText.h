#pragma once

#include <string>

#include <json/json.h>

// The text of one list element as the JSON value gives it: a string its bytes,
// null the empty text, true and false the texts "true" and "false". Numbers,
// arrays and objects have no text here: false, and the caller skips the element
// and goes on with the rest of the list.
bool GetElementText(const Json::Value& element, std::string& text);
