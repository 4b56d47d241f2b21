#pragma once

// Targets that write messages into a folder of a store of the mail-store layer: an Outlook
// profile's store (kinds 59 and 60) or another user's Exchange mailbox (kind 58). A message
// already in the destination folder (same sender address, subject, Message-ID and submit second)
// is skipped; with DeleteDuplicatedMessages the extra copies found there go to Deleted Items.
//
// A folder whose store or destination cannot be opened is not ready: each of its messages is an
// error record and nothing is written anywhere. No Exchange server can be reached from this
// system: the Exchange kind keeps its saved form so that job files load, and every message of
// its runs is an error record.

#include "uLumTargetBase.h"

#include <QByteArray>

#include <memory>

namespace Lum {

class TLumHeaders;
class TLumMapiFolder;
class TLumMapiSession;
class TLumMapiStore;

class TLumTargetMailMAPIBase : public TLumTargetMailBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailMAPIBase, TLumTargetMailBase)

    TLumTargetMailMAPIBase();
    ~TLumTargetMailMAPIBase() override;

    // ---- Saved, after the mail-target base's ----
    // The extra copies of a message present more than once go to Deleted Items.
    bool DeleteDuplicatedMessages = false;
    // Remote images are embedded in the messages written.
    bool IncludeImagesInTarget = false;
    // Kept and copied; the log-on does not use it.
    QString Password;
    // Profile to log on to; empty: the default one.
    QString ProfileName;
    // sfsDontCreateSubFolders: the root folder; sfsLikeEmailSourceFolders: the source tree
    // rebuilt below the root folder; other values: the source folder's own entry id, which must
    // name a folder of the target store.
    TSFSubFolderStructure SubFolderStructure = TSFSubFolderStructure::sfsLikeEmailSourceFolders;
    // The destination: its MsgStoreEntryIdW, MsgStoreName, EntryIdW and FolderPath are used.
    TLumFolderInfo TargetRootFolder;

    // ---- Not saved ----
    // Profile file of the session; empty: the user's.
    QString ProfileFile;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionBase &Source) override;

    // Opens the store, the destination folder (creating the folders it needs) and reads what the
    // folder holds into the duplicate index and TargetUniqueIds. Never raises: a failure leaves
    // the folder not ready with one error record.
    void InitializeFolder(const TLumFolderInfo &FolderInfo) override;
    // Writes the message unless the destination holds it; never raises (see the .cpp).
    void ProcessMessage(const TLumMailMessage &Message) override;
    void FinalizeFolder() override;
    // Closes the store, so that the file is whole and free for others once the run ends.
    void FinalizeExtractProcess() override;

    // Makes the store of a display name (any letter case) the open one; false when none has it.
    virtual bool SearchMessageStoreByName(const QString &Name) = 0;

    // Whether the open folder can take messages, and why not.
    bool FolderReady() const { return m_folderReady; }
    const QString &FolderError() const { return m_folderError; }

protected:
    // Opens the store to write to into m_store; false (or an exception) when there is none.
    virtual bool OpenMessageStore() = 0;

    TLumMapiSession &Session();
    // The log-on of a run; a failure is one error record and leaves m_loggedOn false.
    void ReportLogonError(const QString &ErrorText);

    std::unique_ptr<TLumMapiSession> m_session;
    bool m_loggedOn = false;
    // Why the log-on of this run failed; empty when it did not.
    QString m_logonError;
    std::shared_ptr<TLumMapiStore> m_store;

private:
    struct TDuplicateIndex;

    std::unique_ptr<TLumMapiFolder> OpenRootFolder();
    QByteArray DestinationEntryId(TLumMapiFolder &Root);
    void ReadDestination();
    void MoveToDeletedItems(const QList<QByteArray> &EntryIds, const TLumHeaders &Headers);
    // Counts the outcome in the log; an error is a record naming the message.
    void RecordStatus(TSaveStatus Status, const TLumHeaders &Headers, const QString &Error = {},
                      const QString &Description = {});

    std::unique_ptr<TLumMapiFolder> m_destination;
    std::unique_ptr<TDuplicateIndex> m_duplicates;
    bool m_folderReady = false;
    QString m_folderError;
};

// Kind 59: a store of an Outlook profile.
class TLumTargetMailOutlook : public TLumTargetMailMAPIBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailOutlook, TLumTargetMailMAPIBase)

    // Logs on to ProfileName.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    bool SearchMessageStoreByName(const QString &Name) override;

protected:
    // The store of TargetRootFolder's MsgStoreEntryIdW, else of its MsgStoreName, else the
    // profile's default store.
    bool OpenMessageStore() override;
};

// Kind 60: the same as kind 59.
class TLumTargetMailOutlookMapi : public TLumTargetMailOutlook
{
public:
    LUM_ACTION_CLASS(TLumTargetMailOutlookMapi, TLumTargetMailOutlook)
};

// Kind 58: another user's Exchange mailbox.
class TLumTargetMailExchange : public TLumTargetMailMAPIBase
{
public:
    LUM_ACTION_CLASS(TLumTargetMailExchange, TLumTargetMailMAPIBase)

    // ---- Saved, after the MAPI target's ----
    bool AdminPrivilege = false;
    // The mailbox's distinguished name; empty: found from TargetRootFolder.MsgStoreName.
    QString MailboxDN;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionBase &Source) override;

    // Never logs on here; the reason is the run's one error record.
    void InitializeExtractProcess(TLumFoldersTree &FoldersTree) override;
    bool SearchMessageStoreByName(const QString &Name) override;

protected:
    bool OpenMessageStore() override;
};

} // namespace Lum
