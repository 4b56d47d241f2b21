/*
 * Builds the progress window and keeps the parent form disabled while it is visible. showEvent
 * disables the form, starts the spinner and re-arms the abort button; hideEvent stops the spinner
 * and enables the form, whether the hide comes from Abort, a close or the end of a
 * TLoadingMessagesScope. m_parentForm is the form asked for, m_disabledForm the one actually
 * disabled, and it is the second that gets enabled again.
 */
#include "fLoadingMessages.h"

#include "LumSpinner.h"
#include "VelSkinController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr TColor cStripColor = 11908458;

// `over` has to be a top-level window for its frameGeometry to be in screen coordinates; null
// leaves the window where it is. An 800 x 600 frame at (100, 100) has its centre at (499, 399);
// less (209, 79), the centre of a 420 x 160 window, that gives (290, 320).
void CentreOver(QWidget *window, QWidget *over)
{
    const QRect area = over ? over->frameGeometry() : QRect();
    if (area.isValid())
        window->move(area.center() - window->rect().center());
}

} // namespace

TfrmLoadingMessages::TfrmLoadingMessages()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(u"TfrmLoadingMessages"_s);
    setWindowTitle(u"Loading ..."_s);
    // A one-pixel dark outline around the bevel, as the window has no frame of its own.
    setAutoFillBackground(true);
    QPalette outline = palette();
    outline.setColor(QPalette::Window, outline.color(QPalette::Dark));
    setPalette(outline);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    bvlBorder = new QFrame(this);
    bvlBorder->setObjectName(u"bvlBorder"_s);
    bvlBorder->setFrameShape(QFrame::Panel);
    bvlBorder->setFrameShadow(QFrame::Raised);
    bvlBorder->setLineWidth(2);
    bvlBorder->setAutoFillBackground(true);
    // Children inherit the dark outline colour set above, so the face takes its colour from the
    // application palette again.
    QPalette face = bvlBorder->palette();
    face.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
    bvlBorder->setPalette(face);
    outer->addWidget(bvlBorder);

    auto *layout = new QVBoxLayout(bvlBorder);
    layout->setContentsMargins(2, 2, 2, 12);
    pnlStrip = new QFrame(bvlBorder);
    pnlStrip->setObjectName(u"pnlStrip"_s);
    pnlStrip->setFixedHeight(5);
    pnlStrip->setAutoFillBackground(true);
    QPalette stripPalette = pnlStrip->palette();
    stripPalette.setColor(QPalette::Window, ColorToQColor(cStripColor));
    pnlStrip->setPalette(stripPalette);
    pnlStrip->setBackgroundRole(QPalette::Window);
    layout->addWidget(pnlStrip);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(14, 10, 14, 0);
    body->setSpacing(14);
    spnProgress = new TLumSpinner(bvlBorder);
    spnProgress->setObjectName(u"spnProgress"_s);
    spnProgress->setFixedSize(44, 44);
    body->addWidget(spnProgress, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    labStatus = new QLabel(u"Loading ..."_s, bvlBorder);
    labStatus->setObjectName(u"labStatus"_s);
    QFont statusFont = labStatus->font();
    statusFont.setBold(true);
    labStatus->setFont(statusFont);
    texts->addWidget(labStatus);
    labSubject = new QLabel(bvlBorder);
    labSubject->setObjectName(u"labSubject"_s);
    labSubject->setWordWrap(true);
    // Two lines are reserved from the start, so the bar and button stay put when a subject wraps.
    labSubject->setMinimumHeight(labSubject->fontMetrics().lineSpacing() * 2);
    labSubject->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(labSubject);
    cxProgressBar1 = new QProgressBar(bvlBorder);
    cxProgressBar1->setObjectName(u"cxProgressBar1"_s);
    cxProgressBar1->setTextVisible(false);
    cxProgressBar1->setFixedHeight(14);
    texts->addWidget(cxProgressBar1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    btnAbort = new QPushButton(u"Abort"_s, bvlBorder);
    btnAbort->setObjectName(u"btnAbort"_s);
    buttons->addWidget(btnAbort);
    texts->addLayout(buttons);
    body->addLayout(texts, 1);
    layout->addLayout(body);

    connect(btnAbort, &QPushButton::clicked, this, &TfrmLoadingMessages::Abort);
    setFixedSize(420, 160);
}

// While hidden this just stores the form, and showEvent disables it. Null while shown enables the
// old form and disables none. Position and transient parent stay as they are until the next show.
void TfrmLoadingMessages::SetParentForm(QWidget *form)
{
    m_parentForm = form;
    if (!isVisible())
        return;
    // A change while shown moves the disabled state to the new form.
    if (m_disabledForm && m_disabledForm != form)
        m_disabledForm->setEnabled(true);
    m_disabledForm = form;
    if (form)
        form->setEnabled(false);
}

void TfrmLoadingMessages::Abort()
{
    // A handler that lets events run could see a second click; it is called once.
    if (m_aborting)
        return;
    m_aborting = true;
    btnAbort->setEnabled(false);
    if (OnAbort)
        OnAbort(this);
    // Closing a visible window hides it, and hideEvent then enables the form; until then the form
    // stays disabled, also while the handler runs.
    close();
}

void TfrmLoadingMessages::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_aborting = false;
    btnAbort->setEnabled(true);
    spnProgress->Start();
    m_disabledForm = m_parentForm;
    if (m_parentForm) {
        m_parentForm->setEnabled(false);
        CentreOver(this, m_parentForm->window());
        // A widget may have no native handle yet, hence the check. The transient parent asks the
        // window system to keep this window above that one.
        if (windowHandle() && m_parentForm->window()->windowHandle())
            windowHandle()->setTransientParent(m_parentForm->window()->windowHandle());
    }
}

void TfrmLoadingMessages::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden window keeps no timer running.
    spnProgress->Stop();
    if (m_disabledForm)
        m_disabledForm->setEnabled(true);
    m_disabledForm = nullptr;
}

void TfrmLoadingMessages::closeEvent(QCloseEvent *event)
{
    spnProgress->Stop();
    QWidget::closeEvent(event);
}

TLoadingMessagesScope::TLoadingMessagesScope(TfrmLoadingMessages &window)
    : m_window(window)
{
    m_window.show();
}

TLoadingMessagesScope::~TLoadingMessagesScope()
{
    // Does nothing if Abort has already closed the window. With two scopes on one window, the end
    // of the inner one hides it for both.
    m_window.hide();
}

} // namespace Lum
