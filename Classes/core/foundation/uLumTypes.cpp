/*
 * Describes the engine's enumerations through fixed tables and rules: names of item kinds, data of
 * file formats, display texts, the role of a kind and which kinds may stand under which. The
 * tables are indexed by ordinal, so their rows must follow the order of the enumerations; the
 * compile-time size checks notice a missing row but not two swapped ones. Table lookups test the
 * range first and answer with an empty or neutral value, except for the names and captions of
 * kinds, which fail loudly. Tree checks go from kind to role and then to the pairings.
 */
#include "uLumTypes.h"

#include "uLumErrors.h"
#include "uLumNotify.h"

#include <array>
#include <cstddef>
#include <iterator>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Text of a per-member table; the deduced size ties the table to the enumeration, so a missing or
// extra row fails to compile instead of shifting every text after it.
template<typename E, std::size_t N> QString TableText(const char16_t *const (&table)[N], E value)
{
    // Compares counts only: two rows in the wrong order still compile and give wrong texts, so a
    // new row must go where its member stands.
    static_assert(N == TEnumInfo<E>::count);
    // A value cast from a number outside the enumeration would read past the table without this
    // test.
    if (!EnumInRange(value))
        return QString();
    return QString::fromUtf16(table[Ord(value)]);
}

// Drops exactly two characters, so it fits just those enumerations whose members start with a
// two-letter prefix. An empty name stays empty.
QString NameWithoutPrefix(const QString &name)
{
    return name.mid(2);
}

// ---- Item kinds ----

struct TKindTexts
{
    // KindTexts tests this field alone and the caption is then used unchecked, so a row must fill
    // both or neither.
    const char16_t *key; // nullptr: the kind has no key name and no caption
    const char16_t *caption;
};

