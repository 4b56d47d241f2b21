// The local message storage as a target, as a source of sender folders and through the source of
// unique ids: what the target stores is found by sender and by id and reads back as it went in.
#include "LumStoreJob.h"
#include "LumTestSupport.h"
#include "uLumActionJob.h"
#include "uLumActionLog.h"
#include "uLumHeadersList.h"
#include "uLumMailMessage.h"
#include "uLumParameters.h"
#include "uLumRegFolders.h"
#include "uLumSourceMbox.h"
#include "uLumSourceSingleFiles.h"
#include "uLumSourceStorageLocal.h"
#include "uLumSourceUniqueIds.h"
#include "uLumStorageBase.h"
#include "uLumTargetStorageLocal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The first byte is zero and two bytes are not valid UTF-8, so code that treats an attachment as a
// C string or as text would change it. The spaces after \x02 and \xfe end those escapes: without
// them the "b" and the "a" that follow would be read as further hex digits.
constexpr char kAttachmentBytes[] = "\x00\x01\x02 binary \xff\xfe attachment bytes\r\n";
// The length is passed because a constructor that looks for the terminator would stop at the
// leading zero byte and give an empty array. The array has 33 elements, and minus the terminator
// that leaves 32 bytes.
const QByteArray kAttachment(kAttachmentBytes, sizeof(kAttachmentBytes) - 1);

// A message from `from`; with `attach`, a multipart one carrying kAttachment as "data.bin".
QByteArray Eml(const QString &from, const QString &subject, int minute, bool attach = false)
{
    const QString head = u"From: %1\r\nTo: Zoe <zoe@example.net>\r\nSubject: %2\r\n"
                         "Date: Tue, 02 Jan 2024 10:%3:00 +0000\r\nMessage-ID: <%2.%3@example.com>\r\n"
                         "MIME-Version: 1.0\r\n"_s.arg(from, subject)
                             .arg(minute, 2, 10, QChar(u'0'));
    if (!attach)
        return (head + u"Content-Type: text/plain; charset=utf-8\r\n\r\nBody of %1\r\n"_s.arg(subject))
            .toUtf8();
    // The text part comes first and the attachment second, both closed by the final --b1-- line.
    // Base64 turns the 32 attachment bytes into 44 characters, which fit on one line without
    // wrapping.
    return (head
            + u"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of %1\r\n--b1\r\n"
              "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
              "filename=\"data.bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n%2\r\n--b1--\r\n"_s.arg(
                  subject, QString::fromLatin1(kAttachment.toBase64())))
        .toUtf8();
}

// Each node as "path -> disk path".
QStringList Listing(const TLumFoldersTree &tree)
{
    QStringList out;
    // The walk follows the tree's own order, and the expected lists in the tests rely on it: a
    // parent stands before its children. A node without a folder on disk ends in the arrow and a
    // blank.
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
        out << n->Info().FolderPath + u" -> "_s + n->Info().FolderPathHD;
    return out;
}

// The paths start with `folder` exactly as it was passed in, so callers can compare them as text
// with paths built from the same prefix. A folder that does not exist gives an empty list.
QStringList FilesUnder(const QString &folder)
{
    QStringList out;
    // Hidden files are included so that a file whose name begins with a dot is counted too when a
    // test says how many files a folder holds.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    // The iterator promises no order; sorting makes two listings of the same folder equal.
    out.sort();
    return out;
}

// EXPECT rather than ASSERT, because ASSERT returns without a value and this function must return
// one. A failed load is therefore reported, and the caller still gets a message object, never
// null.
std::unique_ptr<TLumMailMessage> LoadEml(const QString &path)
{
    auto message = std::make_unique<TLumMailMessage>();
    EXPECT_TRUE(message->LoadFormat(path)) << path.toStdString();
    return message;
}

// What must survive the storage: the headers a reader sees, the text and the attachments' bytes.
QStringList Essence(const TLumMailMessage &m)
{
    // The text is trimmed, so a line end added or lost at the end of the body does not count as a
    // difference. The unique id is part of the list, which means a copy must keep its identity as
    // well as its content.
    QStringList out{m.Headers.From.EmailAddress(), m.Headers.ToList.EmailAddressComma(), m.Headers.Subject,
                    m.Headers.UniqueId(), m.TextPart.join(u'\n').trimmed()};
    // Attachment bytes are compared as hex, so zero bytes and bytes that are not text stay visible
    // and a mismatch can be read in the failure output.
    for (int i = 0; i < m.Attachments.Count(); ++i)
        out << m.Attachments.Attachments(i).FileName + u':'
                + QString::fromLatin1(m.Attachments.Attachments(i).AttachStream.toHex());
    return out;
}

// Records what a source hands on, once per message: "folder:index:subject". A message the step
// has to load reports twice, before loading (no subject yet) and after.
void RecordProgress(TLumSourceMailBase &source, QStringList &seen)
{
    // The handler keeps a reference to `seen`, so the list must exist for as long as the source
    // still reports progress. Setting it replaces any handler the source had before.
    source.OnProgress = [&seen](TLumActionBase *, int index, const QString &folder, const QString &subject,
                                TRunningStatus) {
        // The report made before loading has an empty subject and is dropped here. A message whose
        // subject is really empty would be dropped with it, so the tests that use this give each
        // message a subject.
        if (!subject.isEmpty())
            seen << folder + u':' + QString::number(index) + u':' + subject;
    };
}

