#pragma once

// The mail of one IncrediMail identity: its store's folders as the database lists them, each
// folder's messages read from its container (older stores) or from one file per message (newer
// stores), with the attachments put back. A message's key is its number in its folder.

#include "uLumSourceBase.h"

#include <QStringList>

#include <memory>

namespace Lum {

class TLumMbox;

class TLumSourceMailIncrediMail : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailIncrediMail, TLumSourceMailBase)

    TLumSourceMailIncrediMail();
    ~TLumSourceMailIncrediMail() override;

    // ---- Not saved ----
    // Reads the container of the folder enumerated last (older stores), at the database's offsets.
    std::unique_ptr<TLumMbox> Mbox;
    // The messages of the folder enumerated last (newer stores): "Location\HeaderID" each.
    QStringList Entries;
    int CurrentItem = 0;
    // Found by InitializeExtraction, ending in "/".
    QString StoreFolder;
    bool OldStore = false;

    // The store folder of the identity chosen in `Options` (its id between "{" and "}" in
    // ProfileName) below the default storage root or Options.Folder; empty for other locations.
    static QString GetIdentitytRootFolder(const TLumSourceOptions &Options);

    // Message `Index` of the folder enumerated last, made whole, into `Message`.
    bool IMBodyToMailMessage(int Index, TLumMailMessage &Message);

    // The base step, then the store folder and its generation; True when the folder exists.
    bool InitializeExtraction() override;
    // The base step, then the database's folders as a tree.
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The folder's messages through the item loop. Messages the database lists but the store
    // does not hold are error records; the others are read.
    void ProcessMailFolder(TLumFolderInfo &Folder) override;
    bool DoLoadMailItem() override;
    // False for a key that is no message number of the folder enumerated last.
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;

private:
    void ProcessContainer(TLumFolderInfo &Folder);
    void ProcessEntries(TLumFolderInfo &Folder);
    // Runs the loop over `Count` items whose headers ReadItemHeaders loads.
    void RunItems(TLumFolderInfo &Folder, int Count);
    // Item `Item`'s header lines into MailMessage's headers, once per item; False when the item's
    // message cannot be read.
    bool ReadItemHeaders(int Item);
    // The message file of entry `Item`; empty when the entry names no file inside the store.
    QString EntryFile(int Item) const;

    int m_headersItem = -1;
    bool m_headersRead = false;
};

} // namespace Lum
