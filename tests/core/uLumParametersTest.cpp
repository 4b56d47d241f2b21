/*
 * Checks the settings classes through the bytes they save: which keys, in which order, with which
 * defaults, and which of them protected. SettingsCases describes the classes, Expanded turns its
 * nested groups into full dotted names, and the LumSettings tests compare these with new, filled,
 * reloaded and copied objects. Other tests cover exact bytes, Assign, Clear, secrets saved in
 * clear and the status text of a schedule. LumSettings and LumSettingsClear fix the user home,
 * clock and time zone before they make an object, since secrets use the key of that home and a new
 * schedule takes the current time.
 */
#include "uLumParameters.h"

#include "LumSecretStore.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumParametersTestKit.h"

#include <QLocale>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::EntryNames;
using LumTest::EntryTexts;
using LumTest::FillAll;
using LumTest::FillText;

namespace {

// What each settings class saves. In the lists "@Name TClass" stands for the nested group of
// that class saved under "Name.".
struct TSettingsCase
{
    // Has three uses: Expanded finds the case by it, "@" items refer to it, and it becomes the
    // suffix of the test name. It must therefore match the spelling in the lists exactly.
    const char *ClassName;
    // Makes a new object of the class behind the common base, so one test body serves all the
    // classes.
    std::function<std::unique_ptr<TLumOptionGroup>()> Make;
    QStringList Keys; // every key, in saved order
    // Written as "Name=value". Empty texts are not saved, so they have no entry here: a new
    // TLumRemoteOptions has ten items in Keys but saves just its mechanism, port and SSL flag.
    QStringList Defaults; // the entries a new object saves
    // An "@" item means the secrets inside that group, not that the whole group is protected. A
    // group with none, such as SSLCert, can be left out.
    QStringList Secrets; // keys saved only in protected form
    // May be empty; Fill tests it before the call. The number is the round, and different rounds
    // must give different settings.
    std::function<void(TLumOptionGroup &, int)> FillDefined; // values for defined properties
};

void PrintTo(const TSettingsCase &c, std::ostream *os)
{
    *os << c.ClassName;
}

// The lambda returns a unique_ptr to T, which converts to a pointer to the base, so T must derive
// from TLumOptionGroup.
template<typename T> std::function<std::unique_ptr<TLumOptionGroup>()> Maker()
{
    return [] { return std::make_unique<T>(); };
}

// The one description of the saved form that the LumSettings tests work from. A class added here
// is tested by all of them. A class named in an "@" item needs a case of its own, except
// TLumFilterOptions, which Expanded handles separately. The order inside each list is the saved
// order, which is not alphabetical: FilenameLength comes after Separator, for instance.
const std::vector<TSettingsCase> &SettingsCases()
{
    // Built on the first call and then kept, so the table is ready whenever googletest asks for
    // the parameters, and the references Expanded takes into it stay valid.
    static const std::vector<TSettingsCase> cases = {
        {"TLumCertificateOptions",
         Maker<TLumCertificateOptions>(),
         {u"CertEncoded"_s, u"CertStore"_s, u"CertSubject"_s},
         {},
         {},
         {}},
        {"TLumRemoteOptions",
         Maker<TLumRemoteOptions>(),
         {u"AccessToken"_s, u"Authorization"_s, u"ImapAuthMechanism"_s, u"Password"_s, u"Port"_s,
          u"RefreshToken"_s, u"Server"_s, u"@SSLCert TLumCertificateOptions"_s, u"Username"_s, u"UseSSL"_s},
         {u"ImapAuthMechanism=iamUserPassword"_s, u"Port=993"_s, u"UseSSL=False"_s},
         {u"AccessToken"_s, u"Authorization"_s, u"Password"_s, u"RefreshToken"_s},
         {}},
        {"TLumMailAccountOptions",
         Maker<TLumMailAccountOptions>(),
         {u"AccountName"_s, u"EmailAddress"_s, u"Organization"_s, u"ReplyAddress"_s, u"UserName"_s},
         {},
         {},
         {}},
        {"TLumRestApiOptions",
         Maker<TLumRestApiOptions>(),
         {u"AccessToken"_s, u"ApiKey"_s, u"Password"_s, u"SSLEndpoint"_s, u"SubDomain"_s, u"Username"_s},
         {u"SSLEndpoint=True"_s},
         {u"AccessToken"_s, u"ApiKey"_s, u"Password"_s},
         {}},
        {"TLumAmazonStorageOptions",
         Maker<TLumAmazonStorageOptions>(),
         {u"AwsAccesKey"_s, u"AwsSecretKey"_s, u"@SSLCert TLumCertificateOptions"_s, u"StorageName"_s},
         {},
         {u"AwsAccesKey"_s, u"AwsSecretKey"_s},
         {}},
        {"TLumFirewallOptions",
         Maker<TLumFirewallOptions>(),
         {u"AutoDetect"_s, u"FirewallType"_s, u"Host"_s, u"Password"_s, u"Port"_s, u"Username"_s},
         {u"AutoDetect=False"_s, u"FirewallType=ftNone"_s, u"Port=0"_s},
         {u"Password"_s},
         {}},
        {"TLumProxyOptions",
         Maker<TLumProxyOptions>(),
         {u"AuthScheme"_s, u"AutoDetect"_s, u"Password"_s, u"Port"_s, u"Server"_s, u"SSLtype"_s, u"User"_s},
         {u"AuthScheme=pasBasic"_s, u"AutoDetect=False"_s, u"Port=80"_s, u"SSLtype=pstAutomatic"_s},
         {u"Password"_s},
         {}},
        {"TLumFilenameOptions",
         Maker<TLumFilenameOptions>(),
         {u"AttachmentSign"_s, u"EmailClientFolderName"_s, u"EmailClientFolderPath"_s, u"Format"_s,
          u"Method"_s, u"Parts"_s, u"Script"_s, u"Separator"_s, u"FilenameLength"_s, u"ScriptLanguage"_s,
          u"TrimSubject"_s},
         {u"AttachmentSign=[+]"_s, u"Format=fnfDateFromIdSubject"_s, u"Method=fnmDefault"_s, u"Separator=-"_s,
          u"FilenameLength=128"_s, u"ScriptLanguage=slBasic"_s, u"TrimSubject=False"_s},
         {},
         {}},
        {"TLumAttachmentFilenameOptions",
         Maker<TLumAttachmentFilenameOptions>(),
         {u"Enabled"_s, u"Parts"_s, u"Separator"_s},
         {u"Enabled=False"_s, u"Separator=-"_s},
         {},
         {}},
        {"TLumPageOptions",
         Maker<TLumPageOptions>(),
         {u"BottomMargin"_s, u"FitWidthToPage"_s, u"LeftMargin"_s, u"Orientation"_s, u"PaperSize"_s,
          u"RightMargin"_s, u"TopMargin"_s},
         {u"BottomMargin=0.5"_s, u"FitWidthToPage=False"_s, u"LeftMargin=1"_s, u"Orientation=poPortrait"_s,
          u"PaperSize=psLetter"_s, u"RightMargin=0.5"_s, u"TopMargin=0.5"_s},
         {},
         {}},
        {"TLumPDFEncryptionOptions",
         Maker<TLumPDFEncryptionOptions>(),
         {u"CanAddNotes"_s, u"CanAssemble"_s, u"CanChange"_s, u"CanCopy"_s, u"CanCopyAccess"_s,
          u"CanFillFields"_s, u"CanPrint"_s, u"CanPrintFull"_s, u"Encrypt"_s, u"EncryptionLevel"_s,
          u"OwnerPassword"_s, u"UserPassword"_s},
         {u"CanAddNotes=True"_s, u"CanAssemble=True"_s, u"CanChange=True"_s, u"CanCopy=True"_s,
          u"CanCopyAccess=True"_s, u"CanFillFields=True"_s, u"CanPrint=True"_s, u"CanPrintFull=True"_s,
          u"Encrypt=False"_s, u"EncryptionLevel=pel40bit"_s},
         {u"OwnerPassword"_s, u"UserPassword"_s},
         {}},
        {"TLumPDFSigningOptions",
         Maker<TLumPDFSigningOptions>(),
         {u"ContactInfo"_s, u"Location"_s, u"PFXFilename"_s, u"PFXPassword"_s, u"Reason"_s, u"Sign"_s},
         {u"Sign=False"_s},
         {u"PFXPassword"_s},
         {}},
        {"TLumPDFOptions",
         Maker<TLumPDFOptions>(),
         {u"@Encryption TLumPDFEncryptionOptions"_s, u"InsertEmailAttachments"_s, u"InsertEmailHeaders"_s,
          u"InsertEmailMetadata"_s, u"@Signature TLumPDFSigningOptions"_s, u"UsePDFAMode"_s},
         {u"@Encryption TLumPDFEncryptionOptions"_s, u"InsertEmailAttachments=False"_s,
          u"InsertEmailHeaders=False"_s, u"InsertEmailMetadata=True"_s, u"@Signature TLumPDFSigningOptions"_s,
          u"UsePDFAMode=False"_s},
         {u"@Encryption TLumPDFEncryptionOptions"_s, u"@Signature TLumPDFSigningOptions"_s},
         {}},
        {"TLumZIPCompressionOptions",
         Maker<TLumZIPCompressionOptions>(),
         {u"Compress"_s, u"CompressionLevel"_s, u"EncryptionMethod"_s, u"Password"_s},
         {u"Compress=False"_s, u"CompressionLevel=zclNormal"_s, u"EncryptionMethod=zemNone"_s},
         {u"Password"_s},
         {}},
        {"TLumCompressionOptions",
         Maker<TLumCompressionOptions>(),
         {u"CompressionLevel"_s, u"CompressionMethod"_s, u"EncryptionAlgorithm"_s, u"Password"_s,
          u"SevenZipEncryptionMethod"_s},
         {u"CompressionLevel=0"_s, u"CompressionMethod=cmNone"_s, u"EncryptionAlgorithm=eaNone"_s,
          u"SevenZipEncryptionMethod=semNone"_s},
         {u"Password"_s},
         {}},
        {"TLumFolderOptions",
         Maker<TLumFolderOptions>(),
         {u"AuthorizationCode"_s, u"Drive"_s, u"FolderId"_s, u"Path"_s},
         {u"Drive=dLocalDisk"_s},
         {u"AuthorizationCode"_s},
         {}},
        {"TLumFolderNameOptions",
         Maker<TLumFolderNameOptions>(),
         {u"InvalidCharacters"_s, u"ReplaceChar"_s, u"ReplaceInvalidCharacters"_s},
         {u"InvalidCharacters=#$%&*./\\:<>?"_s, u"ReplaceChar=_"_s, u"ReplaceInvalidCharacters=False"_s},
         {},
         {}},
        {"TLumEmailCacheOptions",
         Maker<TLumEmailCacheOptions>(),
         {u"Enabled"_s, u"EncryptCache"_s, u"Folder"_s, u"Password"_s},
         {u"Enabled=False"_s, u"EncryptCache=False"_s},
         {u"Password"_s},
         {}},
        {"TLumScheduleOptions",
         Maker<TLumScheduleOptions>(),
         {u"Enabled"_s, u"MinutesInterval"_s, u"Password"_s, u"RunOnlyWhenLoggedOn"_s,
          u"RunWithHighestPrivileges"_s, u"SchedulingInterval"_s, u"StartDateTime"_s, u"StartTime"_s,
          u"UserName"_s, u"WeekDays"_s},
         // The clock of the fixture, in local time (an hour east of UTC).
         {u"Enabled=False"_s, u"MinutesInterval=0"_s, u"RunOnlyWhenLoggedOn=True"_s,
          u"RunWithHighestPrivileges=False"_s, u"SchedulingInterval=siDateTime"_s,
          u"StartDateTime=2024-03-05T15:30:05.000"_s, u"WeekDays=127"_s},
         {u"Password"_s},
         {}},
        {"TLumSingleFilesOptions",
         Maker<TLumSingleFilesOptions>(),
         {u"@AttachmentFilename TLumAttachmentFilenameOptions"_s,
          u"AttachmentsFolder"_s,
          u"@Compression TLumCompressionOptions"_s,
          u"Drive"_s,
          u"DuplicatedFilesAction"_s,
          u"EmbedAttachmentsInBody"_s,
          u"FileEncoding"_s,
          u"@Filename TLumFilenameOptions"_s,
          u"FolderStructureUseVariable1"_s,
          u"IncludeImagesInTarget"_s,
          u"InsertAttachmentsInTarget"_s,
          u"@Page TLumPageOptions"_s,
          u"@PDF TLumPDFOptions"_s,
          u"PrinterName"_s,
          u"ProfileName"_s,
          u"PutEmailHeaders"_s,
          u"PutFullEmailHeaders"_s,
          u"@Remote TLumRemoteOptions"_s,
          u"SaveBodyPart"_s,
          u"SaveImagesToAttachmentsFolder"_s,
          u"SaveInlineAttachments"_s,
          u"SubFolderComputerName"_s,
          u"SubFolderStructure"_s,
          u"SubFolderUserName"_s,
          u"SubFolderYearMonth"_s,
          u"TargetFileFormat"_s,
          u"TargetFolder"_s,
          u"TargetFolderId"_s,
          u"Variable1"_s,
          u"Variable2"_s,
          u"Variable3"_s,
          u"@ZIP TLumZIPCompressionOptions"_s},
         {u"@AttachmentFilename TLumAttachmentFilenameOptions"_s,
          u"AttachmentsFolder=afpNone"_s,
          u"@Compression TLumCompressionOptions"_s,
          u"Drive=dLocalDisk"_s,
          u"DuplicatedFilesAction=dfSkip"_s,
          u"EmbedAttachmentsInBody=False"_s,
          u"FileEncoding=meUnicode"_s,
          u"@Filename TLumFilenameOptions"_s,
          u"FolderStructureUseVariable1=False"_s,
          u"IncludeImagesInTarget=False"_s,
          u"InsertAttachmentsInTarget=True"_s,
          u"@Page TLumPageOptions"_s,
          u"@PDF TLumPDFOptions"_s,
          u"PutEmailHeaders=False"_s,
          u"PutFullEmailHeaders=False"_s,
          u"@Remote TLumRemoteOptions"_s,
          u"SaveBodyPart=False"_s,
          u"SaveImagesToAttachmentsFolder=False"_s,
          u"SaveInlineAttachments=False"_s,
          u"SubFolderComputerName=False"_s,
          u"SubFolderStructure=sfsDontCreateSubFolders"_s,
          u"SubFolderUserName=False"_s,
          u"SubFolderYearMonth=False"_s,
          u"TargetFileFormat=ffSfEml"_s,
          u"@ZIP TLumZIPCompressionOptions"_s},
         {u"@Compression TLumCompressionOptions"_s, u"@PDF TLumPDFOptions"_s, u"@Remote TLumRemoteOptions"_s,
          u"@ZIP TLumZIPCompressionOptions"_s},
         {}},
        {"TLumSourceOptions",
         Maker<TLumSourceOptions>(),
         {u"AdminPrivilege"_s,
          u"@AmazonS3 TLumAmazonStorageOptions"_s,
          u"CanConnect"_s,
          u"CopyToSourceLog"_s,
          u"CopyToStorage"_s,
          u"DeleteMessages"_s,
          u"DoNotProcessMessages"_s,
          u"DownloadImages"_s,
          u"Drive"_s,
          u"EncryptionAlgorithm"_s,
          u"EncryptionPassword"_s,
          u"Filename"_s,
          u"@Filters TLumFilterOptions"_s,
          u"Folder"_s,
          u"@FolderName TLumFolderNameOptions"_s,
          u"IndexMessages"_s,
          u"Password"_s,
          u"ProfileName"_s,
          u"SourceLocation"_s,
          u"@Remote TLumRemoteOptions"_s,
          u"FoldersView"_s,
          u"ForceOnline"_s,
          u"IncludeThreadedReplies"_s,
          u"LoadPublicFolders"_s,
          u"LoadTopFoldersOnly"_s,
          u"Mailbox"_s,
          u"MailboxDN"_s,
          u"OneEmailPerThread"_s,
          u"ParseBodyWords"_s,
          u"PDFPassword"_s,
          u"@RestApi TLumRestApiOptions"_s,
          u"@SMIMECert TLumCertificateOptions"_s,
          u"UseOutlookToReadMsgFiles"_s},
         // IndexMessages, IncludeThreadedReplies and OneEmailPerThread hold their declared default.
         {u"AdminPrivilege=False"_s,
          u"@AmazonS3 TLumAmazonStorageOptions"_s,
          u"CanConnect=False"_s,
          u"CopyToSourceLog=False"_s,
          u"CopyToStorage=False"_s,
          u"DeleteMessages=False"_s,
          u"DoNotProcessMessages=False"_s,
          u"DownloadImages=False"_s,
          u"Drive=dLocalDisk"_s,
          u"EncryptionAlgorithm=eaNone"_s,
          u"@Filters TLumFilterOptions"_s,
          u"@FolderName TLumFolderNameOptions"_s,
          u"SourceLocation=slDefaultLocation"_s,
          u"@Remote TLumRemoteOptions"_s,
          u"FoldersView=sfvFolders"_s,
          u"ForceOnline=True"_s,
          u"LoadPublicFolders=False"_s,
          u"LoadTopFoldersOnly=False"_s,
          u"ParseBodyWords=False"_s,
          u"@RestApi TLumRestApiOptions"_s,
          u"@SMIMECert TLumCertificateOptions"_s,
          u"UseOutlookToReadMsgFiles=False"_s},
         {u"@AmazonS3 TLumAmazonStorageOptions"_s, u"EncryptionPassword"_s, u"Password"_s,
          u"@Remote TLumRemoteOptions"_s, u"PDFPassword"_s, u"@RestApi TLumRestApiOptions"_s},
         {}},
        {"TLumGlobalOptions",
         Maker<TLumGlobalOptions>(),
         {u"@LocalStorageCompression TLumCompressionOptions"_s, u"CopySFtoStorage"_s, u"DetailedLog"_s,
          u"@Firewall TLumFirewallOptions"_s, u"IndexEmail"_s,
          u"@LocalStorageZIPOptions TLumZIPCompressionOptions"_s, u"OauthList.Strings"_s,
          u"@Proxy TLumProxyOptions"_s, u"UseLocalStorage"_s},
         {u"@LocalStorageCompression TLumCompressionOptions"_s, u"CopySFtoStorage=False"_s,
          u"DetailedLog=False"_s, u"@Firewall TLumFirewallOptions"_s, u"IndexEmail=False"_s,
          u"@LocalStorageZIPOptions TLumZIPCompressionOptions"_s, u"@Proxy TLumProxyOptions"_s,
          u"UseLocalStorage=False"_s},
         {u"@LocalStorageCompression TLumCompressionOptions"_s, u"@Firewall TLumFirewallOptions"_s,
          u"@LocalStorageZIPOptions TLumZIPCompressionOptions"_s, u"OauthList.Strings"_s,
          u"@Proxy TLumProxyOptions"_s},
         [](TLumOptionGroup &g, int round) {
             auto &globals = static_cast<TLumGlobalOptions &>(g);
             // The refresh token is the very text that the secrets test later searches for under
             // the name "OauthList.Strings", so that search looks for something really stored.
             // Refresh token, access token and expiry all change with the round; 45000.5 is noon
             // on 2023-03-15.
             globals.OauthSetTokens(u"someone@example.org"_s, FillText(round, u"OauthList.Strings"_s),
                                    u"access-token-%1"_s.arg(round), 45000.5 + round);
             // A second line, the same in both rounds, so the list holds more than one value to
             // protect and to copy.
             globals.OauthSetTokens(u"GoogleDrive"_s, u"drive-refresh"_s, u"drive-access"_s, 0);
         }},
    };
    return cases;
}

// Selects one of the three lists of a case. Expanded passes the same kind down into nested groups,
// so the lists are never mixed.
enum class TListKind
{
    Keys,
    Defaults,
    Secrets
};

QStringList Expanded(const QString &className, TListKind kind);

// The filter settings belong to their own unit: what they save is taken from a filter object
// saved on its own.
QStringList FilterEntries(TListKind kind)
{
    // States that no filter setting is protected. A protected value under "Filters." would then
    // fail the secrets test.
    if (kind == TListKind::Secrets)
        return {};
    TLumFilterOptions filters;
    if (kind == TListKind::Defaults)
        return EntryTexts(PersistentToBytes(filters));
    // Names can be read only from entries that are saved, and empty values are not, so the object
    // is filled first. The defaults above need the opposite, an untouched object.
    FillAll(filters, 0);
    return EntryNames(PersistentToBytes(filters));
}

// Gives the list of a class with each "@" item replaced by the entries of its group, in place, so
// the saved order is kept. For the defaults of TLumPDFOptions, "@Signature TLumPDFSigningOptions"
// becomes "Signature.Sign=False". Groups within groups add one prefix per level: from
// TLumSingleFilesOptions the same entry is "PDF.Signature.Sign=False". The recursion ends because
// no class in the table contains itself.
QStringList Expanded(const QString &className, TListKind kind)
{
    if (className == u"TLumFilterOptions"_s)
        return FilterEntries(kind);
    for (const TSettingsCase &c : SettingsCases()) {
        if (QLatin1StringView(c.ClassName) != className)
            continue;
        const QStringList &items = kind == TListKind::Keys ? c.Keys
            : kind == TListKind::Defaults                  ? c.Defaults
                                                           : c.Secrets;
        QStringList out;
        for (const QString &item : items) {
            // A plain entry must not begin with "@". The sign may appear later in a value, since
            // only the first character is tested.
            if (!item.startsWith(u'@')) {
                out.append(item);
                continue;
            }
            // Without its "@", "@Remote TLumRemoteOptions" splits into "Remote", the prefix, and
            // "TLumRemoteOptions", the class to look up. Exactly one blank must stand between
            // them, as a second would leave parts[1] empty.
            const QStringList parts = item.mid(1).split(u' ');
            for (const QString &inner : Expanded(parts[1], kind))
                out.append(parts[0] + u'.' + inner);
        }
        return out;
    }
    // Reports a misspelt or missing class as a failure instead of passing it off as a group
    // without entries. FAIL() could not be used, because it returns without a value.
    ADD_FAILURE() << "no case for " << className.toStdString();
    return {};
}

// Gives an object values that differ from its defaults and from those of another round. Tests use
// round 0 for the first filling and round 1 to change a copy afterwards.
void Fill(const TSettingsCase &c, TLumOptionGroup &object, int round)
{
    FillAll(object, round);
    if (c.FillDefined)
        c.FillDefined(object, round);
}

// Every test runs in a home of its own (its own key for secrets) at a fixed clock, an hour
// east of UTC.
class LumSettings : public testing::TestWithParam<TSettingsCase>
{
protected:
    // Lives as long as the test, so bytes written in it can also be read back in it.
    LumTest::TScopedUserHome m_home;
    // Must be in force before Make() runs, since StartDateTime of a new TLumScheduleOptions is
    // taken from the clock.
    LumTest::TScopedClock m_clock{QDateTime(QDate(2024, 3, 5), QTime(14, 30, 5), Qt::UTC)};
    // The bias is UTC minus local time in minutes, so -60 turns the 14:30:05 of the clock into the
    // 15:30:05 expected for StartDateTime.
    LumTest::TScopedTimeZoneBias m_bias{-60};
};

} // namespace

