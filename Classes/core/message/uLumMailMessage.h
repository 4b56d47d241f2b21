#pragma once

// The one object every message passes through: a source reloads it for each item it reads, each
// target keeps one of its own for the copies it makes, the explorer shows one per window.
//
// TLumBaseMessage carries the decoded message and its compact native stream; TLumMailMessage adds
// the raw MIME text, the data derived from the message (words, remote image links, the sender's
// country, the bounce classification), the settings that drive saving and rendering, and the
// rendering objects.
//
// Raw MIME text is kept as lines of 8-bit characters: each byte of the message is one character
// (FromAnsi), so the text goes back to the very bytes that were read (ToAnsi).
//
// The members are implemented by topic: uLumMailMessage.cpp (the model, its stream and the MIME
// loads), uLumMailMessageLoad.cpp (message files of every kind), uLumMailMessageDecode.cpp and
// uLumSMime.cpp (MIME decoding, S/MIME), uLumMailMessageDecodeAlt.cpp (the alternative decoders),
// uLumMailMessageEncode.cpp (MIME encoding), uLumMailMessageRender.cpp (renderings, HTML and
// text files), uLumMailMessagePdf.cpp (PDF, image, RTF files and printing),
// uLumMailMessageDb.cpp (the rebuild from the message index),
// uLumMailMessageFields.cpp (images, words, the visible viewer and field values),
// uLumMailMessageMapi.cpp (MSG files and messages of the mail-store layer),
// uLumMailMessageSave.cpp (output names and SaveAs).

#include "uLumAttachments.h"
#include "uLumEnum.h"
#include "uLumHeaders.h"
#include "uLumParameters.h"
#include "uLumPersistent.h"
#include "uLumTypes.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;
class QImage;
class QTemporaryDir;

namespace Lum {

class TImagesCache;
class TLumBounceCheck;
class TLumHtmlDocument;
class TLumHtmlViewer;
class TLumQuickPDF;
class TImageDownloader;
// A part of a message GMime has parsed (uLumMimePartRef_p.h).
struct TLumMimePartRef;

// The handles of the mail-store layer a message was read through; sources of that layer set them.
class TLumMapiMessage;
class TLumMapiFolder;
class TLumMapiSession;
struct TLumMapiMessageData;
struct TLumMapiAttachmentData;

LUM_ENUM(TDecodeOption, doParseWords, doParseImageLinks, doDecodeCountry)
using TDecodeOptions = TLumSet<TDecodeOption>;

// The kind of storage visited while an MSG file is read.
LUM_ENUM(TStorageNodeType, sntOther, sntRoot, sntNameid, sntRecipient, sntAttachment)

// Bounds on what a native stream may unpack to, since streams come from other programs.
constexpr qint64 kMaxNativeStreamBytes = qint64(1) << 31;

class TLumBaseMessage : public TLumPersistent
{
public:
    TLumAttachmentsList Attachments;
    // One a line.
    QStringList Categories;
    TLumHeaders Headers;
    QStringList HtmlPart;
    // The file the message was last loaded from; empty when it came from elsewhere.
    QString SourceFilename;
    QStringList TextPart;

    TLumBaseMessage();
    ~TLumBaseMessage() override;
    TLumBaseMessage(const TLumBaseMessage &) = delete;
    TLumBaseMessage &operator=(const TLumBaseMessage &) = delete;

    // No published properties: the message travels in its native stream.
    void DefineProperties(TLumPropertyList &props) override;

    // Deep copies of the attachments, categories, headers and both bodies, and SourceFilename.
    virtual void Assign(const TLumBaseMessage &source);
    // Empties the attachments, headers, bodies, categories and SourceFilename.
    virtual void Clear();

