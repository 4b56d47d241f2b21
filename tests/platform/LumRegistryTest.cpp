/*
 * Exercises a registry kept in files under the user's home. To show that something was stored, the
 * tests write through one object and read through another, often after the writer has gone out of
 * scope. A key is opened before its values are used: OpenKey with true creates a missing key, with
 * false it fails on one, and OpenKeyReadOnly opens it without the right to write. The fixture
 * supplies a home folder of the test's own, so keys left by one test do not show up in the next.
 */
#include "LumRegistry.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using LumPlatform::TLumRegistry;

namespace {

// Written without a leading backslash, the form in which CurrentPath reports a key, so it serves
// both for opening and for comparing.
const QString kCommon = u"Software\\Sadrin\\Lumora Desktop\\Common"_s;

class LumRegistryTest : public ::testing::Test
{
protected:
    // Must be in place before a test makes its first registry object, since the store file lies
    // below this home.
    LumTest::TScopedUserHome home;
};

} // namespace

TEST_F(LumRegistryTest, ValuesWrittenAreInTheUsersConfigFolderAndSeenByANewInstance)
{
    {
        TLumRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kCommon, true));
        EXPECT_EQ(reg.CurrentPath(), kCommon);
        reg.WriteString(u"PersistentDataFolder"_s, u"/data/mail"_s);
        reg.WriteInteger(u"Level"_s, -42);
        reg.WriteBool(u"Enabled"_s, true);
        reg.WriteBool(u"Hidden"_s, false);

        // Seen while the writer is still open.
        TLumRegistry other;
        ASSERT_TRUE(other.OpenKeyReadOnly(kCommon));
        EXPECT_EQ(other.ReadString(u"PersistentDataFolder"_s), u"/data/mail"_s);
    }
    const QString file = TLumRegistry::StoreFile(TLumRegistry::TRootKey::CurrentUser);
    EXPECT_EQ(QFileInfo(file).absolutePath(), home.Path() + u"/.config/Sadrin"_s);
    EXPECT_TRUE(QFileInfo::exists(file));

    TLumRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kCommon));
    EXPECT_EQ(reg.ReadString(u"PersistentDataFolder"_s), u"/data/mail"_s);
    EXPECT_EQ(reg.ReadInteger(u"Level"_s), -42);
    EXPECT_TRUE(reg.ReadBool(u"Enabled"_s));
    // A missing value reads as false too, so the ValueExists check below is what proves that false
    // was really stored.
    EXPECT_FALSE(reg.ReadBool(u"Hidden"_s));
    EXPECT_TRUE(reg.ValueExists(u"Hidden"_s));
}

TEST_F(LumRegistryTest, KeyAndValueNamesIgnoreCaseAndKeepTheirFirstSpelling)
{
    {
        TLumRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kCommon, true));
        reg.WriteString(u"PersistentDataFolder"_s, u"first"_s);
    }
    TLumRegistry reg;
    EXPECT_TRUE(reg.KeyExists(u"SOFTWARE\\sadrin\\LUMORA DESKTOP\\common"_s));
    ASSERT_TRUE(reg.OpenKey(u"software\\SADRIN\\lumora desktop\\COMMON"_s, false));
    EXPECT_EQ(reg.CurrentPath(), kCommon);
    EXPECT_EQ(reg.ReadString(u"persistentdatafolder"_s), u"first"_s);
    // Writing under another spelling must replace the existing value, not add a second one: the
    // list still holds one name, spelled as at first.
    reg.WriteString(u"PERSISTENTDATAFOLDER"_s, u"second"_s);
    EXPECT_EQ(reg.GetValueNames(), QStringList{u"PersistentDataFolder"_s});

    TLumRegistry fresh;
    ASSERT_TRUE(fresh.OpenKeyReadOnly(kCommon));
    EXPECT_EQ(fresh.ReadString(u"PersistentDataFolder"_s), u"second"_s);
    // The leading backslash is needed because Common is still open here, and a path without it
    // would be looked up below that key.
    ASSERT_TRUE(fresh.OpenKeyReadOnly(u"\\Software"_s));
    EXPECT_EQ(fresh.GetKeyNames(), QStringList{u"Sadrin"_s});
}

TEST_F(LumRegistryTest, MissingKeysAndValuesReadAsEmpty)
{
    TLumRegistry reg;
    EXPECT_FALSE(reg.KeyExists(kCommon));
    EXPECT_FALSE(reg.OpenKey(kCommon, false));
    EXPECT_FALSE(reg.OpenKeyReadOnly(kCommon));
    // A failed open leaves no key current.
    EXPECT_TRUE(reg.CurrentPath().isEmpty());

    ASSERT_TRUE(reg.OpenKey(kCommon, true));
    EXPECT_FALSE(reg.ValueExists(u"PersistentDataFolder"_s));
    EXPECT_EQ(reg.ReadString(u"PersistentDataFolder"_s), QString());
    EXPECT_EQ(reg.ReadInteger(u"PersistentDataFolder"_s), 0);
    EXPECT_FALSE(reg.ReadBool(u"PersistentDataFolder"_s));
    // Text that is no number gives 0, the same result as a missing value.
    reg.WriteString(u"Text"_s, u"not a number"_s);
    EXPECT_EQ(reg.ReadInteger(u"Text"_s), 0);
}

