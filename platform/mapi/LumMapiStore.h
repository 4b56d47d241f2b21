#pragma once

// Sessions, profiles, message stores and folders of the mail-store layer.
//
// A session logs on to a profile of the profile file (see TLumMapiProfiles); its message services
// are PST files. A store is shared (std::shared_ptr): folders and messages opened from it keep it
// alive. Entry ids are those a PST store gives: 4 zero flag bytes, the store's PR_RECORD_KEY (16
// bytes) and the node id (little-endian 32 bits).
//
// A store's back end answers the node-level calls below; the read-only PST reader raises
// EMapiError ("The store ... is read-only") for every write, so a writing back end only has to
// implement those.

#include "LumMapi.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace Lum {

namespace Mapi {

constexpr quint16 PR_PARENT_ENTRYID = 0x0E09;
constexpr quint16 PR_SERVICE_UID = 0x300C;
constexpr quint16 PR_SERVICE_NAME = 0x300D;
constexpr quint16 PR_DEFAULT_STORE = 0x3400;
constexpr quint16 PR_MDB_PROVIDER = 0x3414;
constexpr quint16 PR_FOLDER_TYPE = 0x3601;
constexpr quint16 PR_ADDITIONAL_REN_ENTRYIDS = 0x36D8;
constexpr quint16 PR_PST_PATH = 0x6700;
constexpr quint16 PR_LONGTERM_ENTRYID_FROM_TABLE = 0x6670;

// PR_FOLDER_TYPE values.
constexpr qint64 FOLDER_ROOT = 0;
constexpr qint64 FOLDER_GENERIC = 1;
constexpr qint64 FOLDER_SEARCH = 2;

// The message-service names of the PST providers (ANSI and Unicode files).
inline constexpr char16_t kServiceNamePst[] = u"MSPST MS";
inline constexpr char16_t kServiceNameUnicodePst[] = u"MSUPST MS";

// Folder kinds as OpenFolderByType and TLumMapiFolder::FolderType give them.
enum TMapiFolderKind : int
{
    fkGeneric = 0,
    fkInbox = 2,
    fkOutbox = 4,
    fkDeletedItems = 8,
    fkSentItems = 16,
    fkIpmSubtree = 32,
    fkContacts = 512,
    fkCalendar = 1024,
    fkJournal = 2048,
    fkNotes = 4096,
    fkTasks = 8192,
    fkDrafts = 16384,
    fkSyncIssues = 32768,
};

} // namespace Mapi

// The entry id of node `nid` in the store whose PR_RECORD_KEY is `recordKey`.
QByteArray MakeMapiEntryId(const QByteArray &recordKey, quint32 nid);
// The node id of an entry id of the store with that record key; 0 when the entry id is not one
// of that store's.
quint32 MapiEntryIdNode(const QByteArray &entryId, const QByteArray &recordKey);

class TLumMapiFolder;

// A message store. Back ends override the protected node-level calls.
class TLumMapiStore : public std::enable_shared_from_this<TLumMapiStore>
{
public:
    virtual ~TLumMapiStore();
    TLumMapiStore(const TLumMapiStore &) = delete;
    TLumMapiStore &operator=(const TLumMapiStore &) = delete;

    // The store's own properties: PR_ENTRYID, PR_RECORD_KEY, PR_DISPLAY_NAME and the entry ids of
    // its special folders (PR_IPM_SUBTREE_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID, ...).
    const TLumMapiPropBag &Props() const { return m_props; }
    QByteArray EntryId() const { return m_props.Bytes(Mapi::PR_ENTRYID); }
    QByteArray RecordKey() const { return m_props.Bytes(Mapi::PR_RECORD_KEY); }
    QString DisplayName() const { return m_props.Text(Mapi::PR_DISPLAY_NAME); }
    virtual bool IsReadOnly() const = 0;
    // Makes the changes so far durable in the store's file; raises EMapiError when that fails.
    // Writable stores also do this on their own now and then, and when closed.
    virtual void Flush() {}
    // The store's name-to-id map: property id (0x8000 and up) -> name.
    const QMap<quint16, TLumMapiNamedProp> &NamedProps() const { return m_namedProps; }

    // Each raises EMapiError when the entry id is not one of this store's or the object cannot be
    // read.
    std::unique_ptr<TLumMapiFolder> RootFolder();
    std::unique_ptr<TLumMapiFolder> OpenFolder(const QByteArray &entryId);
    // A folder by kind (Mapi::TMapiFolderKind); raises EMapiError when the store has none.
    std::unique_ptr<TLumMapiFolder> OpenFolderByType(int kind);
    // The folder reached from the store's top (the IPM subtree) through sub-folders of these
    // display names, each found as TLumMapiFolder::FindSubFolder finds it. Raises EMapiError
    // ("No folder //a/b") when one is missing.
    std::unique_ptr<TLumMapiFolder> OpenFolderByPath(const QStringList &names);
    std::unique_ptr<TLumMapiMessage> OpenMessage(const QByteArray &entryId);

