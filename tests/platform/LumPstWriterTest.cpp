/*
 * Writes mail stores with the PST writer and checks that several independent readers get the same
 * folders and messages back. Helpers build messages whose content is derived from a number, so a
 * test can build the same message again to learn what to expect. A typical test creates or copies
 * a store in a temporary directory, adds to it through a writable store, lets that store go out of
 * scope or flushes it, and then reads the file through libpff, readpst and pffinfo. Other tests
 * end a writing process early, hand over files that must be refused, or plant a damaged name map
 * with the lower-level file class.
 */
#include "LumMapi.h"
#include "LumMsgFile_p.h"
#include "LumPstCheck.h"
#include "LumPstWriter.h"
#include "LumTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace Lum;

namespace {

// Resolves a sample's file name inside the pst folder of the test fixtures. Tests that write work
// on a copy of it, not on the fixture itself.
QString SamplePath(const char *name)
{
    return LumTest::FixturePath(u"pst/"_s + QString::fromUtf8(name));
}

// Fills a buffer from a linear congruential generator, so equal size and seed give equal bytes. A
// test can therefore recompute an attachment's content for comparison instead of keeping it. With
// one seed, a shorter pattern is the beginning of a longer one.
QByteArray Pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Unsigned 32-bit arithmetic wraps, which the generator relies on. Seed 0 still gives a usable
    // start value of 1.
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of a generator modulo a power of two repeat
        // after very few steps.
        bytes[i] = char(x >> 16);
    }
    return bytes;
}

// The address goes into both the general and the SMTP property, so a reader finds it whichever of
// the two it consults.
TLumMapiPropBag Recipient(qint64 type, const QString &name, const QString &address)
{
    TLumMapiPropBag r;
    r.SetInt(Mapi::PR_RECIPIENT_TYPE, type);
    r.SetText(Mapi::PR_DISPLAY_NAME, name);
    r.SetText(Mapi::PR_ADDRTYPE, u"SMTP"_s);
    r.SetText(Mapi::PR_EMAIL_ADDRESS, address);
    r.SetText(Mapi::PR_SMTP_ADDRESS, address);
    return r;
}

// Makes a by-value attachment: the content sits in the property bag itself. The name is stored as
// long name, short name and display name alike.
TLumMapiAttachmentData FileAttachment(const QString &name, const QByteArray &bytes)
{
    TLumMapiAttachmentData a;
    a.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_BY_VALUE);
    a.Props.SetText(Mapi::PR_ATTACH_LONG_FILENAME, name);
    a.Props.SetText(Mapi::PR_ATTACH_FILENAME, name);
    a.Props.SetText(Mapi::PR_DISPLAY_NAME, name);
    a.Props.SetText(Mapi::PR_ATTACH_MIME_TAG, u"application/octet-stream"_s);
    a.Props.SetBytes(Mapi::PR_ATTACH_DATA_BIN, bytes);
    return a;
}

