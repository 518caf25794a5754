/*
 * A host process that runs collection passes and writes nothing of its own to its
 * standard streams, for tests that watch a host from outside: what it prints, and
 * what a kill in the middle of a pass leaves on disk.
 *
 * Usage: pass_host COUNT [RESULT_A RESULT_B]
 *   COUNT      passes to run; 0 runs passes until the process is ended
 *   RESULT_A/B script result files; the passes take them in turn (A first)
 * Environment: the scenario's (App Paths, doubles); TARN_PASS_HOST_READY names an
 * event that is set once the first pass is done.
 *
 * A SIGABRT handler of the host's own is installed before the plug-in is loaded;
 * the exit status is 0 when every pass ran and that handler is still in place
 * afterwards, 2 when the plug-in did not load or initialise, 3 when the handler
 * was replaced.
 */
#include <windows.h>

#include <signal.h>
#include <stdlib.h>

#include "host_view.h"

static void host_abort_handler(int sig)
{
    (void)sig;
    _exit(4);
}

int wmain(int argc, wchar_t** argv)
{
    HostPlugin plugin;
    void* collector;
    long count = argc > 1 ? wcstol(argv[1], NULL, 10) : 1;
    const wchar_t* results[2] = {argc > 3 ? argv[2] : NULL, argc > 3 ? argv[3] : NULL};
    wchar_t readyName[256];
    DWORD readyLength;
    HANDLE ready = NULL;
    long pass;

    signal(SIGABRT, host_abort_handler);
    readyLength = GetEnvironmentVariableW(L"TARN_PASS_HOST_READY", readyName, 256);
    if (readyLength > 0 && readyLength < 256) {
        ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName);
    }
    if (!host_load(&plugin, NULL) || (collector = host_create(&plugin)) == NULL || !host_init(collector, 0)) {
        return 2;
    }
    for (pass = 0; count == 0 || pass < count; ++pass) {
        char* buffer = NULL;
        if (results[0] != NULL) {
            SetEnvironmentVariableW(L"TARN_PROBE_RESULT", results[pass % 2]);
        }
        if (host_collect_info(collector, &buffer) && buffer != NULL) {
            host_release_info(collector, buffer);
        }
        if (pass == 0 && ready != NULL) {
            SetEvent(ready);
        }
    }
    return signal(SIGABRT, SIG_DFL) == host_abort_handler ? 0 : 3;
}
