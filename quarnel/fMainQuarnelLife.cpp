// The main window's life: settings in and out, the current source, the messages of the suite's
// programs, and the process entry.

#include "LumCopyData.h"
#include "LumPrompts.h"
#include "LumQtDesktop.h"
#include "LumRibbon.h"
#include "LumSingleInstance.h"
#include "LumWindows.h"
#include "dmData.h"
#include "fMainQuarnel.h"
#include "uLumAppData.h"
#include "uLumErrors.h"
#include "uLumImagesDownloader.h"
#include "uLumParameters.h"
#include "uLumRegFolders.h"
#include "uLumShellSubs.h"
#include "uLumShellTheme.h"
#include "uLumSourceBase.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QSplashScreen>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The kinds the source gallery offers, by group, in the order shown.
struct TGalleryGroup
{
    // Both members only refer to their data: the caption is a literal and the list points at a
    // hidden array that lives as long as the namespace-scope table. Copying a group into a
    // longer-lived object would not copy its kinds.
    const char16_t *Caption;
    std::initializer_list<TSourceTargetItem> Kinds;
};

// FillSourceGallery walks this table as it stands, so the order here is the order on screen. A
// kind without an action class is skipped there, and a group left with no kinds is removed.
const TGalleryGroup kSourceGallery[] = {
    {u"Email Sources",
     {TSourceTargetItem::stiMailSrcThunderbird, TSourceTargetItem::stiMailSrcOutlookExpress,
      TSourceTargetItem::stiMailSrcEudora, TSourceTargetItem::stiMailSrcIncrediMail,
      TSourceTargetItem::stiMailSrcWindowsMail, TSourceTargetItem::stiMailSrcWindowsLiveMail}},
    {u"Local Sources",
     {TSourceTargetItem::stiMailSrcSingleFiles, TSourceTargetItem::stiMailSrcMbox,
      TSourceTargetItem::stiMailSrcDbx, TSourceTargetItem::stiMailSrcLocalStorage}},
};

// The splash: the program's name on the skin's header colours.
QPixmap SplashPixmap()
{
    // Both texts are centred in shifted rectangles: cutting 30 from the bottom of the 200 pixel
    // height centres the name near y = 85, and starting at 60 centres the second line near y =
    // 130.
    QPixmap pixmap(420, 200);
    const QColor back(0x3E, 0x5C, 0x7A);
    pixmap.fill(back);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPointSize(28);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect().adjusted(0, 0, 0, -30), Qt::AlignCenter,
                     QString::fromUtf16(kQuarnelProgramName));
    font.setPointSize(10);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(pixmap.rect().adjusted(0, 60, 0, 0), Qt::AlignCenter, u"Lumora Desktop"_s);
    return pixmap;
}

// FormShow restores and FormClose saves the placement under this same index, which has to stay
// below kPlacementCount, the capacity set in FormCreate.
constexpr int kMainPlacement = 0;
constexpr int kPlacementCount = 3; // main window, compose windows, read windows

} // namespace

