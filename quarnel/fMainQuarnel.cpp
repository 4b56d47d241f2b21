/*
 * Builds and runs the main window of a mail program: a ribbon on top, folder tree, message listing
 * and reading pane in the middle, a side pane at the right and a status bar below. The constructor
 * only creates widgets and actions; InitializeMainWindow later applies the stored settings, the
 * skin and the starting pages, and creates the mail and download objects. Actions are made
 * disabled under an object name, by which other code finds them again through Command. Work bound
 * with SetCommand, and the layout and skin choices, run through ExecuteCommand, which holds the
 * shared busy state and turns exceptions into a message. FReadingPane is the source for the
 * reading pane's geometry, which is worked out again whenever the centre changes size.
 */
#include "fMainQuarnel.h"

#include "LumPrompts.h"
#include "LumRibbon.h"
#include "LumWindows.h"
#include "SidePageControl.h"
#include "VelSkinController.h"
#include "VelSkinHeader.h"
#include "dmData.h"
#include "fLoading.h"
#include "fLoadingMessages.h"
#include "uLumAppData.h"
#include "uLumHtmlViewer.h"
#include "uLumImagesDownloader.h"
#include "uLumMailMessage.h"
#include "uLumParameters.h"
#include "uLumRegFolders.h"
#include "uLumShellImages.h"
#include "uLumShellTheme.h"
#include "uLumSourceBase.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSplashScreen>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <iterator>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The three ribbon contexts, in the order of FContextArray.
const char *const cContexts[] = {"ExportingTools", "BurningTools", "SearchTools"};
// Index of the search context in cContexts, used wherever the search tab or its visibility is
// addressed. It has to follow if the array is reordered.
constexpr int cSearchContext = 2;

// One column of the mail grids. Its position in cMailColumns is the column number in the grid's
// model.
struct TMailColumn
{
    // A null-terminated UTF-16 literal; MailGridColumnCaptions turns it into a QString.
    const char16_t *Caption;
    // A hidden column still exists in the model, so the numbers of the columns after it do not
    // move.
    bool Shown;
    // Width in pixels, applied to shown columns; hidden ones carry 0, which is not used.
    int Width;
};

// The order is relied on by number: MakeMailGrid treats 0, 2, 3 and 4 as picture columns,
// stretches 9 (Subject) and sorts by 10 (Date). A column inserted before any of these shifts them,
// and the numbers there must change with it.
const TMailColumn cMailColumns[] = {
    {u"Filename", true, 28},     {u"IsInStorage", false, 0}, {u"Importance", true, 20},
    {u"Icon", true, 21},         {u"Attachment", true, 20},  {u"From Name", true, 180},
    {u"From Address", false, 0}, {u"From Domain", false, 0}, {u"To", false, 0},
    {u"Subject", true, 320},     {u"Date", true, 130},       {u"Size", false, 0},
    {u"IsInCache", false, 0},    {u"UniqueId", false, 0},    {u"SourceIndex", false, 0},
    {u"RecordIndex", false, 0},
};

// Row captions of the Info page, in display order. BuildPanes recognises the row "Priority" by its
// text to give it a check box, so renaming it here alone would lose the box.
const char16_t *const cInfoRows[] = {u"Originating IP",
                                     u"Originating Country",
                                     u"Submit Date",
                                     u"Delivery Date",
                                     u"From",
                                     u"ReplyTo",
                                     u"To",
                                     u"CC",
                                     u"Subject",
                                     u"Header",
                                     u"Html Part",
                                     u"Text Part",
                                     u"MessageId",
                                     u"Attachments Count",
                                     u"Attachments",
                                     u"Priority",
                                     u"XMailer",
                                     u"Organization",
                                     u"ReturnPath",
                                     u"EnvelopeTo",
                                     u"UniqueId"};

// The status bar's state lamps: the connection and the busy state, both off at start.
QPixmap LampsPixmap()
{
    // Two lamps of 10 by 10 pixels, starting at x 2 and x 20, which leaves a gap of 8 between
    // them.
    QPixmap pixmap(34, 14);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0x70, 0x70, 0x70));
    p.setBrush(QColor(0xc8, 0xc8, 0xc8));
    p.drawEllipse(QRectF(2, 2, 10, 10));
    p.drawEllipse(QRectF(20, 2, 10, 10));
    return pixmap;
}

// A skin's picture in the gallery: its window, selection and content colours.
QIcon SkinSwatch(const QString &name)
{
    // The pointer is null when no skin has this name; the picture then stays fully transparent but
    // keeps its 32 by 32 size.
    const TVelSkin *skin = FindSkin(name);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    if (!skin)
        return QIcon(pixmap);
    QPainter p(&pixmap);
    p.setPen(skin->Palette.color(QPalette::Dark));
    p.setBrush(skin->Palette.color(QPalette::Window));
    // With a pen one pixel wide the outline runs through x 1 and x 30, because Qt draws a
    // rectangle of width 29 from 1 to 1 + 29. The inside is therefore 2 to 29, exactly the 28
    // pixels the selection strip fills next.
    p.drawRect(QRect(1, 1, 29, 29));
    p.fillRect(QRect(2, 2, 28, 8), skin->Palette.color(QPalette::Highlight));
    p.fillRect(QRect(6, 13, 20, 14), skin->Palette.color(QPalette::Base));
    p.setPen(skin->Palette.color(QPalette::Text));
    p.drawLine(9, 17, 23, 17);
    p.drawLine(9, 21, 19, 21);
    return QIcon(pixmap);
}

// Makes one empty grid with the columns of cMailColumns. The listing pages built in BuildPanes
// share it, so they start with the same columns, widths and sort order. The model is a child of
// the grid and is freed with it.
QTableView *MakeMailGrid(const QString &name, QWidget *parent)
{
    auto *grid = new QTableView(parent);
    grid->setObjectName(name);
    auto *model = new QStandardItemModel(0, int(std::size(cMailColumns)), grid);
    // Sets all captions first; the picture columns are blanked and given their icon or sign
    // afterwards. In the opposite order the "!" of column 2 would be overwritten by its caption.
    model->setHorizontalHeaderLabels(MailGridColumnCaptions());
    // The status, importance, icon and attachment columns carry pictures, not captions.
    for (int c : {0, 2, 3, 4})
        model->setHeaderData(c, Qt::Horizontal, QString(), Qt::DisplayRole);
    model->setHeaderData(0, Qt::Horizontal, LumGlyphIcon(TLumGlyph::gMailStore), Qt::DecorationRole);
    model->setHeaderData(2, Qt::Horizontal, u"!"_s, Qt::DisplayRole);
    model->setHeaderData(4, Qt::Horizontal, LumGlyphIcon(TLumGlyph::gAttach), Qt::DecorationRole);
    // The header takes its sections from the model, so the model has to be set before columns are
    // hidden, sized or given a resize mode.
    grid->setModel(model);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Items of a QStandardItemModel are editable by default; without this a double click would
    // open an editor in the listing.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setShowGrid(false);
    grid->setAlternatingRowColors(true);
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->verticalHeader()->setFixedWidth(14);
    // The last visible column keeps its own width, since the spare room goes to the subject column
    // below.
    grid->horizontalHeader()->setStretchLastSection(false);
    grid->horizontalHeader()->setHighlightSections(false);
    for (int c = 0; c < int(std::size(cMailColumns)); ++c) {
        grid->setColumnHidden(c, !cMailColumns[c].Shown);
        if (cMailColumns[c].Shown)
            grid->setColumnWidth(c, cMailColumns[c].Width);
        // Of the first five columns, 0, 2, 3 and 4 are shown and get a fixed width, so the user
        // cannot drag the narrow picture columns wider. Column 1 is hidden and skipped.
        if (c <= 4 && cMailColumns[c].Shown)
            grid->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
    }
    // Fitted to the width: the subject takes what is left.
    grid->horizontalHeader()->setSectionResizeMode(9, QHeaderView::Stretch);
    // Column 10 is the date. The model has no rows yet, so what this leaves behind is the header's
    // sort column and direction.
    grid->sortByColumn(10, Qt::AscendingOrder);
    return grid;
}

// Makes one framed, centred label for the status bar. The bar is its parent, but the label gets
// its place only when BuildStatusBar adds it.
QLabel *MakePanel(QStatusBar *bar, const QString &name, const QString &text, int minWidth)
{
    auto *label = new QLabel(text, bar);
    label->setObjectName(name);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFrameShadow(QFrame::Sunken);
    label->setMinimumWidth(minWidth);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(6, 0, 6, 0);
    return label;
}

} // namespace

