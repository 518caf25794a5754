// Full collection passes through the host's view on a generated client: six
// installations, each with a directory wildcard and a suffix walk over its share
// of N process files. Prints the pass time for N and for 10*N files in the same run
// and their ratio (a pass should cost in proportion to the files it walks), and the
// working-set growth of the process during a pass over 10,000 files.
//
// Usage (under wine): collect_pass_bench [N]   (default 1000)
// The client is laid out under the temporary folder and its App Paths entries are
// written to HKLM of the prefix; the signed doubles are taken from this program's
// folder. Only level-5 lines are enabled in the logging double.
#include <windows.h>
#include <psapi.h>

#include "ClientTree.h"
#include "SignerPassCases.h"
#include "host_view.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kTypes[] = {"microsoft sql server", "mysql", "oracle", "mongodb", "postgresql", "redis"};
constexpr int kTypeCount = 6;
constexpr int kDirsPerType = 4;

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>(c);  // the bench paths are ASCII
    }
    return out;
}

std::string JsonEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out;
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
        const std::wstring file = folder + L"\\p" + std::to_wstring(i) + L".exe";
        CopyFileW(sample.c_str(), file.c_str(), FALSE);
    }
    return total;
}

double PassSeconds(void* collector, int rounds)
{
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        char* buffer = nullptr;
        QueryPerformanceCounter(&start);
        const int ok = host_collect_info(collector, &buffer);
        QueryPerformanceCounter(&stop);
        if (!ok) {
            std::printf("FAIL the collection pass failed\n");
            std::exit(1);
        }
        host_release_info(collector, buffer);
        const double seconds = double(stop.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        best = seconds < best ? seconds : best;
    }
    return best;
}

SIZE_T WorkingSet(bool peak)
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize;
}

}  // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (n < kTypeCount) {
        std::printf("FAIL N must be at least %d\n", kTypeCount);
        return 2;
    }

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"tarn_collect_bench";
    RemoveTree(root);
    const std::wstring pelor = root + L"\\pelorhost";
    const std::wstring tray = root + L"\\hxtray";
    const std::wstring installs = root + L"\\installs";
    MakeDirectories(pelor + L"\\hxEng\\CollectInfo\\data");
    MakeDirectories(pelor + L"\\hxEng\\kvdp\\dbrules\\dirprotect");
    MakeDirectories(tray + L"\\HxEng");
    MakeDirectories(tray + L"\\HxClient\\config\\data");
    SetAppPath(L"PelorHost.exe", pelor);
    SetAppPath(L"HxTray.exe", tray);
    const std::wstring bin = TestBinDir();
    CopyFileW((bin + L"ProbeLua.dll").c_str(), (pelor + L"\\ProbeLua.dll").c_str(), FALSE);
    CopyFileW((bin + L"OstLog.dll").c_str(), (tray + L"\\HxEng\\OstLog.dll").c_str(), FALSE);
    WriteWholeFile(tray + L"\\HxClient\\config\\data\\beaswitch.dat", "[global_switch]\r\ndb_runmode=1\r\n");
    SetEnvironmentVariableW(L"TARN_OSTLOG_FILE", (root + L"\\ostlog.txt").c_str());
    SetEnvironmentVariableW(L"TARN_OSTLOG_LEVELS", L"5");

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
    WriteWholeFile(pelor + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat", rules);
    WriteWholeFile(root + L"\\script.json", script);
    SetEnvironmentVariableW(L"TARN_PROBE_RESULT", (root + L"\\script.json").c_str());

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

    // The process file sample: this program, a PE image without a signature.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring sample = self;

    int present = GrowTree(installs, sample, 0, kTypeCount);
    PassSeconds(collector, 1);  // warm-up: rule filter, mapping, modules

    // Working set during a pass over 10,000 files.
    present = GrowTree(installs, sample, present, 10000);
    const SIZE_T before = WorkingSet(false);
    PassSeconds(collector, 1);
    const SIZE_T peak = WorkingSet(true);
    const double growthMiB = peak > before ? double(peak - before) / (1024.0 * 1024.0) : 0.0;

    // Pass time for N and 10*N files.
    RemoveTree(installs);
    present = GrowTree(installs, sample, 0, n);
    const double small = PassSeconds(collector, 5);
    present = GrowTree(installs, sample, present, 10 * n);
    const double large = PassSeconds(collector, 3);

    std::printf("pass over %d files: %.1f ms\n", n, small * 1000.0);
    std::printf("pass over %d files: %.1f ms\n", 10 * n, large * 1000.0);
    std::printf("ratio 10N/N: %.2f (linear: 10)\n", large / small);
    std::printf("working-set growth during a pass over 10000 files: %.2f MiB\n", growthMiB);
    RunSignerPassCases(collector, root, 10000);
    RemoveTree(root);
    return 0;
}
