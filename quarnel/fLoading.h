#pragma once

// The small "Loading ..." window with an indeterminate strip animated over the strip's area.

#include "AnimationThread.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QFrame;
class QLabel;

namespace Lum {

class TfrmLoading : public QWidget
{
    Q_OBJECT

public:
    TfrmLoading();
    ~TfrmLoading() override;

    static constexpr int AnimationDelay = 25;
    static constexpr TColor AnimationBarColor = 11908458;
    static QColor BarColor();

    QFrame *pnlBorder = nullptr;
    QLabel *labLoading = nullptr;
    QFrame *pnlStrip = nullptr;
    // Running from the window's show or activation until its close; nullptr meanwhile.
    TAnimationThread *Animation() const { return FAnimation; }

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void StartAnimation();
    void StopAnimation();

    // Frees itself once terminated.
    QPointer<TAnimationThread> FAnimation;
};

} // namespace Lum
