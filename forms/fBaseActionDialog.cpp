/*
 * Builds the common frame of the action dialogs and moves an action's caption, description and
 * enabled flag into the controls and back. The page walk is plain index arithmetic over a list of
 * visibility flags; the button slots feed it from the tab widget and UpdateNavigation uses it to
 * enable the buttons. Create must run once the derived object is fully constructed and before
 * InitializeControls. EditAction then loads the action, shows the dialog and saves after OK.
 */
#include "fBaseActionDialog.h"

#include "LumPrompts.h"
#include "uLumActionBase.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace Lum {

// The search starts behind `current`; a `current` of -1, meaning no page, starts at 0. With flags
// true, false, true, page 0 leads to 2 and page 2 to -1.
int NextVisiblePage(const QList<bool> &visible, int current)
{
    for (int i = std::max(current + 1, 0); i < visible.size(); ++i) {
        if (visible[i])
            return i;
    }
    return -1;
}

// A `current` beyond the end is pulled back, so the search starts at the last page. With flags
// true, false, true, page 2 leads to 0 and page 0 to -1.
int PrevVisiblePage(const QList<bool> &visible, int current)
{
    for (int i = std::min<int>(current, visible.size()) - 1; i >= 0; --i) {
        if (visible[i])
            return i;
    }
    return -1;
}

bool ExistVisibleTab(const QList<bool> &visible, int current, bool forward)
{
    return (forward ? NextVisiblePage(visible, current) : PrevVisiblePage(visible, current)) >= 0;
}

// Hidden tabs keep their index, so positions in the result match those of the tab widget. A null
// widget gives an empty list.
QList<bool> TabVisibleFlags(const QTabWidget *pageControl)
{
    QList<bool> out;
    for (int i = 0; pageControl && i < pageControl->count(); ++i)
        out.append(pageControl->isTabVisible(i));
    return out;
}

bool ExistVisibleTab(const QTabWidget *pageControl, bool forward)
{
    return pageControl && ExistVisibleTab(TabVisibleFlags(pageControl), pageControl->currentIndex(), forward);
}

// Three kinds have a fixed help topic that wins over the form's own; the others pass `formContext`
// through.
int ActionHelpContext(TSourceTargetItem kind, int formContext)
{
    switch (kind) {
    case TSourceTargetItem::stiMailPasFilterTrue:
    case TSourceTargetItem::stiMailPasFilterFalse:
        return 20;
    case TSourceTargetItem::stiMailPasTargetsFolder:
        return 23;
    default:
        return formContext;
    }
}

TfrmBaseActionDialog::TfrmBaseActionDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"frmBaseActionDialog"_s);
    setWindowTitle(u"Action Dialog"_s);
    setSizeGripEnabled(false);

    pcMain = new QTabWidget(this);
    pcMain->setObjectName(u"pcMain"_s);
    // Needs no parent here, because addTab hands the page over to pcMain.
    tsAction = new QWidget;
    tsAction->setObjectName(u"tsAction"_s);
    pcMain->addTab(tsAction, u"Action"_s);

    labActionName = new QLabel(tsAction);
    labActionName->setObjectName(u"labActionName"_s);
    QFont big = labActionName->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setUnderline(true);
    labActionName->setFont(big);
    teCaption = new QLineEdit(tsAction);
    teCaption->setObjectName(u"teCaption"_s);
    mActionDescription = new QPlainTextEdit(tsAction);
    mActionDescription->setObjectName(u"mActionDescription"_s);
    chbActionEnabled = new QCheckBox(u"Enabled"_s, tsAction);
    chbActionEnabled->setObjectName(u"chbActionEnabled"_s);

    auto *captionLabel = new QLabel(u"Caption:"_s, tsAction);
    captionLabel->setBuddy(teCaption);
    auto *descriptionLabel = new QLabel(u"Description:"_s, tsAction);
    descriptionLabel->setBuddy(mActionDescription);
    auto *page = new QVBoxLayout(tsAction);
    page->addWidget(labActionName);
    page->addSpacing(8);
    page->addWidget(captionLabel);
    page->addWidget(teCaption);
    page->addWidget(descriptionLabel);
    page->addWidget(mActionDescription, 1);
    page->addWidget(chbActionEnabled);

    auto makeButton = [this](const QString &name, const QString &text) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(name);
        // In a dialog, push buttons are auto-default and would take Enter when focused; switching
        // that off leaves Enter to OK.
        b->setAutoDefault(false);
        return b;
    };
    btHelp = makeButton(u"btHelp"_s, u"Help"_s);
    btHelp->setVisible(false);
    btPrev = makeButton(u"btPrev"_s, u"< Prev"_s);
    btPrev->setEnabled(false);
    btNext = makeButton(u"btNext"_s, u"Next >"_s);
    btOk = makeButton(u"btOk"_s, u"OK"_s);
    btOk->setDefault(true);
    btCancel = makeButton(u"btCancel"_s, u"Cancel"_s);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btHelp);
    buttons->addStretch(1);
    buttons->addWidget(btPrev);
    buttons->addWidget(btNext);
    buttons->addSpacing(12);
    buttons->addWidget(btOk);
    buttons->addWidget(btCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pcMain, 1);
    layout->addLayout(buttons);

    connect(btPrev, &QPushButton::clicked, this, &TfrmBaseActionDialog::btPrevClick);
    connect(btNext, &QPushButton::clicked, this, &TfrmBaseActionDialog::btNextClick);
    connect(btHelp, &QPushButton::clicked, this, &TfrmBaseActionDialog::btHelpClick);
    // accept is virtual, so an override in a derived dialog is reached through this connection
    // too.
    connect(btOk, &QPushButton::clicked, this, &TfrmBaseActionDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &TfrmBaseActionDialog::btCancelClick);
    // Connected after the buttons exist, since UpdateNavigation dereferences btPrev and btNext.
    connect(pcMain, &QTabWidget::currentChanged, this, [this] { UpdateNavigation(); });

    resize(464, 520);
}

