// Quarnel's start, close and second start, with the program made in this process the way its
// entry makes it; later starts are the real program.

#include "LumCopyData.h"
#include "LumSingleInstance.h"
#include "LumTestPrompts.h"
#include "LumTestScreens.h"
#include "LumTestSupport.h"
#include "LumWindows.h"
#include "fMainQuarnel.h"
#include "uLumAppData.h"
#include "uLumRegFolders.h"
#include "uLumSourceBase.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

const QString kQuarnel = QStringLiteral(LUM_QUARNEL_EXE);

QString SettingsFile()
{
    return GetApplicationFolder(u"Quarnel"_s, TApplicationFolderType::aftRoot) + u"Settings.txt"_s;
}

// Starts the program in this process and waits for its first activation.
std::unique_ptr<TQuarnelProgram> StartProgram(const QStringList &arguments = {})
{
    auto program = std::make_unique<TQuarnelProgram>();
    EXPECT_EQ(program->Start(arguments), -1);
    if (!program->Window)
        return program;
    program->Window->activateWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return program->Window->MainFormInitialized(); }, 5000));
    return program;
}

const char kMessage[]
    = "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Hello\r\n"
      "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\nMessage-ID: <1@example.org>\r\n\r\nHi Bob\r\n";

} // namespace

// A first start without settings opens on local files with the reading pane at the bottom.
TEST(QuarnelLifeTest, FirstStartOpensOnLocalFiles)
{
    LumTest::TScopedUserHome home;
    auto program = StartProgram();
    TfrmMainQuarnel &window = *program->Window;
    ASSERT_NE(window.EmailSource(), nullptr);
    EXPECT_EQ(window.EmailSource()->ItemType, TSourceTargetItem::stiMailSrcSingleFiles);
    EXPECT_EQ(window.ReadingPane(), TReadingPane::rpDown);
    EXPECT_EQ(window.windowTitle(),
              GetSourceTargetItemCaption(TSourceTargetItem::stiMailSrcSingleFiles) + u" - Quarnel"_s);
    EXPECT_NE(window.EmailSourceUniqueIds(), nullptr);
    EXPECT_EQ(window.HelpContext(), 18);
    // The splash went at the first activation.
    EXPECT_EQ(window.Splash(), nullptr);
    // Local files may connect at once.
    EXPECT_TRUE(window.EmailSource()->Connected());
    EXPECT_EQ(window.Command(u"actConnect"_s)->text(), u"Connected"_s);
    int quarnelWindows = 0;
    for (const LumPlatform::TLumWindowEntry &w : LumPlatform::AnnouncedWindows())
        quarnelWindows += w.ClassName == u"TfrmMainQuarnel"_s && w.Caption.contains(u"Quarnel"_s);
    EXPECT_EQ(quarnelWindows, 1);
    LumTest::SaveScreenshot(&window, u"quarnel-main-first-start"_s);
}

// Started, moved and resized, laid out with the pane on the right, closed, started again: the
// placement and the layout come back from the settings file.
TEST(QuarnelLifeTest, PlacementAndReadingPaneSurviveARestart)
{
    LumTest::TScopedUserHome home;
    QRect placed;
    {
        auto program = StartProgram();
        TfrmMainQuarnel &window = *program->Window;
        window.setGeometry(QRect(60, 40, 980, 640));
        window.SetReadingPane(TReadingPane::rpRight);
        placed = window.normalGeometry();
        EXPECT_TRUE(window.close());
    }
    ASSERT_TRUE(QFile::exists(SettingsFile()));
    {
        TAppDataQuarnel stored(GetApplicationFolder(u"Quarnel"_s, TApplicationFolderType::aftRoot));
        stored.LoadSettings();
        EXPECT_EQ(stored.ReadingPane, TReadingPane::rpRight);
        EXPECT_EQ(stored.EmailSourceType, TSourceTargetItem::stiMailSrcSingleFiles);
        EXPECT_EQ(stored.WinPlacementCount(), 3);
        const TWindowsPlacement &main = *stored.GetWinPlacement(0);
        // The outer rectangle, frame included.
        const QRect outer(main.Left, main.Top, main.Width, main.Height);
        EXPECT_TRUE(outer.contains(placed))
            << main.Left << "," << main.Top << " " << main.Width << "x" << main.Height;
        EXPECT_LE(outer.width() - placed.width(), 40);
    }
    auto again = StartProgram();
    EXPECT_EQ(again->Window->ReadingPane(), TReadingPane::rpRight);
    EXPECT_EQ(again->Window->normalGeometry(), placed);
}

