#pragma once

// The small "Loading ..." window with an indeterminate strip. The strip is animated on the GUI
// thread: Qt paints widgets there only.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QFrame;
class QLabel;

namespace Lum {

// The moving bar of an indeterminate strip: it grows to the right edge, its left edge follows,
// comes back, and the right edge returns to 0; each step moves by a fiftieth of the width.
struct TStripBar
{
    int Left = 0;
    int Right = 0;
    int Phase = 0;

    // One step for a strip `width` pixels wide.
    void Next(int width);
    // The step for `width`; at least one pixel, so a narrow strip still moves.
    static int StepFor(int width);
};

// Paints a TStripBar into a widget on a timer until told to terminate; the widget's own painting
// comes back afterwards.
class TStripAnimation : public QObject
{
    Q_OBJECT

public:
    TStripAnimation(QWidget *target, const QColor &backColor, const QColor &barColor, int delayMs);
    ~TStripAnimation() override;

    void Terminate();
    bool Running() const { return m_timer.isActive(); }
    const TStripBar &Bar() const { return m_bar; }
    // One frame, as the timer does it.
    void Step();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_target;
    QColor m_back;
    QColor m_barColor;
    QTimer m_timer;
    TStripBar m_bar;
};

class TfrmLoading : public QWidget
{
    Q_OBJECT

public:
    TfrmLoading();
    ~TfrmLoading() override;

    static constexpr int AnimationDelay = 25;
    static QColor BarColor();

    QFrame *pnlBorder = nullptr;
    QLabel *labLoading = nullptr;
    QFrame *pnlStrip = nullptr;
    // Running from the window's show or activation until its close.
    TStripAnimation *Animation() const { return FAnimation.get(); }

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void StartAnimation();
    void StopAnimation();

    std::unique_ptr<TStripAnimation> FAnimation;
};

} // namespace Lum
