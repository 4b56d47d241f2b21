// The road from a tree of message files into one mailbox file and back out to message files, as
// saved jobs run it: every message comes back, and an aborted run leaves a mailbox file whose
// messages are whole and which the next run completes.
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionJob.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"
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

QByteArray Eml(int n)
{
    // Every third one carries lines a mailbox file must quote, one an attached message.
    QString body = u"Body of message %1\r\n"_s.arg(n);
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

QStringList FilesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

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
        tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        tree.GetFirst()->Info().ProcessFolder = true;
        source->SourceFolders.Assign(tree);
        auto *target = dynamic_cast<TLumTargetMailMbox *>(
            source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarMbox)));
        target->TargetFilename = m_box;
        job.SaveToFile(jobFile);
        return jobFile;
    }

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
    tree.GetFirst()->Info().ProcessFolder = true;
    source->SourceFolders.Assign(tree);
    auto *target = dynamic_cast<TLumTargetMailSingleFiles *>(
        source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarSingleFiles)));
    target->Options.TargetFolder = m_out;
    target->Options.TargetFileFormat = TFileFormat::ffSfEml;
    back.StartJob();
    EXPECT_EQ(target->Log().Saved(), kCount);

    // Each message file holds the message as the mailbox gave it, and that is the original one.
    const QStringList files = FilesUnder(m_out);
    ASSERT_EQ(files.size(), kCount);
    QSet<QString> subjects;
    for (const QString &file : files) {
        TLumMailMessage written;
        ASSERT_TRUE(written.LoadMIME(file));
        const int n = written.Headers.Subject.mid(8).toInt();
        subjects.insert(written.Headers.Subject);
        TLumMailMessage original;
        ASSERT_TRUE(original.LoadMIMEFromBytes(Eml(n)));
        EXPECT_EQ(written.TextPart, original.TextPart) << file.toStdString();
        EXPECT_EQ(written.Headers.UniqueId(), original.Headers.UniqueId());
        EXPECT_EQ(written.Headers.From.Address(), original.Headers.From.Address());
    }
    EXPECT_EQ(subjects.size(), kCount);
}

TEST_F(MboxRoadTest, AnAbortedRunLeavesAValidMailboxThatTheNextRunCompletes)
{
    const QString jobFile = IntoMboxJob();
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    int seen = 0;
    job.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) {
        if (++seen == 5)
            job.Abort();
    };
    job.StartJob();
    const QList<QByteArray> partial = MessagesInBox();
    ASSERT_GT(partial.size(), 0);
    ASSERT_LT(partial.size(), kCount);
    for (const QByteArray &bytes : partial) {
        TLumMailMessage message;
        ASSERT_TRUE(message.LoadMIMEFromBytes(bytes));
        EXPECT_TRUE(message.Headers.Subject.startsWith(u"Message "_s));
        EXPECT_TRUE(bytes.endsWith("\r\n"));
    }

    TLumActionJob again;
    ASSERT_TRUE(again.LoadFromFile(jobFile));
    again.StartJob();
    const QList<QByteArray> all = MessagesInBox();
    EXPECT_EQ(all.size(), kCount);
    EXPECT_EQ(all.mid(0, partial.size()), partial);
    const auto *target = dynamic_cast<TLumTargetMailMbox *>(again.GetChild(0)->GetChild(0));
    EXPECT_EQ(target->Log().Saved(), kCount - partial.size());
}

} // namespace