void TfrmMainQuarnel::FormCreate(const TQuarnelCommandLine &commandLine)
{
    // A second call is ignored together with its command line, so the commands and the gallery
    // click are not connected twice.
    if (FFormCreated)
        return;
    FFormCreated = true;
    FCommandLine = commandLine;
    FAppData = std::make_unique<TAppDataQuarnel>(
        GetApplicationFolder(QString::fromUtf16(kQuarnelProgramName), TApplicationFolderType::aftRoot));
    FAppData->LoadSettings();
    FAppData->SetWinCapacity(kPlacementCount);

    // The sources read their options from this copy. Firewall, proxy and ZIP options are copied
    // again at each change of source, but the OAuth list is taken only here and goes back to the
    // settings in FormClose.
    FOptionsGlobal = std::make_unique<TLumGlobalOptions>();
    TAppDataCommon &common = FAppData->Common();
    FOptionsGlobal->Firewall.Assign(common.Firewall);
    FOptionsGlobal->Proxy.Assign(common.Proxy);
    FOptionsGlobal->LocalStorageZIPOptions.Assign(common.LocalStorageZIPOptions);
    FOptionsGlobal->OauthList = common.OAuthList;
    SetReadingPane(FAppData->ReadingPane);

    SetApplicationMainForm(this);
    // The panes are recoloured only when ChangeTheme reports success; otherwise they keep their
    // present colours.
    OnSkinChosen = [this](const QString &skin) {
        if (ChangeTheme(*FAppData, skin))
            ApplySkinColors();
    };
    // The page index picks where the options open. The commands below capture this lambda by value
    // because the local one is gone once FormCreate returns.
    const auto options = [this](int page) {
        ShowOptions(*FAppData, page);
        TakeDownloaderNetworkOptions();
    };
    SetCommand(Command(u"actOptionsBackstage"_s), [options] { options(0); });
    SetCommand(Command(u"actOptions"_s), [options] { options(0); });
    SetCommand(Command(u"actSmtpOptions"_s), [options] { options(3); });
    // The direction is decided when the command runs, from the source's own state, so one button
    // both connects and disconnects.
    SetCommand(Command(u"actConnect"_s), [this] {
        if (FEmailSource)
            ConnectEmailSource(!FEmailSource->Connected());
    });
    // The tag is the kind as an integer, as FillSourceGallery stored it. Going through
    // ExecuteCommand keeps a click from replacing the source while another command is still using
    // it.
    connect(galSource, &TLumRibbonGallery::ItemClicked, this, [this](int, const QVariant &tag) {
        if (!FMainWindowSetUp)
            return;
        ExecuteCommand([this, kind = static_cast<TSourceTargetItem>(tag.toInt())] {
            // Choosing the current kind again changes nothing, so an open connection and the
            // address list survive the click.
            if (FEmailSource && FEmailSource->ItemType == kind)
                return;
            // InitializeEmailSource takes the suite's firewall and proxy settings afresh.
            InitializeEmailSource(kind);
            if (FEmailSource && FEmailSource->SourceOptions.CanConnect)
                ConnectEmailSource(true);
        });
    });
}

void TfrmMainQuarnel::TakeDownloaderNetworkOptions()
{
    // Without a download manager or loaded settings there is nothing to copy from or to, so the
    // call is harmless early in the window's life.
    if (!FImagesDownloadManager || !FAppData)
        return;
    FImagesDownloadManager->Proxy().Assign(FAppData->Common().Proxy);
    FImagesDownloadManager->Firewall().Assign(FAppData->Common().Firewall);
}

void TfrmMainQuarnel::LoadRibbonLayout(const QString &fileName)
{
    // Read once and never written: "[Commands]" names commands to hide ("actBatchPrint=hidden").
    if (!QFileInfo::exists(fileName))
        return;
    QSettings layout(fileName, QSettings::IniFormat);
    layout.beginGroup(u"Commands"_s);
    const QStringList names = layout.childKeys();
    for (const QString &name : names) {
        // A name that matches no command is skipped. Only the value "hidden", in any letter case,
        // has an effect: "Hidden" hides the action, while "visible" leaves it as it was.
        QAction *action = Command(name);
        if (action && layout.value(name).toString().compare(u"hidden"_s, Qt::CaseInsensitive) == 0)
            action->setVisible(false);
    }
    layout.endGroup();
}

