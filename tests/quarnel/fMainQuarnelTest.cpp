#include "fMainQuarnel.h"

#include "LumRibbon.h"
#include "LumTestPrompts.h"
#include "LumTestScreens.h"
#include "LumTestSupport.h"
#include "SidePageControl.h"
#include "VelSkinController.h"
#include "VelSkinHeader.h"
#include "fLoadingMessages.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <stdexcept>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QStringList GroupCaptions(TLumRibbonTab *tab)
{
    QStringList captions;
    for (TLumRibbonGroup *group : tab->Groups())
        captions.append(group->Caption());
    return captions;
}

QStringList ButtonCaptions(TLumRibbonGroup *group)
{
    QStringList captions;
    for (QToolButton *button : group->Buttons())
        captions.append(button->defaultAction()->text());
    return captions;
}

QStringList MenuCaptions(const QMenu *menu)
{
    QStringList captions;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            captions.append(action->text());
    return captions;
}

QMenu *ButtonMenu(TfrmMainQuarnel &w, const QString &actionName)
{
    for (QToolButton *button : w.findChildren<QToolButton *>())
        if (button->defaultAction() && button->defaultAction()->objectName() == actionName)
            return button->menu();
    return nullptr;
}

// The main window set up, shown at 1280x800 with the program's default skin.
class MainWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_skins.LoadSkin(QStringLiteral("Foggy"));
        Window.InitializeMainWindow();
        Window.resize(1280, 800);
        Window.show();
        QApplication::processEvents();
    }

    LumTest::TScopedUserHome m_home;
    TVelSkinController m_skins;

public:
    TfrmMainQuarnel Window;
};

} // namespace

