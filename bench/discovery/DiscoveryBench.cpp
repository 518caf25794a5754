// Discovery benchmark. "setup" lays out a machine with 300 services and 2,000
// uninstall entries (in each registry view), 8 of them database installations
// with stand-in server executables; "run" times get_dp_info of the scripting module
// against the bare calls it rests on, measured in the same process: enumerating
// the services with their configuration, and walking the uninstall entries of both
// views with all their values. Prints both times, the two parts of the bare calls
// and the ratio. The script reads an uninstall entry's DisplayName first and all its
// values only for a database product, so it can take less than the bare walk.
//
// "run" then times discovery on the same machine with one hostile value of each
// kind written onto it (see HostileKinds: texts of a megabyte built against
// backtracking patterns, items too large or of the wrong kind, paths that are
// relative, prefixed, on the network or unexpanded, value names in other case),
// each round once without and once with them, and prints the ratio. The hostile
// values are written before and removed after each timed call, services by
// changing the image path of filler services, executables by copying a prepared
// file over the stand-in. KINDS chooses them: "all" (the default), "script" (those
// the discovery script alone answers for) or names joined by commas.
//
// Usage: discovery_bench setup EXE_WITH_VERSION | run MODULE [ROUNDS [KINDS]]
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const wchar_t kUninstall[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct Installation {
    const wchar_t* service;
    const wchar_t* dir;
    const wchar_t* exe;
    const wchar_t* name;
};

const Installation kInstallations[] = {
    {L"BenchMSSQLSERVER", L"C:\\BenchDb\\MSSQL15.MSSQLSERVER\\MSSQL\\Binn", L"sqlservr.exe", L"SQL Server 2019"},
    {L"BenchMSSQL$NAMED", L"C:\\BenchDb\\MSSQL15.NAMED\\MSSQL\\Binn", L"sqlservr.exe", L"SQL Server 2019 NAMED"},
    {L"BenchMySQL80", L"C:\\BenchDb\\MySQL Server 8.0\\bin", L"mysqld.exe", L"MySQL Server 8.0"},
    {L"BenchOracle", L"C:\\BenchDb\\oracle\\dbhome_1\\bin", L"oracle.exe", L"Oracle Database 19c"},
    {L"BenchMongoDB", L"C:\\BenchDb\\MongoDB\\Server\\6.0\\bin", L"mongod.exe", L"MongoDB 6.0"},
    {L"BenchPostgres15", L"C:\\BenchDb\\PostgreSQL\\15\\bin", L"pg_ctl.exe", L"PostgreSQL 15"},
    {L"BenchPostgres16", L"C:\\BenchDb\\PostgreSQL\\16\\bin", L"pg_ctl.exe", L"PostgreSQL 16"},
    {L"BenchRedis", L"C:\\BenchDb\\Redis", L"redis-server.exe", L"Redis on Windows"},
};

void MakeDirs(const std::wstring& path)
{
    for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryW(path.c_str(), nullptr);
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& value)
{
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void AddUninstallEntry(REGSAM view, const std::wstring& id, const std::wstring& name, const std::wstring& location)
{
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kUninstall) + L"\\" + id;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    SetString(key, L"DisplayName", name);
    SetString(key, L"DisplayVersion", L"1.2.3");
    SetString(key, L"Publisher", L"Bench Vendor");
    SetString(key, L"InstallLocation", location);
    SetString(key, L"UninstallString", L"MsiExec.exe /X" + id);
    const DWORD size = 12345;
    RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size), sizeof(size));
    RegCloseKey(key);
}

