#include "uLumEmailCacheExplorer.h"

#include "uLumErrors.h"
#include "uLumHeadersList.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumRegFolders.h"
#include "uLumSQLite.h"
#include "uLumSubsText.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// SQLite has no engine settings, session login or encryption password, so none of those is kept
// or built in here: the file is protected by its owner-only mode instead.

namespace Lum {

namespace {

constexpr qint64 MSecsPerDay = 86400000;
constexpr double UnixEpochJulianDay = 2440587.5;

// Where a report of a rebuilt message with another unique id points, in the unit's own numbering.
const QString kUnit = u"Classes\\uLumEmailCacheExplorer"_s;
constexpr int kRebuiltIdLine = 596;

// The columns a summary row is filled from, in the order FillItem reads them.
const QString kMsgColumns = u"m.unique_id, m.message_id, m.submit_date, m.delivery_date, m.msg_from, "
                            u"m.tolist, m.cclist, m.subject, m.attachlist, m.importance"_s;
enum TMsgColumn
{
    colUniqueId,
    colMessageId,
    colSubmitDate,
    colDeliveryDate,
    colFrom,
    colToList,
    colCcList,
    colSubject,
    colAttachList,
    colImportance,
    colAfterMsg
};

// Text columns compare without case as the index always did. FILE.filename does not: Linux file
// names differ by case, and a case-blind match would give one file's message to another file.
// Dates are Julian day numbers in GMT, readable by SQLite's own date functions; NULL when the
// message has none.
const char16_t kCreateMsg[] = uR"(
CREATE TABLE MSG (
    msg_id INTEGER CONSTRAINT PK_MSG PRIMARY KEY,
    unique_id TEXT COLLATE NOCASE,
    message_id TEXT COLLATE NOCASE,
    submit_date REAL,
    delivery_date REAL,
    msg_from TEXT COLLATE NOCASE,
    tolist TEXT COLLATE NOCASE,
    cclist TEXT COLLATE NOCASE,
    subject TEXT COLLATE NOCASE,
    attachlist TEXT COLLATE NOCASE,
    importance INTEGER,
    body TEXT COLLATE NOCASE,
    words TEXT COLLATE NOCASE);
CREATE INDEX IDX_MSG_1 ON MSG (unique_id);
CREATE INDEX IDX_MSG_2 ON MSG (submit_date);
)";

// The word indexes of msg_from, tolist, subject and words: one full-text table over MSG whose
// tokenizer folds case and accents. The rows of a batch enter it together, before the batch is
// committed (kFeedWords): FTS5 writes out what it holds at every savepoint, so rows fed one by
// one, as a trigger on MSG did in earlier versions, made a segment of every message to merge.
const char16_t kCreateMsgWords[] = uR"(
CREATE VIRTUAL TABLE MSG_FTS USING fts5 (words, msg_from, tolist, subject, content='MSG',
    content_rowid='msg_id', tokenize='unicode61 remove_diacritics 2');
)";
const char16_t kDropOldWordsTrigger[] = u"DROP TRIGGER IF EXISTS MSG_FTS_INSERT";
const char16_t kFeedWords[] = uR"(
INSERT INTO MSG_FTS (rowid, words, msg_from, tolist, subject)
    SELECT msg_id, words, msg_from, tolist, subject FROM MSG WHERE msg_id > ?1 ORDER BY msg_id
)";

const char16_t kCreateEmail[] = uR"(
CREATE TABLE EMAIL (
    email_id INTEGER CONSTRAINT PK_EMAIL PRIMARY KEY,
    address TEXT COLLATE NOCASE);
CREATE INDEX IDX_EMAIL_1 ON EMAIL (address);
)";

const char16_t kCreateMsgEmail[] = uR"(
CREATE TABLE MSG_EMAIL (
    msg_id INTEGER NOT NULL,
    email_id INTEGER NOT NULL,
    type INTEGER,
    CONSTRAINT PK_MSG_EMAIL PRIMARY KEY (msg_id, email_id));
CREATE INDEX IDX_MSG_EMAIL_1 ON MSG_EMAIL (msg_id);
CREATE INDEX IDX_MSG_EMAIL_2 ON MSG_EMAIL (email_id);
CREATE INDEX IDX_MSG_EMAIL_3 ON MSG_EMAIL (type);
)";

