// The Outlook and Exchange sources: real PST files read through the sources and judged against
// readpst, the refusal of writes to read-only stores, and the Exchange kind that only keeps its
// saved form here.
#include "uLumSourceMAPI.h"

#include "LumMapi.h"
#include "LumStoreJob.h"
#include "LumPstCheck.h"
#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "uLumActionJob.h"
#include "uLumActionLog.h"
#include "uLumMailMessage.h"
#include "uLumTargetSingleFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Renders a listing for failure messages, as in "Inbox = [a | b]; Inbox/Sub = [c]". QMap iterates
// by key, so the two sides of a failed comparison print their folders in the same order and can be
// read against each other.
std::string Describe(const QMap<QString, QStringList> &listing)
{
    QStringList out;
    for (auto it = listing.begin(); it != listing.end(); ++it)
        out << it.key() + u" = ["_s + it.value().join(u" | "_s) + u']';
    return out.join(u"; "_s).toStdString();
}

// Names below the fixtures' "pst/" folder. CopyFixture adds that prefix, so a new entry needs just
// the file name. The test that loops over them also reads a message straight from the top folder,
// so an added file must have one there.
const QStringList kPstFixtures{u"200 recipients.pst"_s, u"attachAndInline.pst"_s, u"msgInMsg.pst"_s};

// Folder path ("/" between names) -> sorted subjects of its messages, as readpst writes them out.
QMap<QString, QStringList> ReadPstListing(const QString &readpst, const QString &pst, const QString &outDir)
{
    // The -r switch makes readpst rebuild the folder tree as directories with one "mbox" file
    // each, which is the layout the script below walks; -q keeps it quiet and -o names the output
    // directory.
    QProcess p;
    p.start(readpst, {u"-r"_s, u"-q"_s, u"-o"_s, outDir, pst});
    // These are EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which
    // a function returning a listing cannot do. After a failed run the listing comes out empty or
    // partial, so callers assert that it is not empty.
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The script takes the directory from the first element of a JSON array in the file named by
    // its argument. Each key is a directory relative to that root. Subjects are decoded from their
    // MIME header form, so that they compare as plain text with the source's, and a missing one
    // counts as an empty string.
    const QString script = uR"(import sys, json, os, mailbox
from email.header import decode_header, make_header
root = json.load(open(sys.argv[1]))[0]
out = {}
for d, dirs, files in os.walk(root):
    if 'mbox' in files:
        rel = os.path.relpath(d, root)
        out[rel] = sorted(str(make_header(decode_header(m['Subject'] or ''))) for m in mailbox.mbox(os.path.join(d, 'mbox')))
print(json.dumps(out))
)"_s;
    // A reply that is not a JSON object turns into an empty object here, and so into an empty
    // listing.
    const QJsonObject read = LumTest::RunPythonPeer(script, outDir).toObject();
    QMap<QString, QStringList> listing;
    for (auto it = read.begin(); it != read.end(); ++it) {
        QStringList subjects;
        for (const QJsonValue &v : it.value().toArray())
            subjects << v.toString();
        // The subjects arrive already sorted by Python, by code point. SourceListing sorts its
        // side by UTF-16 unit; the two orders agree as long as no character needs a surrogate
        // pair.
        listing.insert(it.key(), subjects);
    }
    return listing;
}

// gtest builds a new fixture object for each test, so the home below is not shared between tests.
// Within one test it is, which matters to the tests that loop over several passes.
class MapiSourceTest : public ::testing::Test
{
protected:
    // A copy of a fixture in the test's home: the profile may name it, the fixture stays as it is.
    QString CopyFixture(const QString &name)
    {
        const QString copy = m_home.Path() + u'/' + name;
        // QFile::copy refuses to overwrite, and the looping tests copy the same fixture more than
        // once. Removing the old copy first also gives each pass an unchanged file.
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(LumTest::FixturePath(u"pst/"_s + name), copy));
        return copy;
    }

    LumTest::TScopedUserHome m_home;
};

// Every message of every folder, listed through the source as "folder path" -> subjects.
QMap<QString, QStringList> SourceListing(TLumSourceMailMAPIBase &source, TLumFoldersTree &tree)
{
    // A folder gets its key with its first reported subject, through operator[], so a folder that
    // reports none is absent from the result.
    QMap<QString, QStringList> listing;
    QString current;
    // The progress callback carries no folder path that is used here; the loop below sets
    // "current" before it processes a folder, and the callback files each subject under it. The
    // order of those two statements is therefore what ties a message to its folder.
    source.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &subject, TRunningStatus) {
        // The per-message step reports each message once more without its subject.
        if (!subject.isEmpty())
            listing[current] << subject;
    };
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
        // The tree joins names with a backslash while readpst's directories are joined with "/".
        // The replacement works on a copy of the string, so the node keeps its own path.
        current = QString(n->Info().FolderPath).replace(u'\\', u'/');
        source.ProcessFolder(n->Info(), TFolderProcessType::fptLoadHeaders);
    }
    // Sorted because the order of messages within a folder is not part of the comparison.
    for (QStringList &subjects : listing)
        subjects.sort();
    return listing;
}