// Returns the captions in model order with the hidden columns included, so entry 9 is the caption
// of model column 9.
QStringList MailGridColumnCaptions()
{
    QStringList captions;
    for (const TMailColumn &c : cMailColumns)
        captions.append(QString::fromUtf16(c.Caption));
    return captions;
}

// The range is tested before the table is read, so -1 or 16 gives false instead of reading outside
// the array. Column 9 (Subject) gives true, column 8 (To) false.
bool MailGridColumnShown(int column)
{
    return column >= 0 && column < int(std::size(cMailColumns)) && cMailColumns[column].Shown;
}

// Creates the whole widget tree but reads no settings; those wait for InitializeMainWindow, which
// ShowSelf calls if it has not run yet.
TfrmMainQuarnel::TfrmMainQuarnel(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(u"TfrmMainQuarnel"_s);
    setWindowTitle(u"Quarnel"_s);
    resize(1280, 800);
    // The ribbon comes before the panes because BuildPanes looks up ribbon actions by name for the
    // grid's menu. In the other order Command would return null for them.
    BuildRibbon();
    BuildPanes();
    BuildStatusBar();

    // These pointers are set in BuildPanes, so the list can be given only after it has run. The
    // ribbon is not in the list; its commands depend on the check in ExecuteCommand.
    FBusy.SetGuardedWidgets({pnlFolders, pnlAddress, pnlCenter, pcSide, splSide});
    // Panel 0 is looked up at each report, not when the reporter is installed. It exists from
    // BuildStatusBar on.
    FBusy.SetBusyReporter([this](const QString &text) { StatusPanel(0)->setText(text); });
}

// Defaulted here, where the included headers give the complete types that std::unique_ptr members
// such as FMailMsg need for deletion.
TfrmMainQuarnel::~TfrmMainQuarnel() = default;

// Creates an action owned by the window. The object name is the key for Command, which returns a
// single match, so a name should be given to one action only. Callers whose action merely opens a
// menu enable it themselves; others stay disabled until SetCommand.
QAction *TfrmMainQuarnel::MakeAction(const QString &name, const QString &caption, TLumGlyph glyph)
{
    auto *action = new QAction(LumGlyphIcon(glyph), caption, this);
    action->setObjectName(name);
    // Commands come to life as their behaviour is built.
    action->setEnabled(false);
    return action;
}

// Searches the window's children for an action with this object name and returns null when there
// is none, so a caller that is not sure of the name has to test the result.
QAction *TfrmMainQuarnel::Command(const QString &name) const
{
    return findChild<QAction *>(name);
}

// Enables the action and runs the work through ExecuteCommand when it is triggered. Each call adds
// a connection, so binding the same action twice would run both pieces of work on one click. The
// action must not be null.
void TfrmMainQuarnel::SetCommand(QAction *action, std::function<void()> work)
{
    action->setEnabled(true);
    connect(action, &QAction::triggered, this, [this, work = std::move(work)] { ExecuteCommand(work); });
}

// Runs the work under the busy guard and returns true only when it finished without an exception.
// False means either that the guard was refused, in which case nothing ran and no message is shown
// here, or that the work threw and the error was reported. Callers with a checkable button use the
// result to put the button back.
bool TfrmMainQuarnel::ExecuteCommand(const std::function<void()> &work)
{
    // Declared outside the inner block so that the text outlives the guard. An empty text stands
    // for success after the block.
    QString error;
    {
        TLumBusyGuard guard(FBusy);
        if (!guard)
            return false;
        // The work is usually called from a Qt signal, and exceptions must not travel through Qt's
        // event loop, so they end here.
        try {
            work();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
            // An exception without a text would otherwise look like success to the test after the
            // block.
            if (error.isEmpty())
                error = u"Unknown error"_s;
        } catch (...) {
            error = u"Unknown error"_s;
        }
    }
    // The guard is released before the message, so the window is usable again behind it.
    if (!error.isEmpty()) {
        // The message is shown for failed work; a refused guard has already returned above.
        MessageDlg(error, TMsgDlgType::mtError, TMsgDlgBtn::mbOK, this);
        return false;
    }
    return true;
}

// ---- ribbon ----

void TfrmMainQuarnel::BuildRibbon()
{
    // Sets up the ribbon in the place of the window's menu bar and then fills it tab by tab.
    FRibbon = new TLumRibbon(this);
    setMenuWidget(FRibbon);
    // The contexts are registered before BuildSearchTab adds its tab to one of them by name.
    FRibbon->AddContext(QString::fromLatin1(cContexts[0]), u"Exporting Tools"_s, QColor(0x4c, 0xa0, 0x50));
    FRibbon->AddContext(QString::fromLatin1(cContexts[1]), u"CD / DVD Burning Tools"_s,
                        QColor(0xc0, 0x70, 0x30));
    FRibbon->AddContext(QString::fromLatin1(cContexts[cSearchContext]), u"Search Tools"_s,
                        QColor(0xd0, 0x9a, 0x20));

    // Made before the tabs because one gallery serves three places: its menu opens from the quick
    // access bar and from the Export tab, and the gallery itself sits on the Home tab.
    galSaveAs = new TLumRibbonGallery(u"galSaveAs"_s, this);
    galSaveAs->SetCaption(u"Save As"_s);
    galSaveAs->SetInlineColumns(2);
    galCrm = new TLumRibbonGallery(u"galCrm"_s, this);
    galCrm->SetCaption(u"CRM"_s);
    // This gallery is placed in no ribbon group and just lends its menu to the CRM button of the
    // Export tab. As a child of the window it would appear together with the window if it were not
    // hidden.
    galCrm->hide();

    QAction *print = MakeAction(u"actPrint"_s, u"Print"_s, TLumGlyph::gPrint);
    FRibbon->AddQuickAccess(print);
    QAction *saveAsQuick = MakeAction(u"actSaveAsQuick"_s, u"Save As"_s, TLumGlyph::gSave);
    // The button serves to open the gallery's menu, so it is usable at once, unlike the Print
    // action beside it.
    saveAsQuick->setEnabled(true);
    FRibbon->AddQuickAccess(saveAsQuick, galSaveAs->PopupMenu());

    BuildBackstage();
    BuildHomeTab();
    BuildExportTab();
    BuildViewTab();
    BuildSearchTab();
}

// Fills the backstage with the Help page and the Exit command. Apart from Exit, the actions made
// here stay disabled until they are bound.
void TfrmMainQuarnel::BuildBackstage()
{
    TLumRibbonBackstage *backstage = FRibbon->Backstage();
    TLumBackstageTab *help = backstage->AddTab(u"Help"_s, u"bvtsHelp"_s);
    help->AddCommand(MakeAction(u"actQuarnelHelp"_s, u"Quarnel Help"_s, TLumGlyph::gHelp),
                     u"The help's table of contents."_s);
    help->AddCommand(MakeAction(u"actQuarnelHome"_s, u"Quarnel Home"_s, TLumGlyph::gHome),
                     u"The program's page on the web."_s);
    help->AddCommand(MakeAction(u"actOnlineSupport"_s, u"Online Support"_s, TLumGlyph::gSupport),
                     u"Questions and answers on the web."_s);
    help->AddCommand(MakeAction(u"actOptionsBackstage"_s, u"Options"_s, TLumGlyph::gOptions),
                     u"Settings of the program."_s);
    help->AddCommand(MakeAction(u"actDownloadUpdates"_s, u"Download Updates"_s, TLumGlyph::gUpdate),
                     u"Look for a newer version."_s);

    // "Exit" and the second "Options" belong to no ribbon group.
    QAction *exit = MakeAction(u"actExit"_s, u"Exit"_s, TLumGlyph::gExit);
    exit->setEnabled(true);
    // Connected directly instead of through SetCommand: ExecuteCommand holds the busy guard while
    // its work runs, and closeEvent refuses to close while FBusy is busy. The busy test is
    // therefore made by hand.
    connect(exit, &QAction::triggered, this, [this] {
        if (FBusy.IsBusy()) {
            StatusPanel(0)->setText(TLumBusyState::BusyText());
            return;
        }
        close();
    });
    backstage->AddCommand(exit);
    // The result is dropped on purpose of ownership alone: the window is the parent, and the
    // action can be reached as Command("actOptions"). The one on the Help page has a different
    // name, so the two are not confused.
    MakeAction(u"actOptions"_s, u"Options"_s, TLumGlyph::gOptions);
}

