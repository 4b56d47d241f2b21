#pragma once

// One per window: while a command runs (and lets pending events run), a second command is refused
// with "Busy..", and the window's working widgets are disabled so that clicks cannot reach them.
// The guard is released however the command ends, also by an exception.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace Lum {

class TLumBusyState : public QObject
{
    Q_OBJECT

public:
    explicit TLumBusyState(QObject *parent = nullptr);

    bool IsBusy() const { return m_busy; }
    // The widgets disabled while busy (not owned; a widget destroyed meanwhile is skipped).
    void SetGuardedWidgets(const QList<QWidget *> &widgets);
    // Told "Busy.." when a command is refused.
    void SetBusyReporter(std::function<void(const QString &)> reporter);

    // Takes the state: false, after reporting "Busy..", when it is taken already.
    bool TryEnter();
    void Leave();

    // Runs `work` under a guard; false when it was refused.
    bool Run(const std::function<void()> &work);

    static QString BusyText();

Q_SIGNALS:
    void BusyChanged(bool busy);

private:
    bool m_busy = false;
    QList<QPointer<QWidget>> m_widgets;
    // The widgets this state disabled, so that Leave enables only those.
    QList<QPointer<QWidget>> m_disabled;
    std::function<void(const QString &)> m_reporter;
};

class TLumBusyGuard
{
public:
    explicit TLumBusyGuard(TLumBusyState &state);
    ~TLumBusyGuard();
    TLumBusyGuard(const TLumBusyGuard &) = delete;
    TLumBusyGuard &operator=(const TLumBusyGuard &) = delete;

    // Whether this guard holds the state (false: another command runs).
    bool Acquired() const { return m_acquired; }
    explicit operator bool() const { return m_acquired; }

private:
    TLumBusyState &m_state;
    bool m_acquired = false;
};

} // namespace Lum
