/*
 * Runs export jobs from end to end: message files go in, a job reads them and writes each message
 * to its targets in formats such as EML, PDF and MSG. The job is built through the API, saved,
 * loaded into a fresh object and started, and then its logs, its report and the files on disk are
 * compared. Outside readers (Python, msgconvert, qpdf) judge whether outputs are whole. The
 * fixture supplies the input tree and the expected subjects to the tests for a full, an aborted
 * and a killed run. A further test is just the child process that the killed-run test starts.
 */
#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionJob.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumSourceSingleFiles.h"
#include "uLumTargetSingleFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>
#include <iterator>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QByteArray Eml(const QString &subject, int day)
{
    return u"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: %1\r\n"
           "Date: Mon, %2 Jan 2024 10:00:00 +0000\r\nMessage-ID: <%1@example.com>\r\n"
           "Content-Type: text/plain\r\n\r\nBody of %1\r\n"_s.arg(subject)
               .arg(day)
               .toUtf8();
}

QStringList FilesUnder(const QString &folder)
{
    QStringList out;
    // Without QDir::Hidden, names that begin with a dot are left out. A folder that does not exist
    // gives an empty list, which the killed-run test relies on while it waits for output.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // Directory order is not fixed, so lists from two runs can be compared with == only after
    // sorting.
    out.sort();
    return out;
}

// The job's source and its one target, found again after the job was loaded from its file.
TLumSourceMailSingleFiles *SourceOf(TLumActionJob &job)
{
    // The cast gives null when the first child is of another kind, so the tests check it before
    // use.
    return dynamic_cast<TLumSourceMailSingleFiles *>(job.GetChild(0));
}

TLumTargetMailSingleFiles *TargetOf(TLumActionJob &job)
{
    // Goes through the source without a check of its own; assert SourceOf() first, as the tests
    // do.
    return dynamic_cast<TLumTargetMailSingleFiles *>(job.GetChild(0)->GetChild(0));
}

} // namespace

TEST(SingleFilesJob, JobFromItsFileWritesEveryMessageOnceAndTheRerunSkipsThem)
{
    LumTest::TScopedUserHome home;
    const QString in = home.Path() + u"/in"_s;
    const QString out = home.Path() + u"/out"_s;
    QDir().mkpath(in + u"/sub"_s);
    QDir().mkpath(out);
    LumTest::WriteFileBytes(in + u"/a.eml"_s, Eml(u"alpha"_s, 1));
    LumTest::WriteFileBytes(in + u"/sub/b.eml"_s, Eml(u"beta"_s, 2));
    // 700 equal bytes do not form a compound file, so this .msg cannot be loaded and must end up
    // as the run's single error.
    LumTest::WriteFileBytes(in + u"/sub/broken.msg"_s, QByteArray(700, 'z'));
    QFile::copy(LumTest::FixturePath(u"msg/qwerty_1-orig.msg"_s), in + u"/sub/c.msg"_s);

    const QString jobFile = home.Path() + u"/export.job"_s;
    {
        // The job that is built lives only in this block. What runs later is a second object that
        // knows just what the job file carried.
        TLumActionJob job;
        job.Name = u"Export"_s;
        auto *source = dynamic_cast<TLumSourceMailSingleFiles *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
        ASSERT_NE(source, nullptr);
        source->SourceOptions.Folder = in;
        TLumFoldersTree tree;
        ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
        // The mark for subfolders on the root is what brings in sub/, where two of the three good
        // messages and the damaged one lie.
        tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        tree.GetFirst()->Info().ProcessFolder = true;
        // The marked tree goes to the source before SaveToFile(), so the folder choice is part of
        // what the file has to preserve.
        source->SourceFolders.Assign(tree);
        auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
            source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
        ASSERT_NE(target, nullptr);
        target->Options.TargetFolder = out;
        target->Options.TargetFileFormat = TFileFormat::ffSfEml;
        // Names that carry the unique id, so the target knows on the next run what it holds.
        target->Options.Filename.Format = TSFFileNameFormat::fnfUidSubject;
        job.SaveToFile(jobFile);
    }

    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    ASSERT_NE(SourceOf(job), nullptr);
    ASSERT_NE(TargetOf(job), nullptr);

    // StartJob() returns the path of the report it wrote, which is read back below.
    const QString firstReport = job.StartJob();
    ASSERT_FALSE(firstReport.isEmpty());
    const QStringList written = FilesUnder(out);
    // Four files go in and the damaged one gives no output, which leaves a.eml, sub/b.eml and
    // sub/c.msg.
    EXPECT_EQ(written.size(), 3) << written.join(u'\n').toStdString();
    EXPECT_EQ(TargetOf(job)->Log().Saved(), 3);
    // Fatal on purpose: GetError(0) below needs a record to be there.
    ASSERT_EQ(SourceOf(job)->Log().ErrorsCount(), 1) << "only the damaged file";
    EXPECT_TRUE(SourceOf(job)->Log().GetError(0)->Description.endsWith(u"broken.msg"_s));
    const QString report = QString::fromLatin1(LumTest::ReadFileBytes(firstReport));
    EXPECT_TRUE(report.contains(u"broken.msg"_s)) << report.toStdString();

    const QString secondReport = job.StartJob();
    // Each run gets its own report path, so the first report is not replaced.
    EXPECT_NE(secondReport, firstReport);
    EXPECT_EQ(FilesUnder(out), written) << "the second run writes nothing";
    // The same job object runs twice and Saved() falls from 3 to 0, so the counters belong to one
    // run and are not summed up.
    EXPECT_EQ(TargetOf(job)->Log().Saved(), 0);
    // The damaged file is not among the skipped ones: it was never written, so there is nothing to
    // recognise.
    EXPECT_EQ(SourceOf(job)->Log().Skipped(), 3);
    EXPECT_EQ(job.MainLog.TotalSkipped, 3);
}

