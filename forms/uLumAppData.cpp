/*
 * Loads and saves settings as property streams held in text files. LoadFromFile retries, decodes
 * and passes the bytes to LoadFromStream, which checks them before DefineProperties maps the keys
 * to fields; SaveToFile goes the opposite way through the same DefineProperties. TAppDataBase owns
 * the suite settings object, publishes it in gAppDataCommon and handles the suite file before its
 * own file. A program sets its window capacity before LoadSettings, which then tops up the
 * placement list, and the destructors save. Files that could be neither read nor moved aside are
 * remembered for the whole process, and saving to them is refused.
 */
#include "uLumAppData.h"

#include "uLumActionBase.h"
#include "uLumErrors.h"
#include "uLumNotify.h"
#include "uLumRegFolders.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>

using namespace Qt::StringLiterals;

namespace Lum {

// Does not own the object. LoadCommonSettings points it at the settings of the TAppDataBase that
// loaded last, and that object's destructor clears it.
TAppDataCommon *gAppDataCommon = nullptr;

namespace {

Q_LOGGING_CATEGORY(lcAppData, "lum.appdata")

TAppDataStream::TRetryWait &RetryWait()
{
    static TAppDataStream::TRetryWait wait;
    return wait;
}

// Files that could neither be read nor moved aside: saving must not replace them.
QSet<QString> &KeptFiles()
{
    static QSet<QString> files;
    return files;
}

QString KeyOf(const QString &fileName)
{
    // The absolute path is the key, so a relative and a full spelling of the same file match in
    // KeptFiles.
    return QFileInfo(fileName).absoluteFilePath();
}

// Moves an unreadable settings file aside, so that the user's settings are not lost to the next
// save, and says where it went.
void KeepUnreadableFile(const QString &fileName, const QString &reason)
{
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    QString aside = fileName + u".unreadable-"_s + stamp;
    // A second failure within the same second would produce the same name, so a counter is added:
    // first the bare stamp, then "-2", then "-3".
    for (int i = 2; QFileInfo::exists(aside); ++i)
        aside = fileName + u".unreadable-"_s + stamp + u'-' + QString::number(i);
    if (QFile::rename(fileName, aside)) {
        ShowUserMessage(
            u"The settings file \"%1\" could not be read (%2). It was kept as \"%3\" and the default "
            "settings are used."_s.arg(fileName, reason, aside));
        return;
    }
    // The rename failed, so the user's data is still under the original name. The entry makes
    // SaveToFile refuse that name from now on.
    KeptFiles().insert(KeyOf(fileName));
    ShowUserMessage(
        u"The settings file \"%1\" could not be read (%2). The default settings are used and the file "
        "is left as it is: changed settings will not be saved to it."_s.arg(fileName, reason));
}

} // namespace

// ---- TAppDataStream ----

void TAppDataStream::SetLoadRetryWait(TRetryWait wait)
{
    RetryWait() = std::move(wait);
}

void TAppDataStream::LoadFromFile(const QString &FileName)
{
    if (!QFileInfo::exists(FileName))
        return;
    constexpr int kAttempts = 3;
    constexpr int kPauseMs = 500;
    QString reason;
    // A file that is briefly locked or half written may be readable a moment later. Decoding
    // happens inside the try as well, so damaged content is also retried. Three attempts have two
    // pauses between them, which blocks the caller for about a second at worst.
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        try {
            QFile file(FileName);
            if (!file.open(QIODevice::ReadOnly))
                throw EFileError(file.errorString());
            const QByteArray text = file.readAll();
            // readAll returns whatever it got before an error, so only this check tells a partial
            // read from a complete one.
            if (file.error() != QFileDevice::NoError)
                throw EFileError(file.errorString());
            if (text.trimmed().isEmpty())
                return; // nothing stored: nothing to lose either
            LoadFromStream(DecodeActionText(text));
            return;
        } catch (const std::exception &e) {
            reason = ExceptionText(e);
            qCWarning(lcAppData) << "reading" << FileName << "failed:" << reason;
        }
        if (attempt < kAttempts) {
            if (RetryWait())
                RetryWait()(kPauseMs);
            else
                QThread::msleep(kPauseMs);
        }
    }
    KeepUnreadableFile(FileName, reason);
}

