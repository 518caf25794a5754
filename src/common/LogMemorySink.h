#pragma once

// Native build only: the logging object is an in-memory sink, so that tests can
// read back what a step wrote. Every level is on unless a test says otherwise.
#include <string>
#include <vector>

namespace LogMemorySink {

struct Entry {
    int level;
    std::wstring module;
    std::wstring text;
};

// The lines written since the last Take or Clear, in order; empties the sink.
std::vector<Entry> Take();
void Clear();

// Levels 0..31 as a bit mask of enabled levels; all on by default.
void SetEnabledLevels(unsigned int mask);

}  // namespace LogMemorySink