// ---- The whole road: a tree of message files to every single-file format

namespace {

struct TOutFormat
{
    // Folder is the name of the subfolder below the output root, and Extension includes the dot
    // because it is matched against the end of file names.
    TFileFormat Format;
    QString Folder;
    QString Extension;
};

// Order matters. The index here is also the index of the target in the job, and the aborted and
// killed runs take the first three entries; the killed run watches the pdf folder, so PDF has to
// stay among them.
const TOutFormat kOutFormats[] = {
    {TFileFormat::ffSfEml, u"eml"_s, u".eml"_s}, {TFileFormat::ffSfPdf, u"pdf"_s, u".pdf"_s},
    {TFileFormat::ffSfMsg, u"msg"_s, u".msg"_s}, {TFileFormat::ffSfMht, u"mht"_s, u".mht"_s},
    {TFileFormat::ffSfHtm, u"htm"_s, u".htm"_s}, {TFileFormat::ffSfTxt, u"txt"_s, u".txt"_s},
    {TFileFormat::ffSfRtf, u"rtf"_s, u".rtf"_s},
};

QByteArray HostileEml(const QString &from, const QString &subject, const QString &id)
{
    // As a base64 encoded word the subject can hold slashes, quotes, backslashes and non-ASCII
    // letters without breaking the header line; the reader gets them back after decoding.
    const QString encoded = u"=?utf-8?b?"_s + QString::fromLatin1(subject.toUtf8().toBase64()) + u"?="_s;
    return u"From: %1\r\nTo: bob@example.org\r\nSubject: %2\r\nDate: Tue, 02 Jan 2024 11:00:00 +0000\r\n"
           "Message-ID: <%3@example.com>\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHostile %3\r\n"_s
               .arg(from, encoded, id)
               .toUtf8();
}

// Files below `folder`, hidden ones included, as paths relative to it.
QStringList AllFilesUnder(const QString &folder)
{
    QStringList out;
    // The filter is that of FilesUnder() plus hidden and system entries. If both functions return
    // the same list for a folder, nothing hidden lies in it.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

QString Run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    // Returns what the program wrote to standard output. A failure is recorded but does not end
    // the test, and the caller then goes on with an empty string.
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, arguments);
    // The limit is 120000 ms, two minutes. waitForFinished() is also false when the program could
    // not be started, and the exit code has a meaning only after a normal exit, hence the order of
    // the conditions.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Python's email package over every file: subject and whether a body part was found.
QJsonObject EmlSubjects(const QStringList &paths)
{
    // The result is keyed by the path exactly as it was passed in, so callers must look it up with
    // the same string. A body that holds nothing but white space counts as missing.
    static const QByteArray script = R"PY(
import sys, json, email
from email import policy
out = {}
for path in json.load(sys.stdin):
    with open(path, 'rb') as f:
        m = email.message_from_binary_file(f, policy=policy.default)
    body = m.get_body(preferencelist=('plain', 'html'))
    out[path] = {'subject': str(m['subject'] or ''), 'from': str(m['from'] or ''),
                 'body': body is not None and len(body.get_content().strip()) > 0}
print(json.dumps(out))
)PY";
    return LumTest::RunPythonJson(script, QJsonDocument(QJsonArray::fromStringList(paths)).toJson())
        .toObject();
}

