/*
 * Runs archive jobs from end to end and checks them from outside: samples go to disk as EML files,
 * a job archives them, and the results are read with the sqlite3 program and by loading the
 * message files. The usual order is WriteSamples, MakeArchiveJob, LoadFromFile and StartJob;
 * samples come first because making the job lists the folders that exist. The tests on ArchiveTest
 * share its home folder, paths and zero time-zone bias. Others drive the index, the local storage
 * and the FTP target directly, with messages loaded by LoadMessage and no job around them.
 */
#include "LumPyFtpServer.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionJob.h"
#include "uLumDBBackup.h"
#include "uLumFoldersTree.h"
#include "uLumMailMessage.h"
#include "uLumSourceBackup.h"
#include "uLumSourceSingleFiles.h"
#include "uLumStorageBase.h"
#include "uLumTargetBackup.h"
#include "uLumTargetSingleFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// ---- Messages

struct TSample
{
    QString File; // below the input folder
    QByteArray Bytes;
};

// An empty `id` leaves out the Message-ID line. `extra` goes in before the last header, so it has
// to be complete header lines, each ending in CRLF.
QByteArray Plain(const QString &from, const QString &subject, const QString &id, int day,
                 const QString &extra = {})
{
    QString text = u"From: %1\r\nTo: Carol <carol@example.org>\r\nSubject: %2\r\n"
                   "Date: Mon, %3 Jan 2024 10:00:00 +0000\r\n"_s.arg(from, subject)
                       .arg(day);
    if (!id.isEmpty())
        text += u"Message-ID: <%1>\r\n"_s.arg(id);
    text += extra + u"Content-Type: text/plain; charset=utf-8\r\n\r\nBody of %1\r\n"_s.arg(subject);
    return text.toUtf8();
}

// The index checks depend on these headers: Ann is both sender and Cc, X-Priority 1 must come out
// as important, and the rows are looked up by the subject "With a file". A change here needs the
// expected strings changed as well.
QByteArray WithAttachment(const QByteArray &attachment)
{
    return "From: Ann <ann@example.com>\r\nTo: carol@example.org\r\nCc: Dan <dan@example.net>, "
           "ann@example.com\r\n"
           "Subject: With a file\r\nDate: Tue, 02 Jan 2024 11:00:00 +0000\r\nMessage-ID: "
           "<att@example.com>\r\n"
           "X-Priority: 1\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nSee the file.\r\n--b1\r\n"
           "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: "
           "base64\r\n\r\n"
        + attachment.toBase64() + "\r\n--b1--\r\n";
}

// Uses three encodings in one message: a quoted-printable sender name, a base64 subject, and a
// body of raw UTF-8 bytes.
QByteArray NonAscii()
{
    const QString subject = u"Grüße – Ωμέγα ✓"_s;
    const QString encoded = u"=?utf-8?b?"_s + QString::fromLatin1(subject.toUtf8().toBase64()) + u"?="_s;
    return (u"From: =?utf-8?q?Zo=C3=AB?= <zoe@example.com>\r\nTo: carol@example.org\r\nSubject: "_s + encoded
            + u"\r\nDate: Wed, 03 Jan 2024 12:00:00 +0000\r\nMessage-ID: <uni@example.com>\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
              "Éléphant naïve façade — ünïcödé\r\n"_s)
        .toUtf8();
}

QByteArray AttachmentBytes()
{
    QByteArray bytes;
    // 37 is odd, so the sequence 11, 48, 85 and so on runs through all 256 byte values before it
    // repeats. The zero bytes and line ends among them would show up any handling of the
    // attachment as text.
    for (int i = 0; i < 3000; ++i)
        bytes.append(char((i * 37 + 11) & 0xFF));
    return bytes;
}

// Varied messages in Inbox and Inbox/Work: an attachment, non-ASCII text, no Message-ID, two
// senders of one domain, a sender that is also a Cc recipient, a sender "x@..".
std::vector<TSample> VariedMessages()
{
    // Counts are taken from the list's size, but some checks know single samples: "alpha" and
    // "gamma" are made to fail in one test, and Eve is the one sender under example.net, so
    // blocking her folder hits one message. The two folders here and the input folder make the
    // three folder rows expected of the index.
    return {
        {u"Inbox/a.eml"_s, Plain(u"Ann <ann@example.com>"_s, u"alpha"_s, u"alpha@example.com"_s, 1)},
        {u"Inbox/b.eml"_s, Plain(u"Bob <bob@example.com>"_s, u"beta"_s, u"beta@example.com"_s, 2)},
        {u"Inbox/c.eml"_s, Plain(u"Ann <ann@example.com>"_s, u"no id"_s, QString(), 3)},
        {u"Inbox/d.eml"_s, WithAttachment(AttachmentBytes())},
        {u"Inbox/Work/e.eml"_s, NonAscii()},
        {u"Inbox/Work/f.eml"_s, Plain(u"x@.."_s, u"dots"_s, u"dots@example.com"_s, 5)},
        {u"Inbox/Work/g.eml"_s, Plain(u"Eve <eve@example.net>"_s, u"gamma"_s, u"gamma@example.net"_s, 6)},
    };
}

void WriteSamples(const QString &folder, const std::vector<TSample> &samples)
{
    for (const TSample &s : samples) {
        QDir().mkpath(QFileInfo(folder + u'/' + s.File).path());
        LumTest::WriteFileBytes(folder + u'/' + s.File, s.Bytes);
    }
}

QStringList FilesUnder(const QString &folder)
{
    QStringList out;
    // Hidden files are included so that stray work files are noticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order; sorting makes two listings comparable with ==.
    out.sort();
    return out;
}

// The archived message files: neither the index's files nor hidden work files.
QStringList MessageFilesUnder(const QString &archive)
{
    QStringList out;
    // Paths are relative to the archive, so the prefix test matches at its top level, and it
    // covers the "-wal" and "-shm" files beside the index too. Dot files are dropped at whatever
    // depth they lie.
    for (const QString &file : FilesUnder(archive))
        if (!file.startsWith(TLumDBBackup::DatabaseName) && !QFileInfo(file).fileName().startsWith(u'.'))
            out << file;
    return out;
}