const char16_t kCreateFile[] = uR"(
CREATE TABLE "FILE" (
    file_id INTEGER CONSTRAINT PK_FILE PRIMARY KEY,
    filename TEXT,
    msg_id INTEGER);
CREATE INDEX IDX_FILE_1 ON "FILE" (filename);
CREATE INDEX IDX_FILE_2 ON "FILE" (msg_id);
)";

void BindDate(TLumSQLiteStatement &statement, int index, TDateTime value)
{
    // 0 is "no date", not 1899-12-30.
    const QDateTime moment = value == 0 ? QDateTime() : DateTimeToQDateTime(value);
    if (!moment.isValid()) {
        statement.BindNull(index);
        return;
    }
    statement.BindDouble(index, double(moment.toMSecsSinceEpoch()) / MSecsPerDay + UnixEpochJulianDay);
}

TDateTime ColumnDate(const TLumSQLiteStatement &statement, int column)
{
    if (statement.ColumnIsNull(column))
        return 0;
    // Whole milliseconds, as stored: a unique id rebuilt from the date must see the same second.
    const qint64 msecs = qRound64((statement.ColumnDouble(column) - UnixEpochJulianDay) * MSecsPerDay);
    return QDateTimeToDateTime(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
}

// The stored GMT date in local time, as rows made from messages hold it: no date stays no date.
TDateTime ColumnLocalDate(const TLumSQLiteStatement &statement, int column)
{
    const TDateTime gmt = ColumnDate(statement, column);
    return gmt == 0 ? 0 : GmtDateTimeToLocalDateTime(gmt);
}

// The start of the day of `value`, as a Julian day number.
double JulianDayStart(TDateTime value)
{
    return double(DateTimeToQDateTime(value).date().toJulianDay()) - 0.5;
}

// Whether the tokenizer makes a token of the word: letters, digits and private-use characters are
// token characters, everything else separates. A word of separators only would make an empty
// phrase, which matches nothing.
bool HasTokenCharacter(const QString &word)
{
    const QList<uint> codePoints = word.toUcs4();
    for (uint c : codePoints) {
        if (QChar::isLetterOrNumber(char32_t(c)) || QChar::category(char32_t(c)) == QChar::Other_PrivateUse)
            return true;
    }
    return false;
}

// Appends one full-text condition per word of `text` on `column`. Each word is an FTS5 string
// (quotes doubled), so hyphens, asterisks, NEAR, AND, NOT, parentheses and "column:" in it stay
// plain text: the tokenizer splits it into a phrase, and nothing of it is read as query syntax.
void AddWordTerms(const QString &column, const QString &text, QStringList &terms)
{
    QStringList words;
    WordsToList(QString(), text, words);
    for (const QString &word : std::as_const(words)) {
        if (!HasTokenCharacter(word))
            continue;
        QString quoted = word;
        quoted.replace(u'"', u"\"\""_s);
        terms << column + u" : \""_s + quoted + u'"';
    }
}

void CreateOwnerOnlyFile(const QString &fileName)
{
    const QByteArray native = QFile::encodeName(fileName);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw EFileError(
            u"Cannot create the file \"%1\": %2"_s.arg(fileName, QString::fromLocal8Bit(std::strerror(error))));
    }
    ::close(fd);
}

} // namespace

// ---- The shared connection

// One connection per index file and process, with its batch transaction. Explorers of the same
// file share it: with a connection each, one explorer's open batch would lock the others out of
// writing until it committed.
class TLumEmailCacheConnection
{
public:
    TLumSQLiteDatabase Db;
    // Every use of the connection and of its explorers' statements holds it: a source and the
    // targets on a worker thread record and look up messages at the same time.
    std::recursive_mutex Lock;

    static std::shared_ptr<TLumEmailCacheConnection> Open(const QString &fileName)
    {
        static QMutex mutex;
        static std::map<QString, std::weak_ptr<TLumEmailCacheConnection>> opened;
        QMutexLocker lock(&mutex);
        for (auto it = opened.begin(); it != opened.end();)
            it = it->second.expired() ? opened.erase(it) : std::next(it);
        const QString key = QFileInfo(fileName).canonicalFilePath();
        if (auto existing = opened[key].lock())
            return existing;
        auto connection = std::make_shared<TLumEmailCacheConnection>();
        connection->Db.Open(fileName, TLumSQLiteDatabase::TOpenMode::Create);
        UseWriteAheadLog(connection->Db);
        // Savepoint and statement journals in memory: a message's journal is a few pages, and
        // in a temporary file every page it touched was written out again.
        connection->Db.Exec(u"PRAGMA temp_store = MEMORY"_s);
        opened[key] = connection;
        return connection;
    }