// Builds the Home tab. The copy, move and delete actions made here are used again in the grid's
// context menu, and galSaveAs must already exist when the Save As group is built.
void TfrmMainQuarnel::BuildHomeTab()
{
    TLumRibbonTab *home = FRibbon->AddTab(u"Home"_s, u"rtHome"_s);

    TLumRibbonGroup *source = home->AddGroup(u"Email Source"_s, u"rgEmailSource"_s);
    // The gallery starts without items here; it is checkable so that it can mark the source in
    // use.
    galSource = new TLumRibbonGallery(u"galSource"_s, this);
    galSource->SetCaption(u"E-mail Source"_s);
    galSource->SetCheckable(true);
    galSource->SetInlineColumns(2);
    source->AddGallery(galSource);
    auto *connectMenu = new QMenu(this);
    connectMenu->setObjectName(u"pmConnect"_s);
    connectMenu->addAction(MakeAction(u"actSetup"_s, u"Setup"_s, TLumGlyph::gSetup));
    connectMenu->addAction(MakeAction(u"actRefreshFolders"_s, u"Refresh Folders"_s, TLumGlyph::gRefresh));
    QAction *connectAction = MakeAction(u"actConnect"_s, u"Connect"_s, TLumGlyph::gConnect);
    connectAction->setCheckable(true);
    // With MenuButtonPopup the main part of the button triggers Connect itself, and the arrow
    // beside it opens the menu with Setup and Refresh Folders.
    source->AddLargeButton(connectAction, connectMenu, QToolButton::MenuButtonPopup);

    TLumRibbonGroup *smtp = home->AddGroup(u"SMTP"_s, u"rgSMTP"_s);
    smtp->AddLargeButton(MakeAction(u"actNew"_s, u"New"_s, TLumGlyph::gNewMail));
    smtp->AddLargeButton(MakeAction(u"actReply"_s, u"Reply"_s, TLumGlyph::gReply));
    smtp->AddLargeButton(MakeAction(u"actForward"_s, u"Forward"_s, TLumGlyph::gForward));
    smtp->SetCaptionButton(MakeAction(u"actSmtpOptions"_s, u"Options"_s, TLumGlyph::gOptions));

    TLumRibbonGroup *client = home->AddGroup(u"Default Client"_s, u"rgDefaultClient"_s);
    client->AddSmallButton(MakeAction(u"actOpenWith"_s, u"Open With.."_s, TLumGlyph::gOpenWith));
    client->AddSmallButton(MakeAction(u"actAttachTo"_s, u"Attach To .."_s, TLumGlyph::gAttach));

    TLumRibbonGroup *images = home->AddGroup(u"Images"_s, u"rgImages"_s);
    images->AddLargeButton(MakeAction(u"actDownloadImages"_s, u"Download"_s, TLumGlyph::gDownloadImages));

    TLumRibbonGroup *saveAs = home->AddGroup(u"Save As"_s, u"rgSaveAs"_s);
    saveAs->AddGallery(galSaveAs);

    TLumRibbonGroup *manage = home->AddGroup(u"Manage"_s, u"rgManage"_s);
    manage->AddSmallButton(MakeAction(u"actCopyToFolder"_s, u"Copy To Folder"_s, TLumGlyph::gCopyTo));
    manage->AddSmallButton(MakeAction(u"actMoveToFolder"_s, u"Move To Folder"_s, TLumGlyph::gMoveTo));
    manage->AddSmallButton(MakeAction(u"actDeleteMessages"_s, u"Delete Messages"_s, TLumGlyph::gDelete));

    TLumRibbonGroup *navigation = home->AddGroup(u"Navigation"_s, u"rgNavigation"_s);
    auto *bookmarks = new QMenu(this);
    bookmarks->setObjectName(u"pmBookmarks"_s);
    bookmarks->addAction(MakeAction(u"actAddBookmark"_s, u"Add Current"_s, TLumGlyph::gBookmarks));
    bookmarks->addAction(MakeAction(u"actOrganizeBookmarks"_s, u"Organize"_s, TLumGlyph::gOptions));
    bookmarks->addSeparator();
    QAction *bookmarksAction = MakeAction(u"actBookmarks"_s, u"Bookmarks"_s, TLumGlyph::gBookmarks);
    // Enabled from the start because it opens the menu; the two commands inside have their own
    // state and start disabled.
    bookmarksAction->setEnabled(true);
    navigation->AddLargeButton(bookmarksAction, bookmarks);

    TLumRibbonGroup *print = home->AddGroup(u"Print"_s, u"rgPrint"_s);
    print->AddLargeButton(MakeAction(u"actBatchPrint"_s, u"Batch Print"_s, TLumGlyph::gBatchPrint));
}

// Builds the Export tab. Save As and CRM open the menus of the galleries made in BuildRibbon and
// are enabled here; the other export commands wait for SetCommand.
void TfrmMainQuarnel::BuildExportTab()
{
    TLumRibbonTab *tab = FRibbon->AddTab(u"Export"_s, u"rtExport"_s);

    TLumRibbonGroup *local = tab->AddGroup(u"Local Files"_s, u"rgLocalFiles"_s);
    QAction *saveAs = MakeAction(u"actExportSaveAs"_s, u"Save As"_s, TLumGlyph::gSave);
    saveAs->setEnabled(true);
    local->AddLargeButton(saveAs, galSaveAs->PopupMenu());
    local->AddLargeButton(MakeAction(u"actCompilation"_s, u"Compilation"_s, TLumGlyph::gLocalFiles));

    TLumRibbonGroup *data = tab->AddGroup(u"Data"_s, u"rgData"_s);
    data->AddLargeButton(MakeAction(u"actExcel"_s, u"Excel"_s, TLumGlyph::gIconSize));
    data->AddLargeButton(MakeAction(u"actCSV"_s, u"CSV"_s, TLumGlyph::gCopyTo));
    data->AddLargeButton(MakeAction(u"actAccess"_s, u"Access"_s, TLumGlyph::gDatabase));
    data->AddSmallButton(MakeAction(u"actXML"_s, u"XML"_s, TLumGlyph::gCopyTo));
    data->AddSmallButton(MakeAction(u"actTXT"_s, u"TXT"_s, TLumGlyph::gMessage));
    data->AddSmallButton(MakeAction(u"actSQLite"_s, u"SQLite"_s, TLumGlyph::gDatabase));

    TLumRibbonGroup *migrate = tab->AddGroup(u"Migrate"_s, u"rgMigrate"_s);
    migrate->AddLargeButton(MakeAction(u"actOutlook"_s, u"Outlook"_s, TLumGlyph::gMailStore));
    migrate->AddLargeButton(MakeAction(u"actGmail"_s, u"Gmail"_s, TLumGlyph::gMigrate));
    migrate->AddLargeButton(MakeAction(u"actThunderbird"_s, u"Thunderbird"_s, TLumGlyph::gMailStore));
    migrate->AddLargeButton(MakeAction(u"actImapServer"_s, u"Imap Server"_s, TLumGlyph::gMigrate));

    TLumRibbonGroup *cloud = tab->AddGroup(u"Cloud"_s, u"rgCloud"_s);
    QAction *crm = MakeAction(u"actCrm"_s, u"CRM"_s, TLumGlyph::gCloud);
    crm->setEnabled(true);
    cloud->AddLargeButton(crm, galCrm->PopupMenu());
    cloud->AddLargeButton(MakeAction(u"actAmazonS3"_s, u"Amazon S3"_s, TLumGlyph::gCloud));
}

