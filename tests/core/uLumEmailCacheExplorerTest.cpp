/*
 * Exercises the SQLite mail cache end to end: sample messages are written as MIME text, parsed
 * into one shared message object, given to an explorer and read back through lookups, rebuilt
 * messages and searches. The explorer keeps its writes in an open batch, so a check made through a
 * second connection sees nothing new until a Flush, a full batch or the destruction of an explorer
 * has committed it. The fixture sets a scoped home and a UTC+1 zone, so dates in rows run one hour
 * ahead of the GMT texts. Some tests plant triggers, changed ids or an older schema by raw SQL to
 * reach states that normal use of the explorer would not produce.
 */
#include "uLumEmailCacheExplorer.h"

#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumErrors.h"
#include "uLumHeadersList.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumRegFolders.h"
#include "uLumSQLite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Builds expected dates from parts taken as UTC. A test that expects a local date writes the
// shifted hour itself: a message sent at 10:00 GMT is compared with hour 11 where a row is read,
// and with hour 10 where GmtDate is.
TDateTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC));
}

// One sample message, filled by position in the constants below, so a field added in the middle
// would shift their values without an error as long as the types fit. Html wins over Text when
// both are set, because one body part is written.
struct TMime
{
    QString From;
    QString To;
    QString Cc;
    QString Subject;
    // RFC 822 date text.
    QString Date;
    QString MessageId;
    QString Text;
    QString Html;
    QString Attachment;
    bool High = false;
};

// Writes the message by hand as multipart text with the fixed boundary b. Values go in raw,
// without escaping or encoded words, so none may hold a line break in a header or a body line that
// starts with the boundary. An empty Cc, Attachment or unset High leaves out its lines altogether,
// which is how the tests get messages with an absent field rather than an empty one.
QString MimeText(const TMime &m)
{
    QString head = u"From: "_s + m.From + u"\r\nTo: "_s + m.To + u"\r\n"_s;
    if (!m.Cc.isEmpty())
        head += u"Cc: "_s + m.Cc + u"\r\n"_s;
    head += u"Subject: "_s + m.Subject + u"\r\nDate: "_s + m.Date + u"\r\nMessage-ID: "_s + m.MessageId
          + u"\r\nMIME-Version: 1.0\r\n"_s;
    // The tests expect this header to come back as mpriHigh in a rebuilt message and as a set
    // Priority flag in a row.
    if (m.High)
        head += u"X-Priority: 1\r\n"_s;
    QString body;
    if (!m.Html.isEmpty())
        body = u"--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"_s + m.Html + u"\r\n"_s;
    else
        body = u"--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"_s + m.Text + u"\r\n"_s;
    // The content is the same few bytes for any attachment, since the tests look at the file name
    // and not at what is in it.
    if (!m.Attachment.isEmpty())
        body += u"--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\""_s
              + m.Attachment + u"\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"_s;
    return head + u"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"_s + body + u"--b--\r\n"_s;
}

// A, B and C of the search cases: every word, address and date below is chosen so that a word
// read as query syntax would give other hits.
const TMime kA{u"Ann Smith <ann@example.com>"_s, u"Bob <bob@example.org>"_s, {}, u"Quarterly report"_s,
               u"Sun, 1 Jun 2014 10:00:00 +0000"_s, u"<a@example.com>"_s, {},
               u"<html><body><p>The quick-brown fox jumps near the river.</p></body></html>"_s, u"report.pdf"_s,
               true};
// Ann stands in CC but not in To, and in other case, so a To search for her must pass this message
// over. NEAR, OR, the quotes and the asterisk are FTS5 syntax that here are plain text of the
// message.
const TMime kB{u"Bob <bob@example.org>"_s, u"carol@example.net"_s, u"Ann <ANN@Example.com>"_s,
               u"Caf\u00E9 (station) NEAR you"_s, u"Wed, 10 Feb 2016 15:30:00 +0000"_s, u"<b@example.org>"_s,
               u"\u00DCber na\u00EFve r\u00E9sum\u00E9: it's \"quoted\" and star* OR this"_s, {}, {}, false};
// The subject holds what would be a column filter and a NOT if it were read as a query. Several
// tests copy this message and change its date, people, text or Message-ID to get further ones.
const TMime kC{u"Dave <dave@example.net>"_s, u"Ann <ann@example.com>"_s, {}, u"subject:x Do NOT reply"_s,
               u"Tue, 5 May 2015 08:00:00 +0000"_s, u"<c@example.net>"_s, u"Nothing here but plain words."_s,
               {}, {}, false};

class EmailCacheExplorerTest : public ::testing::Test
{
protected:
    // Set before any message is loaded, because the option steers the decoding and changing it
    // later would not touch a message already parsed.
    void SetUp() override { m_message.DecodeOptions = TDecodeOptions{TDecodeOption::doParseWords}; }

    // Loads the message as a source would and returns its unique id.
    QString Load(const TMime &mime)
    {
        // EXPECT and not ASSERT, since ASSERT returns without a value and can't be used in a
        // function that returns a string. A failed parse is thus reported while the test runs on.
        EXPECT_TRUE(m_message.LoadMIMEFromString(MimeText(mime)));
        return m_message.Headers.UniqueId();
    }
    // Leaves the message in m_message, so a test can record it again under another file right
    // after. The id comes from the parsed message and says nothing of success: a message the
    // database refuses returns its id as well. An empty file name records the message without a
    // FILE row.
    QString Add(TLumEmailCacheExplorer &cache, const TMime &mime, const QString &file = QString())
    {
        const QString id = Load(mime);
        cache.AddMessage(m_message, file);
        return id;
    }
    // A count read through a connection of its own, so only committed rows show.
    qint64 CommittedCount(const QString &table)
    {
        // The table name is pasted into the SQL, so a caller that needs quotes, as for FILE,
        // passes them along. COUNT yields a row even for an empty table; -1 therefore means the
        // step gave none, and can't be mistaken for zero rows.
        TLumSQLiteDatabase db;
        db.Open(m_fileName, TLumSQLiteDatabase::TOpenMode::ReadOnly);
        TLumSQLiteStatement q = db.Prepare(u"SELECT COUNT(*) FROM "_s + table);
        return q.Step() ? q.ColumnInt64(0) : -1;
    }
    void ExecOutside(const QString &sql)
    {
        // SQLite lets one connection write at a time. The tests call this while no explorer is
        // alive, so no open batch holds the write lock.
        TLumSQLiteDatabase db;
        db.Open(m_fileName, TLumSQLiteDatabase::TOpenMode::ReadWrite);
        db.Exec(sql);
    }
    // Committed messages whose word index holds the word, read through a connection of its own.
    qint64 CommittedWordHits(const QString &word)
    {
        // Unlike in SearchFields, the word is bound as an FTS5 query here and operators in it
        // would take effect. The callers pass single plain words in lower case, which FTS5 doesn't
        // read as operators.
        TLumSQLiteDatabase db;
        db.Open(m_fileName, TLumSQLiteDatabase::TOpenMode::ReadOnly);
        TLumSQLiteStatement q = db.Prepare(u"SELECT COUNT(*) FROM MSG_FTS WHERE MSG_FTS MATCH ?1"_s);
        q.BindText(1, word);
        return q.Step() ? q.ColumnInt64(0) : -1;
    }
    // FTS5's own check that the word index holds exactly the words of the MSG rows, each once.
    void ExpectWordIndexMatchesRows()
    {
        // The check is written as an INSERT, so it needs a connection that may write, and it would
        // have to wait for an open batch. Callers commit first. A mismatch comes back as an SQLite
        // error, which shows here as an exception.
        TLumSQLiteDatabase db;
        db.Open(m_fileName, TLumSQLiteDatabase::TOpenMode::ReadWrite);
        EXPECT_NO_THROW(db.Exec(u"INSERT INTO MSG_FTS (MSG_FTS, rank) VALUES ('integrity-check', 1)"_s));
    }

