#pragma once

#include <sstream>
#include <string>

// The logging facade. Every line carries a level, a module name and a text; the
// facade forwards finished lines to the logging object of the client's logging
// library and asks that object first whether a level is written at all, so that
// nothing is formatted for a level that is off. With no logging object every
// level is off and every write does nothing.
//
// Levels used by the system: 2 progress notes, 3 details of rule and version
// matching, 5 failures and rejections. The module name is always kLogModule.

enum : int {
    kLogLevelProgress = 2,
    kLogLevelDetail = 3,
    kLogLevelError = 5,
};

extern const wchar_t kLogModule[];  // "db_collect"

// Whether lines of this level are written.
bool IsLogLevelEnabled(int level);

// Hands one finished line on, whatever its level.
void ForwardLogLine(int level, const wchar_t* module, const wchar_t* text);

// Formats with Microsoft printf rules for wide formats: %s takes a wide string,
// %hs and %S a narrow one, %d and %ld a 32-bit integer, %p a pointer.
std::wstring FormatLogText(const wchar_t* format, ...);

// Writes one formatted line at this level; formats only when the level is on.
void WriteLog(int level, const wchar_t* module, const wchar_t* format, ...);

// The same at level 2.
void WriteLog2(const wchar_t* module, const wchar_t* format, ...);

// Collects one line and writes it when destroyed, as "[" + function + "]" + text.
// Each insertion is skipped when the line's level is off; a line into which
// nothing was inserted is still written, as "[" + function + "]".
class LogLine {
public:
    struct ErrorLevel {};     // shorthand: level 5
    struct ProgressLevel {};  // shorthand: level 2

    LogLine(int level, const wchar_t* module, const wchar_t* function);
    LogLine(ErrorLevel, const wchar_t* module, const wchar_t* function);
    LogLine(ProgressLevel, const wchar_t* module, const wchar_t* function);
    ~LogLine();

    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    LogLine& operator<<(const wchar_t* text);
    LogLine& operator<<(const std::wstring& text);
    LogLine& operator<<(int value);
    // Narrow text is widened byte by byte (each byte becomes the code unit of the
    // same value), not decoded.
    LogLine& operator<<(const char* text);
    LogLine& operator<<(const std::string& text);

private:
    bool Enabled() const;

    std::wostringstream stream_;
    std::wstring line_;
    std::wstring module_;
    std::wstring function_;
    int level_;
};