void TAppDataStream::LoadFromStream(QByteArrayView Stream)
{
    // The whole list is checked first, so that a damaged file changes nothing rather than leaving
    // a mix of read and former values.
    {
        TLumReader check(Stream);
        SkipPropertyList(check);
    }
    // BeforeLoad must come after the check and before the reading: TAppDataBase notes its capacity
    // there and clears the flag that ReadPlacements sets, and AfterLoad relies on both.
    BeforeLoad();
    TLumReader reader(Stream);
    ReadPersistent(reader, *this);
    AfterLoad();
}

void TAppDataStream::SaveToFile(const QString &FileName)
{
    // Writing here would replace the only copy of settings that could not be moved aside.
    if (KeptFiles().contains(KeyOf(FileName)))
        throw EFileError(u"The settings file \"%1\" could not be read and is not replaced"_s.arg(FileName));
    SaveActionFile(FileName, EncodeActionText(SaveToStream()));
}

QByteArray TAppDataStream::SaveToStream() const
{
    return PersistentToBytes(*this);
}

// ---- TAppDataCommon ----

TAppDataCommon::TAppDataCommon()
{
    Firewall.AutoDetect = true;
    SMTP.UseSSL = true;
    SMTP.Port = 465;
    Proxy.AutoDetect = true;
    // Gives a new object six empty slots, so indexes 0 to 5 exist before anything is loaded.
    for (int i = 0; i < 6; ++i)
        OAuthList.append(QString());
}

// The strings are the keys in the stored file, so renaming one loses the value users have saved
// under the former name.
void TAppDataCommon::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"DoubleClickOpensDefaultMailClient"_s, DoubleClickOpensDefaultMailClient);
    props.Boolean(u"EmptyImagesCache"_s, EmptyImagesCache, false);
    props.Object(u"Firewall"_s, Firewall);
    props.Integer(u"Locale"_s, Locale);
    props.String(u"Theme"_s, Theme);
    props.Object(u"LocalStorageZIPOptions"_s, LocalStorageZIPOptions);
    props.Object(u"MailAccount"_s, MailAccount);
    props.Object(u"SMTP"_s, SMTP);
    props.Boolean(u"DisplayOnlineHelp"_s, DisplayOnlineHelp);
    // The list goes through the m_oauthSaved wrapper, which protects each line; passing OAuthList
    // itself would bypass that.
    props.Object(u"OAuthList"_s, m_oauthSaved);
    props.Object(u"Proxy"_s, Proxy);
    props.Boolean(u"RunLog"_s, RunLog);
}

// ---- TWindowsPlacement ----

void TWindowsPlacement::DefineProperties(TLumPropertyList &props)
{
    props.Integer(u"Height"_s, Height);
    props.Integer(u"Left"_s, Left);
    props.Integer(u"Monitor"_s, Monitor);
    props.Integer(u"Top"_s, Top);
    props.Integer(u"Width"_s, Width);
    props.Integer(u"WindowState"_s, WindowState);
}

void TWindowsPlacement::SaveWindowState(LumPlatform::TLumForm *Form)
{
    if (!Form)
        return;
    // The normal bounds, not the current ones, are stored, so a maximized window keeps the
    // rectangle it returns to.
    const QRect normal = Form->NormalBounds();
    Left = normal.left();
    Top = normal.top();
    Height = normal.height();
    Width = normal.width();
    const LumPlatform::TLumDesktop *desktop = LumPlatform::Desktop();
    Monitor = desktop ? LumPlatform::NearestMonitor(desktop->Monitors(), normal) : 0;
    // The number stored here is what the switch in RestorePlacement reads: 1 minimized, 2
    // maximized, anything else normal.
    WindowState = static_cast<int>(Form->WindowState());
}