// A row's position is the ordinal of its kind. Keys are not unique: "LocalFiles" stands at 4 and
// 50 and "GMail" at 10 and 63, because a source and a target may share one. A key alone therefore
// does not identify a kind; the member name does.
constexpr TKindTexts kindTexts[] = {
    {nullptr, nullptr}, // 0 stiOther
    {u"BatchJob", u"Batch Extract Job"}, // 1 stiJob
    {u"RemoteJob", u"Remote Job"}, // 2 stiJobRemote
    {u"TargetJob", u"Target Profile"}, // 3 stiJobTarget
    {u"LocalFiles", u"Local Files"}, // 4 stiMailSrcSingleFiles
    {u"UniqueIds", u"UniqueIds"}, // 5 stiMailUniqueIds
    {u"POPServer", u"POP Server"}, // 6 stiMailSrcPOP
    {u"Outlook.com", u"Outlook.com / Hotmail"}, // 7 stiMailSrcOutlookCom
    {u"iCloudMail", u"iCloud Mail"}, // 8 stiMailSrcICloudMail
    {u"IMAPServer", u"IMAP Server"}, // 9 stiMailSrcIMAP
    {u"GMail", u"GMail"}, // 10 stiMailSrcGmail
    {u"YahooMailImap", u"Yahoo! Mail"}, // 11 stiMailSrcYahooIMAP
    {u"GMailAPI", u"GMail API"}, // 12 stiMailSrcGmailApi
    {nullptr, nullptr}, // 13 stiMailSrcExchangeApi
    {u"ExchangeServer", u"Exchange Server"}, // 14 stiMailSrcExchange
    {u"Outlook", u"MS Outlook / Exchange"}, // 15 stiMailSrcOutlook
    {u"OutlookMapi", u"MS Outlook MAPI"}, // 16 stiMailSrcOutlookMapi
    {u"OutlookExpress", u"Outlook Express"}, // 17 stiMailSrcOutlookExpress
    {u"WindowsMail", u"Windows Mail"}, // 18 stiMailSrcWindowsMail
    {u"WindowsLiveMail", u"Windows Live Mail"}, // 19 stiMailSrcWindowsLiveMail
    {u"Thunderbird", u"Thunderbird"}, // 20 stiMailSrcThunderbird
    {u"IncrediMail", u"IncrediMail"}, // 21 stiMailSrcIncrediMail
    {u"Eudora", u"Eudora"}, // 22 stiMailSrcEudora
    {u"Pegasus", u"Pegasus"}, // 23 stiMailSrcPegasus
    {u"OperaMail", u"Opera Mail"}, // 24 stiMailSrcOperaMail
    {u"LotusNotes", u"Lotus Notes"}, // 25 stiMailSrcLotusNotes
    {u"LocalArchive", u"Local Archive"}, // 26 stiMailSrcLocalArchive
    {u"LocalStorage", u"Local Storage"}, // 27 stiMailSrcLocalStorage
    {u"AmazonS3", u"Amazon S3"}, // 28 stiMailSrcAS3
    {u"Facebook", u"Facebook"}, // 29 stiMailSrcFacebook
    {u"Zendesk", u"Zendesk"}, // 30 stiMailSrcZendesk
    {u"HelpScout", u"HelpScout"}, // 31 stiMailSrcHelpScout
    {u"Freshdesk", u"Freshdesk"}, // 32 stiMailSrcFreshdesk
    {u"Desk", u"Desk"}, // 33 stiMailSrcDesk
    {u"Groove", u"Groove"}, // 34 stiMailSrcGroove
    {u"HappyFox", u"HappyFox"}, // 35 stiMailSrcHappyfox
    {u"Mbox", u"Mbox Format"}, // 36 stiMailSrcMbox
    {u"Dbx", u"Dbx"}, // 37 stiMailSrcDbx
    {u"MailFilter", u"Mail Filter"}, // 38 stiMailPasFilter
    {u"BlacklistsFilter", u"Blacklists Filter"}, // 39 stiMailPassBlacklistFilter
    {u"BouncedMailFilter", u"Bounced Mail Filter"}, // 40 stiMailPasBounceFilter
    {u"FilterTrue", u"Filter Condition: True"}, // 41 stiMailPasFilterTrue
    {u"FilterFalse", u"Filter Condition: False"}, // 42 stiMailPasFilterFalse
    {u"EmailParser", u"Email Parser"}, // 43 stiMailPasEmailDataParser
    {u"CollectData", u"Collect Data"}, // 44 stiMailPasEmailDataDBCollect
    {u"ImagesDownloader", u"Images Downloader"}, // 45 stiMailPasImagesDownloader
    {u"AttachmentsFilter", u"Attachments Filter"}, // 46 stiMailPasAttachmentsFilter
    {u"Folder", u"Folder"}, // 47 stiMailPasTargetsFolder
    {u"RemotePC", u"Remote PC"}, // 48 stiMailTarRemotePC
    {u"AddressTable", u"Address Table"}, // 49 stiMailPasTargetAddressTable
    {u"LocalFiles", u"Local Files"}, // 50 stiMailTarSingleFiles
    {u"Compilation", u"Compilation"}, // 51 stiMailTarCompilation
    {u"BatchPrinter", u"Batch Printer"}, // 52 stiMailTarPrinter
    {u"Downloadmanager", u"Download Manager"}, // 53 stiMailTarDownloadManager
    {u"SourceFoldersStructure", u"Source Folders Structure"}, // 54 stiMailTarFolders
    {u"Attachments", u"Attachments"}, // 55 stiMailTarAttachments
    {u"EmailForwarder", u"Email Forwarder"}, // 56 stiMailTarEmailForwarder
    {u"Script", u"Script"}, // 57 stiMailTarScript
    {u"ExchangeServer", u"Exchange Server"}, // 58 stiMailTarExchange
    {u"Outlook", u"MS Outlook / Exchange"}, // 59 stiMailTarOutlook
    {u"OutlookMapi", u"MS Outlook MAPI"}, // 60 stiMailTarOutlookMapi
    {u"Thunderbird", u"Thunderbird"}, // 61 stiMailTarThunderbird
    {u"IMAPServer", u"IMAP Server"}, // 62 stiMailTarIMAP
    {u"GMail", u"GMail"}, // 63 stiMailTarGmail
    {u"Outlook.com", u"Outlook.com / Hotmail"}, // 64 stiMailTarOutlookCom
    {u"YahooMailImap", u"Yahoo! Mail"}, // 65 stiMailTarYahooIMAP
    {u"GMailAPI", u"GMail API"}, // 66 stiMailTarGmailApi
    {nullptr, nullptr}, // 67 stiMailTarExchangeApi
    {u"AmazonS3", u"Amazon S3"}, // 68 stiMailTarAS3
    {u"Desk", u"Desk"}, // 69 stiMailTarDesk
    {u"Freshdesk", u"Freshdesk"}, // 70 stiMailTarFreshdesk
    {u"HelpScout", u"HelpScout"}, // 71 stiMailTarHelpScout
    {u"Zendesk", u"Zendesk"}, // 72 stiMailTarZendesk
    {u"ZohoDesk", u"Zoho Desk"}, // 73 stiMailTarZohoDesk
    {u"Mbox", u"Mbox Format"}, // 74 stiMailTarMbox
    {u"LocalArchive", u"Local Archive"}, // 75 stiMailTarLocalArchive
    {u"LocalStorage", u"Local Storage"}, // 76 stiMailTarStorageLocal
    {u"ExportParts", u"Export Parts"}, // 77 stiMailTarEmailParts
    {u"Columnar", u"Columnar"}, // 78 stiMailTarEDataColumnar
    {u"SendEmail", u"Send Email"}, // 79 stiMailTarEDataSendEmail
    {u"Report", u"Report"}, // 80 stiMailTarReport
    {u"Database", u"Database"}, // 81 stiMailTarDB
    {u"Batchbook", u"Batchbook"}, // 82 stiMailTarBatchBook
    {u"Capsule", u"Capsule"}, // 83 stiMailTarCapsule
    {u"Highrise", u"Highrise"}, // 84 stiMailTarHighrise
    {u"Insightly", u"Insightly"}, // 85 stiMailTarInsightly
    {u"AgileCRM", u"Agile CRM"}, // 86 stiMailTarAgile
    {u"OnePageCRM", u"OnePage CRM"}, // 87 stiMailTarOnePage
    {u"BaseCRM", u"Base CRM"}, // 88 stiMailTarGetBase
    {u"Pipedrive", u"Pipedrive"}, // 89 stiMailTarPipedrive
    {u"ProsperWorks", u"ProsperWorks"}, // 90 stiMailTarProsperWorks
    {u"ZohoCRM", u"Zoho CRM"}, // 91 stiMailTarZoho
    {u"Solve360", u"Solve360"}, // 92 stiMailTarSolve360
    {u"FolderOperations", u"Folder Operations"}, // 93 stiFolderOperation
    {u"FileOperations", u"File Operations"}, // 94 stiFileOperation
    {u"ZipCompress", u"Zip Compress"}, // 95 stiZipCompress
    {u"ZipDecompress", u"Zip DeCompress"}, // 96 stiZipDecompress
    {u"Encryption", u"Encryption"}, // 97 stiEncryption
    {u"ExecuteApplication", u"Execute Application"}, // 98 stiRunApplication
    {u"ExecuteDOSCommand", u"Execute DOS Command"}, // 99 stiRunDosCommand
    {u"SendEmail", u"Send Email"}, // 100 stiSendEmail
    {u"FTPFolderOperation", u"FTP Folder Operation"}, // 101 stiFTPFolderOperation
    {u"FTPFileOperation", u"FTP File Operation"}, // 102 stiFTPFileOperation
};
// KindTexts checks the range of the enumeration, not of the table, so both must have the same
// length.
static_assert(std::size(kindTexts) == TEnumInfo<TSourceTargetItem>::count);