// olefile over every .msg: is it a compound file, and its Unicode subject.
QJsonObject MsgSubjects(const QStringList &paths)
{
    // A file that is no compound file, or has no such stream, gets a null subject, which
    // toString() in the caller turns into an empty string.
    static const QByteArray script = R"PY(
import sys, json, olefile
out = {}
for path in json.load(sys.stdin):
    ok = olefile.isOleFile(path)
    subject = None
    if ok:
        ole = olefile.OleFileIO(path)
        if ole.exists('__substg1.0_0037001F'):
            subject = ole.openstream('__substg1.0_0037001F').read().decode('utf-16-le')
        ole.close()
    out[path] = {'ole': ok, 'subject': subject}
print(json.dumps(out))
)PY";
    return LumTest::RunPythonJson(script, QJsonDocument(QJsonArray::fromStringList(paths)).toJson())
        .toObject();
}

// The message files of a format in `folder`; HTML files have their images beside them.
QStringList OutputsUnder(const QString &folder, const QString &extension)
{
    QStringList out;
    // Starts from FilesUnder(), so the paths are relative, sorted and without hidden files.
    for (const QString &file : FilesUnder(folder))
        if (file.endsWith(extension))
            out << file;
    return out;
}

QStringList Absolute(const QString &folder, const QStringList &relative)
{
    QStringList out;
    for (const QString &name : relative)
        out << folder + u'/' + name;
    return out;
}

// The subject the loader finds in a message file: what every output must carry.
QString SubjectOf(const QString &path)
{
    // The expected subject comes from the program's own loader, not from a fixed text. If loading
    // fails, the failure is recorded and the Subject is still returned, so SetUp() goes on.
    TLumMailMessage message;
    EXPECT_TRUE(message.LoadFormat(path)) << path.toStdString();
    return message.Headers.Subject;
}

// Every output in `folder` is whole: read by the outside reader of its kind (or, for the kinds
// without one, not empty), with a subject among `subjects` where the reader gives one.
void ExpectOutputsWhole(const TOutFormat &format, const QString &folder, const QStringList &subjects)
{
    SCOPED_TRACE(format.Folder.toStdString());
    const QStringList files = Absolute(folder, OutputsUnder(folder, format.Extension));
    // This pass covers every visible file, not just those with the right extension. HTM is exempt
    // from the extension rule because of its image files, but those must not be empty either.
    for (const QString &file : Absolute(folder, FilesUnder(folder))) {
        EXPECT_TRUE(file.endsWith(format.Extension) || format.Format == TFileFormat::ffSfHtm)
            << file.toStdString();
        EXPECT_GT(QFileInfo(file).size(), 0) << file.toStdString();
    }
    // No outputs is not a failure here; how many there should be is checked by the callers.
    if (files.isEmpty())
        return;
    switch (format.Format) {
    case TFileFormat::ffSfEml:
    // A web archive is a MIME message like an EML file, so the same Python reader serves both.
    case TFileFormat::ffSfMht: {
        const QJsonObject read = EmlSubjects(files);
        for (const QString &file : files) {
            const QJsonObject one = read.value(file).toObject();
            EXPECT_TRUE(subjects.contains(one.value(u"subject"_s).toString()))
                << file.toStdString() << ": " << one.value(u"subject"_s).toString().toStdString();
            EXPECT_TRUE(one.value(u"body"_s).toBool()) << file.toStdString();
        }
        break;
    }
    case TFileFormat::ffSfMsg: {
        const QJsonObject read = MsgSubjects(files);
        for (const QString &file : files) {
            const QJsonObject one = read.value(file).toObject();
            EXPECT_TRUE(one.value(u"ole"_s).toBool()) << file.toStdString();
            // The stream may hold null characters, which would make an equal subject compare as
            // different, so they are removed first.
            EXPECT_TRUE(subjects.contains(one.value(u"subject"_s).toString().remove(QChar(0))))
                << file.toStdString();
        }
        // msgconvert over copies with plain names, all in one call.
        LUM_REQUIRE_TOOL(msgconvert, u"msgconvert"_s);
        // The copies are called m0.msg, m1.msg and so on, and m0.eml is expected beside m0.msg
        // because Run() uses this folder as the working directory. The index i ties the copy and
        // its result to files[i].
        QTemporaryDir converted;
        QStringList copies;
        QStringList emls;
        for (int i = 0; i < files.size(); ++i) {
            copies << converted.filePath(u"m%1.msg"_s.arg(i));
            emls << converted.filePath(u"m%1.eml"_s.arg(i));
            // An ASSERT in a helper leaves only the helper; the test that called it continues with
            // its next line.
            ASSERT_TRUE(QFile::copy(files[i], copies.last()));
        }
        Run(msgconvert, copies, converted.path());
        const QJsonObject read2 = EmlSubjects(emls);
        for (int i = 0; i < files.size(); ++i) {
            const QString subject = read2.value(emls[i]).toObject().value(u"subject"_s).toString();
            // msgconvert folds a long subject with a blank before it.
            EXPECT_TRUE(subjects.contains(subject.trimmed()))
                << files[i].toStdString() << ": " << subject.toStdString();
        }
        break;
    }
    case TFileFormat::ffSfPdf: {
        LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
        for (const QString &file : files) {
            const QString out = Run(qpdf, {u"--check"_s, file});
            // qpdf ends with a non-zero code for warnings as well as errors, and Run() records
            // that as a failure; the text is the second proof.
            EXPECT_TRUE(out.contains(u"No syntax or stream encoding errors"_s)) << file.toStdString();
        }
        break;
    }
    // HTM, TXT and RTF have only the checks made above: the file name and a size above zero.
    default:
        break;
    }
}

