/*
 * Records archived messages, their addresses and their folders in SQLite and reads them back.
 * CreateDatabase comes first, because the other methods use the connection and the lookup
 * statements it prepares. For each source folder AddFolderToDB gives the id that AddMessageToDB
 * expects in Folder.FolderId. AddMessageToDB opens a batch when none is open, and Flush or
 * CloseDatabase commits it. AddFolderToDB opens none: its rows join a batch that is already open
 * and otherwise commit one by one.
 */
#include "uLumDBBackup.h"

#include "uLumFoldersTree.h"
#include "uLumMailMessage.h"
#include "uLumSourceLogDB.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace Lum {

const QString TLumDBBackup::DatabaseName = u"EmailBackup.db3"_s;

// Run only for a new file, so a changed statement does not reach existing archives. An INTEGER
// primary key is SQLite's row id, which is why the inserts omit msg_id, email_id and folder_id and
// read them from LastInsertRowId. The indexes on unique_id, address and folder path are not
// unique: the lookups made before each insert are what keeps duplicates out.
const QStringList TLumDBBackup::SchemaSQL = {
    u"CREATE TABLE \"MSG\" (    \"msg_id\" INTEGER NOT NULL,    \"unique_id\" TEXT,    \"submit_date\" REAL,    \"msg_from\" TEXT,    \"tolist\" TEXT,    \"cclist\" TEXT,    \"subject\" TEXT,    \"importance\" INTEGER,    \"attachlist\" TEXT,    \"size\" INTEGER,    \"words\" TEXT,    PRIMARY KEY (\"msg_id\"));"_s,
    u"CREATE INDEX \"IDX_MSG_unique_id\" ON \"MSG\" (\"unique_id\");"_s,
    u"CREATE INDEX \"IDX_MSG_words\" ON \"MSG\" (\"words\");"_s,
    u"CREATE INDEX \"IDX_MSG_delivery_date\" ON \"MSG\" (\"submit_date\");"_s,
    u"CREATE INDEX \"IDX_MSG_from\" ON \"MSG\" (\"msg_from\");"_s,
    u"CREATE INDEX \"IDX_MSG_tolist\" ON \"MSG\" (\"tolist\");"_s,
    u"CREATE INDEX \"IDX_MSG_subject\" ON \"MSG\" (\"subject\");"_s,
    u"CREATE TABLE \"EMAIL\" (    \"email_id\" INTEGER NOT NULL,    \"address\" TEXT NOT NULL,    PRIMARY KEY (\"email_id\"));"_s,
    u"CREATE INDEX \"IDX_EMAIL_address\" ON \"EMAIL\" (\"address\");"_s,
    u"CREATE TABLE \"MSG_EMAIL\" (    \"msg_id\" INTEGER NOT NULL,    \"email_id\" INTEGER NOT NULL,    \"type\" INTEGER,    PRIMARY KEY (\"msg_id\", \"email_id\"));"_s,
    u"CREATE INDEX \"IDX_MSG_EMAIL_msg_id\" ON \"MSG_EMAIL\" (\"msg_id\");"_s,
    u"CREATE INDEX \"IDX_MSG_EMAIL_email_id\" ON \"MSG_EMAIL\" (\"email_id\");"_s,
    u"CREATE INDEX \"IDX_MSG_EMAIL_type\" ON \"MSG_EMAIL\" (\"type\");"_s,
    u"CREATE TABLE \"FOLDER\" (    \"folder_id\" INTEGER NOT NULL,    \"folder_name\" TEXT,    \"folder_path\" TEXT,    \"folder_sup_id\" INTEGER,    PRIMARY KEY (\"folder_id\"));"_s,
    u"CREATE INDEX \"IDX_FOLDER_1\" ON \"FOLDER\" (\"folder_path\",\"folder_name\");"_s,
    u"CREATE TABLE \"FOLDER_MSG\" (    \"folder_id\" INTEGER NOT NULL,    \"msg_id\" INTEGER NOT NULL,    PRIMARY KEY (\"folder_id\", \"msg_id\"));"_s,
};