TEST_F(MapiSourceTest, PstFilesReadThroughBothKindsMatchReadpst)
{
    // Gives the variable "readpst" the value that ReadPstListing later starts as the program.
    LUM_REQUIRE_TOOL(readpst, u"readpst"_s);
    // Both kinds derive from TLumSourceMailOutlookBase, which is why one body, working through
    // that base, can run them over the same files.
    for (const TSourceTargetItem kind :
         {TSourceTargetItem::stiMailSrcOutlookMapi, TSourceTargetItem::stiMailSrcOutlook}) {
        for (const QString &name : kPstFixtures) {
            SCOPED_TRACE(name.toStdString() + " kind " + std::to_string(int(kind)));
            const QString pst = CopyFixture(name);
            QTemporaryDir out;
            const QMap<QString, QStringList> expected = ReadPstListing(readpst, pst, out.path());
            // Without this check, two empty listings would compare as equal and the test would
            // prove nothing.
            ASSERT_FALSE(expected.isEmpty());

            auto made = CreateNewAction(kind);
            auto *source = dynamic_cast<TLumSourceMailOutlookBase *>(made.get());
            ASSERT_NE(source, nullptr);
            // A custom location makes the source read the file in Filename, so both options are
            // set before LoadFolders is given them.
            source->SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
            source->SourceOptions.Filename = pst;
            TLumFoldersTree tree;
            ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
            EXPECT_EQ(source->Log().ErrorsCount(), 0);
            // The folder listing above works without this step. The message walk and the download
            // further down run on the connection, so a failure to connect ends the test here.
            source->SetConnected(true);
            ASSERT_TRUE(source->Connected());
            QMap<QString, QStringList> listed = SourceListing(*source, tree);
            // readpst leaves out folders without messages.
            listed.removeIf([](const auto &entry) { return entry.value().isEmpty(); });
            // Writes out each logged error with its description, since the bare count checked
            // below would not tell what went wrong.
            for (int e = 0; e < source->Log().ErrorsCount(); ++e)
                ADD_FAILURE() << source->Log().GetError(e)->Error.toStdString() << ": "
                              << source->Log().GetError(e)->Description.toStdString();
            EXPECT_EQ(listed, expected) << Describe(listed) << " vs " << Describe(expected);
            EXPECT_EQ(source->Log().ErrorsCount(), 0);

            // Each message loads into the model by its key, the entry id as text.
            const std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
            // The store is opened here directly, beside the source, to get an entry id the source
            // did not supply. The table stands on its first row when it is fresh, so a row count
            // above zero is all that Row() needs.
            TLumMapiTable rows = store->OpenFolderByType(Mapi::fkIpmSubtree)->ContentsTable();
            ASSERT_GT(rows.RowCount(), 0);
            TLumMailMessage message;
            ASSERT_TRUE(
                source->DownloadMessage(MapiEntryIdToText(rows.Row().Bytes(Mapi::PR_ENTRYID)), message));
            // first() is the list with the smallest path. A parent's path sorts before those of
            // its children, so in these files it belongs to the top folder the row was taken from.
            EXPECT_TRUE(expected.first().contains(message.Headers.Subject))
                << message.Headers.Subject.toStdString();
            EXPECT_FALSE(source->DownloadMessage(QString(), message)) << "an empty key touches nothing";
            // Has to come before the profile is inspected: the check below expects no message
            // service to be left, and it is the disconnected source that has to have removed its
            // own.
            source->SetConnected(false);

            // The run took the file out of the profile again.
            TLumMapiSession session;
            session.Logon(QString(), false);
            EXPECT_EQ(session.MsgServiceTable().RowCount(), 0);
        }
    }
}

