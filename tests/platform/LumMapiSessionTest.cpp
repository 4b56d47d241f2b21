/*
 * Exercises TLumMapiSession from logon to an open store, with the profile file kept in a home
 * folder set up for the test. Logon selects a profile, AddPstFile records a service in it and
 * returns a 16-byte uid, and that uid leads to a profile section whose entry id opens the store.
 * Several tests start a further session to show that a change went through the file and not just
 * through the memory of the first one. The last test covers how sessions share or refuse a store
 * that is open for writing.
 */
#include "LumMapi.h"
#include "LumTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace Lum;

namespace {

// GoogleTest builds a new fixture object for each test, so no test meets the profile file of
// another. As a member, home also outlives the sessions and stores that are locals of a test body.
class LumMapiSessionTest : public ::testing::Test
{
protected:
    LumTest::TScopedUserHome home;

    static QString Sample(const char *name)
    {
        return LumTest::FixturePath(u"pst/"_s + QString::fromUtf8(name));
    }

    // Needs a session that is logged on, since MsgServiceTable throws otherwise.
    static int ServiceCount(const TLumMapiSession &session) { return session.MsgServiceTable().RowCount(); }
};

} // namespace

TEST_F(LumMapiSessionTest, TheDefaultProfileExistsBeforeAnythingIsWrittenAndOthersMustBeInTheFile)
{
    TLumMapiSession session;
    EXPECT_EQ(session.DefaultProfile(), u"Outlook"_s);
    EXPECT_EQ(session.Profiles(), QStringList{u"Outlook"_s});
    EXPECT_TRUE(TLumMapiSession::IsMapiInstalled());

    // An empty name stands for the default profile, as ProfileName shows afterwards.
    session.Logon(QString(), false);
    EXPECT_TRUE(session.IsLoggedOn());
    EXPECT_EQ(session.ProfileName(), u"Outlook"_s);
    EXPECT_EQ(session.MsgStoresTable().RowCount(), 0);
    EXPECT_THROW(session.OpenDefaultMsgStore(), EMapiError);
    session.Logoff();
    EXPECT_FALSE(session.IsLoggedOn());
    EXPECT_THROW(session.MsgServiceTable(), EMapiError);

    try {
        // Unlike the default profile, this one has to be in the file. The failed attempt must also
        // leave the session logged off, which is checked after the catch.
        session.Logon(u"Work"_s, false);
        ADD_FAILURE() << "logged on to a profile that does not exist";
    } catch (const EMapiError &e) {
        EXPECT_EQ(e.Message(), u"The profile \"Work\" does not exist."_s);
    }
    EXPECT_FALSE(session.IsLoggedOn());
}

