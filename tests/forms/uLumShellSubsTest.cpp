#include "uLumShellSubs.h"

#include "LumCopyData.h"
#include "LumSingleInstance.h"
#include "LumTestSupport.h"
#include "fPasswordDialog.h"
#include "uLumActionBase.h"
#include "uLumRegFolders.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>

#include <gtest/gtest.h>
#include <memory>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumPlatform::TLumCopyDataMessage;

namespace {

// A peer program run for one test; killed at the end when still running.
class TPeer
{
public:
    explicit TPeer(const QStringList &arguments)
    {
        m_process.setProgram(QStringLiteral(LUM_COPYDATA_PEER));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~TPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // The next output line starting with `prefix` (earlier lines are kept in Lines); empty when
    // none came within 10 seconds.
    QString WaitFor(const QString &prefix)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                Lines.append(line);
                if (line.startsWith(prefix))
                    return line;
            }
            if (!m_process.waitForReadyRead(200) && m_process.state() == QProcess::NotRunning
                && !m_process.canReadLine())
                break;
        }
        return {};
    }
    // The endpoint printed by a receiver.
    QString Ready() { return WaitFor(u"READY "_s).mid(6); }
    bool Running() const { return m_process.state() == QProcess::Running; }
    int Finish()
    {
        m_process.waitForFinished(10000);
        return m_process.exitCode();
    }

    QStringList Lines;

private:
    QProcess m_process;
};

QString MessageLine(quint32 msg, quint32 code, quint32 wparam, const QString &text)
{
    return u"MSG %1 %2 %3 %4"_s.arg(msg)
        .arg(code)
        .arg(wparam)
        .arg(QString::fromLatin1(text.toUtf8().toHex()))
        .trimmed();
}

void WriteText(const QString &path, const QByteArray &bytes)
{
    LumTest::WriteFileBytes(path, bytes);
}

} // namespace

// Every program's windows by class and caption; paTesvold has none.
TEST(uLumShellSubsTest, WindowTableAndTesvold)
{
    TApplicationWindowClass windowClass;
    ASSERT_TRUE(ApplicationWindowClass(TProductApplication::paTobrane, windowClass));
    EXPECT_EQ(windowClass.ClassName, u"TfrmMainTobrane"_s);
    EXPECT_EQ(windowClass.CaptionPart, u"Lumora Desktop"_s);
    ASSERT_TRUE(ApplicationWindowClass(TProductApplication::paDunmark, windowClass));
    EXPECT_EQ(windowClass.ClassName, u"TfrmMainDunmark"_s);
    EXPECT_EQ(windowClass.CaptionPart, u"Dunmark"_s);
    ASSERT_TRUE(ApplicationWindowClass(TProductApplication::paQuarnel, windowClass));
    EXPECT_EQ(windowClass.ClassName, u"TfrmMainQuarnel"_s);
    EXPECT_EQ(windowClass.CaptionPart, u"Quarnel"_s);
    EXPECT_FALSE(ApplicationWindowClass(TProductApplication::paTesvold, windowClass));
    EXPECT_EQ(FormClassName(TfrmPasswordDialog::staticMetaObject), u"TfrmPasswordDialog"_s);
}

