// Quarnel as a real program: its command line, a real window under Xvfb, and two starts at once.

#include "LumTestSupport.h"
#include "LumWindows.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kQuarnel = QStringLiteral(LUM_QUARNEL_EXE);

struct TRun
{
    int ExitCode = -1;
    QString Stderr;
};

TRun RunQuarnel(const QStringList &arguments,
                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kQuarnel, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << arguments.join(u' ').toStdString();
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError())};
}

QProcessEnvironment OffscreenEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    return env;
}

// Polls `done` until it holds or the time is up.
bool WaitFor(const std::function<bool()> &done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QThread::msleep(50);
    }
    return done();
}

int QuarnelWindows()
{
    int n = 0;
    for (const LumPlatform::TLumWindowEntry &w : LumPlatform::AnnouncedWindows()) {
        if (w.ClassName == u"TfrmMainQuarnel"_s)
            ++n;
    }
    return n;
}

// An X server of its own on a free display, for the life of the object.
class TXvfb
{
public:
    TXvfb()
    {
        const QString xvfb = LumTest::RequireTool(u"Xvfb"_s);
        if (xvfb.isEmpty())
            return;
        for (int n = 100 + int(QCoreApplication::applicationPid() % 400); n < 1000; ++n) {
            if (QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(n)) || QFile::exists(u"/tmp/.X%1-lock"_s.arg(n)))
                continue;
            m_process.start(
                xvfb, {u":%1"_s.arg(n), u"-screen"_s, u"0"_s, u"1280x800x24"_s, u"-nolisten"_s, u"tcp"_s});
            if (!m_process.waitForStarted(5000))
                return;
            if (WaitFor([n] { return QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(n)); }, 10000)) {
                m_display = u":%1"_s.arg(n);
                return;
            }
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    ~TXvfb()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString Display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace

TEST(QuarnelProcessTest, HelpPrintsOneLineOfUsage)
{
    LumTest::TScopedUserHome home;
    const TRun run = RunQuarnel({u"--help"_s}, OffscreenEnvironment());
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.Stderr.startsWith(u"Usage: quarnel"_s)) << run.Stderr.toStdString();
    EXPECT_EQ(run.Stderr.trimmed().count(u'\n'), 0);
    EXPECT_FALSE(QFile::exists(home.Path() + u"/.config/Lumora Desktop/Quarnel/Settings.txt"_s));
}

// An argument that is no readable message file ends the program with the reason, not silently.
TEST(QuarnelProcessTest, UnreadableMessageFileIsExplained)
{
    LumTest::TScopedUserHome home;
    const QString missing = home.Path() + u"/missing.eml"_s;
    const TRun run = RunQuarnel({missing}, OffscreenEnvironment());
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_TRUE(run.Stderr.contains(missing)) << run.Stderr.toStdString();
}

// A fresh start in a real X window: the main window shows with its ribbon and panes; the picture is
// saved for a person to look at.
TEST(QuarnelProcessTest, FreshStartShowsTheMainWindowUnderXvfb)
{
    LumTest::TScopedUserHome home;
    TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"DISPLAY"_s, xvfb.Display());
    env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    QProcess quarnel;
    quarnel.setProcessEnvironment(env);
    quarnel.start(kQuarnel, {});
    ASSERT_TRUE(quarnel.waitForStarted(10000));
    ASSERT_TRUE(WaitFor([] { return QuarnelWindows() == 1; }, 30000));

    const QString folder = QStringLiteral(LUM_SCREENSHOTS_DIR);
    QDir().mkpath(folder);
    const QString shot = folder + u"/quarnel-xvfb.png"_s;
    QFile::remove(shot);
    // The window paints after it is announced: grab until the picture holds more than a few colours.
    int colours = 0;
    WaitFor(
        [&] {
            QProcess grab;
            grab.setProcessEnvironment(env);
            grab.start(QStringLiteral(LUM_XGRAB_EXE), {shot});
            if (!grab.waitForFinished(10000) || grab.exitCode() != 0)
                return false;
            const QImage image(shot);
            QSet<QRgb> seen;
            for (int y = 0; y < image.height(); y += 4) {
                for (int x = 0; x < image.width(); x += 4)
                    seen.insert(image.pixel(x, y));
            }
            colours = int(seen.size());
            return colours > 40;
        },
        20000);
    EXPECT_GT(colours, 40) << "the window looks blank: " << shot.toStdString();
    quarnel.terminate();
    if (!quarnel.waitForFinished(10000))
        quarnel.kill();
}
