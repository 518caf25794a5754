#include "Log.h"

#include <cstdarg>

// Shared by both builds: the platform formats (FormatLogTextV) and decides levels.
std::wstring FormatLogTextV(const wchar_t* format, va_list args);

std::wstring FormatLogText(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring text;
    try {
        text = FormatLogTextV(format, args);
    } catch (...) {  // logging: a text that cannot be formatted is empty, and va_end still runs
        text.clear();
    }
    va_end(args);
    return text;
}

namespace {

void WriteLogV(int level, const wchar_t* module, const wchar_t* format, va_list args)
{
    try {
        if (!IsLogLevelEnabled(level)) {
            return;
        }
        const std::wstring text = FormatLogTextV(format, args);
        ForwardLogLine(level, module, text.c_str());
    } catch (...) {  // logging: a line that cannot be written never fails its caller
    }
}

}  // namespace

void WriteLog(int level, const wchar_t* module, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLogV(level, module, format, args);
    va_end(args);
}

void WriteLog2(const wchar_t* module, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLogV(kLogLevelProgress, module, format, args);
    va_end(args);
}