// Shared ground for the job tests and, through StorageTargetTest, for the target tests. The scoped
// home is a member, so it is in place before SetUp asks for the default storage folder and lasts
// until the test is over.
class LocalStorageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_in = m_home.Path() + u"/in"_s;
        QDir().mkpath(m_in);
        m_storage = GetLocalStorageFolder();
        // Paths listed below m_storage are later compared as text with the file names a source
        // reports, so the folder is kept without trailing slashes. Otherwise the join could put
        // two slashes in a row into one of the two sides.
        while (m_storage.endsWith(u'/'))
            m_storage.chop(1);
    }

    void WriteInput(const QString &name, const QByteArray &bytes)
    {
        LumTest::WriteFileBytes(m_in + u'/' + name, bytes);
    }

    // A job from the message files of m_in into a storage target; `setUp` adjusts the target.
    void RunIntoStorage(const std::function<void(TLumTargetMailStorageLocal &)> &setUp = {})
    {
        // The nesting is job, then source, then target: AddChild returns an index that GetChild
        // turns into the new child. This job is only built and saved; the one that runs is loaded
        // from the file further down.
        TLumActionJob job;
        auto *source = dynamic_cast<TLumSourceMailSingleFiles *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
        // A failed ASSERT leaves this helper but not the test that called it. On a first run the
        // counters are then still -1, so the caller's checks on them fail too.
        ASSERT_NE(source, nullptr);
        source->SourceOptions.Folder = m_in;
        ASSERT_TRUE(LumTest::ChooseWholeTree(*source));
        auto *target = dynamic_cast<TLumTargetMailStorageLocal *>(
            source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarStorageLocal)));
        ASSERT_NE(target, nullptr);
        // The adjustment happens before the job is saved, so the settings reach the run through
        // the job file alone. A setting that is lost in saving or loading shows up as a wrong
        // result in the storage.
        if (setUp)
            setUp(*target);
        const QString jobFile = m_home.Path() + u"/into-storage.job"_s;
        job.SaveToFile(jobFile);
        TLumActionJob loaded;
        ASSERT_TRUE(loaded.LoadFromFile(jobFile));
        loaded.StartJob();
        // The counts must come from the target of the loaded job, since `target` above belongs to
        // the job that never ran. Both indexes are 0 because the job has one source and that
        // source has one target.
        auto *ran = dynamic_cast<TLumTargetMailStorageLocal *>(loaded.GetChild(0)->GetChild(0));
        ASSERT_NE(ran, nullptr);
        m_saved = ran->Log().Saved();
        m_skipped = ran->Log().Skipped();
        m_errors = ran->Log().ErrorsCount();
    }

    LumTest::TScopedUserHome m_home;
    QString m_in, m_storage;
    // -1 is no possible count, so a test that expects 0 errors cannot pass merely because the run
    // never got as far as setting the numbers.
    int m_saved = -1, m_skipped = -1, m_errors = -1;
};

// ---- The whole road

