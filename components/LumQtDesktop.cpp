/*
 * Presents Qt widgets and screens to the engine as its forms, monitors and desktop. TLumQtDesktop
 * finds the widgets and hands out one cached TLumQtForm for each; the form passes queries and
 * changes on to its widget. Forms hold the widget through a guarded pointer, so a call after the
 * widget's death does nothing or returns an empty value. Positions are exchanged in screen
 * coordinates, also for child widgets.
 */
#include "LumQtDesktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>

namespace Lum {

using LumPlatform::TLumWindowState;

TLumQtForm::TLumQtForm(QWidget *widget)
    : m_widget(widget)
{}

bool TLumQtForm::HasWindow() const
{
    // A top-level widget gets its window handle only when its native window is created, normally
    // at the first show; an ordinary child widget has none of its own.
    return m_widget && m_widget->windowHandle() != nullptr;
}

QRect TLumQtForm::Bounds() const
{
    if (!m_widget)
        return {};
    return m_widget->isWindow() ? m_widget->frameGeometry()
                                : QRect(m_widget->mapToGlobal(QPoint(0, 0)), m_widget->size());
}

void TLumQtForm::SetBounds(const QRect &bounds)
{
    if (!m_widget)
        return;
    if (m_widget->isWindow()) {
        // The bounds include the frame; Qt places the frame at move() and sizes the client.
        const QSize frameExtra = m_widget->frameGeometry().size() - m_widget->geometry().size();
        // If the frame is 816 x 639 around a client of 800 x 600, the extra is 16 x 39, and bounds
        // of 1000 x 700 give a client of 984 x 661.
        m_widget->move(bounds.topLeft());
        m_widget->resize(bounds.size() - frameExtra);
    } else {
        // setGeometry() of a child counts from its parent, so the screen position is mapped back
        // first, the reverse of Bounds().
        m_widget->setGeometry(QRect(m_widget->parentWidget()
                                        ? m_widget->parentWidget()->mapFromGlobal(bounds.topLeft())
                                        : bounds.topLeft(),
                                    bounds.size()));
    }
}

QRect TLumQtForm::NormalBounds() const
{
    if (!m_widget)
        return {};
    if (!m_widget->isWindow() || !(m_widget->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
        return Bounds();
    const QRect normal = m_widget->normalGeometry();
    return normal.isValid() ? normal : Bounds();
}

TLumWindowState TLumQtForm::WindowState() const
{
    if (!m_widget)
        return TLumWindowState::wsNormal;
    const Qt::WindowStates s = m_widget->windowState();
    // Tested first because Qt can keep the maximized flag on a minimized window. Full screen is
    // reported as maximized below.
    if (s & Qt::WindowMinimized)
        return TLumWindowState::wsMinimized;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return TLumWindowState::wsMaximized;
    return TLumWindowState::wsNormal;
}

void TLumQtForm::SetWindowState(TLumWindowState state)
{
    if (!m_widget)
        return;
    switch (state) {
    case TLumWindowState::wsNormal:
        m_widget->setWindowState(Qt::WindowNoState);
        break;
    case TLumWindowState::wsMinimized:
        m_widget->setWindowState(Qt::WindowMinimized);
        break;
    case TLumWindowState::wsMaximized:
        m_widget->setWindowState(Qt::WindowMaximized);
        break;
    }
}

bool TLumQtForm::IsEnabled() const
{
    return m_widget && m_widget->isEnabled();
}

void TLumQtForm::SetEnabled(bool enabled)
{
    if (m_widget)
        m_widget->setEnabled(enabled);
}

void TLumQtForm::Show()
{
    if (m_widget)
        m_widget->show();
}

void TLumQtForm::Activate()
{
    if (!m_widget)
        return;
    // Raising changes the stacking, activating asks for the keyboard, and focus then goes to the
    // widget itself.
    m_widget->raise();
    m_widget->activateWindow();
    m_widget->setFocus();
}

void TLumQtForm::NotifyActivation(bool active)
{
    if (!m_widget)
        return;
    // Only tells the widget; which window is really active does not change. The event is handled
    // before sendEvent() returns, so it can live on the stack.
    QEvent e(active ? QEvent::WindowActivate : QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(m_widget, &e);
}

void TLumQtForm::SetUpdatesEnabled(bool enabled)
{
    if (m_widget)
        m_widget->setUpdatesEnabled(enabled);
}

void TLumQtForm::Repaint()
{
    if (m_widget)
        m_widget->repaint();
}

QImage TLumQtForm::Grab(bool withFrame) const
{
    Q_UNUSED(withFrame);
    if (!m_widget)
        return {};
    return m_widget->grab().toImage();
}

// ---- Desktop ----

TLumQtDesktop::TLumQtDesktop(QObject *parent)
    : QObject(parent)
{}

TLumQtDesktop::~TLumQtDesktop()
{
    // A desktop installed later in place of this one is left alone.
    if (LumPlatform::Desktop() == this)
        LumPlatform::InstallDesktop(nullptr);
}

TLumQtForm *TLumQtDesktop::FormOf(QWidget *widget) const
{
    if (!widget)
        return nullptr;
    // Forms of widgets that are gone are dropped on the way.
    for (auto it = m_forms.begin(); it != m_forms.end();) {
        if (!it.value()->Widget())
            it = m_forms.erase(it);
        else
            ++it;
    }
    // The sweep above must come before this lookup: the key is a bare address, and a new widget
    // may get the address of a dead one, whose form would then be returned with a null widget.
    // Shared pointers keep each form at its place when the hash grows, so a returned pointer holds
    // until a sweep finds its widget gone.
    auto &form = m_forms[widget];
    if (!form)
        form = std::make_shared<TLumQtForm>(widget);
    return form.get();
}

QList<LumPlatform::TLumForm *> TLumQtDesktop::TopLevelForms() const
{
    QList<LumPlatform::TLumForm *> out;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        if (w->isWindow() && w->windowType() != Qt::Desktop)
            out.append(FormOf(w));
    }
    return out;
}

LumPlatform::TLumForm *TLumQtDesktop::MainForm() const
{
    if (m_main)
        return FormOf(m_main);
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        if (w->isVisible() && w->isWindow())
            return FormOf(w);
    }
    return nullptr;
}

QList<LumPlatform::TLumMonitor> TLumQtDesktop::Monitors() const
{
    QList<LumPlatform::TLumMonitor> out;
    QScreen *primary = QGuiApplication::primaryScreen();
    // Put first by hand, because Monitor 0 has to be the primary screen; the loop below then skips
    // it.
    if (primary)
        out.append({primary->geometry(), primary->availableGeometry()});
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *s : screens) {
        if (s != primary)
            out.append({s->geometry(), s->availableGeometry()});
    }
    return out;
}

void TLumQtDesktop::SetBusyCursor(bool busy)
{
    // Override cursors stack: two calls with true need two with false before the normal cursor is
    // back.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TLumQtDesktop::BringToFront()
{
    if (LumPlatform::TLumForm *main = MainForm())
        main->Activate();
}

void TLumQtDesktop::ProcessPendingEvents()
{
    // Handlers of waiting events run inside this call, so windows and state may have changed when
    // it returns.
    QCoreApplication::processEvents();
}

void TLumQtDesktop::SendKey(int qtKey, int qtModifiers, bool pressed)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        return;
    // Sent straight to the focus widget and handled before the call returns. The event carries a
    // key and modifiers but no text.
    QKeyEvent e(pressed ? QEvent::KeyPress : QEvent::KeyRelease, qtKey, Qt::KeyboardModifiers(qtModifiers));
    QCoreApplication::sendEvent(target, &e);
}

} // namespace Lum
