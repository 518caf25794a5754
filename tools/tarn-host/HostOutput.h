#pragma once

// What the host prints: UTF-8 text with line feeds on stdout, and one line per
// failure on stderr. Both streams are switched to binary mode once, so that text
// comes out byte for byte whether it goes to a console, a pipe or a file.
//
// With --json the text of stdout is left out: each command fills one document
// (Report()), and FinishReport writes it, alone, on stdout. Failures and warnings
// keep their lines on stderr and are also in the document.
#include <json/json.h>

#include <string>

void InitOutput();

std::string Utf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// Prints text as it is, with carriage return / line feed pairs turned into line
// feeds and a line feed added when the text does not end in one.
void PrintText(const std::string& text);
void PrintLine(const std::string& line);
void PrintLine(const std::wstring& line);

// Writes "tarn-host: <step>: <detail>" on stderr and returns the exit status of a
// failed step (1). The failure is also the document's "error" (the first one, if
// a command goes on after a failure): {"step", "message"}, and "reason" when one
// is given (the fixed texts of what stopped a client module, see ModuleChecks.h).
int Fail(const std::string& step, const std::string& detail);
int Fail(const std::string& step, const std::string& detail, const std::string& reason);
// The same as a warning; the command goes on. In the document: "warnings".
void Warn(const std::string& detail);

void SetJsonOutput(bool on);
bool JsonOutput();
// The command's document (an object).
Json::Value& Report();
// Sets "command" and "ok" (status 0), writes the document on stdout when --json is
// on, and returns status.
int FinishReport(const std::string& command, int status);
// A document as JSON text (ASCII: anything else as \u escapes) with a final line feed.
std::string JsonText(const Json::Value& value);
