#pragma once

// Windows, as far as the engine deals with them. The engine has no widgets: the program that
// shows windows describes them through TLumForm and its screen session through TLumDesktop, and
// installs that desktop; without one, the window helpers change nothing. The suite's programs
// find each other's main windows through announcements in a folder private to the user, since
// Linux desktops (Wayland in particular) let no program list or inspect another's windows.

#include <QList>
#include <QRect>
#include <QString>

class QImage;

namespace LumPlatform {

enum class TLumWindowState
{
    wsNormal,
    wsMinimized,
    wsMaximized
};

// A top-level window or a control of this program. Coordinates are the desktop's.
class TLumForm
{
public:
    virtual ~TLumForm();

    // False while the form or control has no window on the screen (not created yet).
    virtual bool HasWindow() const = 0;
    // The outer rectangle, frame included.
    virtual QRect Bounds() const = 0;
    virtual void SetBounds(const QRect &bounds) = 0;
    // The rectangle the window has when neither maximized nor minimized.
    virtual QRect NormalBounds() const = 0;
    virtual TLumWindowState WindowState() const = 0;
    virtual void SetWindowState(TLumWindowState state) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual void Show() = 0;
    // Raises the window and gives it the keyboard focus.
    virtual void Activate() = 0;
    // Tells the form it became (or stopped being) the active one, as the window system would.
    virtual void NotifyActivation(bool active) = 0;
    // While disabled the window does not redraw.
    virtual void SetUpdatesEnabled(bool enabled) = 0;
    // Repaints at once, frame and every child included.
    virtual void Repaint() = 0;
    // The window's image at its size: the client area, or with `withFrame` the whole window.
    virtual QImage Grab(bool withFrame) const = 0;
};

struct TLumMonitor
{
    QRect Bounds;
    // Bounds without panels and docks.
    QRect WorkArea;
};

// The program's screen session, installed by the program that shows windows. Used on the user
// interface thread only.
class TLumDesktop
{
public:
    virtual ~TLumDesktop();

    // Every top-level window of this program, shown or not.
    virtual QList<TLumForm *> TopLevelForms() const = 0;
    virtual TLumForm *MainForm() const = 0;
    // Monitor 0 is the primary one.
    virtual QList<TLumMonitor> Monitors() const = 0;
    virtual void SetBusyCursor(bool busy) = 0;
    // Asks the window system to bring this program's windows to the front (it may only flash them).
    virtual void BringToFront() = 0;
    virtual void ProcessPendingEvents() = 0;
    // Delivers a key event to the control that has the keyboard focus in this program.
    virtual void SendKey(int qtKey, int qtModifiers, bool pressed) = 0;
};

// Installs the desktop (not owned; nullptr removes it).
void InstallDesktop(TLumDesktop *desktop);
// The installed desktop, or nullptr.
TLumDesktop *Desktop();

// Shows the busy cursor of the installed desktop for its lifetime; nests.
class TLumBusyCursor
{
public:
    TLumBusyCursor();
    ~TLumBusyCursor();
    TLumBusyCursor(const TLumBusyCursor &) = delete;
    TLumBusyCursor &operator=(const TLumBusyCursor &) = delete;

private:
    TLumDesktop *m_desktop;
};

// The index in `monitors` of the monitor nearest to `bounds`: the one sharing the largest area
// with it, else the closest one; 0 for an empty list.
int NearestMonitor(const QList<TLumMonitor> &monitors, const QRect &bounds);

// The Qt key (Qt::Key) of a virtual-key code as the engine's callers use them (letters and
// digits are their ASCII codes, 0x11 is Ctrl, 0x70 is F1, ...); 0 for a code without one.
int VirtualKeyToQtKey(int virtualKey);
// The Qt keyboard modifier a virtual key stands for (Shift, Ctrl, Alt), else 0.
int VirtualKeyModifier(int virtualKey);

// ---- Windows of the suite's programs

struct TLumWindowEntry
{
    qint64 ProcessId = 0;
    QString ClassName;
    QString Caption;
    // The local-socket name on which the window's program takes messages for it.
    QString Endpoint;

    bool IsNull() const { return ProcessId == 0; }
};

// Makes a window of this program known to the suite's programs of the same user while the object
// lives. Raises Lum::EFileError when the announcement cannot be written.
class TLumWindowAnnouncement
{
public:
    TLumWindowAnnouncement(const QString &className, const QString &caption, const QString &endpoint);
    ~TLumWindowAnnouncement();
    TLumWindowAnnouncement(const TLumWindowAnnouncement &) = delete;
    TLumWindowAnnouncement &operator=(const TLumWindowAnnouncement &) = delete;

    void SetCaption(const QString &caption);
    // Puts the window at the top of the order; call it whenever the window is activated.
    void BringToTop();

private:
    void Write();

    QString m_file;
    TLumWindowEntry m_entry;
    qint64 m_order = 0;
};

// The announced windows whose programs still run, the most recently activated first. The
// announcements of programs that ended are removed on the way. Never raises.
QList<TLumWindowEntry> AnnouncedWindows();

} // namespace LumPlatform
