#include "BenchSupport.h"

#include "host_view.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

const char* const kTypes[] = {"microsoft sql server", "mysql", "oracle", "mongodb", "postgresql", "redis"};

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>(c);
    }
    return out;
}

std::string JsonEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& stop)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(stop.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

double PassSeconds(void* collector)
{
    char* buffer = nullptr;
    LARGE_INTEGER start, stop;
    QueryPerformanceCounter(&start);
    const int ok = host_collect_info(collector, &buffer);
    QueryPerformanceCounter(&stop);
    if (!ok) {
        std::printf("FAIL the collection pass failed\n");
        std::exit(1);
    }
    host_release_info(collector, buffer);
    return Seconds(start, stop);
}

}  // namespace bench