// The unit and lines that reports of a nameless kind have always carried.
constexpr int kKeyNameAssertLine = 589;
constexpr int kCaptionAssertLine = 701;

// Shows the kind to the user before it throws, since the exception is given just the unit and the
// line. Being noreturn, it lets both callers use their pointer afterwards without a second test.
[[noreturn]] void FailNamelessKind(TSourceTargetItem kind, int line)
{
    // A value outside the enumeration has no member name: show its number instead of an empty box.
    QString shown = SourceTargetItemToString(kind);
    if (shown.isEmpty())
        shown = QString::number(Ord(kind));
    ShowUserMessage(shown);
    throw EAssertionFailed(u"Classes\\uLumTypes"_s, line);
}

// Gives nullptr both for a value outside the enumeration and for the nameless rows 0, 13 and 67,
// so callers need a single test. The pointer leads into the static table and stays valid.
const TKindTexts *KindTexts(TSourceTargetItem kind)
{
    if (!EnumInRange(kind) || kindTexts[Ord(kind)].key == nullptr)
        return nullptr;
    return &kindTexts[Ord(kind)];
}

// ---- File formats ----

struct TFileFormatRow
{
    const char16_t *name;
    // Starts with a dot when not empty, which GetFileFormatExtensionEx relies on when it drops the
    // first character.
    const char16_t *extension;
    TFileFormatGroup group;
    // In lower case with the dot, as LowerExtension delivers it; FormatFromExtension compares
    // exactly.
    const char16_t *detectedFrom; // empty: never detected from a file name
};