TEST_F(LumRegistryTest, TextsComeBackExactly)
{
    // Texts that a settings file could take for its own syntax or trim: separators, escapes,
    // quotes, section headers, outer blanks, line breaks. The empty one must still count as an
    // existing value.
    const QString texts[] = {
        u""_s,
        u"a, b, c"_s,
        u"one;two"_s,
        u"@Variant(\\0\\0\\0\\x7f)"_s,
        u"@"_s,
        u"\"quoted\""_s,
        u"  blanks at both ends  "_s,
        u"C:\\Users\\someone\\Documents\\"_s,
        u"line one\nline two"_s,
        u"caf\u00e9 \u65e5\u672c"_s,
        u"[Section]"_s,
        u"key=value"_s,
    };
    {
        TLumRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kCommon, true));
        for (int i = 0; i < int(std::size(texts)); ++i)
            reg.WriteString(u"Value%1"_s.arg(i), texts[i]);
    }
    TLumRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kCommon));
    for (int i = 0; i < int(std::size(texts)); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_TRUE(reg.ValueExists(u"Value%1"_s.arg(i)));
        EXPECT_EQ(reg.ReadString(u"Value%1"_s.arg(i)), texts[i]);
    }
}

TEST_F(LumRegistryTest, RelativeAndAbsoluteKeyPaths)
{
    TLumRegistry reg;
    ASSERT_TRUE(reg.OpenKey(u"Software\\Sadrin"_s, true));
    // No leading backslash, so the path is added to the open Software\Sadrin and ends at kCommon.
    ASSERT_TRUE(reg.OpenKey(u"Lumora Desktop\\Common"_s, true));
    EXPECT_EQ(reg.CurrentPath(), kCommon);
    reg.WriteInteger(u"Count"_s, 3);

    // The leading backslash starts again at the root, and CurrentPath leaves it out.
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Other"_s, true));
    EXPECT_EQ(reg.CurrentPath(), u"Software\\Other"_s);
    reg.WriteInteger(u"Count"_s, 4);

    TLumRegistry fresh;
    ASSERT_TRUE(fresh.OpenKeyReadOnly(kCommon));
    EXPECT_EQ(fresh.ReadInteger(u"Count"_s), 3);
    ASSERT_TRUE(fresh.OpenKeyReadOnly(u"\\Software\\Other"_s));
    EXPECT_EQ(fresh.ReadInteger(u"Count"_s), 4);
}

TEST_F(LumRegistryTest, ReadOnlyKeysRefuseWrites)
{
    {
        TLumRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kCommon, true));
        reg.WriteString(u"PersistentDataFolder"_s, u"kept"_s);
    }
    TLumRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(kCommon));
    EXPECT_THROW(reg.WriteString(u"PersistentDataFolder"_s, u"lost"_s), Lum::EFileError);
    EXPECT_THROW(reg.DeleteValue(u"PersistentDataFolder"_s), Lum::EFileError);
    EXPECT_EQ(TLumRegistry().OpenKeyReadOnly(kCommon), true);
    EXPECT_EQ(reg.ReadString(u"PersistentDataFolder"_s), u"kept"_s);
}

TEST_F(LumRegistryTest, DeletingValuesAndKeys)
{
    {
        TLumRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kCommon + u"\\Sub"_s, true));
        reg.WriteString(u"Deep"_s, u"x"_s);
        // Without closing, the next path would be taken relative to Sub and create a second Common
        // below it.
        reg.CloseKey();
        ASSERT_TRUE(reg.OpenKey(kCommon, true));
        reg.WriteString(u"A"_s, u"1"_s);
        reg.WriteString(u"B"_s, u"2"_s);
        EXPECT_TRUE(reg.DeleteValue(u"a"_s));
        // The first call already removed "A" under its lower-case name, so nothing is left to
        // delete.
        EXPECT_FALSE(reg.DeleteValue(u"a"_s));
        EXPECT_EQ(reg.GetValueNames(), QStringList{u"B"_s});
        EXPECT_EQ(reg.GetKeyNames(), QStringList{u"Sub"_s});
    }
    TLumRegistry reg;
    EXPECT_FALSE(reg.DeleteKey(u"Software\\Nothing"_s));
    EXPECT_FALSE(reg.DeleteKey(QString()));
    // Deletes a whole branch: Common lies one level below the named key and Sub two, and both must
    // be gone afterwards.
    EXPECT_TRUE(reg.DeleteKey(u"software\\sadrin\\lumora desktop"_s));
    EXPECT_FALSE(TLumRegistry().KeyExists(kCommon + u"\\Sub"_s));
    EXPECT_FALSE(TLumRegistry().KeyExists(kCommon));
}

TEST_F(LumRegistryTest, RootsAreKeptApart)
{
    TLumRegistry user(TLumRegistry::TRootKey::CurrentUser);
    ASSERT_TRUE(user.OpenKey(kCommon, true));
    user.WriteString(u"Where"_s, u"user"_s);
    // The roots use different files, so a key made for the user does not exist for the machine.
    EXPECT_NE(TLumRegistry::StoreFile(TLumRegistry::TRootKey::CurrentUser),
              TLumRegistry::StoreFile(TLumRegistry::TRootKey::LocalMachine));
    TLumRegistry machine(TLumRegistry::TRootKey::LocalMachine);
    EXPECT_FALSE(machine.KeyExists(kCommon));
}
