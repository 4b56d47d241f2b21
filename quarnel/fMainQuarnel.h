#pragma once

// Quarnel's main window: the ribbon, the folder pane, the listing pages, the reading pane with its
// detail pages, the related-mail side pane and the status bar, laid out in splitters so that the
// reading pane sits at the bottom, on the right or is off. Commands run one at a time under the
// window's busy guard.

#include "LumBusyGuard.h"
#include "LumGlyphs.h"
#include "fLoading.h"
#include "fLoadingMessages.h"
#include "uQuarnelLayout.h"
#include "uQuarnelStart.h"

#include <QEvent>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QApplication;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPlainTextEdit;
class QSplashScreen;
class QSplitter;
class QStandardItemModel;
class QTabBar;
class QTabWidget;
class QTableView;
class QTextBrowser;
class QToolButton;
class QTreeView;
class QTreeWidget;

namespace LumPlatform {
class TLumCopyDataServer;
class TLumInstanceGuard;
class TLumWindowAnnouncement;
struct TLumCopyDataMessage;
} // namespace LumPlatform

namespace Lum {

class TAppDataQuarnel;
class TImagesDownloadManager;
class TLumGlobalOptions;
class TLumHtmlDocument;
class TLumMailMessage;
class TLumShellImages;
class TLumSourceMailBase;
class TLumRibbon;
class TLumRibbonGallery;
class TVelSkinHeader;
class TcxSidePageControl;
class TcxSideSplitter;

// The captions of the message grid's columns, in order; the status column's caption is not shown.
QStringList MailGridColumnCaptions();
// Whether the column is shown at first (the others can be added or are technical).
bool MailGridColumnShown(int column);

class TfrmMainQuarnel : public QMainWindow
{
    Q_OBJECT

public:
    // Events the program posts to its main window: show yourself, and the theme changed.
    static QEvent::Type ShowWindowEventType() { return QEvent::Type(QEvent::User + 1); }
    static QEvent::Type ThemeChangedEventType() { return QEvent::Type(QEvent::User + 2); }

    explicit TfrmMainQuarnel(QWidget *parent = nullptr);
    ~TfrmMainQuarnel() override;

    // What the window's creation does in the program: the settings loaded (placements for the
    // main, compose and read windows) and the global options taken from the suite settings. Tests
    // that build the window alone leave it out, so nothing is read or saved.
    void FormCreate(const TQuarnelCommandLine &commandLine);
    TAppDataQuarnel *AppData() const { return FAppData.get(); }
    TLumGlobalOptions *OptionsGlobal() const { return FOptionsGlobal.get(); }
    TLumSourceMailBase *EmailSource() const { return FEmailSource.get(); }
    TLumSourceMailBase *EmailSourceUniqueIds() const { return FEmailSourceUniqueIds.get(); }
    TLumMailMessage *MailMsg() const { return FMailMsg.get(); }
    QString DefaultTargetFolder() const { return FDefaultTargetFolder; }
    // The help topic of the window and the help file beside the program.
    int HelpContext() const { return FHelpContext; }
    QString HelpFile() const { return FHelpFile; }

    // Saves and frees the current source and makes one of the kind from its definition file.
    void InitializeEmailSource(TSourceTargetItem kind);
    // Connects (or disconnects) the current source and shows the state in the status bar.
    void ConnectEmailSource(bool connect);
    // The source gallery with Quarnel's source kinds, the entry of `selected` chosen.
    void FillSourceGallery(TSourceTargetItem selected);
    // A message file named by the command line or by another program.
    void ShowReadMessageWindow(const QString &fileName);
    // What reaches the window from the suite's other programs and from later starts.
    void HandleCopyData(const LumPlatform::TLumCopyDataMessage &message);
    // The splash with the program's name, until the first activation.
    void ShowSplash();
    QWidget *Splash() const;
    // Makes the window known to the suite's programs at the socket where it takes their messages.
    void Announce(const QString &endpoint);
    // The file names of the read windows asked for so far (read windows come with a later version).
    const QStringList &ReadMessageRequests() const { return FReadMessageRequests; }

