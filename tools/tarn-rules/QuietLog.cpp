// The tool's logging: none, but the failure lines a LogCapture asks for. The
// plug-in's code it runs writes its log lines as in the plug-in, and they end here
// instead of in the client's logging library (which the facade would otherwise
// find and load on this machine) or in memory. Linked into the program itself, so
// that these two take the place of the library's own sink for every line.
#include "ToolLog.h"
#include "common/Log.h"

namespace {

LogCapture* g_capture = nullptr;

}  // namespace

LogCapture::LogCapture() : outer_(g_capture)
{
    g_capture = this;
}

LogCapture::~LogCapture()
{
    g_capture = outer_;
}

void LogCapture::Keep(const wchar_t* text)
{
    if (lines_.size() == kKeptLines) {
        lines_.erase(lines_.begin());
    }
    lines_.push_back(text);
}

bool IsLogLevelEnabled(int level)
{
    return g_capture != nullptr && level == kLogLevelError;
}

void ForwardLogLine(int level, const wchar_t*, const wchar_t* text)
{
    if (g_capture == nullptr || level != kLogLevelError || text == nullptr) {
        return;
    }
    try {
        g_capture->Keep(text);
    } catch (...) {  // a line that cannot be kept changes no answer
    }
}
