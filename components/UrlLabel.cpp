/*
 * Runs a text label that colours and underlines itself like a web link and passes its address to
 * the desktop. TUrlLabelState keeps the pressed and visited flags, the colours and the underline
 * without touching a widget. TUrlLabel feeds mouse events into it and then calls ShowState, which
 * copies the outcome to the font and palette. A left release inside the label after a press marks
 * the link visited and leads to OpenURL.
 */
#include "UrlLabel.h"

#include "uLumSubsSystem.h"

#include <QMouseEvent>

using namespace Qt::StringLiterals;

namespace Lum {

void TUrlLabelState::SetUnvisitedColor(TColor value)
{
    if (value == m_unvisitedColor)
        return;
    // Stored in every case: with hovering on, the font rule alone would drop it.
    m_unvisitedColor = value;
    if (!m_visited)
        m_fontColor = value;
}

void TUrlLabelState::SetVisitedColor(TColor value)
{
    if (value == m_visitedColor)
        return;
    m_visitedColor = value;
    if (m_visited)
        m_fontColor = value;
}

void TUrlLabelState::SetCanHover(bool value)
{
    m_canHover = value;
    // With hovering the label is underlined only while the mouse is over it.
    m_underline = !value;
}

void TUrlLabelState::SetFontColor(TColor value)
{
    m_fontColor = value;
    if (!m_canHover && !m_pressed) {
        if (m_visited)
            m_visitedColor = value;
        else
            m_unvisitedColor = value;
    }
}

void TUrlLabelState::Press()
{
    // Set before the colour changes: with hovering off, SetFontColor would otherwise store the
    // activated colour as the link's visited or unvisited colour.
    m_pressed = true;
    SetFontColor(m_activatedColor);
}

bool TUrlLabelState::Release(bool inside)
{
    bool open = false;
    if (!inside) {
        SetFontColor(m_visited ? m_visitedColor : m_unvisitedColor);
    } else if (m_pressed) {
        m_visited = true;
        // The mouse is still over the label here, so with hovering on the hovered colour stays
        // until Leave shows the visited one.
        SetFontColor(m_canHover ? m_hoveredColor : m_visitedColor);
        open = true;
    }
    m_pressed = false;
    return open;
}

void TUrlLabelState::Enter()
{
    if (m_canHover)
        m_underline = true;
    // A held press outranks hovering. Leave does not clear m_pressed, so coming back with it still
    // set shows the activated colour again.
    if (m_pressed)
        SetFontColor(m_activatedColor);
    else if (m_canHover)
        SetFontColor(m_hoveredColor);
}

void TUrlLabelState::Leave()
{
    if (m_canHover)
        m_underline = false;
    SetFontColor(m_visited ? m_visitedColor : m_unvisitedColor);
}

bool OpenURL(const QString &url)
{
    const QString text = url.trimmed();
    if (text.isEmpty())
        return false;
    const QUrl target(text, QUrl::StrictMode);
    if (!target.isValid())
        return false;
    const QString scheme = target.scheme().toLower();
    // A web address needs a host, and a mail address needs a path, which is where QUrl keeps the
    // recipient. Text without a scheme has an empty one and is refused.
    if (scheme == u"http"_s || scheme == u"https"_s) {
        if (target.host().isEmpty())
            return false;
    } else if (scheme != u"mailto"_s || target.path().isEmpty()) {
        return false;
    }
    return OpenDesktopUrl(target);
}

TUrlLabel::TUrlLabel(QWidget *parent)
    : TUrlLabel(QString(), parent)
{}

TUrlLabel::TUrlLabel(const QString &caption, QWidget *parent)
    : QLabel(caption, parent)
{
    setCursor(Qt::PointingHandCursor);
    ShowState();
}

void TUrlLabel::ShowState()
{
    QFont f = font();
    // Font and palette are set only when they differ, which spares the label needless change
    // events and repaints.
    if (f.underline() != m_state.Underline()) {
        f.setUnderline(m_state.Underline());
        setFont(f);
    }
    QPalette p = palette();
    const QColor color = ColorToQColor(m_state.FontColor(), &p);
    // A colour that does not resolve leaves the palette as it is.
    if (color.isValid() && p.color(QPalette::WindowText) != color) {
        p.setColor(QPalette::WindowText, color);
        setPalette(p);
    }
}

void TUrlLabel::SetUnvisitedColor(TColor value)
{
    m_state.SetUnvisitedColor(value);
    ShowState();
}

void TUrlLabel::SetVisitedColor(TColor value)
{
    m_state.SetVisitedColor(value);
    ShowState();
}

void TUrlLabel::SetCanHover(bool value)
{
    m_state.SetCanHover(value);
    ShowState();
}

void TUrlLabel::SetFontColor(TColor value)
{
    m_state.SetFontColor(value);
    ShowState();
}

void TUrlLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_state.Press();
        ShowState();
        // Accepted, so that the release comes back here even outside the label.
        event->accept();
        return;
    }
    QLabel::mousePressEvent(event);
}

void TUrlLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const bool open = m_state.Release(rect().contains(event->position().toPoint()));
        // The visited look is applied before the address is opened and stays even when OpenURL
        // returns false.
        ShowState();
        // With no address set, the label's own text serves as the address.
        if (open)
            OpenURL(m_url.isEmpty() ? text() : m_url);
        event->accept();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void TUrlLabel::enterEvent(QEnterEvent *event)
{
    m_state.Enter();
    ShowState();
    QLabel::enterEvent(event);
}

void TUrlLabel::leaveEvent(QEvent *event)
{
    m_state.Leave();
    ShowState();
    QLabel::leaveEvent(event);
}

} // namespace Lum