// The ribbon's tabs, groups, commands and menus, with their captions as the program shows them.
TEST_F(MainWindowTest, RibbonHasItsTabsGroupsAndCommands)
{
    TLumRibbon *ribbon = Window.Ribbon();
    QStringList tabs;
    for (TLumRibbonTab *tab : ribbon->Tabs())
        tabs.append(tab->Caption());
    EXPECT_EQ(tabs, (QStringList{u"Home"_s, u"Export"_s, u"View"_s, u"Search"_s}));
    EXPECT_EQ(ribbon->ApplicationButton()->text(), u"File"_s);

    struct TTab
    {
        const char *Tab;
        QStringList Groups;
    };
    const TTab groups[] = {
        {"Home",
         {u"Email Source"_s, u"SMTP"_s, u"Default Client"_s, u"Images"_s, u"Save As"_s, u"Manage"_s,
          u"Navigation"_s, u"Print"_s}},
        {"Export", {u"Local Files"_s, u"Data"_s, u"Migrate"_s, u"Cloud"_s}},
        {"View", {u"Layout"_s, u"Text Size"_s, u"View"_s, u"Skin"_s, u"Help"_s}},
        {"Search", {u"Scope"_s, u"Refine"_s, u"Close"_s}},
    };
    for (const TTab &t : groups)
        EXPECT_EQ(GroupCaptions(ribbon->Tab(QString::fromLatin1(t.Tab))), t.Groups) << t.Tab;

    struct TGroup
    {
        const char *Tab;
        const char *Group;
        QStringList Buttons;
    };
    const TGroup buttons[] = {
        {"Home", "Email Source", {u"Connect"_s}},
        {"Home", "SMTP", {u"New"_s, u"Reply"_s, u"Forward"_s}},
        {"Home", "Default Client", {u"Open With.."_s, u"Attach To .."_s}},
        {"Home", "Images", {u"Download"_s}},
        {"Home", "Manage", {u"Copy To Folder"_s, u"Move To Folder"_s, u"Delete Messages"_s}},
        {"Home", "Navigation", {u"Bookmarks"_s}},
        {"Home", "Print", {u"Batch Print"_s}},
        {"Export", "Local Files", {u"Save As"_s, u"Compilation"_s}},
        {"Export", "Data", {u"Excel"_s, u"CSV"_s, u"Access"_s, u"XML"_s, u"TXT"_s, u"SQLite"_s}},
        {"Export", "Migrate", {u"Outlook"_s, u"Gmail"_s, u"Thunderbird"_s, u"Imap Server"_s}},
        {"Export", "Cloud", {u"CRM"_s, u"Amazon S3"_s}},
        {"View", "Layout", {u"Reading Pane"_s, u"Auxiliar Pane"_s}},
        {"View", "Text Size", {u"Text Size"_s}},
        {"View", "View", {u"Icon Size"_s}},
        {"View", "Help", {u"Help"_s}},
        {"Search", "Scope", {u"Cache"_s, u"Current Folder"_s, u"Subfolders"_s}},
        {"Search", "Close", {u"Close Search"_s}},
    };
    for (const TGroup &g : buttons) {
        TLumRibbonGroup *group = ribbon->Tab(QString::fromLatin1(g.Tab))->Group(QString::fromLatin1(g.Group));
        ASSERT_NE(group, nullptr) << g.Group;
        EXPECT_EQ(ButtonCaptions(group), g.Buttons) << g.Tab << "/" << g.Group;
    }

    struct TMenu
    {
        const char *Action;
        QStringList Entries;
    };
    const TMenu menus[] = {
        {"actConnect", {u"Setup"_s, u"Refresh Folders"_s}},
        {"actBookmarks", {u"Add Current"_s, u"Organize"_s}},
        {"actReadingPane", {u"Right"_s, u"Bottom"_s, u"Off"_s}},
        {"actAuxiliarPane", {u"Related Mail"_s}},
        {"actTextSize", {u"Increase Text Size"_s, u"Decrease Text Size"_s, u"Normal Text Size"_s}},
        {"actIconSize", {u"Large Icons"_s, u"Small Icons"_s, u"List"_s, u"Details"_s}},
    };
    for (const TMenu &m : menus) {
        QMenu *menu = ButtonMenu(Window, QString::fromLatin1(m.Action));
        ASSERT_NE(menu, nullptr) << m.Action;
        EXPECT_EQ(MenuCaptions(menu), m.Entries) << m.Action;
    }
    EXPECT_EQ(ButtonMenu(Window, u"actConnect"_s) != nullptr, true);
    EXPECT_EQ(Window.findChild<QToolButton *>(u"btnactConnect"_s)->popupMode(), QToolButton::MenuButtonPopup);

    // Menus outside the ribbon.
    EXPECT_EQ(MenuCaptions(Window.pmGrid),
              (QStringList{u"Add / Remove Columns ..."_s, u"Copy To Folder"_s, u"Move To Folder"_s,
                           u"Delete Messages"_s}));
    EXPECT_EQ(MenuCaptions(Window.pmViewer),
              (QStringList{u"Open Image"_s, u"Save Image"_s, u"Copy"_s, u"Copy Link"_s}));
    EXPECT_EQ(MenuCaptions(Window.pmAttachments), (QStringList{u"Open"_s, u"Save As..."_s}));

    // The SMTP group has its caption button; the galleries have their names.
    EXPECT_NE(ribbon->Tab(u"Home"_s)->Group(u"SMTP"_s)->CaptionButton(), nullptr);
    EXPECT_EQ(Window.galSource->Caption(), u"E-mail Source"_s);
    EXPECT_EQ(Window.galSkins->Caption(), u"Skin Chooser"_s);
    EXPECT_EQ(ribbon->ContextCaption(u"SearchTools"_s), u"Search Tools"_s);

    // Quick-access bar: "Print" and the "Save As" gallery.
    const QList<QToolButton *> quick = ribbon->QuickAccessButtons();
    ASSERT_EQ(quick.size(), 2);
    EXPECT_EQ(quick[0]->defaultAction()->text(), u"Print"_s);
    EXPECT_EQ(quick[1]->defaultAction()->text(), u"Save As"_s);
    EXPECT_EQ(quick[1]->menu(), Window.galSaveAs->PopupMenu());

    // Backstage: the "Help" page and its commands, in order.
    TLumRibbonBackstage *backstage = ribbon->Backstage();
    ASSERT_EQ(backstage->Tabs().size(), 1);
    EXPECT_EQ(backstage->ActiveTab()->Caption(), u"Help"_s);
    QStringList help;
    for (QToolButton *button : backstage->ActiveTab()->findChildren<QToolButton *>())
        help.append(button->defaultAction()->text());
    EXPECT_EQ(help,
              (QStringList{u"Quarnel Help"_s, u"Quarnel Home"_s, u"Online Support"_s, u"Options"_s,
                           u"Download Updates"_s}));
}

