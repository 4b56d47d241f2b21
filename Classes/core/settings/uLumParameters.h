#pragma once

// The settings objects that actions, messages and programs carry: small option groups (file
// naming, page setup, PDF, compression, server account, certificate, proxy, firewall, schedule)
// and the three aggregates built from them (single-file output, source, application options).
//
// Each class declares its saved keys once, in saved order, in DefineProperties: that declaration
// drives saving, loading, Assign and comparison (EqualPersistent). Defaults are those of a new
// object. Nested groups are owned members, created and freed with their owner and never
// replaced. Passwords, keys and tokens are plain in memory and saved only in protected form;
// nothing here writes them to a log or a report.

#include "uLumFilters.h"
#include "uLumPersistent.h"
#include "uLumSubsDates.h"
#include "uLumTypes.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

namespace Lum {

LUM_ENUM(TPrinterOrientation, poPortrait, poLandscape)

// Base of the settings classes. Settings objects are not copied implicitly: Assign copies one
// deeply into another of the same class.
class TLumOptionGroup : public TLumPersistent
{
public:
    TLumOptionGroup() = default;
    TLumOptionGroup(const TLumOptionGroup &) = delete;
    TLumOptionGroup &operator=(const TLumOptionGroup &) = delete;

    // Copies every saved key of `source`, nested groups and lists included; afterwards the two
    // objects share nothing. A source of another class raises EConvertError ("Cannot assign a
    // TLumFirewallOptions to a TLumProxyOptions") and changes nothing.
    virtual void Assign(const TLumPersistent &source);
};

// A reference to a certificate in a certificate store.
class TLumCertificateOptions : public TLumOptionGroup
{
public:
    QString CertEncoded;
    QString CertStore;
    QString CertSubject;

    void DefineProperties(TLumPropertyList &props) override;
    void Clear();
};

// A mail-server account.
class TLumRemoteOptions : public TLumOptionGroup
{
public:
    QString AccessToken; // secret
    QString Authorization; // secret
    TImapAuthMechanism ImapAuthMechanism = TImapAuthMechanism::iamUserPassword;
    QString Password; // secret
    int Port = 993;
    QString RefreshToken; // secret
    QString Server;
    TLumCertificateOptions SSLCert;
    QString Username;
    bool UseSSL = false;

    void DefineProperties(TLumPropertyList &props) override;
    // Empties every text and the certificate; Port becomes 0 (not 993).
    void Clear();
};

// The identity of a sending account.
class TLumMailAccountOptions : public TLumOptionGroup
{
public:
    QString AccountName;
    QString EmailAddress;
    QString Organization;
    QString ReplyAddress;
    QString UserName;

    void DefineProperties(TLumPropertyList &props) override;
    void Clear();
};

// An account of a REST web service.
class TLumRestApiOptions : public TLumOptionGroup
{
public:
    QString AccessToken; // secret
    QString ApiKey; // secret
    QString Password; // secret
    bool SSLEndpoint = true;
    QString SubDomain;
    QString Username;

    void DefineProperties(TLumPropertyList &props) override;
};

// An S3 storage account.
class TLumAmazonStorageOptions : public TLumOptionGroup
{
public:
    QString AwsAccesKey; // secret; the saved key is spelled this way
    QString AwsSecretKey; // secret
    TLumCertificateOptions SSLCert;
    QString StorageName;

    void DefineProperties(TLumPropertyList &props) override;
    // Empties the three texts; the certificate stays.
    void Clear();
};

// A firewall or SOCKS server in front of every connection.
class TLumFirewallOptions : public TLumOptionGroup
{
public:
    bool AutoDetect = false;
    TFirewallType FirewallType = TFirewallType::ftNone;
    QString Host;
    QString Password; // secret
    int Port = 0;
    QString Username;

    void DefineProperties(TLumPropertyList &props) override;
};

// An HTTP proxy.
class TLumProxyOptions : public TLumOptionGroup
{
public:
    TProxyAuthScheme AuthScheme = TProxyAuthScheme::pasBasic;
    bool AutoDetect = false;
    QString Password; // secret
    int Port = 80;
    QString Server;
    TProxySSLType SSLtype = TProxySSLType::pstAutomatic;
    QString User;

