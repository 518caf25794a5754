// A machine description made from the input (registry keys and values of every
// kind, services, files, folders; names and texts from the products' own words,
// hostile spellings and raw bytes) through the script tests' fake host into the
// real discovery script and result checker. The run ends within its budget, and
// either fails or gives a valid array of installations whose every directory came
// from the machine's own texts (compared without case).
//
// The same machine is then run again with its key paths, value names and file
// names spelled in other case, and must give the same installations (compared
// without case), as Windows would. TARN_FUZZ_CASE_VARIANTS=0 in the environment
// leaves that second run out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <json/json.h>

#include "Discovery.h"
#include "FakeHost.h"
#include "MachineText.h"
#include "Wtf8.h"

extern const EmbeddedText kDiscoveryScript;

#include "FuzzSupport.h"

namespace {

// The input, with runs of raw bytes besides the choices.
class Input : public FuzzInput {
public:
    using FuzzInput::FuzzInput;
    std::string Raw()
    {
        const size_t length = Next() % 12;
        std::string text;
        while (text.size() < length && !Done()) {
            text += static_cast<char>(Next());
        }
        return text;
    }
};

const char* const kDrives[] = {"C:\\", "D:\\", "c:/", "\\\\?\\C:\\", "\\??\\C:\\", "\\\\server\\share\\", "", "C:"};
const char* const kFolders[] = {
    "Program Files", "Program Files (x86)", "MySQL", "MySQL Server 8.0", "MongoDB", "Server", "7.0", "PostgreSQL",
    "15", "Oracle", "db home 1", "Redis", "Microsoft SQL Server", "MSSQL15.MSSQLSERVER", "MSSQL", "data", "bin",
    "Binn", "..", ".", "x ", "dir.", "%ProgramFiles%", "%windir%", "Dönnées", "",
};
const char* const kServers[] = {
    "bin\\mysqld.exe", "bin\\mysqld-nt.exe", "Binn\\sqlservr.exe", "bin\\oracle.exe", "bin\\mongod.exe",
    "bin\\postgres.exe", "bin\\pg_ctl.exe", "redis-server.exe", "bin\\mysqld", "BIN\\MYSQLD.EXE",
};
const char* const kVersions[] = {"8.0.36", "15.4", "7.0.5", "19.3.0.0.0", " 1, 2, 3 ", "v", "", "15.0.2000.5"};
const char* const kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char* const kKeyRoots[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\",
    "SOFTWARE\\Microsoft\\Microsoft SQL Server\\",
    "SOFTWARE\\PostgreSQL\\Installations\\",
    "SOFTWARE\\ORACLE\\KEY_",
};
const char* const kKeyNames[] = {"{A1}", "MySQL", "MSSQL15.MSSQLSERVER\\Setup", "postgresql-x64-15", "OraDB19Home1",
                                 "Instance Names\\SQL", "x\xED\xB0\x80", ""};
const char* const kValueNames[] = {
    "DisplayName", "InstallLocation", "DisplayVersion", "Base Directory", "Data Directory", "Version", "SQLPath",
    "SQLBinRoot", "SQLDataRoot", "PatchLevel", "ORACLE_HOME", "VERSION", "MSSQLSERVER", "SALES", "",
};
const char* const kDisplayNames[] = {
    "MySQL Server 8.0", "MongoDB 7.0.5", "PostgreSQL 15 ", "Redis", "Redis on Windows", "MySQL Server 5", "Other",
};
const char* const kServiceNames[] = {"MySQL80", "MSSQLSERVER", "MSSQL$SALES", "postgresql-x64-15", "Redis", "svc"};
const char* const kArgs[] = {"", " --datadir=", " -D ", " --dbpath ", " -sSALES", " runservice -N \"x\" -D \""};

struct Machine {
    Json::Value description{Json::objectValue};
    std::vector<std::string> texts;  // every text the machine holds
};

std::string Path(Input& in)
{
    std::string path = in.Pick(kDrives);
    const unsigned parts = in.Next() % 5;
    for (unsigned i = 0; i < parts; ++i) {
        path += i == 0 ? "" : "\\";
        path += in.Next() % 8 == 0 ? in.Raw() : std::string(in.Pick(kFolders));
    }
    return path;
}

std::string Text(Input& in, Machine& machine)
{
    std::string text;
    switch (in.Next() % 6) {
    case 0:
        text = in.Raw();
        break;
    case 1:
        text = in.Pick(kVersions);
        break;
    case 2:
        text = in.Pick(kDisplayNames);
        break;
    case 3:
        text = "\"" + Path(in) + "\\\"";
        break;
    default:
        text = Path(in);
        break;
    }
    machine.texts.push_back(text);
    return text;
}

Json::Value Value(Input& in, Machine& machine)
{
    Json::Value value;
    switch (in.Next() % 7) {
    case 0:
        value["REG_EXPAND_SZ"] = Text(in, machine);
        break;
    case 1:
        value["REG_BINARY"] = in.Next() * 4099;
        break;
    case 2:
        value = static_cast<Json::Int>(in.Next());
        break;
    case 3:
        value.append(Text(in, machine));
        value.append(Text(in, machine));
        break;
    default:
        value = Text(in, machine);
        break;
    }
    return value;
}

Machine Make(Input& in)
{
    Machine machine;
    Json::Value& m = machine.description;
    while (!in.Done()) {
        switch (in.Next() % 8) {
        case 0:
        case 1: {
            const std::string key = std::string(in.Pick(kKeyRoots)) + in.Pick(kKeyNames);
            m["registry"][in.Next() % 2 ? "64" : "32"][key][in.Pick(kValueNames)] = Value(in, machine);
            break;
        }
        case 2: {
            Json::Value& entry = m["registry"][in.Next() % 2 ? "64" : "32"]
                                  [std::string(kUninstall) + "\\" + in.Pick(kKeyNames)];
            entry["DisplayName"] = in.Pick(kDisplayNames);
            entry["InstallLocation"] = Value(in, machine);
            break;
        }
        case 3: {
            const std::string dir = Path(in);
            const std::string file = dir + "\\" + in.Pick(kServers);
            machine.texts.push_back(file);
            Json::Value& version = m["files"][file];
            version = Json::Value(Json::objectValue);
            if (in.Next() % 2) {
                version["product"] = in.Pick(kVersions);
            }
            if (in.Next() % 2) {
                version["file"] = "1.2.3.4";
            }
            break;
        }
        case 4: {
            Json::Value service;
            service["name"] = in.Pick(kServiceNames);
            std::string binary = in.Next() % 2 ? "\"" + Path(in) + "\\" + in.Pick(kServers) + "\"" : Path(in);
            binary += std::string(in.Pick(kArgs)) + Path(in);
            machine.texts.push_back(binary);
            service["binary"] = binary;
            service["denied"] = in.Next() % 16 == 0;
            m["services"].append(service);
            break;
        }
        case 5: {
            const std::string dir = Path(in);
            machine.texts.push_back(dir);
            m["dirs"].append(dir);
            break;
        }
        case 6:
            m[in.Next() % 2 ? "denied" : "unlistable"][in.Next() % 2 ? "64" : "32"].append(
                std::string(in.Pick(kKeyRoots)) + in.Pick(kKeyNames));
            break;
        default: {
            const std::string folder = Path(in);
            machine.texts.push_back(folder);
            m["folders"][in.Next() % 2 ? "ProgramFiles" : "SystemRoot"] = folder;
            break;
        }
        }
    }
    // REG_EXPAND_SZ values are texts of the machine as the host expands them.
    MachineFolders folders;
    FakeHost(m).Folders(folders);
    for (const std::string& folder : {folders.programFiles64, folders.programFiles32, folders.systemRoot,
                                      folders.systemDrive, folders.programData}) {
        machine.texts.push_back(folder);
    }
    // The host reads lone surrogates and ill-formed bytes as U+FFFD.
    const size_t given = machine.texts.size();
    for (size_t i = 0; i < given; ++i) {
        const std::string lossy = Utf8Lossy(machine.texts[i]);
        machine.texts.push_back(lossy);
        std::string expanded;
        std::string unknown;
        if (ExpandMachineReferences(lossy, folders, expanded, unknown)) {
            machine.texts.push_back(expanded);
        }
    }
    return machine;
}

std::string Folded(const std::string& text)
{
    return FoldCase(text);
}

bool IsDottedDigits(const std::string& text)
{
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string::npos) {
        return false;
    }
    for (char c : text) {
        if (c != '.' && (c < '0' || c > '9')) {
            return false;
        }
    }
    return true;
}

