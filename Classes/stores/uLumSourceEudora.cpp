/*
 * Reads mail from a Eudora store, a directory tree where files ending in .mbx are mailboxes and
 * directories ending in .fol are folders. LoadFolders scans that tree into folder nodes, and
 * ProcessMailFolder turns a node back into a file path for m_reader, whose LoadItem callback is
 * EudoraBodyToMailMessage. That method splits a body into its text or HTML and a rest, reads
 * attachment descriptions from the rest, and looks for their files in the store.
 * InitializeExtraction has to run first, because ProcessMailFolder and ContentFile both build on
 * the StoreFolder it sets.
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

// Callers append names directly to the result, so the slash must be there exactly once.
QString WithSlash(const QString &folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The text between the first `begin` and the matching `end` (a further `begin` on the way must be
// closed first); the whole value when either is missing.
QString GetBetween(const QString &begin, const QString &end, const QString &value)
{
    if (value == begin + end)
        return QString();
    if (value.size() < begin.size() + end.size())
        return value;
    const qsizetype start = value.indexOf(begin);
    if (start < 0)
        return value;
    const QStringView s = QStringView(value).mid(start + begin.size());
    if (s.indexOf(end) < 0)
        return value;
    QString result;
    int depth = 1;
    for (qsizetype n = 0; n + end.size() <= s.size(); ++n) {
        // The end is tested before the begin, so equal delimiters close instead of nesting:
        // between quotes, "a" "b" gives a. With ( and ), the value (a(b)c) gives a(b)c, since the
        // inner pair raises the depth to 2 and back to 1. If the depth never reaches 0, the loop
        // simply runs out.
        if (s.mid(n).startsWith(end) && --depth <= 0)
            break;
        if (s.mid(n).startsWith(begin))
            ++depth;
        result += s[n];
    }
    return result;
}

// The path of an "Attachment Converted:" line. Eudora quotes it; older versions wrote it bare
// after the colon.
QString ConvertedPath(const QString &line)
{
    if (line.count(u'"') >= 2)
        return GetBetween(u"\""_s, u"\""_s, line).trimmed();
    // The first colon is the label's own, so the colon of a drive such as C: stays in the path.
    QString path = line.mid(line.indexOf(u':') + 1).trimmed();
    // Fewer than two quotes reach this point, so a leading one has no partner and is dropped.
    if (path.startsWith(u'"'))
        path.remove(0, 1);
    return path.trimmed();
}

// The last name of a path written on Windows, Unix or the Mac (":" between names).
QString LastPathName(const QString &path)
{
    // With no separator, cut stays -1 and the whole path is the name. C:\Eudora\attach\a.doc gives
    // a.doc; a path ending in a separator gives an empty name, which IsPlainName refuses.
    qsizetype cut = -1;
    for (const QChar c : {u'\\', u'/', u':'})
        cut = std::max(cut, path.lastIndexOf(c));
    return path.mid(cut + 1).trimmed();
}

// A name that stays one entry of the folder it is joined to.
bool IsPlainName(const QString &name)
{
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/')
        && !name.contains(u'\\') && !name.contains(QChar(0));
}

// `text` split at CR LF.
QStringList Lines(const QString &text)
{
    // Empty lines are kept, so joining the list with CR LF gives the text back.
    return text.split(u"\r\n"_s);
}

} // namespace

// Recognizes a body holding plain text inside an HTML wrapper and returns that text, still with
// its markup, plus what follows the wrapper. The outputs are written only on success.
bool EudoraConvertedParts(const QString &Body, QString &TextPart, QString &Rest)
{
    static const QString open = u"<!DOCTYPE HTML"_s;
    static const QString start = u"<BODY>\r\n<!-- Converted from text/plain format -->"_s;
    static const QString end = u"</BODY>\r\n</HTML>"_s;
    const qsizetype first = Body.indexOf(open, 0, Qt::CaseInsensitive);
    if (first < 0)
        return false;
    // The greedy groups settle on the last closing pair and the last opening line before it.
    const qsizetype close = Body.lastIndexOf(end, -1, Qt::CaseInsensitive);
    // A negative start position would make lastIndexOf count from the end of the body, so it is
    // ruled out first.
    if (close < 0 || close - start.size() < 0)
        return false;
    const qsizetype body = Body.lastIndexOf(start, close - start.size(), Qt::CaseInsensitive);
    // At least one character must stand between the doctype opening and the marker: with the
    // 14-character opening at 0, the marker may begin at 15 or later.
    if (body < 0 || body < first + open.size() + 1)
        return false;
    const qsizetype text = body + start.size();
    TextPart = Body.mid(text, close - text);
    Rest = Body.mid(close + end.size());
    return true;
}

// Cuts the body at the last closing tag and the last opening tag before it. For
// <HTML><BODY>Hi</BODY></HTML> the cut falls at <BODY, so PreHtml is <HTML> and HtmlPart the
// remainder; a caller needs both to have the whole page. The outputs stay untouched on false.
bool EudoraHtmlParts(const QString &Body, QString &PreHtml, QString &HtmlPart, QString &Rest)
{
    static const QString openers[] = {u"<!DOCTYPE HTML"_s, u"<HTML"_s, u"<HEAD"_s, u"<BODY"_s};
    static const QString closers[] = {u"</HTML>"_s, u"</BODY>"_s};
    qsizetype close = -1;
    qsizetype closeSize = 0;
    for (const QString &closer : closers) {
        const qsizetype at = Body.lastIndexOf(closer, -1, Qt::CaseInsensitive);
        if (at > close) {
            close = at;
            closeSize = closer.size();
        }
    }
    if (close < 0)
        return false;
    // The greedy text before the HTML ends at the last opening tag that leaves at least one
    // character before the last closing tag.
    qsizetype open = -1;
    for (const QString &opener : openers) {
        // For <HTML (5 characters) and a closing tag at 20, the search starts at 14: the opener
        // fills 14 to 18 and 19 is left between them.
        const qsizetype from = close - opener.size() - 1;
        if (from < 0)
            continue;
        open = std::max(open, Body.lastIndexOf(opener, from, Qt::CaseInsensitive));
    }
    if (open < 0)
        return false;
    PreHtml = Body.left(open);
    HtmlPart = Body.mid(open, close + closeSize - open);
    Rest = Body.mid(close + closeSize);
    return true;
}

// Each Content-Type line starts an entry, and later disposition and converted-path lines fill the
// latest one. Embedded lines are matched by count instead: the first belongs to the first entry,
// the second to the second. Upper case serves for recognizing a line; values come from the
// original.
QList<TEudoraContent> EudoraContents(const QString &Rest)
{
    QList<TEudoraContent> contents;
    int embedded = 0;
    for (const QString &raw : Lines(Rest)) {
        const QString line = raw.trimmed();
        const QString upper = line.toUpper();
        if (upper.startsWith(u"CONTENT-TYPE:"_s)) {
            TEudoraContent content;
            content.ContentType = GetBetween(u":"_s, u";"_s, line).trimmed();
            content.Name = GetBetween(u"=\""_s, u"\""_s, line).trimmed();
            contents.append(content);
        } else if (upper.startsWith(u"CONTENT-DISPOSITION:"_s)) {
            if (!contents.isEmpty()) {
                contents.last().Disposition = GetBetween(u":"_s, u";"_s, line).trimmed();
                contents.last().FileName = GetBetween(u"=\""_s, u"\""_s, line).trimmed();
            }
        } else if (upper.startsWith(u"ATTACHMENT CONVERTED:"_s)) {
            if (!contents.isEmpty())
                contents.last().ConvertedPath = ConvertedPath(line);
        } else if (upper.startsWith(u"EMBEDDED CONTENT:"_s)) {
            // An embedded line beyond the entries read so far is ignored but still counted, so
            // later ones keep their position.
            if (embedded < contents.size())
                contents[embedded].EmbeddedName = GetBetween(u":"_s, u":"_s, line).trimmed();
            ++embedded;
        }
    }
    return contents;
}

// Judged by the default data directory alone; a store kept elsewhere does not count.
bool IsEudoraInstalled()
{
    const QString root = TLumSourceMailEudora::GetDefaultStorageRoot();
    return !root.isEmpty() && QFileInfo(root).isDir();
}

// The reader is built from *Mbox, so Mbox must be declared before m_reader in the class: members
// are initialized in declaration order, whatever this list says.
TLumSourceMailEudora::TLumSourceMailEudora()
    : Mbox(std::make_unique<TLumMbox>(TMboxFamily::mbfEudora))
    , m_reader(std::make_unique<TLumMboxItemReader>(*this, *Mbox))
{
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

// Shared by InitializeExtraction and LoadFolders, so that both work on the same directory. Any
// location but the custom one means the default root, which is empty when it cannot be expanded.
QString TLumSourceMailEudora::StoreFolderOf(const TLumSourceOptions &Options)
{
    if (Options.SourceLocation == TSourceLocation::slCustomLocation)
        return Options.Folder;
    return GetDefaultStorageRoot();
}

bool TLumSourceMailEudora::InitializeExtraction()
{
    const bool base = TLumSourceMailBase::InitializeExtraction();
    StoreFolder = StoreFolderOf(SourceOptions).trimmed();
    // Checked before the slash is added: an empty path would become "/", an existing directory,
    // and pass the test below.
    if (StoreFolder.isEmpty())
        return false;
    StoreFolder = WithSlash(StoreFolder);
    return base && QFileInfo(StoreFolder).isDir();
}

// Dir must end in a slash. Mailboxes are added before subfolders, each group in name order without
// regard to case, and each subfolder is then scanned recursively under its own node.
void TLumSourceMailEudora::ScanDirectory(TLumFoldersTree &Tree, TLumFolderNode *Node, const QString &Dir,
                                         QSet<QString> &Visited)
{
    // cleanPath removes the trailing slash, without which fileName() would be empty.
    const QString dirName = QFileInfo(QDir::cleanPath(Dir)).fileName();
    QStringList mailboxes, folders;
    const QFileInfoList entries = QDir(Dir).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        TriggerStatusEvent(u"Processing"_s, Dir + entry.fileName());
        const QString extension = entry.suffix().toLower();
        if (entry.isDir() && extension == u"fol"_s)
            folders.append(entry.fileName());
        else if (extension == u"mbx"_s)
            mailboxes.append(entry.fileName());
    }
    for (const QString &name : std::as_const(mailboxes)) {
        // The extension test above also lets in a directory named like a mailbox; it is dropped
        // here.
        if (!QFileInfo(Dir + name).isFile())
            continue;
        TLumFolderInfo &info = Tree.AddChild(Node)->Info();
        info.SetFolderName(QFileInfo(name).completeBaseName());
        info.FolderFile = name;
        info.FolderNameHD = dirName;
    }
    for (const QString &name : std::as_const(folders)) {
        // Stopping keeps the nodes already added, so the tree may be partial.
        if (StopLoadingFolders)
            return;
        // A link back up the tree would make the scan endless: each real directory comes once.
        const QString real = QFileInfo(Dir + name).canonicalFilePath();
        if (real.isEmpty() || Visited.contains(real))
            continue;
        // Recorded before descending, so that a link further down pointing back here is already
        // known.
        Visited.insert(real);
        TLumFolderNode *child = Tree.AddChild(Node);
        child->Info().SetFolderName(QFileInfo(name).completeBaseName());
        child->Info().FolderFile = name;
        child->Info().FolderNameHD = dirName;
        ScanDirectory(Tree, child, Dir + name + u'/', Visited);
    }
}

bool TLumSourceMailEudora::LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive)
{
    TLumSourceMailBase::LoadFolders(Tree, Options, Interactive);
    const QString store = StoreFolderOf(Options).trimmed();
    // Added before the store is checked: a missing store leaves this node without children.
    TLumFolderNode *root = Tree.AddChild(nullptr);
    root->Info().SetFolderName(u"Eudora"_s);
    if (!store.isEmpty() && QFileInfo(store).isDir()) {
        QSet<QString> visited{QFileInfo(store).canonicalFilePath()};
        ScanDirectory(Tree, root, WithSlash(store), visited);
    }
    Tree.BuildFoldersPath(false);
    return Tree.Count() > 0;
}

void TLumSourceMailEudora::ProcessMailFolder(TLumFolderInfo &Folder)
{
    TLumSourceMailBase::ProcessMailFolder(Folder);
    if (StoreFolder.isEmpty() || Folder.FolderFile.isEmpty())
        return;
    // The tree keeps "\" between the directory names; the store's parent is where they start.
    const QString file = FolderNameUp(StoreFolder) + LumPlatform::FromWindowsPath(Folder.FolderPathHD) + u'/'
        + Folder.FolderFile;
    // Nodes of .fol directories carry a FolderFile too, so this test is what keeps a directory
    // from being read as a mailbox.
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

// An embedded name takes precedence over a converted path. Inline is set even when no file is
// found, and an empty result tells the caller to leave the attachment out.
QString TLumSourceMailEudora::ContentFile(const TEudoraContent &Content, bool &Inline) const
{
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
        // For C:\Other\report.doc the file looked for is attach/report.doc in the store.
        if (IsPlainName(name))
            file = LumPlatform::ResolvePathNoCase(StoreFolder, u"attach/"_s + name);
    }
    return !file.isEmpty() && QFileInfo(file).isFile() ? file : QString();
}

bool TLumSourceMailEudora::EudoraBodyToMailMessage(int Index, TLumMailMessage &Message)
{
    // Cleared before the index check, so a bad index leaves no content of an earlier message
    // behind.
    Message.Clear();
    if (Index < 0 || Index >= Mbox->GetCount())
        return false;
    const QStringList header = Mbox->GetHeader(Index);
    Message.Headers.LoadHeadersFromString(header.join(u"\r\n"_s));
    const QStringList bodyLines = Mbox->GetBody(Index);
    const QString body = TrimControls(bodyLines.join(u"\r\n"_s));

    QString rest, text, preHtml, html;
    // Must be tried before EudoraHtmlParts, which would also accept a converted body and keep it
    // as HTML instead of text.
    if (EudoraConvertedParts(body, text, rest)) {
        Message.TextPart = Lines(HtmlExtractText(text));
    } else if (EudoraHtmlParts(body, preHtml, html, rest)) {
        Message.HtmlPart = Lines(preHtml + html);
    } else {
        // The text keeps the untrimmed lines, while the whole trimmed body is searched for
        // attachment lines.
        Message.TextPart = bodyLines;
        rest = body;
    }

    if (!rest.trimmed().isEmpty()) {
        for (const TEudoraContent &content : EudoraContents(rest)) {
            bool isInline = false;
            const QString file = ContentFile(content, isInline);
            if (file.isEmpty())
                continue;
            int added = -1;
            try {
                added = Message.Attachments.AddFromFile(file);
            } catch (const EFileError &) {
                continue; // an unreadable file is left out like a missing one
            }
            // Reached only when AddFromFile returned, so the initial -1 is never used as an index.
            // Values from the message are set afterwards to override what the file gave.
            TLumAttachment &attachment = Message.Attachments.Attachments(added);
            attachment.AttachmentType
                = isInline ? TAttachmentType::atInlineImage : TAttachmentType::atAttachment;
            attachment.SetContentID(content.Name);
            // Without a name of its own the attachment keeps the name of its file.
            if (!content.FileName.isEmpty())
                attachment.FileName = content.FileName;
            if (!content.ContentType.isEmpty())
                attachment.ContentType = content.ContentType;
        }
    }
    // Comes last, once the text parts and the attachments with their types and names are in place.
    Message.EncodeMIMEMessage(false);
    // An item without header lines is reported as not loaded, although its body has been filled
    // in.
    return !header.isEmpty();
}

} // namespace Lum