TPlacementRestore RestorePlacement(TWindowsPlacement &placement, QSize currentSize, bool restoreSize,
                                   const QList<LumPlatform::TLumMonitor> &monitors)
{
    using LumPlatform::TLumWindowState;
    TPlacementRestore out;
    // A zero height or width means that no size was ever saved, so the form's current size is used
    // even when restoring the size was asked for.
    if (!restoreSize || placement.Height == 0 || placement.Width == 0) {
        placement.Height = currentSize.height();
        placement.Width = currentSize.width();
    }
    // Left and Top both zero count as "no position yet", and the window is centred on the first
    // monitor. An 800 x 600 window on a 1920 x 1080 monitor at the origin gets Left (1920 - 800) /
    // 2 = 560 and Top (1080 - 600) / 2 = 240.
    if (placement.Left == 0 && placement.Top == 0 && !monitors.isEmpty()) {
        const QRect m = monitors.first().Bounds;
        placement.Left = m.left() + (m.width() - placement.Width) / 2;
        placement.Top = m.top() + (m.height() - placement.Height) / 2;
    }
    const QRect rect(placement.Left, placement.Top, placement.Width, placement.Height);
    // One overlapping work area is enough. A window saved on a monitor that has since been
    // unplugged overlaps none and is left where the form already is; the same happens with an
    // empty monitor list. The size and position filled in above stay in the placement even then.
    bool visible = false;
    for (const LumPlatform::TLumMonitor &m : monitors)
        visible = visible || m.WorkArea.intersects(rect);
    if (!visible)
        return out;
    out.Apply = true;
    out.Bounds = rect;
    switch (placement.WindowState) {
    case 1:
        out.State = TLumWindowState::wsMinimized;
        break;
    case 2:
        out.State = TLumWindowState::wsMaximized;
        break;
    default:
        out.State = TLumWindowState::wsNormal;
        break;
    }
    if (out.State == TLumWindowState::wsMaximized) {
        // The stored number may come from a setup with more monitors. Index 0 exists here, because
        // the window was found visible on at least one monitor.
        if (placement.Monitor < 0 || placement.Monitor >= monitors.size())
            placement.Monitor = 0;
        out.Bounds = monitors[placement.Monitor].Bounds;
    }
    return out;
}

void TWindowsPlacement::RestoreWindowState(LumPlatform::TLumForm *Form, bool RestoreSize)
{
    if (!Form)
        return;
    const LumPlatform::TLumDesktop *desktop = LumPlatform::Desktop();
    const QList<LumPlatform::TLumMonitor> monitors
        = desktop ? desktop->Monitors() : QList<LumPlatform::TLumMonitor>();
    const TPlacementRestore r = RestorePlacement(*this, Form->Bounds().size(), RestoreSize, monitors);
    if (!r.Apply)
        return;
    // The form first gets its normal rectangle from the placement, since r.Bounds is the whole
    // monitor when maximized. That larger rectangle is set only after the state has changed.
    Form->SetBounds(QRect(Left, Top, Width, Height));
    try {
        Form->SetWindowState(r.State);
        if (r.State == LumPlatform::TLumWindowState::wsMaximized)
            Form->SetBounds(r.Bounds);
    } catch (const std::exception &e) {
        qCWarning(lcAppData) << "restoring the window state failed:" << e.what();
    }
}

// ---- TAppDataBase ----

TAppDataBase::TAppDataBase(const QString &Folder)
    : m_common(std::make_unique<TAppDataCommon>())
{
    // One placement exists from the start, so GetWindowsPlacement works for a program that never
    // sets a capacity.
    SetWinCapacity(1);
    m_common->OwnerAppData = this;
    if (!Folder.isEmpty())
        m_fileName = (Folder.endsWith(u'/') ? Folder : Folder + u'/') + u"Settings.txt"_s;
}

TAppDataBase::~TAppDataBase()
{
    SaveOnDestroy();
    // Another object may have loaded since and put its own settings there; that pointer must
    // survive.
    if (gAppDataCommon == m_common.get())
        gAppDataCommon = nullptr;
}

void TAppDataBase::SaveOnDestroy() noexcept
{
    if (m_savedOnDestroy)
        return;
    // Set before saving, so a failed save is not tried again by the base destructor. By then the
    // program's own keys are gone, and a second save would write a file without them.
    m_savedOnDestroy = true;
    try {
        SaveSettings();
    } catch (const std::exception &e) {
        ShowUserMessage(u"The settings could not be saved: %1"_s.arg(ExceptionText(e)));
    }
}