// Builds the View tab. Its checkable choices share one difficulty: Qt changes the check mark
// before the handler runs, so a choice that ExecuteCommand turns down has to be undone in the
// button as well.
void TfrmMainQuarnel::BuildViewTab()
{
    TLumRibbonTab *tab = FRibbon->AddTab(u"View"_s, u"rtView"_s);

    TLumRibbonGroup *layout = tab->AddGroup(u"Layout"_s, u"rgLayout"_s);
    auto *readingMenu = new QMenu(this);
    readingMenu->setObjectName(u"pmReadingPane"_s);
    FReadingPaneGroup = new QActionGroup(this);
    // One of the three layouts is marked at a time; checking one action clears the others, which
    // PressReadingPaneButton relies on.
    FReadingPaneGroup->setExclusive(true);
    const struct
    {
        const char16_t *Name;
        const char16_t *Caption;
        TReadingPane Tag;
    } panes[] = {{u"actReadingPaneRight", u"Right", rpRight},
                 {u"actReadingPaneBottom", u"Bottom", rpDown},
                 {u"actReadingPaneOff", u"Off", rpOff}};
    for (const auto &pane : panes) {
        QAction *action = MakeAction(QString::fromUtf16(pane.Name), QString::fromUtf16(pane.Caption),
                                     TLumGlyph::gReadingPane);
        action->setCheckable(true);
        // The layout's number travels with the action, and PressReadingPaneButton compares it with
        // FReadingPane.
        action->setData(int(pane.Tag));
        action->setEnabled(true);
        FReadingPaneGroup->addAction(action);
        readingMenu->addAction(action);
        // Copied into a local so that the handler captures the value. The table lives on the stack
        // and is gone by the time the action is clicked.
        const TReadingPane tag = pane.Tag;
        connect(action, &QAction::triggered, this, [this, tag] {
            // A refused choice leaves the button of the layout shown pressed.
            if (!ExecuteCommand([this, tag] { SetReadingPane(tag); }))
                PressReadingPaneButton();
        });
    }
    QAction *reading = MakeAction(u"actReadingPane"_s, u"Reading Pane"_s, TLumGlyph::gReadingPane);
    reading->setEnabled(true);
    layout->AddLargeButton(reading, readingMenu);

    auto *auxMenu = new QMenu(this);
    auxMenu->setObjectName(u"pmAuxiliarPane"_s);
    QAction *related = MakeAction(u"actRelatedMail"_s, u"Related Mail"_s, TLumGlyph::gSidePane);
    related->setCheckable(true);
    // Must equal the "Tag" property of the page tsRelated, since SetSidePaneOpen opens the pages
    // whose tag matches this one.
    related->setProperty("Tag", 0);
    related->setEnabled(true);
    // The handler uses pcSide, which BuildPanes creates later; this works because it is read on a
    // click, not here. On refusal the mark is taken from the pane's real state. setChecked does
    // not emit triggered, so the handler does not call itself.
    connect(related, &QAction::triggered, this, [this, related](bool checked) {
        if (!ExecuteCommand([this, checked] { SetSidePaneOpen(checked); }))
            related->setChecked(pcSide->ActivePageIndex() >= 0);
    });
    auxMenu->addAction(related);
    QAction *aux = MakeAction(u"actAuxiliarPane"_s, u"Auxiliar Pane"_s, TLumGlyph::gSidePane);
    aux->setEnabled(true);
    layout->AddLargeButton(aux, auxMenu);

    TLumRibbonGroup *text = tab->AddGroup(u"Text Size"_s, u"rgTextSize"_s);
    auto *textMenu = new QMenu(this);
    textMenu->setObjectName(u"pmTextSize"_s);
    textMenu->addAction(
        MakeAction(u"actIncreaseTextSize"_s, u"Increase Text Size"_s, TLumGlyph::gTextLarger));
    textMenu->addAction(
        MakeAction(u"actDecreaseTextSize"_s, u"Decrease Text Size"_s, TLumGlyph::gTextSmaller));
    textMenu->addAction(MakeAction(u"actNormalTextSize"_s, u"Normal Text Size"_s, TLumGlyph::gTextNormal));
    QAction *textSize = MakeAction(u"actTextSize"_s, u"Text Size"_s, TLumGlyph::gTextLarger);
    // Opens the menu and is therefore enabled, while the three size commands inside start
    // disabled.
    textSize->setEnabled(true);
    text->AddLargeButton(textSize, textMenu);

    TLumRibbonGroup *view = tab->AddGroup(u"View"_s, u"rgView"_s);
    auto *iconMenu = new QMenu(this);
    iconMenu->setObjectName(u"pmIconSize"_s);
    iconMenu->addAction(MakeAction(u"actLargeIcons"_s, u"Large Icons"_s, TLumGlyph::gIconSize));
    iconMenu->addAction(MakeAction(u"actSmallIcons"_s, u"Small Icons"_s, TLumGlyph::gIconSize));
    iconMenu->addAction(MakeAction(u"actListIcons"_s, u"List"_s, TLumGlyph::gIconSize));
    iconMenu->addAction(MakeAction(u"actDetailsIcons"_s, u"Details"_s, TLumGlyph::gIconSize));
    view->AddLargeButton(MakeAction(u"actIconSize"_s, u"Icon Size"_s, TLumGlyph::gIconSize), iconMenu);

    TLumRibbonGroup *skin = tab->AddGroup(u"Skin"_s, u"rgSkin"_s);
    galSkins = new TLumRibbonGallery(u"galSkins"_s, this);
    galSkins->SetCaption(u"Skin Chooser"_s);
    galSkins->SetCheckable(true);
    galSkins->SetInlineColumns(4);
    skin->AddGallery(galSkins);
    FillSkinGallery();
    // The tag of an item is the skin's name, as FillSkinGallery stores it. Without a handler in
    // OnSkinChosen a click changes no skin.
    connect(galSkins, &TLumRibbonGallery::ItemClicked, this, [this](int, const QVariant &tag) {
        if (OnSkinChosen)
            if (!ExecuteCommand([this, name = tag.toString()] { OnSkinChosen(name); })) {
                // Refused: the gallery shows the skin in use again.
                if (const TVelSkinController *skins = TVelSkinController::Instance())
                    galSkins->SelectByTag(skins->SkinName());
            }
    });

    TLumRibbonGroup *help = tab->AddGroup(u"Help"_s, u"rgHelp"_s);
    help->AddLargeButton(MakeAction(u"actHelp"_s, u"Help"_s, TLumGlyph::gHelp));
}

// Builds the tab of the search context. It is out of sight until that context is made visible;
// InitializeMainWindow hides it at start.
void TfrmMainQuarnel::BuildSearchTab()
{
    TLumRibbonTab *tab
        = FRibbon->AddContextTab(QString::fromLatin1(cContexts[cSearchContext]), u"Search"_s, u"rtSearch"_s);

    TLumRibbonGroup *scope = tab->AddGroup(u"Scope"_s, u"rgScope"_s);
    // An action group is exclusive by default, so Cache and Current Folder replace each other.
    // Subfolders stays outside the group and can be switched independently of them.
    auto *scopeGroup = new QActionGroup(this);
    QAction *cache = MakeAction(u"actScopeCache"_s, u"Cache"_s, TLumGlyph::gDatabase);
    QAction *current = MakeAction(u"actScopeCurrentFolder"_s, u"Current Folder"_s, TLumGlyph::gScope);
    for (QAction *action : {cache, current}) {
        action->setCheckable(true);
        scopeGroup->addAction(action);
        scope->AddLargeButton(action);
    }
    // Gives the group its starting choice; otherwise neither scope would be marked.
    cache->setChecked(true);
    QAction *subfolders = MakeAction(u"actSubfolders"_s, u"Subfolders"_s, TLumGlyph::gFolder);
    subfolders->setCheckable(true);
    scope->AddSmallButton(subfolders);

    TLumRibbonGroup *refine = tab->AddGroup(u"Refine"_s, u"rgRefine"_s);
    // Each row of the table becomes a toggle button and the date field beside it, in grid rows 0
    // and 1.
    const struct
    {
        const char16_t *Action;
        const char16_t *Caption;
        const char16_t *Date;
    } dates[] = {{u"actReceivedBefore", u"Received Before", u"deDateBefore"},
                 {u"actReceivedAfter", u"Received After", u"deDateAfter"}};
    auto *refinePanel = new QWidget(this);
    auto *grid = new QGridLayout(refinePanel);
    grid->setContentsMargins(0, 4, 0, 0);
    grid->setVerticalSpacing(2);
    int row = 0;
    for (const auto &d : dates) {
        QAction *toggle
            = MakeAction(QString::fromUtf16(d.Action), QString::fromUtf16(d.Caption), TLumGlyph::gRefine);
        toggle->setCheckable(true);
        auto *button = new QToolButton(refinePanel);
        // The name is the action's with a prefix, for example "btnactReceivedBefore".
        button->setObjectName(u"btn"_s + toggle->objectName());
        button->setDefaultAction(toggle);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *date = new QDateEdit(refinePanel);
        date->setObjectName(QString::fromUtf16(d.Date));
        date->setCalendarPopup(true);
        date->setEnabled(false);
        grid->addWidget(button, row, 0);
        grid->addWidget(date, row, 1);
        ++row;
    }
    // After the loop row is 2, an empty row. It takes the spare height, so the two filled rows
    // stay together at the top.
    grid->setRowStretch(row, 1);
    refine->AddWidget(refinePanel);

    TLumRibbonGroup *close = tab->AddGroup(u"Close"_s, u"rgClose"_s);
    QAction *closeSearch = MakeAction(u"actCloseSearch"_s, u"Close Search"_s, TLumGlyph::gClose);
    closeSearch->setEnabled(true);
    // Hides the context by its name and is connected directly, without the busy guard of
    // ExecuteCommand.
    connect(closeSearch, &QAction::triggered, this,
            [this] { FRibbon->SetContextVisible(QString::fromLatin1(cContexts[cSearchContext]), false); });
    close->AddLargeButton(closeSearch);
}