TEST_P(LumSettings, NewObjectSavesItsDefaultsInOrder)
{
    const auto object = GetParam().Make();
    // Compares the complete lists, so an extra, missing or moved entry fails as surely as a wrong
    // value.
    EXPECT_EQ(EntryTexts(PersistentToBytes(*object)),
              Expanded(QLatin1StringView(GetParam().ClassName), TListKind::Defaults));
}

TEST_P(LumSettings, EveryKeyIsSavedInOrderAndOnlySecretsAreProtected)
{
    const auto object = GetParam().Make();
    Fill(GetParam(), *object, 0);
    const QByteArray bytes = PersistentToBytes(*object);
    const QString className = QLatin1StringView(GetParam().ClassName);
    // An assertion, because the checks below look entries up by name and would mean little with
    // wrong names. It also requires Fill to reach every setting, since one left empty would have
    // no entry.
    ASSERT_EQ(EntryNames(bytes), Expanded(className, TListKind::Keys));

    const QStringList secrets = Expanded(className, TListKind::Secrets);
    for (const LumTest::TSavedEntry &e : LumTest::DecodeEntries(bytes)) {
        SCOPED_TRACE(e.Name.toStdString());
        // A list has one protected text per line, so each line is checked by itself and a single
        // unprotected one is found.
        const QStringList values = e.IsList ? e.Lines : QStringList{e.Value};
        for (const QString &v : values)
            EXPECT_EQ(LumPlatform::IsProtectedSecret(v), secrets.contains(e.Name));
        // Numbers, enumerations and flags do not carry the "v0-" mark and are passed over. A
        // filled text contains its own full name, such as "v0-SSLCert.CertStore", so a value saved
        // under the wrong key is noticed.
        if (!secrets.contains(e.Name) && e.Value.startsWith(u"v0-"_s)) {
            EXPECT_EQ(e.Value, FillText(0, e.Name)); // plain texts keep their value and path
        }
    }
    for (const QString &s : secrets) {
        // The "v0-" in front keeps the search from hitting the key name, which does stand in the
        // bytes in clear.
        const QString plain = FillText(0, s);
        EXPECT_FALSE(bytes.contains(plain.toUtf8())) << s.toStdString();
        // Searches for the UTF-16 form as well, two bytes per code unit, because a text saved as
        // wide characters would escape the UTF-8 search above.
        EXPECT_FALSE(
            bytes.contains(QByteArray(reinterpret_cast<const char *>(plain.utf16()), plain.size() * 2)))
            << s.toStdString();
    }
}

