#pragma once

#include <string>
#include <vector>

// The two texts that path variables are matched with.
//
// A rule text, as listed in the rules file's "mapping" section, is
//   %<head><sep>[<expression>]<sep><tail>%      e.g. %3_[[>=]10.0&&[<]11]_INSTALL%
// and a value text, built per database installation, is
//   %<head>_<version>_<tail>%                    e.g. %3_10.2.4_INSTALL%
// Positions count wide characters. Both splitters strip every leading and trailing
// "%" first; a text with nothing left gives false without a log line. Every other
// failure logs at level 5 "解析失败, 规则的格式错误 [%s]" with the stripped text.
// On success exactly three parts are appended to parts, in the order given below;
// on failure parts is not touched.

// head, expression, tail. The head is everything before the character in front of
// the first "["; it must not be empty. The expression is everything between that
// "[" and the last "]", at least three characters. The character after the "]" is
// dropped and the rest is the tail, which may be empty. The two separator
// characters are not examined.
bool SplitRuleText(std::vector<std::wstring>& parts, const std::wstring& text);

// head, version, tail. The head is everything before the first "_" and must not be
// empty; the tail is everything after the last "_" and may be empty; the version
// is everything between, at least two characters, and may itself hold "_".
bool SplitValueText(std::vector<std::wstring>& parts, const std::wstring& text);
