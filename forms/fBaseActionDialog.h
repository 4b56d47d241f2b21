#pragma once

// The base of every action dialog: the page "Action" (caption, description, enabled flag), a page
// control walked with "< Prev" and "Next >", and OK, Cancel and Help. A derived dialog adds its
// pages after "Action" and overrides InitializeForm, InitializeControls, SaveControls and
// CheckControls.
//
// Calling protocol: make the dialog with New<D>() (which runs Create()), optionally set
// SkipClientLoading, InitializeControls(action), show it through Prompts().Exec, SaveControls only
// when it closed with OK.

#include "uLumTypes.h"

#include <QDialog>
#include <QList>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;

namespace Lum {

class TLumActionBase;

// The page walk over the tab-visible flags of a page control's pages. -1: none.
int NextVisiblePage(const QList<bool> &visible, int current);
int PrevVisiblePage(const QList<bool> &visible, int current);
// True when a visible page lies after (`forward`) or before the current one.
bool ExistVisibleTab(const QList<bool> &visible, int current, bool forward);
bool ExistVisibleTab(const QTabWidget *pageControl, bool forward);
QList<bool> TabVisibleFlags(const QTabWidget *pageControl);

// The help context a dialog has for an action of `kind` when its form carries `formContext`.
int ActionHelpContext(TSourceTargetItem kind, int formContext);

class TfrmBaseActionDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmBaseActionDialog(QWidget *parent = nullptr);
    ~TfrmBaseActionDialog() override;

    // Makes a dialog of class D and runs its creation steps. C++ reaches a derived class's
    // overrides only once its constructor has finished, so the steps that call them cannot run
    // in the base constructor.
    template<class D, class... TArgs> static std::unique_ptr<D> New(TArgs &&...args)
    {
        auto dialog = std::make_unique<D>(std::forward<TArgs>(args)...);
        dialog->Create();
        return dialog;
    }

    // The creation steps: SkipClientLoading off, the first page active, one "Next >" step (so the
    // dialog opens on the first visible page after "Action" when there is one), InitializeForm.
    void Create();

    // Fills lists and controls that do not depend on an action; empty here.
    virtual void InitializeForm() {}
    // Shows the action's settings and keeps `action` (not owned). Derived dialogs call this first.
    virtual void InitializeControls(TLumActionBase *action);
    // Writes the controls back. Derived dialogs call this first.
    virtual void SaveControls(TLumActionBase *action);

    // OK checks the fields first: a failed check shows its text and keeps the dialog open.
    void accept() override;

    TLumActionBase *Action = nullptr;
    // Derived source and target dialogs then do not contact a store, server or service while
    // they fill their controls.
    bool SkipClientLoading = false;
    // Whether the single-files and email-parts dialogs let the user pick the output format.
    bool FormatSelectable = false;

    int HelpContext() const { return m_helpContext; }
    void SetHelpContext(int context) { m_helpContext = context; }

    QTabWidget *pcMain = nullptr;
    QWidget *tsAction = nullptr;
    QLabel *labActionName = nullptr;
    QLineEdit *teCaption = nullptr;
    QPlainTextEdit *mActionDescription = nullptr;
    QCheckBox *chbActionEnabled = nullptr;
    QPushButton *btHelp = nullptr;
    QPushButton *btPrev = nullptr;
    QPushButton *btNext = nullptr;
    QPushButton *btOk = nullptr;
    QPushButton *btCancel = nullptr;

public Q_SLOTS:
    void btPrevClick();
    void btNextClick();
    void btHelpClick();
    void btCancelClick();

Q_SIGNALS:
    // The help topic of the form's help context is asked for.
    void HelpRequested(int helpContext);

protected:
    // The check OK runs: an empty text passes, any other is shown and keeps the dialog open.
    virtual QString CheckControls() { return QString(); }
    // Enables "< Prev" and "Next >" by the pages around the active one.
    void UpdateNavigation();

private:
    int m_helpContext = 0;
};

// The calling protocol in one place: InitializeControls, the modal showing through the prompts,
// SaveControls only after OK. True when the dialog closed with OK.
bool EditAction(TfrmBaseActionDialog &dialog, TLumActionBase *action);

} // namespace Lum
