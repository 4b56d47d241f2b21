// The single-files target driven through its run life directly: one file per message in every
// format, each read back by an outside reader; sub-folders, the counts and folder line, the ids
// it reports as present, failed saves, and its saved form.

#include "uLumTargetSingleFiles.h"

#include "LumMapiStore.h"
#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumCompression.h"
#include "uLumEmailCacheExplorer.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumSubsFileNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;

namespace {

// Builds the one message that most tests share: a mixed part holding plain and HTML versions of
// the body, then a CSV attachment. Sender, date and body text are fixed here, and later checks
// compare against them literally, so a change here must be carried into the expected names and
// reader results below.
QByteArray MimeText(const QString &subject, const QString &messageId = u"abc123@example.com"_s)
{
    return (u"From: Alice Example <alice@example.com>\r\nTo: Bob <bob@example.org>\r\nSubject: "_s + subject
            + u"\r\nDate: Tue, 02 Jan 2024 03:04:05 +0000\r\nMessage-ID: <"_s + messageId
            + u">\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n"
              "--m\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n"
              "--a\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHello Bob.\r\n"
              "--a\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Hello "
              "<b>Bob</b>.</p></body></html>\r\n"
              "--a--\r\n--m\r\nContent-Type: text/csv; name=\"figures.csv\"\r\n"
              "Content-Disposition: attachment; filename=\"figures.csv\"\r\n\r\nq,value\r\n1,10\r\n--m--\r\n"_s)
        .toUtf8();
}

// Hidden files are listed too, so a test that compares the whole list also fails when a work file
// stays behind. Paths are relative to the folder, which shows the sub-folders a target made.
QStringList FilesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted before it is compared.
    files.sort();
    return files;
}

// A file written as UTF-16 little-endian with a byte-order mark.
QString Utf16File(const QString &path)
{
    const QByteArray bytes = ReadFileBytes(path);
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    // Skips the two mark bytes and halves the rest, because fromUtf16 counts 16-bit units: a
    // 12-byte file gives (12 - 2) / 2 = 5 units.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                              (bytes.size() - 2) / 2);
}

// Python's email package on an EML file: its subject, defects and plain body.
QJsonObject ReadEml(const QByteArray &bytes)
{
    // The default policy is what makes the parser return a message that has get_body and
    // iter_attachments. Defects are gathered from every part in the walk, so a broken inner
    // boundary shows up as well as a bad top header.
    static const QByteArray script = R"PY(
import sys, json, email
from email import policy
m = email.message_from_bytes(sys.stdin.buffer.read(), policy=policy.default)
body = m.get_body(preferencelist=('plain',))
print(json.dumps({'subject': str(m['subject']), 'from': str(m['from']),
                  'defects': [type(d).__name__ for p in m.walk() for d in p.defects],
                  'body': body.get_content().strip() if body is not None else None,
                  'files': [p.get_filename() for p in m.iter_attachments()]}))
)PY";
    return LumTest::RunPythonJson(script, bytes).toObject();
}

// Expects the values MimeText puts in under the default subject. It serves the EML and MHT cases
// directly and the archive cases after unpacking, so all of them must yield the same subject,
// sender, plain body and attachment name.
void ExpectEmlOfTheMessage(const QByteArray &bytes)
{
    const QJsonObject eml = ReadEml(bytes);
    EXPECT_EQ(eml.value(u"subject"_s).toString(), u"Quarterly report"_s);
    EXPECT_EQ(eml.value(u"from"_s).toString(), u"Alice Example <alice@example.com>"_s);
    EXPECT_EQ(eml.value(u"body"_s).toString(), u"Hello Bob."_s);
    EXPECT_EQ(eml.value(u"files"_s).toArray(), QJsonArray{u"figures.csv"_s});
    EXPECT_TRUE(eml.value(u"defects"_s).toArray().isEmpty());
}

// Unpacks the archive's EML entry into a temporary folder and judges it like a plain EML file. The
// folder goes when the function returns, so the entry has to be read before that.
void ExpectPackedEml(const QString &archive)
{
    QTemporaryDir dir;
    QString entry;
    // A failed ASSERT here leaves only this helper, not the test that called it. It still keeps
    // the next step from reading an entry that was never unpacked.
    ASSERT_TRUE(
        DeCompressFileToTemp(archive, dir.path(), entry, TFileFormats{TFileFormat::ffSfEml}, QString()));
    ExpectEmlOfTheMessage(ReadFileBytes(entry));
}

