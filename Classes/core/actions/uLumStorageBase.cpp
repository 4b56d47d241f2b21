#include "uLumStorageBase.h"

#include "uLumCompression.h"
#include "uLumErrors.h"
#include "uLumHeaders.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumRegFolders.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// Stored names stay within 64 characters, the id's 27 included.
constexpr int kStoredNameLength = 64;

// The longest start of `text` that holds at most `bytes` bytes of UTF-8, never splitting a
// character.
QString LeftUtf8(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair
            = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        used += QStringView(text).mid(end, units).toUtf8().size();
        if (used > bytes)
            break;
        end += units;
    }
    return text.left(end);
}

// The ZIP level named by the storage's options, on the 0 (store) to 9 scale of CompressFile.
int CompressionLevelOf(TZIPCompressionLevel level)
{
    switch (level) {
    case TZIPCompressionLevel::zclNone:
        return 0;
    case TZIPCompressionLevel::zclFastest:
        return 1;
    case TZIPCompressionLevel::zclMaximum:
        return 9;
    case TZIPCompressionLevel::zclNormal:
    default:
        return 6;
    }
}

// Step 2 of storing: the message's own save options, left so for the caller.
void SetStorageSaveOptions(TLumSingleFilesOptions &options, const QString &root,
                           const TLumZIPCompressionOptions &zip)
{
    options.TargetFolder = root;
    options.SubFolderStructure = TSFSubFolderStructure::sfsFromHashAddress;
    options.TargetFileFormat = TFileFormat::ffSfEml;
    options.Filename.Format = TSFFileNameFormat::fnfUidSubject;
    AssignPersistent(options.ZIP, zip);
    SetZIPCompression(options.Compression, zip);
}

// Whether `entry` is "anything[XXXXXXXX]" optionally followed by an extension. Compared without
// regard to case, as the suite's other programs list the folder.
bool IsSenderEntry(const QString &entry, const QString &tag)
{
    for (qsizetype at = entry.indexOf(tag, 0, Qt::CaseInsensitive); at >= 0;
         at = entry.indexOf(tag, at + 1, Qt::CaseInsensitive)) {
        const qsizetype rest = at + tag.size();
        if (rest == entry.size() || entry.at(rest) == u'.')
            return true;
    }
    return false;
}

} // namespace

void SetZIPCompression(TLumCompressionOptions &Compression, const TLumZIPCompressionOptions &Zip)
{
    Compression.EncryptionAlgorithm = TEncryptionAlgorithm::eaNone;
    if (Zip.Compress) {
        Compression.CompressionMethod = TCompressionMethod::cmZip;
        Compression.CompressionLevel = CompressionLevelOf(Zip.CompressionLevel);
        // Every AES width is written as AES-256, the one the archive writer offers; without an AES
        // method a password still protects the archive, with classic ZIP encryption.
        Compression.SevenZipEncryptionMethod = Zip.EncryptionMethod == TZIPEncryptionMethod::zemNone
            ? TSevenZipEncryptionMethod::semNone
            : TSevenZipEncryptionMethod::semAes256;
        Compression.Password = Zip.Password;
    } else {
        Compression.CompressionMethod = TCompressionMethod::cmNone;
        Compression.CompressionLevel = 0;
        Compression.SevenZipEncryptionMethod = TSevenZipEncryptionMethod::semNone;
        Compression.Password.clear();
    }
}

// ---- The abstract storage

TLumStorageBase::~TLumStorageBase() = default;

void TLumStorageBase::DefineProperties(TLumPropertyList &) {}

// ---- The folder storage

TLumStorageLocal::TLumStorageLocal()
{
    SetRootFolder(GetLocalStorageFolder());
}

void TLumStorageLocal::DefineProperties(TLumPropertyList &props)
{
    TLumStorageBase::DefineProperties(props);
    props.String(u"RootFolder"_s, m_rootFolder);
    props.Object(u"ZIP"_s, ZIP);
}

void TLumStorageLocal::SetRootFolder(const QString &folder)
{
    m_rootFolder = folder;
    if (!folder.isEmpty())
        QDir().mkpath(folder);
}

QString TLumStorageLocal::Root() const
{
    return m_rootFolder.endsWith(u'/') ? m_rootFolder : m_rootFolder + u'/';
}

void TLumStorageLocal::AddMessage(TLumMailMessage &message)
{
    const QString uniqueId = message.Headers.UniqueId();
    if (ExistMessage(uniqueId))
        return;
    SetStorageSaveOptions(message.SaveOptions, m_rootFolder, ZIP);
    try {
        Save(message, uniqueId);
    } catch (const ELumError &) {
        // Not stored; the next ExistMessage says so.
    }
}

