#include "uLumAttachments.h"

#include "uLumCompression.h"
#include "uLumErrors.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"
#include "uLumTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include <utility>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString AttachmentsPropertyName = u"Attachments"_s;

// Readers that do not know "Attachments" (an older or newer owner) skip it by its own grammar:
// the raw bytes of each entry carry no tag, so the tags alone cannot step over them. A value of
// another shape under the same name is skipped by its tags.
[[maybe_unused]] const bool AttachmentsSkipperRegistered = [] {
    RegisterDefinedPropertySkipper(AttachmentsPropertyName, [](TLumReader &r) {
        if (r.NextValue() != TLumValueType::vaList) {
            r.SkipValue();
            return;
        }
        TLumAttachmentsList scratch;
        scratch.ReadData(r);
    });
    return true;
}();

QString WithSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// A name from message data made fit for one file-name part: no separators or characters a file
// name cannot hold, within the byte limit of Linux file systems.
QString CleanName(const QString &name)
{
    return LimitFilenameBytes(ReplaceInvalidCharactersFilename(name));
}

// The file for `name` inside `folder`; throws when the name stays empty or leaves the folder.
QString FileInsideFolder(const QString &folder, const QString &name)
{
    const QString path = JoinPathInsideFolder(folder, name);
    if (path.isEmpty())
        throw EFileError(u"The file name \"%1\" leaves its target folder"_s.arg(name));
    return path;
}

// Written through a temporary file and renamed, so a failed write never leaves half a file.
void WriteFileReplacing(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EFileError(u"Cannot write the file \"%1\": %2"_s.arg(path, file.errorString()));
}

// The entry's bytes in a new private temporary file, for the duplicate-aware move into place.
QString WriteTempFile(const QByteArray &bytes)
{
    const QString temp = GenerateTempFilename();
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.close();
        QFile::remove(temp);
        throw EFileError(u"Cannot write the file \"%1\": %2"_s.arg(temp, reason));
    }
    return temp;
}

bool SaveSucceeded(TSaveStatus status)
{
    return status == TSaveStatus::ssSaved || status == TSaveStatus::ssRenamed
        || status == TSaveStatus::ssSkipped;
}

// Saves the bytes as `name` in `folder` with duplicate handling. True on success, with `saved`
// the full path that holds them. Failures are the entry's only: they never propagate.
bool SaveWithDuplicates(const QByteArray &bytes, const QString &folder, const QString &name, QString &saved)
{
    QString temp;
    try {
        temp = WriteTempFile(bytes);
        QString filename = name;
        const TSaveResult result = SaveFileCheckingForDuplicates(temp, folder, filename);
        if (!SaveSucceeded(result.Status))
            return false;
        saved = filename;
        return true;
    } catch (const ELumError &) {
        // The comparison with an existing file failed; the temporary copy would stay behind.
        if (!temp.isEmpty())
            QFile::remove(temp);
        return false;
    }
}

// A URI reference to `path`: "file:", then "//" for an absolute path, then the path with "\" as
// "/" and the characters a link cannot carry as "%XX". Characters beyond ASCII are escaped byte
// by byte in UTF-8, the encoding of file names on Linux.
QString FileUri(const QString &path)
{
    QString unified = path;
    unified.replace(u'\\', u'/');
    QString uri = u"file:"_s;
    if (unified.startsWith(u'/'))
        uri += u"//"_s;
    const QByteArray bytes = unified.toUtf8();
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const bool escape = c <= 32 || (c >= 34 && c <= 38) || c == 43 || c == 44 || (c >= 59 && c <= 64)
            || c == 91 || c == 93 || c == 94 || c == 96 || (c >= 123 && c <= 125) || c >= 127;
        if (escape)
            uri += u'%' + QString::number(c, 16).toUpper().rightJustified(2, u'0');
        else
            uri += QLatin1Char(ch);
    }
    return uri;
}

// The name a masked save gives `fileName`: the mask with its first part marker replaced by the
// name without extension, then the extension (the mask has none of its own).
QString MaskedName(const QString &fileName, const QString &mask)
{
    const QString marker = EnumToName(TSFFilenamePart::fpAttachmentFilename);
    const qsizetype at = mask.indexOf(marker);
    if (at < 0)
        return fileName;
    const QString stem = RemoveExtensionFilename(fileName);
    const QString extension = fileName.mid(stem.size());
    return QString(mask).replace(at, marker.size(), stem) + extension;
}

