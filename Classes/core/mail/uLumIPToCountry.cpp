#include "uLumIPToCountry.h"

#include "uLumAnsi.h"
#include "uLumSubsFileNames.h"
#include "uLumSubsFiles.h"
#include "uLumSubsText.h"

#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcIpCountry, "lum.ipcountry")

namespace Lum {

namespace {

constexpr char16_t kDatabaseName[] = u"ipcountry.db3";
constexpr char16_t kCsvName[] = u"IpToCountry.csv";

constexpr char16_t kCreateTable[] = u"CREATE TABLE IPCOUNTRY (IPFROM INTEGER, IPTO INTEGER, REGISTRY TEXT, "
                                    u"ASSIGNED INTEGER, CTRY TEXT, CNTRY TEXT, COUNTRY TEXT, "
                                    u"PRIMARY KEY (IPFROM, IPTO))";
constexpr char16_t kInsert[]
    = u"INSERT INTO IPCOUNTRY (IPFROM, IPTO, REGISTRY, ASSIGNED, CTRY, CNTRY, COUNTRY) "
      u"VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// The two-sided condition of the lookup, walked down from the nearest start: a hit reads one
// index entry instead of every range below the address.
constexpr char16_t kLookup[] = u"SELECT CNTRY, COUNTRY FROM IPCOUNTRY WHERE IPFROM <= ?1 AND IPTO >= ?1 "
                               u"ORDER BY IPFROM DESC LIMIT 1";

// Real lines are under a hundred bytes; anything far longer is not a range of this list.
constexpr qint64 kMaxLineBytes = 1024;
constexpr qsizetype kMaxTextLength = 200;
constexpr qint64 kMaxAddress = 0xFFFFFFFFLL;

// ---- Reading the list

// One line of the file at a time, its end of line removed; a line over kMaxLineBytes is read
// to its end and handed back empty with `tooLong` set, so that one huge line costs no memory.
class TLineReader
{
public:
    explicit TLineReader(QFile &file)
        : m_file(file)
    {}

