/*
 * Calls the folder routines under a scoped user home and compares the returned paths with what is
 * then on disk and in the registry. Settings folders hang off a fixed path below the home, while
 * the data folders follow a registry value that the tests set with Configure and read back with
 * StoredFolder. A configured folder that should be honoured is created before the call, because a
 * missing one is replaced by the default.
 */
#include "uLumRegFolders.h"

#include "LumRegistry.h"
#include "LumTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumPlatform::TLumRegistry;

namespace {

const QString kKey = u"Software\\Sadrin\\Lumora Desktop\\Common"_s;
const QString kValue = u"PersistentDataFolder"_s;

// GoogleTest builds a new fixture object for each test, so home is set up before the body and torn
// down after it.
class RegFoldersTest : public ::testing::Test
{
protected:
    QString Home() const { return home.Path(); }
    QString Settings() const { return home.Path() + u"/.config/Lumora Desktop/"_s; }

    // The marker text tells a missing key apart from a value that is present but empty.
    static QString StoredFolder()
    {
        TLumRegistry reg;
        return reg.OpenKeyReadOnly(kKey) ? reg.ReadString(kValue) : u"<no key>"_s;
    }

    static void Configure(const QString &folder)
    {
        TLumRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteString(kValue, folder);
    }

    LumTest::TScopedUserHome home;
};

} // namespace

TEST_F(RegFoldersTest, SettingsFolderIsNotCreatedButCommonIsWithItsParent)
{
    // Order matters: GetCommonSettingsFolder creates this folder as the parent of its own, so its
    // absence has to be checked first.
    EXPECT_EQ(GetSettingsFolder(), Settings());
    EXPECT_FALSE(QFileInfo::exists(Settings()));

    EXPECT_EQ(GetCommonSettingsFolder(), Settings() + u"Common/"_s);
    EXPECT_TRUE(QFileInfo(Settings()).isDir());
    EXPECT_TRUE(QFileInfo(Settings() + u"Common"_s).isDir());
}