// Two running receivers whose class and caption match both take the message (the text with its
// zero, 22 bytes for ten characters); a window of another program and paTesvold get nothing.
TEST(uLumShellSubsTest, SendStringReachesEveryMatchingWindow)
{
    LumTest::TScopedUserHome home;
    TPeer first({u"serve"_s, u"TfrmMainQuarnel"_s, u"Inbox - Quarnel"_s});
    TPeer second({u"serve"_s, u"tfrmmainquarnel"_s, u"Local Files - QUARNEL"_s});
    TPeer other({u"serve"_s, u"TfrmMainDunmark"_s, u"Dunmark"_s});
    TPeer wrongCaption({u"serve"_s, u"TfrmMainQuarnel"_s, u"Loading"_s});
    ASSERT_FALSE(first.Ready().isEmpty());
    ASSERT_FALSE(second.Ready().isEmpty());
    ASSERT_FALSE(other.Ready().isEmpty());
    const QString wrongEndpoint = wrongCaption.Ready();
    ASSERT_FALSE(wrongEndpoint.isEmpty());

    EXPECT_EQ(LumPlatform::EncodeCopyDataBlock(u"0123456789"_s).size(), 22);
    EXPECT_EQ(SendStringToApplication(TProductApplication::paQuarnel, TCopyDataMessageType::cdmtJobFinished,
                                      u"0123456789"_s, 7),
              2);
    const QString expected = MessageLine(LumPlatform::kWmCopyData, 1, 7, u"0123456789"_s);
    EXPECT_EQ(first.WaitFor(u"MSG"_s), expected);
    EXPECT_EQ(second.WaitFor(u"MSG"_s), expected);

    EXPECT_EQ(SendStringToApplication(TProductApplication::paTesvold, TCopyDataMessageType::cdmtJobSaved,
                                      u"x"_s, 0),
              0);
    // From another process, as the suite's programs send it.
    TPeer sender({u"send"_s, QString::number(Ord(TProductApplication::paDunmark)), u"0"_s, u"3"_s,
                  u"C:/Jobs/ä.job"_s});
    EXPECT_EQ(sender.WaitFor(u"SENT"_s), u"SENT 1"_s);
    EXPECT_EQ(other.WaitFor(u"MSG"_s), MessageLine(LumPlatform::kWmCopyData, 0, 3, u"C:/Jobs/ä.job"_s));
    // The Tesvold send and the Dunmark one reached none of the Quarnel windows.
    EXPECT_EQ(SendStringToApplication(TProductApplication::paQuarnel, TCopyDataMessageType::cdmtJobSaved,
                                      u"end"_s, 0),
              2);
    EXPECT_EQ(first.WaitFor(u"MSG"_s), MessageLine(LumPlatform::kWmCopyData, 0, 0, u"end"_s));
    // The window whose caption does not match got nothing before this direct message.
    EXPECT_TRUE(
        LumPlatform::SendCopyDataMessage(wrongEndpoint, {LumPlatform::kWmCopyData, 0, 0, u"direct"_s}));
    EXPECT_EQ(wrongCaption.WaitFor(u"MSG"_s), MessageLine(LumPlatform::kWmCopyData, 0, 0, u"direct"_s));
}

// A forged frame is refused and the receiver keeps serving; a receiver that never answers costs
// the sender its time-out, not its life.
TEST(uLumShellSubsTest, ReceiverSurvivesForgedFramesAndSenderSurvivesHungReceiver)
{
    LumTest::TScopedUserHome home;
    TPeer receiver({u"serve"_s, u"TfrmMainQuarnel"_s, u"Quarnel"_s});
    const QString endpoint = receiver.Ready();
    ASSERT_FALSE(endpoint.isEmpty());
    QByteArray oversized = LumPlatform::EncodeFrame({LumPlatform::kWmCopyData, 1, 0, u"x"_s});
    oversized[16] = '\x02';
    oversized[17] = '\x00';
    oversized[18] = '\x10'; // 1 MiB + 2
    EXPECT_FALSE(LumPlatform::SendFrameBytes(endpoint, oversized, 5000));
    EXPECT_TRUE(receiver.WaitFor(u"REFUSED"_s).contains(u"too large"_s));
    QByteArray odd = LumPlatform::EncodeFrame({LumPlatform::kWmCopyData, 1, 0, u"abc"_s});
    odd[16] = '\x07';
    odd.chop(1);
    EXPECT_FALSE(LumPlatform::SendFrameBytes(endpoint, odd, 5000));
    EXPECT_FALSE(receiver.WaitFor(u"REFUSED"_s).isEmpty());
    EXPECT_TRUE(receiver.Running());
    EXPECT_TRUE(LumPlatform::SendCopyDataMessage(endpoint, {LumPlatform::kWmCopyData, 0, 0, u"ok"_s}));
    EXPECT_EQ(receiver.WaitFor(u"MSG"_s), MessageLine(LumPlatform::kWmCopyData, 0, 0, u"ok"_s));

    // Accepts connections but never reads or answers.
    QLocalServer hung;
    const QString path = LumPlatform::CopyDataSocketFolder() + u"/hung.sock"_s;
    ASSERT_TRUE(hung.listen(path));
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(LumPlatform::SendCopyDataMessage(path, {LumPlatform::kWmCopyData, 0, 0, u"x"_s}, 300));
    EXPECT_LT(clock.elapsed(), 3000);
}