void TfrmMainQuarnel::FormShow()
{
    // Only the first show after FormCreate does this work. A window built without FormCreate has
    // no settings to read a source or placement from.
    if (FFormShown || !FFormCreated)
        return;
    FFormShown = true;
    // A source definition on the command line takes precedence over the saved kind. If its kind
    // cannot be read, FEmailSource stays null and the saved kind is used below.
    if (!FCommandLine.SourceDefinition.isEmpty()) {
        TSourceTargetItem kind = TSourceTargetItem::stiOther;
        if (ReadSourceDefinitionKind(FCommandLine.SourceDefinition, kind)) {
            InitializeEmailSource(kind);
            if (FEmailSource)
                AssignSourceDefinition(*FEmailSource, FCommandLine.SourceDefinition);
        } else if (QFileInfo::exists(FCommandLine.SourceDefinition)) {
            std::fprintf(stderr, "Quarnel: \"%s\" holds no mail source Quarnel can open.\n",
                         qPrintable(FCommandLine.SourceDefinition));
        }
    }
    if (!FEmailSource)
        InitializeEmailSource(StartSourceKind(FAppData->EmailSourceType));
    // The gallery is filled after the source is made, so that the entry selected is the kind
    // really in use.
    FillSourceGallery(FEmailSource ? FEmailSource->ItemType : TSourceTargetItem::stiMailSrcSingleFiles);

    // The placement needs the Qt desktop's form for this window; with another desktop, or none,
    // the window keeps the size and position it has.
    if (auto *desktop = dynamic_cast<TLumQtDesktop *>(LumPlatform::Desktop()))
        FAppData->GetWinPlacement(kMainPlacement)->RestoreWindowState(desktop->FormOf(this), true);
}

void TfrmMainQuarnel::FormActivateSource()
{
    if (!FFormCreated)
        return;
    if (FSplash) {
        // Finishing closes the splash, which deletes itself on close. Clearing the pointer makes
        // Splash() return null at once, without waiting for that deletion.
        FSplash->finish(this);
        FSplash = nullptr;
    }
    galSource->ScrollToSelected();
    if (QAction *cache = Command(u"actScopeCache"_s); cache && cache->isCheckable())
        cache->setChecked(true);
    // A source that may not connect at once still passes through here with false, so that the
    // button and the status bar show its disconnected state.
    if (FEmailSource)
        ConnectEmailSource(FEmailSource->SourceOptions.CanConnect);
}

void TfrmMainQuarnel::FillSourceGallery(TSourceTargetItem selected)
{
    // Clearing first lets the gallery be filled repeatedly without doubled entries.
    galSource->Clear();
    for (const TGalleryGroup &group : kSourceGallery) {
        const int g = galSource->AddGroup(QString::fromUtf16(group.Caption));
        for (TSourceTargetItem kind : group.Kinds) {
            if (!HasActionClass(kind))
                continue;
            QIcon icon;
            // The icon stays empty when there is no data module, and the entry is added all the
            // same.
            if (mData)
                icon = mData->SourceTargetIcon(TmData::GetSourceTargetItemImageIndex(kind));
            galSource->AddItem(g, GetSourceTargetItemCaption(kind), icon, int(kind));
        }
    }
    // Empty groups are removed only after the loop, because removing one earlier could shift the
    // group indexes that AddItem uses.
    galSource->RemoveEmptyGroups();
    galSource->SelectByTag(int(selected));
    galSource->ScrollToSelected();
}

void TfrmMainQuarnel::UpdateCaption()
{
    QString caption = u"Quarnel"_s;
    if (FEmailSource)
        caption = GetSourceTargetItemCaption(FEmailSource->ItemType) + u" - Quarnel"_s;
    setWindowTitle(caption);
    // The announcement took the title of the moment it was made, so later changes have to be
    // passed on for other programs to see the current one.
    if (FAnnouncement)
        FAnnouncement->SetCaption(caption);
}

void TfrmMainQuarnel::SaveEmailSource()
{
    if (!FEmailSource)
        return;
    // The history comes from the address box and not from the source, so this has to run before
    // the box is cleared for the next source.
    QStringList history;
    for (int i = 0; i < cbAddress->count(); ++i)
        history.append(cbAddress->itemText(i));
    // The qualified name reaches the free function, which this method of the same name would
    // otherwise hide. A failure is shown and swallowed, so a change of source or the closing of
    // the window still goes on.
    try {
        ::Lum::SaveEmailSource(*FEmailSource, history, FBookmarks);
    } catch (const ELumError &e) {
        MessageDlg(e.Message(), TMsgDlgType::mtError, TMsgDlgBtn::mbOK, this);
    }
}

