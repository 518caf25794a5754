// Win32HostApi, the host API over the machine, one file per concern: the
// registry and the machine's folders (HostRegistryWin32.cpp), the services
// (HostServicesWin32.cpp), version resources and files (HostFilesWin32.cpp), the
// text they exchange with the system (HostTextWin32.h). Here: the notes.
#include "HostApiWin32.h"

#include "HostTextWin32.h"

#include <windows.h>

void Win32HostApi::Log(const std::string& text)
{
    OutputDebugStringW((L"ProbeLua: " + SystemText(text) + L"\n").c_str());
}
