/*
 * Loads a skin, records it in the settings and tells the main window, and runs the options dialog
 * that can ask for such a change. ShowOptions passes a changed theme to ChangeTheme, which stores
 * the name only after the skin has loaded and posts the event last, so that the window finds both
 * up to date. The window that gets the event is also the dialog's parent.
 */
#include "uLumShellTheme.h"

#include "LumPrompts.h"
#include "VelSkinController.h"
#include "fOptions.h"
#include "uLumAppData.h"
#include "uLumErrors.h"
#include "uLumNotify.h"

#include <QApplication>
#include <QPointer>
#include <QTabWidget>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

QPointer<QWidget> &MainFormSlot()
{
    // A QPointer turns null when the form is destroyed, so ApplicationMainForm then searches by
    // name instead of returning a dangling pointer.
    static QPointer<QWidget> form;
    return form;
}

} // namespace

void SetApplicationMainForm(QWidget *form)
{
    MainFormSlot() = form;
}

QWidget *ApplicationMainForm()
{
    if (QWidget *form = MainFormSlot())
        return form;
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *w : widgets) {
        if (w->objectName() == u"TfrmMainQuarnel"_s)
            return w;
    }
    return nullptr;
}

bool ChangeTheme(TAppDataBase &AppData, const QString &Theme)
{
    if (!FindSkin(Theme))
        return false;
    TVelSkinController *controller = TVelSkinController::Instance();
    if (!controller)
        controller = new TVelSkinController(qApp);
    if (!controller->LoadSkin(Theme))
        return false;
    AppData.Common().Theme = Theme;
    try {
        AppData.SaveSettings();
    } catch (const std::exception &e) {
        // A failed save is only reported: the skin is already loaded, so the event is still posted
        // and the result is true.
        ShowUserMessage(u"The settings could not be saved: %1"_s.arg(ExceptionText(e)));
    }
    if (QWidget *main = ApplicationMainForm())
        QCoreApplication::postEvent(main, new QEvent(kThemeChangedEvent));
    return true;
}

bool ShowOptions(TAppDataBase &AppData, int PageIndex)
{
    TfrmOptions dialog(ApplicationMainForm());
    // Copied before the dialog gets a pointer to the same settings, so the comparison below uses
    // the theme from before it ran.
    const QString theme = AppData.Common().Theme;
    if (PageIndex >= 0 && PageIndex < dialog.pcOptions->count())
        dialog.pcOptions->setCurrentIndex(PageIndex);
    dialog.SetAppDataCommon(&AppData.Common());
    const bool ok = Prompts().Exec(dialog) == QDialog::Accepted;
    if (ok && dialog.SelectedTheme() != theme)
        ChangeTheme(AppData, dialog.SelectedTheme());
    return ok;
}

} // namespace Lum
