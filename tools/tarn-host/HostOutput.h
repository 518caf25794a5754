#pragma once

// What the host prints: UTF-8 text with line feeds on stdout, and one line per
// failure on stderr. Both streams are switched to binary mode once, so that text
// comes out byte for byte whether it goes to a console, a pipe or a file.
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
// failed step (1).
int Fail(const std::string& step, const std::string& detail);
// The same as a warning; the command goes on.
void Warn(const std::string& detail);