// Records N as the program's own request too, which is why AfterLoad has to put m_programCapacity
// back after calling this.
void TAppDataBase::SetWinCapacity(int N)
{
    m_programCapacity = N;
    m_winCapacity = N;
    while (static_cast<int>(m_placements.size()) < N)
        m_placements.push_back(std::make_unique<TWindowsPlacement>());
    // Clamping to zero ends the loop on an empty list when N is negative; otherwise pop_back would
    // run on an empty vector.
    while (static_cast<int>(m_placements.size()) > std::max(N, 0))
        m_placements.pop_back();
}

TWindowsPlacement *TAppDataBase::GetWinPlacement(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(m_placements.size())) {
        // Reset on each such call, so values a former caller wrote do not leak to the next one.
        // These values are not saved.
        m_outOfRange = TWindowsPlacement();
        return &m_outOfRange;
    }
    return m_placements[Index].get();
}

void TAppDataBase::SetWinPlacement(int Index, std::unique_ptr<TWindowsPlacement> Placement)
{
    // A rejected placement is freed on return, since the function already owns it.
    if (Index < 0 || Index >= static_cast<int>(m_placements.size()) || !Placement)
        return;
    m_placements[Index] = std::move(Placement);
}

QString TAppDataBase::CommonSettingsFile()
{
    // The name is appended without a separator, so the folder has to end with one.
    return GetCommonSettingsFolder() + u"CommonSettings.txt"_s;
}

void TAppDataBase::LoadCommonSettings()
{
    m_common->LoadFromFile(CommonSettingsFile());
    gAppDataCommon = m_common.get();
}

void TAppDataBase::LoadSettings()
{
    LoadCommonSettings();
    if (!m_fileName.isEmpty())
        LoadFromFile(m_fileName);
    // A file from an older run may hold fewer placements than the program's windows need: every
    // window the program asked for gets one (more stored ones are kept for SetWinCapacity to trim).
    while (static_cast<int>(m_placements.size()) < m_programCapacity)
        m_placements.push_back(std::make_unique<TWindowsPlacement>());
    // If the program asked for 3 and the file held a capacity of 1 with one placement, the loop
    // adds two and this raises the capacity to 3. A file with 5 of each keeps 5.
    m_winCapacity = std::max(m_winCapacity, m_programCapacity);
}

void TAppDataBase::SaveSettings()
{
    m_common->SaveToFile(CommonSettingsFile());
    if (!m_fileName.isEmpty())
        SaveToFile(m_fileName);
}

void TAppDataBase::DefineProperties(TLumPropertyList &props)
{
    // Reading this key changes only the number; the list is brought into line by ReadPlacements or
    // AfterLoad.
    props.Integer(u"WinCapacity"_s, m_winCapacity);
    props.Defined(
        u"WinPlacementList"_s, [this] { return !m_placements.empty(); },
        [this](TLumWriter &w) { WritePlacements(w); }, [this](TLumReader &r) { ReadPlacements(r); });
}

// The count comes first, then six integers for each placement. ReadPlacements takes them in the
// same order, so both must change together, and files already stored would no longer fit.
void TAppDataBase::WritePlacements(TLumWriter &writer) const
{
    writer.WriteListBegin();
    writer.WriteInteger(static_cast<qint64>(m_placements.size()));
    for (const auto &p : m_placements) {
        writer.WriteInteger(p->Height);
        writer.WriteInteger(p->Left);
        writer.WriteInteger(p->Monitor);
        writer.WriteInteger(p->Top);
        writer.WriteInteger(p->Width);
        writer.WriteInteger(p->WindowState);
    }
    writer.WriteListEnd();
}

void TAppDataBase::ReadPlacements(TLumReader &reader)
{
    // Read whole before the list is replaced: a short or damaged list changes nothing.
    reader.ReadListBegin();
    const int count = reader.ReadInteger();
    if (count < 0)
        throw EReadError(u"Invalid window placement count"_s);
    std::vector<std::unique_ptr<TWindowsPlacement>> read;
    // The count is not trusted for allocation: the list grows only as entries are really read.
    // With a count of 3 but 12 integers, two placements are read, the loop stops at the end of the
    // list and the size check below raises.
    for (int i = 0; i < count && !reader.EndOfList(); ++i) {
        auto p = std::make_unique<TWindowsPlacement>();
        p->Height = reader.ReadInteger();
        p->Left = reader.ReadInteger();
        p->Monitor = reader.ReadInteger();
        p->Top = reader.ReadInteger();
        p->Width = reader.ReadInteger();
        p->WindowState = reader.ReadInteger();
        read.push_back(std::move(p));
    }
    if (static_cast<int>(read.size()) != count)
        throw EReadError(u"Truncated window placement list"_s);
    reader.ReadListEnd();
    m_placements = std::move(read);
    m_placementsRead = true;
}

