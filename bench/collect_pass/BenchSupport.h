// Pieces shared by the workloads of the collection pass benchmark.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The database types of the type table, in table order.
extern const char* const kTypes[];
constexpr int kTypeCount = 6;

// The bench paths are ASCII: each UTF-16 unit becomes one byte.
std::string Narrow(const std::wstring& text);

// The text as the body of a JSON string: backslash and quote escaped.
std::string JsonEscape(const std::string& text);

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& stop);

// The time of one collection pass through the host's view; a failed pass ends
// the benchmark.
double PassSeconds(void* collector);

double Median(std::vector<double> values);

// The client: install roots, modules, run-mode switch, and the three files that
// change between workloads.
struct Client {
    std::wstring root;
    std::wstring pelor;
    std::wstring rulesPath;
    std::wstring mappingPath;
    std::wstring scriptPath;
};

// Lays the client out under root, points the App Paths entries and the doubles'
// variables at it (only level-5 lines enabled in the logging double).
Client LayOutClient(const std::wstring& root);

// ---- the installation workload: one directory and one mapping key each -------

std::string InstallVersion(int i);
std::wstring InstallationDir(const std::wstring& installs, int i);

// The rules text: the mysql entries, each accepting the signer names of signs
// (a JSON array's inner text, "" for none), the rule list of %mysql_home%, then
// padding rule lists of variables no entry uses until the text is at least padTo
// bytes.
std::string InstallationRules(const std::vector<std::string>& procs, size_t padTo,
                              const std::string& signs = std::string());

// The script's result and the mapping file for installations 0 to count - 1.
void WriteInstallations(const Client& client, const std::wstring& installs, int count);

// ---- process files signed by "Tarn Vendor A", each of its own content ---------

extern const char kSignedSampleSigner[];

// The bytes of the signed sample; false when it cannot be read.
bool ReadSignedSample(std::string& sample);

// The sample with number in its image checksum field, which the signed digest
// leaves out: no two numbers share a content digest, so each file's first check
// by the system is real, and every copy stays validly signed. False when the
// sample is too short to hold the field.
bool NumberedCopy(const std::string& sample, uint32_t number, std::string& copy);

}  // namespace bench