    // Has to stay above m_fileName: members are initialised in the order of their declaration, and
    // the cache folder is asked for during that, when the scoped home must already be in place.
    LumTest::TScopedUserHome m_home;
    LumTest::TScopedTimeZoneBias m_zone{-60}; // UTC+1
    const QString m_fileName = GetLocalEmailCacheFolder() + u"EmailCache.db3"_s;
    TLumMailMessage m_message;
};

} // namespace

TEST_F(EmailCacheExplorerTest, RecordsTheFieldsAndRebuildsTheMessage)
{
    TLumEmailCacheExplorer cache;
    EXPECT_EQ(cache.DatabaseFileName(), m_fileName);
    const QString idA = Add(cache, kA, u"/mail/a.eml"_s);
    // The row that the headers list makes straight from the parsed message, kept for comparison
    // with the row read from the cache. It and the HTML text below must be taken now, as the next
    // Add loads B into the same m_message.
    TLumHeadersList fromMessage;
    fromMessage.AddMailMessageToHeadersList(m_message, QString(), false, false);
    const QString htmlA = m_message.HtmlPart.join(u"\r\n"_s);
    // A message without HTML after one with it: its body is its own, empty.
    const QString idB = Add(cache, kB);

    EXPECT_TRUE(cache.ExistMessage(idA));
    // Ids are matched without regard to case; file names, further down, are not.
    EXPECT_TRUE(cache.ExistMessage(idA.toLower()));
    EXPECT_FALSE(cache.ExistMessage(u"0000000000000000000000000"_s));
    EXPECT_EQ(cache.GetMsgBody(idA), htmlA);
    EXPECT_TRUE(htmlA.contains(u"quick-brown"_s));
    EXPECT_EQ(cache.GetMsgBody(idB), QString());
    EXPECT_EQ(cache.GetMsgBody(u"unknown"_s), QString());

    TLumHeadersList list;
    // Starts at a value that is no right answer, so the 0 below proves that the call wrote the
    // position of the row it appended.
    int index = 7;
    ASSERT_TRUE(cache.LoadHeaders(idA, list, index));
    ASSERT_EQ(index, 0);
    const TLumHeadersListItem &row = list.GetItems(0);
    const TLumHeadersListItem &made = fromMessage.GetItems(0);
    EXPECT_EQ(row.From, u"Ann Smith <ann@example.com>"_s);
    EXPECT_EQ(row.ToList, u"Bob <bob@example.org>"_s);
    EXPECT_EQ(row.CcList, QString());
    EXPECT_EQ(row.Subject, u"Quarterly report"_s);
    EXPECT_EQ(row.AttachList, u"report.pdf"_s);
    EXPECT_TRUE(row.Priority);
    EXPECT_TRUE(row.IsInCache);
    EXPECT_EQ(row.UniqueId, idA);
    // The same local dates as a row made from the message itself.
    EXPECT_EQ(row.SubmitDate, made.SubmitDate);
    EXPECT_EQ(row.DeliveryDate, made.DeliveryDate);
    // Sent at 10:00 GMT, which is 11:00 in the fixture's zone: rows carry local time.
    EXPECT_EQ(row.SubmitDate, Utc(2014, 6, 1, 11));
    // An unknown id sets the index to -1 and appends nothing, so the list still has the one row of
    // A.
    EXPECT_FALSE(cache.LoadHeaders(u"unknown"_s, list, index));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(list.Count(), 1);

    ASSERT_TRUE(cache.LoadHeaders(idB, list, index));
    EXPECT_EQ(list.GetItems(1).CcList, u"Ann <ann@example.com>"_s);
    EXPECT_FALSE(list.GetItems(1).Priority);

    QString from, subject;
    // The filter data gives local time like the rows do, so B's 15:30 GMT is expected as 16:30.
    TDateTime date = 0;
    ASSERT_TRUE(cache.LoadFilterData(idB, from, subject, date));
    EXPECT_EQ(from, u"Bob <bob@example.org>"_s);
    EXPECT_EQ(subject, u"Caf\u00E9 (station) NEAR you"_s);
    EXPECT_EQ(date, Utc(2016, 2, 10, 16, 30));
    EXPECT_FALSE(cache.LoadFilterData(u"unknown"_s, from, subject, date));

    QString uniqueId;
    // Rows 0 and 1 are A and B from the loads above, so the row found by file name lands at 2. The
    // file need not exist on disk for this: its path is looked up as recorded text, and the row
    // has size 0.
    int fileIndex = 3;
    ASSERT_TRUE(cache.LoadHeadersFromFilename(u"/mail/a.eml"_s, list, uniqueId, fileIndex));
    EXPECT_EQ(uniqueId, idA);
    EXPECT_EQ(fileIndex, 2);
    EXPECT_EQ(list.GetItems(2).Filename, u"/mail/a.eml"_s);
    EXPECT_EQ(list.GetItems(2).Size, 0);
    EXPECT_FALSE(cache.LoadHeadersFromFilename(u"/mail/A.eml"_s, list, uniqueId, fileIndex));
    EXPECT_EQ(fileIndex, -1);

    TLumMailMessage rebuilt;
    // A rebuilt message must give the same id as the one it was stored under. Its date is checked
    // in GMT, so the shift to local time seen in the rows must not have leaked into it.
    ASSERT_TRUE(cache.LoadMessage(idA, rebuilt));
    EXPECT_EQ(rebuilt.Headers.UniqueId(), idA);
    EXPECT_EQ(rebuilt.Headers.Subject, u"Quarterly report"_s);
    EXPECT_EQ(rebuilt.Headers.MessageID, u"<a@example.com>"_s);
    EXPECT_EQ(rebuilt.Headers.Priority, TMessagePriority::mpriHigh);
    EXPECT_EQ(rebuilt.Headers.ToList.EmailAddressComma(), u"Bob <bob@example.org>"_s);
    EXPECT_EQ(rebuilt.Headers.SubmitDate.GmtDate, Utc(2014, 6, 1, 10));
    EXPECT_EQ(rebuilt.HtmlPart.join(u"\r\n"_s), htmlA);
    EXPECT_EQ(rebuilt.Attachments.FileNamesDotComma(), u"report.pdf"_s);
    // Names of attachments are kept in the cache but their contents are not, so the rebuilt
    // message can list report.pdf while it holds no attachment.
    EXPECT_EQ(rebuilt.Attachments.Count(), 0);
    // Loads B into the object that just held A. A's HTML must be gone, as B has none, and the
    // failed load after it must leave the object empty instead of still showing B.
    ASSERT_TRUE(cache.LoadMessage(idB, rebuilt));
    EXPECT_EQ(rebuilt.Headers.CCList.EmailAddressComma(), u"Ann <ann@example.com>"_s);
    EXPECT_TRUE(rebuilt.HtmlPart.isEmpty());
    EXPECT_FALSE(cache.LoadMessage(u"unknown"_s, rebuilt));
    EXPECT_FALSE(rebuilt.IsLoaded());
}