// The skin gallery lists the program's skins, each with its name as tag, the active one selected.
TEST_F(MainWindowTest, SkinGalleryListsTheSkins)
{
    const QStringList names = SkinNames();
    ASSERT_EQ(Window.galSkins->ItemCount(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Window.galSkins->ItemCaption(i), names[i]);
        EXPECT_EQ(Window.galSkins->ItemTag(i).toString(), names[i]);
    }
    EXPECT_EQ(Window.galSkins->SelectedTag().toString(), u"Foggy"_s);

    QStringList chosen;
    Window.OnSkinChosen = [&](const QString &name) { chosen.append(name); };
    Window.galSkins->ClickItem(1);
    EXPECT_EQ(chosen, QStringList{names[1]});
    EXPECT_EQ(Window.galSkins->SelectedTag().toString(), names[1]);

    // While a command runs the choice is refused and the skin in use stays selected.
    Window.ExecuteCommand([&] { Window.galSkins->ClickItem(2); });
    EXPECT_EQ(chosen, QStringList{names[1]});
    EXPECT_EQ(Window.galSkins->SelectedTag().toString(), u"Foggy"_s);
}

// Commands whose work comes later are there but off; what works now is on.
TEST_F(MainWindowTest, CommandsOnAndOff)
{
    const char *const on[]
        = {"actExit",        "actReadingPaneRight", "actReadingPaneBottom", "actReadingPaneOff",
           "actRelatedMail", "actCloseSearch",      "actReadingPane",       "actTextSize"};
    const char *const off[] = {"actConnect",
                               "actSetup",
                               "actNew",
                               "actReply",
                               "actForward",
                               "actOpenWith",
                               "actDownloadImages",
                               "actCopyToFolder",
                               "actDeleteMessages",
                               "actBatchPrint",
                               "actPrint",
                               "actQuarnelHelp",
                               "actDownloadUpdates",
                               "actOptions",
                               "actHelp",
                               "actIncreaseTextSize",
                               "actSubfolders",
                               "actExcel",
                               "actBack"};
    for (const char *name : on) {
        QAction *action = Window.Command(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_TRUE(action->isEnabled()) << name;
    }
    for (const char *name : off) {
        QAction *action = Window.Command(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_FALSE(action->isEnabled()) << name;
    }
    // The scope "Cache" is pressed; "Subfolders" released.
    EXPECT_TRUE(Window.Command(u"actScopeCache"_s)->isChecked());
    EXPECT_FALSE(Window.Command(u"actScopeCurrentFolder"_s)->isChecked());
}

// The state the set-up leaves: "Home" active, contexts hidden, side pane closed, first pages.
TEST_F(MainWindowTest, SetUpState)
{
    EXPECT_EQ(Window.windowTitle(), u"Quarnel"_s);
    EXPECT_EQ(Window.Ribbon()->ActiveTab()->Caption(), u"Home"_s);
    EXPECT_FALSE(Window.Ribbon()->TabVisible(Window.Ribbon()->Tab(u"Search"_s)));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Window.ContextArray()[i]);
    // The side pane is closed to its tabs, not hidden.
    EXPECT_TRUE(Window.pcSide->isVisible());
    EXPECT_EQ(Window.pcSide->ActivePageIndex(), -1);
    EXPECT_EQ(Window.pcSide->MinSize(), 25);
    EXPECT_EQ(Window.pcSide->State().Size(), Window.pcSide->MinSize());
    EXPECT_LT(Window.pcSide->width(), 40);
    EXPECT_FALSE(Window.tsRelated->isVisible());
    EXPECT_FALSE(Window.splSide->isVisible());
    EXPECT_FALSE(Window.Command(u"actRelatedMail"_s)->isChecked());
    EXPECT_EQ(Window.ActiveMessagesList(), mlMessages);
    EXPECT_EQ(Window.pcMessages->currentWidget()->objectName(), u"tsMessages"_s);
    EXPECT_EQ(Window.pcDetails->currentIndex(), 0);
    EXPECT_EQ(Window.pcFolders->currentWidget(), Window.tsFoldersEmail);
    EXPECT_TRUE(Window.Command(u"actReadingPaneBottom"_s)->isChecked());

    // A second set-up (the show-yourself event before the first activation) changes nothing.
    Window.Ribbon()->SetActiveTab(Window.Ribbon()->Tab(u"View"_s));
    Window.InitializeMainWindow();
    EXPECT_EQ(Window.Ribbon()->ActiveTab()->Caption(), u"View"_s);
}

// Listing pages carry their list's tag and show no tabs; so do the folder and detail pages.
TEST_F(MainWindowTest, PanesAndPages)
{
    struct TPage
    {
        const char *Name;
        const char *Caption;
        int Tag;
    };
    const TPage pages[] = {{"tsMessages", "Messages", 0},
                           {"tsExplorer", "Explorer", 1},
                           {"tsSearch", "Search Results", 2},
                           {"tsHide", "tsHide", -1}};
    ASSERT_EQ(Window.pcMessages->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Window.pcMessages->widget(i)->objectName(), QString::fromLatin1(pages[i].Name));
        EXPECT_EQ(Window.pcMessages->tabText(i), QString::fromLatin1(pages[i].Caption));
        EXPECT_EQ(Window.pcMessages->widget(i)->property("Tag").toInt(), pages[i].Tag);
    }
    EXPECT_FALSE(Window.pcMessages->tabBar()->isVisible());
    EXPECT_FALSE(Window.pcDetails->tabBar()->isVisible());
    EXPECT_FALSE(Window.pcFolders->tabBar()->isVisible());

    for (TMessagesList list : {mlSearch, mlExplorer, mlMessages}) {
        Window.ShowMessagesList(list);
        EXPECT_EQ(Window.ActiveMessagesList(), list);
        EXPECT_EQ(Window.pcMessages->currentWidget()->property("Tag").toInt(), int(list));
    }

    // The grids have the message columns; the technical ones are hidden.
    const QStringList captions = MailGridColumnCaptions();
    ASSERT_EQ(captions.size(), 16);
    EXPECT_EQ(captions[5], u"From Name"_s);
    EXPECT_EQ(captions[9], u"Subject"_s);
    EXPECT_EQ(captions[10], u"Date"_s);
    for (QTableView *grid : {Window.gridMessages, Window.gridSearch}) {
        ASSERT_EQ(grid->model()->columnCount(), 16);
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(grid->isColumnHidden(c), !MailGridColumnShown(c)) << c;
    }

    // The tab control above the detail pages switches them.
    QStringList details;
    for (int i = 0; i < Window.tcDetails->count(); ++i)
        details.append(Window.tcDetails->tabText(i));
    EXPECT_EQ(details, (QStringList{u"Message"_s, u"Headers"_s, u"Info"_s}));
    Window.tcDetails->setCurrentIndex(2);
    EXPECT_EQ(Window.pcDetails->currentWidget(), Window.vgInfo);
    ASSERT_EQ(Window.vgInfo->topLevelItemCount(), 21);
    EXPECT_EQ(Window.vgInfo->topLevelItem(0)->text(0), u"Originating IP"_s);
    EXPECT_EQ(Window.vgInfo->topLevelItem(20)->text(0), u"UniqueId"_s);
    EXPECT_TRUE(Window.hvMessage->isReadOnly());

    // "Close Search" hides the search context.
    Window.Ribbon()->ActivateContext(u"SearchTools"_s);
    Window.Command(u"actCloseSearch"_s)->trigger();
    EXPECT_FALSE(Window.Ribbon()->ContextVisible(u"SearchTools"_s));
}