TEST_P(LumSettings, NonDefaultValuesComeBackFromTheirBytes)
{
    const auto saved = GetParam().Make();
    Fill(GetParam(), *saved, 0);
    const auto fresh = GetParam().Make();
    // Makes sure that Fill changed something; otherwise the comparison after loading would pass
    // even if nothing had been read.
    EXPECT_FALSE(EqualPersistent(*saved, *fresh));

    const auto loaded = GetParam().Make();
    PersistentFromBytes(PersistentToBytes(*saved), *loaded);
    EXPECT_TRUE(EqualPersistent(*saved, *loaded));
}

TEST_P(LumSettings, AssignCopiesDeeply)
{
    const auto original = GetParam().Make();
    Fill(GetParam(), *original, 0);
    const auto copy = GetParam().Make();
    copy->Assign(*original);
    EXPECT_TRUE(EqualPersistent(*copy, *original));
    // A second copy, taken while the original is known to be untouched. The first copy is about to
    // change, so it can no longer show what the original held.
    const auto witness = GetParam().Make();
    witness->Assign(*original);

    // Changing every value of the copy, nested groups and lists included, leaves the original.
    Fill(GetParam(), *copy, 1);
    // Shows that round 1 really changed the copy, without which the next check would prove
    // nothing.
    EXPECT_FALSE(EqualPersistent(*copy, *original));
    EXPECT_TRUE(EqualPersistent(*original, *witness));
}