TEST_F(EmailCacheExplorerTest, RebuildFromPartsWritesHeaderLinesOrDecodesGivenOnes)
{
    TLumMailMessage m;
    // Calls the rebuild directly, without a cache. The arguments are header text, HTML,
    // Message-ID, sender, To, CC, subject, attachment names joined by semicolons, two dates and
    // the high priority flag. As the header text is empty, header lines are made from the fields,
    // and an empty field such as CC must make no line at all.
    m.LoadFromDBParts(QString(), QString(), u"<x@y>"_s, u"Ann <ann@example.com>"_s, u"b@x.org, C <c@x.org>"_s,
                      QString(), u"Hi"_s, u"a.txt;b.txt"_s, Utc(2020, 1, 2, 3, 4, 5), Utc(2020, 1, 2, 3, 5), true);
    EXPECT_EQ(m.Headers.Priority, TMessagePriority::mpriHigh);
    EXPECT_EQ(m.Headers.ToList.Count(), 2);
    EXPECT_EQ(m.Headers.CCList.Count(), 0);
    const QString lines = m.Headers.Lines.join(u'\n');
    EXPECT_TRUE(lines.contains(u"X-Priority: 1"_s)) << qPrintable(lines);
    EXPECT_TRUE(lines.contains(u"Subject: Hi"_s)) << qPrintable(lines);
    EXPECT_FALSE(lines.contains(u"CC:"_s, Qt::CaseInsensitive)) << qPrintable(lines);
    EXPECT_EQ(m.Attachments.FileNamesDotComma(), u"a.txt;b.txt"_s);

    // Given header text wins over the fields.
    m.LoadFromDBParts(u"From: Zed <zed@example.com>\r\nSubject: From lines\r\n"_s, u"<p>hi there</p>"_s,
                      u"<ignored@x>"_s, u"other@example.com"_s, QString(), QString(), u"ignored"_s, QString(), 0, 0,
                      false);
    // The subject and sender passed as fields differ from those in the header text, so these two
    // checks show which source was used.
    EXPECT_EQ(m.Headers.Subject, u"From lines"_s);
    EXPECT_EQ(m.Headers.From.Address(), u"zed@example.com"_s);
    EXPECT_EQ(m.HtmlPart, QStringList{u"<p>hi there</p>"_s});
}

// A draft without sender, date and Message-ID is indexed under the id its content gives, and
// comes back under it.
TEST_F(EmailCacheExplorerTest, AMessageWithoutSenderDateAndIdIsLoadedBackUnderItsContentId)
{
    TLumEmailCacheExplorer cache;
    ASSERT_TRUE(m_message.LoadMIMEFromString(
        u"To: bob@example.org\r\nSubject: draft\r\n\r\nNot sent yet.\r\n"_s));
    const QString id = m_message.Headers.UniqueId();
    // A precondition of the test: if the id came from anything but the content, the round trip
    // below would merely repeat the ordinary case.
    ASSERT_TRUE(IsContentUniqueId(id)) << id.toStdString();
    cache.AddMessage(m_message, QString());

    TLumMailMessage m;
    // Loading recomputes the id from the stored fields and asserts if it differs from the one
    // asked for, so anything the content id depends on and the cache lost would show here as an
    // exception.
    ASSERT_TRUE(cache.LoadMessage(id, m));
    EXPECT_EQ(m.Headers.UniqueId(), id);
    EXPECT_EQ(m.Headers.Subject, u"draft"_s);
}

// Changes a stored id by raw SQL and asks for the message by the new one. The row is found, but
// its fields still give the old id, and the load must stop with an assertion rather than hand out
// a message under a wrong id.
TEST_F(EmailCacheExplorerTest, LoadMessageAssertsWhenTheStoredFieldsGiveAnotherId)
{
    QString id;
    {
        // The inner scope destroys the explorer, which commits the batch. Without that the UPDATE
        // below would find no row to change.
        TLumEmailCacheExplorer cache;
        id = Add(cache, kC);
    }
    // Puts nine Fs in place of the first nine characters and keeps the rest, so the result still
    // has the length of a real id.
    const QString forged = u"FFFFFFFFF"_s + id.mid(9);
    TLumSQLiteDatabase db;
    db.Open(m_fileName, TLumSQLiteDatabase::TOpenMode::ReadWrite);
    // Needs no WHERE clause, as the table holds the one message added above.
    TLumSQLiteStatement update = db.Prepare(u"UPDATE MSG SET unique_id = ?1"_s);
    update.BindText(1, forged);
    update.Step();
    update.Finalize();
    db.Close();

    TLumEmailCacheExplorer cache;
    TLumMailMessage m;
    EXPECT_THROW(cache.LoadMessage(forged, m), EAssertionFailed);
    // What the user is shown names the unit and line, never the folders of the build machine.
    try {
        // Called a second time because EXPECT_THROW checks the type of the exception but gives no
        // access to it. The failure after the call covers the case that nothing is thrown.
        cache.LoadMessage(forged, m);
        ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed &e) {
        // Compared as literal text, so the unit and number here have to change together with the
        // values the assertion in the explorer reports.
        EXPECT_EQ(ExceptionText(e), u"Assertion failure (Classes\\uLumEmailCacheExplorer, line 596)"_s);
        EXPECT_EQ(e.Unit(), u"Classes\\uLumEmailCacheExplorer"_s);
        EXPECT_EQ(e.Line(), 596);
    }
}