    // The native stream: one zlib stream (default level) over the property-stream list of the
    // attachments, the headers, the categories, the HTML and the text body. Written at and read
    // from the device's current position; the writer closes the zlib stream before it returns.
    // Reading raises ELumError on data that is not zlib, is cut short, unpacks to more than
    // kMaxNativeStreamBytes or does not hold the items in order; the model is then partly filled.
    void SaveToCompressedStream(QIODevice &stream) const;
    void LoadFromCompressedStream(QIODevice &stream);
    // The stream in memory, for callers that send it on.
    QByteArray SaveToCompressedBytes() const;
    void LoadFromCompressedBytes(const QByteArray &bytes);

    // Creates or replaces the file (written under a temporary name, then moved into place).
    // Raises EFileError when it cannot be written.
    void SaveToFile(const QString &fileName) const;
    // Clear, SourceFilename := fileName, then the stream. Raises EFileError when the file cannot
    // be read (the model is already cleared).
    void LoadFromFile(const QString &fileName);
};

class TLumMailMessage : public TLumBaseMessage
{
public:
    // The suite's common settings folder, ending in "/": where the IP-to-country table lives.
    QString CommonSettingsFolder;
    std::unique_ptr<TLumBounceCheck> BounceCheck;
    // Display text of the CC recipients while an MSG file is read.
    QString DisplayCC;
    // Running index of the message in its folder during a run.
    int Counter = 0;
    // Country of the sender's first public relay; the code also names its flag image.
    QString CountryCode;
    QString CountryName;
    TDecodeOptions DecodeOptions{TDecodeOption::doParseImageLinks};
    // Fetch missing remote images before a printout, PDF, image or HTML file.
    bool DownloadImages = false;
    TLumFirewallOptions Firewall;
    // The folder the message was read from, set by sources and targets after loading.
    QString FolderName;
    std::unique_ptr<TLumHtmlViewer> Viewer;
    std::unique_ptr<TImagesCache> ImagesCache;
    // Image downloads still running.
    int PendingDownloads = 0;
    // Addresses of the remote images of the HTML body, one a line.
    QStringList ImageLinks;
    // The file written by the last successful SaveAs. A target hands it back to the source's
    // message, which it sees as const, so that later targets and the field value see it.
    mutable QString LastSavedFilename;
    // Reference-counted handles of the mail-store layer; Clear releases MapiMessage.
    std::shared_ptr<TLumMapiMessage> MapiMessage;
    std::shared_ptr<TLumMapiFolder> MapiDraftsFolder;
    // Not owned.
    TLumMapiSession *MapiSession = nullptr;
    // The last output prepared: a rendering or the encoded MIME text.
    QStringList OutputLines;
    // Pages of the last PDF written by SaveAsPDF.
    int PageCount = 0;
    TLumProxyOptions Proxy;
    bool RefreshDownloadedImagesInViewer = false;
    TLumSingleFilesOptions SaveOptions;
    // The work folder, ending in "/": temporary and inline-image files go here.
    QString TempFolder;
    // Words parsed from the message.
    QStringList Words;
    // The first public relay: "IP (host)".
    QString SenderIP;
    // When CertEncoded is set, decoding first tries S/MIME decryption with this certificate.
    TLumCertificateOptions Certificate;
    // Loaded from MIME text, and MimeLines still describes the message.
    bool LoadedFromMime = false;
    // Labels of the message at its source.
    QString Labels;

    TLumMailMessage();
    ~TLumMailMessage() override;

    // From another TLumMailMessage: Clear, the base copy, then Counter, DecodeOptions,
    // DownloadImages, ImageLinks, RefreshDownloadedImagesInViewer, SaveOptions (deep), MimeLines,
    // Words and LoadedFromMime; everything else keeps the receiver's value.
    void Assign(const TLumBaseMessage &source) override;
    // Assign without SaveOptions, for a receiver that sets its own.
    void AssignKeepingSaveOptions(const TLumBaseMessage &source);
    // Forgets the message and keeps every setting, both folders, the session and drafts folder,
    // FolderName, Labels and LastSavedFilename.
    void Clear() override;