// Clears the gallery first, so calling it again does not double the items. The skin's name is both
// the caption and the tag; SelectByTag and the click handler depend on the tag being that name.
void TfrmMainQuarnel::FillSkinGallery()
{
    galSkins->Clear();
    const int group = galSkins->AddGroup(QString());
    for (const QString &name : SkinNames())
        galSkins->AddItem(group, name, SkinSwatch(name), name);
}

// ---- panes ----

void TfrmMainQuarnel::BuildPanes()
{
    // The nesting is: central widget, then a row of splMain, splSide and pcSide. splMain holds the
    // folder pane and the centre; the centre holds the address line above pnlCenter, whose
    // splitter splReading divides listing and detail. Keep the order in which splitter children
    // are created, because the sizes and stretch factors go by index.
    auto *central = new QWidget(this);
    central->setObjectName(u"pnlClient"_s);
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(4, 4, 4, 0);
    splMain = new QSplitter(Qt::Horizontal, central);
    splMain->setObjectName(u"splMain"_s);
    // Dragging the handle stops at a pane's minimum size instead of folding the pane away.
    splMain->setChildrenCollapsible(false);
    // Created without a parent; addLayout below hands it to the central layout.
    auto *rowLayout = new QHBoxLayout;
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(2);
    rowLayout->addWidget(splMain, 1);
    centralLayout->addLayout(rowLayout, 1);
    setCentralWidget(central);

    // Folder pane: the source's folder tree or the file system's, on pages without tabs.
    pnlFolders = new QWidget(splMain);
    pnlFolders->setObjectName(u"pnlFolders"_s);
    auto *foldersLayout = new QVBoxLayout(pnlFolders);
    foldersLayout->setContentsMargins(0, 0, 0, 0);
    pcFolders = new QTabWidget(pnlFolders);
    pcFolders->setObjectName(u"pcFolders"_s);
    // With the tab bar hidden the user cannot switch pages; code does it, as InitializeMainWindow
    // does with setCurrentWidget.
    pcFolders->tabBar()->hide();
    pcFolders->setDocumentMode(true);
    // The last two entries are addresses of the window's own members, which the loop fills with
    // the widgets it creates. The tables for the listing pages and the header rows work the same
    // way.
    const struct
    {
        const char16_t *Page;
        const char16_t *Tree;
        QWidget **PageField;
        QTreeView **TreeField;
    } folderPages[] = {{u"tsFoldersEmail", u"tvFolders", &tsFoldersEmail, &tvFolders},
                       {u"tsFoldersLocal", u"tvShellFolders", &tsFoldersLocal, &tvShellFolders}};
    for (const auto &page : folderPages) {
        auto *widget = new QWidget(pcFolders);
        widget->setObjectName(QString::fromUtf16(page.Page));
        auto *layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *tree = new QTreeView(widget);
        tree->setObjectName(QString::fromUtf16(page.Tree));
        // An empty model with one column, owned by its tree.
        auto *model = new QStandardItemModel(0, 1, tree);
        model->setHorizontalHeaderLabels({u"Folders"_s});
        tree->setModel(model);
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        layout->addWidget(tree);
        pcFolders->addTab(widget, QString::fromUtf16(page.Page));
        *page.PageField = widget;
        *page.TreeField = tree;
    }
    foldersLayout->addWidget(pcFolders);

    // The centre: the address line above the listing and the reading pane.
    auto *centre = new QWidget(splMain);
    centre->setObjectName(u"pnlMessages"_s);
    auto *centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->setSpacing(3);
    pnlAddress = new QWidget(centre);
    pnlAddress->setObjectName(u"pnlAddress"_s);
    auto *addressLayout = new QHBoxLayout(pnlAddress);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(2);
    for (QAction *action : {MakeAction(u"actBack"_s, u"Back"_s, TLumGlyph::gBack),
                            MakeAction(u"actFolderUp"_s, u"Folder Up"_s, TLumGlyph::gFolderUp)}) {
        auto *button = new QToolButton(pnlAddress);
        button->setObjectName(u"btn"_s + action->objectName());
        // The button takes text, icon and enabled state from the action, so enabling the action
        // later is enough to bring the button to life.
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        button->setIconSize(QSize(16, 16));
        addressLayout->addWidget(button);
    }
    cbAddress = new QComboBox(pnlAddress);
    cbAddress->setObjectName(u"cbAddress"_s);
    cbAddress->setMaxCount(20);
    addressLayout->addWidget(cbAddress, 3);
    edSearch = new QLineEdit(pnlAddress);
    edSearch->setObjectName(u"edSearch"_s);
    edSearch->setPlaceholderText(u"Search (Ctrl+E)"_s);
    edSearch->setClearButtonEnabled(true);
    edSearch->addAction(LumGlyphIcon(TLumGlyph::gSearch), QLineEdit::TrailingPosition);
    addressLayout->addWidget(edSearch, 1);
    centreLayout->addWidget(pnlAddress);

    pnlCenter = new QWidget(centre);
    pnlCenter->setObjectName(u"pnlCenter"_s);
    auto *pnlCenterLayout = new QVBoxLayout(pnlCenter);
    pnlCenterLayout->setContentsMargins(0, 0, 0, 0);
    splReading = new QSplitter(Qt::Vertical, pnlCenter);
    splReading->setObjectName(u"splReading"_s);
    splReading->setChildrenCollapsible(false);
    pnlCenterLayout->addWidget(splReading);
    centreLayout->addWidget(pnlCenter, 1);
    // Watches the centre itself instead of the window, because its size also changes when splMain
    // is dragged or the side pane opens. eventFilter then divides splReading anew.
    pnlCenter->installEventFilter(this);

    // Listing pages, tabs hidden; the tag of each page is the list it shows.
    pcMessages = new QTabWidget(splReading);
    pcMessages->setObjectName(u"pcMessages"_s);
    pcMessages->tabBar()->hide();
    pcMessages->setDocumentMode(true);
    // Together with the same minimum on pnlDetail this keeps both halves usable in either
    // orientation of the splitter.
    pcMessages->setMinimumSize(120, 80);
    // ShowMessagesList finds a page by its tag, not by its position. The page tsHide carries -1
    // instead of one of the list constants.
    const struct
    {
        const char16_t *Page;
        const char16_t *Caption;
        const char16_t *Grid;
        QTableView **Field;
        int Tag;
    } listPages[] = {{u"tsMessages", u"Messages", u"gridMessages", &gridMessages, mlMessages},
                     {u"tsExplorer", u"Explorer", u"gridExplorer", &gridExplorer, mlExplorer},
                     {u"tsSearch", u"Search Results", u"gridSearch", &gridSearch, mlSearch},
                     {u"tsHide", u"tsHide", u"gridHide", &gridHide, -1}};
    for (const auto &page : listPages) {
        auto *widget = new QWidget(pcMessages);
        widget->setObjectName(QString::fromUtf16(page.Page));
        widget->setProperty("Tag", page.Tag);
        auto *layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        *page.Field = MakeMailGrid(QString::fromUtf16(page.Grid), widget);
        layout->addWidget(*page.Field);
        pcMessages->addTab(widget, QString::fromUtf16(page.Caption));
    }

    // The detail area: a tab control that switches the pages below it, whose own tabs are hidden.
    pnlDetail = new QWidget(splReading);
    pnlDetail->setObjectName(u"pnlDetail"_s);
    pnlDetail->setMinimumSize(120, 80);
    auto *detailLayout = new QVBoxLayout(pnlDetail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    // This separate tab bar is what the user sees. Its tab numbers are used directly as page
    // numbers of pcDetails, so both must be filled in the same order.
    tcDetails = new QTabBar(pnlDetail);
    tcDetails->setObjectName(u"tcDetails"_s);
    tcDetails->setDrawBase(false);
    tcDetails->setExpanding(false);
    pcDetails = new QTabWidget(pnlDetail);
    pcDetails->setObjectName(u"pcDetails"_s);
    pcDetails->tabBar()->hide();
    pcDetails->setDocumentMode(true);

    auto *messagePage = new QWidget(pcDetails);
    messagePage->setObjectName(u"tsMessage"_s);
    auto *messageLayout = new QVBoxLayout(messagePage);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageLayout->setSpacing(0);
    jEmailPanel = new QFrame(messagePage);
    jEmailPanel->setObjectName(u"jEmailPanel"_s);
    jEmailPanel->setFrameShape(QFrame::StyledPanel);
    jEmailPanel->setAutoFillBackground(true);
    auto *header = new QGridLayout(jEmailPanel);
    header->setContentsMargins(8, 6, 8, 6);
    header->setHorizontalSpacing(8);
    header->setVerticalSpacing(2);
    labSubject = new QLabel(jEmailPanel);
    labSubject->setObjectName(u"labSubject"_s);
    QFont subjectFont = labSubject->font();
    subjectFont.setBold(true);
    // Scaled from the label's own font instead of being a fixed size: 10 points become 12.
    subjectFont.setPointSizeF(subjectFont.pointSizeF() * 1.2);
    labSubject->setFont(subjectFont);
    header->addWidget(labSubject, 0, 0, 1, 2);
    labDate = new QLabel(jEmailPanel);
    labDate->setObjectName(u"labDate"_s);
    header->addWidget(labDate, 0, 2, Qt::AlignRight);
    const struct
    {
        const char16_t *Caption;
        const char16_t *Name;
        QLabel **Field;
    } headerRows[]
        = {{u"From:", u"labFrom", &labFrom}, {u"To:", u"labTo", &labTo}, {u"Cc:", u"labCc", &labCc}};
    // Row 0 holds the subject over two columns and the date in the third, so From, To and Cc take
    // rows 1 to 3, with the caption in column 0 and the value over columns 1 and 2.
    int headerRow = 1;
    for (const auto &r : headerRows) {
        auto *caption = new QLabel(QString::fromUtf16(r.Caption), jEmailPanel);
        QPalette grey = caption->palette();
        // The palette's own disabled text colour serves as grey. Without a colour group setColor
        // changes it for the active, inactive and disabled states alike.
        grey.setColor(QPalette::WindowText, grey.color(QPalette::Disabled, QPalette::WindowText));
        caption->setPalette(grey);
        header->addWidget(caption, headerRow, 0);
        *r.Field = new QLabel(jEmailPanel);
        (*r.Field)->setObjectName(QString::fromUtf16(r.Name));
        (*r.Field)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        header->addWidget(*r.Field, headerRow, 1, 1, 2);
        ++headerRow;
    }
    // The column of the values takes the spare width, so the captions stay narrow and the date
    // stays at the right edge.
    header->setColumnStretch(1, 1);
    messageLayout->addWidget(jEmailPanel);
    hvMessage = new QTextBrowser(messagePage);
    hvMessage->setObjectName(u"hvMessage"_s);
    hvMessage->setReadOnly(true);
    // A click on a link neither replaces the shown message nor starts a browser; QTextBrowser
    // still emits anchorClicked for a handler to act on.
    hvMessage->setOpenLinks(false);
    hvMessage->setOpenExternalLinks(false);
    hvMessage->setFrameShape(QFrame::NoFrame);
    messageLayout->addWidget(hvMessage, 1);
    pcDetails->addTab(messagePage, u"Message"_s);

    memHeaders = new QPlainTextEdit(pcDetails);
    memHeaders->setObjectName(u"memHeaders"_s);
    memHeaders->setReadOnly(true);
    // Without wrapping, each header line of the message stays on one line and long ones scroll
    // sideways.
    memHeaders->setLineWrapMode(QPlainTextEdit::NoWrap);
    pcDetails->addTab(memHeaders, u"Headers"_s);

    vgInfo = new QTreeWidget(pcDetails);
    vgInfo->setObjectName(u"vgInfo"_s);
    vgInfo->setColumnCount(2);
    vgInfo->setHeaderHidden(true);
    vgInfo->setRootIsDecorated(false);
    vgInfo->setAlternatingRowColors(true);
    for (const char16_t *caption : cInfoRows) {
        // Passing the tree as parent also appends the row. The second column starts empty and is
        // the place for the value.
        auto *item = new QTreeWidgetItem(vgInfo, {QString::fromUtf16(caption), QString()});
        if (QString::fromUtf16(caption) == u"Priority"_s)
            item->setCheckState(1, Qt::Unchecked);
    }
    vgInfo->setColumnWidth(0, 160);
    pcDetails->addTab(vgInfo, u"Info"_s);

    // Same order as the pages added to pcDetails above: 0 is Message, 1 Headers, 2 Info.
    for (const QString &caption : {u"Message"_s, u"Headers"_s, u"Info"_s})
        tcDetails->addTab(caption);
    // This works in one direction: changing the page of pcDetails in code does not move the
    // visible tab, so code that switches pages should set tcDetails, or both.
    connect(tcDetails, &QTabBar::currentChanged, pcDetails, &QTabWidget::setCurrentIndex);
    detailLayout->addWidget(tcDetails);
    detailLayout->addWidget(pcDetails, 1);
    splReading->setStretchFactor(0, 1);
    splReading->setStretchFactor(1, 1);

    // When the window grows, the folder pane keeps its width and the centre takes the difference.
    splMain->setStretchFactor(0, 0);
    splMain->setStretchFactor(1, 1);
    splMain->setSizes({230, 800});

    // The side pane at the right, with its splitter to its left; the set-up closes it to its tabs.
    splSide = new TcxSideSplitter(central);
    splSide->setObjectName(u"splSide"_s);
    pcSide = new TcxSidePageControl(central);
    pcSide->setObjectName(u"pcSide"_s);
    pcSide->SetSplitter(splSide);
    // Created without a parent and handed to pcSide by AddPage once its content is complete.
    tsRelated = new QWidget;
    tsRelated->setObjectName(u"tsRelated"_s);
    // The counterpart of the tag on actRelatedMail, by which SetSidePaneOpen finds this page.
    tsRelated->setProperty("Tag", 0);
    auto *relatedLayout = new QVBoxLayout(tsRelated);
    relatedLayout->setContentsMargins(0, 0, 0, 0);
    relatedLayout->setSpacing(0);
    hdrRelated = new TVelSkinHeader(tsRelated);
    hdrRelated->setObjectName(u"hdrRelated"_s);
    hdrRelated->SetHeaderType(TSkinHeaderType::shtNavBarHeader);
    // The controller may not exist yet at this point; ApplySkinColors sets it again during the
    // set-up and after a theme change.
    hdrRelated->SetSkinController(TVelSkinController::Instance());
    hdrRelated->SetCaption(u"Related Mail"_s);
    hdrRelated->setFixedHeight(26);
    auto *headerLayout = new QHBoxLayout(hdrRelated);
    headerLayout->setContentsMargins(0, 0, 2, 0);
    // The stretch pushes the close button to the right end. The caption is not part of this
    // layout; it is set on the header itself.
    headerLayout->addStretch(1);
    btnCloseSide = new QToolButton(hdrRelated);
    btnCloseSide->setObjectName(u"btnCloseSide"_s);
    btnCloseSide->setAutoRaise(true);
    btnCloseSide->setIcon(LumGlyphIcon(TLumGlyph::gClose));
    btnCloseSide->setIconSize(QSize(12, 12));
    btnCloseSide->setToolTip(u"Close"_s);
    headerLayout->addWidget(btnCloseSide);
    relatedLayout->addWidget(hdrRelated);
    cvRelated = new QListView(tsRelated);
    cvRelated->setObjectName(u"cvRelated"_s);
    cvRelated->setModel(new QStandardItemModel(cvRelated));
    cvRelated->setFrameShape(QFrame::NoFrame);
    relatedLayout->addWidget(cvRelated, 1);
    pcSide->AddPage(tsRelated, u"Related Mail"_s);
    rowLayout->addWidget(splSide);
    rowLayout->addWidget(pcSide);
    // Keeps the Related Mail button and the reading pane in step when the pane reports a page
    // opened or closed, whoever caused it.
    connect(pcSide, &TcxSidePageControl::OnClosePage, this,
            [this](int page, bool closed) { SidePageChanged(page, closed); });
    connect(btnCloseSide, &QToolButton::clicked, this, [this] { pcSide->CloseTabs(); });

    // Menus outside the ribbon.
    pmGrid = new QMenu(this);
    pmGrid->setObjectName(u"pmGrid"_s);
    pmGrid->addAction(
        MakeAction(u"actCustomizeColumns"_s, u"Add / Remove Columns ..."_s, TLumGlyph::gIconSize));
    pmGrid->addSeparator();
    // The same action objects as on the Home tab, not copies, so enabling or binding them once
    // serves both places.
    pmGrid->addAction(Command(u"actCopyToFolder"_s));
    pmGrid->addAction(Command(u"actMoveToFolder"_s));
    pmGrid->addAction(Command(u"actDeleteMessages"_s));
    pmViewer = new QMenu(this);
    pmViewer->setObjectName(u"pmViewer"_s);
    pmViewer->addAction(MakeAction(u"actOpenImage"_s, u"Open Image"_s, TLumGlyph::gOpenWith));
    pmViewer->addAction(MakeAction(u"actSaveImage"_s, u"Save Image"_s, TLumGlyph::gSave));
    pmViewer->addAction(MakeAction(u"actCopy"_s, u"Copy"_s, TLumGlyph::gCopyTo));
    pmViewer->addAction(MakeAction(u"actCopyLink"_s, u"Copy Link"_s, TLumGlyph::gCopyTo));
    pmAttachments = new QMenu(this);
    pmAttachments->setObjectName(u"pmAttachments"_s);
    pmAttachments->addAction(MakeAction(u"actOpenAttachment"_s, u"Open"_s, TLumGlyph::gOpenWith));
    pmAttachments->addAction(MakeAction(u"actSaveAttachment"_s, u"Save As..."_s, TLumGlyph::gSave));
}

// Creates eight panels. A panel's index in FStatusPanels equals the number in its object name, and
// StatusPanel uses that index, so panels must be appended in this order.
void TfrmMainQuarnel::BuildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(u"sbMain"_s);
    bar->setSizeGripEnabled(true);
    FStatusPanels.append(MakePanel(bar, u"stPanel0"_s, QString(), 200));
    // Overrides the centring of MakePanel, since this panel carries running text such as the busy
    // message.
    FStatusPanels[0]->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QLabel *connection = MakePanel(bar, u"stPanel1"_s, u"Source Not Connected"_s, 150);
    connection->setFrameShadow(QFrame::Raised);
    QPalette red = connection->palette();
    red.setColor(QPalette::WindowText, ColorToQColor(174));
    connection->setPalette(red);
    connection->setCursor(Qt::PointingHandCursor);
    FStatusPanels.append(connection);
    QLabel *lamps = MakePanel(bar, u"stPanel2"_s, QString(), 44);
    lamps->setPixmap(LampsPixmap());
    FStatusPanels.append(lamps);
    FStatusPanels.append(MakePanel(bar, u"stPanel3"_s, u"0 Msgs"_s, 80));
    FStatusPanels.append(MakePanel(bar, u"stPanel4"_s, u"0.00 MB"_s, 80));
    FStatusPanels.append(MakePanel(bar, u"stPanel5"_s, u"0 Pending"_s, 80));
    FStatusPanels.append(MakePanel(bar, u"stPanel6"_s, QString(), 20));
    FStatusPanels.append(MakePanel(bar, u"stPanel7"_s, u"INS"_s, 50));
    // Panel 0 stretches at the left. Panels 1 to 7 are added as permanent widgets, which Qt places
    // at the right and does not cover with temporary messages.
    bar->addWidget(FStatusPanels[0], 1);
    for (int i = 1; i < FStatusPanels.size(); ++i)
        bar->addPermanentWidget(FStatusPanels[i]);
}