// Runs an outside program and returns its standard output. With no working folder given, the
// program inherits the one of the test process.
QString RunTool(const QString &tool, const QStringList &arguments, const QString &workingFolder = {})
{
    QProcess p;
    if (!workingFolder.isEmpty())
        p.setWorkingDirectory(workingFolder);
    p.start(tool, arguments);
    // A timeout of 60 seconds, a crash and a non-zero exit code all count as failure. The test is
    // marked failed and gets an empty string back, so callers go on running and must cope with
    // empty output.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString() << " failed: " << p.readAllStandardError().toStdString()
                      << p.readAllStandardOutput().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The verdict is read from the text qpdf prints as well as from its exit code, which RunTool has
// already checked.
void ExpectPdf(const QString &path)
{
    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    const QString out = RunTool(qpdf, {u"--check"_s, path});
    EXPECT_TRUE(out.contains(u"No syntax or stream encoding errors"_s)) << out.toStdString();
}

// Checks a MSG file with two independent readers: the subject stream directly through olefile,
// then the whole message after msgconvert has turned it into EML.
void ExpectMsg(const QString &path)
{
    // olefile reads the compound file and its subject stream.
    static const QByteArray script = R"PY(
import sys, json, olefile
path = sys.stdin.read()
ole = olefile.OleFileIO(path)
subject = ole.openstream('__substg1.0_0037001F').read().decode('utf-16-le') if ole.exists('__substg1.0_0037001F') else None
print(json.dumps({'ole': olefile.isOleFile(path), 'subject': subject}))
)PY";
    const QJsonObject ole = LumTest::RunPythonJson(script, path.toUtf8()).toObject();
    EXPECT_TRUE(ole.value(u"ole"_s).toBool());
    // Null characters are removed before the comparison, so a terminator stored in the stream does
    // not count as a difference.
    EXPECT_EQ(ole.value(u"subject"_s).toString().remove(QChar(0)), u"Quarterly report"_s);

    LUM_REQUIRE_TOOL(msgconvert, u"msgconvert"_s);
    QTemporaryDir dir;
    // msgconvert names its output after its input and writes it to the working folder. Copying to
    // message.msg in a private folder makes the result message.eml, whatever the target called its
    // file.
    const QString copy = dir.filePath(u"message.msg"_s);
    ASSERT_TRUE(QFile::copy(path, copy));
    RunTool(msgconvert, {copy}, dir.path());
    const QJsonObject eml = ReadEml(ReadFileBytes(dir.filePath(u"message.eml"_s)));
    EXPECT_EQ(eml.value(u"subject"_s).toString(), u"Quarterly report"_s);
    // Only containment is asked for here, as the body has gone through two conversions that may
    // put other text or spacing around it.
    EXPECT_TRUE(eml.value(u"body"_s).toString().contains(u"Hello Bob."_s));
}

