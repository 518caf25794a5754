// A host of the plug-in built as the client's host is: in the Microsoft C++ ABI
// (clang, --target=i686-pc-windows-msvc), without any runtime library, and
// against the one header the client's host engineers receive,
// include/ICollectPlugin.h: the interface, the identifier and the exports as they
// declare them. ICollectPlugin is there an ordinary abstract C++ class with a
// virtual destructor first, and every slot is reached by an ordinary virtual
// call, so the compiler lays out the calls exactly as Microsoft's does (thiscall,
// callee pops; the exports cdecl, caller pops).
//
// The Microsoft x86 ABI keeps the stack only 4-byte aligned, so every call is made
// with the stack pointer at each offset 0, 4, 8 and 12 from a multiple of 16, and
// the stack pointer must be the same after the call as before it.
//
// Usage: msvc_host.exe FIRST_OFFSET [--pass-fails] [DLL]
// The whole pass (CreateObject, Init, SetContext "db_runmode", CollectInfo,
// ReleaseInfo) runs first at FIRST_OFFSET, so that the calls that do the real work
// once per process (the collector's construction, the module checks before a
// module is loaded) run at that offset; then every check runs at all four offsets.
// --pass-fails expects every CollectInfo to fail without an answer (a scripting
// module that throws: the plug-in's exception and signal handlers then run on the
// host's stack). Without DLL, TarnCollect.dll beside this program is loaded.
// Prints one line per check and a summary; the exit status is 0 only when every
// check passed.
#include "ICollectPlugin.h"

typedef unsigned long DWORD;
typedef int BOOL;
typedef void* HANDLE;
typedef void* HMODULE;
typedef unsigned int uintptr;

extern "C" {
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
__declspec(dllimport) const wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) DWORD __stdcall GetLastError();
__declspec(dllimport) DWORD __stdcall GetModuleFileNameW(HMODULE module, wchar_t* path, DWORD size);
__declspec(dllimport) void* __stdcall GetProcAddress(HMODULE module, const char* name);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) HMODULE __stdcall LoadLibraryW(const wchar_t* path);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written,
                                               void* overlapped);
// The compiler's own: the address of the slot holding the caller's return address.
void* _AddressOfReturnAddress();
}

namespace {

const wchar_t kPluginId[] = TARN_COLLECT_PLUGIN_ID;

// ---- output ---------------------------------------------------------------

bool g_passFails;
char g_line[512];
unsigned g_lineLength;
int g_passed;
int g_failed;

void Put(const char* text)
{
    while (*text != 0 && g_lineLength + 1 < sizeof(g_line)) {
        g_line[g_lineLength++] = *text++;
    }
}

void PutNumber(unsigned value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && g_lineLength + 1 < sizeof(g_line)) {
        g_line[g_lineLength++] = digits[--n];
    }
}

void EndLine()
{
    g_line[g_lineLength++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(static_cast<DWORD>(-11)), g_line, g_lineLength, &written, nullptr);
    g_lineLength = 0;
}

void Check(bool ok, const char* what, unsigned offset, const char* detail = nullptr)
{
    Put(ok ? "ok   " : "FAIL ");
    Put(what);
    Put(" at stack offset ");
    PutNumber(offset);
    if (detail != nullptr) {
        Put(": ");
        Put(detail);
    }
    EndLine();
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
    }
}

[[noreturn]] void Finish()
{
    PutNumber(static_cast<unsigned>(g_passed));
    Put(" passed, ");
    PutNumber(static_cast<unsigned>(g_failed));
    Put(" failed");
    EndLine();
    ExitProcess(g_failed == 0 && g_passed > 0 ? 0 : 1);
    for (;;) {
    }
}

bool Contains(const char* text, const char* part)
{
    for (; *text != 0; ++text) {
        const char* a = text;
        const char* b = part;
        while (*a != 0 && *a == *b) {
            ++a;
            ++b;
        }
        if (*b == 0) {
            return true;
        }
    }
    return false;
}

// ---- calls on a shifted stack ---------------------------------------------

