/*
 * Runs a single-files source over generated messages and compares targets attached directly to it
 * with the same targets placed under a threaded target, whose worker does the writing. The run
 * without the worker is the reference: names and bytes, or pages and text for PDF, must match it.
 * Further tests make one child throw, abort the run partway, and slow a child down to see when the
 * processed-message log commits. The fixture writes the input and builds the source tree, and each
 * test then calls Execute and reads the results after it returns.
 */
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumMailMessage.h"
#include "uLumSourceSingleFiles.h"
#include "uLumTargetMailThreaded.h"
#include "uLumTargetSingleFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <gtest/gtest.h>
#include <span>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Plain, HTML-with-text and attachment-carrying messages, each with its own id and date.
QByteArray GeneratedEml(int n)
{
    // Each arg call fills the lowest placeholder left, everywhere it occurs. For n = 150 the day
    // is 1 + 150 % 28 = 11, the hour 150 % 24 = 06 and the minute 150 % 60 = 30.
    const QString head
        = u"From: Sender %1 <s%1@example.com>\r\nTo: bob@example.org\r\nSubject: Message %1\r\n"
          "Date: Mon, %2 Jan 2024 %3:%4:00 +0000\r\nMessage-ID: <gen-%1@example.com>\r\n"
          "MIME-Version: 1.0\r\n"_s.arg(n)
              .arg(1 + n % 28)
              .arg(n % 24, 2, 10, QChar(u'0'))
              .arg(n % 60, 2, 10, QChar(u'0'));
    QString body;
    // The remainder picks the kind of body, so the kinds alternate evenly: 150 % 3 = 0 gives plain
    // text, 151 the HTML alternative and 152 the attachment.
    switch (n % 3) {
    case 0:
        // The accented letters make this body depend on the declared character set, so the text
        // and HTML outputs are tested with more than ASCII.
        body = u"Content-Type: text/plain; charset=utf-8\r\n\r\nPlain body %1 \u00e9t\u00e9\r\n"_s.arg(n);
        break;
    case 1:
        body = u"Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
               "Content-Type: text/plain\r\n\r\nText %1\r\n--alt\r\nContent-Type: text/html\r\n\r\n"
               "<html><body><p>HTML <b>%1</b></p></body></html>\r\n--alt--\r\n"_s.arg(n);
        break;
    default:
        body = u"Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
               "Content-Type: text/plain\r\n\r\nWith a file %1\r\n--mix\r\n"
               "Content-Type: application/octet-stream; name=\"data%1.bin\"\r\n"
               "Content-Disposition: attachment; filename=\"data%1.bin\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgcICQ==\r\n--mix--\r\n"_s.arg(n);
        break;
    }
    return (head + body).toUtf8();
}

// Relative path to bytes of every file below `folder`, hidden ones included.
QMap<QString, QByteArray> Contents(const QString &folder)
{
    // A map keeps its keys sorted, so the key lists of two folders can be compared directly,
    // whatever order the directory walk took.
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(folder).relativeFilePath(path), LumTest::ReadFileBytes(path));
    }
    return out;
}

// Describes one child target. Folder is both its caption and its sub-folder below the output, and
// the value eml-uid also switches the naming format in MakeSource.
struct TChildFormat
{
    TFileFormat Format;
    QString Folder;
};

// The position is the index that Child takes, and the first entry is the one that can be made to
// fail. EML appears twice, under two naming formats, so each needs its own folder.
const TChildFormat kChildren[] = {
    {TFileFormat::ffSfEml, u"eml"_s},
    {TFileFormat::ffSfTxt, u"txt"_s},
    {TFileFormat::ffSfHtm, u"htm"_s},
    {TFileFormat::ffSfEml, u"eml-uid"_s},
};

// Fails on every tenth message, before it writes anything: an exception out of ProcessMessage.
class TFailingSingleFiles : public TLumTargetMailSingleFiles
{
public:
    void ProcessMessage(const TLumMailMessage &Message) override
    {
        // Subjects read Message n, so numbers 0, 10, 20 and so on up to 990 are refused: 100 of
        // 1000. Throwing before the base call means nothing of the message is written.
        if (Message.Headers.Subject.endsWith(u'0'))
            throw ELumError(u"Refused: "_s + Message.Headers.Subject);
        TLumTargetMailSingleFiles::ProcessMessage(Message);
    }
};

