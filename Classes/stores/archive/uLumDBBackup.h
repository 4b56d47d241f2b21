#pragma once

// The index of a local backup archive: the SQLite file "EmailBackup.db3" in the archive folder,
// with the header fields and addresses of every archived message, the source folders they came
// from and which messages each folder holds. Other programs of the suite read the file, so its
// tables and indexes are made by the statements of SchemaSQL, word for word.
//
// Writes are grouped: additions join one open batch transaction (WAL journal), which Flush
// commits; the owner flushes when BatchDue says so (kBatchMessages messages or kBatchMilliseconds).
// Each message is added inside a savepoint of its own, so a failing one leaves no row of it and
// the batch's other messages stay. Before a batch is committed the archive folder's files are
// made durable, so a committed row never names a file a crash could lose. Lookups see the open
// batch.
//
// Used on one thread; dates are stored as Julian day numbers in GMT.

#include "uLumSQLite.h"
#include "uLumSubsDates.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

namespace Lum {

class TLumFolderInfo;
class TLumFoldersTree;
class TLumMailMessage;

class TLumDBBackup
{
public:
    // "EmailBackup.db3".
    static const QString DatabaseName;
    // The statements that make a new index, in the order they run.
    static const QStringList SchemaSQL;
    static constexpr int kBatchMessages = 500;
    static constexpr int kBatchMilliseconds = 3000;

    TLumDBBackup() = default;
    // Commits the open batch (a failure loses it without a report) and closes the file.
    ~TLumDBBackup();
    TLumDBBackup(const TLumDBBackup &) = delete;
    TLumDBBackup &operator=(const TLumDBBackup &) = delete;

    // Opens the index of the archive folder `Folder`, creating it with its tables when missing; an
    // index opened before is committed and closed first. True when it is ready for use. The file
    // takes its name only once its tables are in it. Never raises.
    bool CreateDatabase(const QString &Folder);

    // The steps of CreateDatabase. OpenDatabase raises ESQLiteError; CloseDatabase commits
    // quietly, finalizes the statements and closes, and never raises.
    void OpenDatabase();
    void CloseDatabase() noexcept;
    // The schema in an open, empty database.
    void CreateTables();
    void PrepareQueries();

    // Whether MSG holds a row with the id, the open batch included. Raises ESQLiteError.
    bool ExistMessageInDB(const QString &UniqueId);
    // Indexes a message archived from the source folder `Folder` (whose FolderId is the archive's
    // folder id, 0 for none). False when its unique id is indexed already (nothing is done).
    // Raises ESQLiteError when indexing fails; none of the message's rows are then kept.
    bool AddMessageToDB(const TLumMailMessage &Message, const TLumFolderInfo &Folder);
    // The archive's folder id of a source folder, adding it and its missing ancestors (from
    // ParentsList). Raises ESQLiteError.
    int AddFolderToDB(const TLumFolderInfo &Folder);
    // Inserts one FOLDER row and gives its row id. Raises ESQLiteError.
    int AddNewFolder(const QString &Path, const QString &Name, int ParentId);

    // Clears `Tree` and adds one top-level node per FOLDER row (FolderId, FolderName,
    // FolderPathClean = folder_path, ParentFolderId); the caller hangs them below their parents.
    void LoadFolders(TLumFoldersTree &Tree);
    // Clears `Lines` and adds "unique_id=msg_from" per message of the folder.
    void LoadFolderUIDs(int FolderId, QStringList &Lines);
    // The MSG row of a unique id: SubmitDate in local time, Importance when the column is not 0,
    // Size 0 when NULL. False when there is none (the outputs stay as they were).
    bool GetMessageFields(const QString &UniqueId, QString &From, QString &ToList, QString &CcList,
                          QString &Subject, QString &AttachList, TDateTime &SubmitDate, bool &Importance,
                          qint64 &Size);

    // Makes the archive's files durable and commits the open batch; nothing without one. Raises
    // ESQLiteError when the commit fails (the batch is then lost).
    void Flush();
    // Messages added to the open batch.
    int PendingMessages() const { return m_pending; }
    // The open batch is big or old enough to be committed.
    bool BatchDue() const
    {
        return m_inBatch && (m_pending >= kBatchMessages || m_batchAge.elapsed() >= kBatchMilliseconds);
    }

    bool Error() const { return m_error; }
    bool IsOpen() const { return m_db.IsOpen() && m_messageById.IsPrepared(); }
    // The index file of the last CreateDatabase.
    const QString &FileName() const { return m_fileName; }

private:
    void CreateFile();
    void BeginBatch();
    // The id of the address in EMAIL, adding it when missing.
    qint64 AddressId(const QString &address);
    void LinkAddress(qint64 msgId, const QString &address, int type);

    bool m_error = false;
    bool m_inBatch = false;
    int m_pending = 0;
    QElapsedTimer m_batchAge;
    QString m_folder;
    QString m_fileName;
    TLumSQLiteDatabase m_db;
    TLumSQLiteStatement m_messageById;
    TLumSQLiteStatement m_messageFields;
    TLumSQLiteStatement m_folderMessages;
    TLumSQLiteStatement m_addressByText;
    TLumSQLiteStatement m_addressLink;
    TLumSQLiteStatement m_folderByPath;
    TLumSQLiteStatement m_folderLink;
};

} // namespace Lum