TEST_F(MainWindowTest, StatusBarPanels)
{
    const char *const texts[] = {"", "Source Not Connected", "", "0 Msgs", "0.00 MB", "0 Pending", "", "INS"};
    for (int i = 0; i < TfrmMainQuarnel::StatusPanelCount; ++i) {
        ASSERT_NE(Window.StatusPanel(i), nullptr) << i;
        EXPECT_EQ(Window.StatusPanel(i)->text(), QString::fromLatin1(texts[i])) << i;
        EXPECT_TRUE(Window.StatusPanel(i)->isVisible()) << i;
    }
    EXPECT_FALSE(Window.StatusPanel(2)->pixmap().isNull()) << "the lamps";
    EXPECT_EQ(Window.StatusPanel(1)->palette().color(QPalette::WindowText), QColor(174, 0, 0));
    EXPECT_EQ(Window.StatusPanel(TfrmMainQuarnel::StatusPanelCount), nullptr);
}

// The layout rule of the centre panel, as a table.
TEST(QuarnelLayoutTest, ReadingPaneRule)
{
    struct TCase
    {
        TReadingPane Pane;
        int Width, Height;
        bool DetailVisible, SideBySide;
        int ListExtent;
    };
    const TCase cases[] = {
        {rpDown, 1000, 600, true, false, 300}, {rpDown, 1000, 601, true, false, 300},
        {rpRight, 1000, 600, true, true, 480}, {rpRight, 1001, 600, true, true, 480},
        {rpRight, 30, 600, true, true, 0},     {rpOff, 1000, 600, false, false, 600},
        {rpDown, -5, -5, true, false, 0},
    };
    for (const TCase &c : cases) {
        const TReadingPaneLayout layout = ReadingPaneLayout(c.Pane, QSize(c.Width, c.Height));
        EXPECT_EQ(layout.DetailVisible, c.DetailVisible) << int(c.Pane) << " " << c.Width << "x" << c.Height;
        EXPECT_EQ(layout.SideBySide, c.SideBySide) << int(c.Pane);
        EXPECT_EQ(layout.ListExtent, c.ListExtent) << int(c.Pane) << " " << c.Width << "x" << c.Height;
        EXPECT_EQ(layout.SplitterWidth, 4);
    }
    struct TValue
    {
        int Value;
        TReadingPane Pane;
    };
    for (const TValue v :
         {TValue{0, rpDown}, TValue{1, rpRight}, TValue{2, rpOff}, TValue{3, rpDown}, TValue{-1, rpDown}})
        EXPECT_EQ(ReadingPaneFromInt(v.Value), v.Pane) << v.Value;
}

