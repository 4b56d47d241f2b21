// The PST back end for writing: a store over our own PST writer, which reads what it writes.
// Changes are committed in batches and when the store is flushed or closed, so that a run that
// dies leaves the file as the last commit left it.

#include "LumMapiStore.h"
#include "LumPstWriter.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// A commit after this many changes, this many bytes of new blocks (held in memory until then) or
// this long since the last one, whichever comes first.
constexpr int kCommitEvery = 500;
// Shifting gives 32 × 1,048,576 = 33,554,432 bytes, which still fits the int the shift is done in.
constexpr qint64 kCommitAfterBytes = 32 << 20;
// No timer fires on this limit. It is checked only when a change is made, so pending changes in an
// idle store wait for the next change, a Flush or the destructor.
constexpr qint64 kCommitAfterMs = 5000;

// Node ids pass straight through to the writer, so reads see changes not committed yet. The
// exception is a new message: it has only a reserved id in m_unsaved until its first save.
class TLumPstWritableStore final : public TLumMapiStore
{
public:
    TLumPstWritableStore(std::unique_ptr<Pst::TPstWriter> writer, const QByteArray &storeEntryId,
                         const QString &displayName);
    ~TLumPstWritableStore() override;

    bool IsReadOnly() const override { return false; }
    void Flush() override;

protected:
    quint32 RootNode() const override { return Pst::NID_ROOT_FOLDER; }
    bool IsFolderNode(quint32 nid) const override;
    TLumMapiPropBag ReadFolderProps(quint32 nid) override { return m_writer->ReadFolder(nid); }
    QList<quint32> SubFolderNodes(quint32 nid) override { return m_writer->SubFolders(nid); }
    QList<quint32> MessageNodes(quint32 nid) override { return m_writer->Messages(nid); }
    TLumMapiPropBag ReadMessageRow(quint32 nid) override;
    TLumMapiMessageData ReadMessage(quint32 nid) override;

    quint32 CreateFolderNode(quint32 parent, const QString &containerClass, const QString &name) override;
    quint32 CreateMessageNode(quint32 folder, const TLumMapiMessageData &data) override;
    void SaveMessageNode(quint32 nid, const TLumMapiMessageData &data) override;
    void DeleteMessageNode(quint32 folder, quint32 nid) override;

private:
    void Changed();

    std::unique_ptr<Pst::TPstWriter> m_writer;
    // Messages created and not saved yet, with their folders: nothing is written before SaveChanges.
    QHash<quint32, quint32> m_unsaved;
    // Counts changes since the last successful commit, as Flush resets it only after Commit
    // returns.
    int m_changes = 0;
    QElapsedTimer m_sinceCommit;
};

TLumPstWritableStore::TLumPstWritableStore(std::unique_ptr<Pst::TPstWriter> writer,
                                           const QByteArray &storeEntryId, const QString &displayName)
    : m_writer(std::move(writer))
{
    m_props = m_writer->StoreProps();
    // Set after StoreProps, whose bag would otherwise overwrite it. The caller's id is kept so
    // that the store reports the id it was opened by.
    m_props.SetBytes(Mapi::PR_ENTRYID,
                     storeEntryId.isEmpty() ? QByteArray(4, '\0') + m_writer->RecordKey() : storeEntryId);
    // The name stored in the file wins, then the caller's, then the file's own: "archive.2020.pst"
    // gives "archive.2020".
    if (m_props.Text(Mapi::PR_DISPLAY_NAME).isEmpty())
        m_props.SetText(Mapi::PR_DISPLAY_NAME,
                        displayName.isEmpty() ? QFileInfo(m_writer->File().FileName()).completeBaseName()
                                              : displayName);
    m_namedProps = m_writer->NamedProps();
    m_sinceCommit.start();
}

TLumPstWritableStore::~TLumPstWritableStore()
{
    // An exception leaving a destructor would end the program, so a failed commit is swallowed
    // here.
    try {
        m_writer->Commit();
    } catch (const std::exception &) {
        // The file keeps its last commit; callers that must know flush first.
    }
}