// Gives each test its own sandbox with an output path, a work folder and a small tree in which
// Projects lies below Inbox. Tests make targets and messages through the two factory methods,
// adjust the options, and usually hand both to Run.
class TargetSingleFilesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sandbox.isValid());
        // Only the path is set. The output folder is not created here, so the target has to make
        // it, and one test can put a plain file in its place.
        m_root = m_sandbox.path() + u"/out"_s;
        m_work = m_sandbox.path() + u"/work/"_s;
        ASSERT_TRUE(QDir().mkpath(m_work));
        TLumFolderNode *inbox = m_tree.AddChild(nullptr);
        m_inbox = m_tree.GetItem(inbox);
        m_inbox->SetFolderName(u"Inbox"_s);
        m_projects = m_tree.GetItem(m_tree.AddChild(inbox));
        m_projects->SetFolderName(u"Projects"_s);
    }

    // Returns a target that names files by id and subject and leaves the other options at their
    // defaults. Tests that depend on another format, layout or duplicate rule set it on the result
    // before the run starts.
    std::unique_ptr<TLumTargetMailSingleFiles> NewTarget()
    {
        auto target = std::make_unique<TLumTargetMailSingleFiles>();
        target->TempFolder = m_work;
        target->Options.TargetFolder = m_root;
        target->Options.Filename.Format = TSFFileNameFormat::fnfUidSubject;
        return target;
    }

    // Parses the generated bytes, so the headers, the id and the body come from the real MIME
    // reader. Different subjects or message ids give messages that can be told apart.
    std::unique_ptr<TLumMailMessage> NewMessage(const QString &subject = u"Quarterly report"_s,
                                                const QString &messageId = u"abc123@example.com"_s)
    {
        auto message = std::make_unique<TLumMailMessage>();
        message->TempFolder = m_work;
        EXPECT_TRUE(message->LoadMIMEFromBytes(MimeText(subject, messageId)));
        return message;
    }

    // One whole run of the target over `messages` in `folder`.
    void Run(TLumTargetMailSingleFiles &target, const TLumFolderInfo &folder,
             const std::vector<TLumMailMessage *> &messages)
    {
        // The order matters: the run is opened with the tree before a folder is opened, and the
        // folder before its messages. Results in the log are read only after both closing calls.
        target.InitializeExtractProcess(m_tree);
        target.InitializeFolder(folder);
        for (TLumMailMessage *message : messages)
            target.ProcessMessage(*message);
        target.FinalizeFolder();
        target.FinalizeExtractProcess();
    }

    LumTest::TScopedUserHome m_home;
    // A bias of zero keeps local time equal to the +0000 time in the message header, so names
    // built from the date come out the same on any machine.
    LumTest::TScopedTimeZoneBias m_bias{0};
    QTemporaryDir m_sandbox;
    QString m_root;
    QString m_work;
    TLumFoldersTree m_tree;
    // Both pointers refer to entries of m_tree, which owns them; they are set in SetUp and must
    // not be deleted.
    TLumFolderInfo *m_inbox = nullptr;
    TLumFolderInfo *m_projects = nullptr;
};

// ---- One file per message in every format

struct TFormatCase
{
    // Becomes the end of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char *Name;
    TFileFormat Format;
    TCompressionMethod Method;
    // The ending of the file on disk. For a packed case this is the archive's ending alone: an EML
    // in a ZIP is expected as .zip, not .eml.zip.
    QString Extension;
    // Receives the full path of the file written and opens it with a reader suited to the format.
    std::function<void(const QString &)> Check;
};

class TargetSingleFilesFormatTest : public TargetSingleFilesTest,
                                    public testing::WithParamInterface<TFormatCase>
{
};

// Runs one message through one format and checks the log, the last status, the file list and the
// message itself before the format's own reader looks at the contents.
TEST_P(TargetSingleFilesFormatTest, WritesOneFileThatItsReaderAccepts)
{
    const TFormatCase &c = GetParam();
    auto target = NewTarget();
    target->Options.TargetFileFormat = c.Format;
    target->Options.Compression.CompressionMethod = c.Method;
    auto message = NewMessage();
    // The id-and-subject format joins the id, an exclamation mark, a hyphen and the subject. The
    // id is taken from the message, so the test does not depend on how it is computed.
    const QString expected = message->Headers.UniqueId() + u"!-Quarterly report"_s + c.Extension;

    Run(*target, *m_inbox, {message.get()});

    const TLumActionLog &log = target->Log();
    // The error text after << is evaluated only when the check fails, and then at least one record
    // exists, so GetError(0) is not reached with an empty log.
    ASSERT_EQ(log.ErrorsCount(), 0) << log.GetError(0)->Error.toStdString();
    EXPECT_EQ(log.Saved(), 1);
    // A folder line is the target folder, an equals sign and a count, here 1 for the single
    // message.
    EXPECT_EQ(log.FoldersList, QStringList{m_root + u"=1"_s});
    EXPECT_EQ(target->LastSaveStatus, TSaveStatus::ssSaved);
    // The full list is compared, so a second file or a leftover work file fails the test just as a
    // wrong name does.
    EXPECT_EQ(FilesBelow(m_root), QStringList{expected});
    // The source's message learns the file, for later targets and the field value.
    EXPECT_EQ(message->LastSavedFilename, m_root + u'/' + expected);
    c.Check(m_root + u'/' + expected);
}

using Ff = TFileFormat;
using M = TCompressionMethod;

