/*
 * Drives the ribbon, its galleries and its backstage through their public calls and checks the
 * widget state that results. Tests that need a window build a fresh TRibbonWindow, take their
 * actions from MakeAction and watch signals through Count. Most gallery tests create a gallery on
 * its own and record its clicks in TClicks. Where positions, sizes or a popup's look matter, the
 * widget is shown and pending events are processed before anything is measured.
 */
#include "LumRibbon.h"

#include "LumGlyphs.h"
#include "LumTestScreens.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QStandardItemModel>
#include <QTabBar>
#include <QToolButton>

#include <gtest/gtest.h>
#include <memory>

using namespace Lum;

namespace {

// The owner deletes the action. The object name matters beyond lookup, because the ribbon derives
// a button's name from it: "actLarge" becomes "btnactLarge".
QAction *MakeAction(QObject *owner, const QString &name, const QString &caption)
{
    auto *action = new QAction(LumGlyphIcon(TLumGlyph::gMessage), caption, owner);
    action->setObjectName(name);
    return action;
}

// A window with a ribbon of two ordinary tabs and one contextual tab.
struct TRibbonWindow
{
    QMainWindow Window;
    TLumRibbon *Ribbon = nullptr;
    TLumRibbonTab *Home = nullptr;
    TLumRibbonTab *View = nullptr;
    TLumRibbonTab *Search = nullptr;

    TRibbonWindow()
    {
        Ribbon = new TLumRibbon(&Window);
        Window.setMenuWidget(Ribbon);
        Window.setCentralWidget(new QLabel(QStringLiteral("content")));
        Window.resize(800, 500);
        // The context is added before the tab that refers to it by name. Home is the first tab
        // added, and the tests expect it to be the active one at the start.
        Ribbon->AddContext(QStringLiteral("SearchTools"), QStringLiteral("Search Tools"), Qt::darkYellow);
        Home = Ribbon->AddTab(QStringLiteral("Home"), QStringLiteral("rtHome"));
        View = Ribbon->AddTab(QStringLiteral("View"), QStringLiteral("rtView"));
        Search = Ribbon->AddContextTab(QStringLiteral("SearchTools"), QStringLiteral("Search"),
                                       QStringLiteral("rtSearch"));
    }
};

// Counts a signal's emissions (the test programs do not link Qt Test).
template<typename TSender, typename TSignal> std::shared_ptr<int> Count(TSender *sender, TSignal signal)
{
    // The caller and the connected lambda share the counter, so it stays valid for as long as the
    // connection does, even after the caller's pointer is gone.
    auto count = std::make_shared<int>(0);
    // The lambda takes no parameters, which lets it serve signals with any arguments, since Qt
    // drops the surplus ones.
    QObject::connect(sender, signal, [count] { ++*count; });
    return count;
}

// The rows and tags a gallery reports.
struct TClicks
{
    QList<int> Rows;
    QList<QVariant> Tags;

    explicit TClicks(TLumRibbonGallery *gallery)
    {
        // The lambda holds this object's address, so a TClicks must not be copied or moved, and
        // must outlive the last click it is to record.
        QObject::connect(gallery, &TLumRibbonGallery::ItemClicked, [this](int row, const QVariant &tag) {
            Rows.append(row);
            Tags.append(tag);
        });
    }
};

} // namespace

