/*
 * Reads mailboxes from a store directory and rebuilds each message from its header lines, its
 * stored body and the files that body names. LoadFolders scans the directories into a tree;
 * ProcessMailFolder turns a node back into a file path and runs the item reader on it. The reader
 * calls back into EudoraBodyToMailMessage through its LoadItem hook, with Mbox shared between the
 * two. InitializeExtraction has to set StoreFolder first, because both the mailbox paths and the
 * attachment lookup start from it.
 */
#include "uLumSourceEudora.h"

#include "LumWindowsPaths.h"
#include "uLumErrors.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"
#include "uLumMboxItemReader.h"
#include "uLumParser.h"
#include "uLumRegEx.h"
#include "uLumSubsFileNames.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiMailSrcEudora, TLumSourceMailEudora)

namespace {

QString WithSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The last name of a path written on Windows, Unix or the Mac (":" between names).
QString LastPathName(const QString &path)
{
    // -1 stands for "no separator", so that a bare name is returned whole from position 0. For
    // "C:\Mail\a.pdf" the last cut is at 7 and "a.pdf" remains.
    qsizetype cut = -1;
    for (const QChar c : {u'\\', u'/', u':'})
        cut = std::max(cut, path.lastIndexOf(c));
    return path.mid(cut + 1).trimmed();
}

// A name that stays one entry of the folder it is joined to.
bool IsPlainName(const QString &name)
{
    // Either slash is refused on every system, because the name is later joined to a folder and
    // must not step out of it.
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/')
        && !name.contains(u'\\') && !name.contains(QChar(0));
}

// `text` split at CR LF.
QStringList Lines(const QString &text)
{
    return text.split(u"\r\n"_s);
}

} // namespace

bool IsEudoraInstalled()
{
    const QString root = TLumSourceMailEudora::GetDefaultStorageRoot();
    return !root.isEmpty() && QFileInfo(root).isDir();
}

TLumSourceMailEudora::TLumSourceMailEudora()
    : Mbox(std::make_unique<TLumMbox>(TMboxFamily::mbfEudora))
    , m_reader(std::make_unique<TLumMboxItemReader>(*this, *Mbox))
{
    // The hook captures this object, which owns the reader, so it is not called after the object
    // is gone.
    m_reader->LoadItem
        = [this](int item, TLumMailMessage &message) { return EudoraBodyToMailMessage(item, message); };
}

TLumSourceMailEudora::~TLumSourceMailEudora() = default;

QString TLumSourceMailEudora::GetDefaultStorageRoot()
{
    QString root;
    if (!LumPlatform::ExpandEnvironmentStrings(u"%APPDATA%\\Qualcomm\\Eudora"_s, root))
        return QString();
    return LumPlatform::FromWindowsPath(root);
}

QString TLumSourceMailEudora::StoreFolderOf(const TLumSourceOptions &Options)
{
    if (Options.SourceLocation == TSourceLocation::slCustomLocation)
        return Options.Folder;
    return GetDefaultStorageRoot();
}

bool TLumSourceMailEudora::InitializeExtraction()
{
    // The base result is kept until the end, so StoreFolder is set for this run even if the base
    // step fails.
    const bool base = TLumSourceMailBase::InitializeExtraction();
    StoreFolder = StoreFolderOf(SourceOptions).trimmed();
    if (StoreFolder.isEmpty())
        return false;
    StoreFolder = WithSlash(StoreFolder);
    return base && QFileInfo(StoreFolder).isDir();
}

void TLumSourceMailEudora::ScanDirectory(TLumFoldersTree &Tree, TLumFolderNode *Node, const QString &Dir,
                                         QSet<QString> &Visited)
{
    // cleanPath removes the trailing "/"; with it, fileName() would return an empty string.
    const QString dirName = QFileInfo(QDir::cleanPath(Dir)).fileName();
    QStringList mailboxes, folders;
    const QFileInfoList entries = QDir(Dir).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        TriggerStatusEvent(u"Processing"_s, Dir + entry.fileName());
        const QString extension = entry.suffix().toLower();
        // Only the suffix is tested for mailboxes here; a directory named like one is weeded out
        // by the isFile check below.
        if (entry.isDir() && extension == u"fol"_s)
            folders.append(entry.fileName());
        else if (extension == u"mbx"_s)
            mailboxes.append(entry.fileName());
    }
    // Mailboxes are added before subfolders, so within a directory they come first in the tree,
    // each group sorted by name without regard to case.
    for (const QString &name : std::as_const(mailboxes)) {
        if (!QFileInfo(Dir + name).isFile())
            continue;
        TLumFolderInfo &info = Tree.AddChild(Node)->Info();
        info.SetFolderName(QFileInfo(name).completeBaseName());
        // The file name alone is stored; ProcessMailFolder joins it to the directory path that the
        // tree builds from the FolderNameHD values.
        info.FolderFile = name;
        info.FolderNameHD = dirName;
    }
    for (const QString &name : std::as_const(folders)) {
        if (StopLoadingFolders)
            return;
        // A link back up the tree would make the scan endless: each real directory comes once.
        const QString real = QFileInfo(Dir + name).canonicalFilePath();
        // The canonical path is empty when the entry no longer exists or is a dangling link.
        // Otherwise it has links resolved, so two names for one directory compare equal.
        if (real.isEmpty() || Visited.contains(real))
            continue;
        Visited.insert(real);
        TLumFolderNode *child = Tree.AddChild(Node);
        child->Info().SetFolderName(QFileInfo(name).completeBaseName());
        child->Info().FolderFile = name;
        child->Info().FolderNameHD = dirName;
        // The added "/" is required: the scan forms entry paths by plain joining, as Dir + name.
        ScanDirectory(Tree, child, Dir + name + u'/', Visited);
    }
}

