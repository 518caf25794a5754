// Pieces shared by the workloads of the collection pass benchmark.
#pragma once

#include <windows.h>

#include <string>

namespace bench {

// The database types of the type table, in table order.
extern const char* const kTypes[];
constexpr int kTypeCount = 6;

// The bench paths are ASCII: each UTF-16 unit becomes one byte.
std::string Narrow(const std::wstring& text);

// The text as the body of a JSON string: backslash and quote escaped.
std::string JsonEscape(const std::string& text);

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& stop);

// The time of one collection pass through the host's view; a failed pass ends
// the benchmark.
double PassSeconds(void* collector);

}  // namespace bench