// ---- The sqlite3 program over an index

QString Sql(const QString &db, const QString &sql)
{
    // Uses a separate program, so a query sees committed rows only and not what an open
    // TLumDBBackup still holds back. Columns come back joined by "|" and rows by line ends. A
    // failing statement is a test failure and gives an empty string.
    const QString tool = LumTest::RequireTool(u"sqlite3"_s);
    if (tool.isEmpty())
        return {};
    QProcess p;
    p.start(tool, {u"-batch"_s, db, sql});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "sqlite3 failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList SqlLines(const QString &db, const QString &sql)
{
    const QString out = Sql(db, sql);
    // Splitting an empty string would give a list with one empty entry, which callers would take
    // for a row.
    return out.isEmpty() ? QStringList() : out.split(u'\n');
}

// ---- Jobs

TLumTargetMailLocalArchive *ArchiveOf(TLumActionJob &job)
{
    // Relies on the shape MakeArchiveJob builds: the source is the job's first child and the
    // archive target the source's first child. Gives null when that target is of another type.
    return dynamic_cast<TLumTargetMailLocalArchive *>(job.GetChild(0)->GetChild(0));
}

// False when the folders cannot be listed or there are none; the callers assert on it, since a job
// without folders would have nothing to check.
bool ChooseWholeTree(TLumSourceMailBase &source)
{
    TLumFoldersTree tree;
    if (!source.LoadFolders(tree, source.SourceOptions, false) || !tree.GetFirst())
        return false;
    // Marks each top-level folder, not just the first one, so a source with several roots is read
    // completely.
    for (TLumFolderNode *top = tree.GetFirstChild(nullptr); top; top = tree.GetNextSibling(top)) {
        top->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        top->Info().ProcessFolder = true;
    }
    tree.MarkIncludedExcludedChildNodes();
    source.SourceFolders.Assign(tree);
    return true;
}

// A job file: the message files below `in` into the archive `archive`.
void MakeArchiveJob(const QString &jobFile, const QString &in, const QString &archive, bool zip = false,
                    const QString &password = {})
{
    // The ASSERT macros need a function that returns void. When one fails it ends this helper, but
    // the calling test carries on.
    TLumActionJob job;
    job.Name = u"Archive"_s;
    auto *source = dynamic_cast<TLumSourceMailSingleFiles *>(
        job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
    ASSERT_NE(source, nullptr);
    // Set before ChooseWholeTree, which lists the folders found below it.
    source->SourceOptions.Folder = in;
    ASSERT_TRUE(ChooseWholeTree(*source));
    auto *target = dynamic_cast<TLumTargetMailLocalArchive *>(
        source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarLocalArchive)));
    ASSERT_NE(target, nullptr);
    target->TargetFolder = archive;
    target->ZIP.Compress = zip;
    target->ZIP.Password = password;
    // Goes through a file so that each run can start from a freshly loaded job.
    job.SaveToFile(jobFile);
}

// Reads the archive back through the archive source into EML files below `out`.
void ReadArchiveBack(const QString &archive, const QString &out, const QString &password = {})
{
    TLumActionJob job;
    auto *source = dynamic_cast<TLumSourceMailBackupLocal *>(
        job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcLocalArchive)));
    ASSERT_NE(source, nullptr);
    source->SourceOptions.Folder = archive;
    // The archive source is a new object and knows nothing of the target's password, so a ZIP
    // archive needs it given again.
    source->SourceOptions.Password = password;
    ASSERT_TRUE(ChooseWholeTree(*source));
    auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
        source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
    ASSERT_NE(target, nullptr);
    target->Options.TargetFolder = out;
    target->Options.TargetFileFormat = TFileFormat::ffSfEml;
    target->Options.Filename.Format = TSFFileNameFormat::fnfUidSubject;
    job.StartJob();
    // The source's log is the one checked, because reading the archive is the step under test
    // here.
    EXPECT_EQ(source->Log().ErrorsCount(), 0)
        << (source->Log().ErrorsCount() ? QString(source->Log().GetError(0)->Error + u" / "_s
                                                  + source->Log().GetError(0)->Description)
                                              .toStdString()
                                        : "");
}

// The parts of a message that must survive archiving. Dates and raw headers are not among them, so
// a difference there goes unnoticed by comparisons of this type. AttachmentNames and
// AttachmentBytes run in parallel, one entry per attachment.
struct TLoaded
{
    QString Subject, From, To, Cc, Text;
    QStringList AttachmentNames;
    QList<QByteArray> AttachmentBytes;
    bool operator==(const TLoaded &) const = default;
};

TLoaded Load(const QString &path, QString *uniqueId = nullptr)
{
    TLumMailMessage m;
    // A function with a result cannot use ASSERT, so after a failed load the fields are still read
    // and returned. The test is marked as failed all the same.
    EXPECT_TRUE(m.LoadFormat(path)) << path.toStdString();
    TLoaded out{m.Headers.Subject,
                m.Headers.From.EmailAddress(),
                m.Headers.ToList.EmailAddressComma(),
                m.Headers.CCList.EmailAddressComma(),
                m.TextPart.join(u'\n').trimmed(),
                {},
                {}};
    for (int i = 0; i < m.Attachments.Count(); ++i) {
        out.AttachmentNames << m.Attachments.Attachments(i).FileName;
        out.AttachmentBytes << m.Attachments.Attachments(i).AttachStream;
    }
    // Optional, for callers that need the id to match messages or build file names.
    if (uniqueId)
        *uniqueId = m.Headers.UniqueId();
    return out;
}

// Every message file below `folder` loaded, by unique id.
QMap<QString, TLoaded> LoadAll(const QString &folder)
{
    QMap<QString, TLoaded> out;
    for (const QString &file : MessageFilesUnder(folder)) {
        QString id;
        const TLoaded loaded = Load(folder + u'/' + file, &id);
        // A second file with the same id replaces the first, so this map cannot be used for
        // messages that share one; that test sorts them by subject instead.
        out.insert(id, loaded);
    }
    return out;
}