TEST_F(RegFoldersTest, SettingsFoldersHaveTheLayoutsNames)
{
    struct TCase
    {
        const char *name;
        std::function<QString()> routine;
        QString relative;
    };
    const TCase cases[] = {
        {"LocalEmailCache", GetLocalEmailCacheFolder, u"EmailCache/"_s},
        {"SourceLogs", GetSourceLogsFolder, u"Common/SourceLogs/"_s},
        {"ExtractLogs", GetExtractLogsFolder, u"Common/Logs/"_s},
        {"Targets", GetTargetsFolder, u"Common/Targets/"_s},
        {"Thumbnails", GetExtractJobThumbnailsFolder, u"Common/Thumbnails/"_s},
        {"ChromeCache", GetChromeCacheFolder, u"Common/Cache/"_s},
        {"AppRoot", [] { return GetApplicationFolder(u"Quarnel"_s, TApplicationFolderType::aftRoot); },
         u"Quarnel/"_s},
        {"AppSources", [] { return GetApplicationFolder(u"Quarnel"_s, TApplicationFolderType::aftSources); },
         u"Quarnel/Sources/"_s},
        {"AppTargets", [] { return GetApplicationFolder(u"Quarnel"_s, TApplicationFolderType::aftTargets); },
         u"Quarnel/Targets/"_s},
        {"AppDocking", [] { return GetApplicationFolder(u"Quarnel"_s, TApplicationFolderType::aftDocking); },
         u"Quarnel/Docking/"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.routine();
        EXPECT_EQ(path, Settings() + c.relative);
        EXPECT_TRUE(QFileInfo(path).isDir());
    }
}

TEST_F(RegFoldersTest, FirstCallWritesTheDocumentsDefault)
{
    // The personal documents folder when it exists, the home folder standing in otherwise.
    struct TCase
    {
        bool documentsExist;
        QString expected;
    };
    // The case without Documents has to run first, since the folder made for the second stays in
    // the same home.
    const TCase cases[] = {
        {false, Home() + u"/Lumora Desktop/"_s},
        {true, Home() + u"/Documents/Lumora Desktop/"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.documentsExist);
        // Without this the second pass would find the folder stored by the first, which still
        // exists, and return that instead of working out a default.
        TLumRegistry().DeleteKey(u"Software"_s);
        if (c.documentsExist)
            QDir().mkpath(Home() + u"/Documents"_s);
        EXPECT_EQ(StoredFolder(), u"<no key>"_s);

        EXPECT_EQ(GetPersistentCacheFolder(), c.expected);
        EXPECT_TRUE(QFileInfo(c.expected).isDir());
        EXPECT_EQ(StoredFolder(), c.expected);
    }
}

TEST_F(RegFoldersTest, ConfiguredFolderGainsASeparatorAndIsNotRewritten)
{
    const QString folder = Home() + u"/elsewhere/data"_s;
    QDir().mkpath(folder);
    Configure(folder);
    // The whole store is compared byte by byte, so a change to any other entry shows too, not just
    // a changed folder value.
    const QByteArray before
        = LumTest::ReadFileBytes(TLumRegistry::StoreFile(TLumRegistry::TRootKey::CurrentUser));

    EXPECT_EQ(GetPersistentCacheFolder(), folder + u'/');
    EXPECT_EQ(StoredFolder(), folder);
    EXPECT_EQ(LumTest::ReadFileBytes(TLumRegistry::StoreFile(TLumRegistry::TRootKey::CurrentUser)), before);

    EXPECT_EQ(GetLocalStorageFolder(), folder + u"/LocalStorage/"_s);
    EXPECT_EQ(GetImagesCacheFolder(), folder + u"/ImagesCache/"_s);
    // Not the EmailCache of GetLocalEmailCacheFolder, which lies under the settings folder; this
    // one moves with the configured folder.
    EXPECT_EQ(GetLocalFoldersDBFolder(), folder + u"/EmailCache/"_s);
    for (const char *sub : {"LocalStorage", "ImagesCache", "EmailCache"})
        EXPECT_TRUE(QFileInfo(folder + u'/' + QString::fromLatin1(sub)).isDir()) << sub;
}

TEST_F(RegFoldersTest, MissingConfiguredFolderIsReplacedByTheDefault)
{
    const QString gone = Home() + u"/unplugged/drive"_s;
    Configure(gone);

    // No Documents folder was made here, so the default falls back to the home itself.
    const QString expected = Home() + u"/Lumora Desktop/"_s;
    EXPECT_EQ(GetLocalStorageFolder(), expected + u"LocalStorage/"_s);
    EXPECT_EQ(StoredFolder(), expected);
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST_F(RegFoldersTest, SubFoldersFollowTheRegistryOnEveryCall)
{
    const QString first = Home() + u"/first/"_s;
    const QString second = Home() + u"/second/"_s;
    QDir().mkpath(first);
    QDir().mkpath(second);
    Configure(first);
    EXPECT_EQ(GetImagesCacheFolder(), first + u"ImagesCache/"_s);
    // A base path remembered from the first call would still give the first folder after this
    // change.
    Configure(second);
    EXPECT_EQ(GetImagesCacheFolder(), second + u"ImagesCache/"_s);
}

TEST_F(RegFoldersTest, TempFolderIsPrivateAndUnderTheUsersHome)
{
    const QString temp = GetTempFolder();
    EXPECT_TRUE(temp.startsWith(Home() + u'/')) << temp.toStdString();
    EXPECT_FALSE(temp.startsWith(QDir::tempPath() + u"/Lumora Desktop"_s));
    EXPECT_TRUE(temp.endsWith(u"/Lumora Desktop/"_s));

    // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR check
    // below.
    struct stat st
    {
    };
    ASSERT_EQ(::lstat(QFile::encodeName(temp).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A work folder left open to others is closed again.
    ::chmod(QFile::encodeName(temp).constData(), 0755);
    // The mode must go from 0755 back to 0700 on a folder that already exists, so setting it at
    // creation alone would not be enough.
    EXPECT_EQ(GetTempFolder(), temp);
    ASSERT_EQ(::lstat(QFile::encodeName(temp).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
