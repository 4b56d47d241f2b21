#pragma once

// The vocabulary the whole engine shares: item kinds and their roles, file formats, message
// fields, file-name parts and the small enumerations that settings store by member name.
// Member names are saved in job and settings files: never rename or reorder them.

#include "uLumEnum.h"

#include <QString>
#include <QStringView>

namespace Lum {

LUM_ENUM(TSourceTargetItem,
    stiOther, stiJob, stiJobRemote, stiJobTarget, stiMailSrcSingleFiles, stiMailUniqueIds, stiMailSrcPOP,
    stiMailSrcOutlookCom, stiMailSrcICloudMail, stiMailSrcIMAP, stiMailSrcGmail, stiMailSrcYahooIMAP,
    stiMailSrcGmailApi, stiMailSrcExchangeApi, stiMailSrcExchange, stiMailSrcOutlook, stiMailSrcOutlookMapi,
    stiMailSrcOutlookExpress, stiMailSrcWindowsMail, stiMailSrcWindowsLiveMail, stiMailSrcThunderbird,
    stiMailSrcIncrediMail, stiMailSrcEudora, stiMailSrcPegasus, stiMailSrcOperaMail, stiMailSrcLotusNotes,
    stiMailSrcLocalArchive, stiMailSrcLocalStorage, stiMailSrcAS3, stiMailSrcFacebook, stiMailSrcZendesk,
    stiMailSrcHelpScout, stiMailSrcFreshdesk, stiMailSrcDesk, stiMailSrcGroove, stiMailSrcHappyfox,
    stiMailSrcMbox, stiMailSrcDbx, stiMailPasFilter, stiMailPassBlacklistFilter, stiMailPasBounceFilter,
    stiMailPasFilterTrue, stiMailPasFilterFalse, stiMailPasEmailDataParser, stiMailPasEmailDataDBCollect,
    stiMailPasImagesDownloader, stiMailPasAttachmentsFilter, stiMailPasTargetsFolder, stiMailTarRemotePC,
    stiMailPasTargetAddressTable, stiMailTarSingleFiles, stiMailTarCompilation, stiMailTarPrinter,
    stiMailTarDownloadManager, stiMailTarFolders, stiMailTarAttachments, stiMailTarEmailForwarder,
    stiMailTarScript, stiMailTarExchange, stiMailTarOutlook, stiMailTarOutlookMapi, stiMailTarThunderbird,
    stiMailTarIMAP, stiMailTarGmail, stiMailTarOutlookCom, stiMailTarYahooIMAP, stiMailTarGmailApi,
    stiMailTarExchangeApi, stiMailTarAS3, stiMailTarDesk, stiMailTarFreshdesk, stiMailTarHelpScout,
    stiMailTarZendesk, stiMailTarZohoDesk, stiMailTarMbox, stiMailTarLocalArchive, stiMailTarStorageLocal,
    stiMailTarEmailParts, stiMailTarEDataColumnar, stiMailTarEDataSendEmail, stiMailTarReport, stiMailTarDB,
    stiMailTarBatchBook, stiMailTarCapsule, stiMailTarHighrise, stiMailTarInsightly, stiMailTarAgile,
    stiMailTarOnePage, stiMailTarGetBase, stiMailTarPipedrive, stiMailTarProsperWorks, stiMailTarZoho,
    stiMailTarSolve360, stiFolderOperation, stiFileOperation, stiZipCompress, stiZipDecompress,
    stiEncryption, stiRunApplication, stiRunDosCommand, stiSendEmail, stiFTPFolderOperation,
    stiFTPFileOperation)
LUM_ENUM(TActionRol,
    arNil, arJob, arJobTarget, arSource, arPass, arTarget, arSimple, arNone)
LUM_ENUM(TFileFormat,
    ffColExcel, ffColXlsx, ffColCsv, ffColTxt, ffColXml, ffColSqL3, ffColHtml, ffColAccess, ffColGSSheet,
    ffComPdf, ffComChm, ffSfEml, ffSfPdf, ffSfMsg, ffSfMht, ffSfHtm, ffSfTxt, ffSfRtf, ffSfTiff, ffSfPng,
    ffSfJpeg, ffSfBmp, ffSfGif, ffSfEmf, ffSfZip, ffSf7z, ffXls, ffXslx, ffDoc, ffDocx, ffNone)
LUM_ENUM(TFileFormatGroup,
    ffgOther, ffgColumnar, ffgCompilation, ffgSingleFiles)
LUM_ENUM(TColumnField,
    cfSubmitDate, cfDeliveryDate, cfFromName, cfFromAddress, cfToList, cfToComma, cfCCList, cfCcComma,
    cfSubject, cfHeaders, cfTextPart, cfHtmlPart, cfMessageId, cfAttachCount, cfAttachList, cfAttachComma,
    cfPriority, cfXMailer, cfOrganization, cfReturnPath, cfEnvelopeTo, cfReplyTo, cfFilename, cfFolderName,
    cfLabels, cfFromIP, cfBounceType, cfBounceDescription, cfBounceRecipient, cfLastSavedFilename, cfNone)
LUM_ENUM(TSFFilenamePart,
    fpAttachmentFilename, fpUniqueId, fpSubmitDate, fpSubmitTime, fpDeliveryDate, fpDeliveryTime, fpFromName,
    fpFromAddress, ftFromDomain, fpToAddress, ftToDomain, fpSubject, fpMessageId, fpSourceFilename,
    fpComputerName, fpUserName, fpDomainName, fpVar1, fpVar2, fpVar3, fpAttachmentSign)
LUM_ENUM(TExtractSelection,
    esSelectedMessages, esSelectedFolder, esOther)
LUM_ENUM(TFirewallType,
    ftNone, ftTunnel, ftSocks4, ftSocks5)
LUM_ENUM(TRunningStatus,
    rsIdle, rsInitializing, rsInitialized, rsProcessing, rsDownloadingImages, reInitializingFolders,
    rsProcessingMessages, rsAborted, rsFinished, rsExtractCompleted, rsMarquee)
LUM_ENUM(TSaveStatus,
    ssSaved, ssRenamed, ssSkipped, ssOverwritten, ssError, ssProcessed, ssOther)
LUM_ENUM(TLumEncoding,
    meDefault, meUnicode, meUTF7, meUTF8, meBigEndian, meASCII)
LUM_ENUM(TEmailAddressType,
    eatFrom, eatTo, eatCc)
LUM_ENUM(TSourceLocation,
    slDefaultLocation, slCustomLocation, slRemoteLocation, slAmazonS3Location, slExchangeLocation, slRestApi,
    slNone)
LUM_ENUM(TSchedulingInterval,
    siNone, siDateTime, siOnceADay, siDailyAtIntervals)
LUM_ENUM(TPDFEncryptionLevel,
    pel40bit, pel128bitRc4, pel128bitAes, pel256bitAes)
LUM_ENUM(TZIPEncryptionMethod,
    zemNone, zemAes128, zemAes192, zemAes256)
LUM_ENUM(TZIPCompressionLevel,
    zclNone, zclNormal, zclFastest, zclMaximum)
LUM_ENUM(TCompressionMethod,
    cmNone, cmSevenZip, cmZip)
LUM_ENUM(TEncryptionAlgorithm,
    eaNone, eaAES, eaBlowfish, eaCAST, eaDES, eaIDEA, eaRC2, eaRC4, eaTEA, eaTripleDES, eaTwofish)
LUM_ENUM(TSevenZipEncryptionMethod,
    semNone, semAes256)
LUM_ENUM(TImapAuthMechanism,
    iamUserPassword, iamCRAMMD5, iamNTLM, iamSASLPlain, iamSASLDigestMD5, iamKerberos, iamXOAUTH2)
LUM_ENUM(TProxyAuthScheme,
    pasBasic, pasDigest, pasProprietary, pasNone, pasNtlm, pasNegotiate)
LUM_ENUM(TProxySSLType,
    pstAutomatic, pstAlways, pstNever, pstTunnel)
LUM_ENUM(TSFFilenameMethod,
    fnmDefault, fnmAdvanced, fnmScript)
LUM_ENUM(TSFDuplicatedFilesAction,
    dfSkip, dfOverwrite, dfRename)
LUM_ENUM(TSFFileNameFormat,
    fnfDateFromToIdSubject, fnfDateFromIdSubject, fnfDateFromToSubject, fnfDateFromSubject,
    fnfUidFromSubject, fnfUidSubject, fnfUidDomain, fnfUid, fnfSource, fnfUserDefined, fnfUnknown)
LUM_ENUM(TSFSubFolderStructure,
    sfsDontCreateSubFolders, sfsLikeEmailSourceFolders, sfsCreateFromAddressPart, sfsCreateFromDomainPart,
    sfsFromDomainFromAddress, sfsFromHashAddress, sfsOnlyCreateParents)
LUM_ENUM(TSFPaperSize,
    psLetter, psLegal, psStatement, psTabloid, psLedger, psExecutive, psFolio, psA3, psA4, psA5, psB4, psB5)
LUM_ENUM(TAttachmentsFolderPlacement,
    afpNone, afpCommonRoot, afpCommonSubfolder, afpSameFolderAsMessage, afpNamedAsMessage,
    afpNamedAsSenderAddress, afpNamedAsSenderDomain, afpNamedAsSenderDomainAddress)
LUM_ENUM(TColumnsFieldDelimiter,
    cfdNone, cdfFixed, cfdTab, cfdSemicolon, cfdComma, cfdSpace, cfdUserDefined)
LUM_ENUM(TColumnsLayout,
    clColumnar, clTabular)
LUM_ENUM(TSMTPForwardSubject,
    sfsForwardPrefixOriginalSubject, sfsOriginalSubject, sfsNewSubject)
LUM_ENUM(TSourceFoldersView,
    sfvFolders, sfvStorage)
LUM_ENUM(TFiltersSentAge,
    fsaDate, fsaToday, fsaYesterday, fsaLastWeek, fsaLastMonth)
LUM_ENUM(TContentType,
    ctUndefined, ctHtml, ctText, ctEither, ctHtmlAsText, ctTextAsHtml)
LUM_ENUM(TDrive,
    dLocalDisk, dGoogleDrive, dAmazonDrive, dBox, dDropBox, dOneDrive)
LUM_ENUM(TScriptLanguage,
    slBasic, slPascal, slUndefined)
LUM_ENUM(THelpdeskTicketStatus,
    htsNone, htsOpen, htsPending, htsClosed)
LUM_ENUM(THelpdeskTicketType,
    httNone, httMail, httCall, httChat, httNote, httTwitter, httFacebook)
LUM_ENUM(TDBType,
    dbAccess, dbInterbase, dbMySQL, dbSQLServer, dbOracle, dbSQLLite, dbODBC)

// The outcome of saving one file or message. `ErrorMessage` is set only with `ssError`.
struct TSaveResult
{
    TSaveStatus Status = TSaveStatus::ssOther;
    QString ErrorMessage;
};

// A run of consecutive members, named like a type so that a caller reads `TMailPassRol::Contains(kind)`.
// Values outside the enumeration (such as the -1 of a failed name lookup) are in no subrange.
template<typename E, E First, E Last>
struct TLumSubrange
{
    static constexpr E Low = First;
    static constexpr E High = Last;
    static constexpr bool Contains(E value) { return Ord(value) >= Ord(First) && Ord(value) <= Ord(Last); }
    static TLumSet<E> Members() { return TLumSet<E>::Range(First, Last); }
};

// ---- Item kinds and roles ----

using TSourceTargetItems = TLumSet<TSourceTargetItem>;

using TMailSourceRol = TLumSubrange<TSourceTargetItem, TSourceTargetItem::stiMailSrcSingleFiles,
                                    TSourceTargetItem::stiMailSrcDbx>;
using TMailPassRol = TLumSubrange<TSourceTargetItem, TSourceTargetItem::stiMailPasFilter,
                                  TSourceTargetItem::stiMailPasTargetAddressTable>;
using TMailTargetRol = TLumSubrange<TSourceTargetItem, TSourceTargetItem::stiMailTarSingleFiles,
                                    TSourceTargetItem::stiMailTarSolve360>;
using TSimpleRol = TLumSubrange<TSourceTargetItem, TSourceTargetItem::stiFolderOperation,
                                TSourceTargetItem::stiFTPFileOperation>;
using TCrmItem = TLumSubrange<TSourceTargetItem, TSourceTargetItem::stiMailTarBatchBook,
                              TSourceTargetItem::stiMailTarSolve360>;

// The kinds a job that runs remotely may hold.
struct TRemoteItemsRol
{
    static const TSourceTargetItems &Members();
    static bool Contains(TSourceTargetItem kind) { return Members().Contains(kind); }
};

// The e-mail data kinds: the parser, the collector and the exports that live under them.
struct TEmailDataRol
{
    static const TSourceTargetItems &Members();
    static bool Contains(TSourceTargetItem kind) { return Members().Contains(kind); }
};

// The member name, as saved in job files; empty for a value outside the enumeration.
QString SourceTargetItemToString(TSourceTargetItem kind);
// The kind whose member name matches (ASCII case ignored), or the out-of-range value -1.
TSourceTargetItem StringToSourceTargetItem(QStringView name);

// The key name that names saved definitions and prefixes new node names. Key names are shared
// between a source kind and its target twin. For a kind without one (stiOther, the two Exchange API
// kinds, any value outside the enumeration) the member name (or, outside the enumeration, the
// number) is shown through ShowUserMessage and EAssertionFailed is thrown.
QString GetSourceTargetItemName(TSourceTargetItem kind);
// The user-visible name of the kind; fails like GetSourceTargetItemName for a kind without one.
QString GetSourceTargetItemCaption(TSourceTargetItem kind);

// The role follows from the ordinal alone; arNil for stiOther and values outside the enumeration,
// never arNone.
TActionRol GetItemActionRol(TSourceTargetItem kind);

// Whether a node of kind `child` may stand under a node of kind `parent`; `parent` stiOther is the
// top of a tree. With `remoteOnly` only the kinds of TRemoteItemsRol are allowed.
bool IsChildItemPossible(TSourceTargetItem parent, TSourceTargetItem child, bool remoteOnly);

// ---- File formats ----

using TFileFormats = TLumSet<TFileFormat>;

using TColumnarFileFormat = TLumSubrange<TFileFormat, TFileFormat::ffColExcel, TFileFormat::ffColAccess>;
using TCompilationFileFormat = TLumSubrange<TFileFormat, TFileFormat::ffComPdf, TFileFormat::ffComChm>;
using TSingleFileFormat = TLumSubrange<TFileFormat, TFileFormat::ffSfEml, TFileFormat::ffSfRtf>;
using TEmailFileFormats = TLumSubrange<TFileFormat, TFileFormat::ffSfMsg, TFileFormat::ffSfMht>;

// Display name, extension (with its dot) and group; empty texts and ffgOther for a format that has
// none and for values outside the enumeration.
QString GetFileFormatName(TFileFormat format);
QString GetFileFormatExtension(TFileFormat format);
TFileFormatGroup GetFileFormatGroup(TFileFormat format);

// The extension of a password-protected message file: "._" and the extension without its dot
// ("._eml"); "._" alone for a format without extension. `unused` is kept for callers and ignored.
QString GetFileFormatExtensionEx(TFileFormat format, bool unused);

// The format a file is read as, from the extension of its name (ASCII case ignored); ffNone when the
// extension is not one the engine reads.
TFileFormat FilenameToSingleFileFormat(const QString &fileName);
// As FilenameToSingleFileFormat, but also recognises the protected form "name._ext": then the format
// of ".ext" is returned and `isProtected` is set, except for ZIP, 7-Zip and unknown extensions,
// which are never protected message files.
TFileFormat FilenameToSingleFileFormatEx(const QString &fileName, bool &isProtected);

// ---- Message fields and file-name parts ----

using TColumnsFields = TLumSet<TColumnField>;

// The field's name, also the name of its variable in a target's EmailParts list; empty for cfNone.
QString GetColumnFieldName(TColumnField field);

// The parts an attachment file name may be built from.
using TSFAttachmentPart = TLumSubrange<TSFFilenamePart, TSFFilenamePart::fpAttachmentFilename,
                                       TSFFilenamePart::fpDomainName>;

// The name shown for a file-name part.
QString GetFilenamePartName(TSFFilenamePart part);

// ---- Member-name conversions (the saved form); the reverse gives -1 for an unknown name ----

QString FileFormatToString(TFileFormat value);
TFileFormat StringToFileFormat(QStringView name);
QString ColumnFieldToString(TColumnField value);
TColumnField StringToColumnField(QStringView name);
QString SFFileNameFormatToString(TSFFileNameFormat value);
TSFFileNameFormat StringToSFFileNameFormat(QStringView name);
QString SFSubFolderStructureToString(TSFSubFolderStructure value);
TSFSubFolderStructure StringToSFSubFolderStructure(QStringView name);
QString SaveStatusToString(TSaveStatus value);
TSaveStatus StringToSaveStatus(QStringView name);
QString DriveToString(TDrive value);
TDrive StringToDrive(QStringView name);
QString ScriptLanguageToString(TScriptLanguage value);
TScriptLanguage StringToScriptLanguage(QStringView name);
QString HelpdeskTicketStatusToString(THelpdeskTicketStatus value);
THelpdeskTicketStatus StringToHelpdeskTicketStatus(QStringView name);
QString HelpdeskTicketTypeToString(THelpdeskTicketType value);
THelpdeskTicketType StringToHelpdeskTicketType(QStringView name);
QString DBTypeToString(TDBType value);
TDBType StringToDBType(QStringView name);

// The member name without its two-letter prefix ("Overwritten", "A4"); empty outside the enumeration.
QString SaveStatusToStringFormated(TSaveStatus status);
QString GetPaperSizeName(TSFPaperSize size);

// ---- Display texts; empty for a value outside the enumeration ----

QString LumEncodingToStr(TLumEncoding value);
QString DriveToText(TDrive value);
QString ZIPEncryptionMethodToStr(TZIPEncryptionMethod value);
QString EncryptionAlgorithmToStr(TEncryptionAlgorithm value);
QString SevenZipEncryptionToStr(TSevenZipEncryptionMethod value);
QString DBTypeToText(TDBType value);

// ---- Gallery tags: a kind and a file format in one integer, kind x 100 + format ----

// A kind without a file format is tagged with ffNone (kind x 100 + 30).
int ItemTypeFileFormatToSTypeFF(TSourceTargetItem kind, TFileFormat format);
void STypeFFToItemTypeFileFormat(int tag, TSourceTargetItem &kind, TFileFormat &format);
TSourceTargetItem STypeFFToItemType(int tag);
TFileFormat STypeFFToFileFormat(int tag);

} // namespace Lum