bool TLumSourceMailEudora::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    const QString store = StoreFolderOf(Options).trimmed();
    TLumFolderNode *root = Tree.AddChild(nullptr);
    root->Info().SetFolderName(u"Eudora"_s);
    if (!store.isEmpty() && QFileInfo(store).isDir()) {
        // The store itself is entered as visited, so a link in a subfolder that points back to it
        // is not followed.
        QSet<QString> visited{QFileInfo(store).canonicalFilePath()};
        ScanDirectory(Tree, root, WithSlash(store), visited);
    }
    Tree.BuildFoldersPath(false);
    return Tree.Count() > 0;
}

void TLumSourceMailEudora::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    // The root node has no FolderFile, so it stops here.
    if (StoreFolder.isEmpty() || Folder.FolderFile.isEmpty())
        return;
    // The tree keeps "\" between the directory names; the store's parent is where they start.
    const QString file = FolderNameUp(StoreFolder) + LumPlatform::FromWindowsPath(Folder.FolderPathHD) + u'/'
        + Folder.FolderFile;
    // A ".fol" node passes the test above with its directory name and is turned away here.
    if (!QFileInfo(file).isFile())
        return;
    m_reader->ProcessFile(Folder, file);
}

bool TLumSourceMailEudora::DoLoadMailItem()
{
    return m_reader->LoadCurrent();
}

bool TLumSourceMailEudora::DownloadMessage(const QString &Source, TLumMailMessage &Message)
{
    return m_reader->Download(Source, Message);
}

QString TLumSourceMailEudora::ContentFile(const TEudoraContent &Content, bool &Inline) const
{
    // Set before any lookup, so the caller gets the kind of record even when no file is found. An
    // embedded name takes precedence over a converted path.
    Inline = !Content.EmbeddedName.isEmpty();
    QString file;
    if (Inline) {
        // The name comes from the message text: only an entry of Embedded itself is read.
        if (IsPlainName(Content.EmbeddedName))
            file = LumPlatform::ResolvePathNoCase(StoreFolder, u"Embedded/"_s + Content.EmbeddedName);
    } else if (!Content.ConvertedPath.isEmpty()) {
        // The path Eudora wrote is message text and may name any file (or another machine's
        // drive): only its file name is looked for, and only in the store's attach folder.
        const QString name = LastPathName(Content.ConvertedPath);
        if (IsPlainName(name))
            file = LumPlatform::ResolvePathNoCase(StoreFolder, u"attach/"_s + name);
    }
    // The resolved path must be an existing regular file; a directory of that name counts as not
    // found.
    return !file.isEmpty() && QFileInfo(file).isFile() ? file : QString();
}

bool TLumSourceMailEudora::EudoraBodyToMailMessage(int Index, TLumMailMessage &Message)
{
    // Cleared before the index check, so a failed call leaves no parts of the previous message
    // behind.
    Message.Clear();
    if (Index < 0 || Index >= Mbox->GetCount())
        return false;
    const QStringList header = Mbox->GetHeader(Index);
    Message.Headers.LoadHeadersFromString(header.join(u"\r\n"_s));
    const QStringList bodyLines = Mbox->GetBody(Index);
    const QString body = TrimControls(bodyLines.join(u"\r\n"_s));

    QString rest, text, preHtml, html;
    // The converted form is tried first, then HTML, then plain lines. The first two leave in
    // `rest` what follows the body, where the attachment records are looked for.
    if (EudoraConvertedParts(body, text, rest)) {
        // The converted text still carries HTML around it, so the markup is removed before it
        // becomes the text part.
        Message.TextPart = Lines(HtmlExtractText(text));
    } else if (EudoraHtmlParts(body, preHtml, html, rest)) {
        Message.HtmlPart = Lines(preHtml + html);
    } else {
        // In the plain case the text part takes the lines as stored, without TrimControls. The
        // whole body is then searched for records, as nothing has separated them from the text.
        Message.TextPart = bodyLines;
        rest = body;
    }

    if (!rest.trimmed().isEmpty()) {
        for (const TEudoraContent &content : EudoraContents(rest)) {
            bool isInline = false;
            const QString file = ContentFile(content, isInline);
            // A record without a file is skipped and the message is still built with the remaining
            // ones.
            if (file.isEmpty())
                continue;
            int added = -1;
            try {
                added = Message.Attachments.AddFromFile(file);
            } catch (const EFileError &) {
                continue; // an unreadable file is left out like a missing one
            }
            // AddFromFile returns the new attachment's position; it is used to overwrite what came
            // from the file with what the record says.
            TLumAttachment &attachment = Message.Attachments.Attachments(added);
            attachment.AttachmentType
                = isInline ? TAttachmentType::atInlineImage : TAttachmentType::atAttachment;
            attachment.SetContentID(content.Name);
            // Without a name of its own the attachment keeps the name of its file.
            if (!content.FileName.isEmpty())
                attachment.FileName = content.FileName;
            // An empty type in the record leaves the one the attachment already has.
            if (!content.ContentType.isEmpty())
                attachment.ContentType = content.ContentType;
        }
    }
    // Encoding comes last because it has to see the headers, the body part and all attachments
    // already in place.
    Message.EncodeMIMEMessage(false);
    // The message is filled and encoded even without header lines; the result tells the caller
    // that they were absent.
    return !header.isEmpty();
}

} // namespace Lum