TEST_F(LocalStorageTest, StoredMessagesAreFoundBySenderAndByIdAndReadBackEqual)
{
    WriteInput(u"a1.eml"_s, Eml(u"Ann <ann@example.com>"_s, u"first"_s, 1, true));
    WriteInput(u"a2.eml"_s, Eml(u"ann@example.com"_s, u"second"_s, 2));
    WriteInput(u"b.eml"_s, Eml(u"Bob <Bob@Example.com>"_s, u"third"_s, 3));
    WriteInput(u"c.eml"_s, Eml(u"carl@other.org"_s, u"fourth"_s, 4, true));
    QMap<QString, QStringList> original;
    QMap<QString, QString> idOf;
    // The reference values are taken from the input files before the run and kept by subject,
    // because the stored files have other names. This works only while the four subjects differ.
    for (const QString &file : FilesUnder(m_in)) {
        const auto m = LoadEml(file);
        original.insert(m->Headers.Subject, Essence(*m));
        idOf.insert(m->Headers.Subject, m->Headers.UniqueId());
    }
    // Four entries prove that the files were loaded and that no two of them fell together under
    // one subject.
    ASSERT_EQ(original.size(), 4);

    RunIntoStorage();
    EXPECT_EQ(m_saved, 4);
    EXPECT_EQ(m_errors, 0);
    // Only the storage holds the messages now: ids must resolve to its files.
    ASSERT_TRUE(QDir(m_in).removeRecursively());

    // By sender: domains sorted, senders below them, each sender node on its own folder.
    TLumSourceStorageLocal source;
    TLumFoldersTree tree;
    // The options are left as constructed, so the source looks in the default storage, the same
    // place the target wrote to without a `setUp`.
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    const QString top = QDir(m_storage).dirName();
    // Six nodes are expected: the top, two domains and three senders. Only the sender nodes stand
    // for a folder on disk, given as its name relative to the storage root; the top and the domain
    // nodes have an empty disk path. The doubled backslash in the literals is a single separator
    // in the node path.
    EXPECT_EQ(
        Listing(tree),
        (QStringList{top + u" -> "_s, top + u"\\example.com -> "_s,
                     top + u"\\example.com\\ann@example.com -> "_s + StorageFolderName(u"ann@example.com"_s),
                     top + u"\\example.com\\bob@example.com -> "_s + StorageFolderName(u"bob@example.com"_s),
                     top + u"\\other.org -> "_s,
                     top + u"\\other.org\\carl@other.org -> "_s + StorageFolderName(u"carl@other.org"_s)}));

    // No job drives the source here, so the test takes the steps itself: prepare the extraction,
    // mark the source connected, then process the nodes one at a time in tree order.
    ASSERT_TRUE(source.InitializeExtraction());
    source.SetConnected(true);
    QStringList seen;
    RecordProgress(source, seen);
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
        source.ProcessFolder(n->Info(), TFolderProcessType::fptLoadHeaders);
    EXPECT_EQ(seen,
              (QStringList{u"ann@example.com:1:first"_s, u"ann@example.com:2:second"_s,
                           u"bob@example.com:1:third"_s, u"carl@other.org:1:fourth"_s}))
        << "positions in a folder count from 1, as in every other source";
    // The log names a folder by its full node path, while the progress reports above carry just
    // the sender's name. Top and domain nodes are logged too, with a count of 0, since their
    // messages lie in the sender folders.
    EXPECT_EQ(
        source.Log().FoldersList,
        (QStringList{top + u"=0"_s, top + u"\\example.com=0"_s, top + u"\\example.com\\ann@example.com=2"_s,
                     top + u"\\example.com\\bob@example.com=1"_s, top + u"\\other.org=0"_s,
                     top + u"\\other.org\\carl@other.org=1"_s}));

    // Read back by the source: every stored file gives the message that went in.
    const QStringList stored = FilesUnder(m_storage);
    // The number is fixed before the loop, because a loop over an empty list would pass without
    // having checked a single file.
    ASSERT_EQ(stored.size(), 4);
    for (const QString &file : stored) {
        TLumMailMessage back;
        ASSERT_TRUE(source.DownloadMessage(file, back)) << file.toStdString();
        // The original is looked up by the subject that was read back. If the storage had altered
        // the subject, value() would return an empty list and the comparison would fail as well.
        EXPECT_EQ(Essence(back), original.value(back.Headers.Subject)) << file.toStdString();
    }

    // By id, in the list's order, each through the storage.
    TLumSourceUniqueIds ids;
    TLumFoldersTree idTree;
    ASSERT_TRUE(ids.LoadFolders(idTree, ids.SourceOptions, false));
    EXPECT_EQ(Listing(idTree), QStringList{u"Root -> "_s});
    // The ids go into the folder info of the tree's single node, where ProcessFolder picks them
    // up. `root` is a reference into idTree, so the tree must outlive its use.
    TLumFolderInfo &root = idTree.GetFirst()->Info();
    // This order is neither that of the input files nor that of the storage tree, so the result
    // below can only match if the source follows the list.
    root.OperationsUidList = {idOf[u"third"_s], idOf[u"first"_s], idOf[u"fourth"_s], idOf[u"second"_s]};
    ASSERT_TRUE(ids.InitializeExtraction());
    ids.SetConnected(true);
    QStringList seenById;
    RecordProgress(ids, seenById);
    ids.ProcessFolder(root, TFolderProcessType::fptLoadHeaders);
    EXPECT_EQ(seenById,
              (QStringList{u"Root:1:third"_s, u"Root:2:first"_s, u"Root:3:fourth"_s, u"Root:4:second"_s}));
    ASSERT_EQ(ids.HeadersList->Count(), 4);
    // Each header entry must name a file that really lies in the storage; the input folder was
    // removed above, so it could not have served the message.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(stored.contains(ids.HeadersList->GetItems(i).Filename))
            << ids.HeadersList->GetItems(i).Filename.toStdString();
    TLumMailMessage byId;
    // The header list counts from 0 while the progress positions count from 1: item 1 here is the
    // message reported as "Root:2:first".
    ASSERT_TRUE(ids.DownloadMessage(ids.HeadersList->GetItems(1).Filename, byId));
    EXPECT_EQ(Essence(byId), original.value(u"first"_s));

    // A second run finds every message stored already.
    QDir().mkpath(m_in);
    // The input folder was deleted above and has been made again. The bytes equal those of a1.eml
    // but the file name is new, so the skip has to rest on the message itself and not on the name
    // it came under.
    WriteInput(u"again.eml"_s, Eml(u"Ann <ann@example.com>"_s, u"first"_s, 1, true));
    RunIntoStorage();
    EXPECT_EQ(m_saved, 0);
    EXPECT_EQ(m_skipped, 1);
    // Comparing the whole sorted listing shows that the skipped message added no second file and
    // renamed none.
    EXPECT_EQ(FilesUnder(m_storage), stored);
}