TfrmBaseActionDialog::~TfrmBaseActionDialog() = default;

void TfrmBaseActionDialog::Create()
{
    SkipClientLoading = false;
    pcMain->setCurrentIndex(0);
    // Steps by the visibility the constructors left, before InitializeForm runs; with no visible
    // page after the first, the dialog stays there.
    btNextClick();
    InitializeForm();
    // InitializeForm may have shown or hidden pages without changing the active one, so the
    // buttons are worked out again.
    UpdateNavigation();
}

void TfrmBaseActionDialog::InitializeControls(TLumActionBase *action)
{
    // Stored before the null check, so passing null also drops the former action, while the
    // controls keep their content.
    Action = action;
    if (!action)
        return;
    labActionName->setText(GetSourceTargetItemCaption(action->ItemType));
    teCaption->setText(action->Caption);
    mActionDescription->setPlainText(action->Description);
    chbActionEnabled->setChecked(action->Enabled);
    // The form's own context has to be set before this call to serve as the fallback.
    m_helpContext = ActionHelpContext(action->ItemType, m_helpContext);
}

// Writes to the action passed in, which need not be the one kept in Action.
void TfrmBaseActionDialog::SaveControls(TLumActionBase *action)
{
    if (!action)
        return;
    action->Caption = teCaption->text();
    action->Description = mActionDescription->toPlainText();
    action->Enabled = chbActionEnabled->isChecked();
}

void TfrmBaseActionDialog::accept()
{
    const QString failure = CheckControls();
    if (!failure.isEmpty()) {
        MessageDlg(failure, TMsgDlgType::mtWarning, TMsgDlgBtn::mbOK, this);
        // Sets the result code to Rejected without closing; returning before QDialog::accept keeps
        // the dialog open.
        setResult(0);
        return;
    }
    QDialog::accept();
}

void TfrmBaseActionDialog::btPrevClick()
{
    const int page = PrevVisiblePage(TabVisibleFlags(pcMain), pcMain->currentIndex());
    if (page >= 0)
        pcMain->setCurrentIndex(page);
    // currentChanged fires just when the index changes, so this call covers the case without a
    // move.
    UpdateNavigation();
}

void TfrmBaseActionDialog::btNextClick()
{
    const int page = NextVisiblePage(TabVisibleFlags(pcMain), pcMain->currentIndex());
    if (page >= 0)
        pcMain->setCurrentIndex(page);
    UpdateNavigation();
}

void TfrmBaseActionDialog::btHelpClick()
{
    Q_EMIT HelpRequested(m_helpContext);
}

void TfrmBaseActionDialog::btCancelClick()
{
    reject();
}

void TfrmBaseActionDialog::UpdateNavigation()
{
    btPrev->setEnabled(ExistVisibleTab(pcMain, false));
    btNext->setEnabled(ExistVisibleTab(pcMain, true));
}

// The dialog must already have been through Create. Cancelling leaves the action untouched by
// SaveControls.
bool EditAction(TfrmBaseActionDialog &dialog, TLumActionBase *action)
{
    dialog.InitializeControls(action);
    if (Prompts().Exec(dialog) != QDialog::Accepted)
        return false;
    dialog.SaveControls(action);
    return true;
}

} // namespace Lum
