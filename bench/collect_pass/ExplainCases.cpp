#include "ExplainCases.h"

#include <windows.h>

#include "BenchSupport.h"
#include "ClientTree.h"
#include "DryRun.h"
#include "ExplainReport.h"
#include "ProgramRun.h"
#include "ToolOutput.h"
#include "host_view.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFilesPerInstallation = 10;

// ---- the children: one pass or one explain, twice, in this process -------------

// The files of the stored document that passed their check.
size_t AllowedInDataFile(const std::wstring& dataFile)
{
    std::string text;
    ReadWholeFile(dataFile, &text);
    size_t allowed = 0;
    for (size_t at = text.find("\"verify_result\" : 0"); at != std::string::npos;
         at = text.find("\"verify_result\" : 0", at + 1)) {
        ++allowed;
    }
    return allowed;
}

int PassChild(const std::wstring& dataFile)
{
    HostPlugin plugin;
    void* collector = host_load(&plugin, nullptr) ? host_create(&plugin) : nullptr;
    if (collector == nullptr || !host_init(collector, 0)) {
        std::printf("FAIL collector not created or Init failed\n");
        return 1;
    }
    const double first = bench::PassSeconds(collector);
    const double again = bench::PassSeconds(collector);
    std::printf("%.6f %.6f %u\n", first, again, static_cast<unsigned>(AllowedInDataFile(dataFile)));
    return 0;
}

// One explain as the command makes it with --json: the dry run over the client's
// inputs and its document's text, short of writing it out.
double ExplainSeconds(size_t& allowed)
{
    LARGE_INTEGER start, stop;
    QueryPerformanceCounter(&start);
    DryRun run;
    DryRunFailure failure;
    if (!RunDryRun(DryRunInputs(), run, failure)) {
        std::printf("FAIL explain: %s\n", failure.message.c_str());
        std::exit(1);
    }
    const Json::Value document = ExplainDocument(run);
    const std::string text = JsonDocumentText(document);
    QueryPerformanceCounter(&stop);
    allowed = document["allowed"].asUInt();
    return text.empty() ? 0.0 : bench::Seconds(start, stop);
}

int ExplainChild()
{
    size_t allowed = 0;
    const double first = ExplainSeconds(allowed);
    const double again = ExplainSeconds(allowed);
    std::printf("%.6f %.6f %u\n", first, again, static_cast<unsigned>(allowed));
    return 0;
}

// ---- the parent ------------------------------------------------------------------

struct ChildTimes {
    double first = 0;
    double again = 0;
    unsigned allowed = 0;
};

ChildTimes RunChild(const std::wstring& root, const wchar_t* what)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const ProgramRun run =
        RunProgram(L"\"" + std::wstring(self) + L"\" explain-child " + what, root, 30 * 60 * 1000);
    ChildTimes times;
    if (run.status != 0 || std::sscanf(run.out.c_str(), "%lf %lf %u", &times.first, &times.again, &times.allowed) != 3) {
        std::printf("FAIL the %ls child: status %lu, %s%s\n", what, static_cast<unsigned long>(run.status),
                    run.out.c_str(), run.err.c_str());
        std::exit(1);
    }
    return times;
}

bool LayOutInstallations(const std::wstring& installs, int count)
{
    std::string sample;
    if (!bench::ReadSignedSample(sample)) {
        return false;
    }
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        const std::wstring dir = bench::InstallationDir(installs, i);
        if (!MakeDirectories(dir)) {
            return false;
        }
        for (int f = 0; f < kFilesPerInstallation; ++f) {
            const uint32_t number = static_cast<uint32_t>(i * kFilesPerInstallation + f + 1);
            if (!bench::NumberedCopy(sample, number, bytes) ||
                !WriteWholeFile(dir + L"\\m" + std::to_wstring(f) + L".exe", bytes)) {
                return false;
            }
        }
    }
    return true;
}

void Report(const char* mode, const char* when, const std::vector<double>& pass, const std::vector<double>& explain)
{
    const double p = bench::Median(pass);
    const double e = bench::Median(explain);
    std::printf("%s, %s: pass %.1f ms, explain %.1f ms, ratio %.2f (target <= 1.2)\n", mode, when, p * 1000.0,
                e * 1000.0, e / p);
}

}  // namespace

int RunExplainCases(int argc, char** argv)
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring root = std::wstring(temp) + L"tarn_explain_bench";
    if (std::strcmp(argv[1], "explain-child") == 0) {
        // The parent's client, found through the environment and App Paths it set.
        const std::wstring dataFile = root + L"\\pelorhost\\hxEng\\CollectInfo\\data\\dp_db_collect.dat";
        return argc > 2 && std::strcmp(argv[2], "pass") == 0 ? PassChild(dataFile) : ExplainChild();
    }
    RemoveTree(root);
    const bench::Client client = bench::LayOutClient(root);

    const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    if (count < 1 || rounds < 1) {
        std::printf("FAIL usage: collect_pass_bench explain [N] [ROUNDS]\n");
        return 2;
    }
    const std::wstring installs = root + L"\\installs";
    if (!LayOutInstallations(installs, count)) {
        std::printf("FAIL the process files could not be laid out\n");
        return 1;
    }
    bench::WriteInstallations(client, installs, count);
    const unsigned files = static_cast<unsigned>(count * kFilesPerInstallation);
    std::printf("explain against a pass: %d installations of %d files, %d rounds\n", count, kFilesPerInstallation,
                rounds);

    const struct {
        const char* name;
        std::string signs;
    } modes[] = {
        {"no signer names", std::string()},
        {"the files' signer named", std::string("\"") + bench::kSignedSampleSigner + "\""},
    };
    for (const auto& mode : modes) {
        WriteWholeFile(client.rulesPath,
                       bench::InstallationRules({bench::Narrow(L"%MYSQL_HOME%\\*.exe")}, 4 * 1024, mode.signs));
        std::vector<double> passFresh, passAgain, explainFresh, explainAgain;
        for (int r = 0; r < rounds; ++r) {
            // In turns, so that the file cache and the machine's load weigh on both alike.
            ChildTimes pass, explain;
            if (r % 2 == 0) {
                pass = RunChild(root, L"pass");
                explain = RunChild(root, L"explain");
            } else {
                explain = RunChild(root, L"explain");
                pass = RunChild(root, L"pass");
            }
            if (pass.allowed != files || explain.allowed != files) {
                std::printf("FAIL %s: the pass allowed %u and explain %u of %u files\n", mode.name, pass.allowed,
                            explain.allowed, files);
                return 1;
            }
            passFresh.push_back(pass.first);
            passAgain.push_back(pass.again);
            explainFresh.push_back(explain.first);
            explainAgain.push_back(explain.again);
        }
        Report(mode.name, "fresh process", passFresh, explainFresh);
        Report(mode.name, "verdicts remembered", passAgain, explainAgain);
    }
    RemoveTree(root);
    return 0;
}