    void DefineProperties(TLumPropertyList &props) override;
};

// How message files are named.
class TLumFilenameOptions : public TLumOptionGroup
{
public:
    QString AttachmentSign = QStringLiteral("[+]");
    // The source folder being processed and its clean path: set for each folder during a run.
    QString EmailClientFolderName;
    QString EmailClientFolderPath;
    TSFFileNameFormat Format = TSFFileNameFormat::fnfDateFromIdSubject;
    TSFFilenameMethod Method = TSFFilenameMethod::fnmDefault;
    QString Parts;
    QString Script;
    QString Separator = QStringLiteral("-");
    int FilenameLength = 128;
    TScriptLanguage ScriptLanguage = TScriptLanguage::slBasic;
    bool TrimSubject = false;

    void DefineProperties(TLumPropertyList &props) override;
};

// How saved attachments are named.
class TLumAttachmentFilenameOptions : public TLumOptionGroup
{
public:
    bool Enabled = false;
    QString Parts;
    QString Separator = QStringLiteral("-");

    void DefineProperties(TLumPropertyList &props) override;
};

// Page setup for printing and for rendering to PDF and images; margins in centimetres.
class TLumPageOptions : public TLumOptionGroup
{
public:
    double BottomMargin = 0.5;
    bool FitWidthToPage = false;
    double LeftMargin = 1.0;
    TPrinterOrientation Orientation = TPrinterOrientation::poPortrait;
    TSFPaperSize PaperSize = TSFPaperSize::psLetter;
    double RightMargin = 0.5;
    double TopMargin = 0.5;

    void DefineProperties(TLumPropertyList &props) override;
};

// Protection of produced PDF files: the eight permissions and the passwords.
class TLumPDFEncryptionOptions : public TLumOptionGroup
{
public:
    bool CanAddNotes = true;
    bool CanAssemble = true;
    bool CanChange = true;
    bool CanCopy = true;
    bool CanCopyAccess = true;
    bool CanFillFields = true;
    bool CanPrint = true;
    bool CanPrintFull = true;
    bool Encrypt = false;
    TPDFEncryptionLevel EncryptionLevel = TPDFEncryptionLevel::pel40bit;
    QString OwnerPassword; // secret
    QString UserPassword; // secret

    void DefineProperties(TLumPropertyList &props) override;
};

// Digital signature of produced PDF files.
class TLumPDFSigningOptions : public TLumOptionGroup
{
public:
    QString ContactInfo;
    QString Location;
    QString PFXFilename;
    QString PFXPassword; // secret
    QString Reason;
    bool Sign = false;

    void DefineProperties(TLumPropertyList &props) override;
};

// PDF output.
class TLumPDFOptions : public TLumOptionGroup
{
public:
    TLumPDFEncryptionOptions Encryption;
    bool InsertEmailAttachments = false;
    bool InsertEmailHeaders = false;
    bool InsertEmailMetadata = true;
    TLumPDFSigningOptions Signature;
    bool UsePDFAMode = false;

    void DefineProperties(TLumPropertyList &props) override;
};

// Packing one output file into a ZIP archive.
class TLumZIPCompressionOptions : public TLumOptionGroup
{
public:
    bool Compress = false;
    TZIPCompressionLevel CompressionLevel = TZIPCompressionLevel::zclNormal;
    TZIPEncryptionMethod EncryptionMethod = TZIPEncryptionMethod::zemNone;
    QString Password; // secret

    void DefineProperties(TLumPropertyList &props) override;
};

// Packing into a 7-Zip or ZIP archive, or encrypting files.
class TLumCompressionOptions : public TLumOptionGroup
{
public:
    int CompressionLevel = 0;
    TCompressionMethod CompressionMethod = TCompressionMethod::cmNone;
    TEncryptionAlgorithm EncryptionAlgorithm = TEncryptionAlgorithm::eaNone;
    QString Password; // secret
    TSevenZipEncryptionMethod SevenZipEncryptionMethod = TSevenZipEncryptionMethod::semNone;