void TfrmMainQuarnel::InitializeEmailSource(TSourceTargetItem kind)
{
    if (FEmailSource) {
        if (FMainWindowSetUp && FEmailSource->Connected())
            FEmailSource->Disconnect();
        SaveEmailSource();
        FEmailSource.reset();
    }
    // From here on the kind may differ from the one asked for, and the address box, saved setting,
    // folder page and gallery selection all follow the adjusted value.
    kind = StartSourceKind(kind);
    // The options are refreshed before the new source receives its pointer to them, so that
    // changes made in the settings since the last source apply to it.
    FOptionsGlobal->LocalStorageZIPOptions.Assign(FAppData->Common().LocalStorageZIPOptions);
    FOptionsGlobal->Firewall.Assign(FAppData->Common().Firewall);
    FOptionsGlobal->Proxy.Assign(FAppData->Common().Proxy);
    FEmailSource = NewEmailSource(kind, FOptionsGlobal.get());
    FEmailSource->ParentControl = this;

    cbAddress->clear();
    if (kind != TSourceTargetItem::stiMailSrcSingleFiles) {
        cbAddress->addItems(FEmailSource->SourceFolders.RecentPaths);
        // The most recent path at index 0 is selected; with no recent paths the index is -1,
        // meaning no selection.
        cbAddress->setCurrentIndex(cbAddress->count() > 0 ? 0 : -1);
    }
    // The window holds the bookmarks while the source is current and hands them back in
    // SaveEmailSource.
    FBookmarks = FEmailSource->SourceFolders.Bookmarks;
    UpdateCaption();
    // The kind is only noted here; FormClose writes it with the other settings, and FormShow uses
    // it at the next start.
    FAppData->EmailSourceType = kind;
    const bool local = kind == TSourceTargetItem::stiMailSrcSingleFiles;
    pcFolders->setCurrentWidget(local ? tsFoldersLocal : tsFoldersEmail);
    StatusPanel(1)->setVisible(!local);
    galSource->SelectByTag(int(kind));
}

void TfrmMainQuarnel::ConnectEmailSource(bool connect)
{
    if (!FEmailSource)
        return;
    QAction *button = Command(u"actConnect"_s);
    if (connect) {
        // The busy cursor is tied to this block, so it goes away on success and on an exception
        // alike.
        LumPlatform::TLumBusyCursor hourglass;
        try {
            FEmailSource->Connect();
        } catch (const std::exception &) {
            // The source's own handling reports the cause; the window shows it disconnected.
        }
    } else {
        FEmailSource->Disconnect();
    }
    // The display follows what the source reports, not what was asked: after a failed connect the
    // button reads "Connect" and the panel shows "Source Not Connected" in red.
    const bool connected = FEmailSource->Connected();
    if (button) {
        button->setText(connected ? u"Connected"_s : u"Connect"_s);
        button->setToolTip(button->text());
    }
    QLabel *state = StatusPanel(1);
    state->setText(connected ? u"Source Connected"_s : u"Source Not Connected"_s);
    state->setStyleSheet(connected ? QString() : u"color: #ae0000;"_s);
    if (QAction *refresh = Command(u"actRefreshFolders"_s))
        refresh->setEnabled(connected && FEmailSource->ItemType != TSourceTargetItem::stiMailSrcSingleFiles);
}

