/*
 * Checks how store names map to folders and how a certificate's password is kept in a file beside
 * it.
 */
#include "LumCertificateStore.h"
#include "LumTestSupport.h"
#include "LumUserFolders.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

TEST(LumCertificateStore, StoreNamesStayInsideTheCertificatesFolder)
{
    LumTest::TScopedUserHome home;
    const QString base = LumPlatform::AppDataFolder() + u"/Lumora Desktop/Certificates/"_s;
    // A null folder means that the name is refused. For example, "a/../.." goes down one level and
    // up two, ending above the base, while an absolute path is taken as it is.
    const struct
    {
        QString store;
        QString folder;
    } rows[] = {
        {QString(), base + u"MY/"_s},
        {u" Root "_s, base + u"Root/"_s},
        {u"/srv/certs/"_s, u"/srv/certs/"_s},
        {u".."_s, QString()},
        {u"a/../.."_s, QString()},
        {u"..\\x"_s, QString()},
    };
    for (const auto &row : rows)
        EXPECT_EQ(LumPlatform::CertificateStoreFolder(row.store), row.folder) << row.store.toStdString();
}

TEST(LumCertificateStore, PasswordIsKeptProtectedAndOwnerOnly)
{
    LumTest::TScopedUserHome home;
    const QString entry = home.Path() + u"/id.p12"_s;
    LumPlatform::SetCertificatePassword(entry, u"p12-secret"_s);
    const QByteArray kept = LumTest::ReadFileBytes(entry + u".password"_s);
    EXPECT_FALSE(kept.contains("p12-secret"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(entry + u".password"_s).constData(), &st), 0);
    // The mask 0077 picks the group and other bits: mode 0600 gives 0, mode 0640 gives 040 and
    // fails.
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // A null password deletes the file.
    LumPlatform::SetCertificatePassword(entry, QString());
    EXPECT_FALSE(QFile::exists(entry + u".password"_s));

    LumPlatform::TLumCertificateWithKey found;
    QString error;
    // The home holds no matching certificate, so the search must fail and say why.
    EXPECT_FALSE(LumPlatform::FindCertificateWithKey(home.Path(), QByteArray("der"), u"x"_s, found, error));
    EXPECT_FALSE(error.isEmpty());
}
