/*
 * Routes every question to the user through one replaceable TLumPrompts object and supplies the
 * default one, built on Qt's dialogs. The free MessageDlg() fills a request and hands it to
 * Prompts(), which picks the installed object or the shared interactive one. The interactive path
 * gets its dialog from the factory, or makes a plain QMessageBox, runs it and turns the outcome
 * into a modal result. One button table feeds the plain box, the button list and the result of a
 * closed box, so the three agree.
 */
#include "LumPrompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Set by a constant, so it is already null when the static constructors of other units run; null
// selects Interactive().
TLumPrompts *g_installed = nullptr;

// Made on first use: units register their factory while the program's statics are being built.
TLumMessageDialogFactory &MessageFactory()
{
    static TLumMessageDialogFactory factory;
    return factory;
}

TLumWidgetPrompts &Interactive()
{
    static TLumWidgetPrompts prompts;
    return prompts;
}

struct TButtonInfo
{
    TMsgDlgBtn Button;
    const char16_t *Caption;
    int Result;
    QMessageBox::ButtonRole Role;
};

// Order matters: the first requested entry becomes the default button and heads the list from
// MessageButtons(). Where QMessageBox places a button follows from its role and the platform's
// style instead.
const TButtonInfo kButtons[] = {
    {TMsgDlgBtn::mbYes, u"&Yes", mrYes, QMessageBox::YesRole},
    {TMsgDlgBtn::mbNo, u"&No", mrNo, QMessageBox::NoRole},
    {TMsgDlgBtn::mbOK, u"OK", mrOk, QMessageBox::AcceptRole},
    {TMsgDlgBtn::mbCancel, u"Cancel", mrCancel, QMessageBox::RejectRole},
    {TMsgDlgBtn::mbAbort, u"&Abort", mrAbort, QMessageBox::RejectRole},
    {TMsgDlgBtn::mbRetry, u"&Retry", mrRetry, QMessageBox::AcceptRole},
    {TMsgDlgBtn::mbIgnore, u"&Ignore", mrIgnore, QMessageBox::AcceptRole},
    {TMsgDlgBtn::mbAll, u"&All", mrAll, QMessageBox::AcceptRole},
    {TMsgDlgBtn::mbNoToAll, u"N&o to All", mrNoToAll, QMessageBox::NoRole},
    {TMsgDlgBtn::mbYesToAll, u"Yes to &All", mrYesToAll, QMessageBox::YesRole},
    {TMsgDlgBtn::mbHelp, u"&Help", mrHelp, QMessageBox::HelpRole},
    {TMsgDlgBtn::mbClose, u"&Close", mrClose, QMessageBox::RejectRole},
};

QString TypeCaption(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning:
        return u"Warning"_s;
    case TMsgDlgType::mtError:
        return u"Error"_s;
    case TMsgDlgType::mtInformation:
        return u"Information"_s;
    case TMsgDlgType::mtConfirmation:
        return u"Confirm"_s;
    case TMsgDlgType::mtCustom:
        break;
    }
    return QString();
}

QMessageBox::Icon TypeIcon(TMsgDlgType type)
{
    switch (type) {
    case TMsgDlgType::mtWarning:
        return QMessageBox::Warning;
    case TMsgDlgType::mtError:
        return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
        return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
        return QMessageBox::Question;
    case TMsgDlgType::mtCustom:
        break;
    }
    return QMessageBox::NoIcon;
}

// The result a closed box gives: Cancel when it has one, else No, else the only button's.
int CloseResult(TMsgDlgButtons buttons)
{
    if (buttons & TMsgDlgBtn::mbCancel)
        return mrCancel;
    if (buttons & TMsgDlgBtn::mbNo)
        return mrNo;
    // With neither of those, the first match in table order wins: Abort with Retry gives mrAbort,
    // 3. An empty set falls through to mrCancel.
    for (const TButtonInfo &b : kButtons) {
        if (buttons & b.Button)
            return b.Result;
    }
    return mrCancel;
}

QMessageBox *PlainMessageBox(const TLumMessageRequest &request)
{
    auto *box = new QMessageBox(request.Parent);
    box->setWindowTitle(TypeCaption(request.Type));
    box->setIcon(TypeIcon(request.Type));
    box->setText(request.Text);
    QPushButton *first = nullptr;
    for (const TButtonInfo &b : kButtons) {
        if (!(request.Buttons & b.Button))
            continue;
        QPushButton *button = box->addButton(QString::fromUtf16(b.Caption), b.Role);
        // The result travels with the button as a property, so MessageDlg() can read it from the
        // clicked button without a lookup by caption.
        button->setProperty("lumModalResult", b.Result);
        if (!first)
            first = button;
    }
    if (first)
        box->setDefaultButton(first);
    return box;
}

} // namespace