void TLumStorageLocal::Save(TLumMailMessage &message, const QString &uniqueId)
{
    // The name begins with the message's own id, the one lookups search for; an id rebuilt from
    // a cleaned address or a local date could differ from it.
    const QString prefix = uniqueId + u"!-"_s;
    const QString ext = GetFileFormatExtension(TFileFormat::ffSfEml);
    const QString subject = ReplaceInvalidCharactersFilename(message.Headers.Subject, u'_');
    const QString emlName = prefix + TrimSubject(prefix, subject, ext, kStoredNameLength, 0) + ext;
    const bool pack = message.SaveOptions.Compression.CompressionMethod == TCompressionMethod::cmZip;
    const QString storedName
        = pack ? RemoveExtensionFilename(emlName) + GetFileFormatExtension(TFileFormat::ffSfZip) : emlName;

    // Sender names come from the message: the join refuses any result outside the root.
    const QString folderName = StorageFolderName(message.Headers.From.Address());
    const QString path = JoinPathInsideFolder(Root(), folderName + u'/' + storedName);
    // The whole-path limit of the saving routines holds here too: the storage is shared with the
    // suite's other programs.
    TSaveResult result;
    if (path.isEmpty() || !CheckFilenameLengthLimit(path, result) || !QDir().mkpath(QFileInfo(path).path()))
        return;

    if (!pack) {
        message.SaveAsMIME(path, result);
        if (result.Status != TSaveStatus::ssError)
            message.LastSavedFilename = path;
        return;
    }
    // The EML file is made in a private folder, so that only the finished archive (written under
    // a temporary name by CompressFile) ever appears in the storage.
    QTemporaryDir work(GetTempFolder() + u"storage-XXXXXX"_s);
    if (!work.isValid())
        return;
    const QString eml = work.path() + u'/' + emlName;
    message.SaveAsMIME(eml, result);
    if (result.Status == TSaveStatus::ssError)
        return;
    CompressFile(message.SaveOptions.Compression, eml, path, result);
    if (result.Status == TSaveStatus::ssError)
        return;
    message.LastSavedFilename = path;
    ChangeDateToFile(path, DateTimeToQDateTime(message.Headers.SubmitDate.GmtDate));
}

bool TLumStorageLocal::ExistMessage(const QString &uniqueId)
{
    QString fileName;
    return GetFileName(uniqueId, fileName);
}

QString TLumStorageLocal::FilenameExtension(const QString &uniqueId)
{
    QString fileName;
    if (!GetFileName(uniqueId, fileName))
        return {};
    const QString suffix = QFileInfo(fileName).suffix();
    return suffix.isEmpty() ? QString() : u'.' + suffix;
}

bool TLumStorageLocal::LoadMessage(const QString &uniqueId, TLumMailMessage &message)
{
    QString fileName;
    if (!GetFileName(uniqueId, fileName))
        return false;
    AssignPersistent(message.SaveOptions.ZIP, ZIP);
    return message.LoadFormat(fileName);
}

bool TLumStorageLocal::GetFileName(const QString &uniqueId, QString &fileName)
{
    QString datePart, fromPart, idPart;
    DecomposeUniqueId(uniqueId, datePart, fromPart, idPart);
    if (fromPart.size() != 8)
        return false;
    const QString tag = u'[' + fromPart + u']';
    const QString root = Root();
    // The listing order is the file system's: with one folder per sender and names that begin
    // with the id, at most one file matches in practice.
    QDirIterator entries(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QString entry = entries.fileName();
        if (!IsSenderEntry(entry, tag))
            continue;
        QDirIterator files(root + entry, QDir::Files | QDir::Hidden | QDir::System);
        while (files.hasNext()) {
            files.next();
            const QString name = files.fileName();
            if (!name.startsWith(uniqueId, Qt::CaseInsensitive))
                continue;
            const TFileFormat format = FilenameToSingleFileFormat(name);
            if ((format == TFileFormat::ffSfEml || format == TFileFormat::ffSfZip)
                && IsUniqueIdInFilename(name)) {
                fileName = root + entry + u'/' + name;
                return true;
            }
        }
    }
    return false;
}

void TLumStorageLocal::EmptyStorage()
{
    DeleteFolderAndContents(m_rootFolder, false);
}

// ---- Sender-folder names

QString StorageFolderName(const QString &senderAddress)
{
    QString name, address;
    ParseEmailAddress(senderAddress, name, address);
    const qsizetype at = address.indexOf(u'@');
    QString domain = ReplaceInvalidCharactersFilename(at >= 0 ? address.mid(at + 1) : address, u'_');
    QString local = ReplaceInvalidCharactersFilename(at >= 0 ? address.left(at) : address, u'_');
    const QString suffix = u" ["_s + CRC32String(address) + u']';

    // The bracketed CRC finds the folder, so it stays whole; the local part gives way first, so
    // that senders of one domain still list together.
    const qsizetype room = MaxFilenameBytes - suffix.toUtf8().size() - 1;
    const qsizetype domainBytes = domain.toUtf8().size();
    if (domainBytes + local.toUtf8().size() > room) {
        if (domainBytes >= room) {
            domain = LeftUtf8(domain, room);
            local.clear();
        } else {
            local = LeftUtf8(local, room - domainBytes);
        }
    }
    return domain + u'@' + local + suffix;
}

void ParseStorageFolderName(const QString &folderName, QString &domain, QString &address)
{
    const qsizetype bracket = folderName.indexOf(u'[');
    const QString part = bracket >= 0 ? folderName.left(bracket) : folderName;
    const qsizetype at = part.indexOf(u'@');
    if (at < 0) {
        domain.clear();
        address = part.trimmed();
        return;
    }
    domain = part.left(at);
    address = part.mid(at + 1).trimmed() + u'@' + domain;
}

QString GetEmailAddressFromFolderName(const QString &folderName)
{
    QString domain, address;
    ParseStorageFolderName(folderName, domain, address);
    return address;
}

} // namespace Lum