// Here the file is entered in the profile first and the source is given no file name, so its
// folders have to come from the profile's stores and be opened by the ids kept in the nodes.
TEST_F(MapiSourceTest, TheProfilesStoresAreListedAndReadByTheirEntryIds)
{
    const QString pst = CopyFixture(u"msgInMsg.pst"_s);
    {
        // The inner scope ends this session before the source opens one of its own, so what the
        // source finds must have been kept in the profile and not just in this session.
        TLumMapiSession session;
        session.Logon(QString(), false);
        session.AddPstFile(pst, u"Mine"_s);
    }
    TLumSourceMailOutlookMapi source;
    QStringList profiles;
    QString defaultProfile;
    source.LoadProfiles(profiles, defaultProfile);
    // The default name is returned apart from the list, and has to be one of the names in it.
    EXPECT_TRUE(profiles.contains(defaultProfile));

    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    TLumFolderNode *top = tree.GetFirst();
    // An empty tree has no first node, and the lines below dereference it.
    ASSERT_NE(top, nullptr);
    EXPECT_FALSE(top->Info().MsgStoreEntryIdW.isEmpty());
    EXPECT_FALSE(top->Info().EntryIdW.isEmpty());
    // A node has to carry its store's id as well as its own, because a profile may hold several
    // stores and a folder id alone would not say which one to open.
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
        EXPECT_EQ(n->Info().MsgStoreEntryIdW, top->Info().MsgStoreEntryIdW) << "every folder names its store";

    source.SetConnected(true);
    ASSERT_TRUE(source.Connected());
    const QMap<QString, QStringList> listed = SourceListing(source, tree);
    // SourceListing's keys have "/" in place of the backslash, yet the unchanged FolderPath finds
    // the entry, since the top node's path is a single name without a separator. A deeper folder
    // would need the same replacement.
    EXPECT_EQ(listed.value(top->Info().FolderPath), (QStringList{u"I have attachments!"_s}));
    EXPECT_EQ(source.Log().ErrorsCount(), 0);
}

// The Outlook source's default location: Outlook cannot be driven here, so the profile's stores
// are listed with all their folders, as readpst lists the file, and a job reads their messages.
TEST_F(MapiSourceTest, TheOutlookSourcesDefaultLocationListsAndReadsTheProfilesStores)
{
    LUM_REQUIRE_TOOL(readpst, u"readpst"_s);
    const QString pst = CopyFixture(u"attachAndInline.pst"_s);
    {
        // As the profile is the input here, the session that adds the file is closed before the
        // source starts.
        TLumMapiSession session;
        session.Logon(QString(), false);
        session.AddPstFile(pst, u"Mine"_s);
    }
    QTemporaryDir readpstOut;
    const QMap<QString, QStringList> expected = ReadPstListing(readpst, pst, readpstOut.path());
    ASSERT_FALSE(expected.isEmpty());
    // The sum over all folders is what the job's saved count is held against further down.
    qsizetype messages = 0;
    for (const QStringList &subjects : expected)
        messages += subjects.size();

    TLumSourceMailOutlook source;
    // Guards the premise of the test: the location is left at its default, and a changed default
    // would have it test something else unnoticed.
    ASSERT_EQ(source.SourceOptions.SourceLocation, TSourceLocation::slDefaultLocation);
    QStringList warnings;
    // Falling back to the profile's stores has to happen quietly, so texts reported with the
    // status "Warning" or "Error" are collected and other statuses are ignored.
    source.OnStatus = [&](TLumActionBase *, const QString &status, const QString &text) {
        if (status == u"Warning"_s || status == u"Error"_s)
            warnings << text;
    };
    TLumFoldersTree tree;
    // The last argument is true here, where the other calls in these tests pass false. The
    // comparison below still expects each folder with messages that readpst finds, at any depth.
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, true));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u" | "_s).toStdString();
    EXPECT_EQ(source.Log().ErrorsCount(), 0);
    source.SetConnected(true);
    ASSERT_TRUE(source.Connected());
    QMap<QString, QStringList> listed = SourceListing(source, tree);
    listed.removeIf([](const auto &entry) { return entry.value().isEmpty(); });
    EXPECT_EQ(listed, expected) << Describe(listed) << " vs " << Describe(expected);
    // Disconnects the first source before the job starts a second one on the same profile.
    source.SetConnected(false);

    TLumActionJob job;
    // AddChild returns an index and GetChild turns it into the action, which stays the job's;
    // "run" is a plain pointer into the job and is valid as long as the job is.
    auto *run = dynamic_cast<TLumSourceMailOutlook *>(
        job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcOutlook)));
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(LumTest::ChooseWholeTree(*run));
    const QString out = m_home.Path() + u"/out"_s;
    TLumTargetMailSingleFiles *target = LumTest::AddEmlTarget(*run, out);
    ASSERT_NE(target, nullptr);
    job.StartJob();
    // Each message has to be saved once: a folder left out lowers the count and a message taken
    // twice raises it.
    EXPECT_EQ(target->Log().Saved(), messages);
    EXPECT_EQ(run->Log().ErrorsCount(), 0);
    QStringList written;
    // The saved files are parsed again and not just counted. Their subjects are gathered over all
    // output folders, so this part checks what was written and not where.
    for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        TLumMailMessage message;
        ASSERT_TRUE(message.LoadMIME(it.next()));
        written << message.Headers.Subject;
    }
    written.sort();
    QStringList all;
    for (const QStringList &subjects : expected)
        all += subjects;
    // Joined sorted lists are not sorted as a whole: the folders [b, d] and [a, c] give b, d, a,
    // c. Hence the second sort before comparing.
    all.sort();
    EXPECT_EQ(written, all);
}

