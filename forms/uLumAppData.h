#pragma once

// The settings files of the suite's programs: the suite settings shared by every program
// ("CommonSettings.txt" in the common folder) and each program's own settings ("Settings.txt" in
// its folder) with the placements of its windows. Both files are the property stream of the
// object, base64-encoded in lines of 76 characters, as job files are.

#include "LumWindows.h"
#include "uLumEnum.h"
#include "uLumParameters.h"
#include "uLumPersistent.h"
#include "uLumTypes.h"

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace Lum {

LUM_ENUM(TReadingPane, rpDown, rpRight, rpOff)
LUM_ENUM(TNavigationPane, npNormal, npMinimized, npOff)
LUM_ENUM(TSourceConnectionStatus, scsDisconnected, scsConnected)

class TAppDataBase;

class TAppDataStream : public TLumPersistent
{
public:
    // Nothing happens for a missing file. Otherwise up to three attempts, a pause between them
    // (see SetLoadRetryWait). A file still unreadable after the third is moved aside under a new
    // name and the user is told, so that the next save cannot replace it; the object keeps the
    // values it had. An empty file reads as no settings.
    void LoadFromFile(const QString &FileName);
    // Reads one property list; entries that cannot be used are skipped. Raises EReadError when
    // the bytes are not a property list (the object is then unchanged).
    void LoadFromStream(QByteArrayView Stream);
    // Writes through a temporary file that replaces FileName once complete. Raises EFileError.
    void SaveToFile(const QString &FileName);
    QByteArray SaveToStream() const;

    // The pause between two read attempts, in milliseconds; by default the thread sleeps. Tests
    // install one that only records. An empty function restores the default.
    using TRetryWait = std::function<void(int milliseconds)>;
    static void SetLoadRetryWait(TRetryWait wait);

protected:
    // Around the reading of a property list into the object.
    virtual void BeforeLoad() {}
    virtual void AfterLoad() {}
};

// The suite settings.
class TAppDataCommon : public TAppDataStream
{
public:
    TAppDataCommon();
    TAppDataCommon(const TAppDataCommon &) = delete;
    TAppDataCommon &operator=(const TAppDataCommon &) = delete;

    bool DoubleClickOpensDefaultMailClient = false;
    bool EmptyImagesCache = false; // declared default False: saved only when True
    TLumFirewallOptions Firewall;
    int Locale = 9;
    QString Theme = QStringLiteral("Foggy");
    TLumZIPCompressionOptions LocalStorageZIPOptions;
    TLumMailAccountOptions MailAccount;
    TLumRemoteOptions SMTP;
    bool DisplayOnlineHelp = true;
    // One line per slot of the global options' token list; every line saved protected.
    QStringList OAuthList;
    TLumProxyOptions Proxy;
    bool RunLog = false;

    // The program settings that own this object; not saved.
    TAppDataBase *OwnerAppData = nullptr;

    void DefineProperties(TLumPropertyList &props) override;

private:
    TLumSecretLines m_oauthSaved{OAuthList};
};

// Six integers, saved in this order. A new placement is all zeros.
class TWindowsPlacement : public TLumPersistent
{
public:
    int Height = 0;
    int Left = 0;
    int Monitor = 0;
    int Top = 0;
    int Width = 0;
    int WindowState = 0; // 0 normal, 1 minimized, 2 maximized

    void DefineProperties(TLumPropertyList &props) override;
    bool operator==(const TWindowsPlacement &o) const
    {
        return Height == o.Height && Left == o.Left && Monitor == o.Monitor && Top == o.Top
            && Width == o.Width && WindowState == o.WindowState;
    }

    // Takes the form's normal rectangle, the number of the monitor nearest to it (monitors of the
    // installed desktop) and its state.
    void SaveWindowState(LumPlatform::TLumForm *Form);
    // Puts the form where the placement says (see RestorePlacement); the placement may change.
    void RestoreWindowState(LumPlatform::TLumForm *Form, bool RestoreSize);
};

// What RestoreWindowState does to a form, decided from numbers alone.
struct TPlacementRestore
{
    // False: the form keeps its bounds and its state.
    bool Apply = false;
    QRect Bounds;
    LumPlatform::TLumWindowState State = LumPlatform::TLumWindowState::wsNormal;
};

// Updates `placement` (size taken from the form, centred position, monitor number) and says what
// to do with the form. Monitor 0 is the primary one.
TPlacementRestore RestorePlacement(TWindowsPlacement &placement, QSize currentSize, bool restoreSize,
                                   const QList<LumPlatform::TLumMonitor> &monitors);

// A program's own settings.
class TAppDataBase : public TAppDataStream
{
public:
    // `Folder` is the program's settings folder; empty: the object reads and writes the suite
    // settings only.
    explicit TAppDataBase(const QString &Folder);
    // Saves both files; an error is reported to the user, never raised.
    ~TAppDataBase() override;
    TAppDataBase(const TAppDataBase &) = delete;
    TAppDataBase &operator=(const TAppDataBase &) = delete;

    TAppDataCommon &Common() { return *m_common; }
    const TAppDataCommon &Common() const { return *m_common; }
    QString FileName() const { return m_fileName; }
    int WinCapacity() const { return m_winCapacity; }

    // Keeps exactly N placements: new all-zero ones are appended, the last ones deleted.
    void SetWinCapacity(int N);
    int WinPlacementCount() const { return static_cast<int>(m_placements.size()); }
    // The placement at Index. Out of range: an all-zero placement that belongs to no list, so a
    // caller that asks for more windows than were loaded cannot run past the end.
    TWindowsPlacement *GetWinPlacement(int Index);
    // The list takes `Placement` and frees the one it replaces; an index out of range is ignored.
    void SetWinPlacement(int Index, std::unique_ptr<TWindowsPlacement> Placement);
    TWindowsPlacement *GetWindowsPlacement() { return GetWinPlacement(0); }

    // The suite settings, then (with a folder) the own file. Sets gAppDataCommon. Afterwards the
    // placement list again holds the number of placements the program asked for with
    // SetWinCapacity at least, whatever the file held.
    void LoadSettings();
    // The suite settings only: what another program may have stored since.
    void LoadCommonSettings();
    // Both files. Raises EFileError.
    void SaveSettings();

    // "<common folder>/CommonSettings.txt".
    static QString CommonSettingsFile();

    void DefineProperties(TLumPropertyList &props) override;

protected:
    // Saves both files once; an error is reported to the user. Every program class calls it from
    // its own destructor, while its keys still exist (the base's destructor sees only its own).
    void SaveOnDestroy() noexcept;

private:
    void WritePlacements(TLumWriter &writer) const;
    void ReadPlacements(TLumReader &reader);
    void BeforeLoad() override
    {
        m_placementsRead = false;
        m_capacityBeforeLoad = m_winCapacity;
    }
    void AfterLoad() override;

    std::unique_ptr<TAppDataCommon> m_common;
    QString m_fileName;
    int m_winCapacity = 0;
    // The capacity the program asked for; reading "WinCapacity" from a file does not change it.
    int m_programCapacity = 1;
    std::vector<std::unique_ptr<TWindowsPlacement>> m_placements;
    TWindowsPlacement m_outOfRange;
    bool m_placementsRead = false;
    int m_capacityBeforeLoad = 0;
    bool m_savedOnDestroy = false;
};

class TAppDataQuarnel : public TAppDataBase
{
public:
    explicit TAppDataQuarnel(const QString &Folder);
    ~TAppDataQuarnel() override { SaveOnDestroy(); }

    bool DownloadImages = false;
    TSourceTargetItem EmailSourceType = TSourceTargetItem::stiOther;
    bool FoldersPaneVisible = false;
    TNavigationPane NavigationPane = TNavigationPane::npNormal;
    TContentType ReaderDefaultContent = TContentType::ctText;
    TReadingPane ReadingPane = TReadingPane::rpDown;
    TSourceConnectionStatus SourceConnectionStatus = TSourceConnectionStatus::scsDisconnected;
    QString TargetFolder;

    void DefineProperties(TLumPropertyList &props) override;
};

class TAppDataDunmark : public TAppDataBase
{
public:
    explicit TAppDataDunmark(const QString &Folder);
    ~TAppDataDunmark() override { SaveOnDestroy(); }

    int IconSize = 2;
    QString Layout = QStringLiteral("Standard");
    bool QuickExportDownloadImages = false;
    TSourceTargetItem QuickExportSourceType = TSourceTargetItem::stiOther;
    TFileFormat QuickExportTargetFileFormat = TFileFormat::ffColExcel;
    TSourceTargetItem QuickExportTargetType = TSourceTargetItem::stiOther;
    bool ShowHelpWidgetOnStartup = true;
    bool ShowWizardOnStartup = true;

    void DefineProperties(TLumPropertyList &props) override;
};

class TAppDataTobrane : public TAppDataBase
{
public:
    explicit TAppDataTobrane(const QString &Folder);
    ~TAppDataTobrane() override { SaveOnDestroy(); }

    TFileFormat TargetFileFormat = TFileFormat::ffColExcel;
    TSourceTargetItem EmailSourceType = TSourceTargetItem::stiOther;
    TSourceTargetItem EmailTargetType = TSourceTargetItem::stiOther;

    void DefineProperties(TLumPropertyList &props) override;
};

class TAppDataScriptEditor : public TAppDataBase
{
public:
    using TAppDataBase::TAppDataBase;
    ~TAppDataScriptEditor() override { SaveOnDestroy(); }

    QString EmailFilename;
    QString ScriptFilename;

    void DefineProperties(TLumPropertyList &props) override;
};

// The suite settings of the process, set by TAppDataBase::LoadSettings; nullptr before.
extern TAppDataCommon *gAppDataCommon;

} // namespace Lum