    ~TLumEmailCacheConnection() { CommitQuietly(); }

    // Opens the batch when none is open.
    void BeginBatch()
    {
        if (m_inBatch)
            return;
        Prepare();
        Db.Exec(u"BEGIN IMMEDIATE"_s);
        m_inBatch = true;
        try {
            m_wordsFedTo = LastMsgId();
        } catch (const ESQLiteError &) {
            RollbackQuietly();
            throw;
        }
    }

    // A savepoint for a message that takes several statements.
    void BeginMessage()
    {
        TLumResetOnExit reset(m_savepoint);
        m_savepoint.Step();
    }

    void EndMessage()
    {
        TLumResetOnExit reset(m_release);
        m_release.Step();
    }

    // Drops what the failed message wrote and keeps the rest of the batch.
    void RollbackMessage() noexcept
    {
        try {
            TLumResetOnExit rollback(m_rollbackTo);
            m_rollbackTo.Step();
            TLumResetOnExit reset(m_release);
            m_release.Step();
        } catch (const ESQLiteError &) {
        }
        CheckBatchAfterFailure();
    }

    // Some errors (a full disk, an I/O error) end the whole transaction by themselves.
    void CheckBatchAfterFailure() noexcept
    {
        if (m_inBatch && sqlite3_get_autocommit(Db.Handle()))
            Forget();
    }

    // Counts a message of the batch and commits the batch when it is full.
    void MessageDone()
    {
        if (++m_pending >= TLumEmailCacheExplorer::kBatchMessages)
            CommitQuietly();
    }

    // Adds the batch's rows not yet in the word index, so that searches see them.
    void FeedWords()
    {
        if (!m_inBatch)
            return;
        {
            TLumResetOnExit reset(m_feedWords);
            m_feedWords.BindInt64(1, m_wordsFedTo);
            m_feedWords.Step();
        }
        m_wordsFedTo = LastMsgId();
    }

    void Commit()
    {
        if (!m_inBatch)
            return;
        try {
            FeedWords();
            Db.Exec(u"COMMIT"_s);
        } catch (const ESQLiteError &) {
            RollbackQuietly();
            throw;
        }
        Forget();
    }

    void CommitQuietly() noexcept
    {
        try {
            Commit();
        } catch (const ESQLiteError &) {
        }
    }

private:
    // Once, when the first batch opens: the tables exist by then.
    void Prepare()
    {
        if (m_feedWords.IsPrepared())
            return;
        m_lastMsgId = Db.Prepare(u"SELECT max(msg_id) FROM MSG"_s);
        m_feedWords = Db.Prepare(QString::fromUtf16(kFeedWords));
        m_savepoint = Db.Prepare(u"SAVEPOINT add_message"_s);
        m_release = Db.Prepare(u"RELEASE add_message"_s);
        m_rollbackTo = Db.Prepare(u"ROLLBACK TO add_message"_s);
    }

    qint64 LastMsgId()
    {
        TLumResetOnExit reset(m_lastMsgId);
        return m_lastMsgId.Step() && !m_lastMsgId.ColumnIsNull(0) ? m_lastMsgId.ColumnInt64(0) : 0;
    }

    void RollbackQuietly() noexcept
    {
        try {
            Db.Exec(u"ROLLBACK"_s);
        } catch (const ESQLiteError &) {
        }
        Forget();
    }

    void Forget()
    {
        m_inBatch = false;
        m_pending = 0;
    }

    bool m_inBatch = false;
    int m_pending = 0;
    // The batch's rows above this msg_id are not in the word index yet.
    qint64 m_wordsFedTo = 0;
    // Declared after Db: they are finalized before it closes.
    TLumSQLiteStatement m_lastMsgId;
    TLumSQLiteStatement m_feedWords;
    TLumSQLiteStatement m_savepoint;
    TLumSQLiteStatement m_release;
    TLumSQLiteStatement m_rollbackTo;
};

// ---- The explorer