// An index outside the list, such as 8, gives null, because value falls back to a default instead
// of failing. Panel 0, the one used in this file, exists once the constructor has finished.
QLabel *TfrmMainQuarnel::StatusPanel(int index) const
{
    return FStatusPanels.value(index);
}

// ---- life cycle ----

void TfrmMainQuarnel::InitializeMainWindow()
{
    // The set-up runs once; later calls return here.
    if (FMainWindowSetUp)
        return;
    // Set before the work starts, so a nested call, for instance through ShowSelf while the rest
    // is still running, returns at once.
    FMainWindowSetUp = true;
    setWindowTitle(u"Quarnel"_s);
    QApplication::setApplicationName(QString::fromUtf16(kQuarnelProgramName));
    FHelpFile = QCoreApplication::applicationDirPath() + u"/Lumora.chm"_s;
    FHelpContext = 18;
    if (mData)
        mData->SetNativeStyle(false);
    FShellImages = std::make_unique<TLumShellImages>();

    // Without application data no theme is tried and the current look stays. With it, a theme that
    // cannot be applied falls back to the first known skin; if the list is empty, value(0) yields
    // an empty name.
    if (FAppData && !ChangeTheme(*FAppData, FAppData->Common().Theme)) {
        // A stored theme this program does not have: the default look.
        if (TVelSkinController *skins = TVelSkinController::Instance())
            skins->LoadSkin(SkinNames().value(0));
    }
    // Comes after the skin is chosen, because it copies colours from the active one.
    ApplySkinColors();
    if (const TVelSkinController *skins = TVelSkinController::Instance())
        galSkins->SelectByTag(skins->SkinName());

    FRibbon->SetActiveTab(FRibbon->Tab(u"Home"_s));
    SetSidePaneOpen(false);
    pcFolders->setCurrentWidget(tsFoldersEmail);
    ShowMessagesList(mlMessages);
    FCurrentPath.clear();
    // Both are set because tcDetails emits currentChanged only on a real change; if it already
    // stood at 0, it would not move the pages.
    pcDetails->setCurrentIndex(0);
    tcDetails->setCurrentIndex(0);
    FRibbon->Backstage()->SetActiveTab(FRibbon->Backstage()->Tabs().value(0));
    // Covers the three entries of cContexts and keeps FContextArray in step with what the ribbon
    // shows.
    for (int i = 0; i < 3; ++i) {
        FRibbon->SetContextVisible(QString::fromLatin1(cContexts[i]), false);
        FContextArray[i] = false;
    }
    if (FAppData) {
        LoadRibbonLayout(GetApplicationFolder(QString::fromUtf16(kQuarnelProgramName), TApplicationFolderType::aftRoot)
                         + u"RibbonEditor.ini"_s);
        // Stores and applies the saved layout without marking its button; the next call does that.
        // That call also runs without application data, using the value FReadingPane already has.
        SetReadingPane(FAppData->ReadingPane);
    }
    ApplyReadingPaneLayout(true);
    FDefaultTargetFolder.clear();
    // A stored folder is taken over only if it still exists as a directory; otherwise the default
    // stays empty.
    if (FAppData && !FAppData->TargetFolder.isEmpty() && QFileInfo(FAppData->TargetFolder).isDir())
        FDefaultTargetFolder = FAppData->TargetFolder;

    FMailMsg = std::make_unique<TLumMailMessage>();
    // The viewer and the message object share this one document: hvMessage displays it and
    // FMailMsg receives it through SetHTMLViewer.
    FViewerDocument = new TLumHtmlDocument(hvMessage);
    hvMessage->setDocument(FViewerDocument);
    FMailMsg->SetHTMLViewer(FViewerDocument);
    FMailMsg->SetRefreshDownloadedImagesInViewer(true);
    FMailMsg->SaveOptions.IncludeImagesInTarget = true;
    FMailMsg->DecodeOptions = TDecodeOptions{TDecodeOption::doParseImageLinks, TDecodeOption::doDecodeCountry};
    FImagesDownloadManager = std::make_unique<TImagesDownloadManager>();
    // The network options are handed over before the manager is made active, so it starts with
    // them.
    TakeDownloaderNetworkOptions();
    FImagesDownloadManager->SetActive(true);

    // If no class is registered for this item, FEmailSourceUniqueIds is left as it was, so users
    // of it must allow for null.
    if (HasActionClass(TSourceTargetItem::stiMailUniqueIds)) {
        std::unique_ptr<TLumActionBase> ids = CreateNewAction(TSourceTargetItem::stiMailUniqueIds);
        if (auto *source = dynamic_cast<TLumSourceMailBase *>(ids.get())) {
            // Ownership passes from ids to FEmailSourceUniqueIds only after the cast succeeded. If
            // the object is of another type, ids still owns it and frees it at the end of the
            // block.
            ids.release();
            FEmailSourceUniqueIds.reset(source);
            // Set before LoadFolders so that the options are available to it. The pointer is
            // borrowed; FOptionsGlobal keeps the ownership.
            FEmailSourceUniqueIds->GlobalOptions = FOptionsGlobal.get();
            FEmailSourceUniqueIds->LoadFolders(FEmailSourceUniqueIds->SourceFolders,
                                               FEmailSourceUniqueIds->SourceOptions, false);
        }
    }
}