// "/src:" with a definition of another kind opens on that kind with the definition's settings and
// saves the source to its kind's file at close; a missing file counts as no argument.
TEST(QuarnelLifeTest, SourceDefinitionOnTheCommandLine)
{
    LumTest::TScopedUserHome home;
    const QString definition = home.Path() + u"/Archive.src"_s;
    {
        auto mbox = NewEmailSource(TSourceTargetItem::stiMailSrcMbox, nullptr);
        mbox->SourceOptions.Folder = u"/srv/mail/archive"_s;
        mbox->SaveToFile(definition);
    }
    {
        auto program = StartProgram({u"/src:"_s + definition});
        TLumSourceMailBase *source = program->Window->EmailSource();
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->ItemType, TSourceTargetItem::stiMailSrcMbox);
        EXPECT_EQ(source->SourceOptions.Folder, u"/srv/mail/archive"_s);
        program->Window->close();
    }
    auto saved = NewEmailSource(TSourceTargetItem::stiMailSrcMbox, nullptr);
    EXPECT_EQ(saved->SourceOptions.Folder, u"/srv/mail/archive"_s);

    auto program = StartProgram({u"/src:"_s + home.Path() + u"/Missing"_s});
    // The kind used last.
    EXPECT_EQ(program->Window->EmailSource()->ItemType, TSourceTargetItem::stiMailSrcMbox);
}

// A later start hands its message file to the first instance and ends; job notices of the suite's
// other programs and forged frames change nothing, and the first instance keeps running.
TEST(QuarnelLifeTest, SecondStartHandsItsArgumentToTheFirst)
{
    LumTest::TScopedUserHome home;
    LumTest::TScriptedPrompts prompts;
    auto program = StartProgram();
    const QString message = home.Path() + u"/hello.eml"_s;
    LumTest::WriteFileBytes(message, kMessage);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    second.setProcessEnvironment(env);
    second.start(kQuarnel, {message});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(program->Window->ReadMessageRequests(), QStringList{message});

    const QString endpoint = LumPlatform::FindFirstInstanceMainform(u"TfrmMainQuarnel"_s);
    ASSERT_FALSE(endpoint.isEmpty());
    // A job notice of another program is no file name.
    LumPlatform::TLumCopyDataMessage notice;
    notice.Code = 1;
    notice.Text = message;
    EXPECT_TRUE(LumPlatform::SendCopyDataMessage(endpoint, notice));
    EXPECT_EQ(program->Window->ReadMessageRequests().size(), 1);

    // Forged frames: a byte count that does not match the payload, an odd one, one of 1 MiB + 2.
    LumPlatform::TLumCopyDataMessage named;
    named.Msg = LumPlatform::kWmCommandLine;
    named.Code = 1;
    named.Text = message;
    QByteArray frame = LumPlatform::EncodeFrame(named);
    QByteArray wrongLength = frame;
    wrongLength.chop(4);
    QByteArray odd = frame;
    odd[16] = char(odd[16] | 1);
    QByteArray huge = frame.left(16);
    const quint32 size = LumPlatform::kMaxCopyDataBytes + 2;
    huge.append(reinterpret_cast<const char *>(&size), 4);
    for (const QByteArray &bytes : {wrongLength, odd, huge})
        EXPECT_FALSE(LumPlatform::SendFrameBytes(endpoint, bytes, 2000));
    EXPECT_EQ(program->Window->ReadMessageRequests().size(), 1);

    // Still answering: a well-formed message is taken.
    EXPECT_TRUE(LumPlatform::SendCopyDataMessage(endpoint, named));
    EXPECT_EQ(program->Window->ReadMessageRequests().size(), 2);
}

// Two starts at once: one main window; the other start ends.
TEST(QuarnelLifeTest, TwoStartsAtOnceMakeOneWindow)
{
    LumTest::TScopedUserHome home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess first, second;
    for (QProcess *p : {&first, &second}) {
        p->setProcessEnvironment(env);
        p->start(kQuarnel, {});
    }
    const auto running = [&] {
        return int(first.state() != QProcess::NotRunning) + int(second.state() != QProcess::NotRunning);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return running() == 1; }, 40000));
    QProcess &ended = first.state() == QProcess::NotRunning ? first : second;
    QProcess &staying = &ended == &first ? second : first;
    EXPECT_EQ(ended.exitCode(), 0) << ended.readAllStandardError().toStdString();
    const auto windows = [] {
        int n = 0;
        for (const LumPlatform::TLumWindowEntry &w : LumPlatform::AnnouncedWindows())
            n += w.ClassName == u"TfrmMainQuarnel"_s;
        return n;
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return windows() == 1; }, 20000));
    EXPECT_EQ(windows(), 1);
    EXPECT_EQ(staying.state(), QProcess::Running);
    staying.kill();
    staying.waitForFinished(5000);
}
