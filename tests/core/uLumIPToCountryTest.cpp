/*
 * Checks how a CSV list of IPv4 ranges becomes an SQLite database and how addresses are then
 * looked up in it. A test writes IpToCountry.csv into a temporary folder and constructs a
 * TLumIPToCountry on it. The constructor runs the import, so the list must be on disk before the
 * object is made. The test then compares ImportResult, the files left in the folder, the row count
 * and the answers of GetCountry. Later objects on the same folder show which state outlives one
 * object: the database, or the memory of a failed import.
 */
#include "uLumIPToCountry.h"

#include "LumTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Lum;
using namespace Qt::StringLiterals;

using TStatus = TLumIPImportResult::TStatus;

namespace {

// Ranges with gaps between them, a range at each end of the address space, a reserved range and
// a country name holding a comma.
const QByteArray kList
    = "# Test list of IPv4 ranges\r\n"
      "# IPFROM,IPTO,REGISTRY,ASSIGNED,CTRY,CNTRY,COUNTRY\r\n"
      "\"0\",\"255\",\"arin\",\"0\",\"US\",\"USA\",\"United States\"\r\n"
      "\"16777216\",\"16777471\",\"apnic\",\"1313020800\",\"AU\",\"AUS\",\"Australia\"\r\n"
      "# a comment between ranges\r\n"
      "\"16777472\",\"16778239\",\"apnic\",\"1313020800\",\"CN\",\"CHN\",\"China\"\r\n"
      "\"167772160\",\"184549375\",\"iana\",\"410227200\",\"ZZ\",\"ZZZ\",\"Reserved\"\r\n"
      "\"4278190080\",\"4294967295\",\"apnic\",\"1\",\"KR\",\"KOR\",\"Korea, Republic of\"\r\n";

// Counts through its own read-only connection, so the result shows what is really in the file and
// not what a lookup object reports. COUNT(*) yields a row even for an empty table, so -1 means
// that no row came back and cannot be mistaken for 0 ranges.
qint64 RowCount(const QString &databaseFile)
{
    TLumSQLiteDatabase db;
    db.Open(databaseFile, TLumSQLiteDatabase::TOpenMode::ReadOnly);
    TLumSQLiteStatement count = db.Prepare(u"SELECT COUNT(*) FROM IPCOUNTRY"_s);
    return count.Step() ? count.ColumnInt64(0) : -1;
}

// Tells a file that was replaced from one that was left in place: a new file moved over the old
// name has another inode even when its bytes are equal. Returns 0 when stat fails.
ino_t InodeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Googletest builds a new fixture for each test, so every test starts with an empty folder and its
// own home. The Documents folder under m_home is where a list is looked for when the folder itself
// has no database.
class LumIPToCountryTest : public testing::Test
{
protected:
    QString Folder() const { return m_dir.path(); }
    QString Csv() const { return m_dir.filePath(u"IpToCountry.csv"_s); }
    QString Db() const { return m_dir.filePath(u"ipcountry.db3"_s); }
    // Sorted by name, so the result can be compared with a literal list. Subfolders and hidden
    // files are not included.
    QStringList FolderEntries() const { return QDir(Folder()).entryList(QDir::Files, QDir::Name); }

    LumTest::TScopedUserHome m_home;
    QTemporaryDir m_dir;
};

} // namespace

TEST(LumIPToCountry, AddressNumbers)
{
    struct TCase
    {
        QString ip;
        quint32 number;
    };
    const TCase cases[] = {
        {u"1.2.3.4"_s, 0x01020304u},
        {u"0.0.0.0"_s, 0},
        {u"255.255.255.255"_s, 0xFFFFFFFFu},
        {u"0.0.0.256"_s, 256}, // parts above 255 carry
        {u"1.2.3.256"_s, 0x01020400u},
        {u"1..2.3"_s, 0x01000203u}, // an empty part is 0
        {u"1.x.2.3"_s, 0x01000203u}, // so is one that is not a number
        {u"256.0.0.0"_s, 0}, // beyond 32 bits
        {u"-1.0.0.0"_s, 0},
        {u"1.2.3"_s, 0},
        {u"1.2.3.4.5"_s, 0},
        {u""_s, 0},
        {u"localhost"_s, 0},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.ip.toStdString());
        EXPECT_EQ(IpAddressToInt(c.ip), c.number);
    }
}