// The message goes into a compressed and encrypted storage, and is then read once with the wrong
// password and once, through a saved job, with the right one.
TEST_F(LocalStorageTest, PackedStoredMessagesOpenWithTheSourcesPassword)
{
    WriteInput(u"a.eml"_s, Eml(u"Ann <ann@example.com>"_s, u"packed"_s, 5, true));
    const auto original = LoadEml(m_in + u"/a.eml"_s);
    const QString root = m_home.Path() + u"/packed"_s;
    // `root` is captured by reference, which is fine because RunIntoStorage calls the function
    // before it returns. The ZIP settings and the password pass through the saved job file like
    // the other settings.
    RunIntoStorage([&](TLumTargetMailStorageLocal &target) {
        target.Location = TSourceLocation::slCustomLocation;
        target.RootFolder = root;
        target.ZIP.Compress = true;
        target.ZIP.EncryptionMethod = TZIPEncryptionMethod::zemAes256;
        target.ZIP.Password = u"s3cret"_s;
    });
    EXPECT_EQ(m_saved, 1);
    const QStringList stored = FilesUnder(root);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.first().endsWith(u".zip"_s)) << stored.first().toStdString();

    TLumSourceStorageLocal wrong;
    wrong.SourceOptions.Password = u"nope"_s;
    TLumMailMessage refused;
    // A refusal may show in either of two ways, a false return or a message that stays unloaded.
    // The check fails only if the call reports success and the message is loaded as well.
    EXPECT_FALSE(wrong.DownloadMessage(stored.first(), refused) && refused.IsLoaded());

    // A saved job from the storage into EML files: the per-message step opens the archive.
    const QString out = m_home.Path() + u"/out"_s;
    TLumActionJob job;
    auto *source = dynamic_cast<TLumSourceStorageLocal *>(
        job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcLocalStorage)));
    ASSERT_NE(source, nullptr);
    source->SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    source->SourceOptions.Folder = root;
    source->SourceOptions.Password = u"s3cret"_s;
    // Location, folder and password are set before the tree is chosen, because the folders to
    // choose from are those of the custom root and not of the default storage.
    ASSERT_TRUE(LumTest::ChooseWholeTree(*source));
    ASSERT_NE(LumTest::AddEmlTarget(*source, out), nullptr);
    const QString jobFile = m_home.Path() + u"/from-storage.job"_s;
    job.SaveToFile(jobFile);
    TLumActionJob loaded;
    ASSERT_TRUE(loaded.LoadFromFile(jobFile));
    loaded.StartJob();
    // The errors are read from the source of the job that ran; `source` above belongs to the job
    // that was only saved.
    EXPECT_EQ(loaded.GetChild(0)->Log().ErrorsCount(), 0);
    const QStringList written = FilesUnder(out);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(Essence(*LoadEml(written.first())), Essence(*original));
}

TEST_F(LocalStorageTest, AStoragePackedWithAPasswordIsReadInAFreshRun)
{
    // The sources copy into the storage packed as the global options say; only the storage
    // holds a message of a mailbox once it was read, so the second run loads it from there.
    const QByteArray message = Eml(u"Ann <ann@example.com>"_s, u"packed again"_s, 7, true);
    const QString box = m_home.Path() + u"/in.mbox"_s;
    // A mailbox file with one message: the "From " separator line, the message, and an empty line
    // to close it. The message itself has no line beginning with "From " followed by a blank, so
    // nothing needs quoting.
    LumTest::WriteFileBytes(box, "From - Tue Jan 02 03:04:05 2024\r\n" + message + "\r\n");
    // The jobs below hold a pointer to these options, so they are declared outside the lambda and
    // outlive both runs.
    TLumGlobalOptions global;
    global.LocalStorageZIPOptions.Compress = true;
    global.LocalStorageZIPOptions.EncryptionMethod = TZIPEncryptionMethod::zemAes256;
    global.LocalStorageZIPOptions.Password = u"s3cret"_s;
    // Each call builds a new job over the same mailbox file and options. The lambda has to return
    // a list on each path, so a job that cannot be built comes back as a short text, which the
    // caller's comparison with an empty list then reports.
    const auto run = [&](const QString &out) {
        TLumActionJob job;
        job.GlobalOptions = &global;
        auto *source = dynamic_cast<TLumSourceMailMbox *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcMbox)));
        EXPECT_NE(source, nullptr);
        if (!source)
            return QStringList{u"no source"_s};
        source->SourceOptions.Filename = box;
        source->SourceOptions.CopyToStorage = true;
        if (!LumTest::ChooseWholeTree(*source) || !LumTest::AddEmlTarget(*source, out))
            return QStringList{u"no job"_s};
        job.StartJob();
        // The error texts are copied out while the job still exists, since `source` points into it
        // and the job ends with this call.
        QStringList errors;
        for (int i = 0; i < source->Log().ErrorsCount(); ++i)
            errors << source->Log().GetError(i)->Error;
        return errors;
    };
    EXPECT_EQ(run(m_home.Path() + u"/first"_s), QStringList());
    const QStringList stored = FilesUnder(m_storage);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.first().endsWith(u".zip"_s)) << stored.first().toStdString();

    // The second run writes to a folder of its own, so the single file found there cannot be left
    // over from the first run.
    const QString out = m_home.Path() + u"/second"_s;
    EXPECT_EQ(run(out), QStringList());
    const QStringList written = FilesUnder(out);
    ASSERT_EQ(written.size(), 1);
    TLumMailMessage original;
    ASSERT_TRUE(original.LoadMIMEFromBytes(message));
    EXPECT_EQ(Essence(*LoadEml(written.first())), Essence(original));
}

