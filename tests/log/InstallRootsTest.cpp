// Each test runs in a process of its own: the root caches live for the process.
#include <gtest/gtest.h>

#include "ClientTree.h"
#include "common/InstallRoots.h"

TEST(InstallRoots, PelorHostIsLowerCasedWithBackslashesHxTrayKeepsSlashes)
{
    ASSERT_TRUE(SetAppPath(L"PelorHost.exe", L"C:/Program Files/App"));
    ASSERT_TRUE(SetAppPath(L"HxTray.exe", L"C:/Program Files/App"));
    EXPECT_EQ(GetPelorHostDir(), L"c:\\program files\\app");
    EXPECT_EQ(GetHxTrayDir(), L"c:/program files/app");

    // Once filled, the caches do not follow the registry any more.
    ASSERT_TRUE(SetAppPath(L"PelorHost.exe", L"D:\\Other"));
    EXPECT_EQ(GetPelorHostDir(), L"c:\\program files\\app");
}

TEST(InstallRoots, MissingEntryGivesEmptyRootAndIsReadAgainLater)
{
    DeleteAppPath(L"PelorHost.exe");
    DeleteAppPath(L"HxTray.exe");
    EXPECT_EQ(GetPelorHostDir(), L"");
    EXPECT_EQ(GetHxTrayDir(), L"");
    ASSERT_TRUE(SetAppPath(L"PelorHost.exe", L"C:\\Pelor"));
    ASSERT_TRUE(SetAppPath(L"HxTray.exe", L"C:\\Tray"));
    EXPECT_EQ(GetPelorHostDir(), L"c:\\pelor");
    EXPECT_EQ(GetHxTrayDir(), L"c:\\tray");
}

TEST(InstallRoots, ValueThatDoesNotFitTheBufferGivesEmptyRoot)
{
    const struct {
        size_t length;
        bool fits;
    } cases[] = {{259, true}, {260, false}, {600, false}};
    for (const auto& c : cases) {
        const std::wstring value = L"C:\\" + std::wstring(c.length - 3, L'A');
        ASSERT_TRUE(SetAppPath(L"HxTray.exe", value));
        EXPECT_EQ(ReadAppPathValue(L"HxTray.exe").size(), c.fits ? c.length : 0u) << c.length;
        if (!c.fits) {
            // The cache stays empty, so this also reads the registry again.
            EXPECT_EQ(GetHxTrayDir(), L"") << c.length;
        }
    }
}
