// Discovery benchmark. "setup" lays out a machine with 300 services and 2,000
// uninstall entries (in each registry view), 8 of them database installations
// with stand-in server executables; "run" times get_dp_info of the scripting module
// against the bare calls it rests on, measured in the same process: enumerating
// the services with their configuration, and walking the uninstall entries of both
// views with all their values. Prints both times, the two parts of the bare calls
// and the ratio. The script reads an uninstall entry's DisplayName first and all its
// values only for a database product, so it can take less than the bare walk.
//
// Usage: discovery_bench setup EXE_WITH_VERSION | run MODULE [ROUNDS]
#include <windows.h>

#include <algorithm>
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

int Run(const wchar_t* modulePath, int rounds)
{
    HMODULE module = LoadLibraryW(modulePath);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load the module (%lu)\n", GetLastError());
        return 1;
    }
    using GetDpInfo = int(__cdecl*)(char**, int*);
    using ReleaseDpInfo = int(__cdecl*)(char*);
    const auto get = reinterpret_cast<GetDpInfo>(reinterpret_cast<void*>(GetProcAddress(module, "get_dp_info")));
    const auto release =
        reinterpret_cast<ReleaseDpInfo>(reinterpret_cast<void*>(GetProcAddress(module, "release_dp_info")));
    if (get == nullptr || release == nullptr) {
        std::fprintf(stderr, "the module lacks its exports\n");
        return 1;
    }
    // One warm-up round of each, then the rounds interleaved so both see the same machine state.
    char* buffer = nullptr;
    int length = 0;
    get(&buffer, &length);
    if (buffer == nullptr || length <= 0) {
        std::fprintf(stderr, "get_dp_info failed\n");
        return 1;
    }
    const std::string first(buffer, static_cast<std::size_t>(length));
    release(buffer);
    const std::size_t items = BareEnumeration();
    double discovery = 0;
    double services = 0;
    double walk = 0;
    for (int round = 0; round < rounds; ++round) {
        LARGE_INTEGER a, b, c, d;
        QueryPerformanceCounter(&a);
        buffer = nullptr;
        length = 0;
        get(&buffer, &length);
        QueryPerformanceCounter(&b);
        if (buffer != nullptr) {
            release(buffer);
        }
        EnumerateServices();
        QueryPerformanceCounter(&c);
        WalkUninstallEntries();
        QueryPerformanceCounter(&d);
        discovery += Seconds(a, b);
        services += Seconds(b, c);
        walk += Seconds(c, d);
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
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 3 && std::wstring(argv[1]) == L"setup") {
        return Setup(argv[2]);
    }
    if (argc >= 3 && std::wstring(argv[1]) == L"run") {
        return Run(argv[2], argc >= 4 ? std::max(1, _wtoi(argv[3])) : 10);
    }
    std::fprintf(stderr, "usage: discovery_bench setup EXE_WITH_VERSION | run MODULE [ROUNDS]\n");
    return 2;
}