void TfrmMainQuarnel::FormClose()
{
    // A window that was never activated saves nothing, so a start that ended early leaves the
    // stored settings as they were.
    if (!FMainFormInitialized || !FAppData)
        return;
    if (FEmailSource) {
        if (FEmailSource->Connected())
            FEmailSource->Disconnect();
        SaveEmailSource();
        FEmailSource.reset();
    }
    // Placement, reading pane and OAuth list are gathered in FAppData first, since SaveSettings
    // below writes what it holds at that moment.
    if (auto *desktop = dynamic_cast<TLumQtDesktop *>(LumPlatform::Desktop()))
        FAppData->GetWinPlacement(kMainPlacement)->SaveWindowState(desktop->FormOf(this));
    FAppData->TargetFolder = FDefaultTargetFolder;
    FAppData->ReadingPane = ReadingPane();
    FAppData->Common().OAuthList = FOptionsGlobal->OauthList;
    try {
        FAppData->SaveSettings();
    } catch (const ELumError &e) {
        MessageDlg(e.Message(), TMsgDlgType::mtError, TMsgDlgBtn::mbOK, this);
    }
}

void TfrmMainQuarnel::ShowReadMessageWindow(const QString &fileName)
{
    const QString name = ReadMessageFileName(fileName);
    if (name.isEmpty())
        return;
    // An unreadable name is reported; the program goes on, whatever windows are open.
    if (!IsReadableMessageFile(name)) {
        MessageDlg(u"Quarnel cannot read the message file \"%1\"."_s.arg(name), TMsgDlgType::mtWarning,
                   TMsgDlgBtn::mbOK, this);
        return;
    }
    // The list keeps the whole name, while the status bar shows only the file part of it.
    FReadMessageRequests.append(name);
    StatusPanel(0)->setText(u"Message file: %1"_s.arg(QFileInfo(name).fileName()));
}

void TfrmMainQuarnel::HandleCopyData(const LumPlatform::TLumCopyDataMessage &message)
{
    if (message.Msg == LumPlatform::kWmShowYourself) {
        // The event is posted, so the window comes forward from the event loop after this handler
        // has returned; Qt's queue owns and deletes the event.
        QApplication::postEvent(this, new QEvent(ShowWindowEventType()));
        return;
    }
    // Only a later start's command line names message files; the job-event notices of the
    // suite's other programs name job files and are not for Quarnel.
    const QStringList names = LumPlatform::DecodeCommandLineMessage(message);
    for (QString name : names) {
        // One trailing carriage return is dropped, so "a.eml\r" becomes "a.eml" and can be found
        // on disk.
        if (name.endsWith(u'\r'))
            name.chop(1);
        // A later start on a source definition: this window stays on its source and comes forward.
        if (name.startsWith(u"/src:"_s)) {
            QApplication::postEvent(this, new QEvent(ShowWindowEventType()));
            continue;
        }
        ShowReadMessageWindow(name);
    }
}

QWidget *TfrmMainQuarnel::Splash() const
{
    return FSplash.data();
}