namespace {

using TConnectionGuard = std::unique_lock<std::recursive_mutex>;

TConnectionGuard Guard(const std::shared_ptr<TLumEmailCacheConnection> &connection)
{
    return connection ? TConnectionGuard(connection->Lock) : TConnectionGuard();
}

// The savepoint of one message: rolled back when the scope ends before Release, so that a failed
// message leaves nothing and the rest of the batch stays.
class TMessageSavepoint
{
public:
    explicit TMessageSavepoint(TLumEmailCacheConnection &connection)
        : m_connection(connection)
    {
        m_connection.BeginMessage();
    }
    ~TMessageSavepoint()
    {
        if (!m_released)
            m_connection.RollbackMessage();
    }
    TMessageSavepoint(const TMessageSavepoint &) = delete;
    TMessageSavepoint &operator=(const TMessageSavepoint &) = delete;

    void Release()
    {
        m_connection.EndMessage();
        m_released = true;
    }

private:
    TLumEmailCacheConnection &m_connection;
    bool m_released = false;
};

} // namespace

struct TLumEmailCacheExplorer::TStatements
{
    // Insert script.
    TLumSQLiteStatement FindMsg;
    TLumSQLiteStatement InsertMsg;
    TLumSQLiteStatement FindEmail;
    TLumSQLiteStatement InsertEmail;
    TLumSQLiteStatement InsertMsgEmail;
    TLumSQLiteStatement InsertFile;
    // Queries.
    TLumSQLiteStatement ByUniqueId;
    TLumSQLiteStatement ByFile;
    TLumSQLiteStatement FileExists;
    TLumSQLiteStatement FilesOfId;
};

TLumEmailCacheExplorer::TLumEmailCacheExplorer(const QString &folder)
    : m_statements(std::make_unique<TStatements>())
{
    CreateDatabase(DatabaseName, folder.isEmpty() ? GetLocalEmailCacheFolder() : folder);
    PrepareScripts();
    PrepareQueries();
}

TLumEmailCacheExplorer::~TLumEmailCacheExplorer()
{
    const TConnectionGuard guard = Guard(m_connection);
    m_statements.reset();
    if (m_connection)
        m_connection->CommitQuietly();
}

bool TLumEmailCacheExplorer::DatabaseExists()
{
    return !m_fileName.isEmpty() && QFileInfo(m_fileName).isFile();
}

bool TLumEmailCacheExplorer::TableExists(const QString &name)
{
    const TConnectionGuard guard = Guard(m_connection);
    if (!m_connection)
        return false;
    try {
        TLumSQLiteStatement query
            = m_connection->Db.Prepare(u"SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"_s);
        query.BindText(1, name);
        return query.Step();
    } catch (const ELumError &) {
        return false;
    }
}

void TLumEmailCacheExplorer::CreateDatabase(const QString &name, const QString &folder)
{
    QString path = QDir::cleanPath(folder);
    QDir().mkpath(path);
    m_fileName = path + u'/' + name + u".db3"_s;
    // The index holds the text of every indexed message: owner only, also for a file made by an
    // earlier version. SQLite gives its log files the mode of the database file; older ones are
    // tightened here.
    CreateOwnerOnlyFile(m_fileName);
    RestrictDatabaseToOwner(m_fileName);
    m_connection = TLumEmailCacheConnection::Open(m_fileName);
    CreateMissingTables();
}

void TLumEmailCacheExplorer::CreateMissingTables()
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteDatabase &db = m_connection->Db;
    // A batch of another explorer may be open on the shared connection: schema changes join it.
    const bool ownTransaction = sqlite3_get_autocommit(db.Handle()) != 0;
    std::unique_ptr<TLumSQLiteTransaction> transaction;
    if (ownTransaction)
        transaction = std::make_unique<TLumSQLiteTransaction>(db);
    const bool hadMsg = TableExists(u"MSG"_s);
    if (!hadMsg)
        db.Exec(QString::fromUtf16(kCreateMsg));
    if (!TableExists(u"MSG_FTS"_s)) {
        db.Exec(QString::fromUtf16(kCreateMsgWords));
        if (hadMsg)
            db.Exec(u"INSERT INTO MSG_FTS (MSG_FTS) VALUES ('rebuild')"_s);
    }
    db.Exec(QString::fromUtf16(kDropOldWordsTrigger));
    if (!TableExists(u"EMAIL"_s))
        db.Exec(QString::fromUtf16(kCreateEmail));
    if (!TableExists(u"MSG_EMAIL"_s))
        db.Exec(QString::fromUtf16(kCreateMsgEmail));
    if (!TableExists(u"FILE"_s))
        db.Exec(QString::fromUtf16(kCreateFile));
    if (transaction)
        transaction->Commit();
}