// Deleting moves the messages to Deleted Items on a PST we can write; when the file cannot be
// written (here another writer holds it), the store is read as it is and the deletion refused.
TEST_F(MapiSourceTest, AJobSavesThePstMessagesAndMovesThemToDeletedItemsWhenTheFileCanBeWritten)
{
    // The writable pass runs first and changes its PST. CopyFixture replaces the file at the start
    // of the next pass, so the held pass again begins with the message in its old place.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held by another writer" : "writable");
        const QString pst = CopyFixture(u"msgInMsg.pst"_s);
        // A copy takes over the permissions of its original, and a fixture may be read-only.
        // Without this the writable pass could be refused the deletion for a reason that has
        // nothing to do with a second writer.
        QFile::setPermissions(pst, QFile::ReadOwner | QFile::WriteOwner);
        // Taken before anything opens the copy, so that the held pass can show the file unchanged
        // byte for byte.
        const QByteArray before = LumTest::ReadFileBytes(pst);
        // Each pass writes to a folder of its own, so a message file left by the first pass cannot
        // affect how many the second one saves.
        const QString out = m_home.Path() + (held ? u"/out-held"_s : u"/out"_s);
        const QString jobFile = m_home.Path() + u"/pst.job"_s;
        {
            // This job is set up, saved and dropped. The run below loads it from the file, so the
            // options and the chosen folders also have to survive being saved.
            TLumActionJob job;
            auto *source = dynamic_cast<TLumSourceMailOutlookMapi *>(
                job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcOutlookMapi)));
            ASSERT_NE(source, nullptr);
            source->SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
            source->SourceOptions.Filename = pst;
            source->SourceOptions.DeleteMessages = true;
            TLumFoldersTree tree;
            ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
            // Marking the first node is enough: fsIncludeSubfolders extends the choice to
            // everything below it. The marks are made in this local tree, so they have to be in
            // place before Assign passes it to the source.
            tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
            tree.GetFirst()->Info().ProcessFolder = true;
            source->SourceFolders.Assign(tree);
            auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
                source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
            ASSERT_NE(target, nullptr);
            target->Options.TargetFolder = out;
            target->Options.TargetFileFormat = TFileFormat::ffSfEml;
            // Deletion is asked for on both sides, by DeleteMessages in the source's options and
            // by this flag on the target.
            target->DeleteSourceMessage = true;
            job.SaveToFile(jobFile);
        }
        // Opened after the job has been set up and right before the run, so the run is what meets
        // the other writer. In the writable pass it stays null.
        std::shared_ptr<TLumMapiStore> holder = held ? OpenWritablePstStore(pst) : nullptr;
        QString subject;
        {
            TLumActionJob job;
            ASSERT_TRUE(job.LoadFromFile(jobFile));
            job.StartJob();
            TLumActionBase *source = job.GetChild(0);
            // One message is saved in both passes: being refused the deletion must not cost the
            // user the saved copy.
            EXPECT_EQ(dynamic_cast<TLumTargetMailSingleFiles *>(source->GetChild(0))->Log().Saved(), 1);
            QStringList errors;
            for (int i = 0; i < source->Log().ErrorsCount(); ++i)
                errors << source->Log().GetError(i)->Error + u": "_s + source->Log().GetError(i)->Description;
            if (held) {
                // ASSERT, because the next lines read errors[0]. The refusal is expected as one
                // record.
                ASSERT_EQ(errors.size(), 1) << errors.join(u" | "_s).toStdString();
                EXPECT_TRUE(errors[0].startsWith(u"Couldn't delete the messages: "_s))
                    << errors[0].toStdString();
                EXPECT_TRUE(errors[0].contains(u"read-only"_s)) << errors[0].toStdString();
            } else {
                EXPECT_TRUE(errors.isEmpty()) << errors.join(u" | "_s).toStdString();
            }
        }
        // The other writer lets go before the file is read again below; resetting the null pointer
        // of the writable pass does nothing.
        holder.reset();
        if (held) {
            // A refused deletion must leave no trace at all. The checks after this branch expect a
            // moved message, so the held pass ends here.
            EXPECT_EQ(LumTest::ReadFileBytes(pst), before);
            continue;
        }
        // The message left the top folder for Deleted Items, whole, and outside readers agree.
        std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
        EXPECT_EQ(store->OpenFolderByType(Mapi::fkIpmSubtree)->MessageCount(), 0);
        // A source makes no folder of its own in the user's file (the sample has no Drafts).
        for (const auto &sub : store->OpenFolderByType(Mapi::fkIpmSubtree)->OpenSubFolders())
            EXPECT_NE(sub->DisplayName(), u"Drafts"_s);
        std::unique_ptr<TLumMapiFolder> deleted = store->OpenFolderByType(Mapi::fkDeletedItems);
        TLumMapiTable rows = deleted->ContentsTable();
        ASSERT_EQ(rows.RowCount(), 1);
        // The message is opened by the entry id in the Deleted Items table, and not by its old
        // one, and its data is checked for the subject and both attachments, so a bare table row
        // would not pass.
        const TLumMapiMessageData moved = deleted->OpenMessage(rows.Row().Bytes(Mapi::PR_ENTRYID))->Data();
        EXPECT_EQ(moved.Props.Text(Mapi::PR_SUBJECT), u"I have attachments!"_s);
        EXPECT_EQ(moved.Attachments.size(), 2);
        const QJsonObject view = LumTest::ReadpstView(pst);
        // The check inside the loops runs just for a matching subject. If readpst did not list the
        // message, nothing would fail there, so the flag records that it was found.
        bool seen = false;
        for (auto it = view.constBegin(); it != view.constEnd(); ++it)
            for (const QJsonValue &m : it.value().toArray())
                if (m["subject"_L1].toString() == u"I have attachments!"_s) {
                    // The folder's name is stored text and may be in English or Japanese; either
                    // is accepted.
                    EXPECT_TRUE(it.key().endsWith(u"Deleted Items"_s)
                                || it.key().contains(u"削除済みアイテム"_s))
                        << it.key().toStdString();
                    seen = true;
                }
        EXPECT_TRUE(seen);
    }
}