// The installations of a valid result, each as type and folded directories.
std::vector<std::string> Installations(const DiscoveryResult& result, const Machine& machine)
{
    Json::Value found;
    Json::Reader reader;
    Check(reader.parse(result.json, found, false) && found.isArray());
    static const char* const kTypes[] = {"microsoft sql server", "mysql", "oracle", "mongodb", "postgresql", "redis"};
    std::vector<std::string> installations;
    for (const Json::Value& installation : found) {
        Check(installation.isObject());
        bool known = false;
        for (const char* type : kTypes) {
            known = known || installation["type"].asString() == type;
        }
        Check(known && installation["ver"].isString() && IsDottedDigits(installation["ver"].asString()));
        Check(installation["data"].isArray());
        std::string summary = installation["type"].asString();
        for (const Json::Value& dir : installation["data"]) {
            Check(dir.isString() && !dir.asString().empty());
            bool fromMachine = false;
            for (const std::string& text : machine.texts) {
                fromMachine = fromMachine || Folded(text).find(Folded(dir.asString())) != std::string::npos;
            }
            Check(fromMachine);
            summary += "|" + Folded(dir.asString());
        }
        installations.push_back(summary);
    }
    return installations;
}

// The machine with its key paths, value names and file names in other case.
Json::Value OtherCase(const Json::Value& machine)
{
    const auto flip = [](std::string text) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            } else if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return text;
    };
    Json::Value other = machine;
    for (const char* view : {"64", "32"}) {
        const Json::Value& keys = machine["registry"][view];
        if (!keys.isObject()) {
            continue;
        }
        Json::Value flipped(Json::objectValue);
        for (const std::string& key : keys.getMemberNames()) {
            Json::Value values(Json::objectValue);
            for (const std::string& name : keys[key].getMemberNames()) {
                values[flip(name)] = keys[key][name];
            }
            flipped[flip(key)] = values;
        }
        other["registry"][view] = flipped;
    }
    if (machine["files"].isObject()) {
        Json::Value files(Json::objectValue);
        for (const std::string& file : machine["files"].getMemberNames()) {
            files[flip(file)] = machine["files"][file];
        }
        other["files"] = files;
    }
    return other;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const Machine machine = Make(in);
    SandboxLimits limits;
    limits.instructions = 20000000u;
    limits.milliseconds = 3000;
    FakeHost host(machine.description);
    const auto start = std::chrono::steady_clock::now();
    const DiscoveryResult result = RunDiscovery(host, kDiscoveryScript, limits);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Check(seconds < limits.milliseconds / 1000.0 + 2.0);
    if (!result.ok) {
        Check(result.json.empty() && result.mapping.empty());
        return 0;
    }
    const std::vector<std::string> installations = Installations(result, machine);

    static const bool caseVariants = std::getenv("TARN_FUZZ_CASE_VARIANTS") == nullptr ||
                                     std::string(std::getenv("TARN_FUZZ_CASE_VARIANTS")) != "0";
    if (caseVariants) {
        FakeHost other(OtherCase(machine.description));
        const DiscoveryResult variant = RunDiscovery(other, kDiscoveryScript, limits);
        Check(variant.ok && Installations(variant, machine) == installations);
    }
    return 0;
}