// ---- The target

class StorageTargetTest : public LocalStorageTest
{
protected:
    // A storage target in `root`, prepared as a run prepares it.
    std::unique_ptr<TLumTargetMailStorageLocal> Target(const QString &root)
    {
        // Location and root must be set before InitializeExtractProcess, because that call already
        // creates the root folder. The folder tree it is given is empty: these tests pass their
        // messages to ProcessMessage directly.
        auto target = std::make_unique<TLumTargetMailStorageLocal>();
        target->Location = TSourceLocation::slCustomLocation;
        target->RootFolder = root;
        TLumFoldersTree tree;
        target->InitializeExtractProcess(tree);
        return target;
    }

    std::unique_ptr<TLumMailMessage> Message(const QString &from, const QString &subject, int minute)
    {
        // The minute names the file and also goes into the Date and the Message-ID. Two messages
        // in one test therefore need different minutes, or the second would replace the first
        // one's file.
        const QString file = m_home.Path() + u"/msg-%1.eml"_s.arg(minute);
        LumTest::WriteFileBytes(file, Eml(from, subject, minute));
        return LoadEml(file);
    }
};

TEST_F(StorageTargetTest, ACustomRootIsMadeAtRunStartAndTheSameMessageIsStoredOnce)
{
    const QString root = m_home.Path() + u"/chosen/storage"_s;
    // Neither "chosen" nor "storage" exists yet, so preparing the target has to create the parent
    // folder as well.
    ASSERT_FALSE(QFileInfo::exists(root));
    const auto target = Target(root);
    EXPECT_TRUE(QFileInfo(root).isDir()) << "made before any message arrives";
    TLumGlobalOptions global;
    global.DetailedLog = true;
    // The options are attached after the target was prepared and before the first message. The
    // detailed log is switched on because the test reads one status entry for each message below.
    target->GlobalOptions = &global;

    const auto message = Message(u"Ann <ann@example.com>"_s, u"once"_s, 7);
    target->ProcessMessage(*message);
    EXPECT_EQ(target->LastSaveStatus, TSaveStatus::ssSaved);
    target->ProcessMessage(*message);
    EXPECT_EQ(target->LastSaveStatus, TSaveStatus::ssSkipped);
    EXPECT_EQ(target->Log().Saved(), 1);
    EXPECT_EQ(target->Log().Skipped(), 1);
    // The skipped message gets an entry of its own with sender and subject, so the log has two
    // entries although the storage holds one file.
    ASSERT_EQ(target->Log().MessageStatusCount(), 2);
    EXPECT_EQ(target->Log().GetMessageStatusList(0)->SaveStatus, TSaveStatus::ssSaved);
    EXPECT_EQ(target->Log().GetMessageStatusList(1)->SaveStatus, TSaveStatus::ssSkipped);
    EXPECT_EQ(target->Log().GetMessageStatusList(1)->From, u"Ann <ann@example.com>"_s);
    EXPECT_EQ(target->Log().GetMessageStatusList(1)->Subject, u"once"_s);
    const QStringList files = FilesUnder(root);
    ASSERT_EQ(files.size(), 1);
    // Only the beginning of the path is fixed: root, the sender's folder, then the message's
    // unique id. Whatever follows the id in the file name is left open.
    EXPECT_TRUE(files.first().startsWith(root + u'/' + StorageFolderName(u"ann@example.com"_s) + u'/'
                                         + message->Headers.UniqueId()))
        << files.first().toStdString();
    EXPECT_TRUE(FilesUnder(m_storage).isEmpty()) << "nothing in the default storage";
}

TEST_F(StorageTargetTest, ACustomLocationWithoutAFolderStoresInTheDefaultStorage)
{
    // An empty folder would make the storage's root the file system's root.
    const auto target = Target(QString());
    const auto message = Message(u"ann@example.com"_s, u"nowhere chosen"_s, 6);
    target->ProcessMessage(*message);
    EXPECT_EQ(target->LastSaveStatus, TSaveStatus::ssSaved);
    EXPECT_EQ(FilesUnder(m_storage).size(), 1);
}

TEST_F(StorageTargetTest, AMessageTheStorageCannotWriteIsAnErrorRecordNotASave)
{
    const QString root = m_home.Path() + u"/store"_s;
    const auto target = Target(root);
    // A file where the sender's folder belongs: the storage cannot store that sender's messages.
    LumTest::WriteFileBytes(root + u'/' + StorageFolderName(u"ann@example.com"_s), "in the way");
    const auto blocked = Message(u"Ann <ann@example.com>"_s, u"blocked"_s, 8);
    const auto fine = Message(u"bob@example.com"_s, u"fine"_s, 9);

    // The blocked message comes first on purpose: the save that follows shows that one failed
    // message does not keep the target from storing the next, which belongs to another sender's
    // folder.
    target->ProcessMessage(*blocked);
    EXPECT_EQ(target->LastSaveStatus, TSaveStatus::ssError);
    target->ProcessMessage(*fine);
    EXPECT_EQ(target->LastSaveStatus, TSaveStatus::ssSaved);

    EXPECT_EQ(target->Log().Saved(), 1);
    ASSERT_EQ(target->Log().ErrorsCount(), 1);
    const auto *error = target->Log().GetError(0);
    EXPECT_EQ(error->Error, u"Couldn't save message."_s);
    // The error record carries the message's unique id as its description, which together with
    // subject and sender lets a reader of the log find the message that was not stored.
    EXPECT_EQ(error->Description, blocked->Headers.UniqueId());
    EXPECT_EQ(error->Subject, u"blocked"_s);
    EXPECT_TRUE(error->From.contains(u"ann@example.com"_s)) << error->From.toStdString();
}