// Several formats share an extension, such as ".pdf" in ffComPdf and ffSfPdf, but a non-empty
// detectedFrom occurs in just one row, which keeps detection unambiguous. So ".txt" is detected as
// ffSfTxt and not ffColTxt, and ".xls" as ffXls and not ffColExcel. Spellings without a row, such
// as ".jpeg" or ".html", are not detected.
constexpr TFileFormatRow fileFormats[] = {
    {u"Excel (*.xls)", u".xls", TFileFormatGroup::ffgColumnar, u""}, // ffColExcel
    {u"Excel (*.xlsx)", u".xlsx", TFileFormatGroup::ffgColumnar, u""}, // ffColXlsx
    {u"Comma Separated (*.csv)", u".csv", TFileFormatGroup::ffgColumnar, u""}, // ffColCsv
    {u"Text (*.txt)", u".txt", TFileFormatGroup::ffgColumnar, u""}, // ffColTxt
    {u"XML (*.xml)", u".xml", TFileFormatGroup::ffgColumnar, u""}, // ffColXml
    {u"SQLite3 (*.db3)", u".db3", TFileFormatGroup::ffgColumnar, u""}, // ffColSqL3
    {u"HTML (*.html)", u".html", TFileFormatGroup::ffgColumnar, u""}, // ffColHtml
    {u"MS Access (*.accdb)", u".accdb", TFileFormatGroup::ffgColumnar, u""}, // ffColAccess
    {u"Google Spreadsheet", u"", TFileFormatGroup::ffgOther, u""}, // ffColGSSheet
    {u"Acrobat PDF (*.pdf)", u".pdf", TFileFormatGroup::ffgCompilation, u""}, // ffComPdf
    {u"Windows Help (*.chm)", u".chm", TFileFormatGroup::ffgCompilation, u""}, // ffComChm
    {u"Mime (*.eml)", u".eml", TFileFormatGroup::ffgSingleFiles, u".eml"}, // ffSfEml
    {u"PDF (*.pdf)", u".pdf", TFileFormatGroup::ffgSingleFiles, u".pdf"}, // ffSfPdf
    {u"Outlook MSG (*.msg)", u".msg", TFileFormatGroup::ffgSingleFiles, u".msg"}, // ffSfMsg
    {u"MSHTML (*.mht)", u".mht", TFileFormatGroup::ffgSingleFiles, u".mht"}, // ffSfMht
    {u"HTML (*.htm)", u".htm", TFileFormatGroup::ffgSingleFiles, u".htm"}, // ffSfHtm
    {u"Text (*.txt)", u".txt", TFileFormatGroup::ffgSingleFiles, u".txt"}, // ffSfTxt
    {u"RTF (*.rtf)", u".rtf", TFileFormatGroup::ffgSingleFiles, u".rtf"}, // ffSfRtf
    {u"TIFF (*.tif)", u".tif", TFileFormatGroup::ffgOther, u".tif"}, // ffSfTiff
    {u"PNG (*.png)", u".png", TFileFormatGroup::ffgOther, u".png"}, // ffSfPng
    {u"JPEG (*.jpg)", u".jpg", TFileFormatGroup::ffgOther, u".jpg"}, // ffSfJpeg
    {u"BMP (*.bmp)", u".bmp", TFileFormatGroup::ffgOther, u".bmp"}, // ffSfBmp
    {u"GIF (*.gif)", u".gif", TFileFormatGroup::ffgOther, u".gif"}, // ffSfGif
    {u"EMF (*.emf)", u".emf", TFileFormatGroup::ffgOther, u".emf"}, // ffSfEmf
    {u"ZIP (*.zip)", u".zip", TFileFormatGroup::ffgOther, u".zip"}, // ffSfZip
    {u"7-Zip (*.7z)", u".7z", TFileFormatGroup::ffgOther, u".7z"}, // ffSf7z
    {u"", u"", TFileFormatGroup::ffgOther, u".xls"}, // ffXls
    {u"", u"", TFileFormatGroup::ffgOther, u".xlsx"}, // ffXslx
    {u"", u"", TFileFormatGroup::ffgOther, u".doc"}, // ffDoc
    {u"", u"", TFileFormatGroup::ffgOther, u".docx"}, // ffDocx
    {u"", u"", TFileFormatGroup::ffgOther, u""}, // ffNone
};
static_assert(std::size(fileFormats) == TEnumInfo<TFileFormat>::count);

// The extension of the name's last part, from its last dot, ASCII lower-cased (extensions are
// ASCII, and a locale-aware lower-casing could turn other letters into matches).
QString LowerExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A dot before the last "/" belongs to a folder: "a.b/readme" has no extension. Without a "/"
    // the search gives -1, which is below any dot position.
    if (dot < 0 || dot < fileName.lastIndexOf(u'/'))
        return QString();
    QString ext = fileName.mid(dot);
    for (QChar &c : ext) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return ext;
}

