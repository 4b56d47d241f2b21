/*
 * Checks logging on to a mail profile and adding PST files to it, through the session functions
 * declared in uLumRwMapiSubs.h. Each test logs a session on, loads a file and counts the profile's
 * message services to see what changed. The service id that LoadPstFile returns carries the rule
 * between the calls: it is empty if the file was already in the profile, and RemovePstFile then
 * leaves the profile alone.
 */
#include "uLumRwMapiSubs.h"

#include "LumMapi.h"
#include "LumTestSupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace Lum;

namespace {

class uLumRwMapiSubsSessionTest : public ::testing::Test
{
protected:
    // A fixture member, so each test gets a new one before its body runs.
    LumTest::TScopedUserHome home;

    static QString Sample(const char *name)
    {
        return QFileInfo(LumTest::FixturePath(u"pst/"_s + QString::fromUtf8(name))).absoluteFilePath();
    }

    static int ServiceCount(const TLumMapiSession &session) { return session.MsgServiceTable().RowCount(); }
};

} // namespace

TEST_F(uLumRwMapiSubsSessionTest, LoginOnTheDefaultProfileAndFailureText)
{
    EXPECT_EQ(OutlookDefaultProfile(), u"Outlook"_s);

    TLumMapiSession session;
    // Starts with old text, so the check below proves that a successful log-on clears it.
    QString error = u"old"_s;
    EXPECT_TRUE(OutlookLogin(session, QString(), error, false));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(session.ProfileName(), u"Outlook"_s);

    // A failed log-on logs the earlier session off and says why.
    EXPECT_FALSE(OutlookLogin(session, u"Nobody"_s, error, true));
    EXPECT_EQ(error, u"Failed to logon: The profile \"Nobody\" does not exist."_s);
    EXPECT_FALSE(session.IsLoggedOn());

    EXPECT_TRUE(OutlookLogin(session, u"Outlook"_s, error, false));
    OutlookLogoff(session);
    EXPECT_FALSE(session.IsLoggedOn());
    // Logging off a session that is already off has to be accepted.
    OutlookLogoff(session);
}

TEST_F(uLumRwMapiSubsSessionTest, APstTheProfileHoldsInAnotherCaseOrPaddedIsNotAddedTwiceNorRemoved)
{
    TLumMapiSession session;
    QString error;
    ASSERT_TRUE(OutlookLogin(session, QString(), error, false));
    const QString pst = Sample("attachAndInline.pst");

    QByteArray added;
    std::shared_ptr<TLumMapiStore> store;
    ASSERT_TRUE(LoadPstFile(session, pst, added, error, store)) << error.toStdString();
    // A filled id marks the service as added by this call, so this caller is the one to remove it.
    EXPECT_EQ(added.size(), 16);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->DisplayName(), u"attachAndInline"_s);
    EXPECT_EQ(ServiceCount(session), 1);

    // Blanks, a tab and changed case must all lead to the entry already held. On a case-sensitive
    // file system the altered spellings name no file on disk.
    const QStringList sameFiles{u"  "_s + pst.toUpper() + u" \t"_s, pst.toLower(), u" "_s + pst};
    for (const QString &same : sameFiles) {
        SCOPED_TRACE(same.toStdString());
        QByteArray again;
        std::shared_ptr<TLumMapiStore> sameStore;
        ASSERT_TRUE(LoadPstFile(session, same, again, error, sameStore)) << error.toStdString();
        EXPECT_TRUE(again.isEmpty());
        ASSERT_NE(sameStore, nullptr);
        EXPECT_EQ(sameStore->RecordKey(), store->RecordKey());
        EXPECT_EQ(ServiceCount(session), 1);
        // The run that found the file in the profile leaves it there.
        RemovePstFile(session, again);
        EXPECT_EQ(ServiceCount(session), 1);
    }

    // With the id from the first load the service does go, which shows that the loop's calls
    // spared it because their ids were empty.
    RemovePstFile(session, added);
    EXPECT_EQ(ServiceCount(session), 0);
}

TEST_F(uLumRwMapiSubsSessionTest, LoadPstFileFailuresGiveTheirText)
{
    TLumMapiSession session;
    QString error;
    QByteArray serviceId;
    std::shared_ptr<TLumMapiStore> store;
    // Not logged on: nothing happens.
    EXPECT_FALSE(LoadPstFile(session, Sample("msgInMsg.pst"), serviceId, error, store));
    EXPECT_TRUE(error.isEmpty());

    ASSERT_TRUE(OutlookLogin(session, QString(), error, false));
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"missing.pst"_s);
    EXPECT_FALSE(LoadPstFile(session, missing, serviceId, error, store));
    EXPECT_EQ(error, u"The PST file \"%1\" does not exist."_s.arg(missing));
    EXPECT_TRUE(serviceId.isEmpty());

    // A PST cut short: added, but its store does not open; the run removes it again.
    const QString damaged = dir.filePath(u"damaged.pst"_s);
    // Keeps the first 1024 bytes of a real PST, so the file exists but cannot be opened as a
    // store.
    LumTest::WriteFileBytes(damaged, LumTest::ReadFileBytes(Sample("msgInMsg.pst")).left(1024));
    // Drops the text of the previous failure, so the check below sees only the new one.
    error.clear();
    EXPECT_FALSE(LoadPstFile(session, damaged, serviceId, error, store));
    EXPECT_TRUE(error.contains(damaged)) << error.toStdString();
    EXPECT_EQ(store, nullptr);
    // The failed load may have left a service behind, so the caller must pass on the id even after
    // a failure.
    RemovePstFile(session, serviceId);
    EXPECT_EQ(ServiceCount(session), 0);
}