void TAppDataBase::AfterLoad()
{
    // A program has a handful of windows: a damaged or crafted count must not make millions.
    constexpr int kMaxWinCapacity = 64;
    // An unusable number falls back to the capacity noted in BeforeLoad; 0 and 64 are still
    // accepted.
    if (m_winCapacity < 0 || m_winCapacity > kMaxWinCapacity)
        m_winCapacity = m_capacityBeforeLoad;
    // As reading "WinCapacity" sized the list before "WinPlacementList" replaced it.
    if (!m_placementsRead) {
        // SetWinCapacity would overwrite the program's request with the file's number. If the
        // program asked for 2 and the file says 5 without a list, the list grows to 5 while the
        // request stays 2.
        const int keep = m_programCapacity;
        SetWinCapacity(m_winCapacity);
        m_programCapacity = keep;
    }
}

// ---- Programs ----

TAppDataQuarnel::TAppDataQuarnel(const QString &Folder)
    : TAppDataBase(Folder)
{}

void TAppDataQuarnel::DefineProperties(TLumPropertyList &props)
{
    // The base call adds the capacity and the window placements; without it this program's windows
    // would not be remembered.
    TAppDataBase::DefineProperties(props);
    props.Boolean(u"DownloadImages"_s, DownloadImages);
    props.Enum(u"EmailSourceType"_s, EmailSourceType);
    props.Boolean(u"FoldersPaneVisible"_s, FoldersPaneVisible);
    props.Enum(u"NavigationPane"_s, NavigationPane);
    props.Enum(u"ReaderDefaultContent"_s, ReaderDefaultContent);
    props.Enum(u"ReadingPane"_s, ReadingPane);
    props.Enum(u"SourceConnectionStatus"_s, SourceConnectionStatus);
    props.String(u"TargetFolder"_s, TargetFolder);
}

TAppDataDunmark::TAppDataDunmark(const QString &Folder)
    : TAppDataBase(Folder)
{}

void TAppDataDunmark::DefineProperties(TLumPropertyList &props)
{
    TAppDataBase::DefineProperties(props);
    props.Integer(u"IconSize"_s, IconSize);
    props.String(u"Layout"_s, Layout);
    props.Boolean(u"QuickExportDownloadImages"_s, QuickExportDownloadImages);
    props.Enum(u"QuickExportSourceType"_s, QuickExportSourceType);
    props.Enum(u"QuickExportTargetFileFormat"_s, QuickExportTargetFileFormat);
    props.Enum(u"QuickExportTargetType"_s, QuickExportTargetType);
    props.Boolean(u"ShowHelpWidgetOnStartup"_s, ShowHelpWidgetOnStartup);
    props.Boolean(u"ShowWizardOnStartup"_s, ShowWizardOnStartup);
}

TAppDataTobrane::TAppDataTobrane(const QString &Folder)
    : TAppDataBase(Folder)
{}

// Keys need to be unique only within one program's file, so "EmailSourceType" can also be used by
// TAppDataQuarnel.
void TAppDataTobrane::DefineProperties(TLumPropertyList &props)
{
    TAppDataBase::DefineProperties(props);
    props.Enum(u"TargetFileFormat"_s, TargetFileFormat);
    props.Enum(u"EmailSourceType"_s, EmailSourceType);
    props.Enum(u"EmailTargetType"_s, EmailTargetType);
}

// Adds two file names to the base keys. They reach the file at shutdown because this class's own
// destructor calls SaveOnDestroy while this override is still in effect.
void TAppDataScriptEditor::DefineProperties(TLumPropertyList &props)
{
    TAppDataBase::DefineProperties(props);
    props.String(u"EmailFilename"_s, EmailFilename);
    props.String(u"ScriptFilename"_s, ScriptFilename);
}

} // namespace Lum
