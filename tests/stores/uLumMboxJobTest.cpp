// The road from a tree of message files into one mailbox file and back out to message files, as
// saved jobs run it: every message comes back, and an aborted run leaves a mailbox file whose
// messages are whole and which the next run completes.
#include "LumStoreJob.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionJob.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"
#include "uLumMessageName.h"
#include "uLumSourceMbox.h"
#include "uLumSourceSingleFiles.h"
#include "uLumTargetMbox.h"
#include "uLumTargetSingleFiles.h"

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The message follows entirely from n, so a test can rebuild the original from the number in a
// subject. Message 23 is dated 24 Jan 2024 10:23. The body is filled in last, so a percent sign in
// it could not be mistaken for one of the earlier placeholders.
QByteArray Eml(int n)
{
    // Every third one carries lines a mailbox file must quote, one an attached message.
    QString body = u"Body of message %1\r\n"_s.arg(n);
    // This applies to 0, 3, 6 and so on, 8 of the 24 messages. In the mboxrd form a "From " line
    // and a ">From " line each get one more ">" on writing and lose it on reading; without that
    // the first would look like a new message and the second would come back changed.
    if (n % 3 == 0)
        body += u"From the desk of Ann\r\n>From an old reply\r\n"_s;
    return u"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: Message %1\r\n"
           "Date: Mon, %2 Jan 2024 10:%3:00 +0000\r\nMessage-ID: <m%1@example.com>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\n%4"_s.arg(n)
               .arg(1 + n % 28)
               .arg(n % 60, 2, 10, QChar(u'0'))
               .arg(body)
               .toUtf8();
}

// Sorted full paths, hidden files included, so that a left-over file of any kind changes the count
// a test expects.
QStringList FilesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// A fresh home for each test with the input messages already written. The two jobs meet in m_box:
// one writes it, the other reads it, and MessagesInBox looks into it without a job.
class MboxRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_in = m_home.Path() + u"/in"_s;
        m_box = m_home.Path() + u"/all.mbox"_s;
        m_out = m_home.Path() + u"/out"_s;
        QDir().mkpath(m_in + u"/sub"_s);
        QDir().mkpath(m_out);
        // Even numbers go into the input folder and odd ones into "sub", 12 each, so a run that
        // ignores subfolders would bring just half of the messages.
        for (int n = 0; n < kCount; ++n)
            LumTest::WriteFileBytes(m_in + (n % 2 ? u"/sub"_s : QString()) + u"/m%1.eml"_s.arg(n), Eml(n));
    }

    // A saved job from the message files to the mailbox file.
    QString IntoMboxJob()
    {
        const QString jobFile = m_home.Path() + u"/into.job"_s;
        TLumActionJob job;
        auto *source = dynamic_cast<TLumSourceMailSingleFiles *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
        source->SourceOptions.Folder = m_in;
        TLumFoldersTree tree;
        EXPECT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
        // Choosing the top node together with its subfolders is what brings in the odd-numbered
        // messages from "sub".
        tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        tree.GetFirst()->Info().ProcessFolder = true;
        // `tree` ends with this method, so the choice is handed over to the source before the job
        // is saved; the loaded job has nothing but the file to learn from which folders to
        // process.
        source->SourceFolders.Assign(tree);
        auto *target = dynamic_cast<TLumTargetMailMbox *>(
            source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarMbox)));
        target->TargetFilename = m_box;
        job.SaveToFile(jobFile);
        return jobFile;
    }

    // Reads the mailbox file directly, as mboxrd, and returns the bytes of each message in file
    // order. It does not rely on what a job's log claims to have written.
    QList<QByteArray> MessagesInBox()
    {
        TLumMbox mbox(TMboxFamily::mbfMboxrd);
        QString error;
        EXPECT_TRUE(mbox.LoadFromFile(m_box, TMboxMode::mbmRead, error)) << error.toStdString();
        QList<QByteArray> out;
        for (int i = 0; i < mbox.GetCount(); ++i)
            out << mbox.MessageBytes(i);
        return out;
    }

    // Fewer than 28 and fewer than 60, so that each message gets its own day and its own minute in
    // Eml().
    static constexpr int kCount = 24;
    LumTest::TScopedUserHome m_home;
    LumTest::TScopedTimeZoneBias m_bias{0};
    QString m_in, m_box, m_out;
};