// A message without a date has none in the index either: no 1899 date in the file, and no such
// date shifted into the local zone in the rows, the filter data or the searches.
TEST_F(EmailCacheExplorerTest, AnUndatedMessageKeepsNoDate)
{
    TLumEmailCacheExplorer cache;
    ASSERT_TRUE(m_message.LoadMIMEFromString(u"From: Ann <ann@example.com>\r\nTo: bob@example.org\r\n"
                                             u"Subject: No date\r\nMessage-ID: <undated@example.com>\r\n\r\n"
                                             u"Written without a date.\r\n"_s));
    ASSERT_FALSE(m_message.Headers.SubmitDate.IsSet());
    ASSERT_FALSE(m_message.Headers.DeliveryDate.IsSet());
    const QString undated = m_message.Headers.UniqueId();
    cache.AddMessage(m_message, u"/m/undated.eml"_s);
    TLumHeadersList fromMessage;
    // Taken before A is loaded into m_message, as it must describe the undated message.
    fromMessage.AddMailMessageToHeadersList(m_message, QString(), false, false);
    const QString dated = Add(cache, kA, u"/m/a.eml"_s); // Ann to Bob, 2014-06-01
    // The reading connection below sees committed rows alone.
    cache.Flush();

    {
        TLumSQLiteDatabase db;
        db.Open(m_fileName, TLumSQLiteDatabase::TOpenMode::ReadOnly);
        // Asks the columns themselves: what the explorer returns is 0 for a missing date, which
        // could not tell a NULL from a stored zero.
        TLumSQLiteStatement q
            = db.Prepare(u"SELECT submit_date, delivery_date FROM MSG WHERE unique_id = ?1"_s);
        q.BindText(1, undated);
        ASSERT_TRUE(q.Step());
        EXPECT_TRUE(q.ColumnIsNull(0));
        EXPECT_TRUE(q.ColumnIsNull(1));
    }

    TLumHeadersList list;
    int index = -1;
    ASSERT_TRUE(cache.LoadHeaders(undated, list, index));
    EXPECT_EQ(list.GetItems(index).SubmitDate, 0);
    EXPECT_EQ(list.GetItems(index).DeliveryDate, 0);
    EXPECT_EQ(list.GetItems(index).SubmitDate, fromMessage.GetItems(0).SubmitDate);
    EXPECT_EQ(list.GetItems(index).DeliveryDate, fromMessage.GetItems(0).DeliveryDate);
    QString uniqueId;
    ASSERT_TRUE(cache.LoadHeadersFromFilename(u"/m/undated.eml"_s, list, uniqueId, index));
    EXPECT_EQ(list.GetItems(index).SubmitDate, 0);
    EXPECT_EQ(list.GetItems(index).DeliveryDate, 0);

    QString from, subject;
    // Starts at 1 so that the 0 below shows the call wrote it and did not just leave the variable
    // alone.
    TDateTime date = 1;
    ASSERT_TRUE(cache.LoadFilterData(undated, from, subject, date));
    EXPECT_EQ(date, 0);

    TLumMailMessage rebuilt;
    ASSERT_TRUE(cache.LoadMessage(undated, rebuilt));
    EXPECT_FALSE(rebuilt.Headers.SubmitDate.IsSet());
    EXPECT_FALSE(rebuilt.Headers.DeliveryDate.IsSet());
    EXPECT_EQ(rebuilt.Headers.UniqueId(), undated);

    // Related mail lists the dated message first, as it did when the missing date was the
    // earliest one.
    cache.LoadRelatedEmail(list, u"ann@example.com"_s, {u"bob@example.org"_s});
    // The undated message has Ann and Bob like the dated one, so both are related and only their
    // order is in question.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItems(0).UniqueId, dated);
    EXPECT_EQ(list.GetItems(1).UniqueId, undated);
    EXPECT_EQ(list.GetItems(1).SubmitDate, 0);

    // Both searches still count an undated message as sent before any day, and after none.
    QStringList ids;
    cache.SearchFields(ids, {}, {}, {}, {}, true, false, Utc(2000, 1, 1), 0);
    EXPECT_EQ(ids, QStringList{undated});
    cache.SearchFields(ids, {}, {}, {}, {}, false, true, 0, Utc(2000, 1, 1));
    EXPECT_EQ(ids, QStringList{dated});
    EXPECT_TRUE(cache.SearchFilename(u"/m/undated.eml"_s, {}, {}, {}, {}, true, false, Utc(2000, 1, 1), 0));
    EXPECT_FALSE(cache.SearchFilename(u"/m/undated.eml"_s, {}, {}, {}, {}, false, true, 0, Utc(2000, 1, 1)));
}

// Each address is looked for among those already taken through a hash: a list of 200,000 would
// otherwise take hours to record.
TEST_F(EmailCacheExplorerTest, AVeryLongToListIsRecordedOnceEachInOrder)
{
    constexpr int kCount = 200000;
    Load(kC); // Dave to Ann
    // A reference into m_message, so what is added through it is part of the message recorded
    // below.
    TLumEmailList &to = m_message.Headers.ToList;
    const auto add = [](TLumEmailList &list, const QString &address) {
        auto item = std::make_unique<TLumEmailAddress>();
        item->SetAddress(address);
        list.Add(std::move(item));
    };
    // Addresses are expected in lower case and in the order sender, To, CC, each at its first
    // appearance. Dave is the sender of C and Ann its recipient, so they come before the numbered
    // ones.
    QStringList expected{u"dave@example.net"_s, u"ann@example.com"_s};
    for (int i = 0; i < kCount; ++i) {
        add(to, u"r%1@example.com"_s.arg(i));
        expected << u"r%1@example.com"_s.arg(i);
    }
    // The same addresses again in other case, in To and in CC: recorded once, where first seen.
    add(to, u"DAVE@Example.net"_s);
    add(to, u"R7@EXAMPLE.COM"_s);
    add(m_message.Headers.CCList, u"r0@example.com"_s);
    add(m_message.Headers.CCList, u"Last@Example.com"_s);
    // The one new address of the last four added; the other three repeat Dave, r7 and r0. That
    // makes 200,003 rows: Dave, Ann, 200,000 numbered addresses and this one.
    expected << u"last@example.com"_s;
    const QString id = m_message.Headers.UniqueId();

    TLumEmailCacheExplorer cache;
    cache.AddMessage(m_message, u"/m/long.eml"_s);
    cache.Flush();

    EXPECT_EQ(CommittedCount(u"MSG"_s), 1);
    EXPECT_EQ(CommittedCount(u"MSG_EMAIL"_s), expected.size());
    TLumSQLiteDatabase db;
    db.Open(m_fileName, TLumSQLiteDatabase::TOpenMode::ReadOnly);
    // Ids grow with each insert into the new table, so sorting by them gives the order in which
    // the addresses were recorded.
    TLumSQLiteStatement q = db.Prepare(u"SELECT address FROM EMAIL ORDER BY email_id"_s);
    QStringList recorded;
    while (q.Step())
        recorded << q.ColumnText(0);
    EXPECT_EQ(recorded.size(), expected.size());
    EXPECT_TRUE(recorded == expected);

    TLumHeadersList list;
    int index = -1;
    ASSERT_TRUE(cache.LoadHeaders(id, list, index));
    EXPECT_EQ(list.GetItems(index).ToList, to.EmailAddressComma());
    QStringList ids;
    // The last numbered address of the list, so a To text cut short before the index got it would
    // give no hit.
    cache.SearchFields(ids, {}, {}, u"r199999@example.com"_s, {}, false, false, 0, 0);
    EXPECT_EQ(ids, QStringList{id});
}

// The Part's cases on files and addresses.
TEST_F(EmailCacheExplorerTest, FilesAndAddressesAreRecordedAsSpecified)
{
    QTemporaryDir files;
    const QString first = files.path() + u"/first.eml"_s;
    const QString second = files.path() + u"/second.eml"_s;
    // The content is not mail. What matters for GetFilename below is that the files exist on disk.
    LumTest::WriteFileBytes(first, "x");
    LumTest::WriteFileBytes(second, "x");

    TLumEmailCacheExplorer cache;
    // B's sender is also in its CC, written in other case.
    TMime senderInCc = kB;
    senderInCc.Cc = u"BOB <Bob@Example.ORG>, ann@example.com"_s;
    const QString id = Add(cache, senderInCc, first);
    cache.AddMessage(m_message, second);
    // The same message goes in four times in all: under first, under second twice, and without a
    // file. That must give one message row and three file rows, since repeats of a pair are kept
    // and the empty name adds none.
    cache.AddMessage(m_message, second);
    cache.AddMessage(m_message, QString());
    cache.Flush();

    EXPECT_EQ(CommittedCount(u"MSG"_s), 1);
    // The same pair twice is two rows.
    EXPECT_EQ(CommittedCount(u"\"FILE\""_s), 3);
    // bob, carol, ann: the sender once although also in CC.
    EXPECT_EQ(CommittedCount(u"EMAIL"_s), 3);
    EXPECT_EQ(CommittedCount(u"MSG_EMAIL"_s), 3);
    EXPECT_TRUE(cache.ExistFilename(second));
    EXPECT_FALSE(cache.ExistFilename(files.path() + u"/SECOND.eml"_s));
    QString uniqueId;
    ASSERT_TRUE(cache.GetUniqueIdFromFilename(second, uniqueId));
    EXPECT_EQ(uniqueId, id);
    EXPECT_FALSE(cache.GetUniqueIdFromFilename(u"/nowhere.eml"_s, uniqueId));

    // GetFilename gives a recorded file that still exists on disk. With both present it is the one
    // recorded first; once that is deleted the second takes its place, and with both gone the call
    // fails although the rows remain. ExistFilename above, by contrast, tells upper from lower
    // case in the recorded path.
    QString found;
    ASSERT_TRUE(cache.GetFilename(id, found));
    EXPECT_EQ(found, first);
    ASSERT_TRUE(QFile::remove(first));
    ASSERT_TRUE(cache.GetFilename(id, found));
    EXPECT_EQ(found, second);
    ASSERT_TRUE(QFile::remove(second));
    EXPECT_FALSE(cache.GetFilename(id, found));
    EXPECT_FALSE(cache.GetFilename(u"unknown"_s, found));
}

