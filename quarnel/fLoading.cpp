#include "fLoading.h"

#include "VelSkinController.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

int TStripBar::StepFor(int width)
{
    return std::max(1, width / 50);
}

void TStripBar::Next(int width)
{
    const int step = StepFor(width);
    switch (Phase) {
    case 0:
        Right += step;
        if (Right > width) {
            Right = width;
            Phase = 1;
        }
        break;
    case 1:
        Left += step;
        if (Left >= Right) {
            Left = Right;
            Phase = 2;
        }
        break;
    case 2:
        Left -= step;
        if (Left < 1) {
            Left = 0;
            Phase = 3;
        }
        break;
    default:
        Right -= step;
        if (Right < 1) {
            Right = 0;
            Phase = 0;
        }
        break;
    }
}

TStripAnimation::TStripAnimation(QWidget *target, const QColor &backColor, const QColor &barColor,
                                 int delayMs)
    : m_target(target)
    , m_back(backColor)
    , m_barColor(barColor)
{
    target->installEventFilter(this);
    m_timer.setInterval(delayMs);
    connect(&m_timer, &QTimer::timeout, this, &TStripAnimation::Step);
    m_timer.start();
}

TStripAnimation::~TStripAnimation()
{
    Terminate();
}

void TStripAnimation::Terminate()
{
    m_timer.stop();
    if (m_target) {
        m_target->removeEventFilter(this);
        m_target->update();
    }
}

void TStripAnimation::Step()
{
    if (!m_target)
        return;
    m_bar.Next(m_target->width());
    m_target->update();
}

bool TStripAnimation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target && event->type() == QEvent::Paint) {
        QPainter p(m_target);
        p.fillRect(m_target->rect(), m_back);
        p.fillRect(QRect(m_bar.Left, 0, m_bar.Right - m_bar.Left, m_target->height()), m_barColor);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QColor TfrmLoading::BarColor()
{
    return ColorToQColor(11908458);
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
    setFixedSize(260, 80);
}

TfrmLoading::~TfrmLoading() = default;

void TfrmLoading::StartAnimation()
{
    if (FAnimation && FAnimation->Running())
        return;
    FAnimation = std::make_unique<TStripAnimation>(pnlStrip, pnlStrip->palette().color(QPalette::Window),
                                                   BarColor(), AnimationDelay);
}

void TfrmLoading::StopAnimation()
{
    if (FAnimation)
        FAnimation->Terminate();
}

bool TfrmLoading::event(QEvent *event)
{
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