void TLumPstWritableStore::Flush()
{
    // If this throws, the counters below keep their values, so a limit already reached makes the
    // next change try the commit again.
    m_writer->Commit();
    m_namedProps = m_writer->NamedProps();
    m_changes = 0;
    m_sinceCommit.restart();
}

void TLumPstWritableStore::Changed()
{
    // The increment stands first because || stops at the first true condition; placed later, some
    // changes would go uncounted.
    if (++m_changes >= kCommitEvery || m_writer->PendingBytes() >= kCommitAfterBytes
        || m_sinceCommit.elapsed() >= kCommitAfterMs)
        Flush();
}

bool TLumPstWritableStore::IsFolderNode(quint32 nid) const
{
    // The type is read from the id alone, so true does not mean that the folder exists.
    const quint8 type = Pst::NidType(nid);
    return type == Pst::NID_TYPE_NORMAL_FOLDER || type == Pst::NID_TYPE_SEARCH_FOLDER;
}

TLumMapiPropBag TLumPstWritableStore::ReadMessageRow(quint32 nid)
{
    return m_writer->ReadMessage(nid, false).Props;
}

TLumMapiMessageData TLumPstWritableStore::ReadMessage(quint32 nid)
{
    // The writer has no message under this id until the first save, so the read is refused here
    // with a clear error.
    if (m_unsaved.contains(nid))
        throw EMapiError(
            u"The message %1 of the store \"%2\" has not been saved."_s.arg(nid).arg(DisplayName()));
    return m_writer->ReadMessage(nid, true);
}

quint32 TLumPstWritableStore::CreateFolderNode(quint32 parent, const QString &containerClass,
                                               const QString &name)
{
    const quint32 nid = m_writer->CreateFolder(parent, containerClass, name);
    Changed();
    return nid;
}

// The data is ignored here, since SaveMessageNode is given it again.
quint32 TLumPstWritableStore::CreateMessageNode(quint32 folder, const TLumMapiMessageData &)
{
    if (!IsFolderNode(folder))
        throw EMapiError(u"The store \"%1\" has no folder %2."_s.arg(DisplayName(), QString::number(folder)));
    // The result is dropped. The call is made so that an error in reading the folder comes before
    // an id is taken.
    m_writer->ReadFolder(folder);
    const quint32 nid = m_writer->NewMessageNid();
    m_unsaved.insert(nid, folder);
    return nid;
}

void TLumPstWritableStore::SaveMessageNode(quint32 nid, const TLumMapiMessageData &data)
{
    // The first save adds the message to its folder under the reserved id; later saves of the same
    // id replace it.
    if (auto it = m_unsaved.constFind(nid); it != m_unsaved.cend()) {
        m_writer->AddMessage(it.value(), data, nid);
        // Erased only after AddMessage returns, so a save that throws leaves the message unsaved
        // and can be repeated.
        m_unsaved.erase(it);
    } else {
        m_writer->ReplaceMessage(nid, data);
    }
    Changed();
}

void TLumPstWritableStore::DeleteMessageNode(quint32 folder, quint32 nid)
{
    // A message that was never saved is simply forgotten: the writer is not called and no change
    // is counted.
    if (m_unsaved.remove(nid))
        return;
    m_writer->DeleteMessage(folder, nid);
    Changed();
}

} // namespace

std::shared_ptr<TLumMapiStore> OpenWritablePstStore(const QString &fileName, const QByteArray &storeEntryId,
                                                    const QString &displayName)
{
    // False for a folder as well as for a missing path.
    if (!QFileInfo(fileName).isFile())
        throw EMapiError(u"The PST file \"%1\" does not exist."_s.arg(fileName));
    return std::make_shared<TLumPstWritableStore>(Pst::TPstWriter::Open(fileName), storeEntryId, displayName);
}

void CreatePstFile(const QString &fileName, const QString &displayName)
{
    Pst::TPstWriter::Create(fileName, displayName);
}

} // namespace Lum