// One call of the table below: its target and arguments, what came back, and the
// stack pointer right before and right after the call statement.
struct Call {
    ICollectPlugin* object;
    CreateObjectFn create;
    ReleaseObjectFn release;
    const wchar_t* id;
    void** out;
    int args[3];
    char** buffer;
    char* released;
    int* value;
    const wchar_t* key;
    const void* keyValue;
    int length;
    int result;
    uintptr before;
    uintptr after;
};

#define TARN_READ_ESP(target) __asm__ __volatile__("movl %%esp, %0" : "=r"(target))

void __cdecl CallCreateObject(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.create(c.id, c.out);
    TARN_READ_ESP(c.after);
}

void __cdecl CallReleaseObject(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.release(c.id, c.object);
    TARN_READ_ESP(c.after);
}

void __cdecl CallDestructor(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.object->~ICollectPlugin();
    TARN_READ_ESP(c.after);
    c.result = 1;
}

void __cdecl CallInit(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.object->Init(c.args[0]);
    TARN_READ_ESP(c.after);
}

void __cdecl CallReserved2(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.object->Reserved2();
    TARN_READ_ESP(c.after);
}

void __cdecl CallCollectInfo(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.object->CollectInfo(1, 2, 3, 4, 5, 6, 7, 8, 9, c.buffer);
    TARN_READ_ESP(c.after);
}

void __cdecl CallReserved4(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.object->Reserved4(c.args[0], c.args[1]);
    TARN_READ_ESP(c.after);
}

void __cdecl CallReleaseInfo(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.object->ReleaseInfo(c.released);
    TARN_READ_ESP(c.after);
}

void __cdecl CallGetFixedValue(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.object->GetFixedValue(c.value);
    TARN_READ_ESP(c.after);
}

void __cdecl CallSetContext(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.object->SetContext(c.key, c.keyValue, c.length);
    TARN_READ_ESP(c.after);
}

void __cdecl CallReserved8(void* p)
{
    Call& c = *static_cast<Call*>(p);
    TARN_READ_ESP(c.before);
    c.result = c.object->Reserved8(c.args[0], c.args[1], c.args[2]);
    TARN_READ_ESP(c.after);
}

typedef void(__cdecl* CallFn)(void*);

}  // namespace

// Calls fn(arg) with the stack pointer first rounded down to a multiple of 16 and
// then lowered by shift bytes; restores the caller's stack pointer afterwards.
extern "C" void __cdecl RunOnShiftedStack(CallFn fn, void* arg, unsigned shift);
__asm__(
    ".text\n"
    ".globl _RunOnShiftedStack\n"
    "_RunOnShiftedStack:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl 16(%ebp), %edx\n"
    "  andl $-16, %esp\n"
    "  subl %edx, %esp\n"
    "  pushl %ecx\n"
    "  calll *%eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  retl\n");

