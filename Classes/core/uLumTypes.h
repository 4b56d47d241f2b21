/*
 * Declares the enumerations through LUM_ENUM and, at the end, a small struct for the outcome of a
 * save. Code names a member with its type in front, as in TSaveStatus::ssOther; the prefix alone
 * does not tell the type, since sl is shared by TSourceLocation and TScriptLanguage, sfs by
 * TSFSubFolderStructure and TSMTPForwardSubject, and ft by TFirewallType and part of
 * TSFFilenamePart. A none member comes first in TCompressionMethod, last in TFileFormat and in the
 * middle of TProxyAuthScheme, so the first member is no general sign for unset.
 */
#pragma once

// The vocabulary the whole engine shares: item kinds and their roles, file formats, message
// fields, file-name parts and the small enumerations that settings store by member name.
// Member names are saved in job and settings files: never rename or reorder them.

#include "uLumEnum.h"

#include <QString>

namespace Lum {

// One type holds jobs, mail sources, targets and plain operations such as stiZipCompress, so a
// single variable can name any of them. Neither prefix nor position is a dependable test of the
// group: stiMailUniqueIds stands among the stiMailSrc members, stiMailTarRemotePC between two
// stiMailPas members, and stiMailPassBlacklistFilter is spelled with one letter more than its
// neighbours. A service used on both sides has a member for each, as stiMailSrcGmail and
// stiMailTarGmail, and its API variant is separate again, as stiMailSrcGmailApi. Code that groups
// kinds has to list the members it means.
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
    // A result starts as ssOther, not as ssSaved, although ssSaved is the first member of
    // TSaveStatus. Code that returns one without setting the status therefore does not report a
    // file as saved by accident.
    TSaveStatus Status = TSaveStatus::ssOther;
    // Empty does not mean saved: ssSkipped and ssOther come without a text as well, so the outcome
    // has to be read from Status, and this string only adds the reason for a failure.
    QString ErrorMessage;
};

} // namespace Lum