INSTANTIATE_TEST_SUITE_P(Classes, LumSettings, testing::ValuesIn(SettingsCases()),
                         [](const testing::TestParamInfo<TSettingsCase> &info) {
                             // The suffix must be unique and made of letters, digits or
                             // underscores, which the class names are.
                             return info.param.ClassName;
                         });

// ---------------------------------------------------------------------------------------------

TEST(LumSettingsBytes, SmallGroupsSaveTheseExactBytes)
{
    // The length is given because a one-argument QByteArray would take this literal as empty. The
    // zero byte closes the list that \x01 opens.
    const QByteArray listEnd("\x00", 1);
    TLumRestApiOptions rest;
    // Just one entry: the text settings of a new object are empty and leave no trace. \x0B is 11,
    // the length of "SSLEndpoint".
    EXPECT_EQ(PersistentToBytes(rest), QByteArray("\x01\x0BSSLEndpoint\x09") + listEnd);

    TLumProxyOptions proxy;
    // Each name follows its length, for example \x0A for the ten letters of "AuthScheme". The "P"
    // after "Port\x02" is the number itself: its character code is 80. The literal is broken
    // before "AuthScheme" and "AutoDetect" because their "A" would be read as one more hex digit
    // of the escape.
    EXPECT_EQ(PersistentToBytes(proxy),
              QByteArray("\x01\x0A"
                         "AuthScheme\x07\x08pasBasic\x0A"
                         "AutoDetect\x08\x04Port\x02P\x07SSLtype\x07\x0CpstAutomatic")
                  + listEnd);

    // Exactly twelve characters, with a single backslash.
    TLumFolderNameOptions names;
    EXPECT_EQ(PersistentToBytes(names),
              QByteArray("\x01\x11InvalidCharacters\x06\x0C#$%&*./\\:<>?\x0BReplaceChar\x06\x01_"
                         "\x18ReplaceInvalidCharacters\x08")
                  + listEnd);
}

