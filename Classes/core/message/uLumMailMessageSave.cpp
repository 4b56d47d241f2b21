// Output names and SaveAs: where a message file goes, the duplicate rule, and the whole save with
// attachments, encryption and packing.
//
// Names come from message data (subjects, senders, source folder names), so every piece is cleaned
// on its own and the joined path must stay inside TargetFolder. Outputs are written under a
// temporary name in their own folder and moved into place whole.

#include "uLumCompression.h"
#include "uLumEncrypt.h"
#include "uLumErrors.h"
#include "uLumImagesCache.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumSubsDates.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

const QString kInvalidScriptText = u"Invalid Script"_s;
const QString kTargetFolderText = u"The target folder is missing or the name leaves it"_s;
const QString kNothingWrittenText = u"Nothing was written for the message"_s;

void SetError(TSaveResult &result, const QString &message)
{
    result.Status = TSaveStatus::ssError;
    result.ErrorMessage = message;
}

bool OnlyDotsAndBlanks(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c == u'.' || c == u' '; });
}

QString FolderOf(const QString &path)
{
    return path.left(path.lastIndexOf(u'/'));
}

QString WithExtension(const QString &path, const QString &extension)
{
    return RemoveExtensionFilename(path) + extension;
}

qsizetype Utf8Length(const QString &text)
{
    return text.toUtf8().size();
}

// Removes a file or a temporary folder when the save does not go through.
class TRemoveOnExit
{
public:
    explicit TRemoveOnExit(QString path)
        : m_path(std::move(path))
    {}
    ~TRemoveOnExit()
    {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    // The file was moved into place: nothing is left to remove.
    void Release() { m_path.clear(); }
    TRemoveOnExit(const TRemoveOnExit &) = delete;
    TRemoveOnExit &operator=(const TRemoveOnExit &) = delete;

private:
    QString m_path;
};

// The first write into a folder in this process clears the work files a killed run left there.
void ClearStaleWorkFilesOnce(const QString &folder)
{
    static QMutex lock;
    static QSet<QString> cleared;
    {
        const QMutexLocker locker(&lock);
        if (cleared.contains(folder))
            return;
        cleared.insert(folder);
    }
    RemoveStaleWorkFiles(folder);
}

// A new empty file in `folder` whose name no message source reads (".part", or a picture's
// extension), so a crash leaves nothing that a later run would take for a message.
// With `fd`, the file is left open for writing there.
QString NewPartFile(const QString &folder, const QString &extension, int *fd = nullptr)
{
    ClearStaleWorkFilesOnce(folder);
    QString error;
    if (!fd)
        return CreateUniqueFile(folder, WorkFilePrefix(), extension, error);
    QString path;
    *fd = CreateUniqueFileOpen(folder, WorkFilePrefix(), extension, path, error);
    return path;
}

} // namespace

namespace {

TLumMailMessage::TFilenameScriptRunner &FilenameScriptRunner()
{
    static TLumMailMessage::TFilenameScriptRunner runner;
    return runner;
}

} // namespace

void TLumMailMessage::SetFilenameScriptRunner(TFilenameScriptRunner runner)
{
    FilenameScriptRunner() = std::move(runner);
}

bool TLumMailMessage::RunFilenameScript(const QString &root, const QString &extension, QString &name)
{
    name.clear();
    const TFilenameScriptRunner &runner = FilenameScriptRunner();
    return runner && runner(*this, root, extension, name);
}

