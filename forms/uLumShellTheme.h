#pragma once

// Switching the skin of the program and opening the options dialog.

#include <QEvent>
#include <QString>

class QWidget;

namespace Lum {

class TAppDataBase;

// Posted to the main window after the skin changed, so that it can recolour itself.
inline constexpr QEvent::Type kThemeChangedEvent = static_cast<QEvent::Type>(QEvent::User + 2);

// The window told about skin changes; without one, the top-level window called "TfrmMainQuarnel".
void SetApplicationMainForm(QWidget *form);
QWidget *ApplicationMainForm();

// Loads the registered skin `Theme` as the user skin, stores it in the suite settings, saves the
// settings and tells the main window. False, with nothing loaded or stored, for a name that is not
// a registered skin.
bool ChangeTheme(TAppDataBase &AppData, const QString &Theme);

// Opens the options dialog on page `PageIndex` (0 general, 1 cache, 2 firewall and proxy, 3 SMTP)
// and applies a changed theme after OK. True when the dialog closed with OK.
bool ShowOptions(TAppDataBase &AppData, int PageIndex);

} // namespace Lum