TEST(LumSettingsAssign, FromAnotherClassFailsWithTheStandardErrorAndChangesNothing)
{
    TLumFirewallOptions firewall;
    firewall.Host = u"fw.example.org"_s;
    TLumProxyOptions proxy;
    proxy.Server = u"proxy.example.org"_s;
    try {
        proxy.Assign(firewall);
        // Reached only if Assign did not throw. FAIL() records the failure and returns, so the
        // handler below does not swallow it.
        FAIL() << "assigned across classes";
    } catch (const EConvertError &e) {
        EXPECT_EQ(e.Message(), u"Cannot assign a TLumFirewallOptions to a TLumProxyOptions"_s);
    }
    EXPECT_EQ(proxy.Server, u"proxy.example.org"_s);
    // The firewall group also has a Port, 0 by default, so a copy that matched settings by name
    // before failing would show here.
    EXPECT_EQ(proxy.Port, 80);
}

TEST(LumSettingsAssign, NestedGroupsStayInPlaceAndTakeTheValues)
{
    TLumPDFOptions source;
    source.Encryption.Encrypt = true;
    source.Encryption.UserPassword = u"open"_s;
    source.Signature.Reason = u"approved"_s;
    TLumPDFOptions target;
    // Keeps the address of the nested group, so the test can tell copying into it from replacing
    // it. Code that holds a pointer or reference to a nested group depends on this.
    const TLumPDFEncryptionOptions *encryption = &target.Encryption;
    target.Assign(source);
    // Changed after the assignment, so a target that merely shared data with the source would now
    // show "changed".
    source.Encryption.UserPassword = u"changed"_s;
    EXPECT_EQ(&target.Encryption, encryption);
    EXPECT_TRUE(target.Encryption.Encrypt);
    EXPECT_EQ(target.Encryption.UserPassword, u"open"_s);
    EXPECT_EQ(target.Signature.Reason, u"approved"_s);
}

