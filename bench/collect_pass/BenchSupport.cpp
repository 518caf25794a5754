#include "BenchSupport.h"

#include "ClientTree.h"
#include "host_view.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef TARN_SIGNED_SAMPLE
#error TARN_SIGNED_SAMPLE names a process file signed by "Tarn Vendor A"
#endif

namespace bench {

const char* const kTypes[] = {"microsoft sql server", "mysql", "oracle", "mongodb", "postgresql", "redis"};

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>(c);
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

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& stop)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return double(stop.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

double PassSeconds(void* collector)
{
    char* buffer = nullptr;
    LARGE_INTEGER start, stop;
    QueryPerformanceCounter(&start);
    const int ok = host_collect_info(collector, &buffer);
    QueryPerformanceCounter(&stop);
    if (!ok) {
        std::printf("FAIL the collection pass failed\n");
        std::exit(1);
    }
    host_release_info(collector, buffer);
    return Seconds(start, stop);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Client LayOutClient(const std::wstring& root)
{
    Client client;
    client.root = root;
    client.pelor = root + L"\\pelorhost";
    const std::wstring tray = root + L"\\hxtray";
    MakeDirectories(client.pelor + L"\\hxEng\\CollectInfo\\data");
    MakeDirectories(client.pelor + L"\\hxEng\\kvdp\\dbrules\\dirprotect");
    MakeDirectories(client.pelor + L"\\EngConfig");
    MakeDirectories(tray + L"\\HxEng");
    MakeDirectories(tray + L"\\HxClient\\config\\data");
    SetAppPath(L"PelorHost.exe", client.pelor);
    SetAppPath(L"HxTray.exe", tray);
    const std::wstring bin = TestBinDir();
    CopyFileW((bin + L"ProbeLua.dll").c_str(), (client.pelor + L"\\ProbeLua.dll").c_str(), FALSE);
    CopyFileW((bin + L"OstLog.dll").c_str(), (tray + L"\\HxEng\\OstLog.dll").c_str(), FALSE);
    WriteWholeFile(tray + L"\\HxClient\\config\\data\\beaswitch.dat", "[global_switch]\r\ndb_runmode=1\r\n");
    SetEnvironmentVariableW(L"TARN_OSTLOG_FILE", (root + L"\\ostlog.txt").c_str());
    SetEnvironmentVariableW(L"TARN_OSTLOG_LEVELS", L"5");
    client.rulesPath = client.pelor + L"\\hxEng\\kvdp\\dbrules\\dirprotect\\dirprotect.dat";
    client.mappingPath = client.pelor + L"\\EngConfig\\dp_env_mapping.json";
    client.scriptPath = root + L"\\script.json";
    SetEnvironmentVariableW(L"TARN_PROBE_RESULT", client.scriptPath.c_str());
    return client;
}

std::string InstallVersion(int i)
{
    return "1." + std::to_string(i);
}

std::wstring InstallationDir(const std::wstring& installs, int i)
{
    return installs + L"\\i" + std::to_wstring(i);
}

std::string InstallationRules(const std::vector<std::string>& procs, size_t padTo, const std::string& signs)
{
    std::string rules = "{ \"None\": [ { \"subject\": [\n";
    for (size_t i = 0; i < procs.size(); ++i) {
        rules += std::string(i ? ",\n" : "") + "{ \"dbtype\": \"mysql\", \"proc\": \"" + JsonEscape(procs[i]) +
                 "\", \"sign\": [" + signs + "] }";
    }
    rules += "\n] } ],\n\"mapping\": {\n  \"%mysql_home%\": [\"%2_[[>=]1.0]_INSTALL%\"]";
    for (int pad = 0; rules.size() < padTo; ++pad) {
        rules += ",\n  \"%unused_" + std::to_string(pad) + "%\": [\"%9_[[>=]1.0&&[<]99]_INSTALL%\", \"%9_[[>=]99]_DATA%\"]";
    }
    rules += "\n} }\n";
    return rules;
}

void WriteInstallations(const Client& client, const std::wstring& installs, int count)
{
    std::string script = "[";
    std::string mapping = "{ \"bench\": {\n";
    for (int i = 0; i < count; ++i) {
        const std::string ver = InstallVersion(i);
        script += std::string(i ? ",\n" : "") + "{\"type\":\"mysql\",\"ver\":\"" + ver + "\",\"data\":[\"x\"]}";
        const std::string list = "[\"" + JsonEscape(Narrow(InstallationDir(installs, i))) + "\"]";
        mapping += std::string(i ? ",\n" : "") + "\"%2_" + ver + "_install%\": \"" + JsonEscape(list) + "\"";
    }
    script += "]";
    mapping += "\n} }\n";
    WriteWholeFile(client.scriptPath, script);
    WriteWholeFile(client.mappingPath, mapping);
}

const char kSignedSampleSigner[] = "Tarn Vendor A";

bool ReadSignedSample(std::string& sample)
{
    std::wstring path;
    for (const char* c = TARN_SIGNED_SAMPLE; *c; ++c) {
        path += static_cast<wchar_t>(static_cast<unsigned char>(*c));  // an ASCII build path
    }
    return ReadWholeFile(path, &sample) && sample.size() >= 0x100;
}

bool NumberedCopy(const std::string& sample, uint32_t number, std::string& copy)
{
    uint32_t ntHeaders = 0;
    std::memcpy(&ntHeaders, &sample[60], sizeof(ntHeaders));
    const size_t checksum = size_t(ntHeaders) + 24 + 64;
    if (checksum + 4 > sample.size()) {
        return false;
    }
    copy = sample;
    copy.replace(checksum, 4, reinterpret_cast<const char*>(&number), 4);
    return true;
}

}  // namespace bench
