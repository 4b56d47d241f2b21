/*
 * Checks the form helpers without a real screen: fake windows and a fake desktop record what is
 * asked of them, and the tests read the recorded fields directly. The fixture installs the fake
 * desktop before each of its tests, so helpers that need a list of forms, monitors or a key sink
 * get it from there. Placement tests go through a real ini file in a temporary folder and compare
 * both the file and the form afterwards. The window search tests stand apart from the fixture and
 * work on announcements kept under a scoped home folder.
 */
#include "uLumSubsForms.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"
#include "uLumSubsLists.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumPlatform::TLumForm;
using LumPlatform::TLumMonitor;
using LumPlatform::TLumWindowState;

namespace {

// A window as the windowing program would report it, recording what was done to it.
class TFakeForm : public TLumForm
{
public:
    // Pass false for hasWindow to get a form whose window does not exist yet; helpers are expected
    // to leave such a form alone.
    explicit TFakeForm(QRect bounds, bool hasWindow = true)
        : m_bounds(bounds)
        , m_normal(bounds)
        , m_hasWindow(hasWindow)
    {}

    bool HasWindow() const override { return m_hasWindow; }
    QRect Bounds() const override { return m_bounds; }
    // The normal bounds follow only while the state is wsNormal. A caller that wants both a normal
    // and a maximized rectangle must therefore set the normal one first, then the state, then the
    // maximized one.
    void SetBounds(const QRect &bounds) override
    {
        m_bounds = bounds;
        if (m_state == TLumWindowState::wsNormal)
            m_normal = bounds;
    }
    QRect NormalBounds() const override { return m_normal; }
    TLumWindowState WindowState() const override { return m_state; }
    // Records the state without resizing anything, so the bounds of a maximized form are whatever
    // the caller set explicitly.
    void SetWindowState(TLumWindowState state) override { m_state = state; }
    bool IsEnabled() const override { return m_enabled; }
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    void Show() override { m_visible = true; }
    void Activate() override { ++m_activations; }
    void NotifyActivation(bool active) override { m_active = active; }
    void SetUpdatesEnabled(bool enabled) override { m_updates = enabled; }
    void Repaint() override { ++m_repaints; }
    // Size and colour both tell which kind of grab was made: with the frame it is blue and full
    // size, without it white and 8 by 30 pixels smaller, so 200x100 gives 192x70.
    QImage Grab(bool withFrame) const override
    {
        const QSize size = withFrame ? m_bounds.size() : m_bounds.size() - QSize(8, 30);
        QImage image(size, QImage::Format_RGB32);
        image.fill(withFrame ? Qt::blue : Qt::white);
        return image;
    }

    QRect m_bounds;
    QRect m_normal;
    TLumWindowState m_state = TLumWindowState::wsNormal;
    bool m_hasWindow;
    bool m_enabled = true;
    bool m_visible = false;
    bool m_active = false;
    bool m_updates = true;
    int m_activations = 0;
    int m_repaints = 0;
};

// One call of SendKey. The defaulted comparison lets a whole recorded sequence be checked against
// an expected vector, order included.
struct TKeyEvent
{
    int key;
    int modifiers;
    bool pressed;
    bool operator==(const TKeyEvent &) const = default;
};

class TFakeDesktop : public LumPlatform::TLumDesktop
{
public:
    // Holds plain pointers to forms owned by the tests. A test that frees a form early must take
    // it off this list first, or the helpers would be handed a dangling pointer.
    QList<TLumForm *> TopLevelForms() const override { return m_forms; }
    TLumForm *MainForm() const override { return m_main; }
    // Each entry pairs the whole monitor with the area left beside its panel. The index in this
    // list is the monitor number used in the ini file: 0 covers x from 0 to 1919, 1 covers 1920 to
    // 3199.
    QList<TLumMonitor> Monitors() const override { return m_monitors; }
    void SetBusyCursor(bool busy) override { m_busy += busy ? 1 : -1; }
    void BringToFront() override { ++m_broughtToFront; }
    void ProcessPendingEvents() override { ++m_eventRuns; }
    void SendKey(int qtKey, int qtModifiers, bool pressed) override
    {
        m_keys.push_back({qtKey, qtModifiers, pressed});
    }

    QList<TLumForm *> m_forms;
    TLumForm *m_main = nullptr;
    // Two monitors side by side, each with a panel at the bottom.
    QList<TLumMonitor> m_monitors = {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                                     {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 984)}};
    // Goes up by one for busy and down by one for not busy, so 0 means the calls were balanced.
    int m_busy = 0;
    int m_broughtToFront = 0;
    int m_eventRuns = 0;
    std::vector<TKeyEvent> m_keys;
};