void TfrmMainQuarnel::ShowSplash()
{
    if (FSplash)
        return;
    FSplash = new QSplashScreen(SplashPixmap());
    FSplash->setObjectName(u"Splash"_s);
    // The splash has no parent, so closing it is what frees it; FSplash then turns null by itself.
    FSplash->setAttribute(Qt::WA_DeleteOnClose);
    FSplash->show();
    // The splash has to be painted before the set-up occupies the thread. User input is held back
    // so that no click arrives while the window is unfinished.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmMainQuarnel::Announce(const QString &endpoint)
{
    try {
        // If this throws, the window runs on unannounced; UpdateCaption checks the pointer for
        // that case.
        FAnnouncement = std::make_unique<LumPlatform::TLumWindowAnnouncement>(
            QString::fromUtf16(kQuarnelMainFormClass), windowTitle(), endpoint);
    } catch (const ELumError &e) {
        std::fprintf(stderr, "Quarnel: %s\n", qPrintable(e.Message()));
    }
}

TQuarnelProgram::TQuarnelProgram() = default;

TQuarnelProgram::~TQuarnelProgram()
{
    // The window goes first: its close and destruction still use the desktop and the data module.
    Window.reset();
    LoadingMessages.reset();
    Loading.reset();
    Server.reset();
    // The desktop is uninstalled before its owner frees it, but only if it is still the one
    // installed. The data module, the desktop and the instance guard are then destroyed in that
    // order.
    if (Desktop && LumPlatform::Desktop() == Desktop.get())
        LumPlatform::InstallDesktop(nullptr);
}

int TQuarnelProgram::Start(const QStringList &arguments)
{
    const TQuarnelCommandLine commandLine = ParseQuarnelCommandLine(arguments);
    if (commandLine.Mode == TQuarnelRunMode::rmUsage) {
        std::fprintf(stderr, "%s\n", qPrintable(QuarnelUsage()));
        return 0;
    }
    QApplication::setApplicationName(QString::fromUtf16(kQuarnelProgramName));
    QApplication::setApplicationDisplayName(QString::fromUtf16(kQuarnelProgramName));

    // The file is checked before the hand-over, so a bad name is reported by the process that was
    // given it, with exit code 1, and does not reach the first instance.
    if (commandLine.Mode == TQuarnelRunMode::rmReadWindows) {
        const QString name = ReadMessageFileName(commandLine.FirstArgument);
        if (!IsReadableMessageFile(name)) {
            std::fprintf(stderr, "Quarnel: cannot read the message file \"%s\".\n", qPrintable(name));
            return 1;
        }
    }

    // A later start hands its command line to the first instance and ends.
    Guard = std::make_unique<LumPlatform::TLumInstanceGuard>(QString::fromUtf16(kQuarnelMainFormClass));
    // The guard is a member, so the first instance keeps it until the program object is destroyed.
    if (HandOverToFirstInstance(*Guard, QString::fromUtf16(kQuarnelMainFormClass), arguments))
        return 0;

    if (commandLine.Mode == TQuarnelRunMode::rmReadWindows) {
        std::fprintf(stderr,
                     "Quarnel: message files open in read windows, which this version does not have yet.\n");
        return 2;
    }

    Desktop = std::make_unique<TLumQtDesktop>();
    LumPlatform::InstallDesktop(Desktop.get());
    // An existing data module is used as it is, and Data then stays empty, so this object does not
    // free it.
    if (!mData)
        Data = std::make_unique<TmData>();
    Window = std::make_unique<TfrmMainQuarnel>();
    Desktop->SetMainWidget(Window.get());
    LoadingMessages = std::make_unique<TfrmLoadingMessages>();
    Loading = std::make_unique<TfrmLoading>();
    Window->SetProgressWindows(LoadingMessages.get(), Loading.get());
    Window->FormCreate(commandLine);

    Server = std::make_unique<LumPlatform::TLumCopyDataServer>();
    TfrmMainQuarnel *window = Window.get();
    // The handler keeps a plain pointer to the window, so no message may be dispatched to it once
    // the window is destroyed.
    Server->SetHandler(
        [window](const LumPlatform::TLumCopyDataMessage &message) { window->HandleCopyData(message); });
    QString error;
    // The endpoint is published only after listening has succeeded, so later starts are not sent
    // to a socket that nobody serves. Failure here costs only the contact with other programs.
    if (Server->Listen(QString::fromUtf16(kQuarnelProgramName), &error)) {
        try {
            Guard->Publish(Server->Endpoint());
        } catch (const ELumError &e) {
            std::fprintf(stderr, "Quarnel: %s\n", qPrintable(e.Message()));
        }
    } else {
        std::fprintf(stderr, "Quarnel: other programs cannot reach this window: %s\n", qPrintable(error));
    }

    // The splash comes before the set-up so that it covers that wait; the window is shown last,
    // already set up and announced.
    Window->ShowSplash();
    Window->InitializeMainWindow();
    Window->Announce(Server->Endpoint());
    Window->show();
    return -1;
}

int RunQuarnel(QApplication &app)
{
    // The program object lives on this stack frame, so its windows outlast the event loop and are
    // destroyed while the QApplication still exists.
    TQuarnelProgram program;
    const int result = program.Start(app.arguments().mid(1));
    // Zero and above are exit codes, such as 0 after a hand-over; only -1 goes on to the event
    // loop.
    if (result >= 0)
        return result;
    return app.exec();
}

} // namespace Lum