TEST_F(LumMapiSessionTest, AnAddedPstIsAServiceAndAStoreKeptInAPrivateProfileFile)
{
    const QString pst = Sample("msgInMsg.pst");
    // Declared outside the block so that the second session can look for the service the first one
    // added.
    QByteArray uid;
    {
        // This session ends with the block, without a Logoff or an explicit save; the service has
        // to be in the file by then.
        TLumMapiSession session;
        session.Logon(u"Outlook"_s, false);
        uid = session.AddPstFile(pst, u"msgInMsg.pst"_s);
        ASSERT_EQ(uid.size(), 16);
    }
    const QString file = TLumMapiProfiles::DefaultFileName();
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(file.startsWith(home.Path()));
    // Collects the permission bits of group and others; none of them may be set on the file. Mode
    // 0600 passes, while 0640 leaves ReadGroup over and fails.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFile::permissions(file) & others, QFileDevice::Permissions());
    EXPECT_TRUE(QFile::permissions(file).testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    // A new session on the profile sees what the first one added.
    TLumMapiSession session;
    session.Logon(QString(), false);
    TLumMapiTable services = session.MsgServiceTable();
    ASSERT_EQ(services.RowCount(), 1);
    EXPECT_EQ(services.Row().Bytes(Mapi::PR_SERVICE_UID), uid);
    EXPECT_EQ(services.Row().Text(Mapi::PR_SERVICE_NAME), u"MSUPST MS"_s);

    // The uid ties the service, its section and its store row together, and the section's
    // PR_ENTRYID is what OpenMsgStore takes. The section is held by value, so its entry id can
    // still be tried after the service is deleted.
    const TLumMapiPropBag section = session.OpenProviderProfileSection(uid);
    EXPECT_EQ(section.Text(Mapi::PR_PST_PATH), QFileInfo(pst).absoluteFilePath());
    TLumMapiTable stores = session.MsgStoresTable();
    ASSERT_EQ(stores.RowCount(), 1);
    EXPECT_EQ(stores.Row().Bytes(Mapi::PR_ENTRYID), section.Bytes(Mapi::PR_ENTRYID));
    EXPECT_EQ(stores.Row().Bytes(Mapi::PR_SERVICE_UID), uid);
    EXPECT_EQ(stores.Row().Text(Mapi::PR_DISPLAY_NAME), u"msgInMsg.pst"_s);

    std::shared_ptr<TLumMapiStore> store = session.OpenMsgStore(section.Bytes(Mapi::PR_ENTRYID));
    EXPECT_EQ(store->EntryId(), section.Bytes(Mapi::PR_ENTRYID));
    // The file's own display name wins over the service's.
    EXPECT_EQ(store->DisplayName(), u"msgInMsg"_s);
    EXPECT_EQ(session.OpenDefaultMsgStore()->RecordKey(), store->RecordKey());

    session.DeleteMsgService(uid);
    EXPECT_EQ(ServiceCount(session), 0);
    EXPECT_THROW(session.OpenMsgStore(section.Bytes(Mapi::PR_ENTRYID)), EMapiError);
    EXPECT_THROW(session.DeleteMsgService(uid), EMapiError);
    // A fresh session reads the file again, which shows that the deletion was saved too.
    TLumMapiSession later;
    later.Logon(QString(), false);
    EXPECT_EQ(ServiceCount(later), 0);
}

TEST_F(LumMapiSessionTest, TheServiceNameFollowsTheFilesFormat)
{
    QTemporaryDir dir;
    // A header with the magic and the format version at offset 10 is enough to tell them apart.
    auto header = [](quint16 version) {
        QByteArray bytes(512, '\0');
        // Replaces four bytes by four, so the header keeps its 512 bytes.
        bytes.replace(0, 4, "!BDN");
        // The version is stored low byte first: 23 gives 0x17 at offset 10 and 0 at offset 11.
        bytes[10] = char(version & 0xFF);
        bytes[11] = char(version >> 8);
        return bytes;
    };
    // Two versions for each service name, then two ways to be refused: the right magic with
    // version 3, and a file without the magic.
    const struct
    {
        const char *File;
        QByteArray Bytes;
        const char16_t *Service; // nullptr: refused
    } cases[] = {
        {"ansi14.pst", header(14), u"MSPST MS"},     {"ansi15.pst", header(15), u"MSPST MS"},
        {"unicode23.pst", header(23), u"MSUPST MS"}, {"unicode36.pst", header(36), u"MSUPST MS"},
        {"unknown.pst", header(3), nullptr},         {"notapst.pst", QByteArray(600, 'x'), nullptr},
    };
    TLumMapiSession session;
    session.Logon(QString(), false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.File);
        const QString path = dir.filePath(QString::fromLatin1(c.File));
        LumTest::WriteFileBytes(path, c.Bytes);
        if (!c.Service) {
            EXPECT_THROW(session.AddPstFile(path, QString()), EMapiError);
            continue;
        }
        const QByteArray uid = session.AddPstFile(path, QString());
        EXPECT_EQ(session.OpenProviderProfileSection(uid).Text(Mapi::PR_SERVICE_NAME),
                  QString::fromUtf16(c.Service));
    }
    EXPECT_THROW(session.AddPstFile(dir.filePath(u"missing.pst"_s), QString()), EMapiError);
    // Six cases less the two refused make four; the missing file added none either. A refused file
    // must leave no service behind.
    EXPECT_EQ(ServiceCount(session), 4);
}