// Each "Reading Pane" entry lays the window out and stays pressed; a resize keeps the rule.
TEST_F(MainWindowTest, ReadingPaneLayouts)
{
    struct TCase
    {
        const char *Action;
        TReadingPane Pane;
        Qt::Orientation Orientation;
        bool DetailVisible;
        const char *Screenshot;
    };
    const TCase cases[] = {
        {"actReadingPaneRight", rpRight, Qt::Horizontal, true, "quarnel-main-reading-right"},
        {"actReadingPaneOff", rpOff, Qt::Vertical, false, "quarnel-main-reading-off"},
        {"actReadingPaneBottom", rpDown, Qt::Vertical, true, "quarnel-main-reading-down"},
    };
    for (const TCase &c : cases) {
        Window.Command(QString::fromLatin1(c.Action))->trigger();
        QApplication::processEvents();
        EXPECT_EQ(Window.ReadingPane(), c.Pane) << c.Action;
        EXPECT_TRUE(Window.Command(QString::fromLatin1(c.Action))->isChecked()) << c.Action;
        EXPECT_EQ(Window.splReading->orientation(), c.Orientation) << c.Action;
        EXPECT_EQ(Window.pnlDetail->isVisible(), c.DetailVisible) << c.Action;
        const QSize centre = Window.pnlCenter->size();
        const TReadingPaneLayout rule = ReadingPaneLayout(c.Pane, centre);
        if (c.DetailVisible) {
            EXPECT_EQ(Window.splReading->handleWidth(), 4);
            EXPECT_EQ(Window.splReading->sizes().value(0), rule.ListExtent) << c.Action;
        } else {
            EXPECT_EQ(Window.pcMessages->height(), centre.height()) << c.Action;
        }
        LumTest::SaveScreenshot(&Window, QString::fromLatin1(c.Screenshot));

        Window.resize(1100, 700);
        QApplication::processEvents();
        if (c.DetailVisible) {
            EXPECT_EQ(Window.splReading->sizes().value(0),
                      ReadingPaneLayout(c.Pane, Window.pnlCenter->size()).ListExtent)
                << c.Action << " after a resize";
        }
        Window.resize(1280, 800);
        QApplication::processEvents();
    }

    // Set from the stored value, the layout follows without a button being needed, and the set-up
    // presses the stored one.
    Window.SetReadingPane(rpRight);
    Window.ApplyReadingPaneLayout(true);
    EXPECT_TRUE(Window.Command(u"actReadingPaneRight"_s)->isChecked());
}