    // The entry id of the folder of a kind; empty when the store has none.
    QByteArray SpecialFolderEntryId(int kind);
    // The kind of a folder, from the store's special-folder entry ids and else its container class.
    int FolderKind(const QByteArray &entryId, const TLumMapiPropBag &folderProps);

protected:
    TLumMapiStore() = default;

    friend class TLumMapiFolder;
    friend class TLumMapiStoreMessage;

    // Back-end calls, by node id. Reading ones raise EMapiError for a node that cannot be read.
    virtual quint32 RootNode() const = 0;
    virtual bool IsFolderNode(quint32 nid) const = 0;
    virtual TLumMapiPropBag ReadFolderProps(quint32 nid) = 0;
    virtual QList<quint32> SubFolderNodes(quint32 nid) = 0;
    virtual QList<quint32> MessageNodes(quint32 nid) = 0;
    // The properties a contents-table row shows: the message's own, without its bodies.
    virtual TLumMapiPropBag ReadMessageRow(quint32 nid) = 0;
    virtual TLumMapiMessageData ReadMessage(quint32 nid) = 0;

    // Writes; a read-only back end leaves these as they are.
    virtual quint32 CreateFolderNode(quint32 parent, const QString &containerClass, const QString &name);
    virtual quint32 CreateMessageNode(quint32 folder, const TLumMapiMessageData &data);
    virtual void SaveMessageNode(quint32 nid, const TLumMapiMessageData &data);
    virtual void DeleteMessageNode(quint32 folder, quint32 nid);

    [[noreturn]] void RaiseReadOnly() const;

    TLumMapiPropBag m_props;
    QMap<quint16, TLumMapiNamedProp> m_namedProps;

private:
    std::unique_ptr<TLumMapiFolder> MakeFolder(quint32 nid);
    quint32 NodeOf(const QByteArray &entryId) const;
    QByteArray FolderByContainerClass(const QString &containerClass);
    void ReadSpecialFolders();

    bool m_specialRead = false;
    QMap<int, QByteArray> m_special;
};

// A folder of a store.
class TLumMapiFolder
{
public:
    TLumMapiFolder(std::shared_ptr<TLumMapiStore> store, quint32 nid, TLumMapiPropBag props);

    // PR_ENTRYID, PR_DISPLAY_NAME, PR_CONTAINER_CLASS, PR_CONTENT_COUNT, PR_CONTENT_UNREAD,
    // PR_SUBFOLDERS, PR_FOLDER_TYPE and what else the folder holds.
    const TLumMapiPropBag &Props() const { return m_props; }
    QByteArray EntryId() const { return m_props.Bytes(Mapi::PR_ENTRYID); }
    QString DisplayName() const { return m_props.Text(Mapi::PR_DISPLAY_NAME); }
    int FolderType() const;
    int MessageCount() const { return int(m_props.Int(Mapi::PR_CONTENT_COUNT)); }
    const std::shared_ptr<TLumMapiStore> &Store() const { return m_store; }

    // One row per sub-folder with its properties, PR_ENTRYID and PR_LONGTERM_ENTRYID_FROM_TABLE.
    TLumMapiTable HierarchyTable();
    // One row per message with its properties (bodies left out) and PR_ENTRYID. A message that
    // cannot be read still has its row, holding PR_ENTRYID only. The messages are those the folder
    // holds when the table is made; each row is read when the walk reaches it.
    TLumMapiTable ContentsTable();
    std::vector<std::unique_ptr<TLumMapiFolder>> OpenSubFolders();
    // The sub-folder whose display name is `name`, compared with its case; of siblings sharing
    // the name, the one of the lowest node id (the first made, and the first a PST file lists).
    // A sub-folder that cannot be read is passed over. nullptr when there is none.
    std::unique_ptr<TLumMapiFolder> FindSubFolder(const QString &name);
    std::unique_ptr<TLumMapiMessage> OpenMessage(const QByteArray &entryId);

    std::unique_ptr<TLumMapiFolder> CreateFolder(const QString &containerClass, const QString &name);
    std::unique_ptr<TLumMapiMessage> CreateMessage(const QString &messageClass);
    void DeleteMessage(const QByteArray &entryId);

private:
    std::shared_ptr<TLumMapiStore> m_store;
    quint32 m_nid;
    TLumMapiPropBag m_props;
};

// A message read from a store; SaveChanges writes it back through the store (which raises when
// the store is read-only).
class TLumMapiStoreMessage : public TLumMapiMessage
{
public:
    TLumMapiStoreMessage(std::shared_ptr<TLumMapiStore> store, quint32 nid, TLumMapiMessageData data);
    void SaveChanges() override;

private:
    std::shared_ptr<TLumMapiStore> m_store;
    quint32 m_nid;
};