// Writes 1000 messages into two sub-folders for each test and builds the source with its children,
// with or without the threaded target in between.
class ThreadedSingleFilesTest : public ::testing::Test
{
protected:
    static constexpr int kMessages = 1000;

    void SetUp() override
    {
        m_in = m_home.Path() + u"/in"_s;
        // Odd numbers go to one folder and even ones to the other, 500 each, so a run crosses a
        // folder boundary. The padded number gives names such as m0007.eml.
        for (int n = 0; n < kMessages; ++n)
            LumTest::WriteFileBytes(m_in + (n % 2 ? u"/odd/"_s : u"/even/"_s)
                                        + u"m%1.eml"_s.arg(n, 4, 10, QChar(u'0')),
                                    GeneratedEml(n));
    }

    // A source over the generated folders; `parent` is the source itself or a threaded target
    // under it, and receives the four single-files children writing below `out`.
    std::unique_ptr<TLumSourceMailSingleFiles> MakeSource(bool threaded, const QString &out,
                                                          bool failingFirst = false,
                                                          std::span<const TChildFormat> children = kChildren,
                                                          const QString &in = {})
    {
        auto source = std::make_unique<TLumSourceMailSingleFiles>();
        source->SourceOptions.Folder = in.isEmpty() ? m_in : in;
        TLumFoldersTree tree;
        EXPECT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
        // Only the top node is marked. Including its sub-folders is what brings the messages in
        // odd and even into the run.
        tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        tree.GetFirst()->Info().ProcessFolder = true;
        // The tree is local to this function, so the choice made above has to be handed to the
        // source before it returns.
        source->SourceFolders.Assign(tree);
        TLumActionBase *parent = source.get();
        if (threaded) {
            auto node = std::make_unique<TLumTargetMailThreaded>();
            // The plain pointer is taken before ownership moves into the source and stays valid as
            // long as that source lives. A later call with threaded set replaces it.
            m_threaded = node.get();
            parent = source->GetChild(source->AddChild(std::move(node)));
        }
        for (const TChildFormat &child : children) {
            std::unique_ptr<TLumTargetMailSingleFiles> target;
            // Comparing addresses singles out the first entry of the span, whatever its format is.
            if (failingFirst && &child == &children[0])
                target = std::make_unique<TFailingSingleFiles>();
            else
                target = std::make_unique<TLumTargetMailSingleFiles>();
            // These targets are constructed directly and not through the factory, so the type and
            // caption are set by hand.
            target->ItemType = TSourceTargetItem::stiMailTarSingleFiles;
            target->Caption = child.Folder;
            target->Options.TargetFolder = out + u'/' + child.Folder;
            target->Options.TargetFileFormat = child.Format;
            target->Options.SubFolderStructure = TSFSubFolderStructure::sfsLikeEmailSourceFolders;
            if (child.Folder == u"eml-uid"_s)
                target->Options.Filename.Format = TSFFileNameFormat::fnfUidSubject;
            parent->AddChild(std::move(target));
        }
        return source;
    }

    // Finds the i-th single-files child wherever it hangs: below the threaded target if that one
    // belongs to this source, otherwise directly below the source. A test can thus hold a plain
    // and a threaded source at once. The source that m_threaded belongs to must still be alive.
    TLumTargetMailSingleFiles *Child(TLumActionBase &source, int i)
    {
        TLumActionBase *parent = m_threaded && m_threaded->ParentAction() == &source ? m_threaded : &source;
        return dynamic_cast<TLumTargetMailSingleFiles *>(parent->GetChild(i));
    }

    LumTest::TScopedUserHome m_home;
    LumTest::TScopedTimeZoneBias m_bias{0};
    QString m_in;
    TLumTargetMailThreaded *m_threaded = nullptr;
};

} // namespace

