#pragma once

// Helpers for windows: finding the windows of the suite's other programs, centring, pseudo-modal
// display, redraw locks, window images, synthetic keys and the saved placement of a form.
// Forms and the screen come from the desktop the windowing program installs (LumWindows.h);
// without one these do nothing. User-interface thread only.

#include "LumWindows.h"

#include <QImage>
#include <QList>
#include <QString>

namespace Lum {

// The first announced window of the suite's programs, most recently activated first, whose class
// name equals `ClassName` and whose caption contains `CaptionPart`, both compared without regard
// to case and on their first 255 characters; a null entry when none matches.
LumPlatform::TLumWindowEntry FindWindowPartial(const QString &ClassName, const QString &CaptionPart);
// Every such window, in the same order.
QList<LumPlatform::TLumWindowEntry> FindWindowsPartial(const QString &ClassName, const QString &CaptionPart);

// Centres the child over the parent, keeping the child's size; nothing when either is missing.
void CenterChildForm(LumPlatform::TLumForm *Parent, LumPlatform::TLumForm *Child);

// Shows `Form` as if modal while the caller goes on: every other enabled top-level form of the
// program is disabled until CloseModalNoPause. A second call before the close adds to the forms
// to enable again, so none stays disabled.
void ShowModalNoPause(LumPlatform::TLumForm *Form);
// Enables the forms ShowModalNoPause disabled (those that still exist), tells `Form` it is no
// longer active, brings the program to the front with its main form active and handles pending
// events.
void CloseModalNoPause(LumPlatform::TLumForm *Form);

// With `Lock` the control stops redrawing; without, it redraws again at once, frame and children
// included. Nothing for a missing control or one without a window.
void LockControl(LumPlatform::TLumForm *Control, bool Lock);
// A new image of the control's size with the control painted into it; a null image without one.
QImage Control2Bitmap(LumPlatform::TLumForm *Control);
// `Bitmap` becomes the control's window image at its size, frame included; nothing when either
// is missing.
void PrintControl(LumPlatform::TLumForm *Control, QImage *Bitmap);

// Presses the virtual key `Key`; when `SecondKey` is not 0, presses and releases it; then
// releases `Key` (Ctrl with a letter, say). The events go to the control with the keyboard focus
// in this program; other programs cannot be sent keys. Codes without a key do nothing.
void GenerateKeyboardEvent(int Key, int SecondKey);

// Writes the form's placement into the profile file `FileName`, section "FormPlacement": "Left",
// "Top", "Width", "Height" of its normal rectangle, "State" ("wsNormal", "wsMinimized" or
// "wsMaximized") and "Monitor" (the number of the monitor nearest to it). Raises EFileError when
// the file cannot be written. Nothing for a missing form.
void SaveWindowStateToIni(const QString &FileName, LumPlatform::TLumForm *Form);
// Gives the form the saved placement, unless the saved rectangle lies outside the work area of
// every monitor. A maximized form goes onto its saved monitor (the first one when that number
// is not a monitor now). A state name that is not a window state is ignored.
void RestoreWindowsStateFromIni(const QString &FileName, LumPlatform::TLumForm *Form);

} // namespace Lum