void TLumEmailCacheExplorer::PrepareScripts()
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteDatabase &db = m_connection->Db;
    TStatements &s = *m_statements;
    s.FindMsg = db.Prepare(u"SELECT msg_id FROM MSG WHERE unique_id = ?1 ORDER BY msg_id LIMIT 1"_s);
    s.InsertMsg = db.Prepare(
        u"INSERT INTO MSG (unique_id, message_id, submit_date, delivery_date, msg_from, tolist, cclist, "
        u"subject, attachlist, importance, body, words) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"_s);
    s.FindEmail = db.Prepare(u"SELECT email_id FROM EMAIL WHERE address = ?1 ORDER BY email_id LIMIT 1"_s);
    s.InsertEmail = db.Prepare(u"INSERT INTO EMAIL (address) VALUES (?1)"_s);
    s.InsertMsgEmail = db.Prepare(u"INSERT OR IGNORE INTO MSG_EMAIL (msg_id, email_id) VALUES (?1, ?2)"_s);
    s.InsertFile = db.Prepare(u"INSERT INTO \"FILE\" (msg_id, filename) VALUES (?1, ?2)"_s);
}

void TLumEmailCacheExplorer::PrepareQueries()
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteDatabase &db = m_connection->Db;
    TStatements &s = *m_statements;
    s.ByUniqueId = db.Prepare(u"SELECT "_s + kMsgColumns
                              + u", m.body FROM MSG m WHERE m.unique_id = ?1 ORDER BY m.msg_id LIMIT 1"_s);
    s.ByFile = db.Prepare(u"SELECT "_s + kMsgColumns
                          + u", m.words FROM \"FILE\" f JOIN MSG m ON m.msg_id = f.msg_id "
                            u"WHERE f.filename = ?1 ORDER BY f.file_id LIMIT 1"_s);
    s.FileExists = db.Prepare(u"SELECT file_id FROM \"FILE\" WHERE filename = ?1 LIMIT 1"_s);
    s.FilesOfId = db.Prepare(u"SELECT f.filename FROM MSG m JOIN \"FILE\" f ON f.msg_id = m.msg_id "
                             u"WHERE m.unique_id = ?1 ORDER BY f.file_id"_s);
}

// ---- Recording

void TLumEmailCacheExplorer::AddMessage(const TLumMailMessage &message, const QString &fileName)
{
    const TConnectionGuard guard = Guard(m_connection);
    try {
        m_connection->BeginBatch();
        InsertMessage(message, fileName);
    } catch (const ELumError &) {
        m_connection->CheckBatchAfterFailure();
        return;
    }
    m_connection->MessageDone();
}