TFileFormat FormatFromExtension(const QString &lowerExt)
{
    // Without this test an empty extension would equal the empty detectedFrom of row 0 and come
    // back as ffColExcel.
    if (lowerExt.isEmpty())
        return TFileFormat::ffNone;
    for (std::size_t i = 0; i < std::size(fileFormats); ++i) {
        if (lowerExt == QStringView(fileFormats[i].detectedFrom))
            return EnumFromOrd<TFileFormat>(static_cast<int>(i));
    }
    return TFileFormat::ffNone;
}

// ---- Message fields and file-name parts ----

constexpr const char16_t *columnFieldNames[] = {
    u"SubmitDate", // cfSubmitDate
    u"DeliveryDate", // cfDeliveryDate
    u"FromName", // cfFromName
    u"FromAddress", // cfFromAddress
    u"ToList", // cfToList
    u"ToComma", // cfToComma
    u"CCList", // cfCCList
    u"CcComma", // cfCcComma
    u"Subject", // cfSubject
    u"Headers", // cfHeaders
    u"TextPart", // cfTextPart
    u"HtmlPart", // cfHtmlPart
    u"MessageId", // cfMessageId
    u"AttachmentsCount", // cfAttachCount
    u"AttachmentsList", // cfAttachList
    u"AttachmentsComma", // cfAttachComma
    u"Priority", // cfPriority
    u"XMailer", // cfXMailer
    u"Organization", // cfOrganization
    u"ReturnPath", // cfReturnPath
    u"EnvelopeTo", // cfEnvelopeTo
    u"ReplyTo", // cfReplyTo
    u"SourceFilename", // cfFilename
    u"Folder", // cfFolderName
    u"Labels", // cfLabels
    u"FromIP", // cfFromIP
    u"BounceType", // cfBounceType
    u"BounceDescription", // cfBounceDescription
    u"BounceRecipient", // cfBounceRecipient
    u"LastSavedFilename", // cfLastSavedFilename
    u"", // cfNone
};

constexpr const char16_t *filenamePartNames[] = {
    u"Attachment Filename", // fpAttachmentFilename
    u"UniqueId", // fpUniqueId
    u"Submit Date", // fpSubmitDate
    u"Submit Time", // fpSubmitTime
    u"Delivery Date", // fpDeliveryDate
    u"Delivery Time", // fpDeliveryTime
    u"Sender Name", // fpFromName
    u"Sender Address", // fpFromAddress
    u"Sender Domain", // ftFromDomain
    u"Recipient Address", // fpToAddress
    u"Recipient Domain", // ftToDomain
    u"Subject", // fpSubject
    u"MessageId", // fpMessageId
    u"Source Filename", // fpSourceFilename
    u"Computer Name", // fpComputerName
    u"User Name", // fpUserName
    u"Local Domain Name", // fpDomainName
    u"@Variable1", // fpVar1
    u"@Variable2", // fpVar2
    u"@Variable3", // fpVar3
    u"Attachment Sign", // fpAttachmentSign
};

// ---- Display texts ----

constexpr const char16_t *encodingTexts[]
    = {u"ANSI Default", u"Unicode", u"UTF7", u"UTF8", u"BigEndianUnicode", u"ASCII"};
// For display; DriveToString gives the member names instead, and those are what StringToDrive
// reads.
constexpr const char16_t *driveTexts[]
    = {u"Local Disk", u"Google Drive", u"Amazon Drive", u"Box", u"DropBox", u"OneDrive"};
constexpr const char16_t *zipEncryptionTexts[] = {u"None", u"AES128", u"AES192", u"AES256"};
constexpr const char16_t *encryptionAlgorithmTexts[] = {
    u"None", u"AES", u"Blowfish", u"CAST", u"DES", u"IDEA", u"RC2", u"RC4", u"TEA", u"TripleDES", u"Twofish"};
constexpr const char16_t *sevenZipEncryptionTexts[] = {u"None", u"AES256"};
constexpr const char16_t *dbTypeTexts[]
    = {u"MS Access", u"Interbase", u"MySQL", u"SQL Server", u"Oracle", u"SQL Lite", u"ODBC"};

} // namespace

// ---- Item kinds and roles ----