namespace {

// ---- stand-ins that measure where a call lands ----------------------------

// The stack pointer just before the call instruction that reached a stand-in.
uintptr g_probedEsp;

#define TARN_PROBE() (g_probedEsp = reinterpret_cast<uintptr>(_AddressOfReturnAddress()) + 4)

void* __thiscall ProbeDestructor(void* self, unsigned /*flags*/) { TARN_PROBE(); return self; }
bool __thiscall ProbeInit(void*, int) { TARN_PROBE(); return true; }
bool __thiscall ProbeReserved2(void*) { TARN_PROBE(); return true; }
bool __thiscall ProbeCollectInfo(void*, int, int, int, int, int, int, int, int, int, char**) { TARN_PROBE(); return true; }
bool __thiscall ProbeReserved4(void*, int, int) { TARN_PROBE(); return true; }
bool __thiscall ProbeReleaseInfo(void*, char*) { TARN_PROBE(); return true; }
bool __thiscall ProbeGetFixedValue(void*, int*) { TARN_PROBE(); return true; }
bool __thiscall ProbeSetContext(void*, const wchar_t*, const void*, int) { TARN_PROBE(); return true; }
bool __thiscall ProbeReserved8(void*, int, int, int) { TARN_PROBE(); return true; }
int __cdecl ProbeCreateObject(const wchar_t*, void**) { TARN_PROBE(); return 0; }
int __cdecl ProbeReleaseObject(const wchar_t*, ICollectPlugin*) { TARN_PROBE(); return 0; }

const void* const kProbeTable[9] = {
    reinterpret_cast<const void*>(&ProbeDestructor),  reinterpret_cast<const void*>(&ProbeInit),
    reinterpret_cast<const void*>(&ProbeReserved2),   reinterpret_cast<const void*>(&ProbeCollectInfo),
    reinterpret_cast<const void*>(&ProbeReserved4),   reinterpret_cast<const void*>(&ProbeReleaseInfo),
    reinterpret_cast<const void*>(&ProbeGetFixedValue), reinterpret_cast<const void*>(&ProbeSetContext),
    reinterpret_cast<const void*>(&ProbeReserved8),
};
struct ProbeObject {
    const void* const* table;
} g_probeObject = {kProbeTable};

// Makes the call of c through fn with the stack pointer at offset (mod 16) at the
// call instruction. The same code first calls the stand-ins, which measure where
// the call lands; the shift found that way puts the real call at offset. Returns
// false (with a failed check) when the stack pointer moved across the call.
bool CallAt(CallFn fn, Call& c, unsigned offset, const char* what)
{
    Call probe = c;
    probe.object = reinterpret_cast<ICollectPlugin*>(&g_probeObject);
    probe.create = &ProbeCreateObject;
    probe.release = &ProbeReleaseObject;
    RunOnShiftedStack(fn, &probe, 0);
    const unsigned shift = (static_cast<unsigned>(g_probedEsp) - offset) & 15u;
    RunOnShiftedStack(fn, &probe, shift);
    if ((g_probedEsp & 15u) != offset || probe.before != probe.after) {
        Check(false, what, offset, "the host cannot place the call at this offset");
        return false;
    }
    RunOnShiftedStack(fn, &c, shift);
    if (c.before != c.after) {
        Check(false, what, offset, "stack pointer differs after the call");
        return false;
    }
    return true;
}

Call For(ICollectPlugin* object, CreateObjectFn create, ReleaseObjectFn release)
{
    Call c = {};
    c.object = object;
    c.create = create;
    c.release = release;
    return c;
}

// ---- the checks -----------------------------------------------------------

struct Host {
    CreateObjectFn create;
    ReleaseObjectFn release;
    ICollectPlugin* object;
};

ICollectPlugin* CreateAt(const Host& host, unsigned offset, const char* what)
{
    void* object = nullptr;
    Call c = For(nullptr, host.create, host.release);
    c.id = kPluginId;
    c.out = &object;
    if (!CallAt(&CallCreateObject, c, offset, what)) {
        return nullptr;
    }
    Check(c.result == 1 && object != nullptr, what, offset);
    return c.result == 1 ? static_cast<ICollectPlugin*>(object) : nullptr;
}

bool InitAt(const Host& host, unsigned offset)
{
    Call c = For(host.object, host.create, host.release);
    if (!CallAt(&CallInit, c, offset, "Init is true")) {
        return false;
    }
    Check(c.result == 1, "Init is true", offset);
    return c.result == 1;
}

void SwitchOnAt(const Host& host, unsigned offset)
{
    int on = 1;
    Call c = For(host.object, host.create, host.release);
    c.key = L"db_runmode";
    c.keyValue = &on;
    c.length = static_cast<int>(sizeof(on));
    if (CallAt(&CallSetContext, c, offset, "SetContext(db_runmode, 1) is true")) {
        Check(c.result == 1, "SetContext(db_runmode, 1) is true", offset);
    }
}

void PassAt(const Host& host, unsigned offset)
{
    char* answer = nullptr;
    Call c = For(host.object, host.create, host.release);
    c.buffer = &answer;
    if (g_passFails) {
        if (CallAt(&CallCollectInfo, c, offset, "CollectInfo fails without an answer")) {
            Check(c.result == 0 && answer == nullptr, "CollectInfo fails without an answer", offset);
        }
        return;
    }
    if (!CallAt(&CallCollectInfo, c, offset, "CollectInfo is true and answers with the data file")) {
        return;
    }
    Check(c.result == 1 && answer != nullptr && Contains(answer, "\"file\"") &&
              Contains(answer, "dp_db_collect.dat"),
          "CollectInfo is true and answers with the data file", offset);
    Call r = For(host.object, host.create, host.release);
    r.released = answer;
    if (CallAt(&CallReleaseInfo, r, offset, "ReleaseInfo(answer) is true")) {
        Check(r.result == 1, "ReleaseInfo(answer) is true", offset);
    }
}

void IdentifiersAt(const Host& host, unsigned offset)
{
    static const struct {
        const wchar_t* id;
        const char* what;
    } refused[] = {
        {L"F01252FD-6B60-43B9-90FE-492D215BC358", "CreateObject refuses the identifier with upper-case B"},
        {L"{F01252FD-6B60-43b9-90FE-492D215BC358}", "CreateObject refuses the identifier in braces"},
        {L"F01252FD-6B60-43b9-90FE-492D215BC358 ", "CreateObject refuses the identifier with a trailing blank"},
        {L"", "CreateObject refuses the empty identifier"},
    };
    for (const auto& r : refused) {
        void* const sentinel = reinterpret_cast<void*>(0x5A5A5A5A);
        void* out = sentinel;
        Call c = For(nullptr, host.create, host.release);
        c.id = r.id;
        c.out = &out;
        if (CallAt(&CallCreateObject, c, offset, r.what)) {
            Check(c.result == 0 && out == sentinel, r.what, offset);
        }
    }
    ICollectPlugin* again = CreateAt(host, offset, "CreateObject gives the object again");
    Check(again == host.object, "CreateObject gives the same object", offset);

    static const struct {
        const wchar_t* id;
        const char* what;
    } releases[] = {
        {kPluginId, "ReleaseObject with the identifier is 0"},
        {L"{F01252FD-6B60-43b9-90FE-492D215BC358}", "ReleaseObject with a wrong identifier is 0"},
    };
    for (const auto& r : releases) {
        Call c = For(host.object, host.create, host.release);
        c.id = r.id;
        if (CallAt(&CallReleaseObject, c, offset, r.what)) {
            Check(c.result == 0, r.what, offset);
        }
    }
    Check(CreateAt(host, offset, "CreateObject after ReleaseObject") == host.object,
          "CreateObject after ReleaseObject gives the same object", offset);
}

void TrivialSlotsAt(const Host& host, unsigned offset)
{
    int value = 77;
    static const struct {
        CallFn fn;
        int args[3];
        bool nullValue;
        int expected;
        const char* what;
    } cases[] = {
        {&CallReserved2, {0, 0, 0}, false, 1, "Reserved2 is true"},
        {&CallReserved4, {1, 2, 0}, false, 1, "Reserved4(1, 2) is true"},
        {&CallReserved4, {-1, 0x7FFFFFFF, 0}, false, 1, "Reserved4(-1, INT_MAX) is true"},
        {&CallReserved8, {1, 2, 3}, false, 0, "Reserved8(1, 2, 3) is false"},
        {&CallReleaseInfo, {0, 0, 0}, false, 1, "ReleaseInfo(NULL) is true"},
        {&CallGetFixedValue, {0, 0, 0}, true, 0, "GetFixedValue(NULL) is false"},
        {&CallGetFixedValue, {0, 0, 0}, false, 1, "GetFixedValue is true"},
    };
    for (const auto& k : cases) {
        Call c = For(host.object, host.create, host.release);
        for (int i = 0; i < 3; ++i) {
            c.args[i] = k.args[i];
        }
        value = 77;
        c.value = k.nullValue ? nullptr : &value;
        if (CallAt(k.fn, c, offset, k.what)) {
            Check(c.result == k.expected, k.what, offset);
        }
    }
    Check(value == 1, "GetFixedValue stores 1", offset);
}

// Slot 0 answers as a destructor would (one argument, popped by the callee) and
// leaves the module's one instance alive.
void DestructorAt(const Host& host, unsigned offset)
{
    Call c = For(host.object, host.create, host.release);
    if (!CallAt(&CallDestructor, c, offset, "the destructor slot returns")) {
        return;
    }
    int value = 0;
    Call g = For(host.object, host.create, host.release);
    g.value = &value;
    if (CallAt(&CallGetFixedValue, g, offset, "the object is live after the destructor slot")) {
        Check(g.result == 1 && value == 1, "the object is live after the destructor slot", offset);
    }
}

const wchar_t* SkipBlanks(const wchar_t* p)
{
    while (*p == L' ' || *p == L'\t') {
        ++p;
    }
    return p;
}

// The arguments after the program name: the first offset and an optional DLL path
// (taken to the end of the line, without quotes).
bool ParseArguments(unsigned* first, wchar_t* dll, unsigned dllSize)
{
    const wchar_t* p = SkipBlanks(GetCommandLineW());
    if (*p == L'"') {
        for (++p; *p != 0 && *p != L'"'; ++p) {
        }
        if (*p == L'"') {
            ++p;
        }
    } else {
        while (*p != 0 && *p != L' ' && *p != L'\t') {
            ++p;
        }
    }
    p = SkipBlanks(p);
    unsigned value = 0;
    if (*p < L'0' || *p > L'9') {
        return false;
    }
    while (*p >= L'0' && *p <= L'9') {
        value = value * 10 + static_cast<unsigned>(*p++ - L'0');
    }
    if (value > 12 || value % 4 != 0) {
        return false;
    }
    *first = value;
    p = SkipBlanks(p);
    const wchar_t option[] = L"--pass-fails";
    unsigned matched = 0;
    while (option[matched] != 0 && p[matched] == option[matched]) {
        ++matched;
    }
    if (option[matched] == 0 && (p[matched] == 0 || p[matched] == L' ' || p[matched] == L'\t')) {
        g_passFails = true;
        p = SkipBlanks(p + matched);
    }
    unsigned n = 0;
    if (*p == L'"') {
        ++p;
    }
    while (*p != 0 && *p != L'"' && n + 1 < dllSize) {
        dll[n++] = *p++;
    }
    dll[n] = 0;
    return true;
}

// The path of TarnCollect.dll beside this program.
bool BesideThisProgram(wchar_t* path, unsigned size)
{
    const DWORD n = GetModuleFileNameW(nullptr, path, size);
    if (n == 0 || n >= size) {
        return false;
    }
    unsigned slash = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (path[i] == L'\\') {
            slash = i + 1;
        }
    }
    const wchar_t name[] = L"TarnCollect.dll";
    if (slash + sizeof(name) / sizeof(name[0]) > size) {
        return false;
    }
    for (unsigned i = 0; i < sizeof(name) / sizeof(name[0]); ++i) {
        path[slash + i] = name[i];
    }
    return true;
}

}  // namespace