TEST_F(EmailCacheExplorerTest, ValuesLongerThanTheOldColumnsAreKeptWhole)
{
    TLumEmailCacheExplorer cache;
    TMime longOne = kC;
    // With brackets and domain this makes 264 characters; the subject has 300 and the path 310.
    // Each must come back in full, by lookup and in the rebuilt message.
    longOne.MessageId = u"<"_s + QString(250, u'm') + u"@example.net>"_s;
    longOne.Subject = QString(300, u's');
    const QString path = u"/mail/"_s + QString(300, u'p') + u".eml"_s;
    const QString id = Add(cache, longOne, path);
    ASSERT_TRUE(cache.ExistMessage(id));
    QString uniqueId;
    ASSERT_TRUE(cache.GetUniqueIdFromFilename(path, uniqueId));
    EXPECT_EQ(uniqueId, id);
    TLumMailMessage rebuilt;
    ASSERT_TRUE(cache.LoadMessage(id, rebuilt));
    EXPECT_EQ(rebuilt.Headers.MessageID, longOne.MessageId);
    EXPECT_EQ(rebuilt.Headers.Subject, longOne.Subject);
}

TEST_F(EmailCacheExplorerTest, SearchFieldsFindsWordsAsTextAndNeverAsQuerySyntax)
{
    TLumEmailCacheExplorer cache;
    const QString a = Add(cache, kA);
    const QString b = Add(cache, kB);
    const QString c = Add(cache, kC);

    // Each case fills the four text criteria; an empty one does not take part, and those given
    // must all match. Where there are several hits, they are expected in the order in which the
    // messages were added.
    struct TCase
    {
        const char *name;
        QString words, from, to, subject;
        QStringList expected;
    };
    // Blanks split the input, and what is left is searched as text, the parts of a hyphenated word
    // next to each other. So quick-brown finds A but brown-quick nothing; "sta*" does not reach
    // station; "fox OR station" needs a message with fox, or and station, and B lacks fox. A piece
    // without letters or digits, like the parenthesis in "fox )", is ignored, and if nothing else
    // is given there are no hits. NOT finds nothing in the words but finds C by its subject.
    const TCase cases[] = {
        {"one word", u"fox"_s, {}, {}, {}, {a}},
        {"two words in any case", u"RIVER Fox"_s, {}, {}, {}, {a}},
        {"every word must be there", u"river station"_s, {}, {}, {}, {}},
        {"accents and case ignored", u"uber NAIVE resume"_s, {}, {}, {}, {b}},
        {"hyphenated word", u"quick-brown"_s, {}, {}, {}, {a}},
        {"hyphenated word in other order", u"brown-quick"_s, {}, {}, {}, {}},
        {"apostrophe", u"it's"_s, {}, {}, {}, {b}},
        {"quotes around a word", u"\"quoted\""_s, {}, {}, {}, {b}},
        {"asterisk is no prefix", u"sta*"_s, {}, {}, {}, {}},
        {"asterisk in the word", u"star*"_s, {}, {}, {}, {b}},
        {"NEAR as a word", u"near"_s, {}, {}, {}, {a, b}},
        {"NEAR group", u"NEAR(fox river)"_s, {}, {}, {}, {}},
        {"OR between words", u"fox OR station"_s, {}, {}, {}, {}},
        {"NOT alone", u"NOT"_s, {}, {}, {}, {}},
        {"AND between words", u"fox AND river"_s, {}, {}, {}, {}},
        {"quotes breaking out", u"fox\" OR \"station"_s, {}, {}, {}, {}},
        {"parentheses round a word", u"(fox)"_s, {}, {}, {}, {a}},
        {"unbalanced parenthesis", u"fox )"_s, {}, {}, {}, {a}},
        {"only separators", u") * -"_s, {}, {}, {}, {}},
        {"column filter in words", u"subject:x"_s, {}, {}, {}, {}},
        {"column filter in braces", u"{subject}:quarterly"_s, {}, {}, {}, {}},
        {"column filter in the subject", {}, {}, {}, u"subject:x"_s, {c}},
        {"NOT in the subject", {}, {}, {}, u"not"_s, {c}},
        {"subject without accents", {}, {}, {}, u"CAFE station"_s, {b}},
        {"sender address", {}, u"ann@example.com"_s, {}, {}, {a}},
        {"sender name", {}, u"SMITH"_s, {}, {}, {a}},
        {"To only, not CC", {}, {}, u"ann"_s, {}, {c}},
        {"To address", {}, {}, u"bob@example.org"_s, {}, {a}},
        {"two fields", {}, u"bob"_s, {}, u"station"_s, {b}},
        {"fields disagree", {}, u"bob"_s, {}, u"quarterly"_s, {}},
        {"blanks only", u"   "_s, {}, {}, {}, {}},
    };
    for (const TCase &t : cases) {
        SCOPED_TRACE(t.name);
        // An old entry shows whether the list is emptied even when a search has no hits or no
        // usable criterion.
        QStringList ids{u"stale"_s};
        // A query text that FTS5 can't parse would surface as an exception, so that is ruled out
        // for each case before the hits are compared.
        ASSERT_NO_THROW(cache.SearchFields(ids, t.words, t.from, t.to, t.subject, false, false, 0, 0));
        EXPECT_EQ(ids, t.expected);
    }
}