    void SetSaveOptions(const TLumSingleFilesOptions &value);
    // Not loaded: the unique id is 25 zeros.
    bool IsLoaded() const;

    // ---- Loading message files

    // Loads any file ValidEmailSource accepts, by its format. A file of another kind gives false
    // and leaves the model untouched. An encrypted file ("._eml"...) is decrypted with
    // SaveOptions.Compression into a copy in a private folder under TempFolder; on success that
    // copy is SourceFilename and lives until the model is cleared, loads again or goes. A file that
    // cannot be decrypted gives false. A ZIP or 7-Zip archive that holds exactly one EML, PDF, MSG
    // or MHT file has it unpacked into a private folder under TempFolder (password:
    // SaveOptions.ZIP.Password, else SaveOptions.Compression.Password) and loaded from there; the
    // folder goes when the load ends, and SourceFilename is the archive. After a failed load
    // SourceFilename is the file asked for. Never raises.
    bool LoadFormat(const QString &fileName);

    // Runs a naming script (Filename.Script) against a message: the script runner sits above the
    // model, so it registers itself here when the library loads. Gives false when the script
    // fails; `name` is its result.
    using TFilenameScriptRunner = std::function<bool(const TLumMailMessage &message, const QString &root,
                                                     const QString &extension, QString &name)>;
    static void SetFilenameScriptRunner(TFilenameScriptRunner runner);

    // Reads back the container SaveAsPDF writes with SaveOptions.PDF.InsertEmailMetadata, opened
    // with SaveOptions.PDF.Encryption.OwnerPassword: headers and bodies from the custom data, every
    // embedded file but "Headers.txt" as an attachment. False, with the model cleared, for a PDF
    // that cannot be opened or holds no message id. Never raises.
    bool LoadPDF(const QString &fileName);
    // LoadMSG: see "MSG files and messages of the mail-store layer" below.

    // ---- Loading MIME text

    // Clear; MimeLines := the file's lines (a UTF-8 or UTF-16 byte-order mark selects that
    // encoding, otherwise each byte is one character), without an mbox envelope line at the top;
    // DecodeMimeMessage; LoadedFromMime. False on any error, also for a file whose bytes do not
    // follow the encoding its mark names.
    bool LoadMIME(const QString &fileName);
    // The same from text. Text whose characters all fit a byte is taken as those bytes; other
    // text is taken as its UTF-8 form.
    bool LoadMIMEFromString(const QString &text);
    // The bytes of the MIME text, one byte a character.
    bool LoadMIMEFromBytes(const QByteArray &bytes);
    // Rebuilds a message from the fields the message index keeps (uLumMailMessageDb.cpp): Clear;
    // the header text, when not empty, is decoded as the headers; otherwise the headers are made
    // from the other fields (the sender a full address text, To and CC comma lists, the dates in
    // GMT, high priority when `highImportance`) and written as header lines. A non-empty `html`
    // becomes HtmlPart and runs ParseTextAndHtmlParts. The attachments keep only their names
    // (";"-separated), without contents.
    void LoadFromDBParts(const QString &headerText, const QString &html, const QString &messageId,
                         const QString &from, const QString &toList, const QString &ccList,
                         const QString &subject, const QString &attachNames, TDateTime submitDate,
                         TDateTime deliveryDate, bool highImportance);
    // The whole device from its start, as bytes.
    void LoadFromStream(QIODevice &stream);
    // The raw MIME text as the bytes that were read.
    QByteArray MimeBytes() const;
    // The raw MIME text as loaded, one byte a character. The lines are made from the loaded bytes
    // the first time they are asked for: most messages are written or indexed without them.
    const QStringList &MimeLines() const;
    // The lines to change in place; what is saved from then on is made from them.
    QStringList &EditMimeLines();
    void SetMimeLines(const QStringList &lines);

    // ---- MIME decoding