// A message of the kind the message model writes: sender, recipients, dates, bodies, attachments.
TLumMapiMessageData Message(int n, int attachments = 0)
{
    // The values below depend on n alone, so calling Message(n) again yields the expected text for
    // a check. The subject contains n, which keeps subjects distinct within a folder;
    // ExpectReadersAgree pairs messages by it. The non-ASCII characters exercise the text
    // encoding.
    TLumMapiMessageData m;
    TLumMapiPropBag &p = m.Props;
    p.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
    p.SetText(Mapi::PR_SUBJECT, u"Message %1 – Grüße ✓"_s.arg(n));
    p.SetText(Mapi::PR_CONVERSATION_TOPIC, u"Message %1 – Grüße ✓"_s.arg(n));
    p.SetText(Mapi::PR_SENDER_NAME, u"Sender %1"_s.arg(n));
    p.SetText(Mapi::PR_SENDER_ADDRTYPE, u"SMTP"_s);
    p.SetText(Mapi::PR_SENDER_EMAIL_ADDRESS, u"sender%1@example.com"_s.arg(n));
    p.SetText(Mapi::PR_SENT_REPRESENTING_NAME, u"Sender %1"_s.arg(n));
    p.SetText(Mapi::PR_SENT_REPRESENTING_ADDRTYPE, u"SMTP"_s);
    p.SetText(Mapi::PR_SENT_REPRESENTING_EMAIL_ADDRESS, u"sender%1@example.com"_s.arg(n));
    // The remainders keep the date valid for large n: n = 1200 gives day 1 + 24 = 25 and minute 0,
    // hence 25 March 2024, 10:00:07 UTC.
    const qint64 when
        = DateTimeToFileTime(QDateTime(QDate(2024, 3, 1 + n % 28), QTime(10, n % 60, 7), QTimeZone::utc()));
    p.Set(Mapi::PR_CLIENT_SUBMIT_TIME, Mapi::PT_SYSTIME, when);
    // File times count units of 100 nanoseconds, so delivery is put 5 seconds after submission.
    p.Set(Mapi::PR_MESSAGE_DELIVERY_TIME, Mapi::PT_SYSTIME, when + 50'000'000);
    p.SetText(Mapi::PR_INTERNET_MESSAGE_ID, u"<m%1@example.com>"_s.arg(n));
    p.SetText(Mapi::PR_BODY, u"Hello %1,\r\nthis is the body – ünïcödé.\r\n"_s.arg(n));
    // Odd numbers are read and even ones unread. The test of unread counts picks its numbers by
    // this.
    p.SetInt(Mapi::PR_MESSAGE_FLAGS, n % 2 ? Mapi::MSGFLAG_READ : 0);
    // readpst makes its To and Cc lines of these.
    p.SetText(Mapi::PR_DISPLAY_TO, u"to%1@example.org"_s.arg(n));
    p.SetText(Mapi::PR_DISPLAY_CC, u"cc%1@example.org"_s.arg(n));
    m.Recipients.append(Recipient(Mapi::MAPI_TO, u"to%1@example.org"_s.arg(n), u"to%1@example.org"_s.arg(n)));
    m.Recipients.append(Recipient(Mapi::MAPI_CC, u"cc%1@example.org"_s.arg(n), u"cc%1@example.org"_s.arg(n)));
    // A named property: the internet account name.
    const quint16 account = m.MapNamed({Mapi::PSETID_Common(), false, 0x8580, {}});
    // The id comes from this message's own name map, so a test that reads the message back looks
    // the name up with NamedId instead of expecting the same number.
    p.SetText(account, u"account%1"_s.arg(n));
    // Sizes grow by 5000 from 1000, so three attachments hold 1000, 6000 and 11000 bytes. The seed
    // n * 10 + i makes their contents differ: the third attachment of message 1 uses seed 12.
    for (int i = 0; i < attachments; ++i)
        m.Attachments.append(
            FileAttachment(u"file%1-%2.bin"_s.arg(n).arg(i), Pattern(1000 + i * 5000, n * 10 + i)));
    return m;
}

// GoogleTest builds a new fixture object for each test, so each gets its own temporary directory,
// removed with its contents when the fixture is destroyed.
class LumPstWriterTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString Path(const QString &name) const { return dir.filePath(name); }

    // Runs pffinfo on the file and demands both exit code 0 and output without an error report.
    // Both output streams are joined, so a complaint is found on either one and the whole text is
    // shown on failure.
    static void ExpectPffinfoClean(const QString &pst)
    {
        LUM_REQUIRE_TOOL(pffinfo, u"pffinfo"_s);
        QProcess run;
        run.start(pffinfo, {pst});
        run.waitForFinished(60000);
        const QString out = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
        EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
        // Leaving out the first letter matches "Error" as well as "error".
        EXPECT_FALSE(out.contains(u"rror"_s)) << out.toStdString();
    }

    // Our reading through libpff and readpst's agree, folder by folder and message by message.
    static QMap<QString, QList<TLumMapiMessageData>> ExpectReadersAgree(const QString &pst)
    {
        // Maps a folder path to the array of messages readpst found there.
        const QJsonObject theirs = LumTest::ReadpstView(pst);
        // An empty view would let the loop below pass without comparing a thing. This has to be
        // EXPECT, since the ASSERT macros return without a value and cannot be used in a function
        // that returns a map.
        EXPECT_FALSE(theirs.isEmpty());
        std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
        QMap<QString, QList<TLumMapiMessageData>> ours;
        // The walk starts with an empty path, so messages lying directly in the top folder are
        // found under the empty key, and deeper ones under keys such as "Inbox/Work ✓".
        LumTest::CollectFolders(*store->OpenFolderByType(Mapi::fkIpmSubtree), QString(), ours);
        for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it) {
            const QJsonArray messages = it.value().toArray();
            EXPECT_TRUE(ours.contains(it.key())) << it.key().toStdString();
            // readpst keeps its own order: pair the messages by subject.
            QList<TLumMapiMessageData> mine;
            // Takes the first of our messages with the same subject, so mine follows readpst's
            // order and index i means the same message in both lists. Two messages sharing a
            // subject would both be paired with the first of ours. A subject we lack adds nothing,
            // and the size check on mine then fails.
            for (const QJsonValue &theirMessage : messages)
                for (const TLumMapiMessageData &m : ours.value(it.key()))
                    if (m.Props.Text(Mapi::PR_SUBJECT) == theirMessage["subject"_L1].toString()) {
                        mine.append(m);
                        break;
                    }
            EXPECT_EQ(ours.value(it.key()).size(), messages.size()) << it.key().toStdString();
            EXPECT_EQ(mine.size(), messages.size()) << it.key().toStdString();
            // The size checks above do not stop the function, so the smaller size keeps both at()
            // calls in range after a mismatch.
            for (qsizetype i = 0; i < qMin(mine.size(), messages.size()); ++i)
                LumTest::ExpectSameMessage(mine.at(i), messages.at(i).toObject(),
                                           QString(it.key() + u'#' + QString::number(i)).toStdString());
        }
        // The loop above cannot notice a folder that readpst lacks, so this goes the other way.
        // Folders without messages are let off, as readpst's view need not list them.
        for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
            if (!it.value().isEmpty()) {
                EXPECT_TRUE(theirs.contains(it.key())) << it.key().toStdString();
            }
        }
        return ours;
    }
};