// EML and MHT share one check, since both must parse as the same MIME message. The two packed
// cases also write EML and differ only in the archive around it.
INSTANTIATE_TEST_SUITE_P(
    Formats, TargetSingleFilesFormatTest,
    testing::Values(TFormatCase{"Eml", Ff::ffSfEml, M::cmNone, u".eml"_s,
                                [](const QString &path) { ExpectEmlOfTheMessage(ReadFileBytes(path)); }},
                    TFormatCase{"Mht", Ff::ffSfMht, M::cmNone, u".mht"_s,
                                [](const QString &path) { ExpectEmlOfTheMessage(ReadFileBytes(path)); }},
                    TFormatCase{"Msg", Ff::ffSfMsg, M::cmNone, u".msg"_s, ExpectMsg},
                    TFormatCase{"Pdf", Ff::ffSfPdf, M::cmNone, u".pdf"_s, ExpectPdf},
                    TFormatCase{"Html", Ff::ffSfHtm, M::cmNone, u".htm"_s,
                                [](const QString &path) {
                                    const QString html = Utf16File(path);
                                    // The bold tag must survive, which shows that the HTML body
                                    // was used and not the plain one.
                                    EXPECT_TRUE(html.contains(u"<b>Bob</b>"_s)) << html.toStdString();
                                }},
                    TFormatCase{
                        "Text", Ff::ffSfTxt, M::cmNone, u".txt"_s,
                        [](const QString &path) { EXPECT_TRUE(Utf16File(path).contains(u"Hello Bob."_s)); }},
                    TFormatCase{"Rtf", Ff::ffSfRtf, M::cmNone, u".rtf"_s,
                                [](const QString &path) {
                                    const QByteArray rtf = ReadFileBytes(path);
                                    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
                                    EXPECT_TRUE(rtf.contains("Bob"));
                                }},
                    TFormatCase{"Png", Ff::ffSfPng, M::cmNone, u".png"_s,
                                [](const QString &path) {
                                    // Naming the format makes Qt read the file as PNG, so the
                                    // ending alone is not enough to pass.
                                    const QImage image(path, "PNG");
                                    EXPECT_FALSE(image.isNull());
                                    EXPECT_GT(image.width(), 10);
                                }},
                    TFormatCase{"Zip", Ff::ffSfEml, M::cmZip, u".zip"_s, ExpectPackedEml},
                    TFormatCase{"SevenZip", Ff::ffSfEml, M::cmSevenZip, u".7z"_s, ExpectPackedEml}),
    [](const auto &info) { return std::string(info.param.Name); });

// ---- Sub-folders

TEST_F(TargetSingleFilesTest, SubFoldersFollowTheSourceFolders)
{
    // The message is processed in Projects, whose parent is Inbox, so the expected path repeats
    // both levels as Inbox/Projects.
    auto target = NewTarget();
    target->Options.SubFolderStructure = TSFSubFolderStructure::sfsLikeEmailSourceFolders;
    target->Options.Filename.Format = TSFFileNameFormat::fnfUid;
    auto message = NewMessage();
    Run(*target, *m_projects, {message.get()});
    EXPECT_EQ(FilesBelow(m_root),
              QStringList{u"Inbox/Projects/"_s + message->Headers.UniqueId() + u"!.eml"_s});
    // The file name options receive only the folder's own name, not the path from the root.
    EXPECT_EQ(target->Options.Filename.EmailClientFolderName, u"Projects"_s);
}

TEST_F(TargetSingleFilesTest, SubFoldersBySenderDomainAndMonth)
{
    auto target = NewTarget();
    target->Options.SubFolderStructure = TSFSubFolderStructure::sfsCreateFromDomainPart;
    target->Options.SubFolderYearMonth = true;
    target->Options.Filename.Format = TSFFileNameFormat::fnfUid;
    auto message = NewMessage();
    Run(*target, *m_inbox, {message.get()});
    EXPECT_EQ(FilesBelow(m_root),
              QStringList{u"2024-01/example.com/"_s + message->Headers.UniqueId() + u"!.eml"_s});
}

// ---- Counts and the folder line

struct TCountCase
{
    const char *Name;
    TSFDuplicatedFilesAction Action;
    // Messages with the same name first, then one other.
    int SameName;
    // One expected status per message, in processing order, so the length must equal the number of
    // messages the test makes.
    std::vector<TSaveStatus> Statuses;
    // The expected log counters, in the order in which the case table fills them in.
    int Saved, Renamed, Skipped, Overwritten;
    QString FolderLine; // after the target folder and "="
};