namespace {

const QString kInsertMessageSQL
    = u"INSERT INTO MSG (unique_id, submit_date, msg_from, tolist, cclist, subject, "
      "importance, attachlist, words) VALUES (?,?,?,?,?,?,?,?,?)"_s;
const QString kInsertAddressSQL = u"INSERT INTO EMAIL (address) VALUES (?)"_s;
const QString kInsertAddressLinkSQL = u"INSERT INTO MSG_EMAIL (msg_id, email_id, type) VALUES (?,?,?)"_s;
const QString kInsertFolderSQL
    = u"INSERT INTO FOLDER (folder_path, folder_name, folder_sup_id) VALUES (?,?,?)"_s;
const QString kInsertFolderLinkSQL = u"INSERT INTO FOLDER_MSG (folder_id, msg_id) VALUES (?,?)"_s;
// LoadFolders reads the columns by position, so it depends on their order in the table: id, name,
// path, parent. kInsertFolderSQL names path before name.
const QString kAllFoldersSQL = u"SELECT * FROM folder"_s;

double ToJulian(TDateTime gmt)
{
    return DateTimeToJulianDay(gmt);
}

// Julian days begin at noon, hence the half in the offset. For example 2451545.0, noon on 1
// January 2000, gives 36526.5: 36526 whole days and half a day.
TDateTime FromJulian(double julian)
{
    return julian - 2415018.5;
}

// Every file written into the archive folder so far reaches the disk.
void SyncFolder(const QString &folder)
{
    // syncfs works on the whole file system that holds the descriptor, so opening the folder is
    // enough and the files need not be synced one by one. Unrelated data waiting on the same file
    // system is written too.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::syncfs(fd);
    ::close(fd);
}

} // namespace

TLumDBBackup::~TLumDBBackup()
{
    CloseDatabase();
}

bool TLumDBBackup::CreateDatabase(const QString &Folder)
{
    // Must come before m_folder changes: closing flushes the old batch, and Flush syncs the folder
    // named by m_folder.
    CloseDatabase();
    m_error = false;
    m_folder = QDir::cleanPath(Folder);
    m_fileName = m_folder + u'/' + DatabaseName;
    if (!QFileInfo::exists(m_fileName)) {
        try {
            CreateFile();
        } catch (const ELumError &) {
            m_error = true;
            return false;
        }
    }
    try {
        OpenDatabase();
        PrepareQueries();
    } catch (const ELumError &) {
        m_error = true;
        // A failure in PrepareQueries leaves the file open with some statements ready; closing
        // here makes IsOpen false again.
        CloseDatabase();
        return false;
    }
    return true;
}