// A later start hands its argument to the first instance and ends; without arguments it asks the
// first instance to show itself.
TEST(uLumShellSubsTest, SecondStartHandsOverToTheFirst)
{
    LumTest::TScopedUserHome home;
    TPeer first({u"start"_s, u"TfrmMainQuarnel"_s, u"Quarnel"_s});
    ASSERT_EQ(first.WaitFor(u"FIRST"_s), u"FIRST"_s);
    ASSERT_FALSE(first.Ready().isEmpty());

    TPeer second({u"start"_s, u"TfrmMainQuarnel"_s, u"Quarnel"_s, u"/mail/a b.eml"_s});
    EXPECT_EQ(second.WaitFor(u"HANDED"_s), u"HANDED"_s);
    EXPECT_EQ(second.Finish(), 0);
    const QString line = first.WaitFor(u"MSG"_s);
    EXPECT_EQ(line, MessageLine(LumPlatform::kWmCommandLine, 1, 0, u"/mail/a b.eml"_s));

    TPeer third({u"start"_s, u"TfrmMainQuarnel"_s, u"Quarnel"_s});
    EXPECT_EQ(third.WaitFor(u"HANDED"_s), u"HANDED"_s);
    EXPECT_EQ(first.WaitFor(u"MSG"_s), MessageLine(LumPlatform::kWmShowYourself, 0, 0, QString()));

    // Another program's first instance is its own.
    TPeer dunmark({u"start"_s, u"TfrmMainDunmark"_s, u"Dunmark"_s});
    EXPECT_EQ(dunmark.WaitFor(u"FIRST"_s), u"FIRST"_s);

    // The guard in this process finds the first instance taken.
    LumPlatform::TLumInstanceGuard guard(u"TfrmMainQuarnel"_s);
    LumPlatform::SetFirstInstanceLookupDelay(10);
    EXPECT_TRUE(HandOverToFirstInstance(guard, u"TfrmMainQuarnel"_s, {u"x.msg"_s, u"y.eml"_s}));
    EXPECT_EQ(first.WaitFor(u"MSG"_s), MessageLine(LumPlatform::kWmCommandLine, 1, 0, u"x.msg"_s));
    EXPECT_EQ(first.WaitFor(u"MSG"_s), MessageLine(LumPlatform::kWmCommandLine, 1, 0, u"y.eml"_s));
    // The first lookup finds the published instance at once.
    ShowFirstInstanceMainForm(u"TfrmMainQuarnel"_s);
    EXPECT_EQ(first.WaitFor(u"MSG"_s), MessageLine(LumPlatform::kWmShowYourself, 0, 0, QString()));
    LumPlatform::SetFirstInstanceLookupDelay(1000);
}

// Missing entries are dropped and the file written back; a list whose files all exist is left as
// it is. Paths outside ASCII survive.
TEST(uLumShellSubsTest, RecentJobsList)
{
    LumTest::TScopedUserHome home;
    QStringList list{u"stale"_s};
    LoadRecentExtractJobsList(list);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(RecentExtractJobsFileName()));

    const QString a = home.Path() + u"/Jobs/Übersicht.job"_s;
    const QString b = home.Path() + u"/Jobs/gone.job"_s;
    const QString c = home.Path() + u"/Jobs/c.job"_s;
    QDir().mkpath(home.Path() + u"/Jobs"_s);
    WriteText(a, "x");
    WriteText(c, "x");
    WriteText(RecentExtractJobsFileName(), (a + u"\r\n"_s + b + u"\r\n"_s + c + u"\r\n"_s).toUtf8());
    LoadRecentExtractJobsList(list);
    EXPECT_EQ(list, (QStringList{a, c}));
    EXPECT_EQ(LumTest::ReadFileBytes(RecentExtractJobsFileName()), (a + u"\r\n"_s + c + u"\r\n"_s).toUtf8());

    // All present: not rewritten (the LF ends and the missing last break stay).
    const QByteArray untouched = (c + u"\n"_s + a).toUtf8();
    WriteText(RecentExtractJobsFileName(), untouched);
    LoadRecentExtractJobsList(list);
    EXPECT_EQ(list, (QStringList{c, a}));
    EXPECT_EQ(LumTest::ReadFileBytes(RecentExtractJobsFileName()), untouched);
}