// A tree of EML, MSG and MHT files, one damaged file and two messages with hostile names.
class SingleFilesRoadTest : public testing::Test
{
protected:
    // Fills the input tree before each test, so a test can add more files before it builds its
    // job.
    void SetUp() override
    {
        m_in = m_home.Path() + u"/in"_s;
        m_out = m_home.Path() + u"/out"_s;
        // mkpath() also creates the parents, so sub/ exists once sub/deeper does.
        for (const QString &folder : {u"/sub/deeper"_s, u"/hostile"_s})
            ASSERT_TRUE(QDir().mkpath(m_in + folder));
        LumTest::WriteFileBytes(m_in + u"/a.eml"_s, Eml(u"alpha"_s, 1));
        ASSERT_TRUE(
            QFile::copy(LumTest::FixturePath(u"mime/alternative-in-mixed.eml"_s), m_in + u"/sub/b.eml"_s));
        ASSERT_TRUE(QFile::copy(LumTest::FixturePath(u"msg/qwerty_1-orig.msg"_s), m_in + u"/sub/c.msg"_s));
        // A web archive is a message only under a name this system gives, here the default one.
        m_mht = u"sub/deeper/[20240604-083000][news@example.com]"_s
            + CRC32String(u"<related-1@example.com>"_s) + u"-Newsletter with a logo.mht"_s;
        ASSERT_TRUE(QFile::copy(LumTest::FixturePath(u"mime/related-cid-images.eml"_s), m_in + u'/' + m_mht));
        LumTest::WriteFileBytes(m_in + u"/sub/broken.msg"_s, QByteArray(700, 'z'));
        // The display name, the address and the subject all contain steps to a parent folder. Put
        // unchanged into a file name, they would lead out of the target folder.
        LumTest::WriteFileBytes(m_in + u"/hostile/e.eml"_s,
                                HostileEml(u"\"../../x\" <../../mallory@example.com>"_s,
                                           u"../../../../escaped/../passwd"_s, u"e"_s));
        // Reserved characters and a subject of 300 bytes of UTF-8.
        LumTest::WriteFileBytes(m_in + u"/hostile/f.eml"_s,
                                HostileEml(u"/etc/passwd <mallory@example.com>"_s,
                                           u"/tmp/abs <>:\"|?*\\ "_s + QString(150, QChar(0xE9)), u"f"_s));
        // Six paths relative to m_in, without sub/broken.msg. The tests use the size of this list
        // as the number of outputs each format must have.
        m_good = {u"a.eml"_s, u"sub/b.eml"_s, u"sub/c.msg"_s, m_mht, u"hostile/e.eml"_s, u"hostile/f.eml"_s};
        for (const QString &file : std::as_const(m_good))
            m_subjects << SubjectOf(m_in + u'/' + file);
    }