int Setup(const wchar_t* versionedExe)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (manager == nullptr) {
        std::fprintf(stderr, "cannot open the service manager (%lu)\n", GetLastError());
        return 1;
    }
    int services = 0;
    int entries = 0;
    for (const Installation& installation : kInstallations) {
        MakeDirs(installation.dir);
        const std::wstring exe = std::wstring(installation.dir) + L"\\" + installation.exe;
        CopyFileW(versionedExe, exe.c_str(), FALSE);
        const std::wstring line = L"\"" + exe + L"\" --service";
        SC_HANDLE service = CreateServiceW(manager, installation.service, installation.name, SERVICE_QUERY_CONFIG,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                           line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (service != nullptr) {
            CloseServiceHandle(service);
            ++services;
        }
        AddUninstallEntry(KEY_WOW64_64KEY, installation.service, installation.name, installation.dir);
        ++entries;
    }
    for (int i = 0; services < 300; ++i) {
        wchar_t name[32];
        swprintf(name, 32, L"BenchFiller%03d", i);
        const std::wstring line = L"C:\\windows\\system32\\svchost.exe -k BenchGroup" + std::to_wstring(i % 7);
        SC_HANDLE service = CreateServiceW(manager, name, name, SERVICE_QUERY_CONFIG, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_DISABLED, SERVICE_ERROR_NORMAL, line.c_str(), nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        if (service != nullptr) {
            CloseServiceHandle(service);
        }
        ++services;
        if (i > 1000) {
            break;
        }
    }
    CloseServiceHandle(manager);
    for (int i = 0; entries < 2000; ++i, ++entries) {
        wchar_t id[64];
        swprintf(id, 64, L"{BENCH-%04d-0000-0000-000000000000}", i);
        const REGSAM view = i % 2 == 0 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
        AddUninstallEntry(view, id, L"Bench Application " + std::to_wstring(i),
                          L"C:\\Program Files\\Bench App " + std::to_wstring(i));
    }
    std::printf("laid out %d services and %d uninstall entries, %d of them database installations\n", services,
                entries, static_cast<int>(sizeof(kInstallations) / sizeof(kInstallations[0])));
    return 0;
}

double Seconds(const LARGE_INTEGER& a, const LARGE_INTEGER& b)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The calls discovery cannot do without: every service with its configuration, and
// every uninstall entry of both views with its values. Each part counts what it saw.
std::size_t EnumerateServices()
{
    std::size_t seen = 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    std::vector<BYTE> buffer(256 * 1024);
    DWORD needed = 0, count = 0, resume = 0;
    if (manager != nullptr &&
        EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr)) {
        auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        std::vector<BYTE> config(8192);
        for (DWORD i = 0; i < count; ++i) {
            SC_HANDLE service = OpenServiceW(manager, entries[i].lpServiceName, SERVICE_QUERY_CONFIG);
            DWORD bytes = 0;
            if (service != nullptr &&
                QueryServiceConfigW(service, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data()),
                                    static_cast<DWORD>(config.size()), &bytes)) {
                ++seen;
            }
            if (service != nullptr) {
                CloseServiceHandle(service);
            }
        }
    }
    if (manager != nullptr) {
        CloseServiceHandle(manager);
    }
    return seen;
}

std::size_t WalkUninstallEntries()
{
    std::size_t seen = 0;
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        HKEY root = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstall, 0, KEY_READ | view, &root) != ERROR_SUCCESS) {
            continue;
        }
        wchar_t name[256];
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            if (RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
                break;
            }
            HKEY entry = nullptr;
            if (RegOpenKeyExW(root, name, 0, KEY_QUERY_VALUE | view, &entry) != ERROR_SUCCESS) {
                continue;
            }
            wchar_t valueName[16384];
            BYTE data[4096];
            for (DWORD v = 0;; ++v) {
                DWORD nameLength = 16384;
                DWORD dataLength = sizeof(data);
                DWORD type = 0;
                const LONG status = RegEnumValueW(entry, v, valueName, &nameLength, nullptr, &type, data, &dataLength);
                if (status == ERROR_NO_MORE_ITEMS) {
                    break;
                }
                ++seen;
            }
            RegCloseKey(entry);
        }
        RegCloseKey(root);
    }
    return seen;
}

std::size_t BareEnumeration()
{
    return EnumerateServices() + WalkUninstallEntries();
}

// ---- Hostile values -----------------------------------------------------------