TEST_F(EmailCacheExplorerTest, SearchFieldsByDate)
{
    TLumEmailCacheExplorer cache;
    const QString a = Add(cache, kA); // 2014-06-01 10:00 GMT
    const QString b = Add(cache, kB); // 2016-02-10 15:30 GMT
    const QString c = Add(cache, kC); // 2015-05-05 08:00 GMT

    struct TCase
    {
        const char *name;
        QString words;
        bool useBefore, useAfter;
        TDateTime before, after;
        QStringList expected;
    };
    // Dates count by whole days. Before 2016-02-10 23:00 means before that day's midnight, so B,
    // sent that afternoon, stays out; after 2015-05-05 12:00 starts at midnight, so C from that
    // morning is in. A criterion takes both its flag and a date that is not zero. With one of them
    // missing it is dropped, and a search left with no criterion finds nothing rather than
    // everything.
    const TCase cases[] = {
        {"before a day", {}, true, false, Utc(2015, 1, 1), 0, {a}},
        {"before means before that day's start", {}, true, false, Utc(2016, 2, 10, 23), 0, {a, c}},
        {"after a day", {}, false, true, 0, Utc(2016, 1, 1), {b}},
        {"after counts from that day's start", {}, false, true, 0, Utc(2015, 5, 5, 12), {b, c}},
        {"between", {}, true, true, Utc(2016, 1, 1), Utc(2015, 1, 1), {c}},
        {"dates and words", u"fox"_s, false, true, 0, Utc(2015, 1, 1), {}},
        {"date flag without date", {}, true, false, 0, 0, {}},
        {"date without flag", {}, false, false, Utc(2015, 1, 1), Utc(2015, 1, 1), {}},
    };
    for (const TCase &t : cases) {
        SCOPED_TRACE(t.name);
        QStringList ids{u"stale"_s};
        cache.SearchFields(ids, t.words, {}, {}, {}, t.useBefore, t.useAfter, t.before, t.after);
        EXPECT_EQ(ids, t.expected);
    }
}

TEST_F(EmailCacheExplorerTest, SearchFilenameTestsTheRecordedMessage)
{
    TLumEmailCacheExplorer cache;
    // Both copies keep C's Message-ID and differ in their date. The cases below need them to get
    // different ids: with a shared id both files would lead to the message recorded first, the one
    // of 2016, and the 2014 case would fail.
    TMime sent2016 = kC;
    sent2016.Date = u"Fri, 1 Jul 2016 12:00:00 +0000"_s;
    TMime sent2014 = kC;
    sent2014.Date = u"Tue, 1 Jul 2014 12:00:00 +0000"_s;
    Add(cache, sent2016, u"/m/2016.eml"_s);
    Add(cache, sent2014, u"/m/2014.eml"_s);
    Add(cache, kA, u"/m/a.eml"_s);

    struct TCase
    {
        const char *name;
        QString file, words, from, to, subject;
        bool useBefore, useAfter;
        TDateTime before, after;
        bool expected;
    };
    // The rules differ from those of SearchFields. A set flag counts even with a zero date, and
    // nothing was sent before that, so the result is false. Words match as substrings in any
    // order. A known file with no criterion passes, while an unknown file fails even then.
    const TCase cases[] = {
        {"2016 is not before 2015", u"/m/2016.eml"_s, {}, {}, {}, {}, true, false, Utc(2015, 6, 1), 0, false},
        {"2014 is before 2015", u"/m/2014.eml"_s, {}, {}, {}, {}, true, false, Utc(2015, 6, 1), 0, true},
        {"after", u"/m/2016.eml"_s, {}, {}, {}, {}, false, true, 0, Utc(2015, 6, 1), true},
        {"a set flag counts a zero date", u"/m/2014.eml"_s, {}, {}, {}, {}, true, false, 0, 0, false},
        {"words as substrings", u"/m/a.eml"_s, u"FOX quick"_s, {}, {}, {}, false, false, 0, 0, true},
        {"a missing word", u"/m/a.eml"_s, u"fox station"_s, {}, {}, {}, false, false, 0, 0, false},
        {"sender", u"/m/a.eml"_s, {}, u"smith"_s, {}, {}, false, false, 0, 0, true},
        {"recipient", u"/m/a.eml"_s, {}, {}, u"carol"_s, {}, false, false, 0, 0, false},
        {"subject", u"/m/a.eml"_s, {}, {}, {}, u"report"_s, false, false, 0, 0, true},
        {"no criterion", u"/m/a.eml"_s, {}, {}, {}, {}, false, false, 0, 0, true},
        {"unknown file", u"/m/none.eml"_s, {}, {}, {}, {}, false, false, 0, 0, false},
    };
    for (const TCase &t : cases) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(cache.SearchFilename(t.file, t.words, t.from, t.to, t.subject, t.useBefore, t.useAfter,
                                       t.before, t.after),
                  t.expected);
    }
}

TEST_F(EmailCacheExplorerTest, RelatedMailInvolvesTheSenderAndOneOfTheAddresses)
{
    TLumEmailCacheExplorer cache;
    // Makes variants of C that differ in people, year and Message-ID, so each is a message of its
    // own and the year alone decides the order.
    const auto mime = [](const QString &from, const QString &to, const QString &cc, int year, const QString &id) {
        TMime m = kC;
        m.From = from;
        m.To = to;
        m.Cc = cc;
        m.Date = u"Mon, 1 Jun %1 10:00:00 +0000"_s.arg(year);
        m.MessageId = u"<%1@example.com>"_s.arg(id);
        return m;
    };
    const QString m1 = Add(cache, mime(u"Ann <ann@example.com>"_s, u"bob@example.org"_s, {}, 2020, u"1"_s),
                           u"/m/1a.eml"_s);
    // Still the message of the Add above, now with a second file. It must appear once in the
    // result and with the file recorded first.
    cache.AddMessage(m_message, u"/m/1b.eml"_s);
    const QString m2 = Add(cache, mime(u"ann@example.com"_s, u"carol@example.net"_s, u"Bob@Example.org"_s, 2021,
                                       u"2"_s));
    // This and the next one must stay out: here Ann writes to someone who is not on the list, and
    // there Bob gets mail in which Ann has no part.
    Add(cache, mime(u"ann@example.com"_s, u"dave@example.net"_s, {}, 2022, u"3"_s), u"/m/3.eml"_s);
    Add(cache, mime(u"zed@example.com"_s, u"bob@example.org"_s, {}, 2023, u"4"_s), u"/m/4.eml"_s);
    // Bob writes to Ann here, so the direction does not matter as long as both take part.
    const QString m5 = Add(cache, mime(u"bob@example.org"_s, u"ANN@example.com"_s, {}, 2019, u"5"_s),
                           u"/m/5.eml"_s);

    TLumHeadersList list;
    // An old row that the call must clear, or the count below would be four.
    list.AddItem();
    cache.LoadRelatedEmail(list, u"ANN@Example.com"_s, {u"nobody@example.com"_s, u"BOB@example.ORG"_s});
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetItems(0).UniqueId, m2);
    EXPECT_EQ(list.GetItems(0).Filename, QString());
    EXPECT_EQ(list.GetItems(1).UniqueId, m1);
    EXPECT_EQ(list.GetItems(1).Filename, u"/m/1a.eml"_s);
    EXPECT_TRUE(list.GetItems(1).IsInCache);
    EXPECT_EQ(list.GetItems(2).UniqueId, m5);

    // Addresses are values, never SQL.
    cache.LoadRelatedEmail(list, u"ann@example.com"_s, {u"x' OR '1'='1"_s, u"') OR 1=1 --"_s});
    EXPECT_EQ(list.Count(), 0);

    list.AddItem();
    // With no addresses given the call leaves the list as it was, so the added row survives. In
    // the call before this one, addresses without a match emptied it.
    cache.LoadRelatedEmail(list, u"ann@example.com"_s, {});
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(EmailCacheExplorerTest, WritesAreBatchedAndAFailedMessageLeavesTheOthers)
{
    {
        // Made and destroyed just to create the tables, as the trigger below needs FILE to exist.
        TLumEmailCacheExplorer cache;
    }
    // A file name the database refuses makes that one message fail inside its insert.
    ExecOutside(u"CREATE TRIGGER refuse BEFORE INSERT ON \"FILE\" WHEN new.filename LIKE '%refused%' "
                u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);

    // Held by pointer so that the test can destroy it before the last look at the file.
    auto cache = std::make_unique<TLumEmailCacheExplorer>();
    const QString a = Add(*cache, kA, u"/m/a.eml"_s);
    const QString c = Add(*cache, kC, u"/m/refused.eml"_s);
    const QString b = Add(*cache, kB, u"/m/b.eml"_s);
    EXPECT_TRUE(cache->ExistMessage(a));
    // The refusal comes from the FILE insert, yet the message itself must be missing too: a
    // failure undoes that one message as a whole, while A before it and B after it stay in the
    // batch.
    EXPECT_FALSE(cache->ExistMessage(c));
    EXPECT_FALSE(cache->ExistFilename(u"/m/refused.eml"_s));
    EXPECT_TRUE(cache->ExistMessage(b));
    // Not committed yet: another connection sees nothing.
    EXPECT_EQ(CommittedCount(u"MSG"_s), 0);

    // A second explorer of the same file shares the batch instead of waiting for it.
    {
        // Finds A although it is not committed, which a connection of its own could not see. What
        // it adds is visible to the first explorer as well.
        TLumEmailCacheExplorer other;
        EXPECT_TRUE(other.ExistMessage(a));
        Add(other, kC, u"/m/c.eml"_s);
        EXPECT_TRUE(cache->ExistMessage(c));
    }
    // Destroying an explorer commits.
    EXPECT_EQ(CommittedCount(u"MSG"_s), 3);

    Load(kA);
    // Starts at 1 and so makes kBatchMessages - 1 additions, one short of a full batch, counted
    // afresh since the commit just above. A is already recorded, so each addition brings a FILE
    // row alone, and such repeats count towards the batch too.
    for (int i = 1; i < TLumEmailCacheExplorer::kBatchMessages; ++i)
        cache->AddMessage(m_message, u"/m/copy.eml"_s);
    EXPECT_EQ(CommittedCount(u"\"FILE\""_s), 3);
    cache->AddMessage(m_message, u"/m/copy.eml"_s);
    // The addition that fills the batch commits it without a Flush: the three earlier files plus
    // one for each message of the batch.
    EXPECT_EQ(CommittedCount(u"\"FILE\""_s), 3 + TLumEmailCacheExplorer::kBatchMessages);

    cache->AddMessage(m_message, u"/m/last.eml"_s);
    // Commits a batch that holds a single message.
    cache->Flush();
    EXPECT_EQ(CommittedCount(u"\"FILE\""_s), 4 + TLumEmailCacheExplorer::kBatchMessages);
    cache.reset();

    TLumSQLiteDatabase db;
    db.Open(m_fileName, TLumSQLiteDatabase::TOpenMode::ReadOnly);
    // WAL mode is stored in the database file, so a fresh connection reports it without having set
    // it.
    TLumSQLiteStatement mode = db.Prepare(u"PRAGMA journal_mode"_s);
    ASSERT_TRUE(mode.Step());
    EXPECT_EQ(mode.ColumnText(0), u"wal"_s);
}