TEST_F(ThreadedSingleFilesTest, FourChildrenOnTheWorkerWriteTheSameFilesAsWithoutIt)
{
    const QString plainOut = m_home.Path() + u"/plain"_s;
    const QString threadedOut = m_home.Path() + u"/threaded"_s;
    std::unique_ptr<TLumSourceMailSingleFiles> plain = MakeSource(false, plainOut);
    // The reference run: each child writes without the threaded target in between.
    plain->Execute();
    std::unique_ptr<TLumSourceMailSingleFiles> threaded = MakeSource(true, threadedOut);
    int ends = 0;
    // Counts the steps reported as ended. The total is read after Execute, which must therefore
    // not return while steps are still open.
    m_threaded->OnProcessFinalized = [&](TLumActionBase *, const QUuid &) { ++ends; };
    threaded->Execute();

    EXPECT_EQ(threaded->Log().ErrorsCount(), 0);
    // Every step ended and was reported: the run's two, each folder's opening and closing, and
    // the messages.
    EXPECT_EQ(ends, 2 + 2 * int(threaded->Log().FoldersList.size()) + kMessages);
    for (int i = 0; i < int(std::size(kChildren)); ++i) {
        SCOPED_TRACE(kChildren[i].Folder.toStdString());
        const QMap<QString, QByteArray> expected = Contents(plainOut + u'/' + kChildren[i].Folder);
        const QMap<QString, QByteArray> got = Contents(threadedOut + u'/' + kChildren[i].Folder);
        EXPECT_EQ(Child(*plain, i)->Log().Saved(), kMessages);
        EXPECT_EQ(Child(*threaded, i)->Log().Saved(), kMessages);
        EXPECT_EQ(Child(*threaded, i)->Log().ErrorsCount(), 0);
        // At least one file per message. More are allowed, as a format may write further files
        // beside the message.
        EXPECT_GE(expected.size(), kMessages);
        // Stops here if the names differ, since the loop below compares bytes name by name.
        ASSERT_EQ(got.keys(), expected.keys());
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(got.value(it.key()), it.value()) << it.key().toStdString();
    }
}

TEST_F(ThreadedSingleFilesTest, AChildThatThrowsLeavesErrorRecordsAndTheOthersWriteEverything)
{
    const QString out = m_home.Path() + u"/out"_s;
    std::unique_ptr<TLumSourceMailSingleFiles> source = MakeSource(true, out, true);
    source->Execute();

    TLumTargetMailSingleFiles *failing = Child(*source, 0);
    // 1000 / 10 = 100 refusals, each of which must leave a record of its own.
    ASSERT_EQ(failing->Log().ErrorsCount(), kMessages / 10);
    for (int i = 0; i < failing->Log().ErrorsCount(); ++i) {
        const TLumActionError *error = failing->Log().GetError(i);
        // The thrown text contains the subject, so the comparison shows that each record was
        // filled from the message that failed and not from one processed before or after it.
        EXPECT_EQ(error->Error, u"Refused: "_s + error->Subject);
        EXPECT_TRUE(error->Subject.endsWith(u'0'));
        EXPECT_FALSE(error->FolderName.isEmpty());
    }
    EXPECT_EQ(failing->Log().Saved(), kMessages - kMessages / 10);
    // The files on disk must agree with the counter: 900 messages remain, and a refused one leaves
    // nothing behind.
    EXPECT_EQ(Contents(out + u"/eml"_s).size(), kMessages - kMessages / 10);
    for (int i = 1; i < int(std::size(kChildren)); ++i) {
        SCOPED_TRACE(kChildren[i].Folder.toStdString());
        EXPECT_EQ(Child(*source, i)->Log().Saved(), kMessages);
        EXPECT_EQ(Child(*source, i)->Log().ErrorsCount(), 0);
    }
}