void TLumEmailCacheExplorer::InsertMessage(const TLumMailMessage &message, const QString &fileName)
{
    TStatements &s = *m_statements;
    TLumSQLiteDatabase &db = m_connection->Db;
    const TLumHeaders &h = message.Headers;
    const QString uniqueId = h.UniqueId();

    qint64 msgId = -1;
    {
        TLumResetOnExit reset(s.FindMsg);
        s.FindMsg.BindText(1, uniqueId);
        if (s.FindMsg.Step())
            msgId = s.FindMsg.ColumnInt64(0);
    }
    // A new message takes several statements, which a savepoint keeps together; the file of a
    // message recorded already is one statement, whole or not at all by itself.
    std::optional<TMessageSavepoint> savepoint;
    if (msgId < 0) {
        savepoint.emplace(*m_connection);
        {
            TLumResetOnExit reset(s.InsertMsg);
            s.InsertMsg.BindText(1, uniqueId);
            s.InsertMsg.BindText(2, h.MessageID);
            BindDate(s.InsertMsg, 3, h.SubmitDate.GmtDate);
            BindDate(s.InsertMsg, 4, h.DeliveryDate.GmtDate);
            s.InsertMsg.BindText(5, h.From.EmailAddress());
            s.InsertMsg.BindText(6, h.ToList.EmailAddressComma());
            s.InsertMsg.BindText(7, h.CCList.EmailAddressComma());
            s.InsertMsg.BindText(8, h.Subject);
            s.InsertMsg.BindText(9, message.Attachments.FileNamesDotComma());
            s.InsertMsg.BindInt64(10, h.Priority == TMessagePriority::mpriHigh ? 1 : 0);
            // The HTML output without header blocks is the HTML body itself. Taken from HtmlPart
            // rather than through PrepareOutputContent, which would change the model's output and
            // text body; a message without HTML gets an empty body of its own.
            s.InsertMsg.BindText(11, message.HtmlPart.isEmpty() ? QString() : message.HtmlPart.join(u"\r\n"_s));
            s.InsertMsg.BindText(12, message.Words.join(u"\r\n"_s));
            s.InsertMsg.Step();
        }
        msgId = db.LastInsertRowId();

        // The bare addresses of From, To and CC, each once, in order. Taken from the parsed lists,
        // not from a joined text cut again at commas, which would split a quoted local part. The
        // set keeps a list of many thousand recipients from being searched once per address.
        QStringList addresses;
        QSet<QString> taken;
        const auto collect = [&addresses, &taken](const QString &address) {
            const QString bare = address.toLower();
            if (bare.isEmpty() || taken.contains(bare))
                return;
            taken.insert(bare);
            addresses << bare;
        };
        collect(h.From.Address());
        for (int i = 0; i < h.ToList.Count(); ++i)
            collect(h.ToList.Items(i).Address());
        for (int i = 0; i < h.CCList.Count(); ++i)
            collect(h.CCList.Items(i).Address());

        for (const QString &address : std::as_const(addresses)) {
            qint64 emailId = -1;
            {
                TLumResetOnExit reset(s.FindEmail);
                s.FindEmail.BindText(1, address);
                if (s.FindEmail.Step())
                    emailId = s.FindEmail.ColumnInt64(0);
            }
            if (emailId < 0) {
                TLumResetOnExit reset(s.InsertEmail);
                s.InsertEmail.BindText(1, address);
                s.InsertEmail.Step();
                emailId = db.LastInsertRowId();
            }
            TLumResetOnExit reset(s.InsertMsgEmail);
            s.InsertMsgEmail.BindInt64(1, msgId);
            s.InsertMsgEmail.BindInt64(2, emailId);
            s.InsertMsgEmail.Step();
        }
    }
    // Also for a message recorded already, and also when the same pair is there: each call that
    // names a file records it.
    if (!fileName.isEmpty()) {
        TLumResetOnExit reset(s.InsertFile);
        s.InsertFile.BindInt64(1, msgId);
        s.InsertFile.BindText(2, fileName);
        s.InsertFile.Step();
    }
    if (savepoint)
        savepoint->Release();
}

void TLumEmailCacheExplorer::Flush()
{
    const TConnectionGuard guard = Guard(m_connection);
    m_connection->Commit();
}

// ---- Lookups

bool TLumEmailCacheExplorer::ExistMessage(const QString &uniqueId)
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteStatement &query = m_statements->FindMsg;
    TLumResetOnExit reset(query);
    query.BindText(1, uniqueId);
    return query.Step();
}

bool TLumEmailCacheExplorer::ExistFilename(const QString &fileName)
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteStatement &query = m_statements->FileExists;
    TLumResetOnExit reset(query);
    query.BindText(1, fileName);
    return query.Step();
}

bool TLumEmailCacheExplorer::GetFilename(const QString &uniqueId, QString &fileName)
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteStatement &query = m_statements->FilesOfId;
    TLumResetOnExit reset(query);
    query.BindText(1, uniqueId);
    while (query.Step()) {
        const QString candidate = query.ColumnText(0);
        if (QFileInfo::exists(candidate)) {
            fileName = candidate;
            return true;
        }
    }
    return false;
}

bool TLumEmailCacheExplorer::GetUniqueIdFromFilename(const QString &fileName, QString &uniqueId)
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteStatement &query = m_statements->ByFile;
    TLumResetOnExit reset(query);
    query.BindText(1, fileName);
    if (!query.Step())
        return false;
    uniqueId = query.ColumnText(colUniqueId);
    return true;
}

QString TLumEmailCacheExplorer::GetMsgBody(const QString &uniqueId)
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteStatement &query = m_statements->ByUniqueId;
    TLumResetOnExit reset(query);
    query.BindText(1, uniqueId);
    return query.Step() ? query.ColumnText(colAfterMsg) : QString();
}