// The side pane "Related Mail": a header over the cards; the ribbon button, the pane's tab and its
// "Close" open and close it, and the button always shows whether it is open.
TEST_F(MainWindowTest, SidePaneOpensAndCloses)
{
    ASSERT_EQ(Window.pcSide->PageCount(), 1);
    EXPECT_EQ(Window.pcSide->Page(0), Window.tsRelated);
    EXPECT_EQ(Window.pcSide->TabBar()->tabText(0), u"Related Mail"_s);
    EXPECT_EQ(Window.hdrRelated->Caption(), u"Related Mail"_s);
    EXPECT_EQ(Window.hdrRelated->HeaderType(), TSkinHeaderType::shtNavBarHeader);
    EXPECT_EQ(Window.hdrRelated->SkinController(), &m_skins);
    EXPECT_EQ(Window.cvRelated->parentWidget(), Window.tsRelated);
    EXPECT_EQ(Window.pcSide->Splitter(), Window.splSide);
    // The pane sits at the window's right, its splitter just left of it.
    EXPECT_GE(Window.pcSide->geometry().left(), Window.splMain->geometry().right());

    QList<TSidePageEvent> reports;
    QObject::connect(Window.pcSide, &TcxSidePageControl::OnClosePage, [&](int page, bool closed) {
        reports.append({page, closed});
    });
    QAction *related = Window.Command(u"actRelatedMail"_s);
    const int closedWidth = Window.pcSide->width();
    auto expectOpen = [&](bool open, const char *step) {
        QApplication::processEvents();
        EXPECT_EQ(related->isChecked(), open) << step;
        EXPECT_EQ(Window.pcSide->ActivePageIndex(), open ? 0 : -1) << step;
        EXPECT_EQ(Window.pcSide->width(), open ? 200 : closedWidth) << step;
        EXPECT_EQ(Window.splSide->isVisible(), open) << step;
        EXPECT_EQ(Window.cvRelated->isVisible(), open) << step;
        if (open) {
            EXPECT_LT(Window.splSide->geometry().right(), Window.pcSide->x()) << step;
            EXPECT_LE(Window.pcSide->x() - Window.splSide->geometry().right(), 3) << step;
        }
    };

    related->trigger();
    expectOpen(true, "button pressed");
    // The header spans the page above the cards.
    EXPECT_EQ(Window.hdrRelated->width(), Window.tsRelated->width());
    EXPECT_EQ(Window.cvRelated->y(), Window.hdrRelated->geometry().bottom() + 1);
    related->trigger();
    expectOpen(false, "button released");

    // The tab, clicked as the user does it: it opens, closes and opens again at the open size.
    const QPoint tab = Window.pcSide->TabBar()->tabRect(0).center();
    QTest::mouseClick(Window.pcSide->TabBar(), Qt::LeftButton, {}, tab);
    expectOpen(true, "tab clicked");
    QTest::mouseClick(Window.pcSide->TabBar(), Qt::LeftButton, {}, tab);
    expectOpen(false, "tab clicked again");
    QTest::mouseClick(Window.pcSide->TabBar(), Qt::LeftButton, {}, tab);
    expectOpen(true, "tab clicked a third time");

    // Opening what is open reports nothing and keeps the button pressed.
    related->setChecked(false);
    related->trigger();
    expectOpen(true, "button pressed on an open pane");

    Window.btnCloseSide->click();
    expectOpen(false, "Close");
    // Closing what is closed is no trouble.
    related->setChecked(true);
    related->trigger();
    expectOpen(false, "button released on a closed pane");

    EXPECT_EQ(reports,
              (QList<TSidePageEvent>{{0, false}, {0, true}, {0, false}, {0, true}, {0, false}, {0, true}}));
}

// With the reading pane on the right, opening or closing the side pane gives the message list its
// share of the changed centre at once; with it down, the list keeps its height.
TEST_F(MainWindowTest, SidePaneAndReadingPane)
{
    struct TCase
    {
        TReadingPane Pane;
        const char *Open;
        const char *Closed;
    };
    const TCase cases[] = {{rpDown, "quarnel-main-side-open-down", "quarnel-main-side-closed-down"},
                           {rpRight, "quarnel-main-side-open-right", "quarnel-main-side-closed-right"}};
    QAction *related = Window.Command(u"actRelatedMail"_s);
    for (const TCase &c : cases) {
        Window.SetReadingPane(c.Pane);
        QApplication::processEvents();
        const int closedCentre = Window.pnlCenter->width();
        for (bool open : {true, false}) {
            const int listBefore = Window.splReading->sizes().value(0);
            related->trigger();
            // Beside the reading pane the list's share follows at once, before any event runs.
            if (c.Pane == rpDown)
                QApplication::processEvents();
            if (open) {
                EXPECT_LT(Window.pnlCenter->width(), closedCentre - 150) << c.Open;
            } else {
                EXPECT_EQ(Window.pnlCenter->width(), closedCentre) << c.Open;
            }
            const int list = Window.splReading->sizes().value(0);
            EXPECT_EQ(list, ReadingPaneLayout(c.Pane, Window.pnlCenter->size()).ListExtent) << c.Open;
            if (c.Pane == rpDown) {
                EXPECT_EQ(list, listBefore) << c.Open;
            } else {
                EXPECT_NE(list, listBefore) << c.Open;
            }
            QApplication::processEvents();
            EXPECT_EQ(Window.splReading->sizes().value(0), list) << c.Open;
            LumTest::SaveScreenshot(&Window, QString::fromLatin1(open ? c.Open : c.Closed));
        }
    }
}