// Runs at the first activation of the window, called from event.
void TfrmMainQuarnel::FormActivate()
{
    // Set first, so another activation during the steps below, such as when a dialog closes, does
    // not start them again. It also ends the FormShow calls from showEvent.
    FMainFormInitialized = true;
    if (FLoadingMessages)
        FLoadingMessages->OnAbort = [this](QObject *) { AbortSourceOperation(); };
    FormActivateSource();
}

// Has to be called before the window is first activated: FormActivate connects the abort callback
// once, and skips it if FLoadingMessages is still null.
void TfrmMainQuarnel::SetProgressWindows(TfrmLoadingMessages *loadingMessages, TfrmLoading *loading)
{
    FLoadingMessages = loadingMessages;
    FLoading = loading;
}

// Brings the page whose tag matches to the front and records it. If no page matches, both the page
// and FActiveMessagesList stay as they were, so the two do not drift apart.
void TfrmMainQuarnel::ShowMessagesList(TMessagesList list)
{
    for (int i = 0; i < pcMessages->count(); ++i) {
        if (pcMessages->widget(i)->property("Tag").toInt() == int(list)) {
            pcMessages->setCurrentIndex(i);
            FActiveMessagesList = list;
            return;
        }
    }
}

// Opens the pages belonging to the Related Mail button or closes the pane to its tabs. Opening
// compares tags, and a page without a "Tag" property reads as 0, so it would match the button's 0
// as well.
void TfrmMainQuarnel::SetSidePaneOpen(bool open)
{
    QAction *related = Command(u"actRelatedMail"_s);
    if (open) {
        const int tag = related ? related->property("Tag").toInt() : 0;
        for (int i = 0; i < pcSide->PageCount(); ++i)
            if (pcSide->Page(i)->property("Tag").toInt() == tag)
                pcSide->OpenTab(i);
    } else {
        pcSide->CloseTabs();
    }
    // Nothing is reported when the pane already was that way; the button still shows how it is.
    if (related)
        related->setChecked(pcSide->ActivePageIndex() >= 0);
}

