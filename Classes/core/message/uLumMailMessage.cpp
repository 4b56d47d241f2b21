/*
 * Holds a mail message in memory and moves it between three forms: decoded fields, a zlib-packed
 * native stream and raw MIME text. The MIME loaders all end in LoadMIMEFromBytes, which drops a
 * mailbox envelope line, clears the object, keeps the bytes, decodes them and gives the message an
 * id from its content when its headers yield none. The kept bytes are split into lines only when
 * somebody asks for them, and they remain the source for saving until the lines are edited or
 * replaced. Native loads raise exceptions on failure, whereas MIME loads report false or stay
 * silent.
 */
#include "uLumMailMessage.h"

#include "uLumAnsi.h"
#include "uLumBounceCheck.h"
#include "uLumErrors.h"
#include "uLumHtmlViewer.h"
#include "uLumImagesCache.h"
#include "uLumMessageName.h"
#include "uLumRegFolders.h"
#include "uLumStream.h"
#include "uLumSubsFiles.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QSaveFile>
#include <QStringConverter>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstring>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Packs everything in one deflate call: the output buffer has the size deflateBound gives as the
// worst case, so Z_FINISH can complete without a loop. Anything but Z_STREAM_END therefore counts
// as a failure.
QByteArray Deflate(const QByteArray &plain)
{
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        throw ELumError(u"The message could not be compressed."_s);
    QByteArray out;
    out.resize(qsizetype(deflateBound(&z, uLong(plain.size()))));
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // The count is read and the zlib state freed before the result is tested, so the throwing path
    // leaks nothing.
    const auto written = qsizetype(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw ELumError(u"The message could not be compressed."_s);
    out.truncate(written);
    return out;
}

// Inflates one zlib stream from the device's position, reading in pieces of 1024 bytes. The
// device is left just after the stream's end when it can seek back over what was read ahead.
QByteArray Inflate(QIODevice &stream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        throw EReadError(u"The message stream could not be unpacked."_s);
    // Frees the zlib state on every way out, including the throws inside the loop.
    struct Guard
    {
        z_stream &z;
        ~Guard() { inflateEnd(&z); }
    } guard{z};

    QByteArray out;
    char in[1024];
    char piece[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const qint64 got = stream.read(in, sizeof in);
        // End of data and a read error are treated alike: a stream that stops before its zlib end
        // mark is refused, never returned in part.
        if (got <= 0)
            throw EReadError(u"The message stream ends before its compressed data does."_s);
        z.next_in = reinterpret_cast<Bytef *>(in);
        z.avail_in = uInt(got);
        // One piece of input can unpack to far more than 16384 bytes, so inflate runs again on the
        // same input until it is used up.
        while (z.avail_in > 0 && rc != Z_STREAM_END) {
            z.next_out = reinterpret_cast<Bytef *>(piece);
            z.avail_out = sizeof piece;
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw EReadError(u"The message stream is not valid compressed data."_s);
            const auto produced = qsizetype(sizeof piece - z.avail_out);
            // Checked before each append, so a small stream that unpacks to a huge size is stopped
            // with at most one piece beyond the limit in memory.
            if (out.size() + produced > kMaxNativeStreamBytes)
                throw EReadError(u"The message stream unpacks to more than its limit."_s);
            out.append(piece, produced);
            // Z_BUF_ERROR without output means that inflate can't go on with what it has; leaving
            // the inner loop fetches more input instead of spinning.
            if (rc == Z_BUF_ERROR && produced == 0)
                break;
        }
        // If the last read took 1024 bytes and the stream ended after 1000 of them, avail_in is 24
        // and the device steps back 24 bytes, so data that follows can be read next. A sequential
        // device can't do this.
        if (rc == Z_STREAM_END && z.avail_in > 0 && !stream.isSequential())
            stream.seek(stream.pos() - z.avail_in);
    }
    return out;
}

// The 8-bit text of BytesToMimeLines(bytes) with every line ended by CR LF, as the line writer
// gives it: the bytes themselves when they already end every line so.
QByteArray MimeLinesBytes(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    // Every LF after a CR and every CR before an LF, each found by memchr: this runs over every
    // message saved, and a byte-by-byte count costs more than writing the file.
    const char *end = data + size;
    // Text whose last line lacks CR LF can't be returned as it is, because the rebuilt form ends
    // that line too. Empty input passes and stays empty.
    bool plain = size == 0 || (size >= 2 && data[size - 2] == '\r' && data[size - 1] == '\n');
    for (const char *lf = data; plain && (lf = static_cast<const char *>(std::memchr(lf, '\n', end - lf)));
         ++lf)
        plain = lf > data && lf[-1] == '\r';
    for (const char *cr = data; plain && (cr = static_cast<const char *>(std::memchr(cr, '\r', end - cr)));
         ++cr)
        plain = cr + 1 < end && cr[1] == '\n';
    if (plain)
        return bytes;
    QByteArray out;
    out.reserve(size + size / 16 + 2);
    qsizetype i = 0;
    // CR LF, a lone CR and a lone LF each end one line, so "a\rb\nc" becomes "a\r\nb\r\nc\r\n",
    // and "a\r\r\nb" keeps its empty middle line.
    while (i < size) {
        const qsizetype start = i;
        while (i < size && data[i] != '\r' && data[i] != '\n')
            ++i;
        out.append(data + start, i - start);
        out.append("\r\n", 2);
        if (i < size && data[i] == '\r')
            ++i;
        if (i < size && data[i] == '\n')
            ++i;
    }
    return out;
}

// What a MIME file's bytes stand for: a byte-order mark is dropped, UTF-16 becomes UTF-8. Bytes
// that do not follow the encoding their mark names cannot be read as text: EReadError.
QByteArray MimeFileBytes(const QByteArray &bytes)
{
    QStringConverter::Encoding encoding;
    qsizetype markSize = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        encoding = QStringConverter::Utf8;
        markSize = 3;
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        encoding = bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        markSize = 2;
    } else {
        return bytes;
    }
    const QByteArrayView body = QByteArrayView(bytes).sliced(markSize);
    // Stateless: a sequence cut off at the end counts as an error too.
    auto decoder = QStringDecoder(encoding, QStringConverter::Flag::Stateless);
    const QString text = decoder(body);
    // The odd-size test catches UTF-16 text with half a code unit at its end. For example, FF FE
    // 41 00 gives "A", but FF FE 41 00 42 is refused.
    if (decoder.hasError() || (encoding != QStringConverter::Utf8 && body.size() % 2 != 0))
        throw EReadError(u"The message file is not valid text in the encoding its byte-order mark names."_s);
    // UTF-8 bytes are passed on as they were, without their mark; the decoding above served only
    // to check them.
    return encoding == QStringConverter::Utf8 ? body.toByteArray() : text.toUtf8();
}

