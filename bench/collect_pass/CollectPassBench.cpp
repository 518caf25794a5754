// Whole collection passes through the host's view on generated clients, each
// figure against a reference measured in the same run:
//
// - the floor: a walk that opens every process file of a 10*N-file tree and reads
//   its certificate table, nothing else;
// - passes over N and 10*N process files with no signer names configured (six
//   installations, each a directory wildcard and a suffix walk over its share of
//   the files), the 10*N pass as a ratio to the floor (target 1.3 at most), and
//   the working-set growth of the process during that pass;
// - passes over 1,000 and 10,000 installations of 10 files each, every one
//   resolved through a path variable and the mapping file (target: ratio 11 at
//   most for ten times the installations);
// - 1,000 installations with a rules file of a few KB and of 1 MB (target: ratio
//   1.5 at most);
// - one installation whose type has 100,000 rule entries with a path variable:
//   the pass must end; its time is printed.
//
// Each figure is the median of three passes (the last one: a single pass); the
// installation passes find the mapping file rewritten before each of them.
//
// Usage (under wine): collect_pass_bench [N]   (default 1000)
//                     collect_pass_bench explain [N] [ROUNDS]   (ExplainCases.h)
// The client is laid out under the temporary folder and its App Paths entries are
// written to HKLM of the prefix; the signed doubles are taken from this program's
// folder. Only level-5 lines are enabled in the logging double. Every pass runs in
// this one process, as in a long-running host: between workloads the rules file,
// the mapping file and the script's result are rewritten, as the client's modules
// rewrite them between passes.
#include <windows.h>
#include <psapi.h>

#include "BenchSupport.h"
#include "ClientTree.h"
#include "ExplainCases.h"
#include "SignerPassCases.h"
#include "host_view.h"
#include "signature/CertificateTable.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::Client;
using bench::InstallationDir;
using bench::InstallationRules;
using bench::JsonEscape;
using bench::LayOutClient;
using bench::Median;
using bench::WriteInstallations;
using bench::kTypeCount;
using bench::kTypes;
using bench::Narrow;
using bench::PassSeconds;
using bench::Seconds;
constexpr int kDirsPerType = 4;
constexpr int kFilesPerInstallation = 10;

// Where the copies of the sample that process files link to are kept.
std::wstring g_linkBases;

// A process file: a hard link to a copy of the sample where the file system
// allows it (the content is the same, the tree costs no space), a copy otherwise.
// A file takes a bounded number of links, so every few thousand files link to a
// new copy.
void PlaceFile(const std::wstring& sample, const std::wstring& file)
{
    constexpr int kLinksPerCopy = 5000;
    static int placed = 0;
    static std::wstring base;
    if (placed++ % kLinksPerCopy == 0) {
        base = g_linkBases + L"\\s" + std::to_wstring(placed / kLinksPerCopy) + L".exe";
        CopyFileW(sample.c_str(), base.c_str(), FALSE);
    }
    if (!CreateHardLinkW(file.c_str(), base.c_str(), nullptr)) {
        CopyFileW(sample.c_str(), file.c_str(), FALSE);
    }
}

// ---- the file workload: six installations over a shared tree ----------------

void WriteFileWorkload(const Client& client, const std::wstring& installs)
{
    std::string rules = "{ \"None\": [ { \"subject\": [\n";
    std::string script = "[";
    for (int t = 0; t < kTypeCount; ++t) {
        const std::string pattern = Narrow(installs) + "\\t" + std::to_string(t) + "\\*\\*.exe";
        rules += std::string(t ? ",\n" : "") + "{ \"dbtype\": \"" + kTypes[t] + "\", \"proc\": \"" +
                 JsonEscape(pattern) + "\", \"sign\": [] }";
        script += std::string(t ? "," : "") + "{\"type\":\"" + kTypes[t] + "\",\"ver\":\"1.0\",\"data\":[\"x\"]}";
    }
    rules += "\n] } ] }\n";
    script += "]";
    WriteWholeFile(client.rulesPath, rules);
    WriteWholeFile(client.scriptPath, script);
}

// Adds files to the tree until it holds total files, spread over every
// installation's directories. Returns the number now present.
int GrowTree(const std::wstring& installs, const std::wstring& sample, int present, int total)
{
    for (int i = present; i < total; ++i) {
        const int type = i % kTypeCount;
        const int dir = (i / kTypeCount) % kDirsPerType;
        const std::wstring folder = installs + L"\\t" + std::to_wstring(type) + L"\\d" + std::to_wstring(dir);
        if (i < kTypeCount * kDirsPerType) {
            MakeDirectories(folder);
        }
        PlaceFile(sample, folder + L"\\p" + std::to_wstring(i) + L".exe");
    }
    return total;
}

