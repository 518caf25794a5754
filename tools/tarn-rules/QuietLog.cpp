// The tool's logging: none. The plug-in's code it runs writes its log lines as
// in the plug-in, and they end here instead of in the client's logging library
// (which the facade would otherwise find and load on this machine) or in memory.
// Linked into the program itself, so that these two take the place of the
// library's own sink for every line.
#include "common/Log.h"

bool IsLogLevelEnabled(int)
{
    return false;
}

void ForwardLogLine(int, const wchar_t*, const wchar_t*)
{
}