// An inline image's name: its content id (else its file name) with "/" read as "\", trimmed, the
// inside of "<...>" when present, the last "\" component, cleaned.
QString InlineImageName(const TLumAttachment &image)
{
    QString name = image.ContentID().isEmpty() ? image.FileName : image.ContentID();
    name.replace(u'/', u'\\');
    name = name.trimmed();
    const qsizetype open = name.indexOf(u'<');
    const qsizetype close = open < 0 ? -1 : name.indexOf(u'>', open + 1);
    if (close > open)
        name = name.mid(open + 1, close - open - 1);
    name = name.mid(name.lastIndexOf(u'\\') + 1);
    return CleanName(name);
}

} // namespace

// A name that would not fit is lost otherwise: its file cannot be made.
QString NameWithinPathLimit(const QString &folder, const QString &name)
{
    constexpr int kNumberRoom = 4;
    const qsizetype budget = MaxPathLength - folder.size() - kNumberRoom;
    return budget > 0 && name.size() > budget ? FullFilenameLengthLimited(name, int(budget)) : name;
}

// ---- TLumAttachment

void TLumAttachment::DefineProperties(TLumPropertyList &props)
{
    props.Enum(u"AttachmentType"_s, AttachmentType,
               std::optional<TAttachmentType>(TAttachmentType::atAttachment));
    // The bytes are no property value of their own: they travel in the list's streamed form.
    props.String(u"ContentID"_s, m_contentID);
    props.String(u"ContentType"_s, ContentType);
    props.String(u"FileName"_s, FileName);
    props.String(u"MimeTag"_s, MimeTag);
}

void TLumAttachment::Assign(const TLumAttachment &source)
{
    if (&source == this)
        return;
    AttachmentType = source.AttachmentType;
    AttachStream = source.AttachStream;
    m_contentID = source.m_contentID;
    ContentType = source.ContentType;
    FileName = source.FileName;
    MimeTag = source.MimeTag;
}

void TLumAttachment::SetContentID(const QString &value)
{
    const qsizetype open = value.indexOf(u'<');
    const qsizetype close = open < 0 ? -1 : value.indexOf(u'>', open + 1);
    m_contentID = close > open ? value.mid(open + 1, close - open - 1) : value;
}

// ---- TLumAttachmentsList

TLumAttachmentsList::~TLumAttachmentsList() = default;

void TLumAttachmentsList::DefineProperties(TLumPropertyList &props)
{
    props.Defined(
        AttachmentsPropertyName, [this] { return !m_list.empty(); }, [this](TLumWriter &w) { WriteData(w); },
        [this](TLumReader &r) { ReadData(r); });
}

void TLumAttachmentsList::Assign(const TLumAttachmentsList &source)
{
    if (&source == this)
        return;
    Clear();
    for (const auto &item : source.m_list) {
        auto copy = std::make_unique<TLumAttachment>();
        copy->Assign(*item);
        m_list.push_back(std::move(copy));
    }
}

void TLumAttachmentsList::Clear()
{
    m_list.clear();
    m_storedNames.clear();
    m_htmlLinks.clear();
}

int TLumAttachmentsList::Add(std::unique_ptr<TLumAttachment> item)
{
    LUM_ASSERT(item != nullptr);
    m_list.push_back(std::move(item));
    return Count() - 1;
}

int TLumAttachmentsList::AddNew()
{
    return Add(std::make_unique<TLumAttachment>());
}

int TLumAttachmentsList::AddFromFile(const QString &filename)
{
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open the file \"%1\": %2"_s.arg(filename, file.errorString()));
    auto item = std::make_unique<TLumAttachment>();
    item->AttachStream = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EFileError(u"Cannot read the file \"%1\": %2"_s.arg(filename, file.errorString()));
    item->FileName = QFileInfo(filename).fileName();
    return Add(std::move(item));
}

int TLumAttachmentsList::AddFromStream(QIODevice &source)
{
    auto item = std::make_unique<TLumAttachment>();
    if (!source.isSequential())
        source.seek(0);
    item->AttachStream = source.readAll();
    return Add(std::move(item));
}