    // The one-time set-up; later calls do nothing.
    void InitializeMainWindow();
    bool MainWindowSetUp() const { return FMainWindowSetUp; }
    // Set at the first activation.
    bool MainFormInitialized() const { return FMainFormInitialized; }

    // The active skin's content and selection colours on the window's panes; nothing without one.
    void ApplySkinColors();

    TReadingPane ReadingPane() const { return FReadingPane; }
    // Takes the setting and lays the window out for it (without pressing a ribbon button).
    void SetReadingPane(TReadingPane pane);
    // Lays the centre panel out for the current setting; `pressButton` presses the matching
    // "Reading Pane" entry.
    void ApplyReadingPaneLayout(bool pressButton);
    // Gives the message list its share of the centre panel again, as a resize does.
    void FormResize();

    TMessagesList ActiveMessagesList() const { return FActiveMessagesList; }
    // Shows the listing page whose tag is `list`.
    void ShowMessagesList(TMessagesList list);
    // Whether each of the three ribbon contexts was activated once.
    const bool *ContextArray() const { return FContextArray; }

    // The status bar's panels, by index (0 free text ... 7 keyboard state).
    QLabel *StatusPanel(int index) const;
    static constexpr int StatusPanelCount = 8;

    // The program's two progress windows (not owned); the first activation wires Abort.
    void SetProgressWindows(TfrmLoadingMessages *loadingMessages, TfrmLoading *loading);
    TfrmLoadingMessages *LoadingMessages() const { return FLoadingMessages; }
    TfrmLoading *Loading() const { return FLoading; }

    TLumBusyState &Busy() { return FBusy; }
    // Runs a command under the busy guard: refused with "Busy.." while another one runs; an
    // exception ends the command with an error message and releases the guard.
    bool ExecuteCommand(const std::function<void()> &work);
    // Connects the action to `work` through ExecuteCommand and enables it.
    void SetCommand(QAction *action, std::function<void()> work);

    // The command of that object name, or nullptr.
    QAction *Command(const QString &name) const;

    // What the skin gallery does with the skin chosen.
    std::function<void(const QString &skin)> OnSkinChosen;

    TLumRibbon *Ribbon() const { return FRibbon; }
    TLumRibbonGallery *galSource = nullptr;
    TLumRibbonGallery *galSaveAs = nullptr;
    TLumRibbonGallery *galCrm = nullptr;
    TLumRibbonGallery *galSkins = nullptr;

    // Panes.
    QSplitter *splMain = nullptr;
    QWidget *pnlFolders = nullptr;
    QTabWidget *pcFolders = nullptr;
    QWidget *tsFoldersEmail = nullptr;
    QWidget *tsFoldersLocal = nullptr;
    QTreeView *tvFolders = nullptr;
    QTreeView *tvShellFolders = nullptr;
    QWidget *pnlAddress = nullptr;
    QComboBox *cbAddress = nullptr;
    QLineEdit *edSearch = nullptr;
    QWidget *pnlCenter = nullptr;
    QSplitter *splReading = nullptr;
    QTabWidget *pcMessages = nullptr;
    QTableView *gridMessages = nullptr;
    QTableView *gridExplorer = nullptr;
    QTableView *gridSearch = nullptr;
    QTableView *gridHide = nullptr;
    QWidget *pnlDetail = nullptr;
    QTabBar *tcDetails = nullptr;
    QTabWidget *pcDetails = nullptr;
    QFrame *jEmailPanel = nullptr;
    QLabel *labFrom = nullptr;
    QLabel *labTo = nullptr;
    QLabel *labCc = nullptr;
    QLabel *labSubject = nullptr;
    QLabel *labDate = nullptr;
    QTextBrowser *hvMessage = nullptr;
    QPlainTextEdit *memHeaders = nullptr;
    QTreeWidget *vgInfo = nullptr;
    // The side pane at the right: collapsed to its tabs, or open beside its splitter.
    TcxSideSplitter *splSide = nullptr;
    TcxSidePageControl *pcSide = nullptr;
    QWidget *tsRelated = nullptr;
    TVelSkinHeader *hdrRelated = nullptr;
    QToolButton *btnCloseSide = nullptr;
    QListView *cvRelated = nullptr;
    QMenu *pmGrid = nullptr;
    QMenu *pmViewer = nullptr;
    QMenu *pmAttachments = nullptr;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The steps of the window's life.
    virtual void FormShow();
    virtual void FormActivate();
    // False keeps the window open.
    virtual bool FormCloseQuery() { return true; }
    virtual void FormClose();
    // What the progress window's Abort does: stops the current source's operation.
    virtual void AbortSourceOperation() {}

private:
    QAction *MakeAction(const QString &name, const QString &caption, TLumGlyph glyph);
    void BuildRibbon();
    void BuildHomeTab();
    void BuildExportTab();
    void BuildViewTab();
    void BuildSearchTab();
    void BuildBackstage();
    void BuildPanes();
    void BuildStatusBar();
    void FillSkinGallery();
    void ShowSelf();
    void SetSidePaneOpen(bool open);
    // The side pane reported a page opened or closed.
    void SidePageChanged(int page, bool closed);
    void PressReadingPaneButton();

