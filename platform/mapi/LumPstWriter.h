#pragma once

// The messaging layer of PST writing: a message store with its folders and messages, on the node
// layer (TPstFile) and the property and table contexts of LumPst.h.
//
// Folder tables (hierarchy and contents) and folder counts change in memory and are written at
// Commit, together with the node layer's commit, so that a file never shows a message its folder's
// tables do not list. Message nodes themselves are written as they come; a contents table's new
// rows are held encoded until Commit adds them, and its older rows stay in the file.

#include "LumPst.h"

#include <QSet>

namespace Lum::Pst {

// Special node ids of a store.
constexpr quint32 NID_MESSAGE_STORE = 0x21;
constexpr quint32 NID_NAME_TO_ID_MAP = 0x61;
constexpr quint32 NID_ROOT_FOLDER = 0x122;
constexpr quint32 NID_RECIPIENT_TABLE = 0x692;
constexpr quint32 NID_ATTACHMENT_TABLE = 0x671;

class TPstWriter
{
public:
    ~TPstWriter();
    TPstWriter(const TPstWriter &) = delete;
    TPstWriter &operator=(const TPstWriter &) = delete;

    // A new Unicode PST holding an empty store: root folder, "Top of Personal Folders" with
    // "Deleted Items", and "Search Root". Raises EMapiError when the file exists or cannot be made.
    static std::unique_ptr<TPstWriter> Create(const QString &fileName, const QString &displayName);
    // An existing Unicode PST, to add to (see TPstFile::Open).
    static std::unique_ptr<TPstWriter> Open(const QString &fileName);

    TPstFile &File() { return *m_file; }
    QByteArray RecordKey() const { return m_recordKey; }
    // The store's properties, as the message-store node holds them.
    const TLumMapiPropBag &StoreProps() const { return m_storeProps; }
    // Property id (0x8000 and up) -> name.
    const QMap<quint16, TLumMapiNamedProp> &NamedProps() const { return m_named; }

    // Reading (the state as of now, uncommitted changes included).
    TLumMapiPropBag ReadFolder(quint32 nid);
    QList<quint32> SubFolders(quint32 nid);
    QList<quint32> Messages(quint32 nid);
    // A message with its recipients, attachments and named-property map; `withBodies` false leaves
    // out what a contents row does not show (bodies, recipients, attachments).
    TLumMapiMessageData ReadMessage(quint32 nid, bool withBodies = true);

    // Writing. Each raises EMapiError for a parent that is no folder of the store.
    quint32 CreateFolder(quint32 parent, const QString &containerClass, const QString &name);
    // A node id for a message not written yet (AddMessage takes it).
    quint32 NewMessageNid();
    // `nid` 0: a new one.
    quint32 AddMessage(quint32 folder, const TLumMapiMessageData &data, quint32 nid = 0);
    void ReplaceMessage(quint32 nid, const TLumMapiMessageData &data);
    void DeleteMessage(quint32 folder, quint32 nid);

    // Writes the changed tables, counts and name map and commits the file.
    void Commit();
    // Whether anything waits for Commit.
    bool HasChanges() const { return m_dirty; }
    // Bytes of written messages held in memory until Commit.
    qint64 PendingBytes() const { return m_file->PendingBytes(); }

private:
    struct TFolderState;

    explicit TPstWriter(std::unique_ptr<TPstFile> file);
    void Load();
    void CreateSkeleton(const QString &displayName);
    TFolderState &Folder(quint32 nid);
    TTable CurrentContents(quint32 nid, TFolderState &state);
    TTable &LoadContents(quint32 nid, TFolderState &state);
    quint32 FolderOfMessage(quint32 nid) const;
    TNodeContent EncodeMessage(TLumMapiMessageData data, int depth, quint32 &nextSubNode);
    TLumMapiMessageData DecodeMessage(const TNodeContent &content, bool withBodies, int depth) const;
    quint16 StoreNamedId(const TLumMapiNamedProp &name);
    void RemapNamed(TLumMapiMessageData &data);
    void WriteNameMap();
    TTableRow ContentsRow(quint32 nid, const TLumMapiPropBag &props) const;
    void WriteFolderPc(quint32 nid, TFolderState &state);
    QList<quint32> TemplateColumns(quint32 templateNid, const QList<quint32> &fallback);

    std::unique_ptr<TPstFile> m_file;
    QByteArray m_recordKey;
    TLumMapiPropBag m_storeProps;
    QMap<quint16, TLumMapiNamedProp> m_named;
    bool m_namedDirty = false;
    std::map<quint32, TFolderState> m_folders;
    QList<quint32> m_hierarchyColumns;
    QList<quint32> m_contentsColumns;
    bool m_dirty = false;
};

} // namespace Lum::Pst