class TargetSingleFilesCountTest : public TargetSingleFilesTest,
                                   public testing::WithParamInterface<TCountCase>
{
};

// Drives the target step by step instead of through Run, because LastSaveStatus holds only the
// latest outcome and has to be read after each message.
TEST_P(TargetSingleFilesCountTest, EachOutcomeIsCounted)
{
    const TCountCase &c = GetParam();
    auto target = NewTarget();
    target->Options.DuplicatedFilesAction = c.Action;
    // One name for all: the subject alone.
    target->Options.Filename.Format = TSFFileNameFormat::fnfUserDefined;
    target->Options.Filename.Parts = u"11"_s;
    std::vector<std::unique_ptr<TLumMailMessage>> messages;
    for (int i = 0; i < c.SameName; ++i)
        messages.push_back(NewMessage(u"Same"_s, u"id%1@example.com"_s.arg(i)));

    target->InitializeExtractProcess(m_tree);
    target->InitializeFolder(*m_inbox);
    std::vector<TSaveStatus> statuses;
    for (const auto &message : messages) {
        target->ProcessMessage(*message);
        statuses.push_back(target->LastSaveStatus);
    }
    target->FinalizeExtractProcess();

    EXPECT_EQ(statuses, c.Statuses);
    const TLumActionLog &log = target->Log();
    EXPECT_EQ(log.Saved(), c.Saved);
    EXPECT_EQ(log.Renamed(), c.Renamed);
    EXPECT_EQ(log.Skipped(), c.Skipped);
    EXPECT_EQ(log.Overwritten(), c.Overwritten);
    EXPECT_EQ(log.ErrorsCount(), 0);
    // The sandbox starts empty and one folder is processed, so exactly one line is expected.
    EXPECT_EQ(log.FoldersList, QStringList{m_root + u'=' + c.FolderLine});
}

using St = TSaveStatus;
using D = TSFDuplicatedFilesAction;