TEST_F(MboxRoadTest, MessageFilesIntoAMailboxAndBackGiveEveryMessage)
{
    TLumActionJob into;
    ASSERT_TRUE(into.LoadFromFile(IntoMboxJob()));
    into.StartJob();
    // The target is fetched from the job that ran, because IntoMboxJob returns just the path of
    // the job file and its own job is gone by now.
    const auto *intoTarget = dynamic_cast<TLumTargetMailMbox *>(into.GetChild(0)->GetChild(0));
    ASSERT_NE(intoTarget, nullptr);
    EXPECT_EQ(intoTarget->Log().Saved(), kCount);
    EXPECT_EQ(intoTarget->Log().ErrorsCount(), 0);
    ASSERT_EQ(MessagesInBox().size(), kCount);

    TLumActionJob back;
    auto *source
        = dynamic_cast<TLumSourceMailMbox *>(back.GetChild(back.AddChild(TSourceTargetItem::stiMailSrcMbox)));
    ASSERT_NE(source, nullptr);
    source->SourceOptions.Filename = m_box;
    TLumFoldersTree tree;
    ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
    // Here the first node is chosen without subfolders: it stands for the mailbox file, which
    // holds all the messages.
    tree.GetFirst()->Info().ProcessFolder = true;
    source->SourceFolders.Assign(tree);
    auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
        source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
    target->Options.TargetFolder = m_out;
    target->Options.TargetFileFormat = TFileFormat::ffSfEml;
    back.StartJob();
    // This job was run as built, without saving and loading, so `target` is the object that did
    // the work and its log can be read directly.
    EXPECT_EQ(target->Log().Saved(), kCount);

    // Each message file holds the message as the mailbox gave it, and that is the original one.
    const QStringList files = FilesUnder(m_out);
    ASSERT_EQ(files.size(), kCount);
    QSet<QString> subjects;
    for (const QString &file : files) {
        TLumMailMessage written;
        ASSERT_TRUE(written.LoadMIME(file));
        // "Message " has 8 characters, so "Message 17" gives 17. Text that is no number gives 0,
        // and the file is then compared with message 0.
        const int n = written.Headers.Subject.mid(8).toInt();
        subjects.insert(written.Headers.Subject);
        TLumMailMessage original;
        ASSERT_TRUE(original.LoadMIMEFromBytes(Eml(n)));
        EXPECT_EQ(written.TextPart, original.TextPart) << file.toStdString();
        EXPECT_EQ(written.Headers.UniqueId(), original.Headers.UniqueId());
        EXPECT_EQ(written.Headers.From.Address(), original.Headers.From.Address());
    }
    // 24 files could still hold the same message twice. 24 different subjects show that each one
    // came out once.
    EXPECT_EQ(subjects.size(), kCount);
}

TEST_F(MboxRoadTest, AnAbortedRunLeavesAValidMailboxThatTheNextRunCompletes)
{
    const QString jobFile = IntoMboxJob();
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    int seen = 0;
    job.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) {
        // The comparison with exactly 5 calls Abort once, although further reports may still
        // arrive after it.
        if (++seen == 5)
            job.Abort();
    };
    job.StartJob();
    const QList<QByteArray> partial = MessagesInBox();
    // How many messages are in the file when the run stops is not fixed, so the test asks only for
    // a real partial result: at least one and fewer than 24.
    ASSERT_GT(partial.size(), 0);
    ASSERT_LT(partial.size(), kCount);
    for (const QByteArray &bytes : partial) {
        TLumMailMessage message;
        ASSERT_TRUE(message.LoadMIMEFromBytes(bytes));
        EXPECT_TRUE(message.Headers.Subject.startsWith(u"Message "_s));
        // A message cut off in the middle would in general lack its closing line end.
        EXPECT_TRUE(bytes.endsWith("\r\n"));
    }

    // A new job from the same job file, with the same mailbox file as its target, which now exists
    // and is partly filled.
    TLumActionJob again;
    ASSERT_TRUE(again.LoadFromFile(jobFile));
    again.StartJob();
    const QList<QByteArray> all = MessagesInBox();
    EXPECT_EQ(all.size(), kCount);
    // The messages of the first run must keep their bytes and their places at the front; the
    // second run may add after them but not rewrite them.
    EXPECT_EQ(all.mid(0, partial.size()), partial);
    const auto *target = dynamic_cast<TLumTargetMailMbox *>(again.GetChild(0)->GetChild(0));
    // The second run saves just what was missing: had the first one left 4 messages, this one
    // would save 20.
    EXPECT_EQ(target->Log().Saved(), kCount - partial.size());
}

} // namespace

// ---- Messages the fields do not tell apart