class LumSubsFormsTest : public testing::Test
{
protected:
    // The desktop is installed by pointer and belongs to the fixture, so TearDown has to uninstall
    // it before the fixture is destroyed.
    void SetUp() override { LumPlatform::InstallDesktop(&m_desktop); }
    void TearDown() override { LumPlatform::InstallDesktop(nullptr); }

    TFakeDesktop m_desktop;
};

} // namespace

TEST_F(LumSubsFormsTest, CenterChildKeepsItsSize)
{
    TFakeForm parent(QRect(100, 50, 801, 600));
    TFakeForm child(QRect(0, 0, 300, 201));
    CenterChildForm(&parent, &child);
    // Left is 100 + (801 - 300) / 2 = 350 and top is 50 + (600 - 201) / 2 = 249; the odd pixel is
    // dropped in both directions.
    EXPECT_EQ(child.Bounds(), QRect(350, 249, 300, 201));

    // A child larger than its parent: the halves truncate toward zero.
    TFakeForm big(QRect(0, 0, 900, 700));
    CenterChildForm(&parent, &big);
    EXPECT_EQ(big.Bounds(), QRect(100 + (801 - 900) / 2, 50 + (600 - 700) / 2, 900, 700));
    // -99 / 2 truncates to -49, giving 51. Rounding down would give -50 and a left edge of 50.
    EXPECT_EQ(big.Bounds().left(), 51);

    // A null parent or a null child makes the call do nothing; the child keeps its earlier
    // position.
    CenterChildForm(nullptr, &child);
    CenterChildForm(&parent, nullptr);
    EXPECT_EQ(child.Bounds(), QRect(350, 249, 300, 201));
}

TEST_F(LumSubsFormsTest, PseudoModalFormDisablesTheOthersUntilClosed)
{
    TFakeForm main(QRect(0, 0, 800, 600));
    TFakeForm other(QRect(10, 10, 300, 200));
    TFakeForm alreadyDisabled(QRect(20, 20, 300, 200));
    alreadyDisabled.m_enabled = false;
    TFakeForm progress(QRect(30, 30, 300, 100));
    // The form to be shown starts disabled, which proves that showing it enables it and does not
    // merely skip it while disabling the others.
    progress.m_enabled = false;
    m_desktop.m_forms = {&main, &other, &alreadyDisabled, &progress};
    m_desktop.m_main = &main;

    ShowModalNoPause(&progress);
    EXPECT_TRUE(progress.m_visible);
    EXPECT_TRUE(progress.m_enabled);
    EXPECT_TRUE(progress.m_active);
    EXPECT_EQ(progress.m_activations, 1);
    EXPECT_FALSE(main.m_enabled);
    EXPECT_FALSE(other.m_enabled);

    CloseModalNoPause(&progress);
    EXPECT_TRUE(main.m_enabled);
    EXPECT_TRUE(other.m_enabled);
    EXPECT_FALSE(alreadyDisabled.m_enabled); // it was not disabled by the pseudo-modal form
    EXPECT_FALSE(progress.m_active);
    // Closing hands activation back to the main form, so focus does not stay with the form that
    // went away.
    EXPECT_EQ(main.m_activations, 1);
    EXPECT_EQ(m_desktop.m_broughtToFront, 1);
    EXPECT_EQ(m_desktop.m_eventRuns, 1);
}

// Two shows are followed by a single close. The main form is already disabled when the second show
// runs, so the forms remembered from the first show must be kept and not replaced, or main and
// other would stay disabled.
TEST_F(LumSubsFormsTest, PseudoModalCloseSurvivesFormsThatWentAndASecondShow)
{
    TFakeForm main(QRect(0, 0, 800, 600));
    TFakeForm other(QRect(10, 10, 300, 200));
    TFakeForm first(QRect(30, 30, 300, 100));
    TFakeForm second(QRect(40, 40, 300, 100));
    auto closed = std::make_unique<TFakeForm>(QRect(50, 50, 10, 10));
    m_desktop.m_forms = {&main, &other, &first, &second, closed.get()};
    m_desktop.m_main = &main;

    ShowModalNoPause(&first);
    ShowModalNoPause(&second); // disables `first` as well
    EXPECT_FALSE(first.m_enabled);

    // A remembered form is closed and freed before the pseudo-modal form goes.
    m_desktop.m_forms.removeAll(closed.get());
    // The remembered pointer now dangles. Closing may touch a remembered form only if the desktop
    // still lists it.
    closed.reset();

    CloseModalNoPause(&second);
    EXPECT_TRUE(main.m_enabled);
    EXPECT_TRUE(other.m_enabled);
    EXPECT_TRUE(first.m_enabled);
}