TEST_F(LumIPToCountryTest, ImportBuildsTheDatabaseAndDeletesTheList)
{
    LumTest::WriteFileBytes(Csv(), kList);
    TLumIPToCountry lookup(Folder());
    EXPECT_EQ(lookup.ImportResult().Status, TStatus::Imported);
    // The list holds five ranges. Its three lines starting with # count neither as rows nor as
    // skipped lines, and the CRLF line ends do no harm to the last field.
    EXPECT_EQ(lookup.ImportResult().RowsImported, 5);
    EXPECT_EQ(lookup.ImportResult().LinesSkipped, 0);
    EXPECT_EQ(FolderEntries(), QStringList{u"ipcountry.db3"_s});
    EXPECT_EQ(RowCount(Db()), 5);

    // A second lookup object finds the database and leaves it as it is.
    const ino_t inode = InodeOf(Db());
    // The inode and the bytes are both needed: a rebuild from the same data could give equal bytes
    // in a new file, and a write in place would keep the inode.
    const QByteArray bytes = LumTest::ReadFileBytes(Db());
    TLumIPToCountry again(Folder());
    EXPECT_EQ(again.ImportResult().Status, TStatus::NotRun);
    EXPECT_EQ(InodeOf(Db()), inode);
    EXPECT_EQ(LumTest::ReadFileBytes(Db()), bytes);
}

TEST_F(LumIPToCountryTest, LookupAtRangeEdges)
{
    LumTest::WriteFileBytes(Csv(), kList);
    TLumIPToCountry lookup(Folder());
    // Stops here if the import failed, since every lookup below would then fail for the wrong
    // reason.
    ASSERT_EQ(lookup.ImportResult().Status, TStatus::Imported);

    struct TCase
    {
        QString ip;
        bool found;
        QString code;
        QString name;
    };
    const TCase cases[] = {
        {u"0.0.0.0"_s, false, {}, {}}, // 0 is never looked up, though a range holds it
        {u"0.0.0.1"_s, true, u"USA"_s, u"United States"_s},
        {u"0.0.0.255"_s, true, u"USA"_s, u"United States"_s},
        {u"0.0.1.0"_s, false, {}, {}},
        {u"0.255.255.255"_s, false, {}, {}},
        {u"1.0.0.0"_s, true, u"AUS"_s, u"Australia"_s},
        {u"1.0.0.255"_s, true, u"AUS"_s, u"Australia"_s},
        {u"1.0.1.0"_s, true, u"CHN"_s, u"China"_s},
        {u"1.0.3.255"_s, true, u"CHN"_s, u"China"_s},
        {u"1.0.4.0"_s, false, {}, {}},
        {u"1.0.0.256"_s, true, u"CHN"_s, u"China"_s}, // carries into 1.0.1.0
        {u"10.0.0.0"_s, false, {}, {}}, // "ZZZ": no country
        {u"10.20.30.40"_s, false, {}, {}},
        {u"9.255.255.255"_s, false, {}, {}},
        {u"11.0.0.0"_s, false, {}, {}},
        {u"254.255.255.255"_s, false, {}, {}},
        {u"255.0.0.0"_s, true, u"KOR"_s, u"Korea, Republic of"_s},
        {u"255.255.255.255"_s, true, u"KOR"_s, u"Korea, Republic of"_s},
        {u"256.0.0.0"_s, false, {}, {}},
        {u""_s, false, {}, {}},
        {u"no digits"_s, false, {}, {}},
        {u"1.0.0"_s, false, {}, {}},
        {u"1.0.0.1.5"_s, false, {}, {}},
        {u"-1.0.0.1"_s, false, {}, {}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.ip.toStdString());
        // Both strings start out filled, so a failed lookup passes only if it empties them; a
        // caller that reuses its variables then never sees the country of an earlier address.
        QString code = u"stale"_s;
        QString name = u"stale"_s;
        EXPECT_EQ(lookup.GetCountry(c.ip, code, name), c.found);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(name, c.name);
    }
}