const wchar_t kHostileDir[] = L"C:\\BenchDb\\Hostile";
const wchar_t kMySqlExe[] = L"C:\\BenchDb\\MySQL Server 8.0\\bin\\mysqld.exe";
const wchar_t kMongoExe[] = L"C:\\BenchDb\\MongoDB\\Server\\6.0\\bin\\mongod.exe";
const wchar_t kSqlInstances[] = L"SOFTWARE\\Microsoft\\Microsoft SQL Server\\Instance Names\\SQL";

std::wstring EntryPath(const std::wstring& id)
{
    return std::wstring(kUninstall) + L"\\" + id;
}

HKEY CreateKey(const std::wstring& path)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return nullptr;
    }
    return key;
}

void SetValue(const std::wstring& path, const wchar_t* name, DWORD type, const void* data, std::size_t bytes)
{
    HKEY key = CreateKey(path);
    if (key != nullptr) {
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(bytes));
        RegCloseKey(key);
    }
}

void SetText(const std::wstring& path, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ)
{
    SetValue(path, name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

void DeleteValue(const std::wstring& path, const wchar_t* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

void DeleteKey(const std::wstring& path)
{
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
}

// An uninstall entry of the 64-bit view with the given values.
void HostileEntry(const std::wstring& id, const std::vector<std::pair<std::wstring, std::wstring>>& values)
{
    for (const auto& value : values) {
        SetText(EntryPath(id), value.first.c_str(), value.second);
    }
}

// The image path of one of the filler services, hostile or as setup made it.
void SetImagePath(int filler, const std::wstring& line)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    wchar_t name[32];
    swprintf(name, 32, L"BenchFiller%03d", filler);
    SC_HANDLE service = manager != nullptr ? OpenServiceW(manager, name, SERVICE_CHANGE_CONFIG) : nullptr;
    if (service == nullptr ||
        !ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, line.c_str(), nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "cannot change the image path of %ls (%lu)\n", name, GetLastError());
    }
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    if (manager != nullptr) {
        CloseServiceHandle(manager);
    }
}

void RestoreImagePath(int filler)
{
    SetImagePath(filler, L"C:\\windows\\system32\\svchost.exe -k BenchGroup" + std::to_wstring(filler % 7));
}

// A version resource (VS_VERSIONINFO) with a fixed file version and a
// ProductVersion string, followed by padding bytes (a resource may be larger than
// the structure it holds).
std::vector<BYTE> VersionResource(const std::wstring& productVersion, std::size_t padding)
{
    std::vector<BYTE> out;
    auto align = [&] {
        while (out.size() % 4 != 0) {
            out.push_back(0);
        }
    };
    auto word = [&](WORD value) {
        out.push_back(static_cast<BYTE>(value & 0xFF));
        out.push_back(static_cast<BYTE>(value >> 8));
    };
    auto text = [&](const std::wstring& value) {
        for (wchar_t c : value) {
            word(static_cast<WORD>(c));
        }
        word(0);
    };
    // Each block: its length, the length of its value, its type (1: text), its key.
    auto begin = [&](const std::wstring& key, WORD valueLength, WORD type) {
        align();
        const std::size_t start = out.size();
        word(0);
        word(valueLength);
        word(type);
        text(key);
        align();
        return start;
    };
    auto end = [&](std::size_t start) {
        const WORD length = static_cast<WORD>(out.size() - start);
        out[start] = static_cast<BYTE>(length & 0xFF);
        out[start + 1] = static_cast<BYTE>(length >> 8);
    };
    VS_FIXEDFILEINFO fixed = {};
    fixed.dwSignature = 0xFEEF04BD;
    fixed.dwStrucVersion = 0x00010000;
    fixed.dwFileVersionMS = MAKELONG(0, 15);
    fixed.dwFileVersionLS = MAKELONG(5, 2000);
    fixed.dwProductVersionMS = fixed.dwFileVersionMS;
    fixed.dwProductVersionLS = fixed.dwFileVersionLS;
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    fixed.dwFileType = VFT_APP;
    const std::size_t root = begin(L"VS_VERSION_INFO", sizeof(fixed), 0);
    const BYTE* fixedBytes = reinterpret_cast<const BYTE*>(&fixed);
    out.insert(out.end(), fixedBytes, fixedBytes + sizeof(fixed));
    const std::size_t strings = begin(L"StringFileInfo", 0, 1);
    const std::size_t table = begin(L"040904b0", 0, 1);
    const std::size_t product = begin(L"ProductVersion", static_cast<WORD>(productVersion.size() + 1), 1);
    text(productVersion);
    end(product);
    end(table);
    end(strings);
    const std::size_t vars = begin(L"VarFileInfo", 0, 1);
    const std::size_t translation = begin(L"Translation", 4, 0);
    word(0x0409);
    word(1200);
    end(translation);
    end(vars);
    end(root);
    out.resize(out.size() + padding, 0);
    return out;
}

// A copy of a stand-in executable with the given version resource instead of its own.
bool PrepareExecutable(const std::wstring& from, const std::wstring& to, const std::vector<BYTE>& resource)
{
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    const std::wstring partial = to + L".partial";
    if (!CopyFileW(from.c_str(), partial.c_str(), FALSE)) {
        return false;
    }
    HANDLE update = BeginUpdateResourceW(partial.c_str(), TRUE);
    if (update == nullptr ||
        !UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(1), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                         const_cast<BYTE*>(resource.data()), static_cast<DWORD>(resource.size())) ||
        !EndUpdateResourceW(update, FALSE)) {
        return false;
    }
    return MoveFileExW(partial.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::wstring Hostile(const wchar_t* name)
{
    return std::wstring(kHostileDir) + L"\\" + name;
}

// The clean copies of the two executables replaced, and their hostile ones.
bool PrepareExecutables()
{
    CreateDirectoryW(kHostileDir, nullptr);
    const std::wstring mysqlClean = Hostile(L"mysqld-clean.exe");
    const std::wstring mongoClean = Hostile(L"mongod-clean.exe");
    if ((GetFileAttributesW(mysqlClean.c_str()) == INVALID_FILE_ATTRIBUTES &&
         !CopyFileW(kMySqlExe, mysqlClean.c_str(), FALSE)) ||
        (GetFileAttributesW(mongoClean.c_str()) == INVALID_FILE_ATTRIBUTES &&
         !CopyFileW(kMongoExe, mongoClean.c_str(), FALSE))) {
        return false;
    }
    // 30,000 blanks before the stand-in's own ProductVersion; a resource of 5 MiB.
    return PrepareExecutable(mysqlClean, Hostile(L"mysqld-blank-version.exe"),
                             VersionResource(std::wstring(30000, L' ') + L"15.0.2000.5", 0)) &&
           PrepareExecutable(mongoClean, Hostile(L"mongod-huge-version.exe"),
                             VersionResource(L"15.0.2000.5", 5u << 20));
}

struct HostileKind {
    const char* name;
    // Whether the discovery script alone answers for it; the others rest on what
    // the host API leaves out or refuses before the script sees it.
    bool script;
    std::function<void()> apply;
    std::function<void()> revert;
    // What it changes in the result, when it must: the item left out is evidence
    // of an installation of the machine.
    const char* changes = nullptr;
};

std::vector<HostileKind> HostileKinds()
{
    const std::wstring mysqlEntry = EntryPath(L"BenchMySQL80");
    return {
        {"display-blanks", true,
         [] { HostileEntry(L"{BENCH-HOSTILE-01}", {{L"DisplayName", L"x" + std::wstring(520000, L' ') + L"y"}}); },
         [] { DeleteKey(EntryPath(L"{BENCH-HOSTILE-01}")); }},
        {"location-backslashes", true,
         [] {
             HostileEntry(L"{BENCH-HOSTILE-02}", {{L"DisplayName", L"MySQL Server 9.9"},
                                                  {L"InstallLocation", std::wstring(520000, L'\\')}});
         },
         [] { DeleteKey(EntryPath(L"{BENCH-HOSTILE-02}")); }},
        {"version-blanks", true,
         [mysqlEntry] { SetText(mysqlEntry, L"DisplayVersion", L"8" + std::wstring(520000, L' ') + L"x"); },
         [mysqlEntry] { SetText(mysqlEntry, L"DisplayVersion", L"1.2.3"); }},
        {"product-version-blanks", true,
         [] { CopyFileW(Hostile(L"mysqld-blank-version.exe").c_str(), kMySqlExe, FALSE); },
         [] { CopyFileW(Hostile(L"mysqld-clean.exe").c_str(), kMySqlExe, FALSE); }},
        {"sql-id-300", true,
         [] { SetText(kSqlInstances, L"HOSTILE", L"MSSQL15." + std::wstring(300, L'x')); },
         [] { DeleteKey(kSqlInstances); }},
        {"relative-image", true, [] { SetImagePath(0, L"bin\\mysqld.exe --console"); }, [] { RestoreImagePath(0); }},
        {"nt-prefix-image", true, [] { SetImagePath(1, L"\\??\\C:\\BenchDb\\Gone\\bin\\mysqld.exe"); },
         [] { RestoreImagePath(1); }},
        {"dotted-location", true,
         [] {
             // Redis's own folder, spelled with a trailing period: the same installation.
             HostileEntry(L"{BENCH-HOSTILE-03}", {{L"DisplayName", L"Redis on Windows"},
                                                  {L"InstallLocation", L"C:\\BenchDb\\Redis.\\"}});
         },
         [] { DeleteKey(EntryPath(L"{BENCH-HOSTILE-03}")); }},
        {"surrogate-key", true,
         [] {
             HostileEntry(L"{BENCH-HOSTILE-\xD800}", {{L"DisplayName", L"Redis on Windows"},
                                                      {L"InstallLocation", L"C:\\BenchDb\\Redis"}});
         },
         [] { DeleteKey(EntryPath(L"{BENCH-HOSTILE-\xD800}")); }},
        {"expand-location", true,
         [] {
             HostileEntry(L"{BENCH-HOSTILE-05}", {{L"DisplayName", L"MongoDB 6.0"}});
             SetText(EntryPath(L"{BENCH-HOSTILE-05}"), L"InstallLocation", L"%BENCH_HOME%\\MongoDB", REG_EXPAND_SZ);
         },
         [] { DeleteKey(EntryPath(L"{BENCH-HOSTILE-05}")); }},
        {"unc-location", true,
         [] {
             HostileEntry(L"{BENCH-HOSTILE-06}", {{L"DisplayName", L"MongoDB 6.0"},
                                                  {L"InstallLocation", L"\\\\benchserver\\share\\MongoDB"}});
         },
         [] { DeleteKey(EntryPath(L"{BENCH-HOSTILE-06}")); }},
        {"lower-case-names", true,
         [] {
             HostileEntry(L"{BENCH-HOSTILE-07}", {{L"displayname", L"Redis on Windows"},
                                                  {L"installlocation", L"C:\\BenchDb\\Redis"}});
         },
         [] { DeleteKey(EntryPath(L"{BENCH-HOSTILE-07}")); }},
        {"blank-image", false,
         [] {
             std::wstring line = L"C:\\BenchDb\\x";
             for (int i = 0; i < 16000; ++i) {
                 line += L" x";
             }
             SetImagePath(2, line);
         },
         [] { RestoreImagePath(2); }},
        {"image-over-cap", false, [] { SetImagePath(3, L"C:\\BenchDb\\" + std::wstring(40000, L'a')); },
         [] { RestoreImagePath(3); }},
        {"display-over-cap", false,
         [] { HostileEntry(L"{BENCH-HOSTILE-08}", {{L"DisplayName", std::wstring(600000, L'x')}}); },
         [] { DeleteKey(EntryPath(L"{BENCH-HOSTILE-08}")); }},
        {"binary-value", false,
         [mysqlEntry] {
             const std::vector<BYTE> blob(2u << 20, 0xAB);
             SetValue(mysqlEntry, L"Blob", REG_BINARY, blob.data(), blob.size());
         },
         [mysqlEntry] { DeleteValue(mysqlEntry, L"Blob"); }},
        {"many-large-values", false,
         [] {
             HostileEntry(L"{BENCH-HOSTILE-09}", {{L"DisplayName", L"Redis on Windows"},
                                                  {L"InstallLocation", L"C:\\BenchDb\\Redis"}});
             const std::wstring large(500000, L'v');
             for (int i = 0; i < 12; ++i) {
                 SetText(EntryPath(L"{BENCH-HOSTILE-09}"), (L"Extra" + std::to_wstring(i)).c_str(), large);
             }
         },
         [] { DeleteKey(EntryPath(L"{BENCH-HOSTILE-09}")); }},
        {"version-over-cap", false,
         [] { CopyFileW(Hostile(L"mongod-huge-version.exe").c_str(), kMongoExe, FALSE); },
         [] { CopyFileW(Hostile(L"mongod-clean.exe").c_str(), kMongoExe, FALSE); },
         "MongoDB's version comes from its folder"},
    };
}

// The kinds KINDS names: "all", "script", or names joined by commas.
bool ChooseKinds(const std::string& choice, std::vector<HostileKind>& chosen)
{
    std::vector<HostileKind> kinds = HostileKinds();
    if (choice == "all") {
        chosen = kinds;
        return true;
    }
    if (choice == "script") {
        for (const HostileKind& kind : kinds) {
            if (kind.script) {
                chosen.push_back(kind);
            }
        }
        return true;
    }
    std::size_t at = 0;
    while (at <= choice.size()) {
        const std::size_t comma = std::min(choice.find(',', at), choice.size());
        const std::string name = choice.substr(at, comma - at);
        const auto found = std::find_if(kinds.begin(), kinds.end(),
                                        [&](const HostileKind& kind) { return name == kind.name; });
        if (found == kinds.end()) {
            std::fprintf(stderr, "no hostile kind named %s\n", name.c_str());
            return false;
        }
        chosen.push_back(*found);
        at = comma + 1;
    }
    return true;
}

using GetDpInfo = int(__cdecl*)(char**, int*);
using ReleaseDpInfo = int(__cdecl*)(char*);

// One discovery: its result (empty when it failed) and its time.
std::string Discover(GetDpInfo get, ReleaseDpInfo release, double& seconds)
{
    LARGE_INTEGER a, b;
    char* buffer = nullptr;
    int length = 0;
    QueryPerformanceCounter(&a);
    get(&buffer, &length);
    QueryPerformanceCounter(&b);
    seconds = Seconds(a, b);
    std::string result;
    if (buffer != nullptr) {
        if (length > 0) {
            result.assign(buffer, static_cast<std::size_t>(length));
        }
        release(buffer);
    }
    return result;
}

int Run(const wchar_t* modulePath, int rounds, const std::string& choice)
{
    std::vector<HostileKind> kinds;
    if (!ChooseKinds(choice, kinds)) {
        return 2;
    }
    if (!PrepareExecutables()) {
        std::fprintf(stderr, "cannot prepare the executables with hostile version resources (%lu)\n", GetLastError());
        return 1;
    }
    HMODULE module = LoadLibraryW(modulePath);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load the module (%lu)\n", GetLastError());
        return 1;
    }
    const auto get = reinterpret_cast<GetDpInfo>(reinterpret_cast<void*>(GetProcAddress(module, "get_dp_info")));
    const auto release =
        reinterpret_cast<ReleaseDpInfo>(reinterpret_cast<void*>(GetProcAddress(module, "release_dp_info")));
    if (get == nullptr || release == nullptr) {
        std::fprintf(stderr, "the module lacks its exports\n");
        return 1;
    }
    auto applyAll = [&] {
        for (const HostileKind& kind : kinds) {
            kind.apply();
        }
    };
    auto revertAll = [&] {
        for (const HostileKind& kind : kinds) {
            kind.revert();
        }
    };
    // A machine left hostile by an interrupted run is made clean first.
    revertAll();

    // One warm-up round of each, then the rounds interleaved so that all see the
    // same machine state.
    double ignored = 0;
    const std::string first = Discover(get, release, ignored);
    if (first.empty()) {
        std::fprintf(stderr, "get_dp_info failed\n");
        return 1;
    }
    applyAll();
    const std::string hostileFirst = Discover(get, release, ignored);
    revertAll();
    if (hostileFirst.empty()) {
        std::fprintf(stderr, "get_dp_info failed with the hostile values\n");
    }
    const std::size_t items = BareEnumeration();
    double discovery = 0;
    double services = 0;
    double walk = 0;
    double hostile = 0;
    double slowestHostile = 0;
    for (int round = 0; round < rounds; ++round) {
        double seconds = 0;
        Discover(get, release, seconds);
        discovery += seconds;
        LARGE_INTEGER b, c, d;
        QueryPerformanceCounter(&b);
        EnumerateServices();
        QueryPerformanceCounter(&c);
        WalkUninstallEntries();
        QueryPerformanceCounter(&d);
        services += Seconds(b, c);
        walk += Seconds(c, d);
        if (!hostileFirst.empty()) {
            applyAll();
            Discover(get, release, seconds);
            revertAll();
            hostile += seconds;
            slowestHostile = std::max(slowestHostile, seconds);
        }
    }
    const double bare = services + walk;
    int found = 0;
    for (std::size_t at = first.find("\"type\""); at != std::string::npos; at = first.find("\"type\"", at + 1)) {
        ++found;
    }
    std::printf("installations found: %d (result %zu bytes); bare enumeration saw %zu services and values\n", found,
                first.size(), items);
    std::printf("get_dp_info:       %8.2f ms per call (%d rounds)\n", 1000.0 * discovery / rounds, rounds);
    std::printf("bare enumeration:  %8.2f ms per round (services with their configuration %.2f ms, "
                "uninstall entries of both views with their values %.2f ms)\n",
                1000.0 * bare / rounds, 1000.0 * services / rounds, 1000.0 * walk / rounds);
    std::printf("ratio:             %8.2f (target <= 1.5)\n", discovery / bare);
    std::string names;
    for (const HostileKind& kind : kinds) {
        names += (names.empty() ? "" : ", ") + std::string(kind.name);
    }
    std::printf("hostile values:    %s\n", names.c_str());
    for (const HostileKind& kind : kinds) {
        if (kind.changes != nullptr) {
            std::printf("                   %s changes the result: %s\n", kind.name, kind.changes);
        }
    }
    if (hostileFirst.empty()) {
        std::printf("with them:         get_dp_info failed\n");
        return 1;
    }
    std::printf("with them:         %8.2f ms per call (slowest %.2f ms), the same installations: %s\n",
                1000.0 * hostile / rounds, 1000.0 * slowestHostile, hostileFirst == first ? "yes" : "no");
    if (hostileFirst != first) {
        const std::pair<const wchar_t*, const std::string*> results[] = {{L"clean.json", &first},
                                                                          {L"hostile.json", &hostileFirst}};
        for (const auto& result : results) {
            HANDLE file = CreateFileW(Hostile(result.first).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            if (file != INVALID_HANDLE_VALUE) {
                WriteFile(file, result.second->data(), static_cast<DWORD>(result.second->size()), &written, nullptr);
                CloseHandle(file);
            }
        }
        std::printf("                   both results are in %ls\n", kHostileDir);
    }
    std::printf("hostile ratio:     %8.2f (target <= 1.2)\n", hostile / discovery);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 3 && std::wstring(argv[1]) == L"setup") {
        return Setup(argv[2]);
    }
    if (argc >= 3 && std::wstring(argv[1]) == L"run") {
        std::string kinds = "all";
        if (argc >= 5) {
            kinds.clear();
            for (const wchar_t* c = argv[4]; *c != L'\0'; ++c) {
                kinds += static_cast<char>(*c);
            }
        }
        return Run(argv[2], argc >= 4 ? std::max(1, _wtoi(argv[3])) : 10, kinds);
    }
    std::fprintf(stderr, "usage: discovery_bench setup EXE_WITH_VERSION | run MODULE [ROUNDS [KINDS]]\n");
    return 2;
}
