#pragma once

// The progress window of long listings: the current item, a status line, a bar, a spinning
// indicator and "Abort". While it is shown the window that started the work is disabled. It is a
// window of its own, not a child of that window: a child would be disabled with it, Abort too.

#include <QPointer>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace Lum {

class TLumSpinner;

class TfrmLoadingMessages : public QWidget
{
    Q_OBJECT

public:
    TfrmLoadingMessages();

    // The window disabled while this one is shown (not owned).
    QWidget *ParentForm() const { return m_parentForm; }
    void SetParentForm(QWidget *form);
    // Called with this window when the user aborts.
    std::function<void(QObject *sender)> OnAbort;

    QLabel *labSubject = nullptr;
    QLabel *labStatus = nullptr;
    QProgressBar *cxProgressBar1 = nullptr;
    TLumSpinner *spnProgress = nullptr;
    QPushButton *btnAbort = nullptr;
    QFrame *pnlStrip = nullptr;
    QFrame *bvlBorder = nullptr;

    // What "Abort" does: the handler once, then the window closes.
    void Abort();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QPointer<QWidget> m_parentForm;
    // The form this window disabled, so that hiding enables that one even if ParentForm changed.
    QPointer<QWidget> m_disabledForm;
    bool m_aborting = false;
};

// Shows the progress window for a scope and hides it however the scope ends, so the parent form
// never stays disabled after a failed operation.
class TLoadingMessagesScope
{
public:
    explicit TLoadingMessagesScope(TfrmLoadingMessages &window);
    ~TLoadingMessagesScope();
    TLoadingMessagesScope(const TLoadingMessagesScope &) = delete;
    TLoadingMessagesScope &operator=(const TLoadingMessagesScope &) = delete;

private:
    TfrmLoadingMessages &m_window;
};

} // namespace Lum