TEST_F(LumIPToCountryTest, WithoutDatabaseNothingIsFound)
{
    TLumIPToCountry lookup(Folder());
    QString code, name;
    EXPECT_FALSE(lookup.GetCountry(u"1.0.0.1"_s, code, name));
    EXPECT_TRUE(code.isEmpty());
    EXPECT_TRUE(FolderEntries().isEmpty()); // the lookup creates no file

    // Nor with a file that is no database.
    LumTest::WriteFileBytes(Db(), "not a database at all, just some text that is long enough");
    // The same object is used again, so the file appears only after its constructor has run and
    // the lookup itself has to cope with it.
    EXPECT_FALSE(lookup.GetCountry(u"1.0.0.1"_s, code, name));
}

TEST_F(LumIPToCountryTest, BadLinesAreSkippedAndTheGoodOnesKept)
{
    // The range 5000 to 6000 and the other fields are valid, so the 100000 byte country name is
    // the only ground for refusing this line.
    const QByteArray huge
        = "\"5000\",\"6000\",\"apnic\",\"1\",\"AU\",\"AUS\",\"" + QByteArray(100000, 'A') + "\"\n";
    const QByteArray list
        = "\"16777216\",\"16777471\",\"apnic\",\"1313020800\",\"AU\",\"AUS\",\"Australia\"\n" // 1
          "\"1\",\"2\",\"x\"\n" // 2
          "\"abc\",\"300\",\"apnic\",\"1\",\"AU\",\"AUS\",\"Australia\"\n" // 3
          "\"3000\",\"2000\",\"apnic\",\"1\",\"AU\",\"AUS\",\"Australia\"\n" // 4
        + huge // 5
        + "\n" // 6
          "\"4294967296\",\"4294967297\",\"apnic\",\"1\",\"AU\",\"AUS\",\"Australia\"\n" // 7
          "\"7000\",\"8000\",\"apnic\",\"1\",\"AU\",\"../../x\",\"Australia\"\n" // 8
          "\"9000\",\"9100\",\"apnic\",\"soon\",\"AU\",\"AUS\",\"Australia\"\n" // 9
          "\"9200\",\"9300\",\"apnic\",\"1\",\"AU\",\"AUS\",\"Aus\",\"tralia\"\n" // 10
          "\"16777216\",\"16777471\",\"apnic\",\"1\",\"AU\",\"AUS\",\"Australia\"\n" // 11
          "\"16777472\",\"16778239\",\"apnic\",\"1\",\"AX\",\"ALA\",\"\xC5land\"\n"; // 12
    LumTest::WriteFileBytes(Csv(), list);

    TLumIPToCountry lookup(Folder());
    const TLumIPImportResult &result = lookup.ImportResult();
    EXPECT_EQ(result.Status, TStatus::Imported);
    EXPECT_EQ(result.RowsImported, 2);
    // Twelve lines less the two kept, 1 and 12. The empty line counts as skipped, unlike a line
    // starting with #.
    EXPECT_EQ(result.LinesSkipped, 10);
    ASSERT_EQ(result.SkippedLines.size(), 10);
    EXPECT_TRUE(result.SkippedLines[0].startsWith(u"Line 2: "_s));
    EXPECT_TRUE(result.SkippedLines[3].startsWith(u"Line 5: "_s)) << result.SkippedLines[3].toStdString();
    EXPECT_TRUE(result.SkippedLines[4].startsWith(u"Line 6: "_s));
    EXPECT_TRUE(result.SkippedLines[9].startsWith(u"Line 11: "_s));
    EXPECT_EQ(FolderEntries(), QStringList{u"ipcountry.db3"_s});
    EXPECT_EQ(RowCount(Db()), 2);

    QString code, name;
    EXPECT_TRUE(lookup.GetCountry(u"1.0.0.7"_s, code, name));
    EXPECT_EQ(code, u"AUS"_s);
    EXPECT_TRUE(lookup.GetCountry(u"1.0.2.0"_s, code, name));
    EXPECT_EQ(name, u"\u00C5land"_s); // an 8-bit (Windows) list is read as such
    for (const QString &ip :
         {u"0.0.11.184"_s, u"0.0.7.208"_s, u"0.0.19.136"_s, u"0.0.27.88"_s, u"0.0.35.40"_s, u"0.0.36.0"_s}) {
        SCOPED_TRACE(ip.toStdString());
        EXPECT_FALSE(lookup.GetCountry(ip, code, name));
    }
}

