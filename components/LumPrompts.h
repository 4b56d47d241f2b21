#pragma once

// Every question a window puts to the user goes through one object: message boxes, file and folder
// choosers, one-line input and every modal dialog. The program installs the interactive one; tests
// install a scripted one and so never enter a nested modal loop.

#include <QFlags>
#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QWidget;

namespace Lum {

enum class TMsgDlgType
{
    mtWarning,
    mtError,
    mtInformation,
    mtConfirmation,
    mtCustom
};

enum class TMsgDlgBtn
{
    mbYes = 0x1,
    mbNo = 0x2,
    mbOK = 0x4,
    mbCancel = 0x8,
    mbAbort = 0x10,
    mbRetry = 0x20,
    mbIgnore = 0x40,
    mbAll = 0x80,
    mbNoToAll = 0x100,
    mbYesToAll = 0x200,
    mbHelp = 0x400,
    mbClose = 0x800
};
using TMsgDlgButtons = QFlags<TMsgDlgBtn>;

// The result of a modal window, by the values the suite's dialogs use.
enum TModalResult : int
{
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    mrHelp = 9,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14
};

// One message box. X and Y below 0 centre it; a non-empty URL adds a link line under the text.
struct TLumMessageRequest
{
    QWidget *Parent = nullptr;
    QString Text;
    TMsgDlgType Type = TMsgDlgType::mtInformation;
    TMsgDlgButtons Buttons = TMsgDlgBtn::mbOK;
    int HelpContext = 0;
    int X = -1;
    int Y = -1;
    QString HelpFileName;
    QString LinkCaption;
    QString URL;
};

struct TLumFileRequest
{
    QWidget *Parent = nullptr;
    QString Title;
    // The folder or file the chooser starts at.
    QString Start;
    // Qt's form: "Messages (*.eml *.msg);;All files (*)".
    QString Filter;
    // Save choosers ask before replacing an existing file.
    bool ConfirmOverwrite = true;
};

class TLumPrompts
{
public:
    virtual ~TLumPrompts();

    // Returns the modal result of the button chosen (mrCancel or mrNo when the box is closed).
    virtual int MessageDlg(const TLumMessageRequest &request) = 0;
    // Empty when cancelled.
    virtual QString OpenFileName(const TLumFileRequest &request) = 0;
    virtual QStringList OpenFileNames(const TLumFileRequest &request) = 0;
    virtual QString SaveFileName(const TLumFileRequest &request) = 0;
    virtual QString ExistingFolder(const TLumFileRequest &request) = 0;
    // One line of input; false when cancelled, `value` then unchanged.
    virtual bool InputQuery(QWidget *parent, const QString &caption, const QString &prompt, QString &value)
        = 0;
    // Shows a dialog modally and returns its result (QDialog::Accepted, Rejected or a modal result
    // set with done()).
    virtual int Exec(QDialog &dialog) = 0;
};

// The installed prompts; the interactive ones when none was installed.
TLumPrompts &Prompts();
// Installs `prompts` (not owned) for the life of the program or test; nullptr restores the
// interactive ones.
void InstallPrompts(TLumPrompts *prompts);

// The interactive prompts: Qt's dialogs, shown modally over their parent.
class TLumWidgetPrompts : public TLumPrompts
{
public:
    int MessageDlg(const TLumMessageRequest &request) override;
    QString OpenFileName(const TLumFileRequest &request) override;
    QStringList OpenFileNames(const TLumFileRequest &request) override;
    QString SaveFileName(const TLumFileRequest &request) override;
    QString ExistingFolder(const TLumFileRequest &request) override;
    bool InputQuery(QWidget *parent, const QString &caption, const QString &prompt, QString &value) override;
    int Exec(QDialog &dialog) override;
};

// The system's modal file, picture, colour and print dialogs were once made modal to the window that
// owns them by classes of their own. Here every chooser and dialog is shown through Prompts() with its
// parent widget (TLumFileRequest::Parent, the `parent` arguments, the dialog's own parent for Exec), and
// a Qt dialog is modal to that parent: pass the owning window, never nullptr, when there is one.

// The buttons a message box shows for `buttons`, in order, with their captions and modal results.
struct TLumMessageButton
{
    TMsgDlgBtn Button;
    QString Caption;
    int Result;
};
QList<TLumMessageButton> MessageButtons(TMsgDlgButtons buttons);
// The window title of a message box of that type ("Warning", "Error", ...; empty for mtCustom).
QString MessageDlgCaption(TMsgDlgType type);
// The plain message box, without a link line.
QDialog *CreatePlainMessageDialog(const TLumMessageRequest &request);

// Builds the widget of a message box (with its link line when the request has a URL); the
// interactive prompts show it, tests look at it. Set by the link-dialog unit; a plain message box
// when unset.
using TLumMessageDialogFactory = std::function<QDialog *(const TLumMessageRequest &request)>;
void SetMessageDialogFactory(TLumMessageDialogFactory factory);
QDialog *CreateMessageDialog(const TLumMessageRequest &request);

// Shorthands over Prompts().
int MessageDlg(const QString &text, TMsgDlgType type, TMsgDlgButtons buttons, QWidget *parent = nullptr);
void ShowMessage(const QString &text, QWidget *parent = nullptr);

} // namespace Lum

Q_DECLARE_OPERATORS_FOR_FLAGS(Lum::TMsgDlgButtons)
