#pragma once

// Reads back the lines that the path-variable code wrote during a step. The native
// build keeps every line in memory; the Windows build reads them where the
// logging double wrote them, once the logging library is loaded in the process.
// Lines of the version rules (their evaluation notes) are left out, so that a test
// sees only the lines of the splitters, resolvers and filter.
#include <gtest/gtest.h>

#include <cwchar>
#include <ostream>
#include <string>
#include <vector>

#include <json/json.h>

#include "../support/SinkLog.h"

// Whether text is one of the messages of the path-variable code.
inline bool IsPathVarsLine(const std::wstring& text)
{
    static const wchar_t* const kStarts[] = {
        L"解析失败, 规则的格式错误 [", L"解析失败, 传入的格式错误 [", L"解析失败, 规则格式错误 [",
        L"规则匹配成功rule", L"规则匹配失败value", L"p_RuleMatch parse失败", L"匹配成功  [",
        L"匹配失败  [", L"如果包含[", L"[错误的配置]", L"未获取到映射变量列表", L"找到匹配key",
        L"环境变量格式不对key", L"加载文件失败 [", L"[IGetRealPath::IGetRealPath]",
    };
    for (const wchar_t* start : kStarts) {
        if (text.compare(0, std::wcslen(start), start) == 0) {
            return true;
        }
    }
    return false;
}

#ifndef _WIN32
class PathVarsLog {
public:
    static bool Available() { return true; }
    static void Start() { StartSinkLog(); }
    static std::vector<LoggedLine> Take() { return TakeSinkLines(IsPathVarsLine); }
};
#endif

// A document from JSON text written in a test; fails the test when it does not
// parse.
inline Json::Value ParseFixture(const std::string& text)
{
    Json::Value document;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, document, true)) << text;
    return document;
}
