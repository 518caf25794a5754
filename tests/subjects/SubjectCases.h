#pragma once

// Case tables shared by the tests over stand-ins and the scenarios on real files
// and directory trees.
#include <map>
#include <string>
#include <vector>

#include "SubjectFakes.h"

// ---- rules file --------------------------------------------------------------

// type -> the entries under it, each as Describe gives it.
using Stored = std::map<std::wstring, std::vector<std::wstring>>;

struct RulesCase {
    const char* name;
    std::string rules;  // the rules file's text; "" for no file at all
    Stored stored;
    std::vector<SeenLine> lines;
};

const std::vector<RulesCase>& RulesCases();

// ---- path expansion ----------------------------------------------------------
// Paths and log texts write the tree's root as "@".

struct TreeItem {
    const wchar_t* path;
    bool directory;
};

// The tree the expansion cases work on.
const std::vector<TreeItem>& ExpansionTree();

struct ExpansionCase {
    const char* name;
    std::vector<std::wstring> procs;  // configured as mysql entries with the signer S
    std::vector<std::wstring> paths;  // GetDBSubjectPath's paths, each with S, in order
    std::vector<SeenLine> lines;
};

const std::vector<ExpansionCase>& ExpansionCases();

// text with every "@" replaced by root.
std::wstring AtRoot(const std::wstring& text, const std::wstring& root);

// A rules document configuring these procs (wide, written as UTF-8) as mysql
// entries with the signer S.
std::string MysqlRules(const std::vector<std::wstring>& procs);
