#pragma once

// Access helpers for the system's JSON documents, over jsoncpp.
//
// Three habits hold for every function here:
// - a failure is a false result or the caller's default: each body fails softly
//   (SoftFailure.h), so nothing the JSON library or a conversion throws gets out,
//   except running out of memory, which reaches the caller: a document, member or
//   text that could not be made for want of memory must not pass for one that is
//   missing or empty, or a collection pass would store a different document as
//   its result;
// - a member is only taken when its container is an object and the member has the
//   expected type;
// - text crosses between wide strings and the UTF-8 bytes of the documents here:
//   string values are read and written as UTF-8, lookup keys of the wide getter go
//   through the thread's ANSI code page.
// Nothing is logged; callers log their own failures. No function keeps a value.
#include <string>

#include <json/json.h>

// ---- Documents -------------------------------------------------------------

// Windows build only. Parses the file at path into document, comments allowed
// and kept, any value allowed as the root; the text is read in text mode (CR LF
// becomes LF), after one leading UTF-8 byte order mark, if any. When nothing exists at path (or path is null) it returns false and
// leaves document as it was. Otherwise document is reset to null first; a file that
// exists but cannot be opened reads as empty text, which does not parse. On a parse
// failure document holds what the parser built before the error.
bool ReadJsonFile(const wchar_t* path, Json::Value& document);

// Parses text into document as ReadJsonFile does. An empty text gives false and
// leaves document as it was.
bool ParseJsonString(const std::string& text, Json::Value& document);

// The text ReadJsonFile parses from the bytes of a file: without one leading UTF-8
// byte order mark, each CR LF as LF (text mode).
std::string JsonFileText(const std::string& bytes);

// The two halves of ReadJsonFile, for a caller that needs the very bytes it
// parsed (to tell a changed file from the one it loaded):
// Windows build only. The whole content of the file at path, read as ReadJsonFile
// reads it; false when nothing exists at path (or path is null), bytes then
// untouched. A file that exists but cannot be opened gives empty bytes.
bool ReadJsonFileBytes(const wchar_t* path, std::string& bytes);
// Parses a file's bytes as ReadJsonFile does (the JsonFileText of them): document
// is reset to null first; on a parse failure it holds what the parser built
// before the error.
bool ParseJsonFileBytes(const std::string& bytes, Json::Value& document);

// Windows build only. Writes value in the styled layout (3-space indent, a line
// feed after the last line) to the file at path, replacing its content; every line
// feed is stored as CR LF. The file is shared for reading and writing while open.
// False for a null path, when the file cannot be created, or when a write fails.
bool WriteJsonFile(const wchar_t* path, const Json::Value& value);

// The bytes of a JSON text as the stored files hold it: each LF written as CR LF
// (text mode).
std::string LfToCrLf(const std::string& text);

// ---- Getters ---------------------------------------------------------------
// Each answers a null key, and a container that is not an object, with its
// failure result; out is then not touched.

// True when object has a member key that is not null; out then holds a copy of it.
// When the member is missing or null, out becomes null and the result is false.
bool GetJsonObject(const Json::Value& object, const char* key, Json::Value& out);

// True when object has a member key that is an array; out then holds a copy of it.
// A missing member leaves out untouched; a member of another type is copied into
// out all the same and the result is false.
bool GetJsonArray(const char* key, const Json::Value& object, Json::Value& out);

// The string member key of object, decoded from UTF-8; defaultValue when there is
// no such member or it is not a string. The key is encoded in the thread's ANSI
// code page for the lookup.
std::wstring GetJsonString(const wchar_t* key, const Json::Value& object,
                           std::wstring defaultValue);

// The string member key of object as its bytes, unconverted; defaultValue when
// there is no such member or it is not a string.
std::string GetJsonString(const char* key, const Json::Value& object, std::string defaultValue);

// ---- Setters ---------------------------------------------------------------
// Each sets the member key of target, replacing a member of that name. A null
// target becomes an object holding the one member. A target of any other type
// than object or null cannot take a member: it stays as it was and the result is
// false. A null key or a null text value also gives false.

// The key is encoded as UTF-8.
bool WriteJsonValue(const wchar_t* key, Json::Value& target, int value);

// Key and text are taken as they are (bytes).
bool WriteJsonValue(const char* key, Json::Value& target, const char* value);

// Key and text are encoded as UTF-8.
bool WriteJsonValue(const wchar_t* key, Json::Value& target, const wchar_t* value);

// A copy of value; value may be a part of target.
bool WriteJsonValue(const char* key, Json::Value& target, const Json::Value& value);
