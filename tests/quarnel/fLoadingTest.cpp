#include "fLoading.h"

#include "LumSpinner.h"
#include "LumTestScreens.h"
#include "fLoadingMessages.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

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

// The loading window animates its strip from its show until it closes: the bar in its colour over
// the strip's own colour, one step every 25 ms; closed, the strip is itself again.
TEST(fLoadingTest, AnimatesWhileShown)
{
    TfrmLoading window;
    EXPECT_EQ(window.labLoading->text(), u"Loading ..."_s);
    EXPECT_EQ(window.pnlStrip->height(), 7);
    EXPECT_EQ(TfrmLoading::BarColor(), QColor(106, 181, 181));
    EXPECT_EQ(TfrmLoading::AnimationDelay, 25);
    EXPECT_EQ(window.Animation(), nullptr);
    const QColor stripColor = window.pnlStrip->palette().color(QPalette::Window);
    window.show();
    QPointer<TAnimationThread> animation = window.Animation();
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->parentWidget(), window.pnlStrip);
    EXPECT_EQ(animation->geometry(), window.pnlStrip->rect());
    EXPECT_GE(animation->width(), 50) << "a narrower strip would not move";
    EXPECT_TRUE(animation->isVisible());
    // Its timer moves the bar.
    EXPECT_TRUE(QTest::qWaitFor([&] { return animation->Bar().Right > 0; }, 5000));

    // Activation while running does not start a second one.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activate);
    EXPECT_EQ(window.Animation(), animation);
    EXPECT_EQ(window.pnlStrip->findChildren<TAnimationThread *>().size(), 1);

    while (animation->Bar().Phase != 0 || animation->Bar().Right < 40)
        animation->Step();
    const QImage strip = window.pnlStrip->grab().toImage();
    EXPECT_EQ(QColor(strip.pixel(1, 3)), TfrmLoading::BarColor());
    EXPECT_EQ(QColor(strip.pixel(strip.width() - 2, 3)), stripColor);
    LumTest::SaveScreenshot(&window, u"quarnel-loading"_s);

    window.close();
    EXPECT_EQ(window.Animation(), nullptr);
    ASSERT_NE(animation, nullptr);
    EXPECT_FALSE(animation->isVisible());
    // It frees itself; the strip paints as before.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(animation, nullptr);
    EXPECT_EQ(QColor(window.pnlStrip->grab().toImage().pixel(1, 3)), stripColor);

    // Shown again, a new one runs.
    window.show();
    ASSERT_NE(window.Animation(), nullptr);
    window.hide();
    EXPECT_EQ(window.Animation(), nullptr);
}
