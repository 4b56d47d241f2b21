#include "uLumActionJob.h"
#include "uLumSourceSingleFiles.h"
#include "uLumTargetSingleFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "LumTestSupport.h"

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
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The job's source and its one target, found again after the job was loaded from its file.
TLumSourceMailSingleFiles *SourceOf(TLumActionJob &job)
{
    return dynamic_cast<TLumSourceMailSingleFiles *>(job.GetChild(0));
}

TLumTargetMailSingleFiles *TargetOf(TLumActionJob &job)
{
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
    LumTest::WriteFileBytes(in + u"/sub/broken.msg"_s, QByteArray(700, 'z'));
    QFile::copy(LumTest::FixturePath(u"msg/qwerty_1-orig.msg"_s), in + u"/sub/c.msg"_s);

    const QString jobFile = home.Path() + u"/export.job"_s;
    {
        TLumActionJob job;
        job.Name = u"Export"_s;
        auto *source = dynamic_cast<TLumSourceMailSingleFiles *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
        ASSERT_NE(source, nullptr);
        source->SourceOptions.Folder = in;
        TLumFoldersTree tree;
        ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
        tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        tree.GetFirst()->Info().ProcessFolder = true;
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

    const QString firstReport = job.StartJob();
    ASSERT_FALSE(firstReport.isEmpty());
    const QStringList written = FilesUnder(out);
    EXPECT_EQ(written.size(), 3) << written.join(u'\n').toStdString();
    EXPECT_EQ(TargetOf(job)->Log().Saved(), 3);
    ASSERT_EQ(SourceOf(job)->Log().ErrorsCount(), 1) << "only the damaged file";
    EXPECT_TRUE(SourceOf(job)->Log().GetError(0)->Description.endsWith(u"broken.msg"_s));
    const QString report = QString::fromLatin1(LumTest::ReadFileBytes(firstReport));
    EXPECT_TRUE(report.contains(u"broken.msg"_s)) << report.toStdString();

    const QString secondReport = job.StartJob();
    EXPECT_NE(secondReport, firstReport);
    EXPECT_EQ(FilesUnder(out), written) << "the second run writes nothing";
    EXPECT_EQ(TargetOf(job)->Log().Saved(), 0);
    EXPECT_EQ(SourceOf(job)->Log().Skipped(), 3);
    EXPECT_EQ(job.MainLog.TotalSkipped, 3);
}
