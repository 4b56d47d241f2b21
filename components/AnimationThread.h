#pragma once

// An indeterminate progress bar animated inside a rectangle of any window while that window's owner
// works. Widgets may only be painted by the thread that runs the windows, so the bar is a small child
// widget over the rectangle, stepped by a timer of that thread; long operations pump events.

#include "VelSkinController.h"

#include <QRect>
#include <QTimer>
#include <QWidget>

namespace Lum {

// The bar between Left and Right (Right excluded) and the phase of its movement.
struct TAnimationBar
{
    int Left = 0;
    int Right = 0;
    int Phase = 0;

    bool operator==(const TAnimationBar &) const = default;
};

// The bar of the next frame in a rectangle `width` pixels wide: the step is width div 50, the right
// edge grows to the width, the left edge follows it, comes back to 0, then the right edge shrinks to 0.
TAnimationBar NextAnimationBar(const TAnimationBar &bar, int width);

class TAnimationThread : public QWidget
{
    Q_OBJECT

public:
    // Starts at once over `rect` (in the control's coordinates) and frees itself when it ends.
    TAnimationThread(QWidget *control, const QRect &rect, TColor backColor, TColor barColor, int delay);

    const TAnimationBar &Bar() const { return m_bar; }
    // Ends the animation: the host repaints its rectangle and the bar goes away.
    void Terminate();
    // Moves to the next frame (what the timer does every `delay` milliseconds).
    void Step();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_backColor;
    QColor m_barColor;
    TAnimationBar m_bar;
    QTimer m_timer;
    bool m_terminated = false;
};

} // namespace Lum
