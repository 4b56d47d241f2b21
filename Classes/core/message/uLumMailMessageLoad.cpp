// Loading message files of every kind the engine reads: MIME files, the suite's PDF containers,
// MSG files, single-message archives and the encrypted forms of them.

#include "uLumAnsi.h"
#include "uLumCompression.h"
#include "uLumEncrypt.h"
#include "uLumErrors.h"
#include "uLumMailMessage.h"
#include "uLumQuickPDF.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"
#include "uLumValidEmailFormat.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// SaveAsPDF embeds the header lines under this name; they are no attachment of the message.
const QString kHeadersFilename = u"Headers.txt"_s;

// A fresh folder (mode 0700) under the work folder for the copies one load makes; it goes, with
// all it holds, when the object does, so nothing is left after an error or an exception either.
// Not the shared temporary folder: a decrypted message must not outlive its use there.
std::unique_ptr<QTemporaryDir> NewPrivateFolder(const QString &workFolder)
{
    QDir().mkpath(workFolder);
    auto folder = std::make_unique<QTemporaryDir>(QDir(workFolder).filePath(u"~load-XXXXXX"_s));
    if (!folder->isValid())
        throw EFileError(u"Cannot create a temporary folder in \"%1\". %2"_s.arg(workFolder, folder->errorString()));
    return folder;
}

bool IsInsideFolder(const QString &fileName, const QTemporaryDir *folder)
{
    return folder && !fileName.isEmpty() && fileName.startsWith(folder->path() + u'/');
}

// The lines of a custom-data value: base64 of 8-bit text, lines ended by CR LF.
QStringList AnsiBase64Lines(const QString &value)
{
    return SplitIntoLines(FromAnsi(QByteArray::fromBase64(value.toLatin1())));
}

} // namespace

bool TLumMailMessage::LoadFormat(const QString &fileName)
{
    TFileFormat format = TFileFormat::ffNone;
    bool isProtected = false;
    if (!ValidEmailSource(fileName, format, isProtected))
        return false;

    // The copy the current message came from stays until this load is over: it may be the very
    // file asked for.
    std::unique_ptr<QTemporaryDir> previousCopy = std::move(m_decryptedCopy);
    std::unique_ptr<QTemporaryDir> decrypted;
    QString source = fileName;
    bool loaded = false;
    try {
        if (isProtected) {
            decrypted = NewPrivateFolder(TempFolder);
            source = decrypted->filePath(u"~message"_s + GetFileFormatExtension(format));
            QString error;
            // Our MIME reader takes any bytes, so ciphertext handed on would load as a message.
            if (!EncryptFile(SaveOptions.Compression.EncryptionAlgorithm, fileName, source,
                             SaveOptions.Compression.Password, false, error)) {
                Clear();
                source = fileName;
                decrypted.reset();
            }
        }
        if (!isProtected || decrypted) {
            switch (format) {
            case TFileFormat::ffSfEml:
            case TFileFormat::ffSfMht:
                loaded = LoadMIME(source);
                break;
            case TFileFormat::ffSfPdf:
                loaded = LoadPDF(source);
                break;
            case TFileFormat::ffSfMsg:
                loaded = LoadMSG(source);
                break;
            case TFileFormat::ffSfZip:
            case TFileFormat::ffSf7z: {
                const std::unique_ptr<QTemporaryDir> unpacked = NewPrivateFolder(TempFolder);
                const QString password = SaveOptions.ZIP.Password.isEmpty() ? SaveOptions.Compression.Password
                                                                            : SaveOptions.ZIP.Password;
                QString extracted;
                if (DeCompressFileToTemp(source, unpacked->path() + u'/', extracted,
                                         {TFileFormat::ffSfEml, TFileFormat::ffSfPdf, TFileFormat::ffSfMsg,
                                          TFileFormat::ffSfMht},
                                         password)) {
                    loaded = LoadFormat(extracted);
                    QFile::remove(extracted);
                }
                break;
            }
            default:
                break;
            }
        }
    } catch (...) {
        loaded = false;
    }

    // A failed load names the file asked for: a decrypted copy is not kept for a message that
    // was not read.
    SourceFilename = loaded ? source : fileName;
    if (loaded && decrypted)
        m_decryptedCopy = std::move(decrypted);
    else if (IsInsideFolder(SourceFilename, previousCopy.get()))
        m_decryptedCopy = std::move(previousCopy);
    return loaded;
}

bool TLumMailMessage::LoadPDF(const QString &fileName)
{
    try {
        // Opened before the model is cleared: the file may be the decrypted copy Clear removes.
        TLumQuickPDF document;
        const bool opened = document.LoadFromFile(fileName, SaveOptions.PDF.Encryption.OwnerPassword);
        Clear();
        if (!opened)
            return false;
        // Any PDF without the suite's data is an ordinary document, not a message container.
        if (document.ReadCustomData(u"UniqueId"_s).isEmpty())
            return false;
        Headers.Lines = AnsiBase64Lines(document.ReadCustomData(u"Headers"_s));
        Headers.DecodeHeaders();
        HtmlPart = AnsiBase64Lines(document.ReadCustomData(u"HtmlPart"_s));
        TextPart = AnsiBase64Lines(document.ReadCustomData(u"TextPart"_s));
        ParseTextAndHtmlParts();
        for (int i = 1; i <= document.EmbeddedFileCount(); ++i) {
            const QString name = document.EmbeddedFileName(i);
            if (name == kHeadersFilename)
                continue;
            auto attachment = std::make_unique<TLumAttachment>();
            // Names from the file are outside data, cleaned as the MIME decoder cleans them.
            attachment->FileName = ReplaceInvalidCharactersFilename(name);
            attachment->AttachStream = document.EmbeddedFileContent(i).value_or(QByteArray());
            Attachments.Add(std::move(attachment));
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace Lum