    TLumRibbon *FRibbon = nullptr;
    TLumBusyState FBusy;
    QActionGroup *FReadingPaneGroup = nullptr;
    QList<QLabel *> FStatusPanels;
    QPointer<TfrmLoadingMessages> FLoadingMessages;
    QPointer<TfrmLoading> FLoading;

    void LoadRibbonLayout(const QString &fileName);
    // The image downloads use the suite's proxy and firewall settings as they are now.
    void TakeDownloaderNetworkOptions();
    // The first activation's part for the source: the gallery scrolled to it, connected when it
    // may connect at once.
    void FormActivateSource();
    void SaveEmailSource();
    void UpdateCaption();

    std::unique_ptr<TAppDataQuarnel> FAppData;
    std::unique_ptr<TLumGlobalOptions> FOptionsGlobal;
    std::unique_ptr<TLumSourceMailBase> FEmailSource;
    std::unique_ptr<TLumSourceMailBase> FEmailSourceUniqueIds;
    std::unique_ptr<TLumShellImages> FShellImages;
    std::unique_ptr<TLumMailMessage> FMailMsg;
    std::unique_ptr<TImagesDownloadManager> FImagesDownloadManager;
    TLumHtmlDocument *FViewerDocument = nullptr;
    QPointer<QSplashScreen> FSplash;
    std::unique_ptr<LumPlatform::TLumWindowAnnouncement> FAnnouncement;
    TQuarnelCommandLine FCommandLine;
    QString FDefaultTargetFolder;
    QStringList FBookmarks;
    QStringList FReadMessageRequests;
    int FHelpContext = 0;
    QString FHelpFile;
    bool FFormCreated = false;
    bool FFormShown = false;
    bool FMainWindowSetUp = false;
    bool FMainFormInitialized = false;
    TReadingPane FReadingPane = rpDown;
    TMessagesList FActiveMessagesList = mlMessages;
    QString FCurrentPath;
    bool FContextArray[3] = {false, false, false};
};

class TmData;
class TLumQtDesktop;

// What the process makes at start and frees at its end, in that order.
class TQuarnelProgram
{
public:
    TQuarnelProgram();
    ~TQuarnelProgram();
    TQuarnelProgram(const TQuarnelProgram &) = delete;
    TQuarnelProgram &operator=(const TQuarnelProgram &) = delete;

    // Reads the command line (without the program's name) and, unless the program ends at once,
    // shows the main window: -1 then, else the exit code.
    int Start(const QStringList &arguments);

    std::unique_ptr<LumPlatform::TLumInstanceGuard> Guard;
    std::unique_ptr<TLumQtDesktop> Desktop;
    std::unique_ptr<TmData> Data;
    std::unique_ptr<LumPlatform::TLumCopyDataServer> Server;
    std::unique_ptr<TfrmLoadingMessages> LoadingMessages;
    std::unique_ptr<TfrmLoading> Loading;
    std::unique_ptr<TfrmMainQuarnel> Window;
};

// The process entry: shows the main window and runs the event loop.
int RunQuarnel(QApplication &app);

} // namespace Lum