bool TLumEmailCacheExplorer::LoadFilterData(const QString &uniqueId, QString &from, QString &subject,
                                            TDateTime &date)
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteStatement &query = m_statements->ByUniqueId;
    TLumResetOnExit reset(query);
    query.BindText(1, uniqueId);
    if (!query.Step())
        return false;
    from = query.ColumnText(colFrom);
    subject = query.ColumnText(colSubject);
    date = ColumnLocalDate(query, colSubmitDate);
    return true;
}

void TLumEmailCacheExplorer::FillItem(const TLumSQLiteStatement &query, int first, TLumHeadersListItem &item)
{
    item.AttachList = query.ColumnText(first + colAttachList);
    item.CcList = query.ColumnText(first + colCcList);
    item.DeliveryDate = ColumnLocalDate(query, first + colDeliveryDate);
    item.From = query.ColumnText(first + colFrom);
    item.IsInCache = true;
    item.SubmitDate = ColumnLocalDate(query, first + colSubmitDate);
    item.Priority = query.ColumnInt64(first + colImportance) != 0;
    item.Subject = query.ColumnText(first + colSubject);
    item.ToList = query.ColumnText(first + colToList);
    item.UniqueId = query.ColumnText(first + colUniqueId);
}

bool TLumEmailCacheExplorer::LoadHeaders(const QString &uniqueId, TLumHeadersList &list, int &index)
{
    const TConnectionGuard guard = Guard(m_connection);
    index = -1;
    TLumSQLiteStatement &query = m_statements->ByUniqueId;
    TLumResetOnExit reset(query);
    query.BindText(1, uniqueId);
    if (!query.Step())
        return false;
    TLumHeadersListItem item;
    FillItem(query, 0, item);
    index = list.AddItem();
    list.SetItems(index, item);
    return true;
}

bool TLumEmailCacheExplorer::LoadHeadersFromFilename(const QString &fileName, TLumHeadersList &list,
                                                     QString &uniqueId, int &index)
{
    const TConnectionGuard guard = Guard(m_connection);
    index = -1;
    TLumSQLiteStatement &query = m_statements->ByFile;
    TLumResetOnExit reset(query);
    query.BindText(1, fileName);
    if (!query.Step())
        return false;
    TLumHeadersListItem item;
    FillItem(query, 0, item);
    item.Filename = fileName;
    item.Size = 0;
    uniqueId = item.UniqueId;
    index = list.AddItem();
    list.SetItems(index, item);
    return true;
}

bool TLumEmailCacheExplorer::LoadMessage(const QString &uniqueId, TLumMailMessage &message)
{
    const TConnectionGuard guard = Guard(m_connection);
    message.Clear();
    TLumSQLiteStatement &query = m_statements->ByUniqueId;
    TLumResetOnExit reset(query);
    query.BindText(1, uniqueId);
    if (!query.Step())
        return false;
    message.LoadFromDBParts(QString(), query.ColumnText(colAfterMsg), query.ColumnText(colMessageId),
                            query.ColumnText(colFrom), query.ColumnText(colToList), query.ColumnText(colCcList),
                            query.ColumnText(colSubject), query.ColumnText(colAttachList),
                            ColumnDate(query, colSubmitDate), ColumnDate(query, colDeliveryDate),
                            query.ColumnInt64(colImportance) != 0);
    // A message whose fields name none was indexed under the id its content gave.
    const QString storedId = query.ColumnText(colUniqueId);
    if (message.Headers.UniqueId() == EmptyUniqueId() && IsContentUniqueId(storedId))
        message.Headers.ContentUniqueId = storedId;
    if (message.Headers.UniqueId().compare(uniqueId, Qt::CaseInsensitive) != 0)
        throw EAssertionFailed(kUnit, kRebuiltIdLine);
    return true;
}

// ---- Searches