    bool Next(QByteArray &line, bool &tooLong)
    {
        char buffer[kMaxLineBytes + 2];
        tooLong = false;
        const qint64 n = m_file.readLine(buffer, sizeof buffer);
        if (n <= 0)
            return false;
        line = QByteArray(buffer, n);
        if (!line.endsWith('\n') && !m_file.atEnd()) {
            tooLong = true;
            line.clear();
            for (;;) {
                const qint64 more = m_file.readLine(buffer, sizeof buffer);
                if (more <= 0 || buffer[more - 1] == '\n')
                    break;
            }
            return true;
        }
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (m_first && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        m_first = false;
        return true;
    }

private:
    QFile &m_file;
    bool m_first = true;
};

// The list is plain ASCII in practice; a Windows-made copy may carry Windows-1252 names.
QString DecodeLine(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? FromAnsi(bytes) : text;
}

struct TRange
{
    qint64 From = 0;
    qint64 To = 0;
    QString Registry;
    qint64 Assigned = 0;
    QString Ctry;
    QString Cntry;
    QString Country;
};

// The text between the field's double quotes; an unquoted field as it stands. No value may hold
// a double quote: a seventh field holding one is a line with more fields than the list has.
std::optional<QStringView> FieldValue(QStringView field)
{
    field = field.trimmed();
    if (field.size() >= 2 && field.front() == u'"' && field.back() == u'"')
        field = field.mid(1, field.size() - 2);
    if (field.contains(u'"'))
        return std::nullopt;
    return field;
}

// `max` is checked before each step, so a long run of digits is refused instead of wrapping round.
std::optional<qint64> WholeNumber(QStringView text, qint64 max)
{
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool IsPlainText(QStringView text)
{
    if (text.size() > kMaxTextLength)
        return false;
    for (QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

// The three-letter code also names the flag image the explorer loads, so it must be a bare code.
bool IsCountryCode(QStringView text)
{
    if (text.size() < 2 || text.size() > 3)
        return false;
    for (QChar c : text) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

// The range of a data line, or the reason it is not one.
std::optional<TRange> ParseRange(QStringView line, QString &reason)
{
    if (line.trimmed().isEmpty()) {
        reason = u"empty line"_s;
        return std::nullopt;
    }
    QStringView fields[7];
    qsizetype pos = 0;
    for (int i = 0; i < 6; ++i) {
        const qsizetype comma = line.indexOf(u',', pos);
        if (comma < 0) {
            reason = u"fewer than seven fields"_s;
            return std::nullopt;
        }
        fields[i] = line.mid(pos, comma - pos);
        pos = comma + 1;
    }
    fields[6] = line.mid(pos);

    static const char16_t *const names[7]
        = {u"IPFROM", u"IPTO", u"REGISTRY", u"ASSIGNED", u"CTRY", u"CNTRY", u"COUNTRY"};
    QStringView values[7];
    for (int i = 0; i < 7; ++i) {
        const auto value = FieldValue(fields[i]);
        if (!value) {
            reason = u"%1 is not a quoted value"_s.arg(QStringView(names[i]));
            return std::nullopt;
        }
        values[i] = *value;
    }

    TRange range;
    const auto from = WholeNumber(values[0], kMaxAddress);
    const auto to = WholeNumber(values[1], kMaxAddress);
    const auto assigned = WholeNumber(values[3], std::numeric_limits<qint64>::max());
    if (!from || !to) {
        reason = u"%1 is not an address number"_s.arg(from ? u"IPTO"_s : u"IPFROM"_s);
        return std::nullopt;
    }
    if (*from > *to) {
        reason = u"the range ends before it starts"_s;
        return std::nullopt;
    }
    if (!assigned) {
        reason = u"ASSIGNED is not a whole number"_s;
        return std::nullopt;
    }
    if (!IsPlainText(values[2]) || !IsPlainText(values[6])) {
        reason = u"%1 holds control characters or is too long"_s.arg(IsPlainText(values[2]) ? u"COUNTRY"_s
                                                                                            : u"REGISTRY"_s);
        return std::nullopt;
    }
    if (!IsCountryCode(values[4]) || !IsCountryCode(values[5])) {
        reason = u"%1 is not a country code"_s.arg(IsCountryCode(values[4]) ? u"CNTRY"_s : u"CTRY"_s);
        return std::nullopt;
    }
    range.From = *from;
    range.To = *to;
    range.Registry = values[2].toString();
    range.Assigned = *assigned;
    range.Ctry = values[4].toString();
    range.Cntry = values[5].toString();
    range.Country = values[6].toString();
    return range;
}

void CreateTableFile(TLumSQLiteDatabase &db, const QString &fileName)
{
    db.Open(fileName, TLumSQLiteDatabase::TOpenMode::Create);
    db.Exec(QString::fromUtf16(kCreateTable));
}

// ---- Imports already tried in this program run

struct TCsvStamp
{
    qint64 Size = -1;
    qint64 Modified = 0;
    bool operator==(const TCsvStamp &) const = default;
};

struct TTriedImport
{
    TCsvStamp Stamp;
    QString ErrorText;
};

// One import at a time in this program; the message model may look up from several threads.
std::mutex g_importLock;
QHash<QString, TTriedImport> g_tried;

TCsvStamp StampOf(const QFileInfo &info)
{
    return {info.size(), info.lastModified().toMSecsSinceEpoch()};
}

} // namespace

quint32 IpAddressToInt(const QString &IP)
{
    const QList<QStringView> parts = QStringView(IP).split(u'.');
    if (parts.size() != 4)
        return 0;
    qint64 sum = 0;
    for (QStringView part : parts)
        sum = sum * 256 + StringToInt(part);
    if (sum < 0 || sum > kMaxAddress)
        return 0;
    return static_cast<quint32>(sum);
}

TLumIPToCountry::TLumIPToCountry(const QString &Folder)
{
    const QString folder = Folder.endsWith(u'/') ? Folder : Folder + u'/';
    m_databaseFile = folder + QStringView(kDatabaseName);
    m_csvFile = folder + QStringView(kCsvName);

    try {
        if (!QFileInfo::exists(m_databaseFile)) {
            const QString documentsCsv = GetMyDocumentsFolder() + u'/' + QStringView(kCsvName);
            const QFileInfo source(documentsCsv);
            // Copying a file onto itself and then deleting the "original" would lose it.
            if (source.exists() && source.canonicalFilePath() != QFileInfo(m_csvFile).canonicalFilePath()) {
                QString error;
                if (CopyFileError(documentsCsv, m_csvFile, error))
                    QFile::remove(documentsCsv);
                else
                    qCWarning(lcIpCountry).noquote() << u"Cannot copy \"%1\": %2"_s.arg(documentsCsv, error);
            }
        }
        ImportOnce();
    } catch (const std::exception &e) {
        // A lookup object must always come into being: without a database it simply finds nothing.
        m_importResult.Status = TLumIPImportResult::TStatus::Failed;
        m_importResult.ErrorText = QString::fromUtf8(e.what());
        qCWarning(lcIpCountry).noquote() << m_importResult.ErrorText;
    }
}

TLumIPToCountry::~TLumIPToCountry() = default;

void TLumIPToCountry::ImportOnce()
{
    if (!QFileInfo::exists(m_csvFile))
        return;
    std::lock_guard<std::mutex> guard(g_importLock);
    // Another thread may have imported and deleted the file while this one waited.
    const QFileInfo info(m_csvFile);
    if (!info.exists())
        return;
    const QString key = info.absoluteFilePath();
    const TCsvStamp stamp = StampOf(info);
    if (const auto it = g_tried.constFind(key); it != g_tried.cend() && it->Stamp == stamp) {
        m_importResult.Status = TLumIPImportResult::TStatus::NotRetried;
        m_importResult.ErrorText = it->ErrorText;
        return;
    }

    try {
        m_importResult = GenerateDBFromCSVFile();
    } catch (const std::exception &e) {
        m_importResult = {};
        m_importResult.Status = TLumIPImportResult::TStatus::Failed;
        m_importResult.ErrorText = QString::fromUtf8(e.what());
        g_tried.insert(key, {stamp, m_importResult.ErrorText});
        qCWarning(lcIpCountry).noquote()
            << u"The address list \"%1\" was not imported: %2"_s.arg(m_csvFile, m_importResult.ErrorText);
        return;
    }

    if (m_importResult.LinesSkipped > 0) {
        qCWarning(lcIpCountry).noquote()
            << u"The address list \"%1\": %2 ranges imported, %3 bad lines skipped"_s.arg(
                   m_csvFile, QString::number(m_importResult.RowsImported),
                   QString::number(m_importResult.LinesSkipped));
        for (const QString &line : std::as_const(m_importResult.SkippedLines))
            qCWarning(lcIpCountry).noquote() << line;
    }
    QFile csv(m_csvFile);
    if (csv.remove()) {
        g_tried.remove(key);
    } else {
        // Left in place, the same list would be imported again by every lookup object.
        const QString error
            = u"The imported list \"%1\" cannot be deleted: %2"_s.arg(m_csvFile, csv.errorString());
        g_tried.insert(key, {stamp, error});
        qCWarning(lcIpCountry).noquote() << error;
    }
}

bool TLumIPToCountry::GetCountry(const QString &IP, QString &Code, QString &Name)
{
    Code.clear();
    Name.clear();
    if (!QFileInfo::exists(m_databaseFile))
        return false;
    const quint32 number = IpAddressToInt(IP);
    if (number == 0)
        return false;
    try {
        m_database.Open(m_databaseFile, TLumSQLiteDatabase::TOpenMode::ReadOnly);
        TLumSQLiteStatement lookup = m_database.Prepare(QString::fromUtf16(kLookup));
        lookup.BindInt64(1, number);
        if (lookup.Step()) {
            Code = lookup.ColumnText(0);
            Name = lookup.ColumnText(1);
        }
        lookup.Finalize();
        CloseDB();
    } catch (const ELumError &) {
        CloseDB();
        Code.clear();
        Name.clear();
        return false;
    }
    if (Code == u"ZZZ"_s) {
        Code.clear();
        Name.clear();
    }
    return !Name.isEmpty();
}

void TLumIPToCountry::CreateDB()
{
    CloseDB();
    for (const QString &name : QStringList{m_databaseFile, m_databaseFile + u"-journal"_s}) {
        QFile file(name);
        if (file.exists() && !file.remove())
            throw EFileError(u"Cannot delete the file \"%1\": %2"_s.arg(name, file.errorString()));
    }
    try {
        CreateTableFile(m_database, m_databaseFile);
    } catch (...) {
        CloseDB();
        throw;
    }
    CloseDB();
}

TLumIPImportResult TLumIPToCountry::GenerateDBFromCSVFile()
{
    TLumIPImportResult result;
    QFile csv(m_csvFile);
    if (!csv.exists())
        return result;
    if (!csv.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot read the file \"%1\": %2"_s.arg(m_csvFile, csv.errorString()));

    // Built beside the database and moved over it only when complete, so that a failed import
    // leaves the earlier database (whose list is gone by now) as it was.
    QTemporaryFile building(QFileInfo(m_databaseFile).absolutePath() + u"/ipcountry-XXXXXX.db3"_s);
    if (!building.open())
        throw EFileError(u"Cannot create a file in \"%1\": %2"_s.arg(QFileInfo(m_databaseFile).absolutePath(),
                                                                     building.errorString()));
    // Closing another descriptor of a file drops SQLite's locks on it: close ours first.
    building.close();

    CloseDB();
    try {
        CreateTableFile(m_database, building.fileName());
        {
            TLumSQLiteTransaction transaction(m_database);
            TLumSQLiteStatement insert = m_database.Prepare(QString::fromUtf16(kInsert));
            TLineReader reader(csv);
            QByteArray bytes;
            bool tooLong = false;
            int lineNumber = 0;
            auto skip = [&result, &lineNumber](const QString &reason) {
                ++result.LinesSkipped;
                if (result.SkippedLines.size() < TLumIPImportResult::MaxReportedLines)
                    result.SkippedLines.append(u"Line %1: %2"_s.arg(lineNumber).arg(reason));
            };
            while (reader.Next(bytes, tooLong)) {
                ++lineNumber;
                if (tooLong) {
                    skip(u"longer than %1 bytes"_s.arg(kMaxLineBytes));
                    continue;
                }
                if (bytes.startsWith('#'))
                    continue;
                QString reason;
                const auto range = ParseRange(DecodeLine(bytes), reason);
                if (!range) {
                    skip(reason);
                    continue;
                }
                insert.BindInt64(1, range->From);
                insert.BindInt64(2, range->To);
                insert.BindText(3, range->Registry);
                insert.BindInt64(4, range->Assigned);
                insert.BindText(5, range->Ctry);
                insert.BindText(6, range->Cntry);
                insert.BindText(7, range->Country);
                try {
                    insert.Step();
                    ++result.RowsImported;
                } catch (const ESQLiteError &e) {
                    if (e.Code() != SQLITE_CONSTRAINT)
                        throw;
                    skip(u"the range is listed twice"_s);
                }
                insert.Reset();
            }
            if (csv.error() != QFileDevice::NoError)
                throw EFileError(u"Cannot read the file \"%1\": %2"_s.arg(m_csvFile, csv.errorString()));
            if (result.RowsImported == 0)
                throw ELumError(u"The file \"%1\" holds no valid address range (%2 bad lines)"_s.arg(
                    m_csvFile, QString::number(result.LinesSkipped)));
            insert.Finalize();
            transaction.Commit();
        }
        CloseDB();
    } catch (...) {
        CloseDB();
        throw;
    }

    if (std::rename(QFile::encodeName(building.fileName()).constData(),
                    QFile::encodeName(m_databaseFile).constData())
        != 0)
        throw EFileError(u"Cannot replace the file \"%1\": %2"_s.arg(
            m_databaseFile, QString::fromLocal8Bit(strerror(errno))));
    building.setAutoRemove(false);
    result.Status = TLumIPImportResult::TStatus::Imported;
    return result;
}

void TLumIPToCountry::OpenDB()
{
    m_database.Open(m_databaseFile, TLumSQLiteDatabase::TOpenMode::ReadWrite);
}

void TLumIPToCountry::CloseDB()
{
    m_database.Close();
}

} // namespace Lum