// Numbers too big for any integer type must be refused, not wrapped round into a range that looks
// valid; the largest values that fit are kept.
TEST_F(LumIPToCountryTest, NumberFieldsBeyondTheirRangeAreSkipped)
{
    struct TCase
    {
        const char *name;
        QByteArray line;
        bool kept;
    };
    // Several values are chosen to look valid once wrapped: 18446744073709551617 is 2^64 + 1 and
    // would become 1, giving the range 1 to 1, and 18446744073709551621 would become an ASSIGNED
    // of 5. The case with leading zeros has 19 digits too but is kept, so the value decides and
    // not the number of digits.
    const TCase cases[] = {
        {"19-digit IPFROM and IPTO",
         R"("9999999999999999999","9999999999999999999","x","1","AU","AUS","A")", false},
        {"19-digit IPFROM", R"("9999999999999999999","100","x","1","AU","AUS","A")", false},
        {"20-digit IPTO", R"("1","18446744073709551617","x","1","AU","AUS","A")", false},
        {"IPFROM one past 32 bits", R"("4294967296","4294967296","x","1","AU","AUS","A")", false},
        {"ASSIGNED one past 63 bits", R"("5","6","x","9223372036854775808","AU","AUS","A")", false},
        {"19-digit ASSIGNED", R"("5","6","x","9999999999999999999","AU","AUS","A")", false},
        {"20-digit ASSIGNED", R"("5","6","x","18446744073709551621","AU","AUS","A")", false},
        {"last address", R"("4294967295","4294967295","x","1","AU","AUS","A")", true},
        {"largest ASSIGNED", R"("5","6","x","9223372036854775807","AU","AUS","A")", true},
        {"leading zeros", R"("0000000000000000005","0000000000000000006","x","0","AU","AUS","A")", true},
    };
    // One usable row keeps the import from failing as a whole, so a refused case shows up as a
    // skipped line and not as the status Failed.
    const QByteArray good = "\"16777216\",\"16777471\",\"apnic\",\"1\",\"AU\",\"AUS\",\"Australia\"\n";
    int index = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that no database left by an earlier case adds to the row
        // count.
        const QString folder = m_dir.filePath(u"case%1"_s.arg(index++));
        ASSERT_TRUE(QDir().mkpath(folder));
        LumTest::WriteFileBytes(folder + u"/IpToCountry.csv"_s, good + c.line + '\n');
        TLumIPToCountry lookup(folder);
        const TLumIPImportResult &result = lookup.ImportResult();
        EXPECT_EQ(result.Status, TStatus::Imported) << result.ErrorText.toStdString();
        EXPECT_EQ(result.RowsImported, c.kept ? 2 : 1);
        EXPECT_EQ(result.LinesSkipped, c.kept ? 0 : 1);
        EXPECT_EQ(result.SkippedLines.size(), c.kept ? 0 : 1);
        if (!result.SkippedLines.isEmpty()) {
            EXPECT_TRUE(result.SkippedLines[0].startsWith(u"Line 2: "_s))
                << result.SkippedLines[0].toStdString();
        }
        EXPECT_EQ(RowCount(folder + u"/ipcountry.db3"_s), c.kept ? 2 : 1);
    }
}

TEST_F(LumIPToCountryTest, FailedImportIsNotRetriedUntilTheListChanges)
{
    // A comment, a line with two fields and a line without numbers: no row can be kept, and that
    // makes the import fail instead of building an empty database.
    const QByteArray bad
        = "# nothing usable\n\"1\",\"2\"\n\"x\",\"y\",\"a\",\"1\",\"AU\",\"AUS\",\"Australia\"\n";
    LumTest::WriteFileBytes(Csv(), bad);

    TLumIPToCountry first(Folder());
    EXPECT_EQ(first.ImportResult().Status, TStatus::Failed);
    EXPECT_FALSE(first.ImportResult().ErrorText.isEmpty());
    // The list stays for the user to mend; nothing else is left behind.
    EXPECT_EQ(FolderEntries(), QStringList{u"IpToCountry.csv"_s});

    // Every message makes a lookup object; none of them imports the same list again.
    for (int i = 0; i < 3; ++i) {
        TLumIPToCountry next(Folder());
        EXPECT_EQ(next.ImportResult().Status, TStatus::NotRetried);
        // A new object gives the error text of the first one, so the failure is remembered beyond
        // the object that met it.
        EXPECT_EQ(next.ImportResult().ErrorText, first.ImportResult().ErrorText);
        QString code, name;
        EXPECT_FALSE(next.GetCountry(u"1.0.0.1"_s, code, name));
    }
    EXPECT_EQ(FolderEntries(), QStringList{u"IpToCountry.csv"_s});

    // A mended list is imported.
    LumTest::WriteFileBytes(Csv(),
                            bad + "\"16777216\",\"16777471\",\"apnic\",\"1\",\"AU\",\"AUS\",\"Australia\"\n");
    TLumIPToCountry mended(Folder());
    EXPECT_EQ(mended.ImportResult().Status, TStatus::Imported);
    // The two bad lines are still in the mended list and are counted again, but one good row is
    // enough for the import to succeed.
    EXPECT_EQ(mended.ImportResult().LinesSkipped, 2);
    EXPECT_EQ(FolderEntries(), QStringList{u"ipcountry.db3"_s});
    QString code, name;
    EXPECT_TRUE(mended.GetCountry(u"1.0.0.1"_s, code, name));
}