const TSourceTargetItems &TRemoteItemsRol::Members()
{
    using enum TSourceTargetItem;
    // Built on the first call and then shared, which also avoids relying on the start-up order
    // between this set and TCrmItem::Members(). The ranges go by position in the enumeration, so a
    // kind inserted between two ends becomes remote without a change here; stiMailSrcGmailApi
    // stands right after the first range and is left out.
    static const TSourceTargetItems members = TSourceTargetItems::Range(stiMailSrcPOP, stiMailSrcYahooIMAP)
        + TSourceTargetItems::Range(stiMailSrcAS3, stiMailSrcHappyfox)
        + TSourceTargetItems::Range(stiMailPasFilter, stiMailPasFilterFalse)
        + TSourceTargetItems{stiMailPasTargetAddressTable, stiMailTarEmailForwarder, stiMailTarScript}
        + TSourceTargetItems::Range(stiMailTarIMAP, stiMailTarZohoDesk) + TCrmItem::Members();
    return members;
}

const TSourceTargetItems &TEmailDataRol::Members()
{
    using enum TSourceTargetItem;
    // Named one by one because the members lie apart in the enumeration, at 43, 44 and 78 to 81.
    // They are the kinds that the last two entries of Pairings tie together.
    static const TSourceTargetItems members{stiMailPasEmailDataParser, stiMailPasEmailDataDBCollect,
                                            stiMailTarEDataColumnar,   stiMailTarEDataSendEmail,
                                            stiMailTarReport,          stiMailTarDB};
    return members;
}

// Gives the member name and, unlike the key name lookup, does not throw for nameless kinds;
// FailNamelessKind depends on that.
QString SourceTargetItemToString(TSourceTargetItem kind)
{
    return EnumToName(kind);
}

TSourceTargetItem StringToSourceTargetItem(QStringView name)
{
    return EnumFromName<TSourceTargetItem>(name);
}

// Callers must leave out nameless kinds such as stiOther, for which this shows a message and
// throws EAssertionFailed.
QString GetSourceTargetItemName(TSourceTargetItem kind)
{
    const TKindTexts *texts = KindTexts(kind);
    if (!texts)
        FailNamelessKind(kind, kKeyNameAssertLine);
    return QString::fromUtf16(texts->key);
}

QString GetSourceTargetItemCaption(TSourceTargetItem kind)
{
    const TKindTexts *texts = KindTexts(kind);
    if (!texts)
        FailNamelessKind(kind, kCaptionAssertLine);
    return QString::fromUtf16(texts->caption);
}

// The first matching test wins, so the order decides for a kind that lies in more than one set. A
// kind that matches none gets arNil.
TActionRol GetItemActionRol(TSourceTargetItem kind)
{
    using enum TSourceTargetItem;
    if (kind == stiJob || kind == stiJobRemote)
        return TActionRol::arJob;
    if (kind == stiJobTarget)
        return TActionRol::arJobTarget;
    if (TMailSourceRol::Contains(kind))
        return TActionRol::arSource;
    if (TMailPassRol::Contains(kind))
        return TActionRol::arPass;
    if (TMailTargetRol::Contains(kind))
        return TActionRol::arTarget;
    if (TSimpleRol::Contains(kind))
        return TActionRol::arSimple;
    // As a child, arNil is refused under every parent; as a parent, it accepts jobs and job
    // targets and nothing else.
    return TActionRol::arNil;
}

namespace {

// Spells out the levels of the tree: jobs hold sources, job targets and sources hold passes and
// targets, and a pass may hold further passes, so chains can have any depth. Simple actions go
// directly under a job or job target.
bool RolesAllowChild(TActionRol parent, TActionRol child)
{
    switch (parent) {
    case TActionRol::arNil:
        return child == TActionRol::arJob || child == TActionRol::arJobTarget;
    case TActionRol::arJob:
        return child == TActionRol::arSource || child == TActionRol::arSimple;
    case TActionRol::arJobTarget:
        return child == TActionRol::arPass || child == TActionRol::arTarget || child == TActionRol::arSimple;
    case TActionRol::arSource:
    case TActionRol::arPass:
        return child == TActionRol::arPass || child == TActionRol::arTarget;
    // Targets and simple actions end up here: they take no children.
    default:
        return false;
    }
}

// Kinds that belong together: the children in `children` stand only under a parent in `parents`,
// and those parents take no other children.
struct TPairing
{
    // A kind may be a child in one pairing and a parent in another: stiMailPasEmailDataDBCollect
    // stands under stiMailPasEmailDataParser and itself holds stiMailTarEDataColumnar.
    TSourceTargetItems children;
    TSourceTargetItems parents;
};

// Narrows what RolesAllowChild permits and cannot allow what that refuses. The three entries are
// tested together, so a new one must fit the others: a child listed in two of them would need a
// parent that is in both.
const std::array<TPairing, 3> &Pairings()
{
    using enum TSourceTargetItem;
    static const std::array<TPairing, 3> pairings{{
        {{stiMailPasFilterTrue, stiMailPasFilterFalse},
         {stiMailPasFilter, stiMailPassBlacklistFilter, stiMailPasBounceFilter}},
        {{stiMailPasEmailDataDBCollect, stiMailTarEDataSendEmail, stiMailTarReport, stiMailTarDB},
         {stiMailPasEmailDataParser}},
        {{stiMailTarEDataColumnar}, {stiMailPasEmailDataDBCollect}},
    }};
    return pairings;
}

} // namespace