    // Built through the API, saved and loaded again: the job a user's file gives.
    void MakeJobFile(const QString &jobFile, const std::vector<TOutFormat> &formats)
    {
        // The ASSERTs below end only this helper, so each test still checks that the job file can
        // be loaded.
        TLumActionJob job;
        job.Name = u"Road"_s;
        auto *source = dynamic_cast<TLumSourceMailSingleFiles *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
        ASSERT_NE(source, nullptr);
        source->SourceOptions.Folder = m_in;
        TLumFoldersTree tree;
        ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
        tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        tree.GetFirst()->Info().ProcessFolder = true;
        source->SourceFolders.Assign(tree);
        // Targets are added in the order of `formats`, so child i of the source belongs to
        // formats[i]; TargetAt() and the loops in the tests depend on that.
        for (const TOutFormat &format : formats) {
            auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
                source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
            ASSERT_NE(target, nullptr);
            target->Options.TargetFolder = m_out + u'/' + format.Folder;
            // No file name format is set here, unlike in the first test, so these runs use the
            // default names and the rerun has to recognise messages by them.
            target->Options.TargetFileFormat = format.Format;
        }
        job.SaveToFile(jobFile);
        ASSERT_TRUE(QFileInfo::exists(jobFile));
    }

    TLumTargetMailSingleFiles *TargetAt(TLumActionJob &job, int i)
    {
        // The index is the position in the list given to MakeJobFile(), and the job needs its
        // source as child 0.
        return dynamic_cast<TLumTargetMailSingleFiles *>(job.GetChild(0)->GetChild(i));
    }

    LumTest::TScopedUserHome m_home;
    // With a bias of zero, a mail dated 10:00:00 +0000 gets 100000 in its file name, whatever the
    // zone of the machine.
    LumTest::TScopedTimeZoneBias m_bias{0};
    QString m_in;
    QString m_out;
    QString m_mht;
    QStringList m_good;
    QStringList m_subjects;
};

} // namespace

TEST_F(SingleFilesRoadTest, EveryMessageOnceInEveryFormatUnderItsNameAndTheRerunSkipsThemAll)
{
    const QString jobFile = m_home.Path() + u"/road.job"_s;
    MakeJobFile(jobFile, std::vector<TOutFormat>(std::begin(kOutFormats), std::end(kOutFormats)));
    // Taken after the inputs and the job file were written and before the run, so whatever is
    // missing from this list was made by the run.
    const QStringList homeBefore = AllFilesUnder(m_home.Path());

    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    const QString report = job.StartJob();
    ASSERT_FALSE(report.isEmpty());

    // The damaged file is one error record with its name; every other message is written.
    const TLumActionLog &sourceLog = SourceOf(job)->Log();
    ASSERT_EQ(sourceLog.ErrorsCount(), 1);
    EXPECT_TRUE(sourceLog.GetError(0)->Description.endsWith(u"broken.msg"_s));
    EXPECT_TRUE(QString::fromUtf8(LumTest::ReadFileBytes(report)).contains(u"broken.msg"_s));

    // The angle brackets are part of the text the CRC is taken from; without them the expected
    // name would not match.
    const QString crc = CRC32String(u"<alpha@example.com>"_s);
    for (int i = 0; i < int(std::size(kOutFormats)); ++i) {
        const TOutFormat &format = kOutFormats[i];
        SCOPED_TRACE(format.Folder.toStdString());
        const QString folder = m_out + u'/' + format.Folder;
        TLumTargetMailSingleFiles *target = TargetAt(job, i);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->Log().ErrorsCount(), 0);
        EXPECT_EQ(target->Log().Saved(), m_good.size());
        const QStringList files = OutputsUnder(folder, format.Extension);
        // Images beside HTML files are not counted, because OutputsUnder() keeps only the format's
        // own extension.
        EXPECT_EQ(files.size(), m_good.size()) << files.join(u'\n').toStdString();
        // The default name: date, sender, CRC of the Message-ID as the headers hold it, subject.
        EXPECT_TRUE(
            files.contains(u"[20240101-100000][ann@example.com]"_s + crc + u"-alpha"_s + format.Extension))
            << files.join(u'\n').toStdString();
        EXPECT_EQ(AllFilesUnder(folder), FilesUnder(folder)) << "nothing hidden is left behind";
        // File systems commonly limit a name to 255 bytes, not characters. The subject of f.eml
        // has 150 letters of two bytes each, 300 bytes on their own, so it has to be shortened.
        for (const QString &file : files)
            EXPECT_LE(QFileInfo(file).fileName().toUtf8().size(), 255) << file.toStdString();
        ExpectOutputsWhole(format, folder, m_subjects);
    }

    // Hostile subjects and senders wrote nothing outside the target folders: every new file is an
    // output or the engine's own state in the home's hidden folders.
    for (const QString &file : AllFilesUnder(m_home.Path())) {
        // Paths are relative to the home folder, so the targets begin with "out/" and hidden
        // folders at the top with a dot.
        if (homeBefore.contains(file) || file.startsWith(u"out/"_s) || file.startsWith(u'.'))
            continue;
        ADD_FAILURE() << "written outside the target folders: " << file.toStdString();
    }

    // The second run writes nothing and counts every message as skipped.
    const QStringList written = AllFilesUnder(m_out);
    const QString secondReport = job.StartJob();
    EXPECT_NE(secondReport, report);
    EXPECT_EQ(AllFilesUnder(m_out), written);
    // Skipped() on the source counts messages, not outputs: six, although seven targets each hold
    // a copy.
    EXPECT_EQ(SourceOf(job)->Log().Skipped(), m_good.size());
    EXPECT_EQ(SourceOf(job)->Log().ErrorsCount(), 1) << "the damaged file is still damaged";
    for (int i = 0; i < int(std::size(kOutFormats)); ++i)
        EXPECT_EQ(TargetAt(job, i)->Log().Saved(), 0);
}