// With the unread filter, a run takes the unread messages only and marks them read, so that the
// next run takes none; the message already read is left alone.
TEST_F(MapiSourceTest, TheUnreadFilterTakesUnreadMessagesAndMarksThemRead)
{
    // A file made from scratch lets the test decide which messages are read.
    const QString pst = m_home.Path() + u"/unread.pst"_s;
    CreatePstFile(pst, u"Unread"_s);
    {
        // The scope closes the writable store before the job runs. Left open, it would be the
        // other writer that keeps the run from marking messages.
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
        for (int n = 0; n < 3; ++n) {
            std::unique_ptr<TLumMapiMessage> m = top->CreateMessage(u"IPM.Note"_s);
            m->Props().SetText(Mapi::PR_SUBJECT, u"message %1"_s.arg(n));
            m->Props().SetText(Mapi::PR_SENDER_EMAIL_ADDRESS, u"ann@example.com"_s);
            m->Props().SetText(Mapi::PR_BODY, u"body %1"_s.arg(n));
            // Submit times one minute apart, 1700000000, 1700000060 and 1700000120 seconds, turned
            // into the FILETIME form that a PT_SYSTIME property holds.
            m->Props().Set(
                Mapi::PR_CLIENT_SUBMIT_TIME, Mapi::PT_SYSTIME,
                DateTimeToFileTime(QDateTime::fromSecsSinceEpoch(1700000000 + n * 60, QTimeZone::utc())));
            // Message 1 is already read; 0 and 2 are unread, which is where the expected count of
            // 2 below comes from.
            m->Props().SetInt(Mapi::PR_MESSAGE_FLAGS, n == 1 ? Mapi::MSGFLAG_READ : 0);
            m->SaveChanges();
        }
    }
    const QString jobFile = m_home.Path() + u"/unread.job"_s;
    {
        TLumActionJob job;
        auto *source = dynamic_cast<TLumSourceMailOutlookMapi *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcOutlookMapi)));
        ASSERT_NE(source, nullptr);
        source->SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
        source->SourceOptions.Filename = pst;
        // No deletion is asked for in this job, so all three messages are still expected in the
        // folder at the end.
        source->SourceOptions.Filters.Mail.NotReadFlag = true;
        TLumFoldersTree tree;
        ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
        tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        tree.GetFirst()->Info().ProcessFolder = true;
        source->SourceFolders.Assign(tree);
        auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
            source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
        ASSERT_NE(target, nullptr);
        target->Options.TargetFolder = m_home.Path() + u"/out"_s;
        target->Options.TargetFileFormat = TFileFormat::ffSfEml;
        job.SaveToFile(jobFile);
    }
    // The first run takes messages 0 and 2, the second finds nothing unread. Each pass loads the
    // job anew, so the change between them has to come from the read marks in the PST and not from
    // an object in memory.
    for (const int expected : {2, 0}) {
        TLumActionJob job;
        ASSERT_TRUE(job.LoadFromFile(jobFile));
        job.StartJob();
        TLumActionBase *source = job.GetChild(0);
        EXPECT_EQ(dynamic_cast<TLumTargetMailSingleFiles *>(source->GetChild(0))->Log().Saved(), expected);
        EXPECT_EQ(source->Log().ErrorsCount(), 0);
    }
    std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
    std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
    // The folder keeps a count of its unread messages beside the flags of the messages, and
    // marking has to bring both up to date.
    EXPECT_EQ(top->Props().Int(Mapi::PR_CONTENT_UNREAD), 0);
    TLumMapiTable rows = top->ContentsTable();
    ASSERT_EQ(rows.RowCount(), 3);
    for (rows.First(); !rows.Eof(); rows.Next())
        EXPECT_EQ(rows.Row().Int(Mapi::PR_MESSAGE_FLAGS) & Mapi::MSGFLAG_READ, Mapi::MSGFLAG_READ);
}