// Screenshots of each ribbon tab and of the backstage.
TEST_F(MainWindowTest, RibbonTabsScreens)
{
    TLumRibbon *ribbon = Window.Ribbon();
    ribbon->ActivateContext(u"SearchTools"_s);
    for (TLumRibbonTab *tab : ribbon->Tabs()) {
        ribbon->SetActiveTab(tab);
        QApplication::processEvents();
        EXPECT_EQ(ribbon->ActiveTab(), tab);
        LumTest::SaveScreenshot(&Window, u"quarnel-ribbon-"_s + tab->Caption().toLower());
        // Every group fits on the tab at the window's width, and no caption is cut.
        for (TLumRibbonGroup *group : tab->Groups()) {
            EXPECT_LE(group->geometry().right(), tab->width())
                << tab->Caption().toStdString() << "/" << group->Caption().toStdString();
            for (QToolButton *button : group->Buttons())
                EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
        }
    }
    // The tab bar shows every tab whole, beside the application button.
    EXPECT_GE(ribbon->TabBar()->width(), ribbon->TabBar()->sizeHint().width());
    EXPECT_GE(ribbon->TabBar()->x(), ribbon->ApplicationButton()->geometry().right());

    ribbon->ApplicationButton()->click();
    EXPECT_TRUE(ribbon->BackstageVisible());
    LumTest::SaveScreenshot(&Window, u"quarnel-backstage"_s);
    ribbon->HideBackstage();
}

// Commands run one at a time: a second one is refused with "Busy..", the working panes are off
// meanwhile, and a failure is reported and leaves the window usable.
TEST_F(MainWindowTest, BusyGuard)
{
    LumTest::TScriptedPrompts prompts;
    int second = 0;
    bool panesOff = false;
    EXPECT_TRUE(Window.ExecuteCommand([&] {
        panesOff = !Window.pnlCenter->isEnabled() && !Window.pnlFolders->isEnabled()
            && !Window.pcSide->isEnabled() && !Window.splSide->isEnabled();
        EXPECT_FALSE(Window.ExecuteCommand([&] { ++second; }));
        // The user closes the window meanwhile: refused too.
        QCloseEvent close;
        QApplication::sendEvent(&Window, &close);
        EXPECT_FALSE(close.isAccepted());
        Window.Command(u"actExit"_s)->trigger();
        // Layout and side pane choices wait too, and their buttons keep showing what is shown.
        Window.Command(u"actReadingPaneRight"_s)->trigger();
        Window.Command(u"actRelatedMail"_s)->trigger();
    }));
    EXPECT_EQ(Window.ReadingPane(), rpDown);
    EXPECT_TRUE(Window.Command(u"actReadingPaneBottom"_s)->isChecked());
    EXPECT_FALSE(Window.Command(u"actReadingPaneRight"_s)->isChecked());
    EXPECT_FALSE(Window.Command(u"actRelatedMail"_s)->isChecked());
    EXPECT_EQ(Window.pcSide->ActivePageIndex(), -1);
    EXPECT_TRUE(panesOff);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(Window.StatusPanel(0)->text(), u"Busy.."_s);
    EXPECT_TRUE(Window.isVisible());
    EXPECT_TRUE(Window.pnlCenter->isEnabled());
    EXPECT_TRUE(Window.pnlFolders->isEnabled());
    EXPECT_TRUE(Window.pcSide->isEnabled());

    prompts.AnswerMessage(mrOk);
    EXPECT_FALSE(Window.ExecuteCommand([] { throw std::runtime_error("The source failed"); }));
    ASSERT_EQ(prompts.Messages.size(), 1);
    EXPECT_EQ(prompts.Messages[0].Text, u"The source failed"_s);
    EXPECT_EQ(prompts.Messages[0].Type, TMsgDlgType::mtError);
    EXPECT_FALSE(Window.Busy().IsBusy());
    EXPECT_TRUE(Window.pnlCenter->isEnabled());

    // A command connected through SetCommand goes through the same guard.
    QAction *print = Window.Command(u"actPrint"_s);
    int printed = 0;
    Window.SetCommand(print, [&] { ++printed; });
    EXPECT_TRUE(print->isEnabled());
    Window.ExecuteCommand([&] { print->trigger(); });
    EXPECT_EQ(printed, 0);
    print->trigger();
    EXPECT_EQ(printed, 1);
}

