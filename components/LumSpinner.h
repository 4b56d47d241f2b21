#pragma once

// A circular progress indicator: an arc that turns on a GUI-thread timer while it spins.

#include <QTimer>
#include <QWidget>

namespace Lum {

class TLumSpinner : public QWidget
{
    Q_OBJECT

public:
    explicit TLumSpinner(QWidget *parent = nullptr);

    void Start();
    void Stop();
    bool Spinning() const { return m_timer.isActive(); }
    // The arc's start, in degrees; one timer step turns it by Step().
    int Angle() const { return m_angle; }
    static constexpr int Step() { return 30; }
    // One turn of the arc, as the timer does it.
    void Advance();

    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace Lum