// ---------------------------------------------------------------------------------------------
// Clear

namespace {

// Like TSettingsCase, but with the call to Clear and what may remain afterwards.
struct TClearCase
{
    const char *Name;
    std::function<std::unique_ptr<TLumOptionGroup>()> Make;
    // Takes the base class so the cases fit in one table; the concrete type is restored inside the
    // lambda.
    std::function<void(TLumOptionGroup &)> Clear;
    // The complete saved entries after Clear, in saved order. An empty list means that nothing is
    // left to save.
    QStringList After;
};

void PrintTo(const TClearCase &c, std::ostream *os)
{
    *os << c.Name;
}

// Makes the object and the call from the same T, which is what makes the static_cast valid: the
// lambda must never receive an object of another class.
template<typename T> TClearCase ClearCase(const char *name, QStringList after)
{
    return {name, Maker<T>(), [](TLumOptionGroup &g) { static_cast<T &>(g).Clear(); }, std::move(after)};
}

// Needs the same surroundings as LumSettings: cleared schedules take StartDateTime from the clock
// again, and saving can involve secrets.
class LumSettingsClear : public testing::TestWithParam<TClearCase>
{
protected:
    LumTest::TScopedUserHome m_home;
    LumTest::TScopedClock m_clock{QDateTime(QDate(2024, 3, 5), QTime(14, 30, 5), Qt::UTC)};
    LumTest::TScopedTimeZoneBias m_bias{-60};
};

} // namespace

