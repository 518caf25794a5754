#pragma once

// What the tool prints. Text is UTF-8 with line feeds. On Windows a console gets
// it as UTF-16 through the console itself (so it shows right whatever the
// console's code page); a pipe or a file gets the UTF-8 bytes unchanged.
#include <string>

#include <json/json.h>

// Exit statuses of every command.
enum ToolExit : int {
    kExitSuccess = 0,   // done, and nothing (no error) found
    kExitProblems = 1,  // problems found, or the request failed
    kExitUsage = 2,     // wrong command line, or input that cannot be read at all
};

void WriteOut(const std::string& text);
void WriteErr(const std::string& text);

// One JSON document on stdout, and nothing else: non-ASCII characters escaped,
// so that the bytes are the same whatever reads them.
void WriteJsonDocument(const Json::Value& document);
// The text WriteJsonDocument writes.
std::string JsonDocumentText(const Json::Value& document);

// "tarn-rules: <message>" on stderr; returns status.
int Complain(const std::string& message, int status);

// Whether stderr is a console (natively: a terminal).
bool ErrIsConsole();

// The progress of long work as one line on stderr, rewritten in place and cleared
// when the work ends, and only when stderr is a console: a pipe or a file never
// gets it, so what a script reads from stderr is the tool's messages alone.
class ConsoleProgress {
public:
    ConsoleProgress();
    ~ConsoleProgress();
    ConsoleProgress(const ConsoleProgress&) = delete;
    ConsoleProgress& operator=(const ConsoleProgress&) = delete;

    // Shows text in place of the line before, at most about ten times a second.
    void Show(const std::string& text);

private:
    void Clear();

    bool console_;
    size_t shown_ = 0;  // characters on the line
    unsigned long long last_ = 0;
};