void ExpectSameMessages(const QMap<QString, TLoaded> &expected, const QMap<QString, TLoaded> &actual)
{
    // QMap keeps its keys sorted, so this compares the sets of ids whatever order the files were
    // found in.
    EXPECT_EQ(actual.keys(), expected.keys());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        // A missing id gives an empty TLoaded, so a lost message fails the comparisons below
        // instead of ending the test.
        const TLoaded a = actual.value(it.key());
        EXPECT_EQ(a.Subject, it->Subject);
        EXPECT_EQ(a.From, it->From);
        EXPECT_EQ(a.To, it->To);
        EXPECT_EQ(a.Cc, it->Cc);
        EXPECT_EQ(a.Text, it->Text);
        EXPECT_EQ(a.AttachmentNames, it->AttachmentNames);
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes.
        EXPECT_TRUE(a.AttachmentBytes == it->AttachmentBytes);
    }
}

// Index and files agree: each indexed message has its file, found by the source's rule. The
// ids of files with no row come back in `unindexed`.
void ExpectIndexMatchesFiles(const QString &archive, QStringList *unindexed = nullptr)
{
    const QString db = archive + u'/' + TLumDBBackup::DatabaseName;
    EXPECT_EQ(Sql(db, u"PRAGMA integrity_check"_s), u"ok"_s);
    QSet<QString> indexedFiles;
    // The two columns are joined with a tab because sqlite3's own separator, "|", could occur in a
    // sender's name.
    for (const QString &row : SqlLines(db, u"SELECT unique_id || char(9) || msg_from FROM MSG"_s)) {
        const QStringList parts = row.split(u'\t');
        const QString file
            = TLumSourceMailBackupBase::FindMessageFile(archive, parts.value(0), parts.value(1));
        EXPECT_FALSE(file.isEmpty()) << "indexed without its file: " << row.toStdString();
        indexedFiles.insert(QDir(archive).relativeFilePath(file));
    }
    // A file without a row is not a failure by itself: it is reported to callers that pass a list,
    // and ignored for the others. Names are appended, so a list that is used again has to be
    // cleared first.
    for (const QString &file : MessageFilesUnder(archive))
        if (!indexedFiles.contains(file) && unindexed)
            *unindexed << file;
}

class ArchiveTest : public testing::Test
{
protected:
    // Must stay the first member: members are initialized in order of declaration, and the paths
    // below are built from it.
    LumTest::TScopedUserHome m_home;
    // Makes the dates in the index independent of the machine's zone. The message of 2 January
    // 2024, 11:00 UTC, is 23 hours after Julian day 2460311 begins at noon the day before, hence
    // the expected 2460311.9583.
    LumTest::TScopedTimeZoneBias m_bias{0};
    QString m_in = m_home.Path() + u"/in"_s;
    QString m_archive = m_home.Path() + u"/archive"_s;
    QString m_jobFile = m_home.Path() + u"/archive.job"_s;
};

} // namespace

TEST_F(ArchiveTest, ArchivesVariedMessagesIndexesThemAsOtherProgramsReadAndReadsThemBackEqual)
{
    const std::vector<TSample> samples = VariedMessages();
    WriteSamples(m_in, samples);
    MakeArchiveJob(m_jobFile, m_in, m_archive);
    // Listed after the samples and the job file are written, so a name missing from it later was
    // made by the run. The sender "x@.." makes this worth checking: its domain "..", used as a
    // folder name, would lead up out of the archive.
    const QStringList homeBefore = FilesUnder(m_home.Path());

    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(m_jobFile));
    ASSERT_NE(ArchiveOf(job), nullptr);
    job.StartJob();
    const TLumActionLog &log = ArchiveOf(job)->Log();
    EXPECT_EQ(log.ErrorsCount(), 0) << (log.ErrorsCount() ? log.GetError(0)->Error.toStdString() : "");
    // Counts messages of both folders, seven in all; the log line below must give the same number
    // after the archive's path.
    EXPECT_EQ(log.Saved(), int(samples.size()));
    EXPECT_TRUE(log.FoldersList.contains(m_archive + u"="_s + QString::number(samples.size())))
        << log.FoldersList.join(u" | "_s).toStdString();

    // One file per message, by sender domain and address, named by its unique id.
    const QStringList files = MessageFilesUnder(m_archive);
    EXPECT_EQ(files.size(), int(samples.size())) << files.join(u'\n').toStdString();
    QString alphaId;
    // The id is worked out from the input file, so the expected path does not depend on anything
    // the archive wrote.
    Load(m_in + u"/Inbox/a.eml"_s, &alphaId);
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const QString &f) {
        return f.startsWith(u"example.com/ann@example.com/"_s + alphaId + u"!"_s) && f.endsWith(u".eml"_s);
    })) << files.join(u'\n').toStdString();
    // The sender "x@.." wrote nothing outside the archive.
    for (const QString &file : FilesUnder(m_home.Path()))
        if (!homeBefore.contains(file) && !file.startsWith(u"archive/"_s) && !file.startsWith(u'.'))
            ADD_FAILURE() << "written outside the archive: " << file.toStdString();

    // Other programs read the index: the schema word for word, and a sound file.
    const QString db = m_archive + u'/' + TLumDBBackup::DatabaseName;
    const QString expected = QString::fromUtf8(
        LumTest::ReadFileBytes(LumTest::FixturePath(u"archive/EmailBackup-schema.sql"_s)));
    // Rows without SQL text are the indexes SQLite creates for constraints itself. The rest come
    // in creation order and are compared as text, so even a change of spacing in a CREATE
    // statement needs the fixture changed.
    EXPECT_EQ(Sql(db, u"SELECT sql || ';' FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"_s),
              expected.trimmed());
    EXPECT_EQ(Sql(db, u"SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"_s),
              u"11"_s);
    ExpectIndexMatchesFiles(m_archive);
    // ExpectIndexMatchesFiles was given no list and so checked one direction only, rows to files.
    // The count closes the gap.
    EXPECT_EQ(Sql(db, u"SELECT count(*) FROM MSG"_s), QString::number(samples.size()));
    // Fields as tabled: sender form, recipient lists, attachment names, importance, Julian date.
    EXPECT_EQ(Sql(db,
                  u"SELECT msg_from, tolist, cclist, attachlist, importance, size IS NULL, "
                  "printf('%.4f', submit_date) FROM MSG WHERE subject = 'With a file'"_s),
              u"Ann <ann@example.com>|carol@example.org|Dan <dan@example.net>, ann@example.com|data.bin|1|1|"
              "2460311.9583"_s);
    // Searched by the plain letters at the start of the name; the match shows that sender and
    // subject are stored decoded.
    EXPECT_EQ(Sql(db, u"SELECT subject FROM MSG WHERE msg_from LIKE 'Zo%'"_s), u"Grüße – Ωμέγα ✓"_s);
    // A row holds the path of the parent, with a leading backslash, and its own name apart from
    // it: "in" has an empty path, Inbox has "\in", and Work has "\in\Inbox".
    EXPECT_EQ(Sql(db, u"SELECT folder_path || '|' || folder_name FROM FOLDER ORDER BY folder_id"_s),
              u"|in\n\\in|Inbox\n\\in\\Inbox|Work"_s);

    // The archive source gives every message back as it went in.
    QMap<QString, TLoaded> originals;
    for (const TSample &s : samples) {
        QString id;
        const TLoaded loaded = Load(m_in + u'/' + s.File, &id);
        // Keyed by unique id because the files read back have other names and folders than the
        // samples.
        originals.insert(id, loaded);
    }
    const QString back = m_home.Path() + u"/back"_s;
    ReadArchiveBack(m_archive, back);
    ExpectSameMessages(originals, LoadAll(back));

    // A second run adds nothing.
    const QStringList before = MessageFilesUnder(m_archive);
    // The same job object runs again, so the 0 saved and 7 skipped below also show that the counts
    // are those of this run alone.
    job.StartJob();
    EXPECT_EQ(ArchiveOf(job)->Log().Saved(), 0);
    EXPECT_EQ(ArchiveOf(job)->Log().Skipped(), int(samples.size()));
    EXPECT_EQ(MessageFilesUnder(m_archive), before);
    // Expects "7 3 7": neither messages, folders nor the links between them were added twice.
    EXPECT_EQ(Sql(db,
                  u"SELECT (SELECT count(*) FROM MSG) || ' ' || (SELECT count(*) FROM FOLDER) || ' ' || "
                  "(SELECT count(*) FROM FOLDER_MSG)"_s),
              u"%1 3 %1"_s.arg(samples.size()));
}

