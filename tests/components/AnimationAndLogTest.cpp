/*
 * Checks the moving bar first as pure arithmetic and then as a painted widget, and finally the log
 * window's set-up. RunFrames feeds each bar state into the next NextAnimationBar call, which gives
 * exact positions without a timer. The widget tests call Step by hand for the same reason, then
 * read pixels back from a grabbed image.
 */
#include "AnimationThread.h"
#include "LumTestScreens.h"
#include "fLog.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Starts from a default bar, so the result depends on nothing but the width and the number of
// frames.
TAnimationBar RunFrames(int width, int frames)
{
    TAnimationBar bar;
    for (int i = 0; i < frames; ++i)
        bar = NextAnimationBar(bar, width);
    return bar;
}

} // namespace

// The right edge runs out to the width, the left edge follows, comes back, then the right edge returns.
TEST(AnimationThreadTest, BarPhases)
{
    struct TCase
    {
        int Width;
        int Frames;
        TAnimationBar Expected;
    };
    // Traced for width 100: the right edge gains 2 a frame and reaches 100 at frame 50, and frame
    // 51 does nothing but change the phase. The left edge arrives at frame 101, is back at 0 at
    // frame 151, and the right edge is back at frame 201. That equals the starting state, so frame
    // 202 repeats frame 1. Widths 40 and 49 never move.
    const TCase cases[] = {
        {40, 1, {0, 0, 0}},        {40, 500, {0, 0, 0}},    {49, 77, {0, 0, 0}},    {100, 1, {0, 2, 0}},
        {100, 50, {0, 100, 0}},    {100, 51, {0, 100, 1}},  {100, 52, {2, 100, 1}}, {100, 101, {100, 100, 2}},
        {100, 102, {98, 100, 2}},  {100, 151, {0, 100, 3}}, {100, 152, {0, 98, 3}}, {100, 201, {0, 0, 0}},
        {100, 202, {0, 2, 0}},     {250, 50, {0, 250, 0}},  {250, 51, {0, 250, 1}}, {250, 52, {5, 250, 1}},
        {75, 75, {0, 75, 0}},      {75, 76, {0, 75, 1}},    {130, 65, {0, 130, 0}}, {130, 66, {0, 130, 1}},
        {130, 131, {130, 130, 2}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Frames);
        const TAnimationBar bar = RunFrames(c.Width, c.Frames);
        EXPECT_EQ(bar.Left, c.Expected.Left);
        EXPECT_EQ(bar.Right, c.Expected.Right);
        EXPECT_EQ(bar.Phase, c.Expected.Phase);
    }
    // Checks the order of the edges at every frame instead of exact values; 2000 frames are almost
    // ten of the 201-frame rounds of width 100.
    for (int width : {50, 73, 100, 333, 1000}) {
        TAnimationBar bar;
        for (int i = 0; i < 2000; ++i) {
            bar = NextAnimationBar(bar, width);
            ASSERT_TRUE(0 <= bar.Left && bar.Left <= bar.Right && bar.Right <= width) << width << " " << i;
        }
    }
}

TEST(AnimationThreadTest, NarrowRectanglePaintsOnlyTheBackground)
{
    QWidget host;
    host.resize(200, 100);
    // The bar is 40 pixels wide, a width at which the table above shows no movement, so 120 steps
    // must leave it all white.
    QPointer<TAnimationThread> bar = new TAnimationThread(&host, QRect(10, 20, 40, 12), clWhite, clRed, 10);
    EXPECT_EQ(bar->geometry(), QRect(10, 20, 40, 12));
    for (int i = 0; i < 120; ++i)
        bar->Step();
    const QImage image = bar->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
    }
    bar->Terminate();
    // No event loop runs in the test, so the pending deletion has to be delivered by hand before
    // the pointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar.isNull());
}

TEST(AnimationThreadTest, PaintsTheBarAndEndsWithItsHost)
{
    // Allocated with new so that the test can delete it midway and watch the bar go too.
    auto *host = new QWidget;
    host->resize(300, 100);
    QPointer<TAnimationThread> bar = new TAnimationThread(host, QRect(0, 0, 200, 10), clWhite, clNavy, 10);
    for (int i = 0; i < 30; ++i)
        bar->Step();
    EXPECT_EQ(bar->Bar(), (TAnimationBar{0, 120, 0}));
    const QImage image = bar->grab().toImage();
    EXPECT_EQ(image.pixel(0, 5), qRgb(0, 0, 128));
    // The right edge is exclusive: with Right at 120, pixel 119 is the last painted one and 120
    // shows the background.
    EXPECT_EQ(image.pixel(119, 5), qRgb(0, 0, 128));
    EXPECT_EQ(image.pixel(120, 5), qRgb(255, 255, 255));
    // The host going away takes the bar with it.
    delete host;
    EXPECT_TRUE(bar.isNull());
    // Without a host nothing is shown and the bar ends at once.
    QPointer<TAnimationThread> orphan
        = new TAnimationThread(nullptr, QRect(0, 0, 100, 10), clWhite, clNavy, 10);
    EXPECT_FALSE(orphan->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(orphan.isNull());
}

TEST(FrmLogTest, ReadOnlyMonospacedLog)
{
    TfrmLog form;
    EXPECT_EQ(form.windowTitle(), u"Log"_s);
    ASSERT_NE(form.mLog, nullptr);
    EXPECT_TRUE(form.mLog->isReadOnly());
    // QFontInfo describes the font actually found on the system, while the widget's QFont holds
    // what was asked for.
    EXPECT_TRUE(QFontInfo(form.mLog->font()).fixedPitch());
    EXPECT_EQ(form.mLog->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.mLog->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    for (int i = 1; i <= 30; ++i)
        form.mLog->appendPlainText(u"12:00:%1  Message %2 of 30 copied to /home/user/Mail/Archive/2026"_s
                                       .arg(QString::number(i).rightJustified(2, u'0'))
                                       .arg(i));
    LumTest::SaveScreenshot(&form, u"components_log"_s);
}