void TLumAttachmentsList::Delete(int index)
{
    CheckIndex(index, __LINE__);
    m_list.erase(m_list.begin() + index);
}

int TLumAttachmentsList::IndexOf(const QString &filename) const
{
    for (int i = 0; i < Count(); ++i) {
        if (m_list[static_cast<size_t>(i)]->FileName == filename)
            return i;
    }
    return -1;
}

TLumAttachment &TLumAttachmentsList::Attachments(int index) const
{
    CheckIndex(index, __LINE__);
    return *m_list[static_cast<size_t>(index)];
}

void TLumAttachmentsList::SetAttachments(int index, std::unique_ptr<TLumAttachment> item)
{
    CheckIndex(index, __LINE__);
    LUM_ASSERT(item != nullptr);
    m_list[static_cast<size_t>(index)] = std::move(item);
}

int TLumAttachmentsList::CountOf(TAttachmentType type) const
{
    int n = 0;
    for (const auto &item : m_list) {
        if (item->AttachmentType == type)
            ++n;
    }
    return n;
}

QString TLumAttachmentsList::JoinedNames(const QString &separator) const
{
    if (AttachCount() == 0)
        return m_storedNames;
    QStringList names;
    for (const auto &item : m_list) {
        if (item->AttachmentType == TAttachmentType::atAttachment)
            names.append(item->FileName);
    }
    return names.join(separator);
}

QString TLumAttachmentsList::FileNamesComma() const
{
    return JoinedNames(u","_s);
}

QString TLumAttachmentsList::FileNamesDotComma() const
{
    return JoinedNames(u";"_s);
}

QString TLumAttachmentsList::Text() const
{
    QStringList names;
    for (const auto &item : m_list)
        names.append(item->FileName);
    return names.join(u"\r\n"_s);
}

void TLumAttachmentsList::CheckIndex(int index, int line) const
{
    if (index < 0 || index >= Count())
        throw EAssertionFailed(u"Classes\\uLumAttachments"_s, line);
}

QHash<QString, QByteArray> TLumAttachmentsList::InlineImagesByName() const
{
    QHash<QString, QByteArray> parts;
    for (const auto &a : m_list) {
        if (a->AttachmentType != TAttachmentType::atInlineImage)
            continue;
        if (!a->ContentID().isEmpty())
            parts.insert(a->ContentID(), a->AttachStream);
        if (!a->FileName.isEmpty())
            parts.insert(a->FileName, a->AttachStream);
    }
    return parts;
}

void TLumAttachmentsList::SaveToFile(int index, const QString &filename) const
{
    CheckIndex(index, __LINE__);
    WriteFileReplacing(filename, m_list[static_cast<size_t>(index)]->AttachStream);
}

void TLumAttachmentsList::SaveToStream(int index, QIODevice &stream) const
{
    CheckIndex(index, __LINE__);
    const QByteArray &bytes = m_list[static_cast<size_t>(index)]->AttachStream;
    if (stream.write(bytes) != bytes.size())
        throw EFileError(u"Cannot write the attachment: %1"_s.arg(stream.errorString()));
}

void TLumAttachmentsList::SaveAll(const QString &path) const
{
    const QString folder = WithSlash(path);
    for (const auto &item : m_list)
        WriteFileReplacing(FileInsideFolder(folder, CleanName(item->FileName)), item->AttachStream);
}

int TLumAttachmentsList::SaveAttachments(const QString &attachFolder) const
{
    const QString folder = WithSlash(attachFolder);
    int saved = 0;
    for (const auto &item : m_list) {
        if (item->AttachmentType != TAttachmentType::atAttachment)
            continue;
        QString path;
        if (SaveWithDuplicates(item->AttachStream, folder,
                               NameWithinPathLimit(folder, CleanName(item->FileName)), path))
            ++saved;
    }
    return saved;
}