namespace {

// A draft or broken mail: no From, no Date, no Message-ID.
QByteArray Nameless(const QString &subject)
{
    // Subject and text are all that differ between two such messages, so an id made from sender,
    // date and Message-ID alone would be the same for both.
    return u"To: bob@example.org\r\nSubject: %1\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n\r\nDraft text of %1\r\n"_s.arg(subject)
               .toUtf8();
}

// A message of Ann at one fixed second; `messageId` may be empty.
QByteArray AnnAt(const QString &subject, const QString &messageId)
{
    QString text = u"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: %1\r\n"
                   "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n"_s.arg(subject);
    // With an empty messageId the whole header is left out, not written with empty brackets. Two
    // such messages then share sender and second and differ just in subject and text.
    if (!messageId.isEmpty())
        text += u"Message-ID: <%1>\r\n"_s.arg(messageId);
    return (text + u"Content-Type: text/plain; charset=utf-8\r\n\r\nText of %1\r\n"_s.arg(subject)).toUtf8();
}

QByteArray MboxOf(const QList<QByteArray> &messages)
{
    QByteArray out;
    // Each message is preceded by a separator line and followed by an empty line. Nothing is
    // quoted here, so the messages must not contain a line that begins with "From " and a blank;
    // the header "From:" is no such line because of its colon.
    for (const QByteArray &m : messages)
        out += "From - Tue Jan 02 03:04:05 2024\r\n" + m + "\r\n";
    return out;
}

// The part of a message these tests compare: its id, its subject, and its text without blank space
// at the ends.
struct TWritten
{
    QString Id, Subject, Text;
};

// Every EML file below `folder`, loaded, by subject.
QMap<QString, TWritten> WrittenUnder(const QString &folder)
{
    QMap<QString, TWritten> out;
    for (const QString &file : FilesUnder(folder)) {
        TLumMailMessage m;
        EXPECT_TRUE(m.LoadFormat(file)) << file.toStdString();
        // A second file with the same subject would replace the first in the map, so the messages
        // of one test need different subjects. The map's keys come out sorted, which the
        // comparisons with key lists rely on.
        out.insert(m.Headers.Subject,
                   {m.Headers.UniqueId(), m.Headers.Subject, m.TextPart.join(u'\n').trimmed()});
    }
    return out;
}

// Gives the same three values for a message straight from its bytes, as the reference for what
// WrittenUnder finds on disk.
TWritten Original(const QByteArray &bytes)
{
    TLumMailMessage m;
    EXPECT_TRUE(m.LoadMIMEFromBytes(bytes));
    return {m.Headers.UniqueId(), m.Headers.Subject, m.TextPart.join(u'\n').trimmed()};
}

// A job from a store into EML files below `out`, run; the source's error records come back.
enum class TStore
{
    Mbox,
    SingleFiles
};

QStringList RunIntoEml(TStore store, const QString &input, const QString &out)
{
    TLumActionJob job;
    // The two kinds of source name their input differently, one as a file and one as a folder.
    // After that the base class is enough, and the rest of the function is the same for both.
    TLumSourceMailBase *source = nullptr;
    if (store == TStore::Mbox) {
        auto *mbox = dynamic_cast<TLumSourceMailMbox *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcMbox)));
        mbox->SourceOptions.Filename = input;
        source = mbox;
    } else {
        auto *files = dynamic_cast<TLumSourceMailSingleFiles *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
        files->SourceOptions.Folder = input;
        source = files;
    }
    EXPECT_NE(source, nullptr);
    // If the job cannot be set up, a text is returned in place of error records, so a caller that
    // expects an empty list fails instead of checking an output that was never written.
    if (!source || !LumTest::ChooseWholeTree(*source) || !LumTest::AddEmlTarget(*source, out))
        return {u"no job"_s};
    job.StartJob();
    QStringList errors;
    for (int i = 0; i < source->Log().ErrorsCount(); ++i)
        errors << source->Log().GetError(i)->Error;
    return errors;
}

class NamelessMessages : public ::testing::TestWithParam<TStore>
{
protected:
    LumTest::TScopedUserHome m_home;
};

} // namespace

