#pragma once

// Message boxes with a link line under their text (for instance the address of a missing component).
// They are the message boxes of Prompts(): the link line shows whenever a request has a URL.

#include "LumPrompts.h"

namespace Lum {

// The message box for the text, type and buttons; with a URL it gets a link label at its bottom edge,
// right-justified, reading `linkCaption` (or "..." when that is empty). Owned by the caller.
QDialog *CreateMessageDialogURL(const QString &msg, TMsgDlgType dlgType, TMsgDlgButtons buttons,
                                const QString &linkCaption, const QString &url, QWidget *parent = nullptr);
// The same for a request (the message dialog factory of Prompts()).
QDialog *CreateMessageDialogURL(const TLumMessageRequest &request);

// Shows the box modally through Prompts() and returns the modal result. X and Y at or above 0 place
// it; both below 0 centre it.
int MessageDlgPosHelpURL(const QString &msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx, int x,
                         int y, const QString &helpFileName, const QString &linkCaption, const QString &url,
                         QWidget *parent = nullptr);
int MessageDlgURL(const QString &msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx,
                  const QString &linkCaption, const QString &url, QWidget *parent = nullptr);
int MessageDlgPosURL(const QString &msg, TMsgDlgType dlgType, TMsgDlgButtons buttons, int helpCtx, int x,
                     int y, const QString &linkCaption, const QString &url, QWidget *parent = nullptr);
// A box without an icon and with only OK.
void ShowMessagePosURL(const QString &msg, int x, int y, const QString &linkCaption, const QString &url,
                       QWidget *parent = nullptr);
void ShowMessageURL(const QString &msg, const QString &linkCaption, const QString &url,
                    QWidget *parent = nullptr);
// `msg` holds %1, %2, ... for `args`, in order.
void ShowMessageFmtURL(const QString &msg, const QStringList &args, const QString &linkCaption,
                       const QString &url, QWidget *parent = nullptr);

} // namespace Lum