TLumPrompts::~TLumPrompts() = default;

TLumPrompts &Prompts()
{
    return g_installed ? *g_installed : Interactive();
}

void InstallPrompts(TLumPrompts *prompts)
{
    g_installed = prompts;
}

void SetMessageDialogFactory(TLumMessageDialogFactory factory)
{
    // An empty function brings the plain box back, as CreateMessageDialog() tests the stored one
    // before using it.
    MessageFactory() = std::move(factory);
}

QDialog *CreateMessageDialog(const TLumMessageRequest &request)
{
    // The factory must hand out a new heap object on each call, since MessageDlg() deletes the
    // dialog it gets.
    if (MessageFactory())
        return MessageFactory()(request);
    return PlainMessageBox(request);
}

QDialog *CreatePlainMessageDialog(const TLumMessageRequest &request)
{
    return PlainMessageBox(request);
}

QList<TLumMessageButton> MessageButtons(TMsgDlgButtons buttons)
{
    QList<TLumMessageButton> list;
    for (const TButtonInfo &b : kButtons) {
        if (buttons & b.Button)
            list.append({b.Button, QString::fromUtf16(b.Caption), b.Result});
    }
    return list;
}

QString MessageDlgCaption(TMsgDlgType type)
{
    return TypeCaption(type);
}

int TLumWidgetPrompts::MessageDlg(const TLumMessageRequest &request)
{
    QDialog *dialog = CreateMessageDialog(request);
    dialog->adjustSize();
    // A coordinate of 0 or more replaces its own part of the position. With both below 0 the
    // dialog is not moved and Qt places it.
    if (request.X >= 0 || request.Y >= 0) {
        QPoint at = dialog->pos();
        if (request.X >= 0)
            at.setX(request.X);
        if (request.Y >= 0)
            at.setY(request.Y);
        dialog->move(at);
    }
    dialog->exec();
    // The starting answer; it stands when no clicked button carries a result, or when a dialog of
    // another class was rejected.
    int result = CloseResult(request.Buttons);
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        if (QAbstractButton *clicked = box->clickedButton()) {
            const QVariant r = clicked->property("lumModalResult");
            if (r.isValid())
                result = r.toInt();
        }
    } else if (dialog->result() != QDialog::Rejected) {
        // Such a dialog reports through done(): done(6) comes back as mrYes. Rejected is 0, the
        // value of mrNone, so it is kept out here and the closing result stands.
        result = dialog->result() == QDialog::Accepted ? mrOk : dialog->result();
    }
    // Deleted only now, because the clicked button read above belongs to the box.
    delete dialog;
    return result;
}

QString TLumWidgetPrompts::OpenFileName(const TLumFileRequest &request)
{
    return QFileDialog::getOpenFileName(request.Parent, request.Title, request.Start, request.Filter);
}

QStringList TLumWidgetPrompts::OpenFileNames(const TLumFileRequest &request)
{
    return QFileDialog::getOpenFileNames(request.Parent, request.Title, request.Start, request.Filter);
}

QString TLumWidgetPrompts::SaveFileName(const TLumFileRequest &request)
{
    QFileDialog::Options options;
    if (!request.ConfirmOverwrite)
        options |= QFileDialog::DontConfirmOverwrite;
    return QFileDialog::getSaveFileName(request.Parent, request.Title, request.Start, request.Filter, nullptr,
                                        options);
}

QString TLumWidgetPrompts::ExistingFolder(const TLumFileRequest &request)
{
    return QFileDialog::getExistingDirectory(request.Parent, request.Title, request.Start);
}

bool TLumWidgetPrompts::InputQuery(QWidget *parent, const QString &caption, const QString &prompt,
                                   QString &value)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    // An accepted empty line still counts: `value` becomes empty and the call returns true, which
    // tells it apart from a cancel.
    if (ok)
        value = text;
    return ok;
}

int TLumWidgetPrompts::Exec(QDialog &dialog)
{
    return dialog.exec();
}

int MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, QWidget *parent)
{
    TLumMessageRequest request;
    request.Parent = parent;
    request.Text = text;
    request.Type = type;
    request.Buttons = buttons;
    // Asks Prompts() rather than a dialog directly, so an installed object sees the shorthands
    // too.
    return Prompts().MessageDlg(request);
}

void ShowMessage(const QString &text, QWidget *parent)
{
    // mtCustom gives the plain box neither title nor icon. The result is dropped, as OK is the
    // only button.
    MessageDlg(text, TMsgDlgType::mtCustom, TMsgDlgBtn::mbOK, parent);
}

} // namespace Lum