// Contextual tabs are hidden until their context shows; a hidden context takes its tab away from
// the active place, and activating a context shows it and selects its tab.
TEST(LumRibbonTest, ContextTabsFollowTheirContext)
{
    TRibbonWindow w;
    EXPECT_FALSE(w.Ribbon->ContextVisible(QStringLiteral("SearchTools")));
    EXPECT_TRUE(w.Ribbon->TabVisible(w.Home));
    EXPECT_FALSE(w.Ribbon->TabVisible(w.Search));
    EXPECT_EQ(w.Ribbon->ContextCaption(QStringLiteral("SearchTools")), QStringLiteral("Search Tools"));
    EXPECT_EQ(w.Search->Context(), QStringLiteral("SearchTools"));

    // A hidden tab cannot be made the active one.
    w.Ribbon->SetActiveTab(w.Search);
    EXPECT_EQ(w.Ribbon->ActiveTab(), w.Home);

    // Connected after the refused SetActiveTab, so the count covers the activation alone: showing
    // the context and selecting its tab together report one change.
    auto changed = Count(w.Ribbon, &TLumRibbon::ActiveTabChanged);
    w.Ribbon->ActivateContext(QStringLiteral("SearchTools"));
    EXPECT_TRUE(w.Ribbon->TabVisible(w.Search));
    EXPECT_EQ(w.Ribbon->ActiveTab(), w.Search);
    EXPECT_EQ(*changed, 1);

    w.Ribbon->SetContextVisible(QStringLiteral("SearchTools"), false);
    EXPECT_FALSE(w.Ribbon->TabVisible(w.Search));
    EXPECT_NE(w.Ribbon->ActiveTab(), w.Search);
    // Which tab takes over is left open; the rule checked is that it is a visible one.
    EXPECT_TRUE(w.Ribbon->TabVisible(w.Ribbon->ActiveTab()));

    // The tab bar shows the tab captions in order.
    ASSERT_EQ(w.Ribbon->TabBar()->count(), 3);
    EXPECT_EQ(w.Ribbon->TabBar()->tabText(0), QStringLiteral("Home"));
    EXPECT_EQ(w.Ribbon->Tab(QStringLiteral("View")), w.View);
}