// A message file copied out of an mbox, or a message of a mailbox that keeps its separator line,
// may begin with the envelope line ("From addr date"): it belongs to the mailbox, not to the
// message, so it goes. "From:" and "From :" are header fields.
QByteArray WithoutEnvelopeLine(const QByteArray &bytes)
{
    // The test is case-sensitive and needs the space, so a usual "From:" field leaves here at
    // once.
    if (!bytes.startsWith("From "))
        return bytes;
    qsizetype i = 5;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t'))
        ++i;
    // Blanks before a colon still make a header field: "From : a@b" is kept whole, while "From a@b
    // Mon" loses its line and one line end. Input that is only an envelope line becomes empty.
    if (i < bytes.size() && bytes[i] == ':')
        return bytes;
    while (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n')
        ++i;
    if (i < bytes.size() && bytes[i] == '\r')
        ++i;
    if (i < bytes.size() && bytes[i] == '\n')
        ++i;
    return bytes.mid(i);
}

} // namespace

// ---- TLumBaseMessage

TLumBaseMessage::TLumBaseMessage() = default;
TLumBaseMessage::~TLumBaseMessage() = default;

void TLumBaseMessage::DefineProperties(TLumPropertyList &) {}

void TLumBaseMessage::Assign(const TLumBaseMessage &source)
{
    if (&source == this)
        return;
    Attachments.Assign(source.Attachments);
    Categories = source.Categories;
    Headers.Assign(source.Headers);
    HtmlPart = source.HtmlPart;
    TextPart = source.TextPart;
    SourceFilename = source.SourceFilename;
}

void TLumBaseMessage::Clear()
{
    Attachments.Clear();
    Headers.Clear();
    HtmlPart.clear();
    TextPart.clear();
    Categories.clear();
    SourceFilename.clear();
}

// Writes the parts between list marks in a fixed order that LoadFromCompressedStream must repeat
// exactly, as nothing here labels them. SourceFilename is not stored, since it tells where a
// message came from and is not part of it.
QByteArray TLumBaseMessage::SaveToCompressedBytes() const
{
    QByteArray plain;
    TLumWriter writer(plain);
    writer.WriteListBegin();
    Attachments.WriteData(writer);
    Headers.WriteData(writer);
    WriteStrings(writer, Categories);
    WriteStrings(writer, HtmlPart);
    WriteStrings(writer, TextPart);
    writer.WriteListEnd();
    return Deflate(plain);
}