TEST_F(LumSubsFormsTest, LockAndImages)
{
    TFakeForm control(QRect(0, 0, 200, 100));
    LockControl(&control, true);
    EXPECT_FALSE(control.m_updates);
    // Locking must not repaint; the one repaint comes with unlocking, to show what changed in
    // between.
    EXPECT_EQ(control.m_repaints, 0);
    LockControl(&control, false);
    EXPECT_TRUE(control.m_updates);
    EXPECT_EQ(control.m_repaints, 1);

    TFakeForm unborn(QRect(0, 0, 200, 100), false);
    LockControl(&unborn, true);
    EXPECT_TRUE(unborn.m_updates);
    LockControl(nullptr, true);

    const QImage client = Control2Bitmap(&control);
    EXPECT_EQ(client.size(), QSize(192, 70));
    EXPECT_TRUE(Control2Bitmap(nullptr).isNull());

    // Starts at 5x5 to show that the image is replaced by one of the control's full size, not
    // drawn into.
    QImage framed(5, 5, QImage::Format_RGB32);
    PrintControl(&control, &framed);
    EXPECT_EQ(framed.size(), QSize(200, 100));
    EXPECT_EQ(framed.pixelColor(0, 0), QColor(Qt::blue));
    PrintControl(nullptr, &framed);
    PrintControl(&control, nullptr);
    EXPECT_EQ(framed.size(), QSize(200, 100));
}

TEST_F(LumSubsFormsTest, KeyboardEvents)
{
    struct TCase
    {
        const char *name;
        int key;
        int second;
        std::vector<TKeyEvent> events;
    };
    // The first key is held around the second: press, press, release, release. The modifier is
    // still reported while the second key is released and is gone from its own release. A second
    // key of 0 means there is none, and an unknown first key suppresses the second one too.
    const TCase cases[] = {
        {"Ctrl+C",
         0x11,
         'C',
         {{Qt::Key_Control, Qt::ControlModifier, true},
          {Qt::Key_C, Qt::ControlModifier, true},
          {Qt::Key_C, Qt::ControlModifier, false},
          {Qt::Key_Control, 0, false}}},
        {"Shift+F10",
         0x10,
         0x79,
         {{Qt::Key_Shift, Qt::ShiftModifier, true},
          {Qt::Key_F10, Qt::ShiftModifier, true},
          {Qt::Key_F10, Qt::ShiftModifier, false},
          {Qt::Key_Shift, 0, false}}},
        {"Enter alone", 0x0D, 0, {{Qt::Key_Return, 0, true}, {Qt::Key_Return, 0, false}}},
        {"digit", '7', 0, {{Qt::Key_7, 0, true}, {Qt::Key_7, 0, false}}},
        {"no such key", 0xFF, 'C', {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        m_desktop.m_keys.clear();
        GenerateKeyboardEvent(c.key, c.second);
        EXPECT_EQ(m_desktop.m_keys, c.events);
    }
}

TEST_F(LumSubsFormsTest, PlacementRoundTripKeepsTheRestOfTheFile)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"Settings.ini"_s);
    LumTest::WriteFileBytes(ini, "[General]\r\nLanguage=en\r\n[FormPlacement]\r\nOther=kept\r\nLeft=1\r\n");

    TFakeForm form(QRect(2000, 100, 640, 480));
    form.SetWindowState(TLumWindowState::wsMaximized);
    // Assigned directly, so the normal bounds stay at 2000,100 with 640x480. Saving must write
    // those and not the maximized rectangle.
    form.m_bounds = QRect(1920, 0, 1280, 1024); // maximized on the second monitor
    SaveWindowStateToIni(ini, &form);

    EXPECT_EQ(IniReadStringDef(ini, u"General"_s, u"Language"_s, {}), u"en"_s);
    EXPECT_EQ(IniReadStringDef(ini, u"FormPlacement"_s, u"Other"_s, {}), u"kept"_s);
    EXPECT_EQ(IniReadIntegerDef(ini, u"FormPlacement"_s, u"Left"_s, -1), 2000);
    EXPECT_EQ(IniReadIntegerDef(ini, u"FormPlacement"_s, u"Top"_s, -1), 100);
    EXPECT_EQ(IniReadIntegerDef(ini, u"FormPlacement"_s, u"Width"_s, -1), 640);
    EXPECT_EQ(IniReadIntegerDef(ini, u"FormPlacement"_s, u"Height"_s, -1), 480);
    EXPECT_EQ(IniReadStringDef(ini, u"FormPlacement"_s, u"State"_s, {}), u"wsMaximized"_s);
    EXPECT_EQ(IniReadIntegerDef(ini, u"FormPlacement"_s, u"Monitor"_s, -1), 1);
    // The old Left=1 has been overwritten in place; a second Left line would leave the section
    // ambiguous.
    EXPECT_EQ(LumTest::ReadFileBytes(ini).count("Left="), 1);

    TFakeForm restored(QRect(10, 10, 100, 100));
    RestoreWindowsStateFromIni(ini, &restored);
    EXPECT_EQ(restored.WindowState(), TLumWindowState::wsMaximized);
    // The maximized form gets the whole monitor, 1024 high, and not the 984 left above the panel.
    // The normal bounds below must survive this, so they have to be applied before the state
    // changes.
    EXPECT_EQ(restored.Bounds(), QRect(1920, 0, 1280, 1024));
    EXPECT_EQ(restored.NormalBounds(), QRect(2000, 100, 640, 480));
}