// Groups stack small buttons three to a column, a large button starts a new run, and buttons show
// the window's actions (triggering a button triggers the action), with their drop-down menus.
TEST(LumRibbonTest, GroupsHoldButtonsOfTheWindowsActions)
{
    TRibbonWindow w;
    TLumRibbonGroup *group = w.Home->AddGroup(QStringLiteral("Manage"), QStringLiteral("rgManage"));
    EXPECT_EQ(w.Home->Group(QStringLiteral("Manage")), group);
    QAction *large = MakeAction(&w.Window, QStringLiteral("actLarge"), QStringLiteral("Large"));
    auto *menu = new QMenu(&w.Window);
    menu->addAction(MakeAction(&w.Window, QStringLiteral("actSub"), QStringLiteral("Sub")));
    // MenuButtonPopup keeps the menu on a separate arrow, so the click on the button further down
    // triggers the action and does not open the menu.
    QToolButton *largeButton = group->AddLargeButton(large, menu, QToolButton::MenuButtonPopup);
    QList<QToolButton *> small;
    for (int i = 0; i < 4; ++i)
        small.append(group->AddSmallButton(
            MakeAction(&w.Window, QStringLiteral("actSmall%1").arg(i), QStringLiteral("S%1").arg(i))));
    QAction *corner = MakeAction(&w.Window, QStringLiteral("actCorner"), QStringLiteral("Options"));
    QToolButton *cornerButton = group->SetCaptionButton(corner);
    // The buttons get their final positions from the layout, so the window is shown and its events
    // processed before x and y are compared.
    w.Window.show();
    QApplication::processEvents();

    EXPECT_EQ(largeButton->menu(), menu);
    EXPECT_EQ(largeButton->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(largeButton->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(largeButton->objectName(), QStringLiteral("btnactLarge"));
    // Three small buttons share a column, the fourth starts the next one.
    EXPECT_EQ(small[0]->x(), small[2]->x());
    EXPECT_LT(small[0]->y(), small[1]->y());
    EXPECT_LT(small[1]->y(), small[2]->y());
    // x and y are relative to the parent widget, so these comparisons hold a meaning only while
    // the buttons share a parent.
    EXPECT_GT(small[3]->x(), small[0]->x());
    EXPECT_GT(small[0]->x(), largeButton->x());
    EXPECT_EQ(group->CaptionButton(), cornerButton);

    // The counter sits on the action, not the button, which proves that the click travels through
    // to the window's own action.
    auto triggered = Count(corner, &QAction::triggered);
    cornerButton->click();
    EXPECT_EQ(*triggered, 1);
    auto largeTriggered = Count(large, &QAction::triggered);
    largeButton->click();
    EXPECT_EQ(*largeTriggered, 1);
}

// Entries keep their group and tag; the strip lists them group after group; empty groups go.
TEST(LumRibbonTest, GalleryGroupsAndTags)
{
    TLumRibbonGallery gallery(QStringLiteral("galTest"));
    const int email = gallery.AddGroup(QStringLiteral("Email Sources"));
    const int help = gallery.AddGroup(QStringLiteral("Help Desk Sources"));
    const int local = gallery.AddGroup(QStringLiteral("Local Sources"));
    // Entries are added with the two groups mixed, so the order of the rows has to come from the
    // groups and not from the calls.
    gallery.AddItem(local, QStringLiteral("Mbox"), LumGlyphIcon(TLumGlyph::gMailStore), 14);
    gallery.AddItem(email, QStringLiteral("Thunderbird"), LumGlyphIcon(TLumGlyph::gMailStore), 3);
    gallery.AddItem(local, QStringLiteral("Dbx"), LumGlyphIcon(TLumGlyph::gMailStore), 15);
    gallery.AddItem(email, QStringLiteral("Eudora"), LumGlyphIcon(TLumGlyph::gMailStore), 5);
    // This group stays without entries to give RemoveEmptyGroups something to remove.
    Q_UNUSED(help);

    struct TRow
    {
        const char *Caption;
        int Tag;
        int Group;
    };
    // Mbox is added first but lands in row 2, because both email entries belong to an earlier
    // group. Within a group the order of adding holds: Mbox before Dbx.
    const TRow expected[] = {{"Thunderbird", 3, 0}, {"Eudora", 5, 0}, {"Mbox", 14, 2}, {"Dbx", 15, 2}};
    ASSERT_EQ(gallery.ItemCount(), 4);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(gallery.ItemCaption(r), QString::fromLatin1(expected[r].Caption)) << r;
        EXPECT_EQ(gallery.ItemTag(r).toInt(), expected[r].Tag) << r;
        // The tag is also stored in the model under Qt::UserRole, so code that reads the model
        // directly sees the same value as ItemTag.
        EXPECT_EQ(gallery.Model()->item(r)->data(Qt::UserRole).toInt(), expected[r].Tag) << r;
        EXPECT_EQ(gallery.ItemGroup(r), expected[r].Group) << r;
    }

    gallery.RemoveEmptyGroups();
    ASSERT_EQ(gallery.GroupCount(), 2);
    EXPECT_EQ(gallery.GroupCaption(0), QStringLiteral("Email Sources"));
    EXPECT_EQ(gallery.GroupCaption(1), QStringLiteral("Local Sources"));
    // Removing the middle group moves "Local Sources" from index 2 to 1, and its entries follow.
    // An index returned earlier by AddGroup, such as local, is out of date from here on.
    EXPECT_EQ(gallery.ItemGroup(2), 1);
    EXPECT_EQ(gallery.ItemGroup(0), 0);

    gallery.Clear();
    EXPECT_EQ(gallery.ItemCount(), 0);
    EXPECT_EQ(gallery.GroupCount(), 0);
    EXPECT_EQ(gallery.SelectedRow(), -1);
}

// A checkable gallery keeps the entry chosen; a command gallery only reports the click. The
// selection follows an entry inserted before it.
TEST(LumRibbonTest, GallerySelection)
{
    struct TCase
    {
        bool Checkable;
        int SelectedAfterClick;
    };
    // The same click on row 1 is tried in both modes: the checkable gallery then reports row 1 as
    // selected, the other one stays at -1.
    for (const TCase c : {TCase{true, 1}, TCase{false, -1}}) {
        TLumRibbonGallery gallery(QStringLiteral("galTest"));
        gallery.SetCheckable(c.Checkable);
        const int g = gallery.AddGroup(QStringLiteral("Save As"));
        gallery.AddItem(g, QStringLiteral("EML"), QIcon(), 1);
        gallery.AddItem(g, QStringLiteral("PDF"), QIcon(), 2);
        TClicks clicked(&gallery);
        gallery.ClickItem(1);
        ASSERT_EQ(clicked.Rows.size(), 1);
        EXPECT_EQ(clicked.Rows[0], 1);
        EXPECT_EQ(clicked.Tags[0].toInt(), 2);
        EXPECT_EQ(gallery.SelectedRow(), c.SelectedAfterClick) << c.Checkable;
        // The gallery has two rows, 0 and 1, so 7 must be ignored without a signal.
        gallery.ClickItem(7);
        EXPECT_EQ(clicked.Rows.size(), 1) << "a row out of range is no click";
    }

    TLumRibbonGallery gallery(QStringLiteral("galSkins"));
    gallery.SetCheckable(true);
    // Group A stays empty at first, so Foggy starts in row 0 and can be pushed down later.
    const int first = gallery.AddGroup(QStringLiteral("A"));
    const int second = gallery.AddGroup(QStringLiteral("B"));
    gallery.AddItem(second, QStringLiteral("Foggy"), QIcon(), QStringLiteral("Foggy"));
    EXPECT_TRUE(gallery.SelectByTag(QStringLiteral("Foggy")));
    EXPECT_EQ(gallery.SelectedRow(), 0);
    // An entry of an earlier group goes before it.
    gallery.AddItem(first, QStringLiteral("Before"), QIcon(), QStringLiteral("Before"));
    // "Before" takes row 0 and moves Foggy to row 1. The selection belongs to the entry, so the
    // row number changes while the tag stays.
    EXPECT_EQ(gallery.SelectedRow(), 1);
    EXPECT_EQ(gallery.SelectedTag().toString(), QStringLiteral("Foggy"));
    // A tag that is not found also clears the selection; a caller that wants to keep the old one
    // must remember it first.
    EXPECT_FALSE(gallery.SelectByTag(QStringLiteral("Missing")));
    EXPECT_EQ(gallery.SelectedRow(), -1);
}

// The drop-down shows each group under its caption, and a click there is the gallery's click.
TEST(LumRibbonTest, GalleryDropDownShowsGroups)
{
    TLumRibbonGallery gallery(QStringLiteral("galTest"));
    gallery.SetCheckable(true);
    const int a = gallery.AddGroup(QStringLiteral("Email Sources"));
    const int b = gallery.AddGroup(QStringLiteral("Local Sources"));
    gallery.AddItem(a, QStringLiteral("Thunderbird"), LumGlyphIcon(TLumGlyph::gMailStore), 3);
    gallery.AddItem(b, QStringLiteral("Local Files"), LumGlyphIcon(TLumGlyph::gLocalFiles), 4);
    gallery.AddItem(b, QStringLiteral("Mbox"), LumGlyphIcon(TLumGlyph::gMailStore), 14);
    gallery.SelectByTag(14);

    QMenu *popup = gallery.PopupMenu();
    // popup() returns at once, unlike exec(), which would wait for the user and hold up the test.
    popup->popup(QPoint(0, 0));
    QApplication::processEvents();
    LumTest::SaveScreenshot(popup, QStringLiteral("ribbon-gallery-popup"));
    popup->close();
    QStringList headers;
    for (QLabel *label : popup->findChildren<QLabel *>(QStringLiteral("GalleryGroupHeader")))
        headers.append(label->text());
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Email Sources"), QStringLiteral("Local Sources")}));
    QList<QListView *> views = popup->findChildren<QListView *>();
    // One list view for each group, so a row in a view is not a row of the gallery: row 0 of the
    // second view is "Local Files", which is row 1 of the gallery.
    ASSERT_EQ(views.size(), 2);
    EXPECT_EQ(views[1]->model()->rowCount(), 2);
    // The selection made by tag 14 before the menu was opened shows up as the current entry of the
    // second view.
    EXPECT_EQ(views[1]->currentIndex().data().toString(), QStringLiteral("Mbox"));

    TClicks clicked(&gallery);
    // Emitting the view's signal stands in for a mouse click. The gallery has to translate the
    // view's row back to its own entry, here the one with tag 4.
    Q_EMIT views[1]->clicked(views[1]->model()->index(0, 0));
    ASSERT_EQ(clicked.Rows.size(), 1);
    EXPECT_EQ(clicked.Tags[0].toInt(), 4);
    EXPECT_EQ(gallery.SelectedTag().toInt(), 4);
}

// The backstage covers the whole window, follows its size, and closes by "back", by Esc and when
// one of its commands is chosen.
TEST(LumRibbonTest, BackstageCoversTheWindow)
{
    TRibbonWindow w;
    TLumRibbonBackstage *backstage = w.Ribbon->Backstage();
    TLumBackstageTab *info = backstage->AddTab(QStringLiteral("Info"), QStringLiteral("bvtsInfo"));
    TLumBackstageTab *help = backstage->AddTab(QStringLiteral("Help"), QStringLiteral("bvtsHelp"));
    QAction *command = MakeAction(&w.Window, QStringLiteral("actHelpTopics"), QStringLiteral("Help Topics"));
    QToolButton *commandButton = help->AddCommand(command, QStringLiteral("Opens the help."));
    // The first tab added is active without any call to SetActiveTab.
    EXPECT_EQ(backstage->ActiveTab(), info);
    backstage->SetActiveTab(help);
    EXPECT_EQ(backstage->ActiveTab(), help);
    w.Window.show();
    QApplication::processEvents();

    EXPECT_FALSE(w.Ribbon->BackstageVisible());
    w.Ribbon->ApplicationButton()->click();
    EXPECT_TRUE(w.Ribbon->BackstageVisible());
    // Equal to the window's whole rectangle, so the ribbon in the menu area is covered along with
    // the central widget.
    EXPECT_EQ(backstage->geometry(), w.Window.rect());
    LumTest::SaveScreenshot(&w.Window, QStringLiteral("ribbon-backstage"));
    w.Window.resize(900, 600);
    QApplication::processEvents();
    EXPECT_EQ(backstage->geometry(), w.Window.rect());

    auto triggered = Count(command, &QAction::triggered);
    // One click must do both: trigger the action and close the backstage.
    commandButton->click();
    EXPECT_EQ(*triggered, 1);
    EXPECT_FALSE(w.Ribbon->BackstageVisible());

    // Each way of closing needs the backstage open again, otherwise the check after it would pass
    // without testing anything.
    w.Ribbon->ShowBackstage();
    backstage->findChild<QToolButton *>(QStringLiteral("btnBackstageBack"))->click();
    EXPECT_FALSE(w.Ribbon->BackstageVisible());

    w.Ribbon->ShowBackstage();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key straight to the backstage, so the test does not depend on
    // keyboard focus, and the event may live on the stack.
    QApplication::sendEvent(backstage, &esc);
    EXPECT_FALSE(w.Ribbon->BackstageVisible());
}

// The quick-access bar shows actions, a drop-down one with its menu.
TEST(LumRibbonTest, QuickAccessBar)
{
    TRibbonWindow w;
    QAction *print = MakeAction(&w.Window, QStringLiteral("actPrint"), QStringLiteral("Print"));
    TLumRibbonGallery gallery(QStringLiteral("galSaveAs"));
    QToolButton *plain = w.Ribbon->AddQuickAccess(print);
    QToolButton *dropDown = w.Ribbon->AddQuickAccess(
        MakeAction(&w.Window, QStringLiteral("actSaveAs"), QStringLiteral("Save As")), gallery.PopupMenu());
    EXPECT_EQ(w.Ribbon->QuickAccessButtons(), (QList<QToolButton *>{plain, dropDown}));
    EXPECT_EQ(plain->defaultAction(), print);
    // PopupMenu is called a second time here and must return the same menu that was handed to the
    // button.
    EXPECT_EQ(dropDown->menu(), gallery.PopupMenu());
    // InstantPopup opens the menu on pressing, and the button's own action is not triggered in
    // that mode.
    EXPECT_EQ(dropDown->popupMode(), QToolButton::InstantPopup);
}

// Every picture is drawn at each size, and not blank.
TEST(LumRibbonTest, GlyphsAreDrawn)
{
    // Walks the enumeration by number, so it relies on the values from gNewMail to gExit having no
    // gaps; a glyph placed outside that range is not checked.
    for (int g = int(TLumGlyph::gNewMail); g <= int(TLumGlyph::gExit); ++g) {
        const QIcon icon = LumGlyphIcon(TLumGlyph(g));
        for (int size : {16, 32}) {
            const QImage image = icon.pixmap(size, size).toImage();
            ASSERT_FALSE(image.isNull()) << g;
            bool painted = false;
            // The image's own size sets the bounds, as a pixmap can differ from the size
            // requested. Both loops stop at the first pixel that is not fully transparent.
            for (int y = 0; y < image.height() && !painted; ++y)
                for (int x = 0; x < image.width() && !painted; ++x)
                    painted = qAlpha(image.pixel(x, y)) > 0;
            EXPECT_TRUE(painted) << "glyph " << g << " at " << size;
        }
    }
}