void TLumBaseMessage::SaveToCompressedStream(QIODevice &stream) const
{
    const QByteArray packed = SaveToCompressedBytes();
    if (stream.write(packed) != packed.size())
        throw EFileError(u"The message could not be written: %1"_s.arg(stream.errorString()));
}

// Unpacks the whole stream before it touches a field, so damaged compressed data leaves the
// message as it was. An error in the later reads can leave it partly replaced.
void TLumBaseMessage::LoadFromCompressedStream(QIODevice &stream)
{
    const QByteArray plain = Inflate(stream);
    TLumReader reader(plain);
    reader.ReadListBegin();
    Attachments.ReadData(reader);
    Headers.ReadData(reader);
    ReadStrings(reader, Categories);
    ReadStrings(reader, HtmlPart);
    ReadStrings(reader, TextPart);
    reader.ReadListEnd();
}

void TLumBaseMessage::LoadFromCompressedBytes(const QByteArray &bytes)
{
    // QBuffer wants a modifiable array. The copy shares its data with the argument, as the buffer
    // is opened for reading only.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    LoadFromCompressedStream(buffer);
}

void TLumBaseMessage::SaveToFile(const QString &fileName) const
{
    // QSaveFile writes to a temporary file and replaces the target only in commit, so an exception
    // while packing or writing leaves an existing file untouched.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw EFileError(u"Cannot create file \"%1\". %2"_s.arg(fileName, file.errorString()));
    SaveToCompressedStream(file);
    if (!file.commit())
        throw EFileError(u"Cannot write file \"%1\". %2"_s.arg(fileName, file.errorString()));
}

void TLumBaseMessage::LoadFromFile(const QString &fileName)
{
    Clear();
    // Set after Clear, which empties it, and before the open, so the name is still there when the
    // load fails.
    SourceFilename = fileName;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open file \"%1\". %2"_s.arg(fileName, file.errorString()));
    LoadFromCompressedStream(file);
}

// ---- TLumMailMessage

TLumMailMessage::TLumMailMessage()
    : CommonSettingsFolder(GetCommonSettingsFolder())
    , TempFolder(GetTempFolder())
{
    ImagesCache = std::make_unique<TImagesCache>(GetImagesCacheFolder());
    Viewer = std::make_unique<TLumHtmlViewer>();
    // The viewer's callbacks hold this plain pointer, so ImagesCache must not be replaced while
    // the viewer can still call them. An empty string tells the viewer that the cache gave no file
    // for the address.
    TImagesCache *cache = ImagesCache.get();
    Viewer->SetImagesCache(
        TLumImagesCacheLink{[cache](const QUrl &url) {
                                QString name;
                                return cache->GetFilenameFromUrl(url.toString(), name) ? name : QString();
                            },
                            [cache](const QUrl &url) { cache->DeleteAndExcludeUrl(url.toString()); }});
    BounceCheck = std::make_unique<TLumBounceCheck>();
    TLumMailMessage::Clear();
}

TLumMailMessage::~TLumMailMessage()
{
    TLumMailMessage::Clear();
}

void TLumMailMessage::Assign(const TLumBaseMessage &source)
{
    AssignKeepingSaveOptions(source);
    if (const auto *mail = dynamic_cast<const TLumMailMessage *>(&source))
        SetSaveOptions(mail->SaveOptions);
}

// A source that is not a TLumMailMessage supplies only the base fields, and the fields added by
// this class keep their values. From another TLumMailMessage, the object is cleared first, so what
// is not copied, such as OutputLines, MapiMessage and DecodeErrors, ends up empty rather than left
// over from the earlier message.
void TLumMailMessage::AssignKeepingSaveOptions(const TLumBaseMessage &source)
{
    const auto *mail = dynamic_cast<const TLumMailMessage *>(&source);
    if (!mail) {
        TLumBaseMessage::Assign(source);
        return;
    }
    // Must come before Clear, which would otherwise wipe the message being copied.
    if (mail == this)
        return;
    Clear();
    TLumBaseMessage::Assign(source);
    Counter = mail->Counter;
    DecodeOptions = mail->DecodeOptions;
    DownloadImages = mail->DownloadImages;
    ImageLinks = mail->ImageLinks;
    RefreshDownloadedImagesInViewer = mail->RefreshDownloadedImagesInViewer;
    // These four belong together: the source bytes, the split lines and the flags that tell which
    // of them counts. Copying the pending flag lets the copy put off splitting as well.
    m_mimeSource = mail->m_mimeSource;
    m_mimeLines = mail->m_mimeLines;
    m_mimeLinesPending = mail->m_mimeLinesPending;
    m_mimeLinesFromSource = mail->m_mimeLinesFromSource;
    Words = mail->Words;
    LoadedFromMime = mail->LoadedFromMime;
}

