/*
 * Finds announced windows by class and caption, and drives forms through TLumForm and the desktop
 * object, which each function that needs it fetches anew and checks for null. ShowModalNoPause and
 * CloseModalNoPause work as a pair over one shared list, g_disabledForms: the first disables forms
 * and records them, the second enables them and empties the list. SaveWindowStateToIni and
 * RestoreWindowsStateFromIni form another pair, joined by the section name, the key names and
 * kStateNames, so a change on one side needs the same change on the other.
 */
#include "uLumSubsForms.h"

#include "uLumSubsLists.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using LumPlatform::TLumForm;
using LumPlatform::TLumWindowEntry;
using LumPlatform::TLumWindowState;

namespace Lum {

namespace {

constexpr char16_t kSection[] = u"FormPlacement";
constexpr qsizetype kMaxNameLength = 255;
// A name's position is the numeric value of its TLumWindowState: saving indexes the array with
// that value and restoring casts the position back, so the order must follow the enum.
const QString kStateNames[] = {u"wsNormal"_s, u"wsMinimized"_s, u"wsMaximized"_s};

// Forms ShowModalNoPause disabled, to be enabled again by CloseModalNoPause.
QList<TLumForm *> g_disabledForms;

// Only the window's own texts are cut to 255 characters, so a longer className or captionPart
// matches nothing. An empty captionPart is contained in every caption and leaves the class name to
// decide.
bool Matches(const TLumWindowEntry &window, const QString &className, const QString &captionPart)
{
    return QStringView(window.ClassName).left(kMaxNameLength).compare(className, Qt::CaseInsensitive) == 0
        && QStringView(window.Caption).left(kMaxNameLength).contains(captionPart, Qt::CaseInsensitive);
}

QString Section()
{
    return QString::fromUtf16(kSection);
}

} // namespace

TLumWindowEntry FindWindowPartial(const QString &ClassName, const QString &CaptionPart)
{
    const QList<TLumWindowEntry> windows = FindWindowsPartial(ClassName, CaptionPart);
    return windows.isEmpty() ? TLumWindowEntry() : windows.front();
}

QList<TLumWindowEntry> FindWindowsPartial(const QString &ClassName, const QString &CaptionPart)
{
    QList<TLumWindowEntry> found;
    const QList<TLumWindowEntry> windows = LumPlatform::AnnouncedWindows();
    for (const TLumWindowEntry &window : windows) {
        if (Matches(window, ClassName, CaptionPart))
            found.append(window);
    }
    return found;
}

void CenterChildForm(TLumForm *Parent, TLumForm *Child)
{
    if (!Parent || !Child)
        return;
    const QRect parent = Parent->Bounds();
    QRect child = Child->Bounds();
    // With a parent at left 100 and 800 wide, a child 300 wide goes to 100 + 500 / 2 = 350. A
    // child 1000 wide goes to 100 - 200 / 2 = 0 and sticks out by 100 on both sides.
    child.moveTo(parent.left() + (parent.width() - child.width()) / 2,
                 parent.top() + (parent.height() - child.height()) / 2);
    Child->SetBounds(child);
}

void ShowModalNoPause(TLumForm *Form)
{
    LumPlatform::TLumDesktop *desktop = LumPlatform::Desktop();
    if (!Form || !desktop)
        return;
    Form->Show();
    Form->NotifyActivation(true);
    const QList<TLumForm *> forms = desktop->TopLevelForms();
    for (TLumForm *other : forms) {
        // A form that is already disabled is not recorded, so CloseModalNoPause does not enable
        // what was disabled for another reason.
        if (other != Form && other->IsEnabled()) {
            other->SetEnabled(false);
            if (!g_disabledForms.contains(other))
                g_disabledForms.append(other);
        }
    }
    // An earlier call for another form may have disabled this one, and it has to take input now.
    Form->SetEnabled(true);
    Form->Activate();
    Form->Repaint();
}

void CloseModalNoPause(TLumForm *Form)
{
    LumPlatform::TLumDesktop *desktop = LumPlatform::Desktop();
    if (!desktop)
        return;
    // A remembered form may have been closed and freed meanwhile: touch only those still there.
    const QList<TLumForm *> forms = desktop->TopLevelForms();
    for (TLumForm *other : std::as_const(g_disabledForms)) {
        if (forms.contains(other))
            other->SetEnabled(true);
    }
    // The list is not kept per form: one close releases what several ShowModalNoPause calls have
    // gathered.
    g_disabledForms.clear();
    if (Form)
        Form->NotifyActivation(false);
    desktop->BringToFront();
    if (TLumForm *main = desktop->MainForm())
        main->Activate();
    desktop->ProcessPendingEvents();
}

void LockControl(TLumForm *Control, bool Lock)
{
    if (!Control || !Control->HasWindow())
        return;
    Control->SetUpdatesEnabled(!Lock);
    if (!Lock)
        Control->Repaint();
}

QImage Control2Bitmap(TLumForm *Control)
{
    if (!Control)
        return QImage();
    return Control->Grab(false);
}

void PrintControl(TLumForm *Control, QImage *Bitmap)
{
    if (!Control || !Bitmap)
        return;
    *Bitmap = Control->Grab(true);
}

void GenerateKeyboardEvent(int Key, int SecondKey)
{
    LumPlatform::TLumDesktop *desktop = LumPlatform::Desktop();
    const int first = LumPlatform::VirtualKeyToQtKey(Key);
    if (!desktop || first == 0)
        return;
    // The modifier of the first key goes with its press and with both events of the second key,
    // but not with the final release. Ctrl with a letter gives Ctrl down, letter down and letter
    // up, each with Ctrl held, then Ctrl up with no modifier.
    const int held = LumPlatform::VirtualKeyModifier(Key);
    desktop->SendKey(first, held, true);
    if (SecondKey != 0) {
        // A second key without a Qt code skips only its own two events; the first key is still
        // released below, so it does not stay pressed.
        if (const int second = LumPlatform::VirtualKeyToQtKey(SecondKey)) {
            desktop->SendKey(second, held, true);
            desktop->SendKey(second, held, false);
        }
    }
    desktop->SendKey(first, 0, false);
}

void SaveWindowStateToIni(const QString &FileName, TLumForm *Form)
{
    if (!Form)
        return;
    // The normal rectangle is saved even for a maximized form, so that its size before maximizing
    // is kept; the monitor is chosen by the bounds it has now.
    const QRect normal = Form->NormalBounds();
    const int state = static_cast<int>(Form->WindowState());
    const LumPlatform::TLumDesktop *desktop = LumPlatform::Desktop();
    const int monitor = desktop ? LumPlatform::NearestMonitor(desktop->Monitors(), Form->Bounds()) : 0;
    IniWriteString(FileName, Section(), u"Left"_s, QString::number(normal.left()));
    IniWriteString(FileName, Section(), u"Top"_s, QString::number(normal.top()));
    IniWriteString(FileName, Section(), u"Width"_s, QString::number(normal.width()));
    IniWriteString(FileName, Section(), u"Height"_s, QString::number(normal.height()));
    IniWriteString(FileName, Section(), u"State"_s,
                   state >= 0 && state < 3 ? kStateNames[state] : kStateNames[0]);
    IniWriteString(FileName, Section(), u"Monitor"_s, QString::number(monitor));
}

void RestoreWindowsStateFromIni(const QString &FileName, TLumForm *Form)
{
    const LumPlatform::TLumDesktop *desktop = LumPlatform::Desktop();
    if (!Form || !desktop)
        return;
    const QRect current = Form->Bounds();
    const QRect saved(IniReadIntegerDef(FileName, Section(), u"Left"_s, current.left()),
                      IniReadIntegerDef(FileName, Section(), u"Top"_s, current.top()),
                      IniReadIntegerDef(FileName, Section(), u"Width"_s, current.width()),
                      IniReadIntegerDef(FileName, Section(), u"Height"_s, current.height()));
    const QList<LumPlatform::TLumMonitor> monitors = desktop->Monitors();
    // Any overlap with one work area is enough, so a form that is partly off the screen is still
    // restored where it was.
    const bool visible = std::any_of(monitors.cbegin(), monitors.cend(), [&saved](const auto &monitor) {
        return monitor.WorkArea.intersects(saved);
    });
    if (!visible)
        return;
    Form->SetBounds(saved);

    const QString stateName = IniReadStringDef(FileName, Section(), u"State"_s, kStateNames[0]);
    const auto state
        = std::find_if(std::begin(kStateNames), std::end(kStateNames), [&stateName](const QString &n) {
              return n.compare(stateName, Qt::CaseInsensitive) == 0;
          });
    if (state == std::end(kStateNames))
        return;
    const auto windowState = static_cast<TLumWindowState>(state - std::begin(kStateNames));
    Form->SetWindowState(windowState);
    if (windowState != TLumWindowState::wsMaximized)
        return;
    int monitor = IniReadIntegerDef(FileName, Section(), u"Monitor"_s, 0);
    if (monitor < 0)
        return;
    // The visibility test found a monitor, so the list is not empty and index 0 exists. With two
    // monitors a saved 1 stays and a saved 2 becomes 0.
    if (monitor >= monitors.size())
        monitor = 0;
    Form->SetBounds(monitors[monitor].Bounds);
}

} // namespace Lum