TEST_F(ArchiveTest, ZipArchiveWithPasswordSkipsByItsZipAndReadsBack)
{
    const std::vector<TSample> samples = VariedMessages();
    WriteSamples(m_in, samples);
    // Differs from the plain archive test in these two settings: compression on and a password
    // set.
    MakeArchiveJob(m_jobFile, m_in, m_archive, true, u"s3cret"_s);
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(m_jobFile));
    job.StartJob();
    EXPECT_EQ(ArchiveOf(job)->Log().Saved(), int(samples.size()));
    const QStringList files = MessageFilesUnder(m_archive);
    for (const QString &file : files)
        EXPECT_TRUE(file.endsWith(u".zip"_s)) << file.toStdString();

    // Only ZIPs exist, no EML of those names: they alone make the messages skipped.
    job.StartJob();
    EXPECT_EQ(ArchiveOf(job)->Log().Saved(), 0);
    EXPECT_EQ(ArchiveOf(job)->Log().Skipped(), int(samples.size()));
    // The list of names is the same as before, so the second run neither replaced a ZIP under a
    // new name nor put an EML beside it.
    EXPECT_EQ(MessageFilesUnder(m_archive), files);

    QMap<QString, TLoaded> originals;
    for (const TSample &s : samples) {
        QString id;
        const TLoaded loaded = Load(m_in + u'/' + s.File, &id);
        originals.insert(id, loaded);
    }
    const QString back = m_home.Path() + u"/back"_s;
    // Reading with the password shows that the ZIPs hold whole messages, which the names alone
    // could not.
    ReadArchiveBack(m_archive, back, u"s3cret"_s);
    ExpectSameMessages(originals, LoadAll(back));
}

TEST_F(ArchiveTest, MessagesSharingAnIdAllComeBack)
{
    // One sender, one second, no Message-ID: one id, a file each (the names differ by subject).
    WriteSamples(m_in,
                 {{u"Inbox/one.eml"_s, Plain(u"Ann <ann@example.com>"_s, u"one"_s, QString(), 4)},
                  {u"Inbox/two.eml"_s, Plain(u"Ann <ann@example.com>"_s, u"two"_s, QString(), 4)}});
    QString idOne, idTwo;
    const TLoaded one = Load(m_in + u"/Inbox/one.eml"_s, &idOne);
    const TLoaded two = Load(m_in + u"/Inbox/two.eml"_s, &idTwo);
    // The premise of the test. If the ids differed, the checks below would pass without showing
    // anything about shared ids.
    ASSERT_EQ(idOne, idTwo);
    MakeArchiveJob(m_jobFile, m_in, m_archive);
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(m_jobFile));
    job.StartJob();
    // Both count as saved: the second is not taken for a copy of the first, although its id is
    // already there.
    EXPECT_EQ(ArchiveOf(job)->Log().Saved(), 2);
    EXPECT_EQ(MessageFilesUnder(m_archive).size(), 2);

    const QString back = m_home.Path() + u"/back"_s;
    ReadArchiveBack(m_archive, back);
    // Keyed by subject, since by id one message would overwrite the other.
    QMap<QString, TLoaded> bySubject;
    for (const QString &file : MessageFilesUnder(back)) {
        const TLoaded loaded = Load(back + u'/' + file);
        bySubject.insert(loaded.Subject, loaded);
    }
    ASSERT_EQ(bySubject.keys(), (QStringList{u"one"_s, u"two"_s}));
    EXPECT_TRUE(bySubject.value(u"one"_s) == one);
    EXPECT_TRUE(bySubject.value(u"two"_s) == two);
}