bool TLumMailMessage::MakeFilenameFor(bool compress, const QString &archiveExtension, QString &fileName,
                                      QString &archiveFileName, QString &attachmentsFolder,
                                      TSaveResult &result)
{
    result = TSaveResult();
    fileName.clear();
    archiveFileName.clear();
    attachmentsFolder.clear();

    const TLumSingleFilesOptions &o = SaveOptions;
    const TLumFilenameOptions &naming = o.Filename;
    const QString root = o.TargetFolder.isEmpty() ? QString() : QDir::cleanPath(o.TargetFolder);
    if (root.isEmpty()) {
        SetError(result, kTargetFolderText);
        return false;
    }
    const QString extension = GetFileFormatExtension(o.TargetFileFormat);
    const bool encrypt = !compress && archiveExtension.isEmpty()
        && o.Compression.CompressionMethod == TCompressionMethod::cmNone
        && o.Compression.EncryptionAlgorithm != TEncryptionAlgorithm::eaNone;
    const QString encryptedExtension = GetFileFormatExtensionEx(o.TargetFileFormat, true);
    // The name part must fit with whichever extension it ends up carrying.
    QString longestExtension = extension;
    for (const QString &other : {archiveExtension, encrypt ? encryptedExtension : QString()})
        if (Utf8Length(other) > Utf8Length(longestExtension))
            longestExtension = other;

    const TLumEmailAddress &from = Headers.From;
    const QString fromAddress = from.Address();
    const QString fromDomain = from.Domain();
    const TDateTime localSubmit = Headers.SubmitDate.LocalDate();

    QString relative; // below root, "/" between names, ending with the file name
    if (naming.Method == TSFFilenameMethod::fnmScript) {
        QString scripted;
        if (!RunFilenameScript(root + u'/', extension, scripted) || scripted.trimmed().isEmpty()) {
            SetError(result, kInvalidScriptText);
            return false;
        }
        scripted = scripted.trimmed();
        scripted.replace(u'\\', u'/');
        // A name that already starts with the target folder does not get it twice.
        if (scripted.startsWith(root + u'/', Qt::CaseInsensitive))
            scripted = scripted.mid(root.size() + 1);
        const QStringList components = SafeNameComponents(scripted);
        if (components.isEmpty()) {
            SetError(result, kInvalidScriptText);
            return false;
        }
        relative = components.join(u'/') + extension;
    } else {
        QStringList folders = SubFolderLevels(o, naming.EmailClientFolderPath).Names(from, localSubmit);

        const int maxLength = naming.Method == TSFFilenameMethod::fnmAdvanced && naming.TrimSubject
            ? naming.FilenameLength
            : 0;
        const bool hasAttachments = Attachments.AttachCount() > 0;
        const QString toAddress = Headers.ToList.Count() > 0 ? Headers.ToList.Items(0).Address() : QString();
        QString name;
        if (naming.Format == TSFFileNameFormat::fnfUserDefined) {
            const QString toDomain
                = Headers.ToList.Count() > 0 ? Headers.ToList.Items(0).Domain() : QString();
            name = BuildUserDefinedEmailFileName(
                from.Name(), fromAddress, fromDomain, toAddress, toDomain, Headers.Subject, Headers.MessageID,
                SourceFilename, naming.Parts, localSubmit, Headers.DeliveryDate.LocalDate(), hasAttachments,
                naming.Separator, o.TargetFileFormat, 0, o.Variable1, o.Variable2, o.Variable3,
                naming.AttachmentSign, maxLength);
        } else {
            name = BuildDefaultEmailFileName(fromDomain, fromAddress, toAddress, Headers.Subject,
                                             Headers.MessageID, SourceFilename, localSubmit, hasAttachments,
                                             naming.Format, o.TargetFileFormat, maxLength);
        }
        // The builders clean each piece; the whole is cleaned again so that no piece they take as
        // it is (a source file name, a variable) can bring a "/" or a name of dots alone.
        name = ReplaceInvalidCharactersFilename(name);
        QString stem = name.endsWith(extension, Qt::CaseInsensitive) ? name.chopped(extension.size()) : name;
        if (OnlyDotsAndBlanks(stem))
            stem = Headers.UniqueId();
        folders << stem;
        relative = folders.join(u'/') + extension;
    }

    // The first name, with the longest extension it may carry kept within the byte limit.
    const QString joined = JoinPathInsideFolder(root, relative);
    if (joined.isEmpty()) {
        SetError(result, kTargetFolderText);
        return false;
    }
    const QString firstLongest = LimitFilenameBytes(WithExtension(joined, longestExtension));
    fileName = WithExtension(firstLongest, extension);
    const auto variantsOf = [&](const QString &plain) {
        archiveFileName = archiveExtension.isEmpty() ? QString() : WithExtension(plain, archiveExtension);
    };
    variantsOf(fileName);
    const auto countedFile = [&] {
        if (compress)
            return archiveFileName;
        return encrypt ? WithExtension(fileName, encryptedExtension) : fileName;
    };

    switch (o.DuplicatedFilesAction) {
    case TSFDuplicatedFilesAction::dfSkip:
        if (QFileInfo::exists(countedFile())) {
            result.Status = TSaveStatus::ssSkipped;
            return false;
        }
        result.Status = TSaveStatus::ssSaved;
        break;
    case TSFDuplicatedFilesAction::dfOverwrite:
        result.Status = TSaveStatus::ssOverwritten;
        break;
    case TSFDuplicatedFilesAction::dfRename: {
        int n = 1;
        for (; QFileInfo::exists(countedFile()); ++n) {
            fileName = WithExtension(FullFilenameWithNumberLengthLimited(firstLongest, n, MaxPathLength),
                                     extension);
            variantsOf(fileName);
        }
        // A free first name is a plain save, so the counts tell renamed files apart.
        result.Status = n > 1 ? TSaveStatus::ssRenamed : TSaveStatus::ssSaved;
        break;
    }
    }

    if (!CheckFilenameLengthLimit(fileName, result))
        return false;

    // Every piece below is a cleaned name, joined by the rule of the message's own path: a link
    // planted under one of these names must not take the attachments out of the root.
    const QString sender = SafeNameComponent(fromAddress);
    const QString domain = SafeNameComponent(fromDomain);
    bool leavesRoot = false;
    const auto inRoot = [&](const QStringList &names) {
        QStringList kept = names;
        kept.removeAll(QString());
        if (kept.isEmpty())
            return root;
        const QString folder = JoinPathInsideFolder(root, kept.join(u'/'));
        leavesRoot = leavesRoot || folder.isEmpty();
        return folder;
    };
    switch (o.AttachmentsFolder) {
    case TAttachmentsFolderPlacement::afpNone:
        break;
    case TAttachmentsFolderPlacement::afpCommonRoot:
        attachmentsFolder = inRoot({u"Attachments"_s});
        break;
    case TAttachmentsFolderPlacement::afpCommonSubfolder:
        attachmentsFolder = o.SubFolderStructure != TSFSubFolderStructure::sfsDontCreateSubFolders
            ? inRoot(SafeNameComponents(naming.EmailClientFolderPath) << u"Attachments"_s)
            : inRoot({u"Attachments"_s});
        break;
    case TAttachmentsFolderPlacement::afpSameFolderAsMessage:
        attachmentsFolder = FolderOf(fileName);
        break;
    case TAttachmentsFolderPlacement::afpNamedAsMessage:
        // The message's path below the root, without its extension.
        attachmentsFolder = inRoot(
            {RemoveExtensionFilename(fileName).mid(root.endsWith(u'/') ? root.size() : root.size() + 1)});
        break;
    case TAttachmentsFolderPlacement::afpNamedAsSenderAddress:
        attachmentsFolder = inRoot({sender});
        break;
    case TAttachmentsFolderPlacement::afpNamedAsSenderDomain:
        attachmentsFolder = inRoot({domain});
        break;
    case TAttachmentsFolderPlacement::afpNamedAsSenderDomainAddress:
        attachmentsFolder = inRoot({domain, sender});
        break;
    }
    if (leavesRoot) {
        SetError(result, kTargetFolderText);
        return false;
    }
    return true;
}

