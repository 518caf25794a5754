#pragma once

// The subject stage of a collection pass, as the integrators' tools run it
// without the pass around it: where each installation's subjects come from, and
// what the stage decides for each of them. The pass itself takes its subjects
// from its DBSubjectManager and watches nothing, so its log lines and its stored
// document are the same whether or not a tool runs the stage beside it.
#include <windows.h>

#include "signature/SignatureTrust.h"

#include <json/json.h>

#include <string>
#include <vector>

struct DBSubject;

// Why one subject gave its verdict for the file it names.
enum class SubjectReason {
    NoSignerCheck,          // 0: the subject names no signer
    SignerAccepted,         // 0: a name read from the file is accepted, and the system verified that certificate
    Unsigned,               // 1: no signer name could be read from the file
    SignerNotAccepted,      // 1: names were read, none of them is accepted
    SignatureCheckFailed,   // 1: an accepted name was read, but the system's check refused the signature
    VerifiedSignerDiffers,  // 1: the system verified a certificate of another name than the accepted one read
};

// The verdict of one subject for the existing file it names, and what it rests on.
struct SubjectOutcome {
    int verdict = 1;  // 0 allowed, 1 refused: the file's "verify_result" when this subject decides it
    SubjectReason reason = SubjectReason::Unsigned;
    // The accepted name read from the file whose signature the system was asked
    // about; empty when no name read is accepted (or none is asked for).
    std::wstring signer;
    // Whether the system's check stands behind this outcome, and what it said.
    bool checked = false;
    SignatureTrust check{false, 0, std::wstring()};
};

// Identifies one process file of a pass, whatever path (or case of a path)
// reached it; the same value for every subject and installation of the pass
// that reaches the same file. Valid until the stage returns.
using SubjectFileKey = const void*;

// Where the stage takes the subjects of one installation from.
class SubjectSource {
public:
    // Appends the subjects of the installation of this type and version (both as
    // the script reported them) to out; true when out is not empty afterwards.
    // Nothing is thrown but out of memory.
    virtual bool GetSubjects(const std::string& type, const std::string& ver, std::vector<DBSubject>& out) = 0;

protected:
    ~SubjectSource() = default;
};

// What a tool is told while the stage runs, in this order for each element of
// the script's result: OnInstallation, OnSubject for each subject of its list (in
// list order), OnStoredFile for each entry of its "allow_process" (in the order
// written), OnInstallationDone. None of them may throw but out of memory.
class SubjectWatcher {
public:
    // Element index of the document; its "type" and "ver" as the stage read them;
    // the installation's subjects as its source gave them (empty when the source
    // had none: the rules do not cover it).
    virtual void OnInstallation(Json::ArrayIndex index, const std::string& type, const std::string& ver,
                                const std::vector<DBSubject>& subjects) = 0;
    // Subject number subject of that list: the file it names, whether the file
    // exists, the signer names read from it, and the subject's outcome (null when
    // the file does not exist).
    virtual void OnSubject(size_t subject, SubjectFileKey file, bool exists, const std::vector<std::wstring>& signers,
                           const SubjectOutcome* outcome) = 0;
    // One object of "allow_process" as it was appended, for that file.
    virtual void OnStoredFile(SubjectFileKey file, const Json::Value& stored) = 0;
    // The element got its "allow_process" (written true), or it is not an object
    // and stays as it was (written false).
    virtual void OnInstallationDone(Json::ArrayIndex index, bool written) = 0;

protected:
    ~SubjectWatcher() = default;
};