// A long command with the progress window over the main window: both are off, the progress
// window's Abort still works, and everything is usable again when the command ends.
TEST_F(MainWindowTest, ProgressWindowAbortStaysLiveWhileBusy)
{
    TfrmLoadingMessages progress;
    progress.SetParentForm(&Window);
    int aborted = 0;
    progress.OnAbort = [&](QObject *) { ++aborted; };
    bool abortUsable = false;
    EXPECT_TRUE(Window.ExecuteCommand([&] {
        TLoadingMessagesScope shown(progress);
        EXPECT_FALSE(Window.isEnabled());
        abortUsable = progress.btnAbort->isEnabled() && progress.isEnabled();
        progress.btnAbort->click();
    }));
    EXPECT_TRUE(abortUsable);
    EXPECT_EQ(aborted, 1);
    EXPECT_TRUE(Window.isEnabled());
    EXPECT_TRUE(Window.pnlCenter->isEnabled());
}

namespace {

// Records the closing steps.
class TRecordingMainWindow : public TfrmMainQuarnel
{
public:
    bool AllowClose = true;
    int Closed = 0;
    int Activated = 0;
    int Aborted = 0;
    void Activate() { FormActivate(); }

protected:
    bool FormCloseQuery() override { return AllowClose; }
    void FormClose() override { ++Closed; }
    void AbortSourceOperation() override { ++Aborted; }
    void FormActivate() override
    {
        ++Activated;
        TfrmMainQuarnel::FormActivate();
    }
};

} // namespace

TEST(MainWindowLifeTest, CloseAsksThenCloses)
{
    TRecordingMainWindow window;
    window.InitializeMainWindow();
    window.show();
    window.AllowClose = false;
    EXPECT_FALSE(window.close());
    EXPECT_EQ(window.Closed, 0);
    EXPECT_TRUE(window.isVisible());
    window.AllowClose = true;
    window.Command(u"actExit"_s)->trigger();
    EXPECT_EQ(window.Closed, 1);
    EXPECT_FALSE(window.isVisible());
}

// The show-yourself event sets the window up when needed, restores it from the task bar and shows
// it; the theme event puts the skin's content colour on the panes.
TEST(MainWindowLifeTest, ProgramEvents)
{
    TVelSkinController skins;
    TRecordingMainWindow window;
    TfrmLoadingMessages progress;
    window.SetProgressWindows(&progress, nullptr);
    EXPECT_FALSE(window.MainWindowSetUp());
    window.showMinimized();
    QApplication::processEvents();
    QEvent show(TfrmMainQuarnel::ShowWindowEventType());
    QApplication::sendEvent(&window, &show);
    QApplication::processEvents();
    EXPECT_TRUE(window.MainWindowSetUp());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // The platform may activate the window by itself; the first activation counts once.
    if (!window.MainFormInitialized())
        window.Activate();
    EXPECT_TRUE(window.MainFormInitialized());
    EXPECT_EQ(window.Activated, 1);
    // The first activation wires the progress window's Abort to the source's abort.
    progress.show();
    progress.btnAbort->click();
    EXPECT_EQ(window.Aborted, 1);

    ASSERT_TRUE(skins.LoadSkin(u"Meadow"_s));
    QApplication::postEvent(&window, new QEvent(TfrmMainQuarnel::ThemeChangedEventType()));
    QApplication::processEvents();
    const QColor content = ColorToQColor(skins.SkinColors().ContentColor);
    ASSERT_TRUE(content.isValid());
    EXPECT_EQ(window.centralWidget()->palette().color(QPalette::Window), content);
    EXPECT_EQ(window.tsFoldersEmail->palette().color(QPalette::Window), content);
    EXPECT_EQ(window.cvRelated->palette().color(QPalette::Base), content);
    EXPECT_EQ(window.cvRelated->palette().color(QPalette::Highlight),
              ColorToQColor(skins.SkinColors().SelectionColor));
    skins.LoadSkin(u"Foggy"_s);
}