// A small read-only store in memory: Inbox (with Sub and one unread message), a calendar named
// by the Inbox's special-folder id and a contacts folder told only by its container class.
class TMemoryStore : public TLumMapiStore
{
public:
    // Node ids that the overrides below tell apart. Mail is the one that is not a folder, and
    // IsFolderNode relies on that; a further message id would have to be added there.
    enum : quint32
    {
        Root = 0x22,
        Top = 0x42,
        Inbox = 0x62,
        Calendar = 0x82,
        Contacts = 0xA2,
        Sub = 0xC2,
        Mail = 0x104
    };

    TMemoryStore()
    {
        // The record key goes in first, because Id() builds entry ids from RecordKey(), and the
        // subtree id two lines down is made with it.
        m_props.SetBytes(Mapi::PR_RECORD_KEY, QByteArray(16, '\x5A'));
        m_props.SetText(Mapi::PR_DISPLAY_NAME, u"Memory"_s);
        m_props.SetBytes(Mapi::PR_IPM_SUBTREE_ENTRYID, Id(Top));
    }
    QByteArray Id(quint32 nid) const { return MakeMapiEntryId(RecordKey(), nid); }
    bool IsReadOnly() const override { return true; }

protected:
    quint32 RootNode() const override { return Root; }
    bool IsFolderNode(quint32 nid) const override { return nid != Mail; }
    TLumMapiPropBag ReadFolderProps(quint32 nid) override
    {
        static const QMap<quint32, std::pair<QString, QString>> names{
            {Root, {u""_s, u""_s}},
            {Top, {u"Top"_s, u""_s}},
            {Inbox, {u"Inbox"_s, u"IPF.Note"_s}},
            {Calendar, {u"Calendar"_s, u"IPF.Note"_s}},
            {Contacts, {u"Contacts"_s, u"IPF.Contact"_s}},
            {Sub, {u"Sub"_s, u"IPF.Note"_s}}};
        TLumMapiPropBag props;
        props.SetText(Mapi::PR_DISPLAY_NAME, names.value(nid).first);
        props.SetText(Mapi::PR_CONTAINER_CLASS, names.value(nid).second);
        // The link to the calendar is kept on the Inbox. The Calendar folder itself has the mail
        // class IPF.Note, so its class would not give it away; this id is the sole sign.
        if (nid == Inbox)
            props.SetBytes(Mapi::PR_IPM_APPOINTMENT_ENTRYID, Id(Calendar));
        return props;
    }
    QList<quint32> SubFolderNodes(quint32 nid) override
    {
        if (nid == Root)
            return {Top};
        if (nid == Top)
            return {Inbox, Calendar, Contacts};
        if (nid == Inbox)
            return {Sub};
        return {};
    }
    QList<quint32> MessageNodes(quint32 nid) override
    {
        return nid == Inbox ? QList<quint32>{Mail} : QList<quint32>{};
    }
    // The node id is ignored, since the store has one message. Its flags are 0, which makes it
    // unread, and that is what the marking test needs.
    TLumMapiPropBag ReadMessageRow(quint32) override
    {
        TLumMapiPropBag row;
        row.SetBytes(Mapi::PR_ENTRYID, Id(Mail));
        row.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
        row.SetText(Mapi::PR_SUBJECT, u"hello"_s);
        row.SetText(Mapi::PR_SENDER_EMAIL_ADDRESS, u"ann@example.com"_s);
        row.SetInt(Mapi::PR_MESSAGE_FLAGS, 0);
        return row;
    }
    TLumMapiMessageData ReadMessage(quint32 nid) override
    {
        TLumMapiMessageData data;
        data.Props = ReadMessageRow(nid);
        return data;
    }
};