TEST_F(EmailCacheExplorerTest, TheFileIsOwnerOnlyAndSqliteFindsItSound)
{
    LUM_REQUIRE_TOOL(sqliteTool, u"sqlite3"_s);
    // A file left readable by an earlier version is tightened.
    QDir().mkpath(GetLocalEmailCacheFolder());
    // SQLite takes an empty file for a new database, so the explorer can create its tables in it.
    LumTest::WriteFileBytes(m_fileName, QByteArray());
    ASSERT_EQ(::chmod(QFile::encodeName(m_fileName).constData(), 0644), 0);
    {
        TLumEmailCacheExplorer cache;
        EXPECT_TRUE(cache.DatabaseExists());
        for (const QString &table : {u"MSG"_s, u"EMAIL"_s, u"MSG_EMAIL"_s, u"FILE"_s})
            EXPECT_TRUE(cache.TableExists(table)) << qPrintable(table);
        // The name must be looked up as a value; pasted into the SQL, it would end the string and
        // run as a statement.
        EXPECT_FALSE(cache.TableExists(u"'; DROP TABLE MSG; --"_s));
        Add(cache, kA, u"/m/a.eml"_s);
        Add(cache, kB, u"/m/b.eml"_s);
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(m_fileName).constData(), &info), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    QProcess tool;
    tool.start(sqliteTool, {u"-batch"_s, m_fileName,
                         u"SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                         u"('MSG', 'EMAIL', 'MSG_EMAIL', 'FILE') ORDER BY name; "
                         u"PRAGMA integrity_check; "
                         u"INSERT INTO MSG_FTS (MSG_FTS, rank) VALUES ('integrity-check', 1); "
                         u"SELECT COUNT(*) FROM MSG_FTS WHERE MSG_FTS MATCH 'river';"_s});
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    // The four table names in order, ok from integrity_check, and 1 because river stands in A
    // alone. The word index check prints nothing when it passes; a mismatch would show as an
    // error.
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardOutput()), u"EMAIL\nFILE\nMSG\nMSG_EMAIL\nok\n1\n"_s);
}

