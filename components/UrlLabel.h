#pragma once

// A label that behaves like a web link: its colour follows presses, visits and the mouse, and a click
// opens its address.

#include "VelSkinController.h"

#include <QLabel>
#include <QUrl>

namespace Lum {

// What the link label decides, apart from its widget: the flags, the colours and what the font shows.
class TUrlLabelState
{
public:
    TColor UnvisitedColor() const { return m_unvisitedColor; }
    TColor ActivatedColor() const { return m_activatedColor; }
    TColor VisitedColor() const { return m_visitedColor; }
    TColor HoveredColor() const { return m_hoveredColor; }
    bool CanHover() const { return m_canHover; }
    bool Visited() const { return m_visited; }
    bool Pressed() const { return m_pressed; }
    // What the font shows.
    TColor FontColor() const { return m_fontColor; }
    bool Underline() const { return m_underline; }

    void SetUnvisitedColor(TColor value);
    void SetVisitedColor(TColor value);
    void SetActivatedColor(TColor value) { m_activatedColor = value; }
    void SetHoveredColor(TColor value) { m_hoveredColor = value; }
    void SetCanHover(bool value);
    // The font takes a new colour; with hovering off and no press it becomes the colour of the
    // current visited state.
    void SetFontColor(TColor value);

    void Press();
    // True when the release completes a click on the label: the link is to be opened.
    bool Release(bool inside);
    void Enter();
    void Leave();

private:
    TColor m_unvisitedColor = clBlue;
    TColor m_activatedColor = clRed;
    TColor m_visitedColor = clNavy;
    TColor m_hoveredColor = clRed;
    bool m_canHover = false;
    bool m_visited = false;
    bool m_pressed = false;
    TColor m_fontColor = clBlue;
    bool m_underline = true;
};

// Hands `url` to the desktop's browser or mail program (through SetUrlOpener's seam). Only http,
// https and mailto addresses are opened: a label's text must never start a local program or file.
// False when nothing was opened.
bool OpenURL(const QString &url);

class TUrlLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TUrlLabel(QWidget *parent = nullptr);
    explicit TUrlLabel(const QString &caption, QWidget *parent = nullptr);

    QString URL() const { return m_url; }
    void SetURL(const QString &value) { m_url = value; }
    TColor UnvisitedColor() const { return m_state.UnvisitedColor(); }
    void SetUnvisitedColor(TColor value);
    TColor ActivatedColor() const { return m_state.ActivatedColor(); }
    void SetActivatedColor(TColor value) { m_state.SetActivatedColor(value); }
    TColor VisitedColor() const { return m_state.VisitedColor(); }
    void SetVisitedColor(TColor value);
    TColor HoveredColor() const { return m_state.HoveredColor(); }
    void SetHoveredColor(TColor value) { m_state.SetHoveredColor(value); }
    bool CanHover() const { return m_state.CanHover(); }
    void SetCanHover(bool value);
    // The colour of the label's text (the font colour of the stored looks).
    TColor FontColor() const { return m_state.FontColor(); }
    void SetFontColor(TColor value);
    const TUrlLabelState &State() const { return m_state; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void ShowState();

    QString m_url;
    TUrlLabelState m_state;
};

} // namespace Lum