TEST_F(StorageTargetTest, SendersFromTheHeadersNeverLeadOutsideTheRoot)
{
    // The root lies one level below "jail", so a file that climbed a single step out of the root
    // would land in "jail" and be caught by the last comparison of this test.
    const QString root = m_home.Path() + u"/jail/store"_s;
    const auto target = Target(root);
    // Parent steps and slashes appear in the local part, in the domain, in both, and inside angle
    // brackets; one sender uses backslashes and one has no @ at all.
    const QStringList senders{u"x@.."_s,          u"..@.."_s,  u"\"../../up\" <../../up@x>"_s,
                              u"a/b@c/../../d"_s, u"<@..>"_s,  u"x@./.."_s,
                              u"..\\..@x"_s,      u"nobody"_s, u"\"/etc/passwd\" <@/etc>"_s};
    int minute = 10;
    QStringList ids;
    for (const QString &sender : senders) {
        const QString name = StorageFolderName(sender);
        // With no slash in it and not being "..", the name can denote only one entry directly
        // inside the root.
        EXPECT_FALSE(name.contains(u'/')) << sender.toStdString();
        EXPECT_NE(name, u".."_s);
        // Counting the minute up gives each message its own file and its own Message-ID, since
        // sender aside the messages are otherwise alike.
        const auto message = Message(sender, u"hostile"_s, minute++);
        ids << message->Headers.UniqueId();
        target->ProcessMessage(*message);
    }
    // A sender need not be storable: an error is as acceptable as a save. What is required is that
    // each message ends in exactly one of the three counts and none disappears.
    EXPECT_EQ(target->Log().Saved() + target->Log().Skipped() + target->Log().ErrorsCount(),
              int(senders.size()));
    // Stored files begin with their message's id: each one lies in a sender folder of the root.
    int stored = 0;
    // The search covers the whole test home and not just the root, so a stray file is seen as
    // well. The msg-10.eml style files written by Message() are passed over because their names do
    // not begin with an id.
    for (const QString &file : FilesUnder(m_home.Path())) {
        const QString name = QFileInfo(file).fileName();
        if (!std::any_of(ids.cbegin(), ids.cend(), [&](const QString &id) { return name.startsWith(id); }))
            continue;
        ++stored;
        // Going up twice from the file must give the root: root/sender/id... leads to root/sender
        // and then to root. A file lying directly in the root or two folders deep fails here.
        EXPECT_EQ(QFileInfo(QFileInfo(file).path()).path(), root) << file.toStdString();
    }
    // Were a saved file to lie outside the test home, the search would miss it and the two numbers
    // would differ.
    EXPECT_EQ(stored, target->Log().Saved());
    EXPECT_EQ(FilesUnder(m_home.Path() + u"/jail"_s), FilesUnder(root));
}

TEST_F(StorageTargetTest, SavedFormKeepsItsKeysAfterTheBaseAndAssignCopiesThem)
{
    // The action is made by its type value, as the other tests get theirs from AddChild. `made`
    // keeps ownership, and `target` is a typed view of the same object.
    auto made = CreateNewAction(TSourceTargetItem::stiMailTarStorageLocal);
    auto *target = dynamic_cast<TLumTargetMailStorageLocal *>(made.get());
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Location, TSourceLocation::slDefaultLocation);
    target->DeleteSourceMessage = true;
    target->Location = TSourceLocation::slCustomLocation;
    target->RootFolder = u"/data/mail store"_s;
    target->ZIP.Compress = true;
    target->ZIP.CompressionLevel = TZIPCompressionLevel::zclMaximum;
    target->ZIP.EncryptionMethod = TZIPEncryptionMethod::zemAes256;
    target->ZIP.Password = u"pw"_s;
    QByteArray saved;
    target->SaveToStream(saved);
    // indexOf gives the first occurrence of each key. The chain of comparisons checks the order
    // and the presence at once: a missing key gives -1, which breaks either the first test or the
    // "greater than the one before" test.
    const qsizetype base = saved.indexOf("DeleteSourceMessage");
    const qsizetype location = saved.indexOf("Location");
    const qsizetype rootKey = saved.indexOf("RootFolder");
    const qsizetype zip = saved.indexOf("ZIP");
    EXPECT_TRUE(base > 0 && base < location && location < rootKey && rootKey < zip) << saved.toStdString();

    // The settings go through two steps before they are checked, saved text into `back` and then
    // Assign into `copy`, so a value dropped by either step is noticed.
    auto back = CreateNewAction(TSourceTargetItem::stiMailTarStorageLocal);
    ASSERT_TRUE(back->LoadFromStream(saved));
    TLumTargetMailStorageLocal copy;
    copy.Assign(*back);
    EXPECT_TRUE(copy.DeleteSourceMessage);
    EXPECT_EQ(copy.Location, TSourceLocation::slCustomLocation);
    EXPECT_EQ(copy.RootFolder, u"/data/mail store"_s);
    EXPECT_TRUE(copy.ZIP.Compress);
    EXPECT_EQ(copy.ZIP.CompressionLevel, TZIPCompressionLevel::zclMaximum);
    EXPECT_EQ(copy.ZIP.EncryptionMethod, TZIPEncryptionMethod::zemAes256);
    EXPECT_EQ(copy.ZIP.Password, u"pw"_s);
    target->ZIP.Password = u"changed"_s;
    EXPECT_EQ(copy.ZIP.Password, u"pw"_s);

    // The created action is a temporary that lives until the end of the check, so the cast pointer
    // may be compared with null but not kept.
    EXPECT_NE(dynamic_cast<TLumSourceStorageLocal *>(
                  CreateNewAction(TSourceTargetItem::stiMailSrcLocalStorage).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<TLumSourceUniqueIds *>(CreateNewAction(TSourceTargetItem::stiMailUniqueIds).get()),
              nullptr);
}

