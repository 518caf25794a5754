// The rules file and the mapping file of a client tree, read by their own readers,
// with and without a UTF-8 byte order mark in front. One process for the test (the
// install roots live for the process).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ClientTree.h"
#include "common/JsonHelpers.h"
#include "pathvars/RealPathResolvers.h"
#include "subjects/DBSubjectManager.h"

namespace {

const char kMark[] = "\xEF\xBB\xBF";

const char kRules[] =
    "// rules\r\n"
    "{\"None\": {\"mysql\": [{\"path\": \"%2_INSTALL%\\\\bin\\\\mysqld.exe\", \"sign\": [\"Oracle\"]}]}}\r\n";
const char kMapping[] = "{\"install\": {\"2_5.7_install\": \"[\\\"C:\\\\\\\\mysql\\\"]\"}}\r\n";

TEST(JsonFileByteOrderMark, OneLeadingMarkIsSkippedByBothReaders)
{
    ClientTree tree(L"json_bom");
    const std::wstring rulesDir = tree.PelorHostDir() + L"\\hxEng\\kvdp\\dbrules\\dirprotect";
    const std::wstring mappingDir = tree.PelorHostDir() + L"\\EngConfig";
    ASSERT_TRUE(MakeDirectories(rulesDir));
    ASSERT_TRUE(MakeDirectories(mappingDir));
    ASSERT_EQ(::lstrcmpiW(GetSubjectRulesPath().c_str(), (rulesDir + L"\\dirprotect.dat").c_str()), 0);

    Json::Value expectedRules;
    ASSERT_TRUE(ParseJsonString(kRules, expectedRules));

    const struct {
        const char* what;
        std::string prefix;
        bool withText;  // the document follows the prefix
        bool parsed;
    } cases[] = {
        {"no mark", "", true, true},
        {"one mark", kMark, true, true},
        {"two marks: the second is text", std::string(kMark) + kMark, true, false},
        {"a mark and nothing else", kMark, false, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteWholeFile(rulesDir + L"\\dirprotect.dat", c.prefix + (c.withText ? kRules : "")));
        ASSERT_TRUE(WriteWholeFile(mappingDir + L"\\dp_env_mapping.json", c.prefix + (c.withText ? kMapping : "")));

        Json::Value rules;
        ReadSubjectRules(rules);
        EXPECT_EQ(rules == expectedRules, c.parsed) << c.what;

        const InstallRealPath resolver;  // reads the mapping file
        EXPECT_EQ(resolver.FindMappingValue(L"2_5.7_INSTALL"), c.parsed ? L"[\"C:\\\\mysql\"]" : L"") << c.what;
    }
}

}  // namespace