namespace {

// Gives the permission bits alone, without the file type. A file that cannot be read gives -1,
// which equals no mode and so fails the comparison.
int ModeOf(const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

} // namespace

TEST_F(ArchiveTest, TheIndexIsTheOwnersAloneAlsoWhenAnEarlierVersionMadeIt)
{
    const QString db = m_archive + u'/' + TLumDBBackup::DatabaseName;
    ASSERT_TRUE(QDir().mkpath(m_archive));
    {
        // The block closes this index again, so that the later CreateDatabase really opens an
        // existing file.
        TLumDBBackup index;
        ASSERT_TRUE(index.CreateDatabase(m_archive));
    }
    EXPECT_EQ(ModeOf(db), 0600);

    ASSERT_TRUE(QFile::setPermissions(db,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Proves that the wider mode took effect; otherwise finding 0600 at the end would say nothing
    // about CreateDatabase.
    ASSERT_EQ(ModeOf(db), 0644);
    // Stays open to the end of the test, because SQLite normally removes the "-wal" and "-shm"
    // files when the last connection closes.
    TLumDBBackup index;
    ASSERT_TRUE(index.CreateDatabase(m_archive));
    EXPECT_EQ(ModeOf(db), 0600);
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString file = db + QLatin1StringView(suffix);
        // Whether these files exist depends on how the database is opened, so a missing one is no
        // failure.
        if (QFileInfo::exists(file)) {
            EXPECT_EQ(ModeOf(file), 0600) << suffix;
        }
    }
}

// ---- The index on its own: what one addition writes

namespace {

// `path` lists the folders from the top down to the folder itself and must not be empty, since its
// last entry becomes the name. `archiveId` is the id AddFolderToDB returned; the default 0 is for
// folders not yet in the index.
TLumFolderInfo FolderAt(const QStringList &path, int archiveId = 0)
{
    TLumFolderInfo info;
    info.ParentsList = path;
    info.SetFolderName(path.last());
    info.FolderId = archiveId;
    return info;
}

void LoadMessage(TLumMailMessage &m, const QByteArray &bytes, const QString &file)
{
    // Goes through a file because LoadFormat is given a path. `m` is filled in place, and a failed
    // load ends this helper but not the calling test.
    LumTest::WriteFileBytes(file, bytes);
    ASSERT_TRUE(m.LoadFormat(file));
}

} // namespace

TEST_F(ArchiveTest, IndexRowsForFoldersRepeatedMessagesAndAddresses)
{
    QDir().mkpath(m_archive);
    TLumDBBackup db;
    ASSERT_TRUE(db.CreateDatabase(m_archive));
    const QString file = m_archive + u'/' + TLumDBBackup::DatabaseName;

    // Inbox\Work twice: one row each, the child with its parent's path and id.
    const int work = db.AddFolderToDB(FolderAt({u"Inbox"_s, u"Work"_s}));
    EXPECT_EQ(db.AddFolderToDB(FolderAt({u"Inbox"_s, u"Work"_s})), work);
    const int inbox = db.AddFolderToDB(FolderAt({u"Inbox"_s}));
    EXPECT_NE(inbox, work);
    const int other = db.AddFolderToDB(FolderAt({u"Other"_s}));

    TLumMailMessage withCc, bare;
    LoadMessage(withCc, WithAttachment("x"), m_home.Path() + u"/cc.eml"_s);
    LoadMessage(bare,
                "From: Ann <ann@example.com>\r\nSubject: alone\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\n"
                "Message-ID: <alone@example.com>\r\n\r\nNobody\r\n",
                m_home.Path() + u"/bare.eml"_s);
    EXPECT_TRUE(db.AddMessageToDB(withCc, FolderAt({u"Inbox"_s, u"Work"_s}, work)));
    // The same message from a second folder: neither indexed again nor linked.
    EXPECT_FALSE(db.AddMessageToDB(withCc, FolderAt({u"Other"_s}, other)));
    EXPECT_TRUE(db.AddMessageToDB(bare, FolderAt({u"Other"_s}, other)));
    // The open batch is seen by lookups, and committed by Flush.
    EXPECT_TRUE(db.ExistMessageInDB(bare.Headers.UniqueId()));
    // Two and not three: the refused repeat is not part of the batch.
    EXPECT_EQ(db.PendingMessages(), 2);
    // Needed before the queries below, which run in another process and would not see the open
    // batch.
    db.Flush();

    EXPECT_EQ(Sql(file,
                  u"SELECT folder_id || '|' || folder_path || '|' || folder_name || '|' || folder_sup_id "
                  "FROM FOLDER ORDER BY folder_id"_s),
              u"%1||Inbox|0\n%2|\\Inbox|Work|%1\n%3||Other|0"_s.arg(inbox).arg(work).arg(other));
    // Three calls were made, but the repeated message added no row.
    EXPECT_EQ(Sql(file, u"SELECT count(*) FROM MSG"_s), u"2"_s);
    EXPECT_EQ(Sql(file,
                  u"SELECT F.folder_id || ' ' || M.subject FROM FOLDER_MSG F JOIN MSG M USING (msg_id) "
                  "ORDER BY M.subject"_s),
              u"%1 With a file\n%2 alone"_s.arg(work).arg(other));
    // The sender also in Cc: one row, of type 0; a message without recipients: its sender only.
    EXPECT_EQ(
        Sql(file,
            u"SELECT M.subject || ' ' || E.address || ' ' || L.type FROM MSG_EMAIL L "
            "JOIN EMAIL E USING (email_id) JOIN MSG M USING (msg_id) ORDER BY M.subject, L.type, "
            "E.address"_s),
        u"With a file ann@example.com 0\nWith a file carol@example.org 1\nWith a file dan@example.net 2\n"
        "alone ann@example.com 0"_s);
    // There are four links but three addresses: Ann is the sender of both messages and has a
    // single row.
    EXPECT_EQ(Sql(file, u"SELECT count(*) FROM EMAIL"_s), u"3"_s);

    // What the source reads.
    QStringList lines;
    db.LoadFolderUIDs(other, lines);
    // A line is the unique id, "=", and the sender as stored.
    EXPECT_EQ(lines, QStringList{bare.Headers.UniqueId() + u"=Ann <ann@example.com>"_s});
    QString from, to, cc, subject, attachments;
    TDateTime date = 0;
    bool important = false;
    // Starts at -1 so that the 0 expected below must have been written by the call.
    qint64 size = -1;
    ASSERT_TRUE(db.GetMessageFields(withCc.Headers.UniqueId(), from, to, cc, subject, attachments, date,
                                    important, size));
    EXPECT_EQ(attachments, u"data.bin"_s);
    EXPECT_TRUE(important);
    EXPECT_EQ(size, 0);
    // The date is a floating-point number of days, so it is compared with a tolerance; 1e-6 days
    // is less than a tenth of a second.
    EXPECT_NEAR(date, withCc.Headers.SubmitDate.LocalDate(), 1e-6);
    EXPECT_FALSE(db.GetMessageFields(u"nope"_s, from, to, cc, subject, attachments, date, important, size));

    TLumFoldersTree tree;
    db.LoadFolders(tree);
    EXPECT_EQ(tree.Count(), 3);
    tree.PutParents();
    tree.BuildFoldersPath(false);
    // Found only if Work was loaded with its link to Inbox, because the search is for the whole
    // path.
    EXPECT_NE(tree.SearchFolderPath(u"Inbox\\Work"_s), nullptr);
}

// ---- Failures are error records, never counts

TEST_F(ArchiveTest, UnopenableIndexSaveFailureAndIndexFailureAreErrorsAndTheNextRunIndexes)
{
    const std::vector<TSample> samples = VariedMessages();
    WriteSamples(m_in, samples);
    MakeArchiveJob(m_jobFile, m_in, m_archive);
    const QString db = m_archive + u'/' + TLumDBBackup::DatabaseName;

    // An index that is no database: every message is an error and nothing is written.
    QDir().mkpath(m_archive);
    // Bytes without SQLite's file header, so the file exists but cannot be opened as a database.
    LumTest::WriteFileBytes(db, QByteArray(4096, 'z'));
    {
        TLumActionJob job;
        ASSERT_TRUE(job.LoadFromFile(m_jobFile));
        job.StartJob();
        const TLumActionLog &log = ArchiveOf(job)->Log();
        EXPECT_EQ(log.Saved(), 0);
        // One error for each message and not one for the run, so no message goes missing from the
        // report.
        ASSERT_EQ(log.ErrorsCount(), int(samples.size()));
        EXPECT_EQ(log.GetError(0)->Error, u"Couldn't open archive index"_s);
        EXPECT_TRUE(MessageFilesUnder(m_archive).isEmpty());
        EXPECT_EQ(job.MainLog.TotalSaved, 0);
    }
    // The unusable file has to go before CreateDatabase can make a real index in its place.
    QFile::remove(db);

    // Indexing refused by the file (a trigger stands in for a failing disk); a sender folder
    // that cannot be made stands in for a failing save.
    ASSERT_TRUE(TLumDBBackup().CreateDatabase(m_archive));
    Sql(db,
        u"CREATE TRIGGER refuse BEFORE INSERT ON MSG WHEN NEW.subject = 'alpha' BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END;"_s);
    // A plain file now has the name of Eve's sender folder, so the folder cannot be made. "gamma"
    // is her only message, so one save fails.
    QDir().mkpath(m_archive + u"/example.net"_s);
    LumTest::WriteFileBytes(m_archive + u"/example.net/eve@example.net"_s, "in the way");
    {
        TLumActionJob job;
        ASSERT_TRUE(job.LoadFromFile(m_jobFile));
        job.StartJob();
        const TLumActionLog &log = ArchiveOf(job)->Log();
        // 7 - 2 = 5: a message that was written but not indexed does not count as saved.
        EXPECT_EQ(log.Saved(), int(samples.size()) - 2);
        ASSERT_EQ(log.ErrorsCount(), 2);
        QStringList errors;
        for (int i = 0; i < log.ErrorsCount(); ++i)
            errors << log.GetError(i)->Subject + u": "_s + log.GetError(i)->Error;
        // Sorted so that the checks do not depend on the order in which messages were processed;
        // "alpha" comes before "gamma".
        errors.sort();
        EXPECT_TRUE(errors[0].startsWith(u"alpha: Couldn't index the message in the archive"_s))
            << errors.join(u'\n').toStdString();
        EXPECT_TRUE(errors[1].startsWith(u"gamma: "_s)) << errors.join(u'\n').toStdString();
        EXPECT_EQ(Sql(db, u"SELECT count(*) FROM MSG WHERE subject IN ('alpha', 'gamma')"_s), u"0"_s);
        // The refused message's file is in place, not yet indexed.
        QStringList unindexed;
        ExpectIndexMatchesFiles(m_archive, &unindexed);
        // The file put in the way is found by the listing as well but is no message, so it is
        // taken out before counting.
        unindexed.removeAll(u"example.net/eve@example.net"_s);
        ASSERT_EQ(unindexed.size(), 1) << unindexed.join(u'\n').toStdString();
        EXPECT_TRUE(unindexed[0].endsWith(u"!-alpha.eml"_s)) << unindexed[0].toStdString();
    }

    // With the faults gone the next run indexes the file it finds and saves the rest.
    Sql(db, u"DROP TRIGGER refuse"_s);
    // Clears the path for Eve's folder; the trigger is already gone.
    QFile::remove(m_archive + u"/example.net/eve@example.net"_s);
    {
        TLumActionJob job;
        ASSERT_TRUE(job.LoadFromFile(m_jobFile));
        job.StartJob();
        const TLumActionLog &log = ArchiveOf(job)->Log();
        EXPECT_EQ(log.ErrorsCount(), 0);
        // The one saved is "gamma". "alpha" counts among the 6 skipped because its file is in
        // place, yet the checks below require that it now has its row.
        EXPECT_EQ(log.Saved(), 1);
        EXPECT_EQ(log.Skipped(), int(samples.size()) - 1);
        QStringList unindexed;
        ExpectIndexMatchesFiles(m_archive, &unindexed);
        EXPECT_TRUE(unindexed.isEmpty()) << unindexed.join(u'\n').toStdString();
        EXPECT_EQ(Sql(db, u"SELECT count(*) FROM MSG"_s), QString::number(samples.size()));
    }
}

// ---- A run killed in the middle

// Run by the test below in a process of its own, which it kills.
TEST(ArchiveChild, RunsTheJobUntilKilled)
{
    // The variable is set by the parent test alone, so in an ordinary run of the program this test
    // skips itself.
    const QString jobFile = qEnvironmentVariable("LUM_TEST_KILLED_ARCHIVE_JOB");
    if (jobFile.isEmpty())
        GTEST_SKIP()
            << "runs only as the child of KilledRunLeavesIndexAndFilesAgreeingAndTheNextRunCompletes";
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    // Two milliseconds for each progress call slow the job down, so that the parent can catch it
    // between the first commit and the end.
    job.OnProgress
        = [](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) { QThread::msleep(2); };
    job.StartJob();
}

TEST_F(ArchiveTest, KilledRunLeavesIndexAndFilesAgreeingAndTheNextRunCompletes)
{
    // Has to stay well above kBatchMessages + 100, the number of files the parent waits for, or
    // the child could finish before the kill.
    const int count = 1500;
    for (int i = 0; i < count; ++i)
        LumTest::WriteFileBytes(m_in + u"/bulk-%1.eml"_s.arg(i, 4, 10, QChar(u'0')),
                                Plain(u"S%1 <s%1@d%2.example>"_s.arg(i % 40).arg(i % 7), u"bulk %1"_s.arg(i),
                                      u"bulk-%1@example.com"_s.arg(i), 1 + i % 28));
    MakeArchiveJob(m_jobFile, m_in, m_archive);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Tells the child which job to run, and by being set at all keeps it from skipping.
    env.insert(u"LUM_TEST_KILLED_ARCHIVE_JOB"_s, m_jobFile);
    child.setProcessEnvironment(env);
    // Starts this same test program again, limited to the one test that runs the job.
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_filter=ArchiveChild.RunsTheJobUntilKilled"_s});
    ASSERT_TRUE(child.waitForStarted());
    // Past the first batch's commit, so that the index holds rows and the open batch is lost.
    QElapsedTimer waited;
    waited.start();
    // 100 files beyond a full batch leave time for that batch to be committed and put messages
    // into the next one. The loop also ends when the child exits or after five minutes.
    while (MessageFilesUnder(m_archive).size() < TLumDBBackup::kBatchMessages + 100
           && child.state() == QProcess::Running && waited.elapsed() < 300000)
        QThread::msleep(20);
    // Tells a child that ended by itself from one still at work. SIGKILL cannot be caught, so the
    // child gets no chance to flush its open batch.
    ASSERT_EQ(child.state(), QProcess::Running) << "the child ended before it could be killed";
    ::kill(pid_t(child.processId()), SIGKILL);
    // Waits until the process is really gone, so nothing is still being written while files and
    // rows are counted.
    child.waitForFinished();

    // Hidden work files are left out of this count, so a message cut off in the middle of writing
    // is not taken for an archived one.
    const int filesBefore = int(MessageFilesUnder(m_archive).size());
    EXPECT_LT(filesBefore, count) << "the kill came after the end";
    QStringList unindexed;
    ExpectIndexMatchesFiles(m_archive, &unindexed);
    const QString db = m_archive + u'/' + TLumDBBackup::DatabaseName;
    const int rowsBefore = Sql(db, u"SELECT count(*) FROM MSG"_s).toInt();
    EXPECT_GT(rowsBefore, 0) << "a batch was committed before the kill";
    // A file either has its row or is listed as unindexed. Together with the check that each row
    // has its file, this accounts for everything the killed run left.
    EXPECT_EQ(rowsBefore + unindexed.size(), filesBefore);

    TLumActionJob again;
    ASSERT_TRUE(again.LoadFromFile(m_jobFile));
    again.StartJob();
    const TLumActionLog &log = ArchiveOf(again)->Log();
    EXPECT_EQ(log.ErrorsCount(), 0);
    // Files decide what is skipped, not rows: with 700 files present, 800 are saved and 700
    // skipped, among them those whose rows were lost with the open batch.
    EXPECT_EQ(log.Saved(), count - filesBefore);
    EXPECT_EQ(log.Skipped(), filesBefore);
    EXPECT_EQ(MessageFilesUnder(m_archive).size(), count);
    // Still holds the names from after the kill, and ExpectIndexMatchesFiles would append to them.
    unindexed.clear();
    ExpectIndexMatchesFiles(m_archive, &unindexed);
    EXPECT_TRUE(unindexed.isEmpty()) << unindexed.size() << " files without a row";
    EXPECT_EQ(Sql(db, u"SELECT count(*) FROM MSG"_s), QString::number(count));
}

// ---- The local-storage variant

TEST_F(ArchiveTest, LocalStorageTargetStoresEachMessageOnceAndCountsWhatTheStorageHolds)
{
    TLumFoldersTree tree;
    // Points to the node's data inside `tree`, so the tree has to outlive the runs that use it.
    TLumFolderInfo *inbox = tree.GetItem(tree.AddChild(nullptr));
    inbox->SetFolderName(u"Inbox"_s);
    TLumMailMessage first, second;
    LoadMessage(first, Plain(u"Ann <ann@example.com>"_s, u"alpha"_s, u"alpha@example.com"_s, 1),
                m_home.Path() + u"/a.eml"_s);
    LoadMessage(second, WithAttachment(AttachmentBytes()), m_home.Path() + u"/b.eml"_s);

    const QString storage = m_home.Path() + u"/storage"_s;
    // Calls the target in the order a run needs: start, folder, messages, end. The counts are read
    // after the last call.
    const auto run = [&](TLumTargetMailLocalStorage &target) {
        target.InitializeExtractProcess(tree);
        target.InitializeFolder(*inbox);
        target.ProcessMessage(first);
        target.ProcessMessage(second);
        target.FinalizeExtractProcess();
    };
    TLumTargetMailLocalStorage target;
    target.Location = TSourceLocation::slCustomLocation;
    target.TargetFolder = storage;
    target.ZIP.Compress = true;
    run(target);
    EXPECT_EQ(target.Log().Saved(), 2);
    EXPECT_EQ(target.Log().ErrorsCount(), 0);
    // Asserted because the next line goes through the pointer. The storage is still there after
    // the run has ended.
    ASSERT_NE(target.Storage, nullptr);
    // The storage finds the file by the message's id alone and tells from it that it was
    // compressed.
    EXPECT_EQ(target.Storage->FilenameExtension(second.Headers.UniqueId()), u".zip"_s);
    const QStringList files = FilesUnder(storage);
    EXPECT_EQ(files.size(), 2) << files.join(u'\n').toStdString();

    TLumTargetMailLocalStorage again;
    // Gets its settings from Assign alone. Were the folder or location not carried over, the
    // messages would be stored elsewhere and count as saved instead of skipped.
    again.Assign(target);
    EXPECT_EQ(again.Location, TSourceLocation::slCustomLocation);
    run(again);
    EXPECT_EQ(again.Log().Saved(), 0);
    EXPECT_EQ(again.Log().Skipped(), 2);
    EXPECT_EQ(FilesUnder(storage), files);

    // A storage root that cannot be made is an error per message, never a count.
    LumTest::WriteFileBytes(m_home.Path() + u"/blocked"_s, "a file");
    // "blocked" is a plain file, so the folder "blocked/storage" cannot be created below it.
    TLumTargetMailLocalStorage blocked;
    blocked.Location = TSourceLocation::slCustomLocation;
    blocked.TargetFolder = m_home.Path() + u"/blocked/storage"_s;
    run(blocked);
    EXPECT_EQ(blocked.Log().Saved(), 0);
    EXPECT_EQ(blocked.Log().ErrorsCount(), 2);
}

// ---- The FTP variant

TEST(ArchiveFtpServerTest, EachMessageLandsOnTheServerAsTheArchiveNamesItAndNoServerIsAnError)
{
    LumTest::TScopedUserHome home;
    const QString serverRoot = home.Path() + u"/server"_s;
    const QString work = home.Path() + u"/work"_s;
    QDir().mkpath(serverRoot);
    QDir().mkpath(work);
    LumTest::TPyFtpServer server(serverRoot);
    // Without a running server the checks below would fail for reasons that have nothing to do
    // with the target.
    ASSERT_GT(server.Port(), 0);

    TLumFoldersTree tree;
    TLumFolderInfo *inbox = tree.GetItem(tree.AddChild(nullptr));
    inbox->SetFolderName(u"Inbox"_s);
    TLumMailMessage first, second;
    LoadMessage(first, Plain(u"Ann <ann@example.com>"_s, u"alpha"_s, u"alpha@example.com"_s, 1),
                home.Path() + u"/a.eml"_s);
    LoadMessage(second, WithAttachment(AttachmentBytes()), home.Path() + u"/b.eml"_s);
    // The port is a parameter so that the same steps serve the running server and the case where
    // none answers.
    const auto run = [&](TLumTargetMailFTP &target, int port) {
        target.Remote.Server = u"127.0.0.1"_s;
        target.Remote.Port = port;
        target.Remote.Username = u"user"_s;
        target.Remote.Password = u"secret"_s;
        // Neither level exists on the server yet, so the target has to create both.
        target.TargetFolder = u"backups/mail"_s;
        // A folder of its own, so that leftovers of the upload can be told apart from other files.
        target.TempFolder = work;
        target.InitializeExtractProcess(tree);
        target.InitializeFolder(*inbox);
        target.ProcessMessage(first);
        target.ProcessMessage(second);
        target.FinalizeExtractProcess();
    };

    TLumTargetMailFTP target;
    run(target, server.Port());
    EXPECT_EQ(target.Log().Saved(), 2);
    // Adds one failure per error record, so the server's or target's message appears in the test
    // output.
    for (int i = 0; i < target.Log().ErrorsCount(); ++i)
        ADD_FAILURE() << target.Log().GetError(i)->Error.toStdString();
    // In the archive folder, made with its missing levels, laid out as the local archive lays it
    // out: domain, address, "<unique id>!<subject>".
    const QString sender = serverRoot + u"/backups/mail/example.com/ann@example.com/"_s;
    const QStringList files = FilesUnder(serverRoot + u"/backups/mail"_s);
    ASSERT_EQ(files.size(), 2) << files.join(u'\n').toStdString();
    for (const TLumMailMessage *m : {&first, &second}) {
        // Looks for the id followed by "!" and leaves the rest open, as the part after it comes
        // from the subject.
        const QStringList named = QDir(sender).entryList({m->Headers.UniqueId() + u"!*"_s}, QDir::Files);
        ASSERT_EQ(named.size(), 1) << m->Headers.Subject.toStdString();
        TLumMailMessage back;
        // Loads the copy from the server's folder, which shows that the upload arrived as a
        // readable message and not just under the right name.
        ASSERT_TRUE(back.LoadFormat(sender + named.first()));
        EXPECT_EQ(back.Headers.Subject, m->Headers.Subject);
        EXPECT_EQ(back.Attachments.Count(), m->Attachments.Count());
    }
    EXPECT_TRUE(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << "each message's work folder is removed";

    // No server to reach: one record for the logon and one per message, nothing counted.
    TLumTargetMailFTP down;
    run(down, 1);
    EXPECT_EQ(down.Log().Saved(), 0);
    EXPECT_EQ(down.Log().ErrorsCount(), 3);
    // The first run's files are unchanged, so the failed run neither removed nor added one on the
    // server.
    EXPECT_EQ(FilesUnder(serverRoot + u"/backups/mail"_s), files);
}