bool TLumMailMessage::MakeFilename(TCompressionMethod method, QString &fileName, QString &compressedFileName,
                                   QString &attachmentsFolder, TSaveResult &result)
{
    QString archiveExtension;
    if (method == TCompressionMethod::cmSevenZip)
        archiveExtension = GetFileFormatExtension(TFileFormat::ffSf7z);
    else if (method == TCompressionMethod::cmZip)
        archiveExtension = GetFileFormatExtension(TFileFormat::ffSfZip);
    return MakeFilenameFor(!archiveExtension.isEmpty(), archiveExtension, fileName, compressedFileName,
                           attachmentsFolder, result);
}

bool TLumMailMessage::MakeFilename(QString &fileName, QString &zipFileName, QString &attachmentsFolder,
                                   TSaveResult &result)
{
    return MakeFilenameFor(SaveOptions.ZIP.Compress, GetFileFormatExtension(TFileFormat::ffSfZip), fileName,
                           zipFileName, attachmentsFolder, result);
}

TSaveResult TLumMailMessage::SaveAs()
{
    TSaveResult result;
    LastSavedFilename.clear();
    QString fileName, archiveFileName, attachmentsFolder;
    if (!MakeFilename(SaveOptions.Compression.CompressionMethod, fileName, archiveFileName, attachmentsFolder,
                      result))
        return result;
    return SaveAsNamed(fileName, archiveFileName, attachmentsFolder, result);
}