// A child must pass three tests: the remote limit, the roles and the pairings. remoteOnly looks at
// the child alone, not at the parent.
bool IsChildItemPossible(TSourceTargetItem parent, TSourceTargetItem child, bool remoteOnly)
{
    if (remoteOnly && !TRemoteItemsRol::Contains(child))
        return false;
    if (!RolesAllowChild(GetItemActionRol(parent), GetItemActionRol(child)))
        return false;
    // No entry can accept a child by itself, so the loop goes on after a match. For
    // stiMailTarReport under stiMailPasEmailDataParser the first entry concerns neither, the
    // second accepts both and the third concerns neither, so no pairing objects.
    for (const TPairing &pairing : Pairings()) {
        if (pairing.children.Contains(child)) {
            if (!pairing.parents.Contains(parent))
                return false;
        } else if (pairing.parents.Contains(parent)) {
            // The parent is reserved for its own children, so stiMailPasFilter takes
            // stiMailPasFilterTrue and stiMailPasFilterFalse but not stiMailTarScript.
            return false;
        }
    }
    return true;
}

// ---- File formats ----

QString GetFileFormatName(TFileFormat format)
{
    return EnumInRange(format) ? QString::fromUtf16(fileFormats[Ord(format)].name) : QString();
}

QString GetFileFormatExtension(TFileFormat format)
{
    return EnumInRange(format) ? QString::fromUtf16(fileFormats[Ord(format)].extension) : QString();
}

TFileFormatGroup GetFileFormatGroup(TFileFormat format)
{
    // ffgOther is also the group of real formats such as ffSfZip, so it does not prove that the
    // value was out of range.
    return EnumInRange(format) ? fileFormats[Ord(format)].group : TFileFormatGroup::ffgOther;
}

QString GetFileFormatExtensionEx(TFileFormat format, bool /*unused*/)
{
    // Replaces the dot by "._": ".pdf" becomes "._pdf", which FilenameToSingleFileFormatEx
    // recognises. A format without extension gives a bare "._".
    return u"._"_s + GetFileFormatExtension(format).mid(1);
}

TFileFormat FilenameToSingleFileFormat(const QString &fileName)
{
    // Does not know the "._" form: "mail._pdf" has the extension "._pdf", matches no row and gives
    // ffNone.
    return FormatFromExtension(LowerExtension(fileName));
}

TFileFormat FilenameToSingleFileFormatEx(const QString &fileName, bool &isProtected)
{
    isProtected = false;
    const QString ext = LowerExtension(fileName);
    if (!ext.startsWith(u"._"))
        return FormatFromExtension(ext);
    // Turns "._pdf" back into ".pdf" for the search. A bare "._" becomes ".", which no row holds.
    const TFileFormat format = FormatFromExtension(u'.' + ext.mid(2));
    // Archives keep their own protection; "._zip" is not a protected message file.
    isProtected
        = format != TFileFormat::ffSfZip && format != TFileFormat::ffSf7z && format != TFileFormat::ffNone;
    return format;
}

// ---- Message fields and file-name parts ----

QString GetColumnFieldName(TColumnField field)
{
    // cfNone has an empty name too. The names are not simply the member names without prefix:
    // cfAttachCount gives "AttachmentsCount" and cfFilename gives "SourceFilename".
    return TableText(columnFieldNames, field);
}

QString GetFilenamePartName(TSFFilenamePart part)
{
    return TableText(filenamePartNames, part);
}

// ---- Member-name conversions ----

QString FileFormatToString(TFileFormat value)
{
    // This and the pairs below convert by member name, so renaming a member changes the text, and
    // anything stored under the old name no longer matches. For the display label see
    // GetFileFormatName.
    return EnumToName(value);
}

TFileFormat StringToFileFormat(QStringView name)
{
    return EnumFromName<TFileFormat>(name);
}

