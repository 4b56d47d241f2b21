/*
 * Holds the process-wide desktop pointer, picks monitors, translates key codes and keeps a list of
 * windows shared by the user's programs. Each announcement object has its own JSON file, rewrites
 * it whole on a change and removes it when destroyed. AnnouncedWindows reads the files of all
 * programs, deletes those whose process has ended and sorts the rest by the order number that
 * BringToTop renews. No program talks to another for this: the folder is the only thing they
 * share.
 */
#include "LumWindows.h"

#include "LumUserFolders.h"
#include "uLumErrors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

// The atomic covers the pointer, not the object behind it: whoever installs a desktop must remove
// it before destroying it.
std::atomic<TLumDesktop *> g_desktop{nullptr};

// Announcements live where only the user can look, one small file per window.
QString AnnouncementFolder()
{
    const QString folder = UserTempFolder() + u"/windows"_s;
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw Lum::EFileError(
            u"Cannot create the folder \"%1\": %2"_s.arg(folder, QString::fromLocal8Bit(strerror(errno))));
    return folder;
}

bool ProcessRuns(qint64 pid)
{
    // For kill(), 0 and negative numbers mean process groups, and a number above INT_MAX would be
    // cut by the cast.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    // Signal 0 sends nothing and only checks the target; EPERM means that the process exists but
    // may not be signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Orders announcements across programs; within one program two activations in the same
// millisecond still keep their order.
qint64 NextOrder()
{
    static std::mutex lock;
    static qint64 last = 0;
    std::lock_guard<std::mutex> guard(lock);
    // The result rises even when the clock stands still or is set back: after 5000, a clock at
    // 5000 gives 5001, and one at 4000 then gives 5002.
    last = std::max(last + 1, QDateTime::currentMSecsSinceEpoch());
    return last;
}

// Virtual-key codes and the Qt keys they stand for (letters and digits are mapped apart).
struct TKeyPair
{
    int VirtualKey;
    int QtKey;
};

// Several codes may share a Qt key, as the general, left and right Shift do, so the table cannot
// be read backwards without loss.
constexpr TKeyPair kKeys[] = {
    {0x08, Qt::Key_Backspace}, {0x09, Qt::Key_Tab},     {0x0D, Qt::Key_Return},     {0x10, Qt::Key_Shift},
    {0x11, Qt::Key_Control},   {0x12, Qt::Key_Alt},     {0x13, Qt::Key_Pause},      {0x14, Qt::Key_CapsLock},
    {0x1B, Qt::Key_Escape},    {0x20, Qt::Key_Space},   {0x21, Qt::Key_PageUp},     {0x22, Qt::Key_PageDown},
    {0x23, Qt::Key_End},       {0x24, Qt::Key_Home},    {0x25, Qt::Key_Left},       {0x26, Qt::Key_Up},
    {0x27, Qt::Key_Right},     {0x28, Qt::Key_Down},    {0x2C, Qt::Key_Print},      {0x2D, Qt::Key_Insert},
    {0x2E, Qt::Key_Delete},    {0x5B, Qt::Key_Meta},    {0x5C, Qt::Key_Meta},       {0x5D, Qt::Key_Menu},
    {0x6A, Qt::Key_Asterisk},  {0x6B, Qt::Key_Plus},    {0x6D, Qt::Key_Minus},      {0x6E, Qt::Key_Period},
    {0x6F, Qt::Key_Slash},     {0x90, Qt::Key_NumLock}, {0x91, Qt::Key_ScrollLock}, {0xA0, Qt::Key_Shift},
    {0xA1, Qt::Key_Shift},     {0xA2, Qt::Key_Control}, {0xA3, Qt::Key_Control},    {0xA4, Qt::Key_Alt},
    {0xA5, Qt::Key_Alt},
};

} // namespace

TLumForm::~TLumForm() = default;
TLumDesktop::~TLumDesktop() = default;

void InstallDesktop(TLumDesktop *desktop)
{
    g_desktop = desktop;
}

TLumDesktop *Desktop()
{
    return g_desktop;
}

// Keeps the desktop found now, so that the destructor ends the busy state on the same one even if
// another was installed meanwhile. That desktop must outlive this object. Nested objects make
// nested calls; nothing is counted here.
TLumBusyCursor::TLumBusyCursor()
    : m_desktop(Desktop())
{
    if (m_desktop)
        m_desktop->SetBusyCursor(true);
}

TLumBusyCursor::~TLumBusyCursor()
{
    if (m_desktop)
        m_desktop->SetBusyCursor(false);
}