TEST_F(ThreadedSingleFilesTest, AbortMidwayLeavesOnlyWholeFiles)
{
    const QString fullOut = m_home.Path() + u"/full"_s;
    const QString cutOut = m_home.Path() + u"/cut"_s;
    // The source is a temporary that is destroyed at the end of this statement; only its files are
    // needed later.
    MakeSource(false, fullOut)->Execute();
    std::unique_ptr<TLumSourceMailSingleFiles> source = MakeSource(true, cutOut);
    // The callback is stored in the source itself, so it captures a plain pointer and not the
    // owning one.
    TLumSourceMailSingleFiles *root = source.get();
    source->OnProgress
        = [root](TLumActionBase *, int index, const QString &, const QString &, TRunningStatus) {
              // Stops the run from within its own progress report, early enough that most of the
              // 1000 messages are still to come.
              if (index == 150)
                  root->Abort();
          };
    source->Execute();

    for (int i = 0; i < int(std::size(kChildren)); ++i) {
        SCOPED_TRACE(kChildren[i].Folder.toStdString());
        const QMap<QString, QByteArray> full = Contents(fullOut + u'/' + kChildren[i].Folder);
        const QMap<QString, QByteArray> cut = Contents(cutOut + u'/' + kChildren[i].Folder);
        EXPECT_GT(cut.size(), 0);
        // The upper bound proves that the abort took effect, and the lower one that there is
        // something to check. No exact number is asked for, because how far the worker has come at
        // the abort can vary.
        EXPECT_LT(cut.size(), full.size() / 2);
        // Every file left is whole: the same bytes as the uninterrupted run wrote under its name;
        // no work file is left behind.
        for (auto it = cut.begin(); it != cut.end(); ++it) {
            // A name unknown to the full run would be a leftover work file or a wrongly named one.
            ASSERT_TRUE(full.contains(it.key())) << it.key().toStdString();
            EXPECT_EQ(it.value(), full.value(it.key())) << it.key().toStdString();
        }
    }
}

namespace {

// What the PDF readers see of a file: its page count and its text.
QString PdfSummary(const QString &pdfinfo, const QString &pdftotext, const QString &file)
{
    // Compares what readers extract and not the bytes, because a PDF can carry details such as its
    // creation time that change from run to run.
    QProcess info;
    info.start(pdfinfo, {file});
    info.waitForFinished(60000);
    const QString pages
        = QString::fromUtf8(info.readAllStandardOutput()).split(u'\n').filter(u"Pages:"_s).join(u"");
    QProcess text;
    // The final hyphen sends the text to standard output, so no extra file appears beside the PDFs
    // being listed.
    text.start(pdftotext, {u"-layout"_s, file, u"-"_s});
    text.waitForFinished(60000);
    return pages + u'\n' + QString::fromUtf8(text.readAllStandardOutput());
}

} // namespace

// PDF pages are laid out by Qt documents: on the worker they must come out as on the caller's
// thread. Fewer messages, since each is rendered.
TEST_F(ThreadedSingleFilesTest, PdfChildOnTheWorkerWritesTheSamePagesAndText)
{
    LUM_REQUIRE_TOOL(pdfinfo, u"pdfinfo"_s);
    LUM_REQUIRE_TOOL(pdftotext, u"pdftotext"_s);
    const QString in = m_home.Path() + u"/few"_s;
    // 24 messages give eight of each body kind, enough to cover them all at the cost of rendering.
    for (int n = 0; n < 24; ++n)
        LumTest::WriteFileBytes(in + u"/m%1.eml"_s.arg(n), GeneratedEml(n));
    // The PDF child comes first, so it is index 0 for Child. The EML child gives the worker a
    // second target in the same run.
    const TChildFormat children[] = {{TFileFormat::ffSfPdf, u"pdf"_s}, {TFileFormat::ffSfEml, u"eml"_s}};
    const QString plainOut = m_home.Path() + u"/plain"_s;
    const QString threadedOut = m_home.Path() + u"/threaded"_s;
    MakeSource(false, plainOut, false, children, in)->Execute();
    std::unique_ptr<TLumSourceMailSingleFiles> threaded = MakeSource(true, threadedOut, false, children, in);
    threaded->Execute();

    EXPECT_EQ(Child(*threaded, 0)->Log().Saved(), 24);
    const QStringList expected = Contents(plainOut + u"/pdf"_s).keys();
    ASSERT_EQ(expected.size(), 24);
    ASSERT_EQ(Contents(threadedOut + u"/pdf"_s).keys(), expected);
    for (const QString &name : expected) {
        const QString want = PdfSummary(pdfinfo, pdftotext, plainOut + u"/pdf/"_s + name);
        // If a reader failed, its output would be empty and two empty summaries would match.
        // Requiring the page line in the reference rules that out.
        EXPECT_TRUE(want.startsWith(u"Pages:"_s)) << want.toStdString();
        EXPECT_EQ(PdfSummary(pdfinfo, pdftotext, threadedOut + u"/pdf/"_s + name), want)
            << name.toStdString();
    }
}

