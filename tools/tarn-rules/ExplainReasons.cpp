#include "ExplainReasons.h"

const std::vector<ExplainReason>& ExplainReasons()
{
    static const std::vector<ExplainReason> reasons = {
        {"no_signer_check", 0, "the entry names no signer: the file is allowed whoever signed it"},
        {"signer_accepted", 0,
         "a signer name read from the file is in the entry's list, and the system's check verified the "
         "signature with a certificate of that name"},
        {"unsigned", 1, "no signer name can be read from the file (no signature, or one the reader cannot read)"},
        {"signer_not_accepted", 1, "signer names were read from the file, none of them is in the entry's list"},
        {"signature_check_failed", 1,
         "an accepted name was read, but the system's check refused the signature (its code says why)"},
        {"verified_signer_differs", 1,
         "an accepted name was read, but the system verified a certificate of another name"},
        {"not_covered", -1,
         "the installation gets no process file to check: no entry of its type, or none applies (no rule "
         "list for the variable, no rule fits, no directory for the rule)"},
        {"no_file", -1, "entries apply, but none of the files they name exists"},
        {"not_an_object", -1, "the element of the result is not an object: a pass leaves it as it is"},
    };
    return reasons;
}

const char* ReasonName(SubjectReason reason)
{
    switch (reason) {
    case SubjectReason::NoSignerCheck:
        return "no_signer_check";
    case SubjectReason::SignerAccepted:
        return "signer_accepted";
    case SubjectReason::Unsigned:
        return "unsigned";
    case SubjectReason::SignerNotAccepted:
        return "signer_not_accepted";
    case SubjectReason::SignatureCheckFailed:
        return "signature_check_failed";
    case SubjectReason::VerifiedSignerDiffers:
        return "verified_signer_differs";
    }
    return "unsigned";
}

const char* ReasonName(InstallationState state)
{
    switch (state) {
    case InstallationState::Files:
        return nullptr;
    case InstallationState::NotCovered:
        return "not_covered";
    case InstallationState::NoFile:
        return "no_file";
    case InstallationState::NotAnObject:
        return "not_an_object";
    }
    return nullptr;
}

const char* FitName(EntryFit fit)
{
    switch (fit) {
    case EntryFit::NoVariable:
        return "no_variable";
    case EntryFit::Fits:
        return "fits";
    case EntryFit::NoRuleList:
        return "no_rule_list";
    case EntryFit::NoRuleFits:
        return "no_rule_fits";
    case EntryFit::NoDirectories:
        return "no_directories";
    }
    return "no_variable";
}

std::string ExplainReasonsText()
{
    std::string text;
    for (const ExplainReason& reason : ExplainReasons()) {
        std::string name = reason.name;
        name.resize(24, ' ');
        text += "  " + name + (reason.verdict < 0 ? std::string("-") : std::to_string(reason.verdict)) + "  " +
                reason.meaning + "\n";
    }
    return text;
}