// ---- the installation workload: one directory and one mapping key each -------

// Installation directories up to count, each holding kFilesPerInstallation files.
int GrowInstallations(const std::wstring& installs, const std::wstring& sample, int present, int count)
{
    for (int i = present; i < count; ++i) {
        const std::wstring dir = InstallationDir(installs, i);
        MakeDirectories(dir);
        for (int f = 0; f < kFilesPerInstallation; ++f) {
            PlaceFile(sample, dir + L"\\m" + std::to_wstring(f) + L".exe");
        }
    }
    return count;
}

// ---- measuring --------------------------------------------------------------

// Gives the file a new last-write time, as a module that rewrites it does.
void Touch(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    static ULONGLONG ticks = 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG value = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    ticks = value > ticks ? value : ticks + 10000000;
    now.dwLowDateTime = static_cast<DWORD>(ticks);
    now.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SetFileTime(file, nullptr, nullptr, &now);
    CloseHandle(file);
}

// The median of rounds passes. With a file to touch, it gets a new write time
// before each pass (the scripting module rewrites the mapping file before every
// pass), so each pass also pays for loading it again.
double MedianPassSeconds(void* collector, int rounds, const std::wstring& touch = std::wstring())
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        if (!touch.empty()) {
            Touch(touch);
        }
        times.push_back(PassSeconds(collector));
    }
    return Median(times);
}