TEST_P(LumSettingsClear, LeavesWhatTheClassPromises)
{
    const auto object = GetParam().Make();
    // Moves the settings off their defaults first, so a Clear that forgot one would leave its
    // "v0-" text or changed value behind.
    FillAll(*object, 0);
    GetParam().Clear(*object);
    EXPECT_EQ(EntryTexts(PersistentToBytes(*object)), GetParam().After);
}

// Clear does not mean the same for each class. The schedule returns to the state of a new object,
// with its 127 for all seven days and the current time. The remote settings do not, because of
// their port. The Amazon storage settings lose their own texts, while the three "v0-" values of
// the nested certificate survive just as FillAll wrote them.
INSTANTIATE_TEST_SUITE_P(
    Classes, LumSettingsClear,
    testing::Values(ClearCase<TLumCertificateOptions>("Certificate", {}),
                    // Port 0, not the 993 of a new object; the certificate is emptied too.
                    ClearCase<TLumRemoteOptions>(
                        "Remote", {u"ImapAuthMechanism=iamUserPassword"_s, u"Port=0"_s, u"UseSSL=False"_s}),
                    ClearCase<TLumMailAccountOptions>("MailAccount", {}),
                    // The certificate stays.
                    ClearCase<TLumAmazonStorageOptions>("AmazonStorage",
                                                        {u"SSLCert.CertEncoded=v0-SSLCert.CertEncoded"_s,
                                                         u"SSLCert.CertStore=v0-SSLCert.CertStore"_s,
                                                         u"SSLCert.CertSubject=v0-SSLCert.CertSubject"_s}),
                    ClearCase<TLumScheduleOptions>(
                        "Schedule",
                        {u"Enabled=False"_s, u"MinutesInterval=0"_s, u"RunOnlyWhenLoggedOn=True"_s,
                         u"RunWithHighestPrivileges=False"_s, u"SchedulingInterval=siDateTime"_s,
                         u"StartDateTime=2024-03-05T15:30:05.000"_s, u"WeekDays=127"_s})),
    [](const testing::TestParamInfo<TClearCase> &info) { return info.param.Name; });

// ---------------------------------------------------------------------------------------------
// Secrets saved before they were protected

TEST(LumSettingsSecrets, PlainValuesOfNestedGroupsAreReadAndProtectedOnTheNextSave)
{
    LumTest::TScopedUserHome home;
    // Names reach nested groups by their dotted path, one level deep for the password and two for
    // CanPrint. \x0F and \x17 are the lengths of these paths, 15 and 23.
    QByteArray b("\x01\x0FRemote.Password\x06\x05plain\x17PDF.Encryption.CanPrint\x08");
    b += '\0';
    TLumSingleFilesOptions options;
    PersistentFromBytes(b, options);
    EXPECT_EQ(options.Remote.Password, u"plain"_s);
    // A new object has CanPrint set, so false can only come from the stream. It also shows that
    // reading went on correctly after the unprotected password.
    EXPECT_FALSE(options.PDF.Encryption.CanPrint);
    EXPECT_EQ(options.Remote.Port, 993); // absent keys keep their defaults

    const QByteArray again = PersistentToBytes(options);
    EXPECT_FALSE(again.contains("plain"));
    // Reading the protected form needs the key that wrote it, so home must stay in scope until
    // here.
    TLumSingleFilesOptions back;
    PersistentFromBytes(again, back);
    EXPECT_EQ(back.Remote.Password, u"plain"_s);
}

// ---------------------------------------------------------------------------------------------
// Schedule