// The arguments are ignored; the state is read from pcSide, so the result is right whichever page
// the report concerns. A pane at the side changes the width of the centre, not its height, which
// is why the layout below matters for the right-hand reading pane.
void TfrmMainQuarnel::SidePageChanged(int, bool)
{
    if (QAction *related = Command(u"actRelatedMail"_s))
        related->setChecked(pcSide->ActivePageIndex() >= 0);
    // With the reading pane on the right the list gets its share of the changed centre again; the
    // centre takes its new width first.
    if (FReadingPane == rpRight) {
        if (QLayout *layout = centralWidget()->layout())
            layout->activate();
        FormResize();
    }
}

// Copies the active skin's colours into the palettes of the panes. Called during the set-up and
// again at each theme change event. Without an active skin the header still gets its controller,
// and the palettes are left alone.
void TfrmMainQuarnel::ApplySkinColors()
{
    TVelSkinController *skins = TVelSkinController::Instance();
    hdrRelated->SetSkinController(skins);
    if (!skins || !skins->HasActiveSkin())
        return;
    const TVelSkinColors &colors = skins->SkinColors();
    const QColor content = ColorToQColor(colors.ContentColor);
    const QColor selection = ColorToQColor(colors.SelectionColor);
    // A colour that does not convert to a valid QColor is skipped, so the previous palette entry
    // stays.
    if (content.isValid()) {
        for (QWidget *widget : {centralWidget(), tsFoldersEmail, tsFoldersLocal}) {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::Window, content);
            widget->setPalette(palette);
            // A plain child widget does not paint its Window colour by default; without this the
            // colour set above would not show.
            widget->setAutoFillBackground(true);
        }
        QPalette cards = cvRelated->palette();
        cards.setColor(QPalette::Base, content);
        cvRelated->setPalette(cards);
    }
    if (selection.isValid()) {
        // Reads the palette again instead of starting from an older copy, so the Base colour set
        // just before is kept.
        QPalette cards = cvRelated->palette();
        cards.setColor(QPalette::Highlight, selection);
        cvRelated->setPalette(cards);
    }
    // The list paints in its viewport, so that is the widget to refresh.
    cvRelated->viewport()->update();
}

// Stores what ReadingPaneFromInt makes of the value and lays the centre out. It does not touch the
// buttons: after a click the mark has already moved, and the set-up presses the button itself.
void TfrmMainQuarnel::SetReadingPane(TReadingPane pane)
{
    FReadingPane = ReadingPaneFromInt(int(pane));
    ApplyReadingPaneLayout(false);
}

// Translates FReadingPane and the centre's current size into orientation, handle width, visibility
// and sizes of splReading. Pass true when the change did not come from a button, so that the
// matching one gets marked.
void TfrmMainQuarnel::ApplyReadingPaneLayout(bool pressButton)
{
    // Painting is held back so that the intermediate steps do not show. The function has no early
    // return, so it is switched on again at the end.
    pnlCenter->setUpdatesEnabled(false);
    const TReadingPaneLayout layout = ReadingPaneLayout(FReadingPane, pnlCenter->size());
    splReading->setOrientation(layout.SideBySide ? Qt::Horizontal : Qt::Vertical);
    // Set before FormResize, which subtracts the actual handle width from the room for the detail
    // area.
    splReading->setHandleWidth(layout.SplitterWidth);
    pnlDetail->setVisible(layout.DetailVisible);
    FormResize();
    if (pressButton)
        PressReadingPaneButton();
    pnlCenter->setUpdatesEnabled(true);
}

// Marks the action whose data equals FReadingPane; the exclusive group clears the others.
// setChecked does not emit triggered, so the layout is not applied a second time.
void TfrmMainQuarnel::PressReadingPaneButton()
{
    for (QAction *action : FReadingPaneGroup->actions())
        if (action->data().toInt() == int(FReadingPane))
            action->setChecked(true);
}

// Divides the centre between listing and detail for the current size. Runs after a layout change,
// after a resize of pnlCenter and, with the pane at the right, after a change of the side pane.
// With the detail area hidden there is nothing to divide.
void TfrmMainQuarnel::FormResize()
{
    const TReadingPaneLayout layout = ReadingPaneLayout(FReadingPane, pnlCenter->size());
    if (!layout.DetailVisible)
        return;
    const int total = layout.SideBySide ? pnlCenter->width() : pnlCenter->height();
    // For a width of 1000, a ListExtent of 400 and a handle of 4 the detail area gets 596. If the
    // centre is smaller than list and handle together, the result is held at 0 instead of going
    // negative.
    const int rest = std::max(0, total - layout.ListExtent - splReading->handleWidth());
    // The first size is for pcMessages and the second for pnlDetail, in the order they were
    // created in splReading.
    splReading->setSizes({layout.ListExtent, rest});
}

// Brings the window to the front from any state, doing the set-up first if it has not happened.
void TfrmMainQuarnel::ShowSelf()
{
    if (!FMainWindowSetUp)
        InitializeMainWindow();
    if (windowState() & Qt::WindowMinimized)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

// Handles two events of the program itself, one to show the window and one after a theme change,
// and consumes them. Other events go to QMainWindow first.
bool TfrmMainQuarnel::event(QEvent *event)
{
    if (event->type() == ShowWindowEventType()) {
        ShowSelf();
        return true;
    }
    if (event->type() == ThemeChangedEventType()) {
        ApplySkinColors();
        return true;
    }
    const bool result = QMainWindow::event(event);
    // The base class has processed the activation by now, so FormActivate works on a window that
    // is already active. The flag limits it to the first time.
    if (event->type() == QEvent::WindowActivate && !FMainFormInitialized)
        FormActivate();
    return result;
}

// FormShow runs at each show event until the first activation sets FMainFormInitialized, so it may
// run more than once if the window is hidden and shown before that.
void TfrmMainQuarnel::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!FMainFormInitialized)
        FormShow();
}

void TfrmMainQuarnel::closeEvent(QCloseEvent *event)
{
    // Closing in the middle of a command would free what it works on.
    if (FBusy.IsBusy()) {
        StatusPanel(0)->setText(TLumBusyState::BusyText());
        event->ignore();
        return;
    }
    // FormCloseQuery can keep the window open. FormClose therefore runs only after it has agreed,
    // when the close is certain.
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

// Qt sends the resize event after the new geometry is in place, so FormResize reads the new size
// of pnlCenter. The event is passed on afterwards, so the panel still handles it itself.
bool TfrmMainQuarnel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == pnlCenter && event->type() == QEvent::Resize)
        FormResize();
    return QMainWindow::eventFilter(watched, event);
}

} // namespace Lum
