#pragma once

// Test support for both builds: one logged line as tests compare it, and, in the
// native build, the reader of the in-memory log sink.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include "common/LogMemorySink.h"
#endif

struct LoggedLine {
    int level;
    std::wstring text;

    bool operator==(const LoggedLine& other) const { return level == other.level && text == other.text; }
};

inline void PrintTo(const LoggedLine& line, std::ostream* out)
{
    *out << line.level << " [" << ::testing::PrintToString(line.text) << "]";
}

#ifndef _WIN32
// Enables every level and forgets what was written so far.
inline void StartSinkLog()
{
    LogMemorySink::SetEnabledLevels(~0u);
    LogMemorySink::Clear();
}

// The lines written since the last call for which keep is true, in order; every
// line must carry the system's module name.
template <typename Keep>
std::vector<LoggedLine> TakeSinkLines(Keep keep)
{
    std::vector<LoggedLine> lines;
    for (const LogMemorySink::Entry& entry : LogMemorySink::Take()) {
        EXPECT_EQ(entry.module, L"db_collect");
        if (keep(entry.text)) {
            lines.push_back({entry.level, entry.text});
        }
    }
    return lines;
}
#endif