TEST(LumSchedule, AStreamWithoutWeekDaysKeepsEveryDay)
{
    TLumScheduleOptions schedule;
    // The literal is split after \x07 because the "E" of "Enabled" is a hex digit and would join
    // the escape. \x02\x0F is the number 15 expected below.
    QByteArray b("\x01\x07"
                 "Enabled\x09\x0FMinutesInterval\x02\x0F");
    b += '\0';
    PersistentFromBytes(b, schedule);
    EXPECT_TRUE(schedule.Enabled);
    EXPECT_EQ(schedule.MinutesInterval, 15);
    // WeekDays has no entry in the stream and keeps the 127 of a new object, the sum of the seven
    // day bits from 1 to 64.
    EXPECT_EQ(schedule.WeekDays, 127);
}

namespace {

struct TStatusCase
{
    const char *Name;
    // Made the default locale for the test, since the separators and the date format in the text
    // follow it.
    const char *Locale;
    bool Enabled;
    TSchedulingInterval Interval;
    // One bit per day, from 1 for Sunday to 64 for Saturday. So 42 is 2 + 8 + 32, Monday,
    // Wednesday and Friday, and 1 | 64 is Sunday and Saturday.
    int WeekDays;
    int Minutes;
    QTime At; // StartTime, and the time of StartDateTime on 2024-03-05
    QString Expected;
};

void PrintTo(const TStatusCase &c, std::ostream *os)
{
    *os << c.Name;
}

class LumScheduleStatus : public testing::TestWithParam<TStatusCase>
{
protected:
    // The default locale belongs to the whole process, so it is set for one test and put back in
    // TearDown, or later tests would format in the wrong language.
    void SetUp() override { QLocale::setDefault(QLocale(QString::fromLatin1(GetParam().Locale))); }
    void TearDown() override { QLocale::setDefault(m_saved); }

private:
    // A default-constructed QLocale takes the current default. The member is built with the
    // fixture, before SetUp, so it holds the locale to return to.
    QLocale m_saved;
};

} // namespace

TEST_P(LumScheduleStatus, DescribesTheSchedule)
{
    const TStatusCase &c = GetParam();
    TLumScheduleOptions schedule;
    schedule.Enabled = c.Enabled;
    schedule.SchedulingInterval = c.Interval;
    schedule.WeekDays = c.WeekDays;
    schedule.MinutesInterval = c.Minutes;
    // 1899-12-30 is day zero of TDateTime, so only the time of day remains: 07:05 is 425 of 1440
    // minutes, about 0.295.
    schedule.StartTime = QDateTimeToDateTime(QDateTime(QDate(1899, 12, 30), c.At, Qt::UTC));
    // Both settings get the same time, so a case needs one value whichever of them its interval
    // uses.
    schedule.StartDateTime = QDateTimeToDateTime(QDateTime(QDate(2024, 3, 5), c.At, Qt::UTC));
    EXPECT_EQ(schedule.GetStatusString(), c.Expected);
    // The text is available under two names, and both must agree.
    EXPECT_EQ(schedule.StatusString(), c.Expected);
}

// Disabled wins over any interval. Without days, two blanks meet in "intervals  every", because
// the empty day list leaves the blanks on both sides. The once-a-day form shows hours and minutes
// with the separator of the locale, "21.40" in Finnish. The date form adds seconds but drops the
// time altogether when it is midnight.
INSTANTIATE_TEST_SUITE_P(
    Cases, LumScheduleStatus,
    testing::Values(
        TStatusCase{"Disabled", "en_US", false, TSchedulingInterval::siOnceADay, 42, 0, QTime(7, 5),
                    u"Scheduling disabled."_s},
        TStatusCase{"NoneKeepsTheTrailingBlank", "en_US", true, TSchedulingInterval::siNone, 127, 0,
                    QTime(7, 5), u"Scheduled to run "_s},
        TStatusCase{"OnceADayOnMondayWednesdayFriday", "en_US", true, TSchedulingInterval::siOnceADay, 42, 0,
                    QTime(7, 5), u"Scheduled to run once a day MON, WED, FRI at 07:05."_s},
        TStatusCase{"OnceADayWithTheLocaleSeparator", "fi_FI", true, TSchedulingInterval::siOnceADay, 1 | 64,
                    0, QTime(21, 40), u"Scheduled to run once a day SUN, SAT at 21.40."_s},
        TStatusCase{"IntervalsWithoutDays", "en_US", true, TSchedulingInterval::siDailyAtIntervals, 0, 15,
                    QTime(0, 0), u"Scheduled to run daily at intervals  every 15 minutes."_s},
        TStatusCase{
            "IntervalsEveryDay", "en_US", true, TSchedulingInterval::siDailyAtIntervals, 127, 30, QTime(0, 0),
            u"Scheduled to run daily at intervals SUN, MON, TUE, WED, THU, FRI, SAT every 30 minutes."_s},
        TStatusCase{"DateAndTimeGerman", "de_DE", true, TSchedulingInterval::siDateTime, 127, 0,
                    QTime(14, 30, 5), u"Scheduled to run at 05.03.24 14:30:05"_s},
        TStatusCase{"MidnightShowsTheDateAlone", "de_DE", true, TSchedulingInterval::siDateTime, 127, 0,
                    QTime(0, 0), u"Scheduled to run at 05.03.24"_s}),
    [](const testing::TestParamInfo<TStatusCase> &info) { return info.param.Name; });
