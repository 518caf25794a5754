/*
 * The host's view of the plug-in: a plain C program, with no plug-in header, that
 * loads TarnCollect.dll the way the client's host does. It resolves the two
 * exports by name, treats the object as a pointer to a table of nine slots, and
 * calls the slots by index through thiscall function pointers with the
 * Microsoft argument lists. Any mismatch in the table layout, the calling
 * convention or the export names shows up here.
 *
 * Usage: plugin_host [path-to-TarnCollect.dll]
 * Without a path the DLL is taken from this program's own directory.
 * Prints one line per case and a summary; exit status 0 only when all pass.
 */
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "host_view.h"

static const wchar_t* const kPluginId = kHostPluginId;
static HostPlugin g_plugin;
static int g_passed;
static int g_failed;

static void check(int ok, const char* what)
{
    printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
    }
}

static void* create_or_null(void)
{
    return host_create(&g_plugin);
}

/* Identifiers that must be refused: the result is 0 and the out pointer keeps
 * whatever it held. */
static void check_refused_identifiers(void)
{
    static const struct {
        const wchar_t* id;
        const char* what;
    } cases[] = {
        {L"F01252FD-6B60-43B9-90FE-492D215BC358", "identifier with upper-case B refused"},
        {L"f01252fd-6b60-43b9-90fe-492d215bc358", "identifier in lower case refused"},
        {L"{F01252FD-6B60-43b9-90FE-492D215BC358}", "identifier in braces refused"},
        {L"F01252FD-6B60-43b9-90FE-492D215BC358 ", "identifier with trailing blank refused"},
        {L" F01252FD-6B60-43b9-90FE-492D215BC358", "identifier with leading blank refused"},
        {L"F01252FD-6B60-43b9-90FE-492D215BC35", "identifier one short refused"},
        {L"", "empty identifier refused"},
        {NULL, "null identifier refused"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        void* sentinel = (void*)0x5A5A5A5A;
        void* out = sentinel;
        int result = g_plugin.create(cases[i].id, &out);
        check(result == 0 && out == sentinel, cases[i].what);
    }
    check(g_plugin.create(kPluginId, NULL) == 0, "null out pointer refused");
}

static void check_single_instance(void)
{
    void* first = create_or_null();
    void* second = create_or_null();
    check(first != NULL, "CreateObject with the identifier returns 1 and an object");
    check(first != NULL && first == second, "two CreateObject calls give the same object");

    check(g_plugin.release(kPluginId, first) == 0, "ReleaseObject with the identifier returns 0");
    check(g_plugin.release(L"{F01252FD-6B60-43b9-90FE-492D215BC358}", first) == 0,
          "ReleaseObject with a wrong identifier returns 0");
    check(g_plugin.release(NULL, NULL) == 0, "ReleaseObject with nulls returns 0");

    void* again = create_or_null();
    check(again == first, "CreateObject after ReleaseObject gives the same object");
    if (again != NULL) {
        int value = 0;
        int r = host_get_fixed_value(again, &value);
        check(r == 1 && value == 1, "released object is still live");
    }
}

static void check_trivial_slots(void* object)
{
    check(host_release_info(object, NULL) == 1, "ReleaseInfo(NULL) is true");

    check(host_get_fixed_value(object, NULL) == 0, "GetFixedValue(NULL) is false");
    int value = 77;
    int r = host_get_fixed_value(object, &value);
    check(r == 1 && value == 1, "GetFixedValue stores 1 and is true");

    check(host_reserved2(object) == 1, "Reserved2 is true");

    static const int args[][3] = {{0, 0, 0}, {1, 2, 3}, {-1, 0x7FFFFFFF, (int)0x80000000}};
    for (size_t i = 0; i < sizeof(args) / sizeof(args[0]); ++i) {
        char what[80];
        snprintf(what, sizeof(what), "Reserved4(%d, %d) is true", args[i][0], args[i][1]);
        check(host_reserved4(object, args[i][0], args[i][1]) == 1, what);
        snprintf(what, sizeof(what), "Reserved8(%d, %d, %d) is false", args[i][0], args[i][1], args[i][2]);
        check(host_reserved8(object, args[i][0], args[i][1], args[i][2]) == 0, what);
    }
}

int main(int argc, char** argv)
{
    wchar_t path[MAX_PATH + 32];
    const wchar_t* dll = NULL;
    if (argc > 1) {
        if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH) == 0) {
            printf("FAIL cannot take the DLL path\n");
            return 2;
        }
        dll = path;
    }
    if (!host_load(&g_plugin, dll)) {
        printf("FAIL loading the DLL and resolving CreateObject and ReleaseObject by name: error %lu\n",
               (unsigned long)GetLastError());
        return 2;
    }

    /* Refusals first, so that they run before any instance exists. */
    check_refused_identifiers();
    check_single_instance();
    void* object = create_or_null();
    if (object != NULL) {
        check_trivial_slots(object);
    }

    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 && g_passed > 0 ? 0 : 1;
}