extern "C" void __cdecl HostEntry()
{
    wchar_t dll[520];
    unsigned first = 0;
    if (!ParseArguments(&first, dll, sizeof(dll) / sizeof(dll[0]))) {
        Put("FAIL usage: msvc_host.exe 0|4|8|12 [--pass-fails] [DLL]");
        EndLine();
        ExitProcess(2);
    }
    if (dll[0] == 0 && !BesideThisProgram(dll, sizeof(dll) / sizeof(dll[0]))) {
        Put("FAIL cannot name TarnCollect.dll beside this program");
        EndLine();
        ExitProcess(2);
    }
    const HMODULE module = LoadLibraryW(dll);
    Host host = {};
    if (module != nullptr) {
        host.create = reinterpret_cast<CreateObjectFn>(GetProcAddress(module, "CreateObject"));
        host.release = reinterpret_cast<ReleaseObjectFn>(GetProcAddress(module, "ReleaseObject"));
    }
    if (host.create == nullptr || host.release == nullptr) {
        Put("FAIL loading the DLL and resolving CreateObject and ReleaseObject by name: error ");
        PutNumber(GetLastError());
        EndLine();
        ExitProcess(2);
    }

    // The pass, with every first call at the first offset.
    host.object = CreateAt(host, first, "CreateObject with the identifier gives the object");
    if (host.object == nullptr || !InitAt(host, first)) {
        Finish();
    }
    SwitchOnAt(host, first);
    PassAt(host, first);

    // Everything at every offset.
    for (unsigned step = 0; step < 4; ++step) {
        const unsigned offset = (first + 4 * step) & 15u;
        IdentifiersAt(host, offset);
        TrivialSlotsAt(host, offset);
        InitAt(host, offset);
        SwitchOnAt(host, offset);
        PassAt(host, offset);
        DestructorAt(host, offset);
    }
    Finish();
}
