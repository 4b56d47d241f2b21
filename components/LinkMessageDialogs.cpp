/*
 * Builds message boxes that carry a link line and offers short calls to show them. The calls that
 * show a box, with their differing parameters, end in one request handed to Prompts().MessageDlg.
 * The factory registered at the bottom turns such a request into a dialog: a plain one when the
 * URL is empty, otherwise the grid of icon, text, buttons and link built by LinkDialog.
 */
#include "LinkMessageDialogs.h"

#include "UrlLabel.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The icon travels in the return value and its presence in `has`. For mtCustom the returned icon
// is only a filler, so callers must test `has` first.
QStyle::StandardPixmap TypePixmap(TMsgDlgType type, bool &has)
{
    has = true;
    switch (type) {
    case TMsgDlgType::mtWarning:
        return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError:
        return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtInformation:
        return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::mtConfirmation:
        return QStyle::SP_MessageBoxQuestion;
    case TMsgDlgType::mtCustom:
        break;
    }
    has = false;
    return QStyle::SP_MessageBoxInformation;
}

QDialog *LinkDialog(const TLumMessageRequest &request)
{
    auto *dialog = new QDialog(request.Parent);
    dialog->setObjectName(u"MessageDialogURL"_s);
    dialog->setWindowTitle(MessageDlgCaption(request.Type));
    auto *grid = new QGridLayout(dialog);
    // The window follows the size the layout asks for, and the user cannot resize it.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    bool hasIcon = false;
    const QStyle::StandardPixmap pixmap = TypePixmap(request.Type, hasIcon);
    if (hasIcon) {
        auto *icon = new QLabel(dialog);
        icon->setObjectName(u"Image"_s);
        const int size = dialog->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, dialog);
        icon->setPixmap(dialog->style()->standardIcon(pixmap, nullptr, dialog).pixmap(size, size));
        grid->addWidget(icon, 0, 0, Qt::AlignTop);
    }
    auto *text = new QLabel(request.Text, dialog);
    text->setObjectName(u"Message"_s);
    text->setTextFormat(Qt::PlainText);
    // Lines keep their length up to a readable width; longer ones wrap.
    int longest = 0;
    // Measured line by line, since the width of the whole text would add up all its lines.
    for (const QString &line : request.Text.split(u'\n'))
        longest = qMax(longest, text->fontMetrics().horizontalAdvance(line));
    text->setWordWrap(true);
    // A wrapping label may settle for a narrower shape, so the minimum holds it open: a longest
    // line of 300 pixels gives 302, one of 900 gives 480 and wraps.
    text->setMinimumWidth(qMin(longest + 2, 480));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(text, 0, 1, Qt::AlignVCenter);
    grid->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    bool first = true;
    for (const TLumMessageButton &b : MessageButtons(request.Buttons)) {
        auto *button = new QPushButton(b.Caption, dialog);
        button->setProperty("lumModalResult", b.Result);
        const int result = b.Result;
        // The result is captured by value because the loop variable is gone when the click comes.
        // done() closes the dialog and makes the number its modal result.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
        // The first button in the order of MessageButtons answers the Enter key.
        if (first)
            button->setDefault(true);
        first = false;
        buttons->addWidget(button);
    }
    buttons->addStretch();
    // The buttons and the link span both columns, so they use the full width also when column 0
    // has no icon.
    grid->addLayout(buttons, 1, 0, 1, 2);

    auto *link = new TUrlLabel(request.LinkCaption.isEmpty() ? u"..."_s : request.LinkCaption, dialog);
    link->setObjectName(u"URLLabel"_s);
    link->SetURL(request.URL);
    link->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(link, 2, 0, 1, 2);
    return dialog;
}

} // namespace

QDialog *CreateMessageDialogURL(const TLumMessageRequest &request)
{
    if (request.URL.isEmpty())
        return CreatePlainMessageDialog(request);
    return LinkDialog(request);
}

QDialog *CreateMessageDialogURL(const QString &msg, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                                const QString &linkCaption, const QString &url, QWidget *parent)
{
    TLumMessageRequest request;
    request.Parent = parent;
    request.Text = msg;
    request.Type = dlgType;
    request.Buttons = buttons;
    request.LinkCaption = linkCaption;
    request.URL = url;
    return CreateMessageDialogURL(request);
}

int MessageDlgPosHelpURL(const QString &msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx, int x,
                         int y, const QString &helpFileName, const QString &linkCaption, const QString &url,
                         QWidget *parent)
{
    TLumMessageRequest request;
    request.Parent = parent;
    request.Text = msg;
    request.Type = dlgType;
    request.Buttons = buttons;
    request.HelpContext = helpCtx;
    request.X = x;
    request.Y = y;
    request.HelpFileName = helpFileName;
    request.LinkCaption = linkCaption;
    request.URL = url;
    return Prompts().MessageDlg(request);
}

int MessageDlgURL(const QString &msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx,
                  const QString &linkCaption, const QString &url, QWidget *parent)
{
    // Both coordinates below 0 ask for a centred box.
    return MessageDlgPosHelpURL(msg, dlgType, buttons, helpCtx, -1, -1, QString(), linkCaption, url, parent);
}

int MessageDlgPosURL(const QString &msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx, int x,
                     int y, const QString &linkCaption, const QString &url, QWidget *parent)
{
    return MessageDlgPosHelpURL(msg, dlgType, buttons, helpCtx, x, y, QString(), linkCaption, url, parent);
}

void ShowMessagePosURL(const QString &msg, int x, int y, const QString &linkCaption, const QString &url,
                       QWidget *parent)
{
    // mtCustom is the type for which TypePixmap reports no icon. With OK as the only button the
    // modal result tells nothing and is dropped.
    MessageDlgPosURL(msg, TMsgDlgType::mtCustom, TMsgDlgBtn::mbOK, 0, x, y, linkCaption, url, parent);
}

void ShowMessageURL(const QString &msg, const QString &linkCaption, const QString &url, QWidget *parent)
{
    ShowMessagePosURL(msg, -1, -1, linkCaption, url, parent);
}

void ShowMessageFmtURL(const QString &msg, const QStringList &args, const QString &linkCaption,
                       const QString &url, QWidget *parent)
{
    // One pass, so that an argument holding "%2" is not filled in again.
    QString text;
    for (qsizetype i = 0; i < msg.size(); ++i) {
        if (msg[i] == u'%' && i + 1 < msg.size() && msg[i + 1].isDigit()) {
            qsizetype j = i + 1;
            int n = 0;
            // Takes all the digits, so "%12" means argument 12 and not argument 1 followed by a 2.
            // The limit on n stops the reading at three significant digits, which keeps a long run
            // of digits from overflowing: "%1234" stops at 123.
            while (j < msg.size() && msg[j].isDigit() && n < 100)
                n = n * 10 + msg[j++].digitValue();
            // A number without an argument, such as %0 or %3 with two arguments, falls through:
            // the percent sign is copied and its digits follow as ordinary text.
            if (n >= 1 && n <= args.size()) {
                text += args[n - 1];
                // Stands on the last digit, as the loop itself moves one further.
                i = j - 1;
                continue;
            }
        }
        text += msg[i];
    }
    ShowMessageURL(text, linkCaption, url, parent);
}

namespace {

// Every message box of the interactive prompts shows the link line of its request.
[[maybe_unused]] const bool g_registered = [] {
    // Runs while static objects are initialised, before main, so no caller has to install the
    // factory. The constant exists only to give this call a place to run.
    SetMessageDialogFactory(
        [](const TLumMessageRequest &request) { return CreateMessageDialogURL(request); });
    return true;
}();

} // namespace

} // namespace Lum