TEST_F(LumSubsFormsTest, RestorePlacementCases)
{
    struct TCase
    {
        const char *name;
        QByteArray section;
        QRect bounds;
        TLumWindowState state;
    };
    const QRect start(10, 20, 300, 200);
    // Left=4000 lies beyond the last monitor, which ends at 3199, so the whole placement is
    // ignored, state included. With two monitors the valid numbers are 0 and 1, so Monitor=2 is
    // out of range and the form lands on the first. An unknown state name leaves the state normal
    // but still applies the bounds.
    const TCase cases[] = {
        {"normal", "Left=100\nTop=50\nWidth=640\nHeight=480\nState=wsNormal\n", QRect(100, 50, 640, 480),
         TLumWindowState::wsNormal},
        {"missing keys keep the current values", "Left=100\n", QRect(100, 20, 300, 200),
         TLumWindowState::wsNormal},
        {"on a monitor no longer attached", "Left=4000\nTop=0\nWidth=640\nHeight=480\nState=wsMaximized\n",
         start, TLumWindowState::wsNormal},
        {"maximized on monitor 1", "Left=2000\nTop=0\nWidth=640\nHeight=480\nState=wsMaximized\nMonitor=1\n",
         QRect(1920, 0, 1280, 1024), TLumWindowState::wsMaximized},
        {"maximized on a monitor number equal to the count",
         "Left=0\nTop=0\nWidth=640\nHeight=480\nState=wsMaximized\nMonitor=2\n", QRect(0, 0, 1920, 1080),
         TLumWindowState::wsMaximized},
        {"state name that is no state", "Left=100\nTop=50\nWidth=640\nHeight=480\nState=wsHuge\n",
         QRect(100, 50, 640, 480), TLumWindowState::wsNormal},
        {"minimized", "Left=100\nTop=50\nWidth=640\nHeight=480\nState=wsMinimized\n",
         QRect(100, 50, 640, 480), TLumWindowState::wsMinimized},
        {"no section", "", start, TLumWindowState::wsNormal},
    };
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"Settings.ini"_s);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        LumTest::WriteFileBytes(ini, c.section.isEmpty() ? QByteArray() : "[FormPlacement]\n" + c.section);
        // A fresh form for each case, so that values kept from the start rectangle cannot come
        // from the case before.
        TFakeForm form(start);
        RestoreWindowsStateFromIni(ini, &form);
        EXPECT_EQ(form.Bounds(), c.bounds);
        EXPECT_EQ(form.WindowState(), c.state);
    }
}

TEST_F(LumSubsFormsTest, WithoutDesktopNothingChanges)
{
    // Takes away the desktop that SetUp installed. The ini file holds a usable placement, so
    // unchanged bounds show that restoring needs the monitor list.
    LumPlatform::InstallDesktop(nullptr);
    QTemporaryDir dir;
    const QString ini = dir.filePath(u"Settings.ini"_s);
    LumTest::WriteFileBytes(ini, "[FormPlacement]\nLeft=100\nTop=50\nWidth=640\nHeight=480\n");
    TFakeForm form(QRect(1, 2, 3, 4));
    RestoreWindowsStateFromIni(ini, &form);
    ShowModalNoPause(&form);
    CloseModalNoPause(&form);
    GenerateKeyboardEvent(0x11, 'C');
    EXPECT_EQ(form.Bounds(), QRect(1, 2, 3, 4));
    EXPECT_FALSE(form.m_visible);
}