// The index takes its name only when whole: a crash while it is made leaves no index that every
// later run would fail to open. Owner only from the start: the index lists every archived message,
// which may sit in password-protected ZIP files.
void TLumDBBackup::CreateFile()
{
    CreateDatabaseFile(m_fileName, SchemaSQL, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TLumDBBackup::OpenDatabase()
{
    OpenOwnerOnlyDatabase(m_db, m_fileName);
}

void TLumDBBackup::CreateTables()
{
    // The order matters, since each index needs its table. The statements have no IF NOT EXISTS,
    // so a second run on the same database fails.
    for (const QString &statement : SchemaSQL)
        m_db.Exec(statement);
}

void TLumDBBackup::PrepareQueries()
{
    // Only the lookups are kept prepared for the life of the connection; the inserts are prepared
    // at each use. Table names in lower case work because SQLite ignores their case.
    m_messageById = m_db.Prepare(u"SELECT msg_id FROM MSG WHERE (unique_id = ?)"_s);
    m_messageFields = m_db.Prepare(u"SELECT submit_date,msg_from, tolist, cclist, subject, importance, "
                                   "attachlist, size FROM MSG WHERE (unique_id = ?)"_s);
    // With the outer join, a link whose message row is missing still yields a row, with NULL in
    // both columns.
    m_folderMessages
        = m_db.Prepare(u"SELECT M.unique_id, M.msg_from FROM FOLDER_MSG AS F LEFT OUTER JOIN MSG AS "
                       "M ON F.msg_id = M.msg_id WHERE (F.folder_id = ?)"_s);
    m_addressByText = m_db.Prepare(u"SELECT email_id FROM email WHERE (address = ?)"_s);
    m_addressLink = m_db.Prepare(u"SELECT * FROM msg_email WHERE (msg_id = ?) AND (email_id = ?)"_s);
    m_folderByPath
        = m_db.Prepare(u"SELECT folder_id FROM folder WHERE (folder_path = ?) AND (folder_name = ?)"_s);
    m_folderLink = m_db.Prepare(u"SELECT * FROM folder_msg WHERE (folder_id = ?) AND (msg_id = ?)"_s);
}

void TLumDBBackup::CloseDatabase() noexcept
{
    if (m_db.IsOpen() && m_inBatch) {
        try {
            Flush();
        } catch (const ESQLiteError &) {}
    }
    m_inBatch = false;
    m_pending = 0;
    // Statements go before the connection, because SQLite does not fully release a connection
    // while statements on it remain.
    for (TLumSQLiteStatement *statement : {&m_messageById, &m_messageFields, &m_folderMessages,
                                           &m_addressByText, &m_addressLink, &m_folderByPath, &m_folderLink})
        statement->Finalize();
    m_db.Close();
}

void TLumDBBackup::BeginBatch()
{
    if (m_inBatch)
        return;
    // IMMEDIATE takes the write lock now, so a competing writer is met here and not halfway
    // through a message. The flag is set only afterwards, so a failed BEGIN leaves no batch marked
    // as open.
    m_db.Exec(u"BEGIN IMMEDIATE"_s);
    m_inBatch = true;
    m_pending = 0;
    // The age counts from the start of the batch and later messages do not renew it, so even a
    // single message is due after 3000 ms.
    m_batchAge.start();
}

void TLumDBBackup::Flush()
{
    if (!m_inBatch)
        return;
    // The batch names files: they reach the disk before the rows that name them.
    if (m_pending > 0)
        SyncFolder(m_folder);
    // Cleared before the COMMIT, so that the next message starts a new batch whether or not the
    // commit succeeds.
    m_inBatch = false;
    m_pending = 0;
    try {
        m_db.Exec(u"COMMIT"_s);
    } catch (const ESQLiteError &) {
        // A COMMIT that fails because the database is busy leaves the transaction open, and the
        // next BEGIN would then fail. An error of the ROLLBACK is dropped so that the caller gets
        // the one from the COMMIT.
        try {
            m_db.Exec(u"ROLLBACK"_s);
        } catch (const ESQLiteError &) {
            // A full disk or an I/O error may have ended the transaction already.
        }
        throw;
    }
}

bool TLumDBBackup::ExistMessageInDB(const QString &UniqueId)
{
    // The reset at the end of the scope is needed on each path: SQLite refuses new bindings on a
    // statement that has been stepped and not reset. Parameters count from 1, columns from 0.
    TLumResetOnExit reset(m_messageById);
    m_messageById.BindText(1, UniqueId);
    return m_messageById.Step();
}

// The comparison is exact, as SQLite does by default, so two spellings that differ only in case
// get two rows.
qint64 TLumDBBackup::AddressId(const QString &address)
{
    {
        TLumResetOnExit reset(m_addressByText);
        m_addressByText.BindText(1, address);
        if (m_addressByText.Step())
            return m_addressByText.ColumnInt64(0);
    }
    TLumSQLiteStatement insert = m_db.Prepare(kInsertAddressSQL);
    insert.BindText(1, address);
    insert.Step();
    return m_db.LastInsertRowId();
}

void TLumDBBackup::LinkAddress(qint64 msgId, const QString &address, int type)
{
    if (address.isEmpty())
        return;
    const qint64 emailId = AddressId(address);
    {
        // The key of MSG_EMAIL is message and address without the type, so a second insert of the
        // pair would fail and undo the whole message. A sender who is also in the To list keeps
        // type 0 and gets no row of type 1.
        TLumResetOnExit reset(m_addressLink);
        m_addressLink.BindInt64(1, msgId);
        m_addressLink.BindInt64(2, emailId);
        if (m_addressLink.Step())
            return; // the first type wins
    }
    TLumSQLiteStatement insert = m_db.Prepare(kInsertAddressLinkSQL);
    insert.BindInt64(1, msgId);
    insert.BindInt64(2, emailId);
    insert.BindInt64(3, type);
    insert.Step();
}

bool TLumDBBackup::AddMessageToDB(const TLumMailMessage &Message, const TLumFolderInfo &Folder)
{
    const TLumHeaders &headers = Message.Headers;
    const QString uniqueId = headers.UniqueId();
    // Checked before BeginBatch, so a run that meets only known messages opens no transaction.
    if (ExistMessageInDB(uniqueId))
        return false;

    BeginBatch();
    // Has to follow BEGIN: a savepoint made outside a transaction starts one itself, and its
    // RELEASE would commit.
    m_db.Exec(u"SAVEPOINT archive_message"_s);
    try {
        TLumSQLiteStatement insert = m_db.Prepare(kInsertMessageSQL);
        insert.BindText(1, uniqueId);
        insert.BindDouble(2, ToJulian(headers.SubmitDate.GmtDate));
        insert.BindText(3, headers.From.EmailAddress());
        insert.BindText(4, headers.ToList.EmailAddressComma());
        insert.BindText(5, headers.CCList.EmailAddressComma());
        insert.BindText(6, headers.Subject);
        // Only high priority is kept; normal and low both become 0.
        insert.BindInt64(7, headers.Priority == TMessagePriority::mpriHigh ? 1 : 0);
        insert.BindText(8, Message.Attachments.FileNamesDotComma());
        insert.BindText(9, Message.Words.join(u"\r\n"_s));
        insert.Step();
        // Read before the addresses are linked, because their inserts change the last row id.
        const qint64 msgId = m_db.LastInsertRowId();
        if (msgId > 0) {
            // The sender goes first, then To (1), then CC (2); this order decides which type an
            // address keeps when it occurs more than once.
            LinkAddress(msgId, headers.From.Address(), 0);
            for (int i = 0; i < headers.ToList.Count(); ++i)
                LinkAddress(msgId, headers.ToList.Items(i).Address(), 1);
            for (int i = 0; i < headers.CCList.Count(); ++i)
                LinkAddress(msgId, headers.CCList.Items(i).Address(), 2);
            if (Folder.FolderId > 0) {
                bool linked = false;
                {
                    TLumResetOnExit reset(m_folderLink);
                    m_folderLink.BindInt64(1, Folder.FolderId);
                    m_folderLink.BindInt64(2, msgId);
                    linked = m_folderLink.Step();
                }
                // The pair is the table's primary key, so inserting a link that exists would fail
                // and take the message with it.
                if (!linked) {
                    TLumSQLiteStatement link = m_db.Prepare(kInsertFolderLinkSQL);
                    link.BindInt64(1, Folder.FolderId);
                    link.BindInt64(2, msgId);
                    link.Step();
                }
            }
        }
        m_db.Exec(u"RELEASE archive_message"_s);
    } catch (const ESQLiteError &) {
        // Some errors (a full disk, an I/O error) end the whole transaction by themselves.
        if (sqlite3_get_autocommit(m_db.Handle())) {
            // Autocommit being on means that the transaction is gone, and with it the batch's
            // earlier messages. Clearing the flag lets the next message begin a new one.
            m_inBatch = false;
            m_pending = 0;
        } else {
            try {
                // ROLLBACK TO undoes the message's rows but leaves the savepoint in place; RELEASE
                // removes it, and the batch goes on with its earlier messages.
                m_db.Exec(u"ROLLBACK TO archive_message"_s);
                m_db.Exec(u"RELEASE archive_message"_s);
            } catch (const ESQLiteError &) {}
        }
        throw;
    }
    ++m_pending;
    return true;
}

// Walks down from the top and adds what is missing. For ParentsList Mail, Work, 2020 it looks up
// Mail under the empty path, Work under \Mail, and then GetFolderName() under \Mail\Work. The loop
// leaves out the last entry. 0 can stand for not found because the row ids SQLite assigns start at
// 1.
int TLumDBBackup::AddFolderToDB(const TLumFolderInfo &Folder)
{
    const auto find = [this](const QString &path, const QString &name) -> int {
        TLumResetOnExit reset(m_folderByPath);
        m_folderByPath.BindText(1, path);
        m_folderByPath.BindText(2, name);
        return m_folderByPath.Step() ? int(m_folderByPath.ColumnInt64(0)) : 0;
    };
    QString path;
    int parentId = 0;
    int id = 0;
    const QStringList &names = Folder.ParentsList;
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        id = find(path, names[i]);
        if (id == 0)
            id = AddNewFolder(path, names[i], parentId);
        // The backslash is part of the stored path on every platform; with another separator
        // existing folders would not be found and would be added again.
        path += u'\\' + names[i];
        parentId = id;
    }
    const QString name = Folder.GetFolderName();
    const int found = find(path, name);
    // Here id is that of the nearest ancestor, or 0 for a folder at the top.
    return found != 0 ? found : AddNewFolder(path, name, id);
}

// Does not look for an existing row; AddFolderToDB does that first.
int TLumDBBackup::AddNewFolder(const QString &Path, const QString &Name, int ParentId)
{
    TLumSQLiteStatement insert = m_db.Prepare(kInsertFolderSQL);
    insert.BindText(1, Path);
    insert.BindText(2, Name);
    insert.BindInt64(3, ParentId);
    insert.Step();
    return int(m_db.LastInsertRowId());
}

void TLumDBBackup::LoadFolders(TLumFoldersTree &Tree)
{
    Tree.Clear();
    TLumSQLiteStatement all = m_db.Prepare(kAllFoldersSQL);
    while (all.Step()) {
        // Rows are read in no set order, so a parent may not have been seen yet when its child
        // arrives.
        TLumFolderInfo &info = Tree.AddChild(nullptr)->Info();
        info.FolderId = int(all.ColumnInt64(0));
        info.SetFolderName(all.ColumnText(1));
        info.FolderPathClean = all.ColumnText(2);
        info.ParentFolderId = int(all.ColumnInt64(3));
    }
}

void TLumDBBackup::LoadFolderUIDs(int FolderId, QStringList &Lines)
{
    Lines.clear();
    TLumResetOnExit reset(m_folderMessages);
    m_folderMessages.BindInt64(1, FolderId);
    while (m_folderMessages.Step())
        Lines.append(m_folderMessages.ColumnText(0) + u'=' + m_folderMessages.ColumnText(1));
}

bool TLumDBBackup::GetMessageFields(const QString &UniqueId, QString &From, QString &ToList, QString &CcList,
                                    QString &Subject, QString &AttachList, TDateTime &SubmitDate,
                                    bool &Importance, qint64 &Size)
{
    TLumResetOnExit reset(m_messageFields);
    m_messageFields.BindText(1, UniqueId);
    if (!m_messageFields.Step())
        return false;
    // Undoes the steps of AddMessageToDB in reverse. The column numbers here follow the SELECT in
    // PrepareQueries, not the table.
    SubmitDate = GmtDateTimeToLocalDateTime(FromJulian(m_messageFields.ColumnDouble(0)));
    From = m_messageFields.ColumnText(1);
    ToList = m_messageFields.ColumnText(2);
    CcList = m_messageFields.ColumnText(3);
    Subject = m_messageFields.ColumnText(4);
    Importance = m_messageFields.ColumnInt64(5) != 0;
    AttachList = m_messageFields.ColumnText(6);
    // kInsertMessageSQL does not fill size, so rows added by this class have NULL here.
    Size = m_messageFields.ColumnIsNull(7) ? 0 : m_messageFields.ColumnInt64(7);
    return true;
}

} // namespace Lum