// Empties the message but not its settings: SaveOptions, DecodeOptions and DownloadImages survive,
// so one object can load many messages with the same options. m_loadedBytes is left to the MIME
// loaders, which set or empty it themselves.
void TLumMailMessage::Clear()
{
    TLumBaseMessage::Clear();
    if (BounceCheck)
        BounceCheck->Clear();
    Words.clear();
    ImageLinks.clear();
    m_mimeSource.clear();
    m_mimeLines.clear();
    m_mimeLinesPending = false;
    m_mimeLinesFromSource = false;
    OutputLines.clear();
    if (Viewer)
        Viewer->Clear();
    CountryCode.clear();
    CountryName.clear();
    SenderIP.clear();
    DisplayCC.clear();
    MapiMessage.reset();
    m_decryptedCopy.reset();
    DecodeErrors.clear();
    Counter = 0;
    PageCount = 0;
    LoadedFromMime = false;
}

void TLumMailMessage::SetSaveOptions(const TLumSingleFilesOptions &value)
{
    if (&value != &SaveOptions)
        SaveOptions.Assign(value);
}

bool TLumMailMessage::IsLoaded() const
{
    return Headers.UniqueId() != EmptyUniqueId();
}

// Gives an id only to a message that has none, so calling it again changes nothing once an id
// exists. Raw content is preferred; with empty content, the id is built from the decoded fields
// instead.
void TLumMailMessage::NameByContent(const QByteArray &content)
{
    // A message whose fields name none (a draft, broken mail) is a message all the same.
    if (Headers.UniqueId() != EmptyUniqueId())
        return;
    if (!content.isEmpty()) {
        // Without the blank lines at its end, which a mailbox's separator adds or a file lacks.
        qsizetype end = content.size();
        // "Hi" and "Hi\r\n\r\n" thus get the same id. Only line breaks are cut; spaces at the end
        // still count.
        while (end > 0 && (content[end - 1] == '\r' || content[end - 1] == '\n'))
            --end;
        Headers.ContentUniqueId = BuildContentUniqueId(content.left(end));
        return;
    }
    QByteArray model;
    // Each field is preceded by its length in bytes, so that different splits can't give the same
    // model: "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc".
    const auto add
        = [&model](const QByteArray &field) { model += QByteArray::number(field.size()) + ':' + field; };
    add(Headers.Subject.toUtf8());
    add(Headers.ToList.EmailAddressComma().toUtf8());
    add(Headers.CCList.EmailAddressComma().toUtf8());
    add(TextPart.join(u'\n').toUtf8());
    add(HtmlPart.join(u'\n').toUtf8());
    for (int i = 0; i < Attachments.Count(); ++i) {
        add(Attachments.Attachments(i).FileName.toUtf8());
        add(Attachments.Attachments(i).AttachStream);
    }
    Headers.ContentUniqueId = BuildContentUniqueId(model);
}

// ---- Loading MIME text

bool TLumMailMessage::LoadMIMEFromBytes(const QByteArray &source)
{
    try {
        // Messages of some mailbox families come with their separator line.
        const QByteArray bytes = WithoutEnvelopeLine(source);
        // Clear comes after the bytes are taken: they hold their own reference, so even a source
        // that is a member of this object outlives it. The MIME state is set afterwards, because
        // Clear resets it.
        Clear();
        m_loadedBytes = bytes;
        m_mimeSource = bytes;
        m_mimeLinesPending = true;
        m_mimeLinesFromSource = true;
        DecodeMimeMessage();
        // Named by its lines, as a message file written from them holds them again.
        if (Headers.UniqueId() == EmptyUniqueId())
            NameByContent(MimeLinesBytes(bytes));
        // Set last, as Clear has made it false: it is true only after decoding and naming went
        // through.
        LoadedFromMime = true;
        return true;
    } catch (...) {
        m_loadedBytes.clear();
        return false;
    }
}

