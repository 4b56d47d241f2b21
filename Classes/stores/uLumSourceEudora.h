#pragma once

// A Eudora mail folder: mailboxes are ".mbx" files whose messages follow "From ???@???" lines,
// folders are directories whose names end in ".fol". Eudora keeps a message's body in a form of
// its own (HTML around converted plain text, or HTML, followed by lines that name the attachments
// it took out of the message into the store's "attach" folder and the inline images it put into
// "Embedded"); each message is rebuilt from its header lines, that body and those files. A
// message's key is its number in its mailbox.

#include "uLumSourceBase.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace Lum {

class TLumMbox;
class TLumMboxItemReader;

// One attachment a message body names.
struct TEudoraContent
{
    QString ContentType;
    // The content type's name parameter; it becomes the content id.
    QString Name;
    QString Disposition;
    // The disposition's file-name parameter.
    QString FileName;
    QString EmbeddedName;
    QString ConvertedPath;
};

// True when the default storage root is an existing directory.
bool IsEudoraInstalled();

// The groups of the converted-plain-text body form, found in one pass over the text (no
// backtracking, so bodies of any size take linear time): the same groups the expression
// "<!DOCTYPE HTML.+<BODY>\r\n<!-- Converted from text/plain format -->(?P<txtpart>.*)</BODY>\r\n
// </HTML>(?P<rest>.*)" gives matched caseless with the dot matching line breaks. False when it
// does not match.
bool EudoraConvertedParts(const QString &Body, QString &TextPart, QString &Rest);

// The same for "(?P<prehtml>.*)(?P<htmlpart>((<!DOCTYPE HTML)|(<HTML)|(<HEAD)|(<BODY)).+
// ((</HTML>)|(</BODY>)))(?P<rest>.*)".
bool EudoraHtmlParts(const QString &Body, QString &PreHtml, QString &HtmlPart, QString &Rest);

// The attachment lines of the text after a body ("Content-Type:", "Content-Disposition:",
// "Attachment Converted:", "Embedded Content:", compared without case after trimming). A
// content-type line starts a record; the other lines fill the last one, the k-th embedded-content
// line record k; lines without a record to go to are dropped.
QList<TEudoraContent> EudoraContents(const QString &Rest);

class TLumSourceMailEudora : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailEudora, TLumSourceMailBase)

    TLumSourceMailEudora();
    ~TLumSourceMailEudora() override;

    // "%APPDATA%\Qualcomm\Eudora" expanded, "/" between names, no trailing separator; empty when
    // it cannot be expanded.
    static QString GetDefaultStorageRoot();

    // ---- Not saved ----
    std::unique_ptr<TLumMbox> Mbox;
    // The store folder of the run, ending in "/".
    QString StoreFolder;

    // The base step, then the store folder; True when it is an existing directory.
    bool InitializeExtraction() override;
    // The base step, then a root "Eudora" and below it the store's mailboxes and folders.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The folder's mailbox file through the item loop; a ".fol" folder or the root yields nothing.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

    // Rebuilds message `Index` of the mailbox opened last into `Message` and encodes it as MIME.
    // False when the mailbox holds no header lines for it.
    bool EudoraBodyToMailMessage(int Index, TLumMailMessage &Message);

private:
    // The store folder `Options` names: the default root or Options.Folder.
    static QString StoreFolderOf(const TLumSourceOptions &Options);
    void ScanDirectory(TLumFoldersTree &Tree, TLumFolderNode *Node, const QString &Dir,
                       QSet<QString> &Visited);
    // The file a record names in the store: an inline image in "Embedded", or the converted
    // attachment's file name in "attach"; empty when there is none.
    QString ContentFile(const TEudoraContent &Content, bool &Inline) const;

    std::unique_ptr<TLumMboxItemReader> m_reader;
};

} // namespace Lum