int NearestMonitor(const QList<TLumMonitor> &monitors, const QRect &bounds)
{
    int best = 0;
    qint64 bestArea = 0;
    for (int i = 0; i < monitors.size(); ++i) {
        const QRect common = monitors[i].Bounds.intersected(bounds);
        // Widened before multiplying, since the product of two int sides can overflow. An empty
        // `bounds` shares no area with any monitor and falls through to the gap search.
        const qint64 area = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    if (bestArea > 0)
        return best;
    // Off every monitor: the one with the shortest gap to the rectangle.
    qint64 bestGap = -1;
    for (int i = 0; i < monitors.size(); ++i) {
        const QRect &m = monitors[i].Bounds;
        // The gap is 0 on an axis where the two overlap. A monitor spanning x 0 to 1919 and a
        // rectangle starting at x 2000 give dx = 81; with dy = 0 the gap is 6561. The squared
        // distance is enough for comparing, and on a tie the earlier monitor stays.
        const qint64 dx = std::max({0, m.left() - bounds.right(), bounds.left() - m.right()});
        const qint64 dy = std::max({0, m.top() - bounds.bottom(), bounds.top() - m.bottom()});
        const qint64 gap = dx * dx + dy * dy;
        if (bestGap < 0 || gap < bestGap) {
            bestGap = gap;
            best = i;
        }
    }
    return best;
}

int VirtualKeyToQtKey(int virtualKey)
{
    // Qt::Key uses the same ASCII values for digits and capital letters, so the code passes
    // unchanged.
    if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z'))
        return virtualKey;
    // Number pad digits become plain digits: 0x65 gives Qt::Key_5, and that it came from the pad
    // is lost.
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        return Qt::Key_0 + (virtualKey - 0x60);
    // The range covers F1 to F24, which are consecutive in Qt as well: 0x74 gives F5.
    if (virtualKey >= 0x70 && virtualKey <= 0x87)
        return Qt::Key_F1 + (virtualKey - 0x70);
    for (const TKeyPair &pair : kKeys) {
        if (pair.VirtualKey == virtualKey)
            return pair.QtKey;
    }
    return 0;
}

int VirtualKeyModifier(int virtualKey)
{
    // Going through the Qt key covers the left and right variants too: 0xA2 becomes Key_Control
    // and then ControlModifier.
    switch (VirtualKeyToQtKey(virtualKey)) {
    case Qt::Key_Shift:
        return Qt::ShiftModifier;
    case Qt::Key_Control:
        return Qt::ControlModifier;
    case Qt::Key_Alt:
        return Qt::AltModifier;
    case Qt::Key_Meta:
        return Qt::MetaModifier;
    default:
        return 0;
    }
}

// ---- Announcements

TLumWindowAnnouncement::TLumWindowAnnouncement(const QString &className, const QString &caption,
                                               const QString &endpoint)
{
    // Counts the announcements of this process; with the pid it makes the file name unique, so the
    // third one of process 812 is "812-3.window".
    static std::atomic<int> serial{0};
    m_entry.ProcessId = ::getpid();
    m_entry.ClassName = className;
    m_entry.Caption = caption;
    m_entry.Endpoint = endpoint;
    m_file = AnnouncementFolder() + u"/%1-%2.window"_s.arg(m_entry.ProcessId).arg(++serial);
    // A fresh number puts a new window at the top of the list from its first write.
    m_order = NextOrder();
    Write();
}

TLumWindowAnnouncement::~TLumWindowAnnouncement()
{
    QFile::remove(m_file);
}

void TLumWindowAnnouncement::SetCaption(const QString &caption)
{
    // The order number stays, so a new caption does not move the window in the list.
    m_entry.Caption = caption;
    Write();
}

void TLumWindowAnnouncement::BringToTop()
{
    m_order = NextOrder();
    Write();
}

void TLumWindowAnnouncement::Write()
{
    const QJsonObject object{{u"pid"_s, m_entry.ProcessId},
                             {u"class"_s, m_entry.ClassName},
                             {u"caption"_s, m_entry.Caption},
                             {u"endpoint"_s, m_entry.Endpoint},
                             {u"order"_s, m_order}};
    // Readers in other programs must never see half an announcement.
    QSaveFile file(m_file);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 || !file.commit())
        throw Lum::EFileError(u"Cannot write the file \"%1\": %2"_s.arg(m_file, file.errorString()));
}

QList<TLumWindowEntry> AnnouncedWindows()
{
    QString folder;
    try {
        folder = AnnouncementFolder();
    } catch (const Lum::ELumError &) {
        return {};
    }
    QList<std::pair<qint64, TLumWindowEntry>> found;
    const QStringList names = QDir(folder).entryList({u"*.window"_s}, QDir::Files);
    for (const QString &name : names) {
        const QString path = folder + u'/' + name;
        QFile file(path);
        // A window may close between the listing and this open; its file is then simply passed
        // over.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
        TLumWindowEntry entry;
        entry.ProcessId = object.value(u"pid"_s).toInteger();
        entry.ClassName = object.value(u"class"_s).toString();
        entry.Caption = object.value(u"caption"_s).toString();
        entry.Endpoint = object.value(u"endpoint"_s).toString();
        // Text that is not valid JSON gives an empty object and so pid 0, which means that a
        // damaged file is deleted here as well.
        if (!ProcessRuns(entry.ProcessId)) {
            file.remove();
            continue;
        }
        found.append({object.value(u"order"_s).toInteger(), entry});
    }
    // Highest order number first; entries with equal numbers keep the order of the folder listing.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<TLumWindowEntry> windows;
    windows.reserve(found.size());
    for (const auto &item : std::as_const(found))
        windows.append(item.second);
    return windows;
}

} // namespace LumPlatform
