// tarn-rules signer FILE... [--json]: who signed each file, as the plug-in reads
// the signature and as the system's check verifies it, and the name a rule's
// "sign" must list for the file to pass.
#include "ToolCommands.h"
#include "ToolOutput.h"

#ifdef _WIN32
#include "RulesChecker.h"
#include "ToolFiles.h"
#include "common/TextConvert.h"
#include "common/Utf8Repair.h"
#include "rules/SplitText.h"
#include "signature/FileSigner.h"
#include "signature/SignatureCheckText.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#endif

namespace {

#ifdef _WIN32

// What the command learnt of one file, all through one handle of it.
struct SignerReport {
    std::string file;   // as given, made valid UTF-8
    std::string error;  // why the file cannot be read; empty when it was read
    std::vector<std::wstring> signers;
    SignatureTrust trust{false, 0, std::wstring()};
    std::wstring issuer;
    uint8_t digest[kSha256DigestSize] = {};
    bool isImage = false;
    uint16_t machine = 0;
};

SignerReport ReadSigner(const std::string& operand)
{
    SignerReport report;
    report.file = ReplaceInvalidUtf8(operand);
    const std::wstring path = ToWideString(operand.c_str(), CP_UTF8);
    SignerFile file;
    if (!file.Open(path)) {
        report.error = OpenFailureReason(path, GetLastError());
        return report;
    }
    if (!file.ContentDigest(report.digest)) {
        report.error = OpenFailureReason(path, GetLastError());
        return report;
    }
    // The names as the plug-in splits the reader's text.
    SplitText(file.SignerName(), L";", report.signers);
    report.trust = file.CheckNow(&report.issuer);
    report.isImage = file.Machine(&report.machine);
    return report;
}

// The name the plug-in compares with "sign": the name on the certificate that the
// system verified, when the reader finds it too. A rule that lists it lets the
// file pass; with none, no rule does, and reason says why.
std::wstring NameForSign(const SignerReport& report, const char** reason)
{
    *reason = nullptr;
    if (!report.trust.trusted) {
        *reason = "the system's check does not accept the signature";
    } else if (report.trust.signerName.empty()) {
        *reason = "the certificate the system verified carries no name the plug-in reads";
    } else if (report.signers.empty()) {
        *reason = "the plug-in reads no signer name from the file";
    } else if (std::find(report.signers.begin(), report.signers.end(), report.trust.signerName) ==
               report.signers.end()) {
        *reason = "the plug-in reads another name than the one on the certificate the system verified";
    } else {
        return report.trust.signerName;
    }
    return std::wstring();
}

std::string Code(unsigned long value, int digits)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%0*lX", digits, value);
    return text;
}

unsigned long ResultCode(const SignatureTrust& trust)
{
    return static_cast<unsigned long>(trust.result) & 0xFFFFFFFFul;
}

// The machines of the images found on Windows machines; any other by its value.
std::string MachineName(uint16_t machine)
{
    switch (machine) {
    case 0x014C: return "x86";
    case 0x8664: return "x64";
    case 0xAA64: return "arm64";
    case 0x01C4: return "arm";
    case 0x0200: return "ia64";
    default: return Code(machine, 4);
    }
}

Json::Value NameValue(const std::wstring& name)
{
    return name.empty() ? Json::Value() : Json::Value(Utf8Of(name));
}

Json::Value ReportValue(const SignerReport& report)
{
    Json::Value item(Json::objectValue);
    item["file"] = report.file;
    item["error"] = report.error.empty() ? Json::Value() : Json::Value(report.error);
    Json::Value& signers = item["signers"];
    signers = Json::Value(Json::arrayValue);
    for (const std::wstring& name : report.signers) {
        signers.append(Utf8Of(name));
    }
    const bool read = report.error.empty();
    const bool verified = read && report.trust.trusted;
    item["result"] = read ? Json::Value(static_cast<Json::UInt>(ResultCode(report.trust))) : Json::Value();
    item["result_text"] = read ? Json::Value(SignatureCheckText(report.trust.result)) : Json::Value();
    item["verified"] = verified;
    item["verified_signer"] = verified ? NameValue(report.trust.signerName) : Json::Value();
    item["issuer"] = verified ? NameValue(report.issuer) : Json::Value();
    const char* reason = nullptr;
    const std::wstring signName = read ? NameForSign(report, &reason) : std::wstring();
    item["sign_name"] = NameValue(signName);
    item["sign_name_reason"] = reason != nullptr ? Json::Value(reason) : Json::Value();
    item["sha256"] = read ? Json::Value(Sha256Text(report.digest)) : Json::Value();
    item["machine"] = read && report.isImage ? Json::Value(MachineName(report.machine)) : Json::Value();
    return item;
}

