#pragma once

// The check of a rules file (dirprotect.dat) before it ships.
//
// The file is read twice. First as the plug-in reads it, with the plug-in's own
// code: the reader, the rules file's entries and type table, the variable lookup
// in "mapping", the rule-text splitter and the expression parser. Then strictly:
// what the text says is compared with what the plug-in made of it, and every
// place where the two part is a problem. Nothing is read but the bytes given; no
// client file, registry entry or log is touched.
#include <string>
#include <vector>

#include "Problems.h"

struct RulesCheckReport {
    std::vector<Problem> problems;  // by place in the file
    size_t errors = 0;
    size_t warnings = 0;
};

// Checks the bytes of a rules file. Nothing is thrown but out of memory.
RulesCheckReport CheckRules(const std::string& bytes);