int TLumAttachmentsList::SaveAttachments(const QString &attachFolder, const QString &messageFolder,
                                         const QString &filenameMask, bool saveInlineAttach)
{
    m_htmlLinks.clear();
    const QString folder = WithSlash(attachFolder);
    int saved = 0;
    for (const auto &item : m_list) {
        if (item->AttachmentType == TAttachmentType::atInlineImage && !saveInlineAttach)
            continue;
        const QString name = NameWithinPathLimit(folder, CleanName(MaskedName(item->FileName, filenameMask)));
        QString path;
        if (!SaveWithDuplicates(item->AttachStream, folder, name, path))
            continue;
        // Without a message folder there is nothing to be relative to: the link is absolute.
        const QString target = messageFolder.isEmpty() ? path : QDir(messageFolder).relativeFilePath(path);
        // The anchor goes into the message's HTML: the name is message data and is escaped there.
        m_htmlLinks
            += u"<a href=\""_s + FileUri(target) + u"\">"_s + item->FileName.toHtmlEscaped() + u"</a>; "_s;
        ++saved;
    }
    return saved;
}

QString TLumAttachmentsList::SaveAttachmentsToTempFolderList(QStringList &list, bool unzip) const
{
    list.clear();
    // The name is a time stamp: two calls within one millisecond would share a folder (and the
    // caller's clean-up of one would take the other's files), so a taken name gets a number.
    const QString base = GenerateTempFilenameOld();
    QString folder = base;
    bool created = QDir().mkpath(QFileInfo(base).absolutePath());
    if (created) {
        created = false;
        for (int n = 1; n <= 1000 && !created; ++n) {
            if (QDir().mkdir(folder))
                created = true;
            else if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink())
                folder = base + u'_' + QString::number(n);
            else
                break;
        }
    }
    folder = WithSlash(folder);
    if (!created)
        return folder;

    for (const auto &item : m_list) {
        if (item->AttachmentType != TAttachmentType::atAttachment)
            continue;
        QString path;
        if (!SaveWithDuplicates(item->AttachStream, folder, CleanName(item->FileName), path))
            continue;
        if (QFileInfo(path).suffix().toLower() != u"zip"_s) {
            list.append(path);
        } else if (unzip) {
            DeCompressZipToFolder(path, folder, list);
        }
    }
    return folder;
}

int TLumAttachmentsList::SaveInlineImages(const QString &path) const
{
    const QString folder = WithSlash(path);
    int written = 0;
    for (const auto &item : m_list) {
        if (item->AttachmentType != TAttachmentType::atInlineImage)
            continue;
        WriteFileReplacing(FileInsideFolder(folder, InlineImageName(*item)), item->AttachStream);
        ++written;
    }
    return written;
}

// ---- Streamed form

void TLumAttachmentsList::WriteData(TLumWriter &writer) const
{
    writer.WriteListBegin();
    writer.WriteInteger(Count());
    for (const auto &item : m_list) {
        writer.WriteInteger(Ord(item->AttachmentType));
        writer.WriteString(item->ContentID());
        writer.WriteString(item->FileName);
        writer.WriteString(item->MimeTag);
        writer.WriteInteger(item->AttachStream.size());
        writer.WriteRaw(item->AttachStream);
    }
    writer.WriteListEnd();
}

void TLumAttachmentsList::ReadData(TLumReader &reader)
{
    TLumNestingGuard guard(reader);
    reader.ReadListBegin();
    const qint32 count = reader.ReadInteger();
    if (count < 0)
        reader.Fail(u"a negative number of attachments"_s);
    // Nothing is reserved for the count: each entry's values are checked against the data as they
    // are read, and the entries join the list only when the whole value was sound.
    std::vector<std::unique_ptr<TLumAttachment>> read;
    for (qint32 i = 0; i < count; ++i) {
        auto item = std::make_unique<TLumAttachment>();
        const qint32 type = reader.ReadInteger();
        if (!EnumInRange(static_cast<TAttachmentType>(type)))
            reader.Fail(u"an unknown attachment kind %1"_s.arg(type));
        item->AttachmentType = static_cast<TAttachmentType>(type);
        item->SetContentID(reader.ReadString());
        item->FileName = reader.ReadString();
        item->MimeTag = reader.ReadString();
        const qint64 size = reader.ReadInt64();
        if (size < 0 || size > reader.Size() - reader.Position())
            reader.Fail(u"an attachment size beyond the data"_s);
        item->AttachStream = reader.ReadRaw(static_cast<qsizetype>(size)).toByteArray();
        read.push_back(std::move(item));
    }
    reader.ReadListEnd();
    for (auto &item : read)
        m_list.push_back(std::move(item));
}

} // namespace Lum