std::string QuotedName(const std::wstring& name)
{
    return Quoted(Utf8Of(name));
}

// A name of the verified certificate, in the text form.
std::string ShownName(const std::wstring& name)
{
    return name.empty() ? std::string("none (no name the plug-in reads)") : QuotedName(name);
}

std::string ReportText(const SignerReport& report)
{
    std::string names;
    for (const std::wstring& name : report.signers) {
        names += (names.empty() ? "" : ", ") + QuotedName(name);
    }
    const SignatureTrust& trust = report.trust;
    const char* reason = nullptr;
    const std::wstring signName = NameForSign(report, &reason);
    std::string text = report.file + "\n";
    text += "  names read:       " + (names.empty() ? std::string("none") : names) + "\n";
    text += "  system's check:   " + SignatureCheckCode(trust.result) + " " + SignatureCheckText(trust.result) + "\n";
    if (trust.trusted) {
        text += "  verified signer:  " + ShownName(trust.signerName) + "\n";
        text += "  issuer:           " + ShownName(report.issuer) + "\n";
    } else {
        text += "  verified signer:  none (the signature is not verified)\n";
    }
    text += "  name for \"sign\":  " + (reason == nullptr ? QuotedName(signName) : std::string("none: ") + reason);
    text += "\n  SHA-256:          " + Sha256Text(report.digest) + "\n";
    text += "  machine:          ";
    text += report.isImage ? MachineName(report.machine) + " (" + Code(report.machine, 4) + ")\n"
                           : std::string("none (not a PE image)\n");
    return text;
}

int RunSigner(const CommandArguments& arguments)
{
    int status = kExitSuccess;
    Json::Value document(Json::arrayValue);
    std::string text;
    for (const std::string& operand : arguments.operands) {
        const SignerReport report = ReadSigner(operand);
        if (!report.error.empty()) {
            Complain("cannot read " + report.file + ": " + report.error, kExitProblems);
            status = kExitProblems;
        }
        if (arguments.json) {
            document.append(ReportValue(report));
        } else if (report.error.empty()) {
            text += (text.empty() ? "" : "\n") + ReportText(report);
        }
    }
    if (arguments.json) {
        WriteJsonDocument(document);
    } else {
        WriteOut(text);
    }
    return status;
}

#else

int RunSigner(const CommandArguments&)
{
    return Complain("signer needs the Windows build of tarn-rules (tarn-rules.exe): it asks the system's "
                    "signature check",
                    kExitUsage);
}

#endif

}  // namespace

ToolCommand SignerCommand()
{
    return ToolCommand{
        "signer",
        "signer FILE... [--json]",
        "shows who signed each file: the names the plug-in reads and the system's check (Windows build only)",
        "\n"
        "For each FILE: the signer names the plug-in reads from its signature (read, not\n"
        "verified), the system's check of the signature (its result code and what it\n"
        "means), the name on the certificate the check verified and its issuer, the\n"
        "SHA-256 of the file's content and its PE machine. \"name for sign\" is the name the\n"
        "plug-in compares with an entry's \"sign\": the verified name when the plug-in\n"
        "reads it too, which is the name a rule must list for the file to pass; \"none\",\n"
        "with the reason, when no name lets the file pass. A name is never shown as\n"
        "verified unless the system verified it.\n"
        "\n"
        "With --json: an array, one object per FILE: {\"file\", \"error\" (null when read),\n"
        "\"signers\", \"result\" (the check's code), \"result_text\", \"verified\",\n"
        "\"verified_signer\", \"issuer\", \"sign_name\", \"sign_name_reason\", \"sha256\",\n"
        "\"machine\"}. \"verified\" is true only when the system's check accepted the\n"
        "signature; the names of the verified certificate are null otherwise.\n"
        "\n"
        "Exit status: 0 every FILE was read (whatever its signature), 1 a FILE cannot be\n"
        "read (the others are still reported), 2 wrong command line or a build without\n"
        "the system's check.\n",
        {},
        1,
        kAnyCount,
        RunSigner,
    };
}