// One message service of a profile: a PST file.
struct TLumMapiService
{
    QByteArray Uid; // PR_SERVICE_UID, 16 bytes
    QString Name; // PR_SERVICE_NAME: kServiceNamePst or kServiceNameUnicodePst
    QString DisplayName; // PR_DISPLAY_NAME
    QString PstPath; // PR_PST_PATH
};

struct TLumMapiProfile
{
    QString Name;
    QList<TLumMapiService> Services;
};

// The profile file: a JSON file in the suite's settings folder, private to the user (0600).
class TLumMapiProfiles
{
public:
    // The profile file of the user's settings folder.
    static QString DefaultFileName();

    // Reads `fileName`; a missing file gives no profiles. Raises EMapiError for a file that cannot
    // be read or is not a profile file.
    static TLumMapiProfiles Load(const QString &fileName);
    // Writes the file whole (QSaveFile) with mode 0600; raises EMapiError on failure.
    void Save(const QString &fileName) const;

    // The default profile's name: the file's choice, else "Outlook".
    QString DefaultProfile;
    QList<TLumMapiProfile> Profiles;

    // The profile of a name (case-insensitive, as profile names are); nullptr when missing.
    TLumMapiProfile *Find(const QString &name);
};

// A session on one profile. Not shared between threads.
class TLumMapiSession
{
public:
    // `profileFile` empty: TLumMapiProfiles::DefaultFileName().
    explicit TLumMapiSession(QString profileFile = QString());
    ~TLumMapiSession();
    TLumMapiSession(const TLumMapiSession &) = delete;
    TLumMapiSession &operator=(const TLumMapiSession &) = delete;

    // Whether the layer is present (always here).
    static bool IsMapiInstalled() { return true; }

    // Logs on to a profile (empty: the default profile). The default profile exists even before
    // anything is written to the file; another name must be in the file, else EMapiError. There
    // is no log-on dialog here: `interactive` changes nothing.
    void Logon(const QString &profileName, bool interactive);
    void Logoff();
    bool IsLoggedOn() const { return m_loggedOn; }
    QString ProfileName() const { return m_profile.Name; }

    // Names of the profiles of the file (the default one included), and the default's name.
    QStringList Profiles() const;
    QString DefaultProfile() const;

    // The stores of the profile: PR_ENTRYID, PR_DISPLAY_NAME, PR_SERVICE_UID, PR_DEFAULT_STORE.
    TLumMapiTable MsgStoresTable() const;
    // `writable`: opened for adding and changing (the file must be a Unicode PST that can be
    // written); else read-only.
    std::shared_ptr<TLumMapiStore> OpenMsgStore(const QByteArray &entryId, bool writable = false);
    // The store of the profile's first service.
    std::shared_ptr<TLumMapiStore> OpenDefaultMsgStore(bool writable = false);

    // Administration of the profile's services.
    // PR_SERVICE_UID, PR_SERVICE_NAME, PR_DISPLAY_NAME per service.
    TLumMapiTable MsgServiceTable() const;
    // PR_SERVICE_UID, PR_SERVICE_NAME, PR_DISPLAY_NAME, PR_PST_PATH and the store's PR_ENTRYID.
    TLumMapiPropBag OpenProviderProfileSection(const QByteArray &serviceUid) const;
    // Adds an existing PST file as a service of the profile, saved in the profile file at once;
    // returns the new PR_SERVICE_UID. Raises EMapiError when the file is missing or no PST file.
    QByteArray AddPstFile(const QString &fileName, const QString &displayName);
    void DeleteMsgService(const QByteArray &serviceUid);

private:
    void CheckLoggedOn() const;
    const TLumMapiService *FindService(const QByteArray &serviceUid) const;
    void SaveProfile();

    QString m_profileFile;
    bool m_loggedOn = false;
    TLumMapiProfile m_profile;
    // Stores open for writing, by entry id.
    std::map<QByteArray, std::weak_ptr<TLumMapiStore>> m_writable;
};

// The entry id of the store of a service, as the stores table gives it.
QByteArray MapiStoreEntryId(const QByteArray &serviceUid);

// Opens a PST file read-only (ANSI or Unicode) as a store with that entry id. The store keeps the
// display name the file holds; `displayName` (else the file's base name) stands in when it holds
// none. Raises EMapiError with the file's name when it cannot be opened.
std::shared_ptr<TLumMapiStore> OpenPstStore(const QString &fileName, const QByteArray &storeEntryId = {},
                                            const QString &displayName = {});
// Opens a Unicode PST file for adding and changing; the same otherwise.
std::shared_ptr<TLumMapiStore> OpenWritablePstStore(const QString &fileName,
                                                    const QByteArray &storeEntryId = {},
                                                    const QString &displayName = {});
// Creates a new PST file holding an empty store (root folder, "Top of Personal Folders" with
// "Deleted Items", "Search Root"); raises EMapiError when the file exists or cannot be made.
void CreatePstFile(const QString &fileName, const QString &displayName = {});

} // namespace Lum