namespace {

// Writes like its base, slowly, and counts what it wrote.
class TSlowSingleFiles : public TLumTargetMailSingleFiles
{
public:
    // Atomic, because the worker raises it while the progress callback reads it during the run.
    std::atomic<int> Written{0};

    void ProcessMessage(const TLumMailMessage &Message) override
    {
        // Slow just before the first batch's end, so that the worker lags well behind the source
        // when the batch is committed.
        const int written = Written.load();
        // Twenty messages, numbers 480 to 499, wait 50 ms each. The worker thus needs about a
        // second longer for the end of the batch than it otherwise would.
        if (written >= 480 && written < 500)
            QThread::msleep(50);
        TLumTargetMailSingleFiles::ProcessMessage(Message);
        // Raised only after the base call has returned, so a message still being written is not
        // counted.
        ++Written;
    }
};

} // namespace

// The processed-message log commits a batch only once the worker wrote every message in it.
TEST_F(ThreadedSingleFilesTest, ProcessedMessageLogBatchWaitsForTheWorker)
{
    // One folder, so that no folder's end makes the source wait for the worker at the batch.
    const QString in = m_home.Path() + u"/one"_s;
    // More than one batch of 500, so the commit falls in the middle of the run with 100 messages
    // still to follow.
    constexpr int kOne = 600;
    for (int n = 0; n < kOne; ++n)
        LumTest::WriteFileBytes(in + u"/m%1.eml"_s.arg(n, 4, 10, QChar(u'0')), GeneratedEml(n));
    auto source = std::make_unique<TLumSourceMailSingleFiles>();
    source->SourceOptions.Folder = in;
    // Switches on the processed-message log whose commit is being tested.
    source->SourceOptions.CopyToSourceLog = true;
    TLumFoldersTree tree;
    ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
    tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
    tree.GetFirst()->Info().ProcessFolder = true;
    source->SourceFolders.Assign(tree);
    auto *threaded = dynamic_cast<TLumTargetMailThreaded *>(
        source->GetChild(source->AddChild(std::make_unique<TLumTargetMailThreaded>())));
    ASSERT_NE(threaded, nullptr);
    auto slow = std::make_unique<TSlowSingleFiles>();
    // Keeps access to the counter after ownership has moved to the threaded target.
    TSlowSingleFiles *child = slow.get();
    child->ItemType = TSourceTargetItem::stiMailTarSingleFiles;
    child->Options.TargetFolder = m_home.Path() + u"/out"_s;
    child->Options.TargetFileFormat = TFileFormat::ffSfEml;
    threaded->AddChild(std::move(slow));

    // The log commits every 500 messages.
    constexpr int kBatch = 500;
    int seen = 0;
    // Stays at -1 if the 500th progress report never comes, so that case cannot pass as a count.
    int writtenAtTheBatch = -1;
    source->OnProgress = [&](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) {
        // The progress of the 500th message comes after its batch was committed.
        if (++seen == kBatch)
            writtenAtTheBatch = child->Written.load();
    };
    source->Execute();

    EXPECT_EQ(child->Log().Saved(), kOne);
    // A lower number would mean that the batch was committed while the worker still had messages
    // of it to write.
    EXPECT_EQ(writtenAtTheBatch, kBatch);
}
