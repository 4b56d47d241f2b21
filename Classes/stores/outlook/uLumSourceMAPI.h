#pragma once

// Sources that read mail through the mail-store layer: Outlook profiles and PST files (kinds 15
// and 16) and other users' Exchange mailboxes (kind 14). A message's key is its entry id as
// upper-case hexadecimal text.
//
// Here the layer's stores are PST files. A run that deletes messages or marks them read opens its
// store for writing when the file can be written (a Unicode PST that no other writer holds);
// otherwise the store is read as it is, and those changes are refused with an error record. No
// Exchange server can be reached from this system: the Exchange kind keeps its saved form so that
// job files load, and a run or a listing ends with an error record.

#include "uLumSourceBase.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace Lum {

class TLumMapiFolder;
class TLumMapiSession;
class TLumMapiStore;
class TLumMapiTable;

// Whether the mail-store layer has a profile file to work with.
bool IsMsOutlookInstalled();

// Entry ids as text and back; text that is not hexadecimal gives an empty entry id.
QString MapiEntryIdToText(const QByteArray &entryId);
QByteArray MapiTextToEntryId(const QString &text);

// The folder of `Store` that a folder tree's path names ("Store\Inbox\Sub", or "\Inbox\Sub"):
// the store's display name when the path begins with it and one leading "\" are dropped, and the
// rest is opened below the store's top (TLumMapiStore::OpenFolderByPath).
std::unique_ptr<TLumMapiFolder> OpenMapiFolderByPath(TLumMapiStore &Store, const QString &FolderPath);

class TLumSourceMailMAPIBase : public TLumSourceMailBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailMAPIBase, TLumSourceMailBase)

    TLumSourceMailMAPIBase();
    ~TLumSourceMailMAPIBase() override;

    // ---- Not saved ----
    // Profile file of the session; empty: the user's.
    QString ProfileFile;

    // Replaces `List` with the profile names and answers the default one.
    void LoadProfiles(QStringList &List, QString &DefaultProfile);

    // Adds the sub-folders of `Folder` below `Parent`; the special folders (calendar, contacts,
    // journal, notes, tasks, sync issues) are left out. With `TopOnly` while idle, one level is
    // listed without opening any folder.
    void CreateTreeNodes(TLumFoldersTree &Tree, TLumFolderNode *Parent, bool TopOnly,
                         const QString &MsgStoreEntryId, TLumMapiFolder &Folder, TLumMapiStore &Store);

    std::shared_ptr<TLumMapiFolder> GetDefaultDeletedItemsFolder();
    std::shared_ptr<TLumMapiFolder> GetDefaultDraftsFolder();

    bool DoLoadMailItem() override;
    bool DownloadMessage(const QString &Source, TLumMailMessage &Message) override;
    void ProcessMailFolder(TLumFolderInfo &Folder) override;

    // Makes the store whose entry id text is `MsgStoreEntryId` the current store.
    virtual bool FindMsgStore(const QString &MsgStoreEntryId);

protected:
    TLumMapiSession &Session();
    // Whether a run changes the store: it moves messages to Deleted Items, or marks the unread
    // ones it took as read.
    bool WritesToStore() const { return SourceOptions.DeleteMessages || Filters.Mail.NotReadFlag; }
    // Reads the special-folder ids from the store's Inbox; failures keep the earlier ids.
    void ReadSpecialFolderIds(TLumMapiStore &Store);
    // The store's top (IPM subtree) with `Node`'s EntryIdW, then the tree below it.
    void LoadFoldersMessageStore(TLumMapiStore &Store, TLumFoldersTree &Tree, bool TopOnly,
                                 TLumFolderNode *Node);
    // An error of folder loading: an error record, and a status event when interactive (there is
    // no message box below the forms).
    void ReportLoadError(const QString &ErrorText, bool Interactive);
    bool LoadMessage(const QByteArray &EntryId, TLumMailMessage &Message, bool AttachBefore);

    std::unique_ptr<TLumMapiSession> m_session;
    bool m_loggedOn = false;
    std::shared_ptr<TLumMapiStore> m_baseStore;
    std::shared_ptr<TLumMapiStore> m_currentStore;
    std::shared_ptr<TLumMapiFolder> m_draftsFolder;
    std::shared_ptr<TLumMapiFolder> m_deletedItemsFolder;
    // Calendar, contacts, journal, notes and tasks of the store being listed, as text.
    QStringList m_specialFolderIds;
    std::unique_ptr<TLumMapiTable> m_contents;
};

class TLumSourceMailOutlookBase : public TLumSourceMailMAPIBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailOutlookBase, TLumSourceMailMAPIBase)

    bool InitializeExtraction() override;
    void FinalizeExtraction() override;
    bool FindMsgStore(const QString &MsgStoreEntryId) override;

    // Store below `Node`, which carries the store's entry id text.
    void LoadFoldersMessageStore(TLumMapiStore &Store, TLumFoldersTree &Tree, bool TopOnly,
                                 TLumFolderNode *Node)
    {
        TLumSourceMailMAPIBase::LoadFoldersMessageStore(Store, Tree, TopOnly, Node);
    }

protected:
    // A PST file of the options, as one top-level node; empty error text on success.
    void LoadPstFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool TopOnly, QString &ErrorText);
    // The stores of the logged-on profile, one top-level node each with its mail folders below;
    // a store that cannot be opened is left out and its error becomes `ErrorText`.
    void LoadProfileFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool TopOnly,
                            QString &ErrorText);

    // Service id of a PST file the run added to the profile.
    QByteArray m_serviceId;
};

// Kind 15. Outlook automation does not exist here: the default location lists the stores of the
// profile through the layer, as kind 16 does; a PST file (custom location) is read through it too.
class TLumSourceMailOutlook : public TLumSourceMailOutlookBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailOutlook, TLumSourceMailOutlookBase)

    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    // The profile's stores with every folder below them; the session must be logged on.
    bool LoadOutlookFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, QString &ErrorText);
};

// Kind 16: the stores of the profile, or a PST file.
class TLumSourceMailOutlookMapi : public TLumSourceMailOutlookBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailOutlookMapi, TLumSourceMailOutlookBase)

    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
};

// Kind 14: another user's Exchange mailbox.
class TLumSourceMailExchange : public TLumSourceMailMAPIBase
{
public:
    LUM_ACTION_CLASS(TLumSourceMailExchange, TLumSourceMailMAPIBase)

    // The text every Exchange operation ends with here.
    static QString NoExchangeText();

    bool ExchangeLogin(const QString &ProfileName, QString &ErrorText, bool Interactive);
    bool FindMsgStore(const QString &MsgStoreEntryId) override;
    bool InitializeExtraction() override;
    bool LoadFolders(TLumFoldersTree &Tree, TLumSourceOptions &Options, bool Interactive) override;
    bool LoadMailboxes(QStringList &List, const QString &ProfileName);
};

} // namespace Lum
