#pragma once

// The message index: one SQLite file, "EmailCache.db3" in the message-cache folder, that records
// for every indexed message its list fields, HTML body and words, the addresses it involves and
// the local files that hold it. Sources list, find and search messages through it without
// opening their files.
//
// Writes are grouped: AddMessage joins a batch transaction that is committed every
// kBatchMessages messages, by Flush and when the explorer is destroyed, so that indexing costs no
// disk sync per message. A process opens each index file once: explorers of the same file share
// its connection and its batch, so one source's open batch never blocks another's writes.
//
// Lookups and searches raise ESQLiteError on a database that cannot be read; AddMessage never
// raises. Calls may come from several threads: the uses of one index file take turns.

#include "uLumSubsDates.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace Lum {

class TLumHeadersList;
class TLumHeadersListItem;
class TLumMailMessage;
class TLumSQLiteStatement;
class TLumEmailCacheConnection;

class TLumEmailCacheExplorer
{
public:
    static constexpr int kBatchMessages = 500;
    // The database name; the file is this name with the extension ".db3".
    static inline const QString DatabaseName = QStringLiteral("EmailCache");

    // Opens (creating when missing) the index in `folder`, GetLocalEmailCacheFolder() when empty,
    // with every missing table, and prepares the queries. Raises ESQLiteError or EFileError when
    // the database cannot be opened or created.
    explicit TLumEmailCacheExplorer(const QString &folder = QString());
    // Commits the open batch (a failure loses it without a report).
    ~TLumEmailCacheExplorer();
    TLumEmailCacheExplorer(const TLumEmailCacheExplorer &) = delete;
    TLumEmailCacheExplorer &operator=(const TLumEmailCacheExplorer &) = delete;

    // Full path of the database file.
    const QString &DatabaseFileName() const { return m_fileName; }

    // Records a loaded message, unless its unique id is recorded already, and the file that holds
    // it when `fileName` is not empty (again for each call, even for an equal file). A failure
    // leaves nothing of this message and no report; the rest of the batch stays.
    void AddMessage(const TLumMailMessage &message, const QString &fileName);
    // Commits the open batch. Raises ESQLiteError when the commit fails (the batch is then lost).
    void Flush();

    bool ExistMessage(const QString &uniqueId);
    bool ExistFilename(const QString &fileName);
    // The first recorded file of the message, in recording order, that exists on disk.
    bool GetFilename(const QString &uniqueId, QString &fileName);
    bool GetUniqueIdFromFilename(const QString &fileName, QString &uniqueId);
    // Empty when the id is not recorded.
    QString GetMsgBody(const QString &uniqueId);
    // Sender, subject and submit date (local time) of the message.
    bool LoadFilterData(const QString &uniqueId, QString &from, QString &subject, TDateTime &date);
    // Appends a summary row of the recorded message to `list`; `index` is its row, or -1 (and
    // nothing is added) when the id is not recorded.
    bool LoadHeaders(const QString &uniqueId, TLumHeadersList &list, int &index);
    // The same for the message recorded for the file; the row names that file with size 0.
    bool LoadHeadersFromFilename(const QString &fileName, TLumHeadersList &list, QString &uniqueId,
                                 int &index);
    // Clears `message` and, when the id is recorded, rebuilds it from the stored fields (no
    // attachment contents). A rebuilt message whose unique id differs fails the assertion.
    bool LoadMessage(const QString &uniqueId, TLumMailMessage &message);
    // Clears `list` and fills it with the recorded messages that involve `fromAddress` and at
    // least one of `addresses` (case ignored), newest first, each once, named by their first
    // recorded file. Does nothing at all, not even clearing, when `addresses` is empty.
    void LoadRelatedEmail(TLumHeadersList &list, const QString &fromAddress, const QStringList &addresses);
    // Clears `list` and fills it with the unique ids of the messages that meet every criterion:
    // sent before the start of DateBefore's day, at or after the start of DateAfter's day (GMT
    // days; a date counts when its flag is set and it is after the zero date), and holding every
    // word of `from`, `to`, `subject` and `words` in that field (case and accents ignored; each
    // word is searched as itself, never read as query syntax). No criterion: no ids.
    void SearchFields(QStringList &list, const QString &words, const QString &from, const QString &to,
                      const QString &subject, bool useBefore, bool useAfter, TDateTime dateBefore,
                      TDateTime dateAfter);
    // Whether the message recorded for the file meets the criteria, tested in memory: every word
    // as a substring (AreAllWordsInString), the local submit date at or before DateBefore and at
    // or after DateAfter (full date-times; a set flag counts whatever the date). False when the
    // file is not recorded.
    bool SearchFilename(const QString &fileName, const QString &words, const QString &from,
                        const QString &to, const QString &subject, bool useBefore, bool useAfter,
                        TDateTime dateBefore, TDateTime dateAfter);

    // The steps of the constructor. The two tests report any error as "not there".
    bool DatabaseExists();
    bool TableExists(const QString &name);
    // Creates (or opens) the database file `name` + ".db3" in `folder`, owner-only, and every
    // missing table.
    void CreateDatabase(const QString &name, const QString &folder);
    void PrepareQueries();
    void PrepareScripts();

private:
    struct TStatements;

    void CreateMissingTables();
    // Fills a summary row from a row of the MSG columns in the order of kMsgColumns, read from
    // column `first` on.
    static void FillItem(const TLumSQLiteStatement &query, int first, TLumHeadersListItem &item);
    void InsertMessage(const TLumMailMessage &message, const QString &fileName);

    QString m_fileName;
    // Declared before the statements: they must be finalized before the connection may close.
    std::shared_ptr<TLumEmailCacheConnection> m_connection;
    std::unique_ptr<TStatements> m_statements;
};

} // namespace Lum