// Runs once with a mailbox file and once with message files. Two messages without sender, date and
// Message-ID must both be written, and each must keep the id it has when it is read alone.
TEST_P(NamelessMessages, ComeOutWholeEachUnderAStableIdOfItsOwn)
{
    const QList<QByteArray> messages{Nameless(u"first"_s), Nameless(u"second"_s)};
    QString input;
    if (GetParam() == TStore::Mbox) {
        input = m_home.Path() + u"/drafts.mbox"_s;
        LumTest::WriteFileBytes(input, MboxOf(messages));
    } else {
        input = m_home.Path() + u"/drafts"_s;
        QDir().mkpath(input);
        LumTest::WriteFileBytes(input + u"/1.eml"_s, messages[0]);
        LumTest::WriteFileBytes(input + u"/2.eml"_s, messages[1]);
    }
    const QString out = m_home.Path() + u"/out"_s;
    EXPECT_EQ(RunIntoEml(GetParam(), input, out), QStringList());

    const TWritten first = Original(messages[0]);
    const TWritten second = Original(messages[1]);
    EXPECT_NE(first.Id, EmptyUniqueId());
    EXPECT_NE(first.Id, second.Id);
    EXPECT_EQ(first.Id, Original(messages[0]).Id) << "the same message, read twice";
    EXPECT_FALSE(CompareUniqueIds(first.Id, second.Id));
    // A message object with nothing loaded also has an id, and a draft must not be taken for it.
    EXPECT_FALSE(CompareUniqueIds(first.Id, TLumMailMessage().Headers.UniqueId()));

    const QMap<QString, TWritten> written = WrittenUnder(out);
    // Two keys mean that neither message was dropped as a copy of the other or written over by it.
    ASSERT_EQ(written.keys(), (QStringList{u"first"_s, u"second"_s}));
    for (const TWritten &original : {first, second}) {
        const TWritten back = written.value(original.Subject);
        EXPECT_EQ(back.Text, original.Text);
        EXPECT_EQ(back.Id, original.Id) << "the written file names the message as its store did";
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, NamelessMessages, ::testing::Values(TStore::Mbox, TStore::SingleFiles),
                         [](const ::testing::TestParamInfo<TStore> &info) {
                             return info.param == TStore::Mbox ? "Mbox" : "SingleFiles";
                         });

// The message index knows a file for an id; a store message of that id is still the store's.
struct TIndexCase
{
    const char *Name;
    QByteArray Indexed; // read first, from a message file, into the index
    QByteArray Replaced; // what that file holds afterwards; empty: unchanged
    QByteArray Stored; // the store's message of the same id
};

class IndexedFileCases : public ::testing::TestWithParam<TIndexCase>
{
protected:
    LumTest::TScopedUserHome m_home;
};

// A first run reads a message file, then a second run reads a mailbox whose message has the same
// id. The output of the second run must be the mailbox's message, whatever the file from the first
// run holds by then.
TEST_P(IndexedFileCases, TheStoresOwnMessageIsWritten)
{
    const TIndexCase &c = GetParam();
    // The case depends on this: with different ids the first run could have no bearing on the
    // second, and the test would pass without having tried anything.
    ASSERT_EQ(Original(c.Indexed).Id, Original(c.Stored).Id);
    const QString files = m_home.Path() + u"/files"_s;
    QDir().mkpath(files);
    LumTest::WriteFileBytes(files + u"/indexed.eml"_s, c.Indexed);
    EXPECT_EQ(RunIntoEml(TStore::SingleFiles, files, m_home.Path() + u"/first"_s), QStringList());
    // The exchange comes after the first run, so what was learnt about this path then no longer
    // fits its content.
    if (!c.Replaced.isEmpty())
        LumTest::WriteFileBytes(files + u"/indexed.eml"_s, c.Replaced);

    const QString box = m_home.Path() + u"/store.mbox"_s;
    LumTest::WriteFileBytes(box, MboxOf({c.Stored}));
    const QString out = m_home.Path() + u"/out"_s;
    EXPECT_EQ(RunIntoEml(TStore::Mbox, box, out), QStringList());
    const TWritten stored = Original(c.Stored);
    const QMap<QString, TWritten> written = WrittenUnder(out);
    // The second run has its own output folder, so a single key with the stored subject shows that
    // the mailbox's message was written and the indexed one was not.
    ASSERT_EQ(written.keys(), QStringList{stored.Subject});
    EXPECT_EQ(written.first().Text, stored.Text);
}

// In the first case both messages come from Ann at 10:00:00 without a Message-ID; their ids are
// equal although subject and text differ, so taking the indexed file would give "indexed one"
// instead of "stored one". In the second case the file first holds "kept" and then "other", under
// the same path, so taking it would give a message with a different id.
INSTANTIATE_TEST_SUITE_P(
    MessageIndex, IndexedFileCases,
    ::testing::Values(TIndexCase{"SameSenderAndSecondWithoutMessageId",
                                 AnnAt(u"indexed one"_s, QString()),
                                 {},
                                 AnnAt(u"stored one"_s, QString())},
                      TIndexCase{"IndexedFileNoLongerHoldsItsId", AnnAt(u"kept"_s, u"kept@example.com"_s),
                                 AnnAt(u"other"_s, u"other@example.com"_s),
                                 AnnAt(u"kept"_s, u"kept@example.com"_s)}),
    [](const ::testing::TestParamInfo<TIndexCase> &info) { return std::string(info.param.Name); });