    // Decodes MimeLines into the model, then the post-decoding steps and the bounce check.
    void DecodeMimeMessage();
    // Runs ParseWords, ParseImageLinks and DecodeCountry as DecodeOptions asks, in that order.
    void ParseTextAndHtmlParts();
    // CountryCode, CountryName and SenderIP from the bottom-most public relay.
    void DecodeCountry();
    // Problems met while decoding the last message (a part that could not be decoded, a
    // certificate that could not be read), one a line; empty after Clear.
    QStringList DecodeErrors;

    // ---- Alternative decoders

    // Two further ways to fill the bodies and attachments from a GMime tree; no load uses them.
    // Neither clears the model first nor runs the post-decoding steps.

    // Headers from the header block of `lines` (a whole message, one byte a character), then the
    // bodies and attachments from its parts: attached files by the name they give or one made from
    // their type, other parts that are no text body as ".txt" files.
    void DecodeMimeIndy(const QStringList &lines);
    // Offers `part` to CheckMimePartForTextHtml, then walks its sub-parts (a message part's
    // sub-part is the attached message) with `part` as their parent and returns the last one's
    // result; a part without sub-parts gives CheckMimePartForAttachments, or when that is false,
    // CheckMimePartForTextHtml. `parent` is null for the message itself.
    bool CheckMimePart(const TLumMimePartRef &part, const TLumMimePartRef *parent);
    // Adds `part` as an attachment when it has a parent and is a file: it or its parent holds a
    // uuencoded file, it has a file name, or its parent is a message part (then it is named after
    // the parent's file name, its subject + ".eml", or a free "ATT.dat" name). True when added.
    bool CheckMimePartForAttachments(const TLumMimePartRef &part, const TLumMimePartRef *parent);
    // A text/html or text/plain part fills HtmlPart or TextPart when that is still empty (true);
    // plain text holding "<html" and "</html>" goes to HtmlPart instead (false). A part holding a
    // uuencoded file gives that file's content as its text.
    bool CheckMimePartForTextHtml(const TLumMimePartRef &part);

    // ---- MIME encoding

    // OutputLines := the MIME text of the model. Changes the model: fresh header lines, and with
    // mboxFormat, body lines beginning with "From " escaped.
    void EncodeMIMEMessage(bool mboxFormat);
    // Writes the loaded bytes unchanged when nothing asks for a new encoding, else a new encoding.
    void SaveAsMIME(const QString &fileName, TSaveResult &result);

    // ---- MSG files and messages of the mail-store layer

    // The message of an MSG file, always read from the file itself: Clear, RecurseStorage, then,
    // without header lines, each date taken from the other when it is missing (with header lines,
    // DecodeHeaders), then ParseTextAndHtmlParts. A file that is no compound file leaves the model
    // as it was; false on that and on any later error.
    bool LoadMSG(const QString &fileName);
    // Fills the model from the data of an MSG file (not cleared first): the root's properties,
    // then each recipient and attachment in table order. Recipients go by PR_RECIPIENT_TYPE (CC,
    // or To for To and blind copies), without one by whether the name occurs in DisplayCC. An
    // embedded message becomes a message/rfc822 attachment named after its subject + ".eml".
    void RecurseStorage(const TLumMapiMessageData &message);
    // Clear, then the model from a message of the mail-store layer, which becomes MapiMessage;
    // then OutputLines := the MIME encoding and the bounce check over it. False on any error (the
    // model is then partly filled). A body stream that cannot be read is left out.
    bool LoadMapiMessage(const std::shared_ptr<TLumMapiMessage> &message, bool withAttachments);
    // The sender's SMTP address from the message's own properties (there is no address book to
    // ask): PR_SENDER_SMTP_ADDRESS, else PR_SENDER_EMAIL_ADDRESS as it is (an Exchange or X.400
    // address stays so).
    QString GetSenderMapiSMTPAddress(const TLumMapiMessage &message) const;
    // Without an address book, the address unchanged.
    QString GetSMTPX400Address(const QString &address) const;
    // Fills a new, empty message from the model: sender, recipients (each resolved from its own
    // address), header lines, dates, ids, categories, importance, attachments (with
    // InsertAttachmentsInTarget; a message/rfc822 attachment becomes an embedded message), inline
    // and cached images, bodies, flags. `session` is not needed for any of it.
    void EncodeMAPIMessage(TLumMapiMessage &message, TLumMapiSession *session);
    // Writes MapiMessage's data when it is set and neither IncludeImagesInTarget nor
    // InsertAttachmentsInTarget asks for more, else EncodeMAPIMessage into a new message in
    // memory; the file then gets the submit date. `result` becomes ssError with the reason on
    // failure and is untouched on success.
    void SaveAsMSG(const QString &fileName, TSaveResult &result);