    void DefineProperties(TLumPropertyList &props) override;
};

// A folder on the local disk or on a cloud drive.
class TLumFolderOptions : public TLumOptionGroup
{
public:
    QString AuthorizationCode; // secret
    TDrive Drive = TDrive::dLocalDisk;
    QString FolderId;
    QString Path;

    void DefineProperties(TLumPropertyList &props) override;
};

// Replacement of the characters that may not appear in folder names.
class TLumFolderNameOptions : public TLumOptionGroup
{
public:
    QString InvalidCharacters = QStringLiteral("#$%&*./\\:<>?");
    QString ReplaceChar = QStringLiteral("_");
    bool ReplaceInvalidCharacters = false;

    void DefineProperties(TLumPropertyList &props) override;
};

// Settings of a message cache.
class TLumEmailCacheOptions : public TLumOptionGroup
{
public:
    bool Enabled = false;
    bool EncryptCache = false;
    QString Folder;
    QString Password; // secret

    void DefineProperties(TLumPropertyList &props) override;
};

// When a job runs.
class TLumScheduleOptions : public TLumOptionGroup
{
public:
    // Clear: the schedule starts at the engine clock's current local date and time.
    TLumScheduleOptions();

    bool Enabled = false;
    int MinutesInterval = 0; // for siDailyAtIntervals
    QString Password; // secret: the account the task runs under
    bool RunOnlyWhenLoggedOn = true;
    bool RunWithHighestPrivileges = false;
    TSchedulingInterval SchedulingInterval = TSchedulingInterval::siDateTime;
    TDateTime StartDateTime = 0; // the one run of siDateTime
    TDateTime StartTime = 0; // time of day for siOnceADay
    QString UserName;
    int WeekDays = 127; // 1 Sunday, 2 Monday, 4 Tuesday ... 64 Saturday

    void DefineProperties(TLumPropertyList &props) override;
    void Clear();

    // One line for the user: "Scheduling disabled." or "Scheduled to run " and the schedule,
    // with dates and times in the default locale's forms.
    QString GetStatusString() const;
    QString StatusString() const { return GetStatusString(); }
};

// Output of one file per message: the single-files, folder and attachment targets and every
// message object save themselves with it.
class TLumSingleFilesOptions : public TLumOptionGroup
{
public:
    TLumAttachmentFilenameOptions AttachmentFilename;
    TAttachmentsFolderPlacement AttachmentsFolder = TAttachmentsFolderPlacement::afpNone;
    TLumCompressionOptions Compression;
    TDrive Drive = TDrive::dLocalDisk;
    TSFDuplicatedFilesAction DuplicatedFilesAction = TSFDuplicatedFilesAction::dfSkip;
    bool EmbedAttachmentsInBody = false;
    TLumEncoding FileEncoding = TLumEncoding::meUnicode;
    TLumFilenameOptions Filename;
    bool FolderStructureUseVariable1 = false;
    bool IncludeImagesInTarget = false;
    bool InsertAttachmentsInTarget = true;
    TLumPageOptions Page;
    TLumPDFOptions PDF;
    QString PrinterName;
    QString ProfileName;
    bool PutEmailHeaders = false;
    bool PutFullEmailHeaders = false;
    TLumRemoteOptions Remote;
    bool SaveBodyPart = false;
    bool SaveImagesToAttachmentsFolder = false;
    bool SaveInlineAttachments = false;
    bool SubFolderComputerName = false;
    TSFSubFolderStructure SubFolderStructure = TSFSubFolderStructure::sfsDontCreateSubFolders;
    bool SubFolderUserName = false;
    bool SubFolderYearMonth = false;
    TFileFormat TargetFileFormat = TFileFormat::ffSfEml;
    QString TargetFolder;
    QString TargetFolderId;
    QString Variable1;
    QString Variable2;
    QString Variable3;
    TLumZIPCompressionOptions ZIP;

