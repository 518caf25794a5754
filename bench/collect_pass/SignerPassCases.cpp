#include "SignerPassCases.h"

#include <windows.h>

#include "BenchSupport.h"
#include "ClientTree.h"
#include "host_view.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using bench::JsonEscape;
using bench::kTypeCount;
using bench::kTypes;
using bench::Narrow;
constexpr int kDirsPerType = 4;

std::string Rules(const std::wstring& installs, bool withSigner)
{
    std::string rules = "{ \"None\": [ { \"subject\": [\n";
    for (int t = 0; t < kTypeCount; ++t) {
        const std::string pattern = Narrow(installs) + "\\t" + std::to_string(t) + "\\*\\*.exe";
        const std::string signs = withSigner ? std::string("\"") + bench::kSignedSampleSigner + "\"" : std::string();
        rules += std::string(t ? ",\n" : "") + "{ \"dbtype\": \"" + kTypes[t] + "\", \"proc\": \"" +
                 JsonEscape(pattern) + "\", \"sign\": [" + signs + "] }";
    }
    return rules + "\n] } ] }\n";
}

// Lays out files copies of the signed sample, each with its own content.
bool LayOutSignedFiles(const std::wstring& installs, int files)
{
    std::string sample;
    if (!bench::ReadSignedSample(sample)) {
        return false;
    }
    std::string bytes;
    for (int i = 0; i < files; ++i) {
        const int type = i % kTypeCount;
        const int dir = (i / kTypeCount) % kDirsPerType;
        const std::wstring folder = installs + L"\\t" + std::to_wstring(type) + L"\\d" + std::to_wstring(dir);
        if (i < kTypeCount * kDirsPerType && !MakeDirectories(folder)) {
            return false;
        }
        if (!bench::NumberedCopy(sample, static_cast<uint32_t>(i) + 1, bytes) ||
            !WriteWholeFile(folder + L"\\p" + std::to_wstring(i) + L".exe", bytes)) {
            return false;
        }
    }
    return true;
}

// The best time of rounds passes.
double PassSeconds(void* collector, int rounds)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const double seconds = bench::PassSeconds(collector);
        best = seconds < best ? seconds : best;
    }
    return best;
}

// Every file of the stored document passed its check.
bool AllAccepted(const std::wstring& dataFile, int files)
{
    std::string text;
    if (!ReadWholeFile(dataFile, &text)) {
        return false;
    }
    int accepted = 0;
    for (size_t at = text.find("\"verify_result\" : 0"); at != std::string::npos;
         at = text.find("\"verify_result\" : 0", at + 1)) {
        ++accepted;
    }
    return accepted == files && text.find("\"verify_result\" : 1") == std::string::npos;
}

}  // namespace

void RunSignerPassCases(void* collector, const std::wstring& root, int files)
{
    const std::wstring pelor = root + L"\\pelorhost";
    const std::wstring rulesFile = pelor + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
    const std::wstring dataFile = pelor + L"\\hxEng\\CollectInfo\\data\\dp_db_collect.dat";
    const std::wstring installs = root + L"\\signed_installs";
    std::string savedRules;
    ReadWholeFile(rulesFile, &savedRules);

    RemoveTree(installs);
    if (!LayOutSignedFiles(installs, files)) {
        std::printf("FAIL the signed process files could not be laid out\n");
        std::exit(1);
    }

    // The script reports one installation of every type, so that each type's
    // entry of the rules below is expanded once.
    const std::wstring scriptFile = root + L"\\signer_script.json";
    std::string script = "[";
    for (int t = 0; t < kTypeCount; ++t) {
        script += std::string(t ? "," : "") + "{\"type\":\"" + kTypes[t] + "\",\"ver\":\"1.0\",\"data\":[\"x\"]}";
    }
    WriteWholeFile(scriptFile, script + "]");
    wchar_t savedScript[1024] = L"";
    const DWORD savedLength = GetEnvironmentVariableW(L"TARN_PROBE_RESULT", savedScript, 1024);
    SetEnvironmentVariableW(L"TARN_PROBE_RESULT", scriptFile.c_str());

    WriteWholeFile(rulesFile, Rules(installs, false));
    PassSeconds(collector, 1);  // warm-up: file cache and directories
    const double none = PassSeconds(collector, 3);

    WriteWholeFile(rulesFile, Rules(installs, true));
    const double first = PassSeconds(collector, 1);
    const bool firstAccepted = AllAccepted(dataFile, files);
    const double second = PassSeconds(collector, 1);
    const bool secondAccepted = AllAccepted(dataFile, files);
    const double later = PassSeconds(collector, 3);

    std::printf("signed files, no signer names: %d files, %.1f ms\n", files, none * 1000.0);
    std::printf("signer names, first pass: %.1f ms (%.0f us a file)%s\n", first * 1000.0, first * 1e6 / files,
                firstAccepted ? "" : " NOT ALL ACCEPTED");
    std::printf("signer names, second pass in the same process: %.1f ms (best of 3 more: %.1f ms)%s\n",
                second * 1000.0, later * 1000.0, secondAccepted ? "" : " NOT ALL ACCEPTED");
    std::printf("ratio second pass / no signer names: %.2f (target <= 1.5)\n", second / none);

    WriteWholeFile(rulesFile, savedRules);
    SetEnvironmentVariableW(L"TARN_PROBE_RESULT", savedLength > 0 && savedLength < 1024 ? savedScript : nullptr);
    RemoveTree(installs);
}