// A printer target anywhere in the tree, also below a pass or a disabled node.
TEST(uLumShellSubsTest, JobNeedsAdminRights)
{
    const auto node = [](TSourceTargetItem kind) {
        auto action = std::make_unique<TLumActionBase>();
        action->ItemType = kind;
        return action;
    };
    TLumActionBase job;
    job.ItemType = TSourceTargetItem::stiJob;
    EXPECT_FALSE(JobNeedsAdminRights(&job));
    EXPECT_FALSE(JobNeedsAdminRights(nullptr));

    auto source = node(TSourceTargetItem::stiMailSrcMbox);
    auto pass = node(TSourceTargetItem::stiMailPasFilter);
    pass->AddChild(node(TSourceTargetItem::stiMailTarSingleFiles));
    TLumActionBase *passRaw = pass.get();
    source->AddChild(std::move(pass));
    job.AddChild(std::move(source));
    EXPECT_FALSE(JobNeedsAdminRights(&job));

    auto printer = node(TSourceTargetItem::stiMailTarPrinter);
    printer->Enabled = false;
    passRaw->AddChild(std::move(printer));
    EXPECT_TRUE(JobNeedsAdminRights(&job));
    EXPECT_TRUE(JobNeedsAdminRights(passRaw));
}

// Formats fill the box in order with their ordinals; position 11 is selected only when there is one.
TEST(uLumShellSubsTest, ComboBoxesOfFormatsAndKinds)
{
    QComboBox box;
    AddFileFormat(&box, TFileFormat::ffColExcel, TFileFormat::ffColAccess);
    ASSERT_EQ(box.count(), 8);
    EXPECT_EQ(box.currentIndex(), -1);
    EXPECT_EQ(box.itemText(2), GetFileFormatName(TFileFormat::ffColCsv));
    EXPECT_EQ(box.itemData(2).toInt(), Ord(TFileFormat::ffColCsv));
    FindFileFormat(TFileFormat::ffColXml, &box);
    EXPECT_EQ(box.currentIndex(), 4);
    FindFileFormat(TFileFormat::ffSfPdf, &box);
    EXPECT_EQ(box.currentIndex(), 4);

    AddFileFormat(&box, TFileFormat::ffColExcel, TFileFormat::ffSfEml);
    ASSERT_EQ(box.count(), 12);
    EXPECT_EQ(box.currentIndex(), 11);
    AddFileFormat(&box, TFileFormat::ffSfEml, TFileFormat::ffSfRtf);
    EXPECT_EQ(box.count(), 7);
    EXPECT_EQ(box.currentIndex(), -1);

    AddSourceTargetItem(&box, TSourceTargetItem::stiMailSrcOutlook, TSourceTargetItem::stiMailSrcThunderbird);
    ASSERT_EQ(box.count(), 6);
    EXPECT_EQ(box.currentIndex(), 0);
    EXPECT_EQ(box.itemText(0), GetSourceTargetItemName(TSourceTargetItem::stiMailSrcOutlook));
    FindSourceTargetItem(TSourceTargetItem::stiMailSrcThunderbird, &box);
    EXPECT_EQ(box.currentIndex(), 5);
    EXPECT_EQ(box.currentData().toInt(), Ord(TSourceTargetItem::stiMailSrcThunderbird));

    EXPECT_FALSE(HasFileParameter({u"quarnel"_s}));
    EXPECT_TRUE(HasFileParameter({u"quarnel"_s, u"a.eml"_s}));
    EXPECT_FALSE(HasFileParameter(QStringList()));
}
