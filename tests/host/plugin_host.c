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

#define THISCALL __attribute__((thiscall))

typedef int(__cdecl* CreateObjectFn)(const wchar_t* id, void** out);
typedef int(__cdecl* ReleaseObjectFn)(const wchar_t* id, void* object);

/* Slot signatures; bool comes back in AL as one byte. */
typedef unsigned char(THISCALL* Slot2Fn)(void* self);
typedef unsigned char(THISCALL* Slot4Fn)(void* self, int a1, int a2);
typedef unsigned char(THISCALL* Slot5Fn)(void* self, char* buffer);
typedef unsigned char(THISCALL* Slot6Fn)(void* self, int* value);
typedef unsigned char(THISCALL* Slot8Fn)(void* self, int a1, int a2, int a3);

enum { SLOT_RESERVED2 = 2, SLOT_RESERVED4 = 4, SLOT_RELEASE_INFO = 5, SLOT_GET_FIXED_VALUE = 6,
       SLOT_RESERVED8 = 8 };

static const wchar_t kPluginId[] = L"F01252FD-6B60-43b9-90FE-492D215BC358";

static CreateObjectFn g_create;
static ReleaseObjectFn g_release;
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

static void* slot(void* object, int index)
{
    void** table = *(void***)object;
    return table[index];
}

static void* create_or_null(void)
{
    void* object = NULL;
    if (g_create(kPluginId, &object) != 1) {
        return NULL;
    }
    return object;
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
        int result = g_create(cases[i].id, &out);
        check(result == 0 && out == sentinel, cases[i].what);
    }
    check(g_create(kPluginId, NULL) == 0, "null out pointer refused");
}

static void check_single_instance(void)
{
    void* first = create_or_null();
    void* second = create_or_null();
    check(first != NULL, "CreateObject with the identifier returns 1 and an object");
    check(first != NULL && first == second, "two CreateObject calls give the same object");

    check(g_release(kPluginId, first) == 0, "ReleaseObject with the identifier returns 0");
    check(g_release(L"{F01252FD-6B60-43b9-90FE-492D215BC358}", first) == 0,
          "ReleaseObject with a wrong identifier returns 0");
    check(g_release(NULL, NULL) == 0, "ReleaseObject with nulls returns 0");

    void* again = create_or_null();
    check(again == first, "CreateObject after ReleaseObject gives the same object");
    if (again != NULL) {
        int value = 0;
        unsigned char r = ((Slot6Fn)slot(again, SLOT_GET_FIXED_VALUE))(again, &value);
        check(r == 1 && value == 1, "released object is still live");
    }
}

static void check_trivial_slots(void* object)
{
    check(((Slot5Fn)slot(object, SLOT_RELEASE_INFO))(object, NULL) == 1, "ReleaseInfo(NULL) is true");

    check(((Slot6Fn)slot(object, SLOT_GET_FIXED_VALUE))(object, NULL) == 0,
          "GetFixedValue(NULL) is false");
    int value = 77;
    unsigned char r = ((Slot6Fn)slot(object, SLOT_GET_FIXED_VALUE))(object, &value);
    check(r == 1 && value == 1, "GetFixedValue stores 1 and is true");

    check(((Slot2Fn)slot(object, SLOT_RESERVED2))(object) == 1, "Reserved2 is true");

    static const int args[][3] = {{0, 0, 0}, {1, 2, 3}, {-1, 0x7FFFFFFF, (int)0x80000000}};
    for (size_t i = 0; i < sizeof(args) / sizeof(args[0]); ++i) {
        char what[80];
        snprintf(what, sizeof(what), "Reserved4(%d, %d) is true", args[i][0], args[i][1]);
        check(((Slot4Fn)slot(object, SLOT_RESERVED4))(object, args[i][0], args[i][1]) == 1, what);
        snprintf(what, sizeof(what), "Reserved8(%d, %d, %d) is false", args[i][0], args[i][1], args[i][2]);
        check(((Slot8Fn)slot(object, SLOT_RESERVED8))(object, args[i][0], args[i][1], args[i][2]) == 0,
              what);
    }
}

int main(int argc, char** argv)
{
    wchar_t path[MAX_PATH + 32];
    if (argc > 1) {
        if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH) == 0) {
            printf("FAIL cannot take the DLL path\n");
            return 2;
        }
    } else {
        DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) {
            printf("FAIL cannot find this program's directory\n");
            return 2;
        }
        wchar_t* slash = wcsrchr(path, L'\\');
        wcscpy(slash != NULL ? slash + 1 : path, L"TarnCollect.dll");
    }

    HMODULE module = LoadLibraryW(path);
    if (module == NULL) {
        printf("FAIL LoadLibraryW: error %lu\n", (unsigned long)GetLastError());
        return 2;
    }
    g_create = (CreateObjectFn)(void*)GetProcAddress(module, "CreateObject");
    g_release = (ReleaseObjectFn)(void*)GetProcAddress(module, "ReleaseObject");
    if (g_create == NULL || g_release == NULL) {
        printf("FAIL exports CreateObject and ReleaseObject not found by name\n");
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
