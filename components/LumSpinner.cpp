/*
 * Turns an arc over a fixed ring: each timeout moves the start angle and repaints, and stopping
 * keeps the angle.
 */
#include "LumSpinner.h"

#include <QPainter>

namespace Lum {

TLumSpinner::TLumSpinner(QWidget *parent)
    : QWidget(parent)
{
    // Twelve 30-degree steps make a full turn in about 960 ms.
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, &TLumSpinner::Advance);
}

void TLumSpinner::Start()
{
    m_timer.start();
}

void TLumSpinner::Stop()
{
    m_timer.stop();
    update();
}

void TLumSpinner::Advance()
{
    // Wraps 330 to 0.
    m_angle = (m_angle + Step()) % 360;
    update();
}

void TLumSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pen reaches 2 pixels outside the ring, so the 3-pixel margin keeps it unclipped.
    const int side = qMin(width(), height()) - 6;
    const QRectF ring((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    p.setPen(QPen(palette().color(QPalette::Midlight), 4));
    p.drawEllipse(ring);
    p.setPen(QPen(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles anticlockwise in sixteenths of a degree; the arc turns clockwise.
    p.drawArc(ring, -m_angle * 16, 100 * 16);
}

} // namespace Lum
