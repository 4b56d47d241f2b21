#include "fLoading.h"

#include "LumSpinner.h"
#include "LumTestScreens.h"
#include "fLoadingMessages.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>
#include <stdexcept>

using namespace Lum;
using namespace Qt::StringLiterals;

// Shown, the progress window disables the window that started the work and spins; hidden, it
// enables it again, also when the work fails; its own Abort stays usable meanwhile.
TEST(fLoadingMessagesTest, DisablesItsParentWhileShown)
{
    QMainWindow main;
    main.resize(800, 600);
    main.show();
    TfrmLoadingMessages window;
    window.SetParentForm(&main);
    EXPECT_EQ(window.parent(), nullptr) << "a child would be disabled with the parent";
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);

    window.show();
    EXPECT_FALSE(main.isEnabled());
    EXPECT_TRUE(window.btnAbort->isEnabled());
    EXPECT_TRUE(window.spnProgress->Spinning());
    window.hide();
    EXPECT_TRUE(main.isEnabled());
    EXPECT_FALSE(window.spnProgress->Spinning());

    bool disabledDuringWork = false;
    EXPECT_THROW(
        {
            TLoadingMessagesScope scope(window);
            disabledDuringWork = !main.isEnabled();
            throw std::runtime_error("listing failed");
        },
        std::runtime_error);
    EXPECT_TRUE(disabledDuringWork);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(main.isEnabled());
}

// Without a parent form, showing and hiding changes no other window.
TEST(fLoadingMessagesTest, WithoutParentNothingChanges)
{
    QMainWindow main;
    main.show();
    QWidget disabledBefore;
    disabledBefore.setEnabled(false);
    TfrmLoadingMessages window;
    window.show();
    EXPECT_TRUE(main.isEnabled());
    window.hide();
    EXPECT_TRUE(main.isEnabled());
    EXPECT_FALSE(disabledBefore.isEnabled());

    // A parent form that is gone meanwhile is no trouble.
    auto *gone = new QWidget;
    window.SetParentForm(gone);
    window.show();
    delete gone;
    window.hide();
    EXPECT_EQ(window.ParentForm(), nullptr);
}

// "Abort" reaches the handler once, with the window as sender, then closes the window and
// enables the parent; a second click (a handler that lets events run) does not call it again.
TEST(fLoadingMessagesTest, AbortCallsTheHandlerOnce)
{
    QMainWindow main;
    main.show();
    TfrmLoadingMessages window;
    window.SetParentForm(&main);
    int calls = 0;
    QObject *sender = nullptr;
    window.OnAbort = [&](QObject *s) {
        ++calls;
        sender = s;
        window.btnAbort->click();
        window.Abort();
    };
    window.show();
    window.labSubject->setText(u"Parsing Messages: Quarterly report"_s);
    window.cxProgressBar1->setMaximum(10);
    window.cxProgressBar1->setValue(4);
    LumTest::SaveScreenshot(&window, u"quarnel-loading-messages"_s);
    window.btnAbort->click();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sender, &window);
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(main.isEnabled());
    EXPECT_FALSE(window.spnProgress->Spinning());

    // The next run can be aborted again.
    window.show();
    window.btnAbort->click();
    EXPECT_EQ(calls, 2);

    // Without a handler the window just closes.
    window.OnAbort = nullptr;
    window.show();
    window.btnAbort->click();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(main.isEnabled());
}

TEST(fLoadingMessagesTest, Texts)
{
    TfrmLoadingMessages window;
    EXPECT_EQ(window.labStatus->text(), u"Loading ..."_s);
    EXPECT_EQ(window.btnAbort->text(), u"Abort"_s);
    EXPECT_TRUE(window.labSubject->wordWrap());
    EXPECT_EQ(window.bvlBorder->frameShape(), QFrame::Panel);
}

// The strip's bar: it grows to the right edge, its left edge follows, comes back, and the right
// edge returns; each step a fiftieth of the width, at least one pixel.
TEST(fLoadingTest, StripBarSteps)
{
    struct TCase
    {
        int Width;
        int Step;
    };
    for (const TCase c : {TCase{200, 4}, TCase{100, 2}, TCase{49, 1}, TCase{0, 1}})
        EXPECT_EQ(TStripBar::StepFor(c.Width), c.Step) << c.Width;

    TStripBar bar;
    const int width = 100;
    int steps = 0;
    QList<int> phases;
    // One whole cycle: back to phase 0 with an empty bar.
    do {
        const int phase = bar.Phase;
        bar.Next(width);
        ++steps;
        if (phases.isEmpty() || phases.last() != bar.Phase)
            phases.append(bar.Phase);
        EXPECT_LE(0, bar.Left);
        EXPECT_LE(bar.Left, bar.Right);
        EXPECT_LE(bar.Right, width);
        Q_UNUSED(phase);
    } while ((bar.Phase != 0 || bar.Right != 0) && steps < 1000);
    EXPECT_EQ(phases, (QList<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(bar.Left, 0);
    EXPECT_EQ(bar.Right, 0);
    EXPECT_LT(steps, 1000);

    // A narrow strip still moves.
    TStripBar narrow;
    narrow.Next(20);
    EXPECT_EQ(narrow.Right, 1);
}

// The loading window animates its strip from its show until it closes, in the bar colour.
TEST(fLoadingTest, AnimatesWhileShown)
{
    TfrmLoading window;
    EXPECT_EQ(window.labLoading->text(), u"Loading ..."_s);
    EXPECT_EQ(window.pnlStrip->height(), 7);
    EXPECT_EQ(TfrmLoading::BarColor(), QColor(106, 181, 181));
    EXPECT_EQ(TfrmLoading::AnimationDelay, 25);
    EXPECT_EQ(window.Animation(), nullptr);
    window.show();
    ASSERT_NE(window.Animation(), nullptr);
    EXPECT_TRUE(window.Animation()->Running());
    for (int i = 0; i < 20; ++i)
        window.Animation()->Step();
    EXPECT_GT(window.Animation()->Bar().Right, 0);
    const QImage strip = window.pnlStrip->grab().toImage();
    EXPECT_EQ(QColor(strip.pixel(1, 3)), TfrmLoading::BarColor());
    LumTest::SaveScreenshot(&window, u"quarnel-loading"_s);
    window.close();
    EXPECT_FALSE(window.Animation()->Running());
}