// The words of a batch enter the word index once, whichever way they get there: by a search while
// the batch is open, by the commit of a full batch, by Flush. A message that failed never does.
TEST_F(EmailCacheExplorerTest, EveryRecordedMessageIsSearchableOnceAndAFailedOneNever)
{
    {
        TLumEmailCacheExplorer cache;
    }
    ExecOutside(u"CREATE TRIGGER refuse BEFORE INSERT ON \"FILE\" WHEN new.filename LIKE '%refused%' "
                u"BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    TLumEmailCacheExplorer cache;
    const QString a = Add(cache, kA, u"/m/a.eml"_s);
    QStringList ids;
    // The batch is still open, so words waiting to be indexed have to enter the index before the
    // query runs.
    cache.SearchFields(ids, u"fox"_s, {}, {}, {}, false, false, 0, 0);
    EXPECT_EQ(ids, QStringList{a});

    // After that search: a new message, a failed one, and a failed file of a recorded one.
    const QString b = Add(cache, kB, u"/m/b.eml"_s);
    const QString c = Add(cache, kC, u"/m/refused-c.eml"_s);
    Load(kA);
    // The message is already recorded and its new file is refused. The file must be missing
    // afterwards, but A has to stay, and so do its words in the index.
    cache.AddMessage(m_message, u"/m/refused-a.eml"_s);
    EXPECT_TRUE(cache.ExistMessage(a));
    EXPECT_FALSE(cache.ExistMessage(c));
    EXPECT_FALSE(cache.ExistFilename(u"/m/refused-a.eml"_s));
    // A was indexed by the first search. This one must bring in B without adding A again.
    cache.SearchFields(ids, u"fox"_s, {}, {}, {}, false, false, 0, 0);
    EXPECT_EQ(ids, QStringList{a});
    cache.SearchFields(ids, u"naive"_s, {}, {}, {}, false, false, 0, 0);
    EXPECT_EQ(ids, QStringList{b});
    // The word stands in C, whose file was refused, so neither its row nor its words may be left
    // behind.
    cache.SearchFields(ids, u"plain"_s, {}, {}, {}, false, false, 0, 0);
    EXPECT_TRUE(ids.isEmpty());
    cache.SearchFields(ids, {}, u"bob"_s, {}, {}, false, false, 0, 0);
    EXPECT_EQ(ids, QStringList{b});
    // The explorer finds fox in its own open batch, while another connection has nothing to see
    // yet.
    EXPECT_EQ(CommittedWordHits(u"fox"_s), 0);

    // C once its file is accepted, then messages up to a full batch, which commits by itself.
    const QString c2 = Add(cache, kC, u"/m/c.eml"_s);
    EXPECT_EQ(c2, c);
    TMime other = kC;
    other.Text = u"Batched words only."_s;
    // A, B and C are three of the batch: the failures count for nothing.
    for (int i = 4; i < TLumEmailCacheExplorer::kBatchMessages; ++i) {
        // Each copy needs its own Message-ID; with C's it would have the same id and count as a
        // message already recorded.
        other.MessageId = u"<batch%1@example.net>"_s.arg(i);
        Add(cache, other);
    }
    EXPECT_EQ(CommittedWordHits(u"batched"_s), 0);
    other.MessageId = u"<last@example.net>"_s;
    Add(cache, other);
    // The loop from 4 made kBatchMessages - 4 of these messages and the last one above makes one
    // more, which gives kBatchMessages - 3. Together with A, B and C the batch is exactly full and
    // has committed itself.
    EXPECT_EQ(CommittedWordHits(u"batched"_s), TLumEmailCacheExplorer::kBatchMessages - 3);
    EXPECT_EQ(CommittedWordHits(u"fox"_s), 1);
    EXPECT_EQ(CommittedWordHits(u"naive"_s), 1);
    EXPECT_EQ(CommittedWordHits(u"plain"_s), 1);
    ExpectWordIndexMatchesRows();

    // Then one more, committed by Flush.
    other.MessageId = u"<flushed@example.net>"_s;
    other.Text = u"Flushed words."_s;
    const QString flushed = Add(cache, other);
    cache.Flush();
    EXPECT_EQ(CommittedWordHits(u"flushed"_s), 1);
    // Searching after the commit must find the message without indexing it again, which the check
    // below would report.
    cache.SearchFields(ids, u"flushed"_s, {}, {}, {}, false, false, 0, 0);
    EXPECT_EQ(ids, QStringList{flushed});
    ExpectWordIndexMatchesRows();
}

// A file of an earlier version, whose word index a trigger on MSG fed, opens, reads back and
// takes new messages without indexing any twice.
TEST_F(EmailCacheExplorerTest, AnIndexOfAnEarlierVersionReadsBackAndTakesNewMessages)
{
    // The file is made here by a plain connection before any explorer exists, so the folder has to
    // be made first.
    QDir().mkpath(GetLocalEmailCacheFolder());
    {
        TLumSQLiteDatabase db;
        db.Open(m_fileName, TLumSQLiteDatabase::TOpenMode::Create);
        // In this schema the trigger copies each new MSG row into the word index. If it stayed
        // active beside the explorer's own indexing, a new message would go in twice. The sample
        // row sets neither delivery_date nor cclist, so those are NULL and reading the row has to
        // cope with that. The links use msg_id 1, the id SQLite gives the first row of an empty
        // table.
        db.Exec(uR"(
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
CREATE VIRTUAL TABLE MSG_FTS USING fts5 (words, msg_from, tolist, subject, content='MSG',
    content_rowid='msg_id', tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER MSG_FTS_INSERT AFTER INSERT ON MSG BEGIN
    INSERT INTO MSG_FTS (rowid, words, msg_from, tolist, subject)
    VALUES (new.msg_id, new.words, new.msg_from, new.tolist, new.subject);
END;
CREATE TABLE EMAIL (
    email_id INTEGER CONSTRAINT PK_EMAIL PRIMARY KEY,
    address TEXT COLLATE NOCASE);
CREATE INDEX IDX_EMAIL_1 ON EMAIL (address);
CREATE TABLE MSG_EMAIL (
    msg_id INTEGER NOT NULL,
    email_id INTEGER NOT NULL,
    type INTEGER,
    CONSTRAINT PK_MSG_EMAIL PRIMARY KEY (msg_id, email_id));
CREATE INDEX IDX_MSG_EMAIL_1 ON MSG_EMAIL (msg_id);
CREATE INDEX IDX_MSG_EMAIL_2 ON MSG_EMAIL (email_id);
CREATE INDEX IDX_MSG_EMAIL_3 ON MSG_EMAIL (type);
CREATE TABLE "FILE" (
    file_id INTEGER CONSTRAINT PK_FILE PRIMARY KEY,
    filename TEXT,
    msg_id INTEGER);
CREATE INDEX IDX_FILE_1 ON "FILE" (filename);
CREATE INDEX IDX_FILE_2 ON "FILE" (msg_id);
INSERT INTO MSG (unique_id, message_id, submit_date, msg_from, tolist, subject, importance, body, words)
    VALUES ('1234567890123456789012345', '<old@example.com>', 2456810.0, 'Old Sender <old@example.com>',
            'ann@example.com', 'Archived minutes', 0, '<p>old</p>', 'archived' || char(13, 10) || 'minutes');
INSERT INTO EMAIL (address) VALUES ('old@example.com');
INSERT INTO EMAIL (address) VALUES ('ann@example.com');
INSERT INTO MSG_EMAIL (msg_id, email_id) VALUES (1, 1);
INSERT INTO MSG_EMAIL (msg_id, email_id) VALUES (1, 2);
INSERT INTO "FILE" (msg_id, filename) VALUES (1, '/old/minutes.eml');
)"_s);
    }
    const QString old = u"1234567890123456789012345"_s;
    {
        TLumEmailCacheExplorer cache;
        QString uniqueId;
        ASSERT_TRUE(cache.GetUniqueIdFromFilename(u"/old/minutes.eml"_s, uniqueId));
        EXPECT_EQ(uniqueId, old);
        EXPECT_EQ(cache.GetMsgBody(old), u"<p>old</p>"_s);
        TLumHeadersList list;
        int index = -1;
        ASSERT_TRUE(cache.LoadHeaders(old, list, index));
        EXPECT_EQ(list.GetItems(index).Subject, u"Archived minutes"_s);

        // Added to the old file, so the searches below have to find the row the trigger indexed
        // and the one indexed now, each by its own word.
        const QString a = Add(cache, kA, u"/m/a.eml"_s);
        QStringList ids;
        cache.SearchFields(ids, u"minutes"_s, {}, {}, {}, false, false, 0, 0);
        EXPECT_EQ(ids, QStringList{old});
        cache.SearchFields(ids, u"fox"_s, {}, {}, {}, false, false, 0, 0);
        EXPECT_EQ(ids, QStringList{a});
        cache.LoadRelatedEmail(list, u"old@example.com"_s, {u"ann@example.com"_s});
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list.GetItems(0).Filename, u"/old/minutes.eml"_s);
    }
    EXPECT_EQ(CommittedCount(u"MSG"_s), 2);
    EXPECT_EQ(CommittedWordHits(u"fox"_s), 1);
    // The word stands in both the words and the subject of the old message, but a match returns a
    // row once. A count can't show a double entry for that reason, which is why the index is also
    // checked against the rows.
    EXPECT_EQ(CommittedWordHits(u"minutes"_s), 1);
    ExpectWordIndexMatchesRows();
}