TSaveResult TLumMailMessage::SaveAsNamed(const QString &fileName, const QString &archiveFileName,
                                         const QString &attachmentsFolder, TSaveResult result)
{
    LastSavedFilename.clear();
    const TLumSingleFilesOptions &o = SaveOptions;
    const TLumCompressionOptions &protection = o.Compression;
    const TSaveStatus decided = result.Status;

    const QString folder = FolderOf(fileName);
    if (!QDir().mkpath(folder)) {
        SetError(result, u"Cannot create the folder \"%1\""_s.arg(folder));
        return result;
    }

    // A failing attachment or image copy leaves the result as it is.
    if (!attachmentsFolder.isEmpty()) {
        try {
            if (Attachments.AttachCount() > 0 && QDir().mkpath(attachmentsFolder)) {
                QString mask;
                if (o.AttachmentFilename.Enabled) {
                    mask = BuildUserDefinedEmailFileName(
                        Headers.From.Name(), Headers.From.Address(), Headers.From.Domain(),
                        Headers.ToList.Count() > 0 ? Headers.ToList.Items(0).Address() : QString(),
                        Headers.ToList.Count() > 0 ? Headers.ToList.Items(0).Domain() : QString(),
                        Headers.Subject, Headers.MessageID, SourceFilename, o.AttachmentFilename.Parts,
                        Headers.SubmitDate.LocalDate(), Headers.DeliveryDate.LocalDate(),
                        Attachments.AttachCount() > 0, o.AttachmentFilename.Separator, TFileFormat::ffNone, 0,
                        QString(), QString(), QString(), u"[+]"_s, 0);
                }
                Attachments.SaveAttachments(attachmentsFolder, folder, mask, o.SaveInlineAttachments);
            }
            if (o.SaveImagesToAttachmentsFolder && !ImageLinks.isEmpty() && ImagesCache
                && QDir().mkpath(attachmentsFolder)) {
                for (const QString &link : std::as_const(ImageLinks)) {
                    QString cached;
                    if (!ImagesCache->GetFilenameFromUrl(link, cached))
                        continue;
                    const QString copy = JoinPathInsideFolder(
                        attachmentsFolder, SafeNameComponent(ExtractFilenameFromUrl(link)));
                    QString error;
                    if (!copy.isEmpty())
                        CopyFileError(cached, copy, error);
                }
            }
        } catch (const std::exception &) {}
    }

    // The picture writer names its pages after the file and its format's extension.
    const bool picture
        = o.TargetFileFormat >= TFileFormat::ffSfTiff && o.TargetFileFormat <= TFileFormat::ffSfEmf;
    const QString partExtension = picture ? GetFileFormatExtension(o.TargetFileFormat) : u".part"_s;
    const bool mime
        = o.TargetFileFormat == TFileFormat::ffSfEml || o.TargetFileFormat == TFileFormat::ffSfMht;
    // MIME text goes into the part file while it is still open from its creation.
    int partFd = -1;
    const QString part = NewPartFile(folder, partExtension, mime ? &partFd : nullptr);
    if (part.isEmpty()) {
        SetError(result, u"Cannot write in the folder \"%1\""_s.arg(folder));
        return result;
    }
    TRemoveOnExit removePart(part);
    qint64 partSize = -1;
    switch (o.TargetFileFormat) {
    case TFileFormat::ffSfEml:
    case TFileFormat::ffSfMht: {
        // The part file is a temporary name already: written in place, renamed below.
        QString error;
        QByteArray bytes;
        try {
            bytes = MIMEOutputBytes();
        } catch (...) {
            ::close(partFd);
            throw;
        }
        if (WriteBytesAndClose(partFd, bytes, error))
            partSize = bytes.size();
        else
            SetError(result, error);
        break;
    }
    case TFileFormat::ffSfPdf:
        SaveAsPDF(part, result);
        break;
    case TFileFormat::ffSfMsg:
        SaveAsMSG(part, result);
        break;
    case TFileFormat::ffSfHtm:
        SaveAsHTML(part, false, result);
        break;
    case TFileFormat::ffSfTxt:
        SaveAsTXT(part, result);
        break;
    case TFileFormat::ffSfRtf:
        SaveAsRTF(part, result);
        break;
    case TFileFormat::ffSfTiff:
    case TFileFormat::ffSfPng:
    case TFileFormat::ffSfJpeg:
    case TFileFormat::ffSfBmp:
    case TFileFormat::ffSfGif:
    case TFileFormat::ffSfEmf:
        SaveAsImage(part, result);
        break;
    default:
        SetError(result,
                 u"No message file can be written as %1"_s.arg(GetFileFormatExtension(o.TargetFileFormat)));
        break;
    }
    if (result.Status == TSaveStatus::ssError)
        return result;
    // Writers that cannot render leave the file empty; that is no saved message.
    if ((partSize >= 0 ? partSize : QFileInfo(part).size()) <= 0) {
        SetError(result, kNothingWrittenText);
        return result;
    }
    // Some writers report ssSaved themselves; the duplicate rule's status is the one that counts.
    result.Status = decided;
    result.ErrorMessage.clear();

    // The moment it was sent; the file date takes it in the machine's zone.
    const QDateTime submitted = DateTimeToQDateTime(Headers.SubmitDate.GmtDate);
    ChangeDateToFile(part, submitted);
    const bool pack = protection.CompressionMethod != TCompressionMethod::cmNone;
    const bool encrypt = !pack && protection.EncryptionAlgorithm != TEncryptionAlgorithm::eaNone;
    QString saved;
    bool renamedPart = false;
    if (pack) {
        // The archive's entry is named after the message file, so the plain file takes that name
        // in a private folder beside the archive, never in the target itself.
        QTemporaryDir staging(folder + u'/' + WorkFilePrefix() + u"XXXXXX"_s);
        const QString entry = staging.path() + u'/' + QFileInfo(fileName).fileName();
        if (!staging.isValid() || !QFile::rename(part, entry)) {
            SetError(result, u"Cannot write in the folder \"%1\""_s.arg(folder));
            return result;
        }
        CompressFile(protection, entry, archiveFileName, result);
        if (result.Status == TSaveStatus::ssError)
            return result;
        saved = archiveFileName;
    } else if (encrypt) {
        const QString encrypted = WithExtension(fileName, GetFileFormatExtensionEx(o.TargetFileFormat, true));
        QString error;
        if (!EncryptFile(protection.EncryptionAlgorithm, part, encrypted, protection.Password, true, error)) {
            SetError(result, error);
            return result;
        }
        saved = encrypted;
    } else {
        // Replaces only under the overwrite rule; otherwise a file that appeared meanwhile stays.
        const bool placed = o.DuplicatedFilesAction == TSFDuplicatedFilesAction::dfOverwrite
            ? std::rename(QFile::encodeName(part).constData(), QFile::encodeName(fileName).constData()) == 0
            : RenameFileNoReplace(part, fileName);
        if (!placed) {
            SetError(result, u"Cannot write the file \"%1\""_s.arg(fileName));
            return result;
        }
        saved = fileName;
        // A rename keeps the dates the part file was given.
        renamedPart = true;
        removePart.Release();
    }
    LastSavedFilename = saved;
    if (!renamedPart)
        ChangeDateToFile(LastSavedFilename, submitted);
    // Further pages of a picture go beside the first, named after it.
    for (int page = 1; picture; ++page) {
        const QString suffix = u"_%1%2"_s.arg(page).arg(partExtension);
        const QString from = RemoveExtensionFilename(part) + suffix;
        if (!QFileInfo::exists(from))
            break;
        std::rename(QFile::encodeName(from).constData(),
                    QFile::encodeName(RemoveExtensionFilename(fileName) + suffix).constData());
    }

    // The body beside the message. Not for an HTML message (it is that very file) and not beside a
    // protected one, which it would leave readable.
    if (o.SaveBodyPart && o.TargetFileFormat != TFileFormat::ffSfHtm && !pack && !encrypt
        && PrepareOutputContent(TContentType::ctHtml, false, false, false, false) == TContentType::ctHtml) {
        QString error;
        SaveStringList(OutputLines, WithExtension(fileName, u".htm"_s), error, o.FileEncoding);
    }
    return result;
}

} // namespace Lum