// Opens two things to the tests: the folder listing for a single store, made public by the using
// line, and a way to put a store in place without a profile or a logon.
class TMemorySource : public TLumSourceMailOutlookMapi
{
public:
    using TLumSourceMailMAPIBase::LoadFoldersMessageStore;
    void UseStore(const std::shared_ptr<TLumMapiStore> &store)
    {
        // Sets the state a logon would leave, so that folder calls go to the given store. The
        // source shares ownership of it.
        m_loggedOn = true;
        m_currentStore = store;
        SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    }
};

QStringList Paths(const TLumFoldersTree &tree)
{
    QStringList out;
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
        out << n->Info().FolderPath;
    return out;
}

TEST(MapiSourceStore, SpecialFoldersAreLeftOutAndTopOnlyListsOneLevelWhileIdle)
{
    auto store = std::make_shared<TMemoryStore>();
    struct Case
    {
        bool TopOnly;
        QStringList Expected;
    };
    // The full listing opens the folders: Calendar drops out by the Inbox's id and Contacts by its
    // class IPF.Contact. The top-only one stops after one level, so Sub is missing, and Contacts
    // stays in because its class has not been read. It also comes before Inbox, although the store
    // names Inbox first, so siblings are sorted by name.
    for (const Case &c : {Case{false, {u"Memory"_s, u"Memory\\Inbox"_s, u"Memory\\Inbox\\Sub"_s}},
                          // Unopened folders are told apart by the special ids only.
                          Case{true, {u"Memory"_s, u"Memory\\Contacts"_s, u"Memory\\Inbox"_s}}}) {
        TMemorySource source;
        TLumFoldersTree tree;
        // The caller makes the node for the store; the listing fills in what is below it and gives
        // the node the entry id of the store's top folder, as checked further down.
        TLumFolderNode *node = tree.AddChild(nullptr);
        node->Info().SetFolderName(u"Memory"_s);
        node->Info().MsgStoreEntryIdW = u"AB"_s;
        source.LoadFoldersMessageStore(*store, tree, c.TopOnly, node);
        // Paths() reads FolderPath, which is built here from the names once the tree is complete.
        tree.BuildFoldersPath(false);
        EXPECT_EQ(Paths(tree), c.Expected) << "top only " << c.TopOnly;
        EXPECT_EQ(node->Info().EntryIdW, MapiEntryIdToText(store->Id(TMemoryStore::Top)));
        // New nodes have to take over the store id from the node they were listed under, here the
        // marker "AB".
        for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
            EXPECT_EQ(n->Info().MsgStoreEntryIdW, u"AB"_s);
    }
}

TEST(MapiSourceStore, MarkingAnUnreadMessageReadIsRefusedOnAReadOnlyStore)
{
    auto store = std::make_shared<TMemoryStore>();
    TMemorySource source;
    source.SourceOptions.Filters.Mail.NotReadFlag = true;
    // The qualified name runs the mail base's own step and bypasses any override in the MAPI
    // classes. It comes after the filter is set and before the store is put in place.
    ASSERT_TRUE(source.TLumSourceMailBase::InitializeExtraction());
    source.UseStore(store);
    TLumFolderInfo folder;
    folder.SetFolderName(u"Inbox"_s);
    // A name and an entry id are enough to process a folder; no tree is needed.
    folder.EntryIdW = MapiEntryIdToText(store->Id(TMemoryStore::Inbox));
    source.ProcessMailFolder(folder);
    // The message is still counted. It is the marking afterwards that fails, with one error that
    // names the store by its display name.
    EXPECT_EQ(folder.MessagesCount, 1);
    ASSERT_EQ(source.Log().ErrorsCount(), 1);
    EXPECT_EQ(source.Log().GetError(0)->Error, u"Couldn't mark the messages read"_s);
    EXPECT_EQ(source.Log().GetError(0)->Description, u"The store \"Memory\" is read-only."_s);
}

