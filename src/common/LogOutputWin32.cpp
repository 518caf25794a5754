// Windows: where finished lines go. The logging library loader is not wired in
// yet, so every level is off and lines are dropped.
#include "Log.h"

bool IsLogLevelEnabled(int /*level*/)
{
    return false;
}

void ForwardLogLine(int /*level*/, const wchar_t* /*module*/, const wchar_t* /*text*/)
{
}
