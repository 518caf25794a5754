// What the host makes of text before the script or the system sees it: the exact
// and the lossy conversions between UTF-16 and the script's strings, the paths it
// never looks at, and REG_EXPAND_SZ expanded from the machine's folders.
#include "MachineText.h"
#include "Wtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Wtf8, LoneSurrogatesComeBackExactOrAsReplacement)
{
    struct Case {
        std::u16string units;
        const char* exact;
        const char* lossy;
    } cases[] = {
        {u"Entry", "Entry", "Entry"},
        {std::u16string(u"a") + char16_t(0xDC01) + u"b", "a\xED\xB0\x81" "b", "a\xEF\xBF\xBD" "b"},
        {std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80", "\xEF\xBF\xBD"},
        // A high and a low surrogate in order are one character either way.
        {u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // A low one before a high one is two lone ones.
        {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80",
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {u"Donn\u00e9es", "Donn\xC3\xA9" "es", "Donn\xC3\xA9" "es"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exact);
        const std::string exact = Utf8FromUtf16(c.units.data(), c.units.size(), true);
        EXPECT_EQ(exact, c.exact);
        EXPECT_EQ(Utf8FromUtf16(c.units.data(), c.units.size(), false), c.lossy);
        EXPECT_TRUE(IsWtf8(exact.data(), exact.size()));
        EXPECT_EQ(Utf16FromWtf8(exact), c.units);
        EXPECT_EQ(Utf16Length(exact), c.units.size());
        EXPECT_EQ(Utf8Lossy(exact), c.lossy);
    }
    // Bytes that begin no sequence are not text for an argument, and read as U+FFFD.
    for (const std::string bad : {"\xFF", "\xC0\x80", "\xE0\x80\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
        EXPECT_FALSE(IsWtf8(bad.data(), bad.size()));
        EXPECT_EQ(Utf16FromWtf8(bad).find(char16_t(0xFFFD)), 0u);
        EXPECT_EQ(Utf16Length(bad), Utf16FromWtf8(bad).size());
    }
}

TEST(MachineText, OnlyAbsolutePathsOnALocalDriveAreLookedAt)
{
    struct Case {
        std::string path;
        bool looked;
    } cases[] = {
        {"C:\\Program Files\\MySQL\\bin\\mysqld.exe", true},
        {"c:/program files/mysql", true},
        {"\\\\?\\C:\\Program Files\\MySQL", true},
        {"\\??\\C:\\Program Files\\MySQL", true},
        {"\\\\server\\share\\MySQL", false},
        {"//server/share/MySQL", false},
        {"\\\\?\\UNC\\server\\share", false},
        {"\\??\\UNC\\server\\share", false},
        {"\\\\.\\C:\\x", false},
        {"\\\\.\\pipe\\x", false},
        {"bin\\mysqld.exe", false},
        {"C:bin\\mysqld.exe", false},
        {"\\Program Files\\MySQL", false},
        {"", false},
        {"C:\\" + std::string(32764, 'x'), true},
        {"C:\\" + std::string(32765, 'x'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        EXPECT_EQ(WhyNotProbed(c.path) == nullptr, c.looked);
    }
}

TEST(MachineText, ExpandsTheMachinesFoldersAndNothingElse)
{
    MachineFolders folders;
    folders.programFiles64 = "C:\\Program Files";
    folders.programFiles32 = "C:\\Program Files (x86)";
    folders.systemRoot = "C:\\Windows";
    folders.systemDrive = "C:";
    folders.programData = "C:\\ProgramData";
    MachineFolders thirtyTwo = folders;
    thirtyTwo.programFiles32.clear();  // a 32-bit system has one program folder
    struct Case {
        const MachineFolders* on;
        const char* text;
        const char* expanded;  // nullptr: no evidence
        const char* unknown;
    } cases[] = {
        {&folders, "%ProgramFiles%\\MySQL", "C:\\Program Files\\MySQL", ""},
        {&folders, "%PROGRAMW6432%\\MySQL", "C:\\Program Files\\MySQL", ""},
        {&folders, "%programfiles(x86)%\\MySQL", "C:\\Program Files (x86)\\MySQL", ""},
        {&folders, "%SystemDrive%\\Redis;%SystemRoot%;%ProgramData%", "C:\\Redis;C:\\Windows;C:\\ProgramData", ""},
        {&folders, "no references", "no references", ""},
        {&folders, "50%", "50%", ""},
        {&folders, "%%SystemRoot%", "%C:\\Windows", ""},
        {&folders, "%windir%\\MySQL", nullptr, "windir"},
        {&folders, "%MYSQL_HOME%", nullptr, "MYSQL_HOME"},
        // An unknown name's closing "%" may begin the next reference; the value still
        // refers to something else.
        {&folders, "100% of %SystemRoot%", nullptr, " of "},
        {&thirtyTwo, "%ProgramFiles(x86)%\\MySQL", nullptr, "ProgramFiles(x86)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "untouched";
        std::string unknown;
        EXPECT_EQ(ExpandMachineReferences(c.text, *c.on, out, unknown), c.expanded != nullptr);
        EXPECT_EQ(out, c.expanded != nullptr ? c.expanded : "untouched");
        EXPECT_EQ(unknown, c.unknown);
    }
}

}  // namespace
