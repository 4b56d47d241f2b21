/*
 * Keeps a second command from starting inside a running one. TryEnter takes a plain flag and
 * disables the guarded widgets, and Leave undoes both; TLumBusyGuard pairs the two calls by scope,
 * and Run wraps a function in such a guard. The flag has no lock: it stops re-entry on one thread,
 * not calls from several.
 */
#include "LumBusyGuard.h"

using namespace Qt::StringLiterals;

namespace Lum {

TLumBusyState::TLumBusyState(QObject *parent)
    : QObject(parent)
{}

void TLumBusyState::SetGuardedWidgets(const QList<QWidget *> &widgets)
{
    m_widgets.clear();
    for (QWidget *widget : widgets)
        m_widgets.append(widget);
}

void TLumBusyState::SetBusyReporter(std::function<void(const QString &)> reporter)
{
    m_reporter = std::move(reporter);
}

QString TLumBusyState::BusyText()
{
    return u"Busy.."_s;
}

bool TLumBusyState::TryEnter()
{
    if (m_busy) {
        if (m_reporter)
            m_reporter(BusyText());
        return false;
    }
    m_busy = true;
    m_disabled.clear();
    for (const QPointer<QWidget> &widget : std::as_const(m_widgets)) {
        // A widget that was already disabled is left out of the list, so Leave does not enable it
        // by mistake.
        if (widget && widget->isEnabled()) {
            widget->setEnabled(false);
            m_disabled.append(widget);
        }
    }
    Q_EMIT BusyChanged(true);
    return true;
}

void TLumBusyState::Leave()
{
    if (!m_busy)
        return;
    m_busy = false;
    for (const QPointer<QWidget> &widget : std::as_const(m_disabled))
        if (widget)
            widget->setEnabled(true);
    m_disabled.clear();
    Q_EMIT BusyChanged(false);
}

bool TLumBusyState::Run(const std::function<void()> &work)
{
    TLumBusyGuard guard(*this);
    if (!guard)
        return false;
    work();
    return true;
}

TLumBusyGuard::TLumBusyGuard(TLumBusyState &state)
    : m_state(state)
    , m_acquired(state.TryEnter())
{}

TLumBusyGuard::~TLumBusyGuard()
{
    // A refused guard must not call Leave, or it would release the state held by the outer
    // command.
    if (m_acquired)
        m_state.Leave();
}

} // namespace Lum