TEST_F(LumIPToCountryTest, FailedImportKeepsTheEarlierDatabase)
{
    LumTest::WriteFileBytes(Csv(), kList);
    {
        // The braces end the life of this object before the list is replaced, so only the database
        // file carries over to the next one.
        const TLumIPToCountry first(Folder());
    }
    ASSERT_EQ(RowCount(Db()), 5);

    LumTest::WriteFileBytes(Csv(), "garbage\n");
    TLumIPToCountry lookup(Folder());
    EXPECT_EQ(lookup.ImportResult().Status, TStatus::Failed);
    // The expected order relies on a case-sensitive sort, in which "I" comes before "i". The extra
    // parentheses keep the macro from taking the comma inside the braces as a separator of its
    // arguments.
    EXPECT_EQ(FolderEntries(), (QStringList{u"IpToCountry.csv"_s, u"ipcountry.db3"_s}));
    QString code, name;
    // The answer comes from the five rows of the first import; a failed one must not empty or
    // replace them.
    EXPECT_TRUE(lookup.GetCountry(u"1.0.0.1"_s, code, name));
    EXPECT_EQ(code, u"AUS"_s);
}

TEST_F(LumIPToCountryTest, ListInDocumentsIsMovedOnlyWithoutDatabase)
{
    const QString documents = m_home.Path() + u"/Documents"_s;
    ASSERT_TRUE(QDir().mkpath(documents));
    const QString documentsCsv = documents + u"/IpToCountry.csv"_s;
    LumTest::WriteFileBytes(documentsCsv, kList);

    TLumIPToCountry lookup(Folder());
    EXPECT_EQ(lookup.ImportResult().Status, TStatus::Imported);
    // The list is gone from the documents folder and does not stay in the lookup folder either,
    // since a successful import deletes it.
    EXPECT_FALSE(QFileInfo::exists(documentsCsv));
    EXPECT_EQ(FolderEntries(), QStringList{u"ipcountry.db3"_s});

    // Once the database exists, a list in the documents folder is left alone.
    LumTest::WriteFileBytes(documentsCsv,
                            "\"16777216\",\"16777471\",\"apnic\",\"1\",\"NZ\",\"NZL\",\"New Zealand\"\n");
    TLumIPToCountry again(Folder());
    EXPECT_EQ(again.ImportResult().Status, TStatus::NotRun);
    EXPECT_TRUE(QFileInfo::exists(documentsCsv));
    QString code, name;
    EXPECT_TRUE(again.GetCountry(u"1.0.0.1"_s, code, name));
    // The second list gives the same range to NZL, so AUS proves that the old database answered.
    EXPECT_EQ(code, u"AUS"_s);
}

// Here the place to look for a list and the place to import it from are one folder, so a move
// would have the same source and target. The list must survive that and still be imported.
TEST_F(LumIPToCountryTest, ListInDocumentsIsKeptWhenTheFolderIsTheDocumentsFolder)
{
    const QString documents = m_home.Path() + u"/Documents"_s;
    ASSERT_TRUE(QDir().mkpath(documents));
    LumTest::WriteFileBytes(documents + u"/IpToCountry.csv"_s, kList);
    TLumIPToCountry lookup(documents);
    EXPECT_EQ(lookup.ImportResult().Status, TStatus::Imported);
    QString code, name;
    EXPECT_TRUE(lookup.GetCountry(u"1.0.1.1"_s, code, name));
    EXPECT_EQ(code, u"CHN"_s);
}