bool TLumMailMessage::LoadMIME(const QString &fileName)
{
    // The file is read before the model is cleared: it may be the decrypted copy Clear removes.
    try {
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            // A decoding failure returns false from here. The clearing at the end is reached only
            // when the file can't be opened, read or converted to text.
            if (file.error() == QFileDevice::NoError)
                return LoadMIMEFromBytes(MimeFileBytes(bytes));
        }
    } catch (...) {}
    m_loadedBytes.clear();
    Clear();
    return false;
}

bool TLumMailMessage::LoadMIMEFromString(const QString &text)
{
    try {
        // Text made of message bytes gives those bytes back; any other text stands for its UTF-8 form.
        const QByteArray bytes = ToAnsi(text);
        return LoadMIMEFromBytes(FromAnsi(bytes) == text ? bytes : text.toUtf8());
    } catch (...) {
        return false;
    }
}

// A seekable device is read from its start wherever it stood; a sequential one gives what is left.
// The bytes skip MimeFileBytes, so a byte-order mark is not removed here.
void TLumMailMessage::LoadFromStream(QIODevice &stream)
{
    try {
        if (!stream.isSequential())
            stream.seek(0);
        LoadMIMEFromBytes(stream.readAll());
    } catch (...) {
        // Loads never raise; the model is left cleared or partly filled.
    }
}

// A line end at the very end adds no empty line: "a\r\n" gives one line. With headOnly, blank
// lines before the header are kept but don't end it, and the empty line that does is included:
// "\r\nA: 1\r\n\r\nbody" gives "", "A: 1" and "".
QStringList TLumMailMessage::BytesToMimeLines(const QByteArray &bytes, bool headOnly)
{
    QStringList lines;
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    bool leading = true;
    qsizetype i = 0;
    while (i < size) {
        const qsizetype start = i;
        while (i < size && data[i] != '\r' && data[i] != '\n')
            ++i;
        lines.append(FromAnsi(QByteArrayView(data + start, i - start)));
        if (i < size && data[i] == '\r')
            ++i;
        if (i < size && data[i] == '\n')
            ++i;
        if (!headOnly)
            continue;
        // The two tests differ on purpose: a line of only spaces counts as blank before the
        // header, but inside it only a truly empty line ends the header.
        if (leading)
            leading = lines.last().trimmed().isEmpty();
        else if (lines.last().isEmpty())
            break;
    }
    return lines;
}

// Splits the source on first use and keeps the result. The from-source flag stays set, so reading
// the lines does not stop a save from using the original bytes.
const QStringList &TLumMailMessage::MimeLines() const
{
    if (m_mimeLinesPending) {
        m_mimeLines = BytesToMimeLines(m_mimeSource);
        m_mimeLinesPending = false;
    }
    return m_mimeLines;
}

QStringList &TLumMailMessage::EditMimeLines()
{
    // The pending split must happen before the caller gets the list, or a later MimeLines would
    // overwrite the edits. From here on the lines, not the source bytes, are what gets saved, even
    // if the caller changes nothing.
    MimeLines();
    m_mimeLinesFromSource = false;
    return m_mimeLines;
}

void TLumMailMessage::SetMimeLines(const QStringList &lines)
{
    m_mimeLines = lines;
    m_mimeLinesPending = false;
    m_mimeLinesFromSource = false;
}

bool TLumMailMessage::MimeLinesFromSource() const
{
    return m_mimeLinesFromSource && !m_mimeSource.isEmpty();
}

bool TLumMailMessage::MimeLinesEmpty() const
{
    // Answers without splitting: source bytes that are not empty always give at least one line, so
    // both tests agree.
    return m_mimeLinesPending ? m_mimeSource.isEmpty() : m_mimeLines.isEmpty();
}

QByteArray TLumMailMessage::MimeLinesAsSavedBytes() const
{
    // Unedited messages are saved from their bytes, which skips a trip through QString; edited
    // ones are encoded from the lines.
    return MimeLinesFromSource() ? MimeLinesBytes(m_mimeSource)
                                 : EncodeStringList(MimeLines(), TLumEncoding::meDefault);
}

QByteArray TLumMailMessage::MimeBytes() const
{
    if (MimeLinesFromSource())
        return MimeLinesBytes(m_mimeSource);
    const QStringList &lines = MimeLines();
    QByteArray out;
    qsizetype size = 0;
    // An estimate of one byte per character plus CR LF, so "ab" counts 4; the array still grows if
    // a line needs more.
    for (const QString &line : lines)
        size += line.size() + 2;
    out.reserve(size);
    for (const QString &line : lines) {
        out.append(ToAnsi(line));
        out.append("\r\n");
    }
    return out;
}

} // namespace Lum