// Opens every file below directory and reads its certificate table, as a pass
// must at the least. Returns the number of files whose table was read.
int ReadTablesBelow(const std::wstring& directory, std::vector<uint8_t>& table)
{
    int read = 0;
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((directory + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return 0;
    }
    do {
        const std::wstring name = data.cFileName;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (name != L"." && name != L"..") {
                read += ReadTablesBelow(directory + L"\\" + name, table);
            }
        } else if (ReadCertificateTable(directory + L"\\" + name, table)) {
            ++read;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return read;
}

double FloorSeconds(const std::wstring& installs, int expectedFiles)
{
    std::vector<uint8_t> table;
    LARGE_INTEGER start, stop;
    QueryPerformanceCounter(&start);
    const int read = ReadTablesBelow(installs, table);
    QueryPerformanceCounter(&stop);
    if (read != expectedFiles) {
        std::printf("FAIL the floor walk read %d certificate tables of %d files\n", read, expectedFiles);
        std::exit(1);
    }
    return Seconds(start, stop);
}

SIZE_T WorkingSet(bool peak)
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
}

// The process file sample: a small signed image when the build made one (so that
// every file has a certificate table to read), else this program.
std::wstring SampleFile()
{
#ifdef TARN_BENCH_SAMPLE
    const std::wstring signedSample = TARN_BENCH_SAMPLE;
    if (GetFileAttributesW(signedSample.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return signedSample;
    }
#endif
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return self;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "explain") == 0 || std::strcmp(argv[1], "explain-child") == 0)) {
        return RunExplainCases(argc, argv);
    }
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (n < kTypeCount) {
        std::printf("FAIL N must be at least %d\n", kTypeCount);
        return 2;
    }

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"tarn_collect_bench";
    RemoveTree(root);
    const Client client = LayOutClient(root);
    const std::wstring sample = SampleFile();
    g_linkBases = root + L"\\samples";
    MakeDirectories(g_linkBases);
    std::printf("process file sample: %s\n", Narrow(sample).c_str());

    HostPlugin plugin;
    if (!host_load(&plugin, nullptr)) {
        std::printf("FAIL TarnCollect.dll not loadable\n");
        return 1;
    }
    void* collector = host_create(&plugin);
    if (collector == nullptr || !host_init(collector, 0)) {
        std::printf("FAIL collector not created or Init failed\n");
        return 1;
    }

    // ---- process files: N and 10*N, the floor, the working set ----
    const std::wstring files = root + L"\\files";
    WriteFileWorkload(client, files);
    int present = GrowTree(files, sample, 0, kTypeCount);
    PassSeconds(collector);  // warm-up: rule filter, mapping, modules

    present = GrowTree(files, sample, present, n);
    const double small = MedianPassSeconds(collector, 3);
    present = GrowTree(files, sample, present, 10 * n);
    const SIZE_T before = WorkingSet(false);
    PassSeconds(collector);
    const SIZE_T peak = WorkingSet(true);
    const double growthMiB = peak > before ? double(peak - before) / (1024.0 * 1024.0) : 0.0;
    // The floor and the pass in turns, so that a change in the machine's load
    // weighs on both alike.
    std::vector<double> floors;
    std::vector<double> passes;
    for (int r = 0; r < 3; ++r) {
        floors.push_back(FloorSeconds(files, present));
        passes.push_back(PassSeconds(collector));
    }
    const double floor = Median(floors);
    const double large = Median(passes);

    std::printf("floor (walk, open, certificate table) over %d files: %.1f ms (%.0f us a file)\n", present,
                floor * 1000.0, floor * 1e6 / present);
    std::printf("pass over %d files, no signer names: %.1f ms\n", n, small * 1000.0);
    std::printf("pass over %d files, no signer names: %.1f ms (%.0f us a file)\n", 10 * n, large * 1000.0,
                large * 1e6 / (10 * n));
    std::printf("  ratio 10N/N: %.2f (linear: 10)\n", large / small);
    std::printf("  ratio to the floor: %.2f (target <= 1.3)\n", large / floor);
    std::printf("  working-set growth during the pass: %.2f MiB\n", growthMiB);

    // The signer-name figures (first and second pass in this process, and the
    // second as a ratio to the no-signer pass above) are printed here, by the
    // function of their own source file, called with what it needs: the collector,
    // the client (its rules file and script result), the tree of 10*N files still
    // in place, and the no-signer pass time (large).

    RemoveTree(files);

    // ---- installations of 10 files, each through a path variable ----
    const std::wstring installs = root + L"\\installs";
    const std::string smallRules = InstallationRules({Narrow(L"%MYSQL_HOME%\\*.exe")}, 4 * 1024);
    const std::string largeRules = InstallationRules({Narrow(L"%MYSQL_HOME%\\*.exe")}, 1024 * 1024);
    WriteWholeFile(client.rulesPath, smallRules);

    int installations = GrowInstallations(installs, sample, 0, 1000);
    WriteInstallations(client, installs, 1000);
    PassSeconds(collector);
    const double thousand = MedianPassSeconds(collector, 3, client.mappingPath);
    WriteWholeFile(client.rulesPath, largeRules);
    const double thousandLargeRules = MedianPassSeconds(collector, 3, client.mappingPath);
    WriteWholeFile(client.rulesPath, smallRules);

    installations = GrowInstallations(installs, sample, installations, 10000);
    WriteInstallations(client, installs, 10000);
    PassSeconds(collector);
    const double tenThousand = MedianPassSeconds(collector, 3, client.mappingPath);

    std::printf("pass over 1000 installations of %d files: %.1f ms\n", kFilesPerInstallation, thousand * 1000.0);
    std::printf("pass over 10000 installations of %d files: %.1f ms\n", kFilesPerInstallation,
                tenThousand * 1000.0);
    std::printf("  ratio: %.2f (target <= 11)\n", tenThousand / thousand);
    std::printf("pass over 1000 installations, rules file of %u bytes: %.1f ms\n",
                static_cast<unsigned>(smallRules.size()), thousand * 1000.0);
    std::printf("pass over 1000 installations, rules file of %u bytes: %.1f ms\n",
                static_cast<unsigned>(largeRules.size()), thousandLargeRules * 1000.0);
    std::printf("  ratio: %.2f (target <= 1.5)\n", thousandLargeRules / thousand);

    // ---- one installation, 100,000 entries with a path variable ----
    std::vector<std::string> procs;
    for (int i = 0; i < 100000; ++i) {
        procs.push_back(Narrow(L"%MYSQL_HOME%\\m") + std::to_string(i % (2 * kFilesPerInstallation)) + ".exe");
    }
    const std::string manyRules = InstallationRules(procs, 0);
    WriteWholeFile(client.rulesPath, manyRules);
    WriteInstallations(client, installs, 1);
    const double many = PassSeconds(collector);
    std::printf("pass over 1 installation with 100000 entries with a path variable (rules file of %u bytes): "
                "%.1f ms\n",
                static_cast<unsigned>(manyRules.size()), many * 1000.0);

    // With signer names: first and second pass over signed files in this process.
    RunSignerPassCases(collector, root, 10000);
    RemoveTree(root);
    return 0;
}