    // ---- Renderings and file writers

    TContentType PrepareOutputContent(TContentType contentType, bool shortHeaders, bool reply,
                                      bool messageIdLine, bool fullHeaders);
    void SaveAsHTML(const QString &fileName, bool reply, TSaveResult &result);
    void SaveAsTXT(const QString &fileName, TSaveResult &result);
    void SaveAsRTF(const QString &fileName, TSaveResult &result);
    void SaveAsImage(const QString &fileName, TSaveResult &result);
    void SaveAsPDF(const QString &fileName, TSaveResult &result);
    int GeneratePDFPages(TLumQuickPDF &document, bool flag);
    void AddAttachmentsPDF(TLumQuickPDF &document, int &lastIndex);
    bool Print();

    // ---- Output names and saving (uLumMailMessageSave.cpp)

    // Where SaveAs writes, from SaveOptions: the message file, the archive (empty with cmNone) and
    // the attachments folder (empty with afpNone or when nothing is to be written), with the
    // duplicate rule applied; `result` gets its status. Every folder and name taken from the
    // message is cleaned ("." and ".." never survive) and kept within MaxFilenameBytes, and the
    // paths stay inside TargetFolder. With encryption (cmNone and an algorithm) the encrypted file
    // is the one that counts for duplicates, since the plain one never stays. False when nothing
    // is to be written: ssSkipped, or ssError ("Invalid Script", "Filename length error", a target
    // folder that is missing or left).
    bool MakeFilename(TCompressionMethod method, QString &fileName, QString &compressedFileName,
                      QString &attachmentsFolder, TSaveResult &result);
    // The same with a ".zip" archive that counts when SaveOptions.ZIP.Compress is set.
    bool MakeFilename(QString &fileName, QString &zipFileName, QString &attachmentsFolder,
                      TSaveResult &result);
    // Saves the message by SaveOptions: names it, writes its attachments beside it, writes the
    // file under a temporary name in its folder and only then moves it into place, encrypted or
    // packed when asked (the plain file never appears then). LastSavedFilename names the file that
    // holds the message, or is empty when nothing was written.
    TSaveResult SaveAs();
    // SaveAs with the names and result a successful MakeFilename with
    // SaveOptions.Compression.CompressionMethod just gave, so that a caller that named the message
    // first does not name it again.
    TSaveResult SaveAsNamed(const QString &fileName, const QString &archiveFileName,
                            const QString &attachmentsFolder, TSaveResult result);

    // ---- Images, words, the visible viewer, field values

    void ParseImageLinks();
    void ParseWords();
    // Returns when every download it started has ended.
    void DoDownloadImages();
    void ImagesDownloaderFinish(TImageDownloader *downloader);
    bool GetImageFilenameFromURL(const QString &url, QString &fileName);
    bool LoadContentInHtmlViewer(bool showHeaders, TContentType contentType);
    void SetHTMLViewer(TLumHtmlDocument *viewer);
    void SetRefreshDownloadedImagesInViewer(bool value);
    QString ColumnFieldToDataString(TColumnField field) const;

private:
    // ---- Loading's own members