TEST_F(LumMapiSessionTest, OtherProfilesOfTheFileAreKeptWhenOneChanges)
{
    // Writes the profile file directly, before a session exists, so that both profiles are there
    // from the start.
    TLumMapiProfiles profiles;
    profiles.DefaultProfile = u"Work"_s;
    profiles.Profiles.append({u"Work"_s, {}});
    profiles.Profiles.append(
        {u"Home"_s, {{QByteArray(16, '\x11'), u"MSUPST MS"_s, u"Old"_s, u"/nowhere/old.pst"_s}}});
    profiles.Save(TLumMapiProfiles::DefaultFileName());

    TLumMapiSession session;
    EXPECT_EQ(session.DefaultProfile(), u"Work"_s);
    EXPECT_EQ(session.Profiles(), (QStringList{u"Work"_s, u"Home"_s}));
    // The empty name now leads to Work, the default named in the file, instead of Outlook.
    session.Logon(QString(), false);
    EXPECT_EQ(session.ProfileName(), u"Work"_s);
    session.AddPstFile(Sample("attachAndInline.pst"), u"A"_s);

    TLumMapiSession home2;
    // Logged on after the other session changed the file, so it sees the rewritten version. The
    // lower-case name finds the profile, and ProfileName returns the spelling in the file.
    home2.Logon(u"home"_s, false);
    EXPECT_EQ(home2.ProfileName(), u"Home"_s);
    EXPECT_EQ(home2.OpenProviderProfileSection(QByteArray(16, '\x11')).Text(Mapi::PR_PST_PATH),
              u"/nowhere/old.pst"_s);
    // The file of a service may be gone: opening its store says so.
    EXPECT_THROW(home2.OpenDefaultMsgStore(), EMapiError);

    // A profile file that cannot be parsed is an error at Logon; the session does not fall back to
    // the built-in default profile.
    LumTest::WriteFileBytes(TLumMapiProfiles::DefaultFileName(), "{ not json");
    TLumMapiSession broken;
    EXPECT_THROW(broken.Logon(QString(), false), EMapiError);
}

// A file takes one writer: within a session a store open for writing is handed out again, for
// reading too, so that readers see what was written and a second writer never collides.
TEST_F(LumMapiSessionTest, AStoreOpenForWritingIsSharedWithinTheSession)
{
    const QString pst = home.Path() + u"/shared.pst"_s;
    CreatePstFile(pst, u"Shared"_s);
    TLumMapiSession session;
    session.Logon(QString(), false);
    // The store's entry id is derived from the service uid, so the profile section need not be
    // read for it.
    const QByteArray id = MapiStoreEntryId(session.AddPstFile(pst, u"Shared"_s));
    std::shared_ptr<TLumMapiStore> writer = session.OpenMsgStore(id, true);
    EXPECT_FALSE(writer->IsReadOnly());
    // Comparing shared pointers compares addresses: the same store object has to come back, not an
    // equal one.
    EXPECT_EQ(session.OpenMsgStore(id, true), writer);
    std::shared_ptr<TLumMapiStore> reader = session.OpenMsgStore(id);
    EXPECT_EQ(reader, writer);
    std::unique_ptr<TLumMapiMessage> m
        = writer->OpenFolderByType(Mapi::fkIpmSubtree)->CreateMessage(u"IPM.Note"_s);
    m->Props().SetText(Mapi::PR_SUBJECT, u"seen"_s);
    m->SaveChanges();
    EXPECT_EQ(reader->OpenFolderByType(Mapi::fkIpmSubtree)->MessageCount(), 1);
    // Another session is another program here: it cannot write while this one does.
    TLumMapiSession other;
    other.Logon(QString(), false);
    EXPECT_THROW(other.OpenMsgStore(id, true), EMapiError);
    // The session must not keep the store alive by itself. Once these handles are gone, its next
    // open is read-only again and the other session may write.
    writer.reset();
    reader.reset();
    m.reset();
    // This store is a temporary and is released at the end of the statement, before the other
    // session opens the file for writing.
    EXPECT_TRUE(session.OpenMsgStore(id)->IsReadOnly());
    EXPECT_FALSE(other.OpenMsgStore(id, true)->IsReadOnly());
}