// Under the overwrite rule even the first message reports ssOverwritten, although nothing was
// there before: Saved stays 0 and the folder line shows 2. Under the rename rule the second file
// raises Renamed only, and the line stays at 1.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, TargetSingleFilesCountTest,
    testing::Values(
        TCountCase{"RenameSecond", D::dfRename, 2, {St::ssSaved, St::ssRenamed}, 1, 1, 0, 0, u"1"_s},
        TCountCase{"SkipAfterOneSaved", D::dfSkip, 2, {St::ssSaved, St::ssSkipped}, 1, 0, 1, 0, u"1"_s},
        TCountCase{
            "OverwriteTwice", D::dfOverwrite, 2, {St::ssOverwritten, St::ssOverwritten}, 0, 0, 0, 2, u"2"_s}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(TargetSingleFilesTest, SkipAfterThreeSavedShowsThree)
{
    // The duplicate rule is left at its default. All four messages share one message id, so the
    // subject sets their names apart, and the fourth repeats the first: three saved, one skipped,
    // and a folder line of 3.
    auto target = NewTarget();
    std::vector<std::unique_ptr<TLumMailMessage>> messages;
    for (const QString &subject : {u"One"_s, u"Two"_s, u"Three"_s, u"One"_s})
        messages.push_back(NewMessage(subject));
    // Run takes plain pointers; the vector of unique pointers above keeps the messages alive until
    // the checks are done.
    std::vector<TLumMailMessage *> raw;
    for (const auto &m : messages)
        raw.push_back(m.get());
    Run(*target, *m_inbox, raw);
    EXPECT_EQ(target->Log().Saved(), 3);
    EXPECT_EQ(target->Log().Skipped(), 1);
    EXPECT_EQ(target->Log().FoldersList, QStringList{m_root + u"=3"_s});
}

// ---- A failed save

TEST_F(TargetSingleFilesTest, FailedSaveIsAnErrorRecordNamingTheFile)
{
    // A file where the target folder should be: nothing can be written below it.
    LumTest::WriteFileBytes(m_root, "not a folder");
    auto target = NewTarget();
    target->Options.Filename.Format = TSFFileNameFormat::fnfUid;
    auto message = NewMessage();
    // The run is taken through all its steps although the save cannot succeed: the failure has to
    // arrive as a record in the log, not as an exception.
    Run(*target, *m_inbox, {message.get()});

    const TLumActionLog &log = target->Log();
    EXPECT_EQ(log.Saved(), 0);
    EXPECT_EQ(target->LastSaveStatus, TSaveStatus::ssError);
    // ASSERT, because the next line dereferences the first record.
    ASSERT_EQ(log.ErrorsCount(), 1);
    const TLumActionError &error = *log.GetError(0);
    EXPECT_FALSE(error.Error.isEmpty());
    // The record gives the path the file would have had, even though it was never created.
    EXPECT_EQ(error.TargetName, m_root + u'/' + message->Headers.UniqueId() + u"!.eml"_s);
    EXPECT_EQ(error.FolderName, u"Inbox"_s);
    EXPECT_EQ(error.Subject, u"Quarterly report"_s);
    // The sender is recorded as the bare address, without the display name that the header
    // carries.
    EXPECT_EQ(error.From, u"alice@example.com"_s);
    // The folder still leaves a line, but an empty one, as nothing was saved into it.
    EXPECT_EQ(log.FoldersList, QStringList{QString()});
    // The message must not point to a file that does not exist, since later targets may read this
    // name.
    EXPECT_TRUE(message->LastSavedFilename.isEmpty());
}

// ---- What is already at the destination

TEST_F(TargetSingleFilesTest, MessagesAlreadyWrittenAreKnownWhenTheFolderOpens)
{
    // A first target writes one message into each of two folders. A second, fresh target must then
    // find each id merely by opening the folder, from names that contain it.
    auto message = NewMessage();
    auto other = NewMessage(u"Other"_s, u"other@example.com"_s);
    auto first = NewTarget();
    first->Options.SubFolderStructure = TSFSubFolderStructure::sfsLikeEmailSourceFolders;
    Run(*first, *m_inbox, {message.get()});
    Run(*first, *m_projects, {other.get()});

    auto second = NewTarget();
    second->Options.SubFolderStructure = TSFSubFolderStructure::sfsLikeEmailSourceFolders;
    second->InitializeExtractProcess(m_tree);
    second->InitializeFolder(*m_inbox);
    EXPECT_EQ(second->TargetUniqueIds, QStringList{message->Headers.UniqueId()});
    second->InitializeFolder(*m_projects);
    // Opening another folder replaces the list and does not add to it: only the id found in
    // Projects is left.
    EXPECT_EQ(second->TargetUniqueIds, QStringList{other->Headers.UniqueId()});

    // The overwrite rule asks for the files again.
    second->Options.DuplicatedFilesAction = TSFDuplicatedFilesAction::dfOverwrite;
    second->InitializeFolder(*m_inbox);
    // The file in Inbox is still there and was reported a moment ago, so the empty list comes from
    // the changed rule alone.
    EXPECT_TRUE(second->TargetUniqueIds.isEmpty());
}

// Names that carry no exact id: a source file's name, and the default dated name, whose id
// rebuilt from its pieces is not the message's own.
TEST_F(TargetSingleFilesTest, NamesWithoutExactIdsAreKnownThroughTheIndex)
{
    struct TCase
    {
        TSFFileNameFormat Format;
        TCompressionMethod Method;
        QString Name;
    };
    // The first name is the source file's base name with the archive's ending. The second is built
    // from the date 2024-01-02 03:04:05, the sender and a checksum of the message id with its
    // angle brackets.
    const TCase cases[] = {
        {TSFFileNameFormat::fnfSource, TCompressionMethod::cmZip, u"letter.zip"_s},
        {TSFFileNameFormat::fnfDateFromIdSubject, TCompressionMethod::cmNone,
         u"[20240102-030405][alice@example.com][+]"_s + CRC32String(u"<abc123@example.com>"_s)
             + u"-Quarterly report.eml"_s},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // Clears the output of the case before, which would otherwise appear in the file list and
        // break the exact comparison.
        QDir(m_root).removeRecursively();
        // Each case gets a cache folder of its own, numbered by its format, so entries from one
        // case cannot answer for the other. The cache is declared ahead of the targets that point
        // to it and so outlives them.
        TLumEmailCacheExplorer cache(m_sandbox.path() + u"/cache-"_s + QString::number(int(c.Format)));
        auto message = NewMessage();
        // The source-name format takes its name from here: letter.eml packed as ZIP becomes
        // letter.zip.
        message->SourceFilename = u"/mail/letter.eml"_s;
        // Makes two targets with equal settings, so that the only difference between the lookups
        // below is whether a cache is attached.
        const auto target = [&] {
            auto t = NewTarget();
            t->Options.Filename.Format = c.Format;
            t->Options.Compression.CompressionMethod = c.Method;
            return t;
        };
        auto first = target();
        first->EmailCache = &cache;
        Run(*first, *m_inbox, {message.get()});
        ASSERT_EQ(FilesBelow(m_root), QStringList{c.Name});
        // The first run must have entered the file in the index under its full path; the second
        // target's lookup rests on that entry.
        EXPECT_TRUE(cache.ExistFilename(m_root + u'/' + c.Name));

        auto second = target();
        second->InitializeExtractProcess(m_tree);
        second->InitializeFolder(*m_inbox);
        EXPECT_FALSE(second->TargetUniqueIds.contains(message->Headers.UniqueId()))
            << "without the index the name does not give the message's id";
        second->EmailCache = &cache;
        // Attaching the cache has no effect on the list already built. The folder has to be opened
        // again for the index to be consulted.
        second->InitializeFolder(*m_inbox);
        EXPECT_EQ(second->TargetUniqueIds, QStringList{message->Headers.UniqueId()});

        // Should the source hand it over anyway, the file is there and nothing is written.
        second->ProcessMessage(*message);
        EXPECT_EQ(second->LastSaveStatus, TSaveStatus::ssSkipped);
    }
}

// ---- Sessions for MSG output

TEST_F(TargetSingleFilesTest, MessageOfAStoreSessionKeepsThatSession)
{
    // Declared before the message and the target, which hold plain pointers to it, so it is
    // destroyed after them.
    TLumMapiSession session(m_home.Path() + u"/profiles.json"_s);
    auto message = NewMessage();
    message->MapiSession = &session;
    auto target = NewTarget();
    target->Options.TargetFileFormat = TFileFormat::ffSfMsg;
    Run(*target, *m_inbox, {message.get()});
    EXPECT_EQ(target->Log().Saved(), 1);
    // The target must not have opened a session of its own, because the message already brought
    // one.
    EXPECT_EQ(target->OutlookSession, nullptr);
    // The message held by the target itself has to carry the same session pointer as the one
    // passed in.
    EXPECT_EQ(target->MailMessage->MapiSession, &session);
}

// ---- The saved form

TEST_F(TargetSingleFilesTest, SavedFormRoundTripsThroughTheFactory)
{
    // Makes the action through the factory, as a loader that knows only the item type would. The
    // pointer cast gives null for a wrong type, which the next check catches before the options
    // are touched.
    auto made = CreateNewAction(TSourceTargetItem::stiMailTarSingleFiles);
    auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(made.get());
    ASSERT_NE(target, nullptr);
    target->Options.TargetFolder = u"/data/out"_s;
    target->Options.TargetFileFormat = TFileFormat::ffSfPdf;
    target->Options.DuplicatedFilesAction = TSFDuplicatedFilesAction::dfRename;
    target->Options.Compression.CompressionMethod = TCompressionMethod::cmSevenZip;
    QByteArray saved;
    target->SaveToStream(saved);

    auto back = CreateNewAction(TSourceTargetItem::stiMailTarSingleFiles);
    ASSERT_TRUE(back->LoadFromStream(saved));
    auto *loaded = dynamic_cast<TLumTargetMailSingleFiles *>(back.get());
    EXPECT_EQ(loaded->Options.TargetFolder, u"/data/out"_s);
    EXPECT_EQ(loaded->Options.TargetFileFormat, TFileFormat::ffSfPdf);
    EXPECT_EQ(loaded->Options.Compression.CompressionMethod, TCompressionMethod::cmSevenZip);
    QByteArray again;
    loaded->SaveToStream(again);
    // Saving the loaded action again must give the same bytes. This also covers saved settings
    // that are not compared one by one above, such as the duplicate rule.
    EXPECT_EQ(again, saved);

    auto copy = CreateNewAction(TSourceTargetItem::stiMailTarSingleFiles);
    // Assign is a second way to copy the settings, without the byte form, so it is checked
    // separately.
    copy->Assign(*target);
    EXPECT_EQ(dynamic_cast<TLumTargetMailSingleFiles &>(*copy).Options.DuplicatedFilesAction,
              TSFDuplicatedFilesAction::dfRename);
}

} // namespace
