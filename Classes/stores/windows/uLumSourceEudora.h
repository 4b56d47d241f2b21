#pragma once

// A Eudora mail folder: mailboxes are ".mbx" files whose messages follow "From ???@???" lines,
// folders are directories whose names end in ".fol". Eudora keeps a message's body in a form of
// its own (HTML around converted plain text, or HTML, followed by lines that name the attachments
// it took out of the message into the store's "attach" folder and the inline images it put into
// "Embedded"); each message is rebuilt from its header lines, that body and those files. A
// message's key is its number in its mailbox.

#include "uLumEudoraBody.h"
#include "uLumSourceBase.h"

#include <QSet>
#include <QString>

#include <memory>

namespace Lum {

class TLumMbox;
class TLumMboxItemReader;

// True when the default storage root is an existing directory.
bool IsEudoraInstalled();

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