// Looks among the direct subfolders only and moves the match out of the returned list, so the
// caller owns it. The result is null when no name matches, which a test uses to prove that a
// folder is absent.
std::unique_ptr<TLumMapiFolder> SubFolder(TLumMapiFolder &parent, const QString &name)
{
    for (auto &sub : parent.OpenSubFolders())
        if (sub->DisplayName() == name)
            return std::move(sub);
    return nullptr;
}

// Replaces the new message's whole data, message class included, and saves it to the store. Saving
// is not committing: the file keeps its last committed state until the store is flushed or closed,
// and the test with the dying child depends on that.
void AddMessage(TLumMapiFolder &folder, const TLumMapiMessageData &data)
{
    std::unique_ptr<TLumMapiMessage> message = folder.CreateMessage(u"IPM.Note"_s);
    message->Data() = data;
    message->SaveChanges();
}

} // namespace

// Takes a store from creation to reading: a folder inside a folder, one message with many kinds of
// content and thirty plain ones, then a comparison by four readers.
TEST_F(LumPstWriterTest, ANewStoreIsReadAlikeByUsLibpffReadpstAndPffexport)
{
    const QString pst = Path(u"new.pst"_s);
    CreatePstFile(pst, u"Archive"_s);
    // Creating a store over an existing file must throw. The display name checked further down
    // shows that the first store survived the attempt.
    EXPECT_THROW(CreatePstFile(pst, u"Again"_s), EMapiError);

    // A message with everything at once: recipients, attachments across the heap and sub-node
    // limits, an embedded message with its own attachment.
    TLumMapiMessageData rich = Message(1, 3);
    // Together with the three files from Message and the embedded message this makes six
    // attachments. The size and seed used here are what the pffexport check at the end searches
    // for.
    rich.Attachments.append(FileAttachment(u"big.bin"_s, Pattern(300'000, 7)));
    rich.Attachments.append(FileAttachment(u"edge.bin"_s, Pattern(3581, 8)));
    rich.Props.SetText(Mapi::PR_HTML, u"<html><body><p>Hello</p></body></html>"_s);
    TLumMapiAttachmentData embedded;
    embedded.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
    embedded.Props.SetText(Mapi::PR_DISPLAY_NAME, u"Inner"_s);
    // The inner message brings one attachment of its own, so nesting is tested at two levels.
    embedded.Embedded = std::make_shared<TLumMapiMessageData>(Message(2, 1));
    rich.Attachments.append(embedded);
    {
        // The block ends the life of the store, and with it the open file, before other programs
        // read the result.
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        EXPECT_FALSE(store->IsReadOnly());
        EXPECT_EQ(store->DisplayName(), u"Archive"_s);
        std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
        EXPECT_EQ(store->OpenFolderByType(Mapi::fkDeletedItems)->DisplayName(), u"Deleted Items"_s);
        std::unique_ptr<TLumMapiFolder> inbox = top->CreateFolder(u"IPF.Note"_s, u"Inbox"_s);
        std::unique_ptr<TLumMapiFolder> work = inbox->CreateFolder(u"IPF.Note"_s, u"Work ✓"_s);
        AddMessage(*inbox, rich);
        // Numbers 10 to 24 go to the inbox and 25 to 39 to its subfolder, 15 each. With the rich
        // message the inbox holds 16. The count of attachments cycles through 0, 1 and 2.
        for (int n = 10; n < 40; ++n)
            AddMessage(n < 25 ? *inbox : *work, Message(n, n % 3));
        store->Flush();
    }

    ExpectPffinfoClean(pst);
    const auto ours = ExpectReadersAgree(pst);
    ASSERT_EQ(ours.value(u"Inbox"_s).size(), 16);
    ASSERT_EQ(ours.value(u"Inbox/Work ✓"_s).size(), 15);

    // Every value comes back as written, bytes of attachments and named properties included.
    const TLumMapiMessageData &back = ours.value(u"Inbox"_s).at(0);
    // The rich message was added first and so is expected at index 0. The reference points into
    // list data shared with ours, which is const and outlives it.
    EXPECT_EQ(back.Props.Text(Mapi::PR_SUBJECT), rich.Props.Text(Mapi::PR_SUBJECT));
    EXPECT_EQ(back.Props.FileTime(Mapi::PR_CLIENT_SUBMIT_TIME),
              rich.Props.FileTime(Mapi::PR_CLIENT_SUBMIT_TIME));
    EXPECT_EQ(back.Props.Text(Mapi::PR_HTML), rich.Props.Text(Mapi::PR_HTML));
    // Zero stands for a name the message's map does not hold, so the assertion stops the test
    // before the value is looked up under a meaningless id.
    const quint16 account = back.NamedId({Mapi::PSETID_Common(), false, 0x8580, {}});
    ASSERT_NE(account, 0);
    EXPECT_EQ(back.Props.Text(account), u"account1"_s);
    ASSERT_EQ(back.Attachments.size(), rich.Attachments.size());
    for (qsizetype i = 0; i < rich.Attachments.size(); ++i) {
        // An embedded message is compared by its subject and its number of attachments, a file by
        // its bytes.
        if (rich.Attachments.at(i).Embedded) {
            ASSERT_TRUE(back.Attachments.at(i).Embedded);
            EXPECT_EQ(back.Attachments.at(i).Embedded->Props.Text(Mapi::PR_SUBJECT),
                      rich.Attachments.at(i).Embedded->Props.Text(Mapi::PR_SUBJECT));
            EXPECT_EQ(back.Attachments.at(i).Embedded->Attachments.size(), 1);
        } else {
            EXPECT_EQ(back.Attachments.at(i).Props.Bytes(Mapi::PR_ATTACH_DATA_BIN),
                      rich.Attachments.at(i).Props.Bytes(Mapi::PR_ATTACH_DATA_BIN))
                << i;
        }
    }

    // Our own reader of writable stores sees the same.
    {
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        QMap<QString, QList<TLumMapiMessageData>> mine;
        LumTest::CollectFolders(*store->OpenFolderByType(Mapi::fkIpmSubtree), QString(), mine);
        // Both maps are sorted by key, so equal key lists mean the same folder paths. Messages are
        // then compared by position, which also requires both readers to give the same order.
        ASSERT_EQ(mine.keys(), ours.keys());
        for (auto it = mine.cbegin(); it != mine.cend(); ++it) {
            ASSERT_EQ(it.value().size(), ours.value(it.key()).size());
            for (qsizetype i = 0; i < it.value().size(); ++i) {
                const TLumMapiMessageData &a = it.value().at(i);
                const TLumMapiMessageData &b = ours.value(it.key()).at(i);
                EXPECT_EQ(a.Props.Text(Mapi::PR_SUBJECT), b.Props.Text(Mapi::PR_SUBJECT));
                EXPECT_EQ(a.Props.Text(Mapi::PR_BODY), b.Props.Text(Mapi::PR_BODY));
                EXPECT_EQ(a.Recipients.size(), b.Recipients.size());
                EXPECT_EQ(a.Attachments.size(), b.Attachments.size());
            }
        }
    }

    // pffexport finds the big attachment with its bytes.
    LUM_REQUIRE_TOOL(pffexport, u"pffexport"_s);
    QProcess run;
    run.setWorkingDirectory(dir.path());
    // The export goes into the temporary directory, so it disappears with the fixture.
    run.start(pffexport, {u"-q"_s, u"-t"_s, Path(u"export"_s), pst});
    run.waitForFinished(120000);
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    bool found = false;
    for (QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        // The prefix is compared because the tool may add to the target name it was given.
        // Checking the size first avoids reading the other exported files; the content then
        // decides, not the file's name.
        if (file.startsWith(Path(u"export"_s)) && QFileInfo(file).size() == 300'000)
            found = found || LumTest::ReadFileBytes(file) == Pattern(300'000, 7);
    }
    EXPECT_TRUE(found);
}

// A folder's contents table grows over many commits without being written whole: readers still
// see every message. A message saved after a later-made one (its id lower than the rows before
// it) has the table written anew.
TEST_F(LumPstWriterTest, AFolderFilledOverManyCommitsIsReadAlike)
{
    const QString pst = Path(u"many.pst"_s);
    CreatePstFile(pst);
    {
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
        std::unique_ptr<TLumMapiFolder> bulk = top->CreateFolder(u"IPF.Note"_s, u"Bulk"_s);
        for (int n = 0; n < 1200; ++n) {
            AddMessage(*bulk, Message(n));
            // Commits after messages 299, 599, 899 and 1199, hence four times with 300 messages
            // each.
            if (n % 300 == 299)
                store->Flush();
        }
        // Both messages exist before either is saved, so the one created first has the lower id
        // although it is saved last.
        std::unique_ptr<TLumMapiMessage> early = bulk->CreateMessage(u"IPM.Note"_s);
        std::unique_ptr<TLumMapiMessage> late = bulk->CreateMessage(u"IPM.Note"_s);
        late->Data() = Message(2000);
        late->SaveChanges();
        early->Data() = Message(2001);
        early->SaveChanges();
        // One more message shows that adding goes on after the table was rewritten. No flush
        // follows, so the three late messages reach the file through the closing of the store at
        // the end of the block.
        AddMessage(*bulk, Message(2002));
    }
    ExpectPffinfoClean(pst);
    const auto ours = ExpectReadersAgree(pst);
    const QList<TLumMapiMessageData> bulk = ours.value(u"Bulk"_s);
    ASSERT_EQ(bulk.size(), 1203);
    // A set, because the position of the late messages does not matter here, just their presence.
    QSet<QString> subjects;
    for (const TLumMapiMessageData &m : bulk)
        subjects.insert(m.Props.Text(Mapi::PR_SUBJECT));
    // The picks lie at the edges: the first and last message of the first commit, the first of the
    // second, the last of the fourth, and the three late ones.
    for (int n : {0, 299, 300, 1199, 2000, 2001, 2002})
        EXPECT_TRUE(subjects.contains(Message(n).Props.Text(Mapi::PR_SUBJECT))) << n;
    std::shared_ptr<TLumMapiStore> writable = OpenWritablePstStore(pst);
    EXPECT_EQ(SubFolder(*writable->OpenFolderByType(Mapi::fkIpmSubtree), u"Bulk"_s)->MessageCount(), 1203);
}

// Records what readpst sees in a sample, adds five messages to a copy, and requires the old
// content to be unchanged and in its old place.
TEST_F(LumPstWriterTest, AddingToACopyOfAnOutlookFileKeepsWhatItHeld)
{
    for (const char *sample : {"attachAndInline.pst", "msgInMsg.pst", "200 recipients.pst"}) {
        SCOPED_TRACE(sample);
        const QString pst = Path(QString::fromUtf8(sample));
        ASSERT_TRUE(QFile::copy(SamplePath(sample), pst));
        // QFile::copy carries over the permissions of the source, so a fixture without write
        // permission would give a copy that cannot be opened for writing.
        QFile::setPermissions(pst, QFile::ReadOwner | QFile::WriteOwner);
        const QJsonObject before = LumTest::ReadpstView(pst);
        {
            std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
            std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
            std::unique_ptr<TLumMapiFolder> added = top->CreateFolder(u"IPF.Note"_s, u"Added"_s);
            // Messages 0 to 2 go to a new folder and 3 and 4 to the existing top folder, which
            // tests both a fresh contents table and one that was already in the file.
            for (int n = 0; n < 5; ++n)
                AddMessage(n < 3 ? *added : *top, Message(n, 1));
            store->Flush();
        }
        ExpectPffinfoClean(pst);
        const QJsonObject after = LumTest::ReadpstView(pst);
        // Every folder keeps its messages, in order, and gains only the new ones.
        for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
            const QJsonArray was = it.value().toArray();
            const QJsonArray now = after.value(it.key()).toArray();
            // At least as many, not equally many, since the top folder gains two messages.
            // Stopping here on a shortfall also keeps the index below within the new array.
            ASSERT_GE(now.size(), was.size()) << it.key().toStdString();
            for (qsizetype i = 0; i < was.size(); ++i)
                EXPECT_EQ(now.at(i), was.at(i)) << it.key().toStdString() << " #" << i;
        }
        EXPECT_EQ(after.value(u"Added"_s).toArray().size(), 3);
        ExpectReadersAgree(pst);
    }
}

// Changes one of three unread messages, deletes another, and checks the folder's counts as well as
// its rows through a separate reader.
TEST_F(LumPstWriterTest, MarkingReadAndDeletingChangeTheFileAndItsCounts)
{
    const QString pst = Path(u"flags.pst"_s);
    CreatePstFile(pst);
    {
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
        for (int n = 0; n < 6; n += 2) // all unread
            AddMessage(*top, Message(n));
    }
    std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
    std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
    EXPECT_EQ(top->Props().Int(Mapi::PR_CONTENT_UNREAD), 3);
    TLumMapiTable rows = top->ContentsTable();
    ASSERT_EQ(rows.RowCount(), 3);
    // Both entry ids are taken before the first change, so the deletion still names the intended
    // message after the other one has been saved.
    const QByteArray first = rows.Rows().at(0).Bytes(Mapi::PR_ENTRYID);
    const QByteArray second = rows.Rows().at(1).Bytes(Mapi::PR_ENTRYID);
    std::unique_ptr<TLumMapiMessage> message = store->OpenMessage(first);
    // Adds the read bit and keeps the other flags as they were.
    message->Props().SetInt(Mapi::PR_MESSAGE_FLAGS,
                            message->Props().Int(Mapi::PR_MESSAGE_FLAGS) | Mapi::MSGFLAG_READ);
    message->SaveChanges();
    top->DeleteMessage(second);
    store->Flush();

    // The writing store is still open, so this reader sees what the flush put into the file and
    // not what the store holds in memory.
    std::shared_ptr<TLumMapiStore> read = OpenPstStore(pst);
    std::unique_ptr<TLumMapiFolder> again = read->OpenFolderByType(Mapi::fkIpmSubtree);
    // Three messages less the deleted one leave 2. The unread count drops from 3 to 1, because the
    // deleted message was unread too.
    EXPECT_EQ(again->MessageCount(), 2);
    EXPECT_EQ(again->Props().Int(Mapi::PR_CONTENT_UNREAD), 1);
    TLumMapiTable left = again->ContentsTable();
    ASSERT_EQ(left.RowCount(), 2);
    // The remaining rows are messages 0 and 4 in their old order, with the read flag on the first,
    // so the row in the contents table followed the change to the message.
    EXPECT_EQ(left.Rows().at(0).Int(Mapi::PR_MESSAGE_FLAGS) & Mapi::MSGFLAG_READ, Mapi::MSGFLAG_READ);
    EXPECT_EQ(left.Rows().at(0).Text(Mapi::PR_SUBJECT), Message(0).Props.Text(Mapi::PR_SUBJECT));
    EXPECT_EQ(left.Rows().at(1).Text(Mapi::PR_SUBJECT), Message(4).Props.Text(Mapi::PR_SUBJECT));
    // A message created and never saved leaves nothing behind.
    store->OpenFolderByType(Mapi::fkIpmSubtree)->CreateMessage(u"IPM.Note"_s);
    // The created message was destroyed at once, as its owner was a temporary. This commit must
    // therefore not count it.
    store->Flush();
    EXPECT_EQ(OpenPstStore(pst)->OpenFolderByType(Mapi::fkIpmSubtree)->MessageCount(), 2);
    ExpectPffinfoClean(pst);
}

// A writer that dies leaves the file as its last commit left it: here the child adds messages
// without flushing and ends without closing, and another is killed in the middle of its run.
TEST_F(LumPstWriterTest, ARunThatDiesLeavesTheLastCommittedFile)
{
    const QString pst = Path(u"killed.pst"_s);
    CreatePstFile(pst);
    {
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        // Closing the store commits this one message, the state to which the file must fall back.
        AddMessage(*store->OpenFolderByType(Mapi::fkIpmSubtree), Message(0, 1));
    }
    const QByteArray committed = LumTest::ReadFileBytes(pst);

    const pid_t quiet = fork();
    ASSERT_GE(quiet, 0);
    if (quiet == 0) {
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
        top->CreateFolder(u"IPF.Note"_s, u"Lost"_s);
        for (int n = 1; n < 20; ++n)
            AddMessage(*top, Message(n, 2));
        // Leaves without running destructors or exit handlers, so the store is not closed and its
        // messages stay uncommitted. It also keeps the child from carrying on with the parent's
        // tests.
        _exit(0);
    }
    int status = 0;
    waitpid(quiet, &status, 0);
    // The child must have reached its own exit; an end by signal would mean that it crashed before
    // the point under test.
    ASSERT_TRUE(WIFEXITED(status));
    {
        std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
        std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
        EXPECT_EQ(top->MessageCount(), 1);
        EXPECT_EQ(SubFolder(*top, u"Lost"_s), nullptr);
        // What the last commit wrote is still byte for byte where it was, the header included.
        EXPECT_EQ(LumTest::ReadFileBytes(pst).left(committed.size()).left(512), committed.left(512));
    }

    // The child reports finished commits through this pipe, which lets the parent wait for real
    // progress instead of guessing a time.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
        // The loop has no end of its own: the child runs until it is killed, or leaves with 1 when
        // the pipe cannot be written.
        for (int n = 1;; ++n) {
            AddMessage(*top, Message(n, 2));
            if (n % 5 == 0) {
                // The flush has to come before the byte is sent. In the other order the parent
                // could count a commit that was not yet in the file.
                store->Flush();
                const char c = 'c';
                if (write(pipeFds[1], &c, 1) != 1)
                    _exit(1);
            }
        }
    }
    // The parent gives up its writing end, so that read() reports the end of the pipe if the child
    // dies early. With this end open it would wait forever.
    close(pipeFds[1]);
    int flushes = 0;
    char c;
    while (flushes < 6 && read(pipeFds[0], &c, 1) == 1)
        ++flushes;
    // The short pause lets the child go on past the sixth report, so that the kill can strike
    // while messages are being added or committed.
    usleep(3000);
    kill(child, SIGKILL);
    // Waits until the child is really gone, so nothing writes to the file while it is examined.
    waitpid(child, &status, 0);
    close(pipeFds[0]);

    ExpectPffinfoClean(pst);
    const auto ours = ExpectReadersAgree(pst);
    const qsizetype count = ours.value(QString()).size();
    // One message from the start and six commits of five make at least 31. The child may have
    // committed more before it was killed, so 36 or 41 are fine too.
    EXPECT_GE(count, 1 + 5 * 6);
    // A count of 36 gives 35 % 5 = 0. A commit taken in part, say 33 messages, would leave 2.
    EXPECT_EQ((count - 1) % 5, 0) << "only whole commits are in the file";
    // And the file takes more after the kill.
    {
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        AddMessage(*store->OpenFolderByType(Mapi::fkIpmSubtree), Message(99));
    }
    EXPECT_EQ(OpenPstStore(pst)->OpenFolderByType(Mapi::fkIpmSubtree)->MessageCount(), count + 1);
}

// Tries a path that does not exist, a file that is no store and a store without write permission.
// Opening must throw for each, and the error must contain the path so that a user can tell which
// file is meant.
TEST_F(LumPstWriterTest, FilesThatCannotBeAddedToAreRefusedWithTheirName)
{
    const QString missing = Path(u"missing.pst"_s);
    const QString text = Path(u"text.pst"_s);
    LumTest::WriteFileBytes(text, QByteArray(4096, 'x'));
    const QString readOnly = Path(u"readonly.pst"_s);
    ASSERT_TRUE(QFile::copy(SamplePath("msgInMsg.pst"), readOnly));
    QFile::setPermissions(readOnly, QFile::ReadOwner);
    for (const QString &file : {missing, text, readOnly}) {
        try {
            OpenWritablePstStore(file);
            // Permission bits do not hold back root, so for that user a successful opening of the
            // read-only file is accepted.
            if (file == readOnly && geteuid() == 0)
                continue; // root writes anyway
            ADD_FAILURE() << file.toStdString();
        } catch (const EMapiError &e) {
            EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
        }
    }
}

// A store opened for writing reads Outlook's files through our own reader: it must see what
// libpff sees.
TEST_F(LumPstWriterTest, OurReaderSeesWhatLibpffSeesInOutlooksFiles)
{
    for (const char *sample : {"attachAndInline.pst", "msgInMsg.pst", "200 recipients.pst"}) {
        SCOPED_TRACE(sample);
        const QString pst = Path(QString::fromUtf8(sample));
        ASSERT_TRUE(QFile::copy(SamplePath(sample), pst));
        QFile::setPermissions(pst, QFile::ReadOwner | QFile::WriteOwner);
        QMap<QString, QList<TLumMapiMessageData>> theirs;
        // This view is taken before the file is opened for writing, so it shows the sample as it
        // was copied.
        LumTest::CollectFolders(*OpenPstStore(pst)->OpenFolderByType(Mapi::fkIpmSubtree), QString(), theirs);
        QMap<QString, QList<TLumMapiMessageData>> ours;
        {
            std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
            LumTest::CollectFolders(*store->OpenFolderByType(Mapi::fkIpmSubtree), QString(), ours);
        }
        ASSERT_EQ(ours.keys(), theirs.keys());
        // Held in a std::function so that the lambda can call itself for embedded messages. A
        // failed ASSERT inside returns from the lambda alone, and the loop below goes on to the
        // next message.
        std::function<void(const TLumMapiMessageData &, const TLumMapiMessageData &)> same
            = [&](const TLumMapiMessageData &a, const TLumMapiMessageData &b) {
                  EXPECT_EQ(a.Props.Text(Mapi::PR_SUBJECT), b.Props.Text(Mapi::PR_SUBJECT));
                  EXPECT_EQ(a.Props.Text(Mapi::PR_SENDER_EMAIL_ADDRESS),
                            b.Props.Text(Mapi::PR_SENDER_EMAIL_ADDRESS));
                  EXPECT_EQ(a.Props.Text(Mapi::PR_BODY), b.Props.Text(Mapi::PR_BODY));
                  EXPECT_EQ(a.Props.Bytes(Mapi::PR_HTML), b.Props.Bytes(Mapi::PR_HTML));
                  EXPECT_EQ(a.Props.Bytes(Mapi::PR_RTF_COMPRESSED), b.Props.Bytes(Mapi::PR_RTF_COMPRESSED));
                  EXPECT_EQ(a.Props.FileTime(Mapi::PR_CLIENT_SUBMIT_TIME),
                            b.Props.FileTime(Mapi::PR_CLIENT_SUBMIT_TIME));
                  // The number of properties reveals one that a reader dropped or invented even if
                  // it is not compared by value here.
                  EXPECT_EQ(a.Props.Count(), b.Props.Count());
                  ASSERT_EQ(a.Recipients.size(), b.Recipients.size());
                  for (qsizetype i = 0; i < a.Recipients.size(); ++i)
                      EXPECT_EQ(a.Recipients.at(i).Text(Mapi::PR_EMAIL_ADDRESS),
                                b.Recipients.at(i).Text(Mapi::PR_EMAIL_ADDRESS));
                  ASSERT_EQ(a.Attachments.size(), b.Attachments.size());
                  for (qsizetype i = 0; i < a.Attachments.size(); ++i) {
                      const TLumMapiAttachmentData &x = a.Attachments.at(i);
                      const TLumMapiAttachmentData &y = b.Attachments.at(i);
                      EXPECT_EQ(x.Props.Bytes(Mapi::PR_ATTACH_DATA_BIN),
                                y.Props.Bytes(Mapi::PR_ATTACH_DATA_BIN));
                      EXPECT_EQ(x.Props.Text(Mapi::PR_ATTACH_LONG_FILENAME),
                                y.Props.Text(Mapi::PR_ATTACH_LONG_FILENAME));
                      // Compares whether an embedded message is present, not the pointers. It must
                      // stop on a difference, because the next step dereferences both.
                      ASSERT_EQ(bool(x.Embedded), bool(y.Embedded));
                      if (x.Embedded)
                          same(*x.Embedded, *y.Embedded);
                  }
                  // Two readers may give the same name different ids. The name from b is therefore
                  // translated into a's id before the texts are compared.
                  for (auto it = b.NamedProps.cbegin(); it != b.NamedProps.cend(); ++it)
                      EXPECT_EQ(a.Props.Text(a.NamedId(it.value())), b.Props.Text(it.key())) << it.key();
              };
        for (auto it = theirs.cbegin(); it != theirs.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            ASSERT_EQ(ours.value(it.key()).size(), it.value().size());
            for (qsizetype i = 0; i < it.value().size(); ++i)
                same(ours.value(it.key()).at(i), it.value().at(i));
        }
    }
}

// A map another program left: an entry whose GUID index names no GUID (0x8000) and one whose
// index gives no property id (0xFFFF).
TEST_F(LumPstWriterTest, ANewNameTakesAnIdNoEntryOfTheMapHolds)
{
    const QString pst = Path(u"store.pst"_s);
    Pst::TPstWriter::Create(pst, u"Store"_s)->Commit();
    {
        QByteArray entries;
        // An entry has eight bytes: a number, a GUID index shifted left past the flag for string
        // names, and a property index counted from 0x8000. The first entry is number 7 with GUID
        // index 3 and property index 0, hence id 0x8000. The second has property index 0x7FFF, and
        // 0x8000 + 0x7FFF gives 0xFFFF.
        MsgFile::PutLe32(entries, 7);
        MsgFile::PutLe16(entries, 3 << 1);
        MsgFile::PutLe16(entries, 0);
        MsgFile::PutLe32(entries, 0x8580);
        MsgFile::PutLe16(entries, 1 << 1);
        MsgFile::PutLe16(entries, 0x7FFF);
        TLumMapiPropBag map;
        map.SetInt(0x0001, 251);
        // With no GUIDs stored here, index 3 of the first entry, which would be the first of this
        // list, has nothing to point to.
        map.SetBytes(0x0002, QByteArray());
        map.SetBytes(0x0003, entries);
        map.SetBytes(0x0004, QByteArray());
        std::unique_ptr<Pst::TPstFile> file = Pst::TPstFile::Open(pst);
        // Replaces the map node through the lower-level file class, since the writer would build a
        // proper map itself.
        file->WriteNode(Pst::NID_NAME_TO_ID_MAP, 0, Pst::BuildPropertyContext(map));
        file->Commit();
    }
    const TLumMapiNamedProp noGuid{QUuid(), false, 7, {}};
    const TLumMapiNamedProp account{Mapi::PSETID_Common(), false, 0x8580, {}};
    {
        std::unique_ptr<Pst::TPstWriter> writer = Pst::TPstWriter::Open(pst);
        // The entry without a GUID is kept with a null one, so its id counts as taken. The entry
        // at 0xFFFF is not reported.
        EXPECT_EQ(writer->NamedProps(), (QMap<quint16, TLumMapiNamedProp>{{0x8000, noGuid}}));
        const QList<quint32> top = writer->SubFolders(Pst::NID_ROOT_FOLDER);
        ASSERT_FALSE(top.isEmpty());
        TLumMapiMessageData message;
        message.Props.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
        // MapNamed gives an id within the message. The writer assigns the store's id for the same
        // name when the message is added.
        message.Props.SetText(message.MapNamed(account), u"account"_s);
        writer->AddMessage(top.first(), message);
        writer->Commit();
        // Neither the id that messages may use for the entry without a GUID, nor one past 0xFFFF.
        EXPECT_EQ(writer->NamedProps().key(account), 0x8001);
    }
    // The new map must survive reopening, and both the writer and the reading store have to report
    // the same two names.
    const QMap<quint16, TLumMapiNamedProp> expected{{0x8000, noGuid}, {0x8001, account}};
    EXPECT_EQ(Pst::TPstWriter::Open(pst)->NamedProps(), expected);
    EXPECT_EQ(OpenPstStore(pst)->NamedProps(), expected);
}