TEST_F(SingleFilesRoadTest, AbortedRunLeavesWholeFilesSaysHowFarAndTheNextRunDoesTheRest)
{
    const std::vector<TOutFormat> formats{kOutFormats[0], kOutFormats[1], kOutFormats[2]};
    const QString jobFile = m_home.Path() + u"/road.job"_s;
    MakeJobFile(jobFile, formats);

    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    int seen = 0;
    job.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) {
        // The counter makes Abort() fire exactly once, on the third progress call. Both `seen` and
        // `job` are captured by reference and must outlive the run.
        if (++seen == 3)
            job.Abort();
    };
    const QString report = job.StartJob();
    const QString text = QString::fromUtf8(LumTest::ReadFileBytes(report));
    EXPECT_TRUE(text.contains(u"The run was aborted"_s)) << text.toStdString();
    // The number in the report has to agree with the source's own log, so it is taken from there
    // and not written as a constant.
    EXPECT_TRUE(text.contains(u"after %1 messages"_s.arg(SourceOf(job)->Log().Processed())))
        << text.toStdString();
    int firstRun = -1;
    for (int i = 0; i < int(formats.size()); ++i) {
        const QString folder = m_out + u'/' + formats[i].Folder;
        const int count = int(FilesUnder(folder).size());
        // The abort must fall in the middle: with none or all six messages written, the rest of
        // the test would prove nothing.
        EXPECT_GT(count, 0);
        EXPECT_LT(count, m_good.size());
        EXPECT_EQ(AllFilesUnder(folder), FilesUnder(folder)) << "nothing half-written stays";
        EXPECT_EQ(count, TargetAt(job, i)->Log().Saved());
        // Keeps the count of the last target, yet it is used for all three below, so the test also
        // demands that the targets stopped at the same message. With two written each, the next
        // run must save four each.
        firstRun = count;
        ExpectOutputsWhole(formats[i], folder, m_subjects);
    }

    // The next run writes the rest, and only the rest.
    TLumActionJob again;
    // A fresh object from the job file has no memory of the aborted run, so what is already done
    // must be found from what that run left on disk.
    ASSERT_TRUE(again.LoadFromFile(jobFile));
    again.StartJob();
    for (int i = 0; i < int(formats.size()); ++i) {
        const QString folder = m_out + u'/' + formats[i].Folder;
        EXPECT_EQ(FilesUnder(folder).size(), m_good.size());
        EXPECT_EQ(TargetAt(again, i)->Log().Saved(), m_good.size() - firstRun);
        ExpectOutputsWhole(formats[i], folder, m_subjects);
    }
}

