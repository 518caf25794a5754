#include "Log.h"
#include "LogMemorySink.h"

#include <mutex>

namespace {

struct Sink {
    std::mutex mutex;
    std::vector<LogMemorySink::Entry> lines;
    unsigned int enabledMask = ~0u;
};

Sink& TheSink()
{
    static Sink sink;
    return sink;
}

}  // namespace

bool IsLogLevelEnabled(int level)
{
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> hold(sink.mutex);
    return level >= 0 && level < 32 && (sink.enabledMask & (1u << level)) != 0;
}

void ForwardLogLine(int level, const wchar_t* module, const wchar_t* text)
{
    try {
        Sink& sink = TheSink();
        std::lock_guard<std::mutex> hold(sink.mutex);
        sink.lines.push_back({level, module ? module : L"", text ? text : L""});
    } catch (...) {  // logging: a line that cannot be kept is dropped, never its caller's failure
    }
}

namespace LogMemorySink {

std::vector<Entry> Take()
{
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> hold(sink.mutex);
    std::vector<Entry> taken;
    taken.swap(sink.lines);
    return taken;
}

void Clear()
{
    Take();
}

void SetEnabledLevels(unsigned int mask)
{
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> hold(sink.mutex);
    sink.enabledMask = mask;
}

}  // namespace LogMemorySink