QString ColumnFieldToString(TColumnField value)
{
    return EnumToName(value);
}

TColumnField StringToColumnField(QStringView name)
{
    return EnumFromName<TColumnField>(name);
}

QString SFFileNameFormatToString(TSFFileNameFormat value)
{
    return EnumToName(value);
}

TSFFileNameFormat StringToSFFileNameFormat(QStringView name)
{
    return EnumFromName<TSFFileNameFormat>(name);
}

QString SFSubFolderStructureToString(TSFSubFolderStructure value)
{
    return EnumToName(value);
}

TSFSubFolderStructure StringToSFSubFolderStructure(QStringView name)
{
    return EnumFromName<TSFSubFolderStructure>(name);
}

QString SaveStatusToString(TSaveStatus value)
{
    return EnumToName(value);
}

TSaveStatus StringToSaveStatus(QStringView name)
{
    return EnumFromName<TSaveStatus>(name);
}

QString DriveToString(TDrive value)
{
    return EnumToName(value);
}

TDrive StringToDrive(QStringView name)
{
    return EnumFromName<TDrive>(name);
}

QString ScriptLanguageToString(TScriptLanguage value)
{
    return EnumToName(value);
}

TScriptLanguage StringToScriptLanguage(QStringView name)
{
    return EnumFromName<TScriptLanguage>(name);
}

QString HelpdeskTicketStatusToString(THelpdeskTicketStatus value)
{
    return EnumToName(value);
}

THelpdeskTicketStatus StringToHelpdeskTicketStatus(QStringView name)
{
    return EnumFromName<THelpdeskTicketStatus>(name);
}

QString HelpdeskTicketTypeToString(THelpdeskTicketType value)
{
    return EnumToName(value);
}

THelpdeskTicketType StringToHelpdeskTicketType(QStringView name)
{
    return EnumFromName<THelpdeskTicketType>(name);
}

QString DBTypeToString(TDBType value)
{
    return EnumToName(value);
}

TDBType StringToDBType(QStringView name)
{
    return EnumFromName<TDBType>(name);
}

QString SaveStatusToStringFormated(TSaveStatus status)
{
    // Cuts the prefix off, so the result is no longer a member name; use SaveStatusToString for a
    // text that StringToSaveStatus has to read back.
    return NameWithoutPrefix(EnumToName(status));
}

QString GetPaperSizeName(TSFPaperSize size)
{
    // The paper size names come straight from the members, so a new member needs no table row here
    // but must keep the two-letter prefix.
    return NameWithoutPrefix(EnumToName(size));
}

// ---- Display texts ----

QString LumEncodingToStr(TLumEncoding value)
{
    // A new encoding needs its row in encodingTexts at the same position; the build stops if the
    // row is missing.
    return TableText(encodingTexts, value);
}

QString DriveToText(TDrive value)
{
    return TableText(driveTexts, value);
}

QString ZIPEncryptionMethodToStr(TZIPEncryptionMethod value)
{
    return TableText(zipEncryptionTexts, value);
}

QString EncryptionAlgorithmToStr(TEncryptionAlgorithm value)
{
    return TableText(encryptionAlgorithmTexts, value);
}

QString SevenZipEncryptionToStr(TSevenZipEncryptionMethod value)
{
    return TableText(sevenZipEncryptionTexts, value);
}

QString DBTypeToText(TDBType value)
{
    return TableText(dbTypeTexts, value);
}

// ---- Gallery tags ----

int ItemTypeFileFormatToSTypeFF(TSourceTargetItem kind, TFileFormat format)
{
    // The format fills the last two decimal digits, which works while its ordinals stay below 100;
    // the table has 31 rows. stiMailTarSingleFiles (50) with ffSfPdf (12) gives 5012.
    return Ord(kind) * 100 + Ord(format);
}

void STypeFFToItemTypeFileFormat(int tag, TSourceTargetItem &kind, TFileFormat &format)
{
    kind = STypeFFToItemType(tag);
    format = STypeFFToFileFormat(tag);
}

TSourceTargetItem STypeFFToItemType(int tag)
{
    // Integer division drops the format: 5012 / 100 is 50.
    return EnumFromOrd<TSourceTargetItem>(tag / 100);
}

TFileFormat STypeFFToFileFormat(int tag)
{
    // The remainder is the format: 5012 % 100 is 12. The factor must stay the same here, in the
    // division above and in ItemTypeFileFormatToSTypeFF.
    return EnumFromOrd<TFileFormat>(tag % 100);
}

} // namespace Lum