void TLumEmailCacheExplorer::LoadRelatedEmail(TLumHeadersList &list, const QString &fromAddress,
                                              const QStringList &addresses)
{
    const TConnectionGuard guard = Guard(m_connection);
    if (addresses.isEmpty())
        return;
    QStringList names;
    for (int i = 0; i < addresses.size(); ++i)
        names << u":ToAddress_%1"_s.arg(i);
    // The statement's text holds only parameter names; SQLite numbers them in order of
    // appearance, so :FromAddress is 1 and :ToAddress_i is i + 2.
    TLumSQLiteStatement query = m_connection->Db.Prepare(
        u"SELECT "_s + kMsgColumns
        + u", f.filename FROM EMAIL e "
          u"JOIN MSG_EMAIL me ON me.email_id = e.email_id "
          u"JOIN MSG m ON m.msg_id = me.msg_id "
          u"LEFT JOIN \"FILE\" f ON f.msg_id = m.msg_id "
          u"JOIN MSG_EMAIL mo ON mo.msg_id = m.msg_id "
          u"JOIN EMAIL o ON o.email_id = mo.email_id "
          u"WHERE e.address = :FromAddress AND o.address IN ("_s
        + names.join(u", "_s) + u") ORDER BY m.submit_date DESC, m.msg_id DESC, f.file_id"_s);
    // Stored addresses are lower case; the column's collation only folds ASCII.
    query.BindText(1, fromAddress.trimmed().toLower());
    for (int i = 0; i < addresses.size(); ++i)
        query.BindText(i + 2, addresses[i].trimmed().toLower());

    list.Clear();
    QStringList seen;
    while (query.Step()) {
        const QString uniqueId = query.ColumnText(colUniqueId);
        if (seen.contains(uniqueId))
            continue;
        seen << uniqueId;
        TLumHeadersListItem item;
        FillItem(query, 0, item);
        item.Filename = query.ColumnIsNull(colAfterMsg) ? QString() : query.ColumnText(colAfterMsg);
        list.SetItems(list.AddItem(), item);
    }
}

void TLumEmailCacheExplorer::SearchFields(QStringList &list, const QString &words, const QString &from,
                                          const QString &to, const QString &subject, bool useBefore,
                                          bool useAfter, TDateTime dateBefore, TDateTime dateAfter)
{
    const TConnectionGuard guard = Guard(m_connection);
    list.clear();
    const bool before = useBefore && dateBefore > 0 && DateTimeToQDateTime(dateBefore).isValid();
    const bool after = useAfter && dateAfter > 0 && DateTimeToQDateTime(dateAfter).isValid();
    QStringList terms;
    AddWordTerms(u"msg_from"_s, from, terms);
    AddWordTerms(u"tolist"_s, to, terms);
    AddWordTerms(u"subject"_s, subject, terms);
    AddWordTerms(u"words"_s, words, terms);
    if (!before && !after && terms.isEmpty())
        return;
    if (!terms.isEmpty())
        m_connection->FeedWords();

    QStringList conditions;
    // A message without a date counts as sent before any day, as the oldest one.
    if (before)
        conditions << u"(submit_date IS NULL OR submit_date <= ?1)"_s;
    if (after)
        conditions << u"submit_date >= ?2"_s;
    // The whole word expression is one bound value.
    if (!terms.isEmpty())
        conditions << u"msg_id IN (SELECT rowid FROM MSG_FTS WHERE MSG_FTS MATCH ?3)"_s;
    TLumSQLiteStatement query = m_connection->Db.Prepare(u"SELECT unique_id FROM MSG WHERE "_s
                                                         + conditions.join(u" AND "_s) + u" ORDER BY msg_id"_s);
    if (before)
        query.BindDouble(1, JulianDayStart(dateBefore));
    if (after)
        query.BindDouble(2, JulianDayStart(dateAfter));
    if (!terms.isEmpty())
        query.BindText(3, terms.join(u" AND "_s));
    while (query.Step())
        list << query.ColumnText(0);
}

bool TLumEmailCacheExplorer::SearchFilename(const QString &fileName, const QString &words, const QString &from,
                                            const QString &to, const QString &subject, bool useBefore,
                                            bool useAfter, TDateTime dateBefore, TDateTime dateAfter)
{
    const TConnectionGuard guard = Guard(m_connection);
    TLumSQLiteStatement &query = m_statements->ByFile;
    TLumResetOnExit reset(query);
    query.BindText(1, fileName);
    if (!query.Step())
        return false;
    const std::pair<const QString &, int> fields[] = {
        {from, colFrom}, {to, colToList}, {subject, colSubject}, {words, colAfterMsg}};
    for (const auto &[text, column] : fields) {
        if (!text.isEmpty() && !AreAllWordsInString(text, query.ColumnText(column)))
            return false;
    }
    const TDateTime sent = ColumnLocalDate(query, colSubmitDate);
    if (useBefore && sent > dateBefore)
        return false;
    if (useAfter && sent < dateAfter)
        return false;
    return true;
}

} // namespace Lum