// Run by the test below in a process of its own, which it kills: the job named by the
// environment, slowed down so that the kill falls in the middle.
TEST(SingleFilesRoadChild, RunsTheJobUntilKilled)
{
    // In an ordinary run of the test program the variable is not set and this test is skipped.
    const QString jobFile = qEnvironmentVariable("LUM_TEST_KILLED_JOB");
    if (jobFile.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledRunLeavesWholeFilesAndTheNextRunDoesTheRest";
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    // Waits one millisecond on each progress call, which gives the parent time to see the first
    // files and strike.
    job.OnProgress
        = [](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) { QThread::msleep(1); };
    // Should the job finish after all, the child simply ends, and the parent notices that before
    // it tries to kill.
    job.StartJob();
}

TEST_F(SingleFilesRoadTest, KilledRunLeavesWholeFilesAndTheNextRunDoesTheRest)
{
    // More messages, so that the kill lands while files are being written.
    for (int i = 0; i < 60; ++i) {
        const QString subject = u"bulk %1"_s.arg(i);
        // The day stays within 1 to 28: i = 27 gives 28, i = 28 gives 1 again.
        LumTest::WriteFileBytes(m_in + u"/sub/bulk-%1.eml"_s.arg(i), Eml(subject, 1 + i % 28));
        // Subjects, not paths, are added here, since this test uses only the size of the list: 6 +
        // 60 = 66.
        m_good << subject;
        m_subjects << subject;
    }
    const std::vector<TOutFormat> formats{kOutFormats[0], kOutFormats[1], kOutFormats[2]};
    const QString jobFile = m_home.Path() + u"/road.job"_s;
    MakeJobFile(jobFile, formats);

    QProcess child;
    // The given environment replaces the inherited one as a whole, so it starts as a copy of the
    // current one with the variable added.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LUM_TEST_KILLED_JOB"_s, jobFile);
    child.setProcessEnvironment(env);
    // The child is this same test program, limited by the filter to the one test that runs the
    // job.
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_filter=SingleFilesRoadChild.RunsTheJobUntilKilled"_s});
    ASSERT_TRUE(child.waitForStarted());
    const QString pdfFolder = m_out + u"/pdf"_s;
    QElapsedTimer waited;
    waited.start();
    // Ends when ten PDF files have their final names, when the child has ended or after two
    // minutes. Hidden work files do not count, because FilesUnder() leaves them out.
    while (FilesUnder(pdfFolder).size() < 10 && child.state() == QProcess::Running
           && waited.elapsed() < 120000)
        QThread::msleep(5);
    // SIGKILL cannot be caught, so none of the child's clean-up code runs after it; the files stay
    // just as they were at that moment.
    ASSERT_EQ(child.state(), QProcess::Running)
        << "the child ended before it could be killed: " << child.readAllStandardOutput().toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    // Only once the child is gone does the content of the folders stand still for the checks that
    // follow.
    child.waitForFinished();

    int writtenBefore = 0;
    for (const TOutFormat &format : formats) {
        const QString folder = m_out + u'/' + format.Folder;
        // Whatever has its final name is whole; only hidden work files may be left.
        ExpectOutputsWhole(format, folder, m_subjects);
        writtenBefore += int(FilesUnder(folder).size());
    }
    // Three formats of 66 messages make 198 files. Fewer than that shows that work was left for
    // the next run.
    EXPECT_LT(writtenBefore, int(formats.size()) * m_good.size()) << "the kill came after the end";

    TLumActionJob again;
    ASSERT_TRUE(again.LoadFromFile(jobFile));
    again.StartJob();
    for (int i = 0; i < int(formats.size()); ++i) {
        const QString folder = m_out + u'/' + formats[i].Folder;
        SCOPED_TRACE(formats[i].Folder.toStdString());
        // Counts old and new files together, so a message that was written a second time under
        // another name would also show up here.
        EXPECT_EQ(FilesUnder(folder).size(), m_good.size());
        EXPECT_EQ(AllFilesUnder(folder), FilesUnder(folder)) << "the work files of the killed run are gone";
        ExpectOutputsWhole(formats[i], folder, m_subjects);
    }
}