    void DefineProperties(TLumPropertyList &props) override;
};

class TLumGlobalOptions;

// The settings of one source.
class TLumSourceOptions : public TLumOptionGroup
{
public:
    bool AdminPrivilege = false;
    TLumAmazonStorageOptions AmazonS3;
    bool CanConnect = false;
    bool CopyToSourceLog = false;
    bool CopyToStorage = false;
    bool DeleteMessages = false;
    bool DoNotProcessMessages = false;
    bool DownloadImages = false;
    TDrive Drive = TDrive::dLocalDisk;
    TEncryptionAlgorithm EncryptionAlgorithm = TEncryptionAlgorithm::eaNone;
    QString EncryptionPassword; // secret
    QString Filename;
    TLumFilterOptions Filters;
    QString Folder;
    TLumFolderNameOptions FolderName;
    bool IndexMessages = true; // declared default: saved only when False
    QString Password; // secret
    QString ProfileName;
    TSourceLocation SourceLocation = TSourceLocation::slDefaultLocation;
    TLumRemoteOptions Remote;
    TSourceFoldersView FoldersView = TSourceFoldersView::sfvFolders;
    bool ForceOnline = true;
    bool IncludeThreadedReplies = true; // declared default: saved only when False
    bool LoadPublicFolders = false;
    bool LoadTopFoldersOnly = false;
    QString Mailbox;
    QString MailboxDN;
    bool OneEmailPerThread = true; // declared default: saved only when False
    bool ParseBodyWords = false;
    QString PDFPassword; // secret
    TLumRestApiOptions RestApi;
    TLumCertificateOptions SMIMECert;
    bool UseOutlookToReadMsgFiles = false;

    // The application's options; not owned, not saved, copied as a reference by Assign.
    TLumGlobalOptions *Globaloptions = nullptr;

    void DefineProperties(TLumPropertyList &props) override;
    // Also copies the Globaloptions reference.
    void Assign(const TLumPersistent &source) override;
};

// A text list saved as a string list whose lines are each protected like a secret. Reading takes
// protected lines or plain ones saved before; a line that cannot be decrypted is dropped and the
// user is told. A protected line is reused for as long as its plain line is unchanged, so that
// saving twice, or saving a copy, gives the same bytes.
class TLumSecretLines : public TLumPersistent
{
public:
    explicit TLumSecretLines(QStringList &lines);
    TLumSecretLines(const TLumSecretLines &) = delete;
    TLumSecretLines &operator=(const TLumSecretLines &) = delete;

    // One defined property "Strings", so that the owner's name gives "Name.Strings".
    void DefineProperties(TLumPropertyList &props) override;

private:
    void Write(TLumWriter &writer);
    void Read(TLumReader &reader);

    QStringList &m_lines;
    std::mutex m_lock;
    QHash<QString, QString> m_protected; // plain line -> its saved form
};

// Application-wide options: a program fills one at start and hands it to every action it runs.
class TLumGlobalOptions : public TLumOptionGroup
{
public:
    TLumCompressionOptions LocalStorageCompression;
    bool CopySFtoStorage = false;
    bool DetailedLog = false; // targets log one save status per message
    TLumFirewallOptions Firewall;
    bool IndexEmail = false;
    TLumZIPCompressionOptions LocalStorageZIPOptions;
    // Stored OAuth 2.0 tokens, one line per account: "name=refresh:access~expiry" with the expiry
    // in whole seconds since 1970-01-01. Secret: saved with every line protected.
    QStringList OauthList;
    TLumProxyOptions Proxy;
    bool UseLocalStorage = false;

    void DefineProperties(TLumPropertyList &props) override;

    // The tokens stored under `AName` (case ignored, first match). Without a line both tokens
    // become empty, ExpireDate is left alone and the result is false. A line without "~" gives
    // ExpireDate 0; an expiry that is not a number gives 1970-01-01 00:00.
    bool OauthGetTokens(const QString &AName, QString &RefreshToken, QString &AccessToken,
                        TDateTime &ExpireDate) const;
    // Replaces the line of `AName` (case ignored) in place, or appends one.
    void OauthSetTokens(const QString &AName, const QString &RefreshToken, const QString &AccessToken,
                        TDateTime ExpireDate);

private:
    TLumSecretLines m_oauthSaved{OauthList};
};

} // namespace Lum