// ---- The source's tree

struct TTreeCase
{
    const char *name;
    QStringList folders;
    QStringList files;
    QStringList listing; // below the top node "store"
    // Folders beside the storage folder, each holding a message no node may hand on.
    QStringList outside = {};
};

// GoogleTest finds this by its name and argument type and shows the case name in a failure;
// without it the struct would be printed as raw bytes.
void PrintTo(const TTreeCase &c, std::ostream *os)
{
    *os << c.name;
}

class StorageTreeCases : public ::testing::TestWithParam<TTreeCase>
{
};

TEST_P(StorageTreeCases, EntriesOfTheRootBecomeDomainAndSenderNodes)
{
    const TTreeCase &c = GetParam();
    LumTest::TScopedUserHome home;
    const QString root = home.Path() + u"/store"_s;
    QDir().mkpath(root);
    // mkpath gets the name unchanged. On a file system where the backslash is an ordinary
    // character, "..\in@x [00000009]" becomes one folder inside the root.
    for (const QString &folder : c.folders)
        QDir().mkpath(root + u'/' + folder);
    for (const QString &file : c.files)
        LumTest::WriteFileBytes(root + u'/' + file, Eml(u"loose@example.com"_s, u"loose"_s, 1));
    // These lie next to the root. Were the backslash in "..\in@x [00000009]" taken for a
    // separator, the path would lead out of "store" to the folder "in@x [00000009]" made here, and
    // its message would show up in `seen`.
    for (const QString &folder : c.outside)
        LumTest::WriteFileBytes(home.Path() + u'/' + folder + u"/m.eml"_s, Eml(u"out@x"_s, u"outside"_s, 2));

    TLumSourceStorageLocal source;
    source.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    // The trailing slash is deliberate: the top node must still be called "store" and not get an
    // empty name.
    source.SourceOptions.Folder = root + u'/';
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    QStringList expected{u"store -> "_s};
    for (const QString &line : c.listing)
        expected << u"store\\"_s + line;
    EXPECT_EQ(Listing(tree), expected);

    // Message files lying in the root belong to no sender: no node hands them on.
    ASSERT_TRUE(source.InitializeExtraction());
    source.SetConnected(true);
    QStringList seen;
    RecordProgress(source, seen);
    for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
        source.ProcessFolder(n->Info(), TFolderProcessType::fptLoadHeaders);
    // The sender folders are empty in these layouts, so a reported message could come only from a
    // loose file in the root or from a folder outside it.
    EXPECT_TRUE(seen.isEmpty()) << seen.join(u'\n').toStdString();
    EXPECT_EQ(source.Log().ErrorsCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StorageTreeCases,
    ::testing::Values(
        TTreeCase{"TwoDomainsSorted",
                  {u"other.org@carl [00000003]"_s, u"example.com@bob [00000002]"_s,
                   u"example.com@ann [00000001]"_s},
                  {},
                  {u"example.com -> "_s, u"example.com\\ann@example.com -> example.com@ann [00000001]"_s,
                   u"example.com\\bob@example.com -> example.com@bob [00000002]"_s, u"other.org -> "_s,
                   u"other.org\\carl@other.org -> other.org@carl [00000003]"_s}},
        TTreeCase{"NamesSortedWithoutRegardToCase",
                  {u"b.org@x [00000002]"_s, u"A.org@y [00000001]"_s, u"c.org@z [00000003]"_s},
                  {},
                  {u"A.org -> "_s, u"A.org\\y@A.org -> A.org@y [00000001]"_s, u"b.org -> "_s,
                   u"b.org\\x@b.org -> b.org@x [00000002]"_s, u"c.org -> "_s,
                   u"c.org\\z@c.org -> c.org@z [00000003]"_s}},
        TTreeCase{"AStrayFileIsANodeWithoutMessages",
                  {u"example.com@ann [00000001]"_s},
                  {u"notes.eml"_s},
                  // Its domain is empty, and the tree keeps children in name order.
                  {u" -> "_s, u"\\notes.eml -> notes.eml"_s, u"example.com -> "_s,
                   u"example.com\\ann@example.com -> example.com@ann [00000001]"_s}},
        TTreeCase{"ABackslashInANameIsNoSeparator",
                  {u"..\\in@x [00000009]"_s},
                  {},
                  {u"..\\in -> "_s, u"..\\in\\x@..\\in -> ..\\in@x [00000009]"_s},
                  {u"in@x [00000009]"_s}},
        TTreeCase{"EmptyStorage", {}, {}, {}}),
    [](const ::testing::TestParamInfo<TTreeCase> &info) { return std::string(info.param.name); });

// A storage folder that does not exist is no failure: loading succeeds and gives the top node,
// named after the last part of the path.
TEST(StorageSource, AMissingRootGivesTheTopNodeAlone)
{
    LumTest::TScopedUserHome home;
    TLumSourceStorageLocal source;
    source.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    source.SourceOptions.Folder = home.Path() + u"/nowhere"_s;
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    EXPECT_EQ(Listing(tree), QStringList{u"nowhere -> "_s});
}

// ---- The unique-id source's list

struct TIdCase
{
    const char *name;
    // Per line: true for an id of a stored message, false for one nothing holds.
    QList<bool> stored;
    // The range begins at line rangeStart and takes rangeRange lines. A rangeRange of 0 leaves the
    // filter off.
    int rangeStart = 0;
    int rangeRange = 0;
    QList<int> handed; // positions handed on
};

void PrintTo(const TIdCase &c, std::ostream *os)
{
    *os << c.name;
}

class UniqueIdCases : public ::testing::TestWithParam<TIdCase>
{
};

TEST_P(UniqueIdCases, HandsOnTheStoredIdsAtTheirPositions)
{
    const TIdCase &c = GetParam();
    LumTest::TScopedUserHome home;
    // Declared after the scoped home, so the default storage it fills is the one the source reads
    // below.
    TLumStorageLocal storage;
    QStringList ids;
    QStringList subjects;
    // The id of a line that is not stored is a real one too, computed from a message that was
    // loaded but never added. Such a line therefore tests an id without a file and not a malformed
    // id.
    for (int line = 0; line < c.stored.size(); ++line) {
        const QString file = home.Path() + u"/m%1.eml"_s.arg(line);
        const QString subject = u"line%1"_s.arg(line + 1);
        LumTest::WriteFileBytes(file, Eml(u"sender%1@example.com"_s.arg(line), subject, line));
        const auto message = LoadEml(file);
        ids << message->Headers.UniqueId();
        subjects << subject;
        if (c.stored[line])
            storage.AddMessage(*message);
        // Only the storage may know the message.
        QFile::remove(file);
    }

    TLumSourceUniqueIds source;
    source.SourceOptions.Filters.Range.Enabled = c.rangeRange > 0;
    source.SourceOptions.Filters.Range.Start = c.rangeStart;
    source.SourceOptions.Filters.Range.Range = c.rangeRange;
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    TLumFolderInfo &root = tree.GetFirst()->Info();
    root.OperationsUidList = ids;
    ASSERT_TRUE(source.InitializeExtraction());
    source.SetConnected(true);
    QStringList seen;
    RecordProgress(source, seen);
    QStringList folders;
    // The handler notes how the folder is announced, so the announced count can be checked beside
    // the logged one.
    source.OnFolder = [&](TLumActionBase *, const QString &name, int count) {
        folders << name + u'=' + QString::number(count);
    };
    source.ProcessFolder(root, TFolderProcessType::fptLoadHeaders);

    QStringList expected;
    for (int position : c.handed)
        expected << u"Root:%1:line%1"_s.arg(position);
    EXPECT_EQ(seen, expected);
    // The folder's size is the length of the list, whatever is handed on: it is 5 in the case with
    // two unknown ids and also 5 in the case whose range lets just two through.
    EXPECT_EQ(root.MessagesCount, int(ids.size()));
    EXPECT_EQ(folders, QStringList{u"Root="_s + QString::number(ids.size())});
    EXPECT_EQ(source.Log().FoldersList, QStringList{u"Root="_s + QString::number(ids.size())});
    EXPECT_EQ(source.Log().ErrorsCount(), 0) << "an id without a file is passed over silently";
}

// The range case starts at 2 and takes 2, which gives the positions 2 and 3. The empty list must
// still announce and log the folder, with a count of 0.
INSTANTIATE_TEST_SUITE_P(
    Lists, UniqueIdCases,
    ::testing::Values(
        TIdCase{"IdsWithoutAFileArePassedOver", {true, false, true, false, true}, 0, 0, {1, 3, 5}},
        TIdCase{"RangeFromTheSecondLineForTwo", {true, true, true, true, true}, 2, 2, {2, 3}},
        TIdCase{"EmptyList", {}, 0, 0, {}}),
    [](const ::testing::TestParamInfo<TIdCase> &info) { return std::string(info.param.name); });

} // namespace
