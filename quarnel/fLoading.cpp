/*
 * Builds a small frameless tool window of fixed size and ties the life of an animation thread to
 * its visibility. Showing and activating it both lead to StartAnimation, which leaves a thread it
 * already holds alone, so the two may come in either order. Hiding ends the thread through
 * StopAnimation, and the next show creates a new one.
 */
#include "fLoading.h"

#include "VelSkinController.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace Lum {

QColor TfrmLoading::BarColor()
{
    return ColorToQColor(AnimationBarColor);
}

TfrmLoading::TfrmLoading()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(u"TfrmLoading"_s);
    setWindowTitle(u"Loading ..."_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    pnlBorder = new QFrame(this);
    pnlBorder->setObjectName(u"pnlBorder"_s);
    pnlBorder->setFrameShape(QFrame::Box);
    pnlBorder->setAutoFillBackground(true);
    QPalette white = pnlBorder->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    pnlBorder->setPalette(white);
    outer->addWidget(pnlBorder);

    auto *layout = new QVBoxLayout(pnlBorder);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);
    labLoading = new QLabel(u"Loading ..."_s, pnlBorder);
    labLoading->setObjectName(u"labLoading"_s);
    QFont font = labLoading->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    labLoading->setFont(font);
    labLoading->setAlignment(Qt::AlignCenter);
    layout->addWidget(labLoading);
    pnlStrip = new QFrame(pnlBorder);
    pnlStrip->setObjectName(u"pnlStrip"_s);
    pnlStrip->setFixedHeight(7);
    pnlStrip->setAutoFillBackground(true);
    QPalette strip = pnlStrip->palette();
    strip.setColor(QPalette::Window, QColor(0xe6, 0xe6, 0xe6));
    pnlStrip->setPalette(strip);
    layout->addWidget(pnlStrip);
    // StartAnimation reads the strip's rectangle once; a fixed size keeps that area right while
    // the window stays up.
    setFixedSize(260, 80);
}

TfrmLoading::~TfrmLoading() = default;

void TfrmLoading::StartAnimation()
{
    if (FAnimation)
        return;
    FAnimation = new TAnimationThread(pnlStrip, pnlStrip->rect(),
                                      QColorToColor(pnlStrip->palette().color(QPalette::Window)),
                                      AnimationBarColor, AnimationDelay);
}

// The thread frees itself once terminated, so nothing is deleted here. Dropping the pointer at
// once lets a quick second show start its own thread without waiting for the old one.
void TfrmLoading::StopAnimation()
{
    if (FAnimation)
        FAnimation->Terminate();
    FAnimation = nullptr;
}

bool TfrmLoading::event(QEvent *event)
{
    // The base call below must still run: it is what dispatches showEvent and hideEvent.
    if (event->type() == QEvent::WindowActivate)
        StartAnimation();
    return QWidget::event(event);
}

void TfrmLoading::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A tool window is not always activated; the strip moves whenever the window shows.
    StartAnimation();
}

void TfrmLoading::hideEvent(QHideEvent *event)
{
    StopAnimation();
    QWidget::hideEvent(event);
}

} // namespace Lum
