/*
 * Checks how Windows notions are carried over to this platform: %NAME% variables, the Windows
 * version and paths written with backslashes or in another case. The version test feeds its input
 * through the machine root of the registry, inside a temporary home; the path test works on a real
 * folder tree.
 */
#include "LumRegistry.h"
#include "LumTestSupport.h"
#include "LumUserFolders.h"
#include "LumWindowsPaths.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using LumPlatform::TLumRegistry;
using LumPlatform::TLumWindowsVersion;

TEST(LumWindowsPaths, ExpandsTheUsersFoldersAndRefusesUnknownNames)
{
    LumTest::TScopedUserHome home;
    qputenv("LUM_TEST_VAR", "/srv/x");
    // Names match in any case, as %userprofile% shows. Percent signs that enclose no variable name
    // stay and still count as success, while an unknown name returns false and leaves the text
    // unchanged.
    const struct
    {
        QString Text;
        bool Ok;
        QString Expanded;
    } cases[] = {
        {u"%APPDATA%\\Qualcomm\\Eudora"_s, true, LumPlatform::AppDataFolder() + u"\\Qualcomm\\Eudora"_s},
        {u"%userprofile%\\AppData"_s, true, home.Path() + u"\\AppData"_s},
        {u"%LUM_TEST_VAR%/a%LUM_TEST_VAR%"_s, true, u"/srv/x/a/srv/x"_s},
        {u"100%% sure, 5% off"_s, true, u"100%% sure, 5% off"_s},
        {u"plain"_s, true, u"plain"_s},
        {u"%NO_SUCH_VARIABLE_HERE%\\x"_s, false, u"%NO_SUCH_VARIABLE_HERE%\\x"_s},
    };
    for (const auto &c : cases) {
        QString out;
        EXPECT_EQ(LumPlatform::ExpandEnvironmentStrings(c.Text, out), c.Ok) << qPrintable(c.Text);
        EXPECT_EQ(out, c.Expanded) << qPrintable(c.Text);
    }
    qunsetenv("LUM_TEST_VAR");
}

TEST(LumWindowsPaths, VersionComesFromTheRecordedRegistryValues)
{
    LumTest::TScopedUserHome home;
    EXPECT_EQ(LumPlatform::WindowsVersion(), TLumWindowsVersion::Undetermined);
    // Version 6.3 alone does not decide: with major number 10 it means Windows 10 or 11, told
    // apart by the build (19045 against 22631) although the product name is the same, and without
    // a major number it is 8.1.
    const struct
    {
        QString Version;
        QString Major;
        QString Build;
        QString Product;
        TLumWindowsVersion Expected;
    } cases[] = {
        {u"5.1"_s, {}, u"2600"_s, u"Microsoft Windows XP"_s, TLumWindowsVersion::WinXP},
        {u"5.2"_s, {}, u"3790"_s, u"Windows Server 2003"_s, TLumWindowsVersion::WinServer2003},
        {u"6.0"_s, {}, u"6002"_s, u"Windows Vista (TM) Home Premium"_s, TLumWindowsVersion::WinVista},
        {u"6.1"_s, {}, u"7601"_s, u"Windows 7 Professional"_s, TLumWindowsVersion::Win7},
        {u"6.3"_s, u"10"_s, u"19045"_s, u"Windows 10 Pro"_s, TLumWindowsVersion::Win10},
        {u"6.3"_s, u"10"_s, u"22631"_s, u"Windows 10 Pro"_s, TLumWindowsVersion::Win11},
        {u"6.3"_s, {}, u"9600"_s, u"Windows 8.1"_s, TLumWindowsVersion::Win81},
        {u"9.9"_s, {}, {}, {}, TLumWindowsVersion::Undetermined},
    };
    for (const auto &c : cases) {
        TLumRegistry reg(TLumRegistry::TRootKey::LocalMachine);
        ASSERT_TRUE(reg.OpenKey(u"\\Software\\Microsoft\\Windows NT\\CurrentVersion"_s, true));
        // All four values are written in each pass, empty ones included, so nothing from the
        // previous row can affect the result.
        reg.WriteString(u"CurrentVersion"_s, c.Version);
        reg.WriteString(u"CurrentMajorVersionNumber"_s, c.Major);
        reg.WriteString(u"CurrentBuildNumber"_s, c.Build);
        reg.WriteString(u"ProductName"_s, c.Product);
        EXPECT_EQ(LumPlatform::WindowsVersion(), c.Expected) << qPrintable(c.Product);
    }
}

TEST(LumWindowsPaths, FindsNamesThatDifferOnlyInCase)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    ASSERT_TRUE(QDir().mkpath(root + u"/Message Store/Attachments"_s));
    LumTest::WriteFileBytes(root + u"/Message Store/Attachments/Photo.JPG"_s, "x");
    // Parts found on disk take their real spelling; from the first missing part on, the rest stays
    // as given. A path with ".." or "." gives an empty result, whereas an empty path gives the
    // root itself.
    const struct
    {
        QString Relative;
        QString Expected;
    } cases[] = {
        {u"message store\\ATTACHMENTS\\photo.jpg"_s, root + u"/Message Store/Attachments/Photo.JPG"_s},
        {u"Message Store/Attachments"_s, root + u"/Message Store/Attachments"_s},
        {u"MESSAGE STORE\\missing\\Photo.JPG"_s, root + u"/Message Store/missing/Photo.JPG"_s},
        {u"Message Store\\..\\..\\etc\\passwd"_s, QString()},
        {u"."_s, QString()},
        {QString(), root},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LumPlatform::ResolvePathNoCase(root, c.Relative), c.Expected) << qPrintable(c.Relative);
    // Only the separators change; the drive letter stays.
    EXPECT_EQ(LumPlatform::FromWindowsPath(u"C:\\Mail\\Eudora"_s), u"C:/Mail/Eudora"_s);
}