TEST_F(LumSubsFormsTest, SavingToAnUnwritableFileRaises)
{
    TFakeForm form(QRect(1, 2, 3, 4));
    // The folder does not exist, so the write fails, and the failure reaches the caller as an
    // exception instead of being swallowed.
    EXPECT_THROW(SaveWindowStateToIni(u"/no/such/folder/Settings.ini"_s, &form), EFileError);
}

TEST(LumSubsFormsWindows, FindWindowsOfTheSuitesPrograms)
{
    // Declared first and so destroyed last: the announcements are withdrawn while the scoped home
    // is still in place.
    LumTest::TScopedUserHome home;
    LumPlatform::TLumWindowAnnouncement quarnel(u"TQuarnelMain"_s, u"Quarnel - Inbox"_s, u"quarnel-1"_s);
    LumPlatform::TLumWindowAnnouncement config(u"TLumConfig"_s, u"Lumora Configuration"_s, u"config-1"_s);
    // The odd casing of class and caption is deliberate: both are compared without regard to case.
    LumPlatform::TLumWindowAnnouncement reader(u"tquarnelmain"_s, u"Message - QUARNEL"_s, u"quarnel-2"_s);

    auto endpoints = [](const QList<LumPlatform::TLumWindowEntry> &windows) {
        QStringList list;
        for (const auto &w : windows)
            list.append(w.Endpoint);
        return list;
    };
    // The most recently announced or activated first; the bottom-most one is found too.
    EXPECT_EQ(endpoints(FindWindowsPartial(u"TQuarnelMain"_s, u"quarnel"_s)),
              (QStringList{u"quarnel-2"_s, u"quarnel-1"_s}));
    quarnel.BringToTop();
    EXPECT_EQ(endpoints(FindWindowsPartial(u"TQuarnelMain"_s, u"quarnel"_s)),
              (QStringList{u"quarnel-1"_s, u"quarnel-2"_s}));
    // The caption match looks past the topmost window: quarnel-1 is in front but has no "Message"
    // in its caption.
    EXPECT_EQ(FindWindowPartial(u"TQuarnelMain"_s, u"Message"_s).Endpoint, u"quarnel-2"_s);
    // An empty caption text matches whatever the caption is, leaving the class as the only
    // condition.
    EXPECT_EQ(FindWindowPartial(u"TLumConfig"_s, u""_s).Caption, u"Lumora Configuration"_s);
    EXPECT_TRUE(FindWindowPartial(u"TQuarnel"_s, u"quarnel"_s).IsNull()); // the class must be equal
    EXPECT_TRUE(FindWindowPartial(u"TLumConfig"_s, u"Quarnel"_s).IsNull());

    // The new caption no longer contains "quarnel", so a search sees the current caption and not
    // the one first announced.
    reader.SetCaption(u"Message - Re: hello"_s);
    EXPECT_EQ(endpoints(FindWindowsPartial(u"TQuarnelMain"_s, u"quarnel"_s)), QStringList{u"quarnel-1"_s});
}

TEST(LumSubsFormsWindows, WindowsOfEndedProgramsAreDropped)
{
    LumTest::TScopedUserHome home;
    LumPlatform::TLumWindowAnnouncement live(u"TQuarnelMain"_s, u"Quarnel"_s, u"live"_s);
    // An announcement left behind by a program that ended without withdrawing it.
    const QString folder = home.Path() + u"/.cache/lumora-temp/windows"_s;
    const QString stale = folder + u"/999999999-1.window"_s;
    LumTest::WriteFileBytes(
        stale,
        R"({"pid":999999999,"class":"TQuarnelMain","caption":"Quarnel","endpoint":"gone","order":9e15})");
    // A file that cannot be parsed must neither break the search nor hide the live window.
    LumTest::WriteFileBytes(folder + u"/garbage.window"_s, "not json");

    const auto windows = FindWindowsPartial(u"TQuarnelMain"_s, u"Quarnel"_s);
    // Stops the test here on a wrong count, since the next line indexes the first entry.
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows[0].Endpoint, u"live"_s);
    // The search itself cleans up: both the stale and the unreadable file are deleted, not just
    // skipped.
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_FALSE(QFile::exists(folder + u"/garbage.window"_s));
}
