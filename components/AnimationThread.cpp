/*
 * Moves a bar through a four-phase cycle and paints it in a child widget laid over part of its
 * host. Each timer tick replaces the bar with the one NextAnimationBar computes and asks for a
 * repaint; paintEvent only reads that state. The cycle runs until Terminate stops the timer and
 * schedules the deletion.
 */
#include "AnimationThread.h"

#include <QPainter>

namespace Lum {

TAnimationBar NextAnimationBar(const TAnimationBar &bar, int width)
{
    // A width of 200 gives a step of 4, so the right edge needs 51 frames to pass the width, be
    // clamped to 200 and start phase 1.
    const int step = width / 50;
    TAnimationBar next = bar;
    switch (bar.Phase) {
    case 0:
        next.Right += step;
        if (next.Right > width) {
            next.Right = width;
            next.Phase = 1;
        }
        break;
    case 1:
        next.Left += step;
        if (next.Left >= next.Right) {
            next.Left = next.Right;
            next.Phase = 2;
        }
        break;
    case 2:
        next.Left -= step;
        if (next.Left < 1) {
            next.Left = 0;
            next.Phase = 3;
        }
        break;
    default:
        next.Right -= step;
        if (next.Right < 1) {
            next.Right = 0;
            next.Phase = 0;
        }
        break;
    }
    return next;
}

TAnimationThread::TAnimationThread(QWidget *control, const QRect &rect, TColor backColor, TColor barColor,
                                   int delay)
    : QWidget(control)
    , m_backColor(ColorToQColor(backColor, control ? &control->palette() : nullptr))
    , m_barColor(ColorToQColor(barColor, control ? &control->palette() : nullptr))
{
    // Without a window to paint into there is nothing to animate.
    if (!control) {
        // The flag turns Step and Terminate into no-ops until the event loop deletes the object.
        m_terminated = true;
        deleteLater();
        return;
    }
    // Qt does not clear the background with this attribute, so paintEvent must fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(rect);
    m_timer.setInterval(qMax(1, delay));
    connect(&m_timer, &QTimer::timeout, this, &TAnimationThread::Step);
    m_timer.start();
    raise();
    show();
}

void TAnimationThread::Step()
{
    if (m_terminated)
        return;
    m_bar = NextAnimationBar(m_bar, width());
    update();
}

void TAnimationThread::Terminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    m_timer.stop();
    hide();
    if (QWidget *host = parentWidget())
        host->update();
    // Deferred, so the object outlives the call that ends it.
    deleteLater();
}

void TAnimationThread::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_backColor.isValid() ? m_backColor : palette().color(QPalette::Window));
    if (m_bar.Right > m_bar.Left && m_barColor.isValid())
        painter.fillRect(QRect(m_bar.Left, 0, m_bar.Right - m_bar.Left, height()), m_barColor);
}

} // namespace Lum