TEST(MapiSourceKinds, TheThreeKindsAreMadeByTheFactoryAndKeepTheirSavedForm)
{
    // The action made here is a temporary that lives until the end of the full statement, so its
    // pointer may be tested for its type but not kept.
    EXPECT_NE(
        dynamic_cast<TLumSourceMailOutlook *>(CreateNewAction(TSourceTargetItem::stiMailSrcOutlook).get()),
        nullptr);
    EXPECT_NE(dynamic_cast<TLumSourceMailOutlookMapi *>(
                  CreateNewAction(TSourceTargetItem::stiMailSrcOutlookMapi).get()),
              nullptr);
    auto made = CreateNewAction(TSourceTargetItem::stiMailSrcExchange);
    auto *exchange = dynamic_cast<TLumSourceMailExchange *>(made.get());
    ASSERT_NE(exchange, nullptr);
    exchange->SourceOptions.SourceLocation = TSourceLocation::slExchangeLocation;
    exchange->SourceOptions.MailboxDN = u"/o=Example/ou=First/cn=Recipients/cn=ann"_s;
    exchange->SourceOptions.Mailbox = u"Ann"_s;
    exchange->SourceOptions.AdminPrivilege = true;
    // A round trip through bytes into a second, newly made action: the values checked below can
    // have come from nowhere but the saved form.
    QByteArray saved;
    exchange->SaveToStream(saved);
    auto back = CreateNewAction(TSourceTargetItem::stiMailSrcExchange);
    ASSERT_TRUE(back->LoadFromStream(saved));
    // A cast to a reference throws std::bad_cast on a wrong type, so no null check is needed.
    const auto &loaded = dynamic_cast<TLumSourceMailExchange &>(*back);
    EXPECT_EQ(loaded.SourceOptions.MailboxDN, u"/o=Example/ou=First/cn=Recipients/cn=ann"_s);
    EXPECT_EQ(loaded.SourceOptions.Mailbox, u"Ann"_s);
    EXPECT_TRUE(loaded.SourceOptions.AdminPrivilege);
    EXPECT_EQ(loaded.SourceOptions.SourceLocation, TSourceLocation::slExchangeLocation);
}

TEST_F(MapiSourceTest, AnExchangeRunAndListingEndWithAClearError)
{
    // A job from a saved file runs and ends with the reason in the source's log.
    const QString jobFile = m_home.Path() + u"/exchange.job"_s;
    {
        TLumActionJob job;
        auto *source = dynamic_cast<TLumSourceMailExchange *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcExchange)));
        ASSERT_NE(source, nullptr);
        source->SourceOptions.SourceLocation = TSourceLocation::slExchangeLocation;
        source->SourceOptions.MailboxDN = u"/o=Example/cn=ann"_s;
        auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
            source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
        ASSERT_NE(target, nullptr);
        target->Options.TargetFolder = m_home.Path() + u"/out"_s;
        job.SaveToFile(jobFile);
    }
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    job.StartJob();
    TLumActionBase *source = job.GetChild(0);
    ASSERT_NE(dynamic_cast<TLumSourceMailExchange *>(source), nullptr);
    QStringList errors;
    for (int i = 0; i < source->Log().ErrorsCount(); ++i)
        errors << source->Log().GetError(i)->Error;
    // Looks for the text among the errors and does not fix their number, since the run may log
    // others as well.
    EXPECT_TRUE(errors.contains(TLumSourceMailExchange::NoExchangeText()))
        << errors.join(u" | "_s).toStdString();
    EXPECT_EQ(dynamic_cast<TLumTargetMailSingleFiles *>(source->GetChild(0))->Log().Saved(), 0);

    // A new source starts with an empty log, so here exactly one error can be asked for.
    TLumSourceMailExchange lister;
    TLumFoldersTree tree;
    EXPECT_FALSE(lister.LoadFolders(tree, lister.SourceOptions, false));
    EXPECT_EQ(tree.Count(), 0);
    ASSERT_EQ(lister.Log().ErrorsCount(), 1);
    EXPECT_EQ(lister.Log().GetError(0)->Error, TLumSourceMailExchange::NoExchangeText());
    // Filled beforehand to show that a failed call also clears the list, so no old mailboxes
    // remain on offer.
    QStringList mailboxes{u"stale"_s};
    EXPECT_FALSE(lister.LoadMailboxes(mailboxes, QString()));
    EXPECT_TRUE(mailboxes.isEmpty());
}

} // namespace
