#pragma once

#include <string>
#include <vector>

// Trims one level of a rule text and splits it at that level's separator. The
// pieces come back narrow and untrimmed, for the level below to trim; wide and
// narrow forms are converted with the thread's ANSI code page. Empty pieces are
// dropped.
std::vector<std::string> SplitRuleLevel(std::string text, const wchar_t* separator);

// The narrow text in wide form, for log lines.
std::wstring RuleTextForLog(const std::string& text);