    // The private folder of the decrypted copy SourceFilename names; removed with it.
    std::unique_ptr<QTemporaryDir> m_decryptedCopy;
    // For a loaded message whose fields give the 25 zeros: Headers.ContentUniqueId from
    // `content`, or, for a load without MIME text (empty `content`), from the subject,
    // recipients, bodies and attachments.
    void NameByContent(const QByteArray &content = {});

    // ---- Decoding's own members

    // The bytes MimeLines was just made from, so that decoding need not join the lines again;
    // taken (and emptied) by DecodeMimeMessage.
    QByteArray m_loadedBytes;
    // The same bytes, kept while the model is loaded: the raw lines are made from them only on
    // demand, and while the lines are not changed, saving them needs no joining of lines.
    QByteArray m_mimeSource;
    mutable QStringList m_mimeLines;
    // m_mimeLines is still to be made from m_mimeSource.
    mutable bool m_mimeLinesPending = false;
    // The lines are those of m_mimeSource, unchanged.
    bool m_mimeLinesFromSource = false;
    bool MimeLinesFromSource() const;
    bool MimeLinesEmpty() const;
    // Lines of MIME bytes, one byte a character: SplitIntoLines(FromAnsi(bytes)) without the text
    // of the whole message in between; no byte but CR and LF reads as CR or LF. With `headOnly`,
    // only up to the first empty line after the leading blank ones, that line included: all that
    // the search for the header block looks at.
    static QStringList BytesToMimeLines(const QByteArray &bytes, bool headOnly = false);
    // EncodeStringList(MimeLines, meDefault), from the loaded bytes while the lines are theirs.
    QByteArray MimeLinesAsSavedBytes() const;
    // The bytes SaveAsMIME writes; sets OutputLines as it always did.
    QByteArray MIMEOutputBytes();

    // Decodes one MIME entity into the bodies and attachments: `headerText` (raw header lines,
    // may be empty) followed by `messageText`, which then starts with the entity's own headers.
    // With `classifyBounce` the entity is the message as it came and the bounce check runs on it.
    void DecodeMimeParts(const QByteArray &headerText, const QByteArray &messageText, bool classifyBounce);

    // ---- The MSG mapping's own members

    // RecurseStorage at a nesting depth of embedded messages.
    void RecurseStorageAt(const TLumMapiMessageData &message, int depth);
    // Clear, RecurseStorageAt, then the dates or the header lines as LoadMSG completes them.
    void LoadMessageData(const TLumMapiMessageData &message, int depth);
    // The model's attachment of one attachment of the data.
    void AddMapiAttachment(const TLumMapiAttachmentData &attachment, bool fallbackNames, int depth);
    void EncodeMapiData(TLumMapiMessageData &message, int depth);

    // ---- Encoding's own members

    // ---- Rendering's own members

    // The rendering of the file writers, the PDF pages and the printout (ctHtml asked, with the
    // short header block when PutEmailHeaders), its images ready for the off-screen renderer:
    // missing remote images fetched when DownloadImages, inline images saved into TempFolder and
    // served from memory. ctUndefined when there is nothing to render.
    TContentType PrepareForRenderer(bool fullHeaders);
    // The picture of the RTF import for the address `location` of the HTML: the file TempFolder +
    // location, or a blank 1 × 1 picture when that is not a picture file inside TempFolder.
    QImage RVOnImportPictureEvent(const QString &location) const;
    // Image attachments become inline images shown after the body of OutputLines.
    void EmbedImageAttachments();
    // Cached remote images copied into `folder` and their links in OutputLines pointed at the copies.
    void CopyCachedImages(const QString &folder);
    QString ImageFileName(const QString &name) const;
    // ---- Saving's own members

    bool MakeFilenameFor(bool compress, const QString &archiveExtension, QString &fileName,
                         QString &archiveFileName, QString &attachmentsFolder, TSaveResult &result);
    // The name Filename.Script gives, relative to `root` or below it; false when the script
    // fails or gives nothing.
    bool RunFilenameScript(const QString &root, const QString &extension, QString &name);
    // ---- Images and fields' own members
};

} // namespace Lum
