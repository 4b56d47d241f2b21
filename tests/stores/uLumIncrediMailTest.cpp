// IncrediMail stores: the boundary code of message files, attachment markers put back, and both
// store generations built here (databases through SQLite, containers and message files by hand)
// read through the source and through a job into message files; damaged stores give error
// records and the rest of their mail.
#include "uLumIncrediMail.h"

#include "LumRegistry.h"
#include "LumStoreJob.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionJob.h"
#include "uLumActionLog.h"
#include "uLumMailMessage.h"
#include "uLumSQLite.h"
#include "uLumSourceIncrediMail.h"
#include "uLumTargetSingleFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Lum::IncrediMail;
using namespace Qt::StringLiterals;

namespace {

// ---- Writing stores as IncrediMail does

// The two hexadecimal digits IncrediMail writes for a boundary character.
QByteArray EncodeChar(char ch)
{
    // Going through unsigned char keeps the value in 0 to 255 where char is signed, so bit 7 is
    // tested like the other bits.
    const int c = static_cast<unsigned char>(ch);
    int b = 0;
    // Each pair is {bit in the character, bit in the code}, so encoding only moves bits around and
    // no two characters can share a code. 'A' is 0x41, bits 0 and 6; these move to bits 2 and 5,
    // which gives 0x24 and the text "24".
    const int moves[8][2] = {{5, 0}, {7, 1}, {0, 2}, {2, 3}, {1, 4}, {6, 5}, {3, 6}, {4, 7}};
    for (const auto &m : moves)
        if (c & (1 << m[0]))
            b |= 1 << m[1];
    // Codes below 0x10 need the leading zero: '!' is 0x21, bits 0 and 5, which become bits 2 and
    // 0, so its code is "05". With a single digit there, the pairs after it in a boundary would be
    // read one digit out of step.
    return QByteArray::number(b, 16).toUpper().rightJustified(2, '0');
}

// Joins the codes without a separator, so a boundary of n characters becomes 2n digits and can be
// read back only in pairs from the start.
QByteArray EncodeBoundary(const QByteArray &boundary)
{
    QByteArray out;
    for (const char c : boundary)
        out += EncodeChar(c);
    return out;
}

// Builds the line that stands where an attachment's content would be. The name goes in as raw
// bytes, so a test can pass path parts, 8-bit characters or an empty name.
QByteArray Marker(const QByteArray &name)
{
    return "----------[%ImFilePath%]----------" + name;
}

// A message as the store holds it: a text part and, per attachment, a part whose body is the
// marker line. `contentType` is the top header line that names the boundary.
QByteArray StoredMessage(const QString &subject, const QByteArrayList &attachments,
                         const QByteArray &contentType = "Content-Type: multipart/mixed; boundary=\"b1\"",
                         const QByteArray &boundary = "b1")
{
    // The subject also goes into the Message-ID and the body text, so a test can tell from any of
    // the three which message it has read. Subjects therefore have to be unique within a store.
    QByteArray m = "From: Ann <ann@example.com>\r\nTo: bob@example.org\r\nSubject: " + subject.toUtf8()
        + "\r\nDate: Tue, 2 Jan 2024 03:04:05 +0000\r\nMessage-ID: <" + subject.toUtf8()
        + "@example.com>\r\nMIME-Version: 1.0\r\n";
    // Without attachments the message is a single text part, and `contentType` and `boundary` go
    // unused.
    if (attachments.isEmpty())
        return m + "Content-Type: text/plain; charset=utf-8\r\n\r\nBody of " + subject.toUtf8() + "\r\n";
    // `contentType` comes without its line end, which is added here together with the blank line
    // that closes the header. `boundary` is the plain form even when the header line carries the
    // coded one, so the parts can be found only after the code has been turned back.
    m += contentType + "\r\n\r\n--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of "
        + subject.toUtf8() + "\r\n";
    // The part announces base64 but holds the marker line, so it becomes decodable only once the
    // reader has put the encoded file in place of the marker.
    for (const QByteArray &name : attachments)
        m += "--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" + name
            + "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" + name
            + "\"\r\n\r\n" + Marker(name) + "\r\n";
    return m + "--" + boundary + "--\r\n";
}

// Gives the same bytes for the same arguments, so expected content can be computed again instead
// of being kept. The seed shifts the start: Bytes(3, 4) is 124, 131, 138. The values run through
// the 8-bit range, including zero bytes and line ends, in files that are long enough.
QByteArray Bytes(int size, int seed)
{
    QByteArray out(size, 0);
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + seed * 31) & 0xFF);
    return out;
}

// Makes the missing parent folders first, so that tests can name a deep path in one call.
void Write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    LumTest::WriteFileBytes(path, bytes);
}

// One row of the containers table. An empty parent marks a top folder; the label and the file name
// are separate because the folder tree shows the first and the container file is found by the
// second.
struct TContainer
{
    QString id, parent, label, fileName;
};

// The position in this list is stored as IndexInParent. The first row has neither label nor file
// name, Work lies inside Inbox, and Deleted Items has a file name unlike its label, so a mix-up of
// the two columns shows in the listing.
const QList<TContainer> kContainers{{u"1"_s, QString(), QString(), QString()},
                                    {u"2"_s, u"1"_s, u"Inbox"_s, u"Inbox"_s},
                                    {u"3"_s, u"2"_s, u"Work"_s, u"Work"_s},
                                    {u"4"_s, u"1"_s, u"Deleted Items"_s, u"Deleted"_s}};

// A store database: the folders, then `rows` as (ContainerID, MsgPos) or (ContainerID, Location,
// HeaderID). Kept in WAL mode, as a store that was in use last.
void WriteDatabase(const QString &path, bool old, const QList<QVariantList> &rows,
                   const QList<TContainer> &containers = kContainers)
{
    QDir().mkpath(QFileInfo(path).path());
    TLumSQLiteDatabase db;
    db.Open(path, TLumSQLiteDatabase::TOpenMode::Create);
    // The journal mode is kept in the database file itself, so later connections, the source's
    // included, meet a WAL database as well.
    db.Exec(u"PRAGMA journal_mode=WAL"_s);
    db.Exec(u"CREATE TABLE containers (ContainerID TEXT, ParentContainerID TEXT, Label TEXT, FileName TEXT, "
            "IndexInParent INTEGER)"_s);
    // Both generations get three columns, so the one INSERT for headers further down fits either
    // table.
    db.Exec(old ? u"CREATE TABLE headers (ContainerID TEXT, MsgPos INTEGER, Subject TEXT)"_s
                : u"CREATE TABLE headers (ContainerID TEXT, Location INTEGER, HeaderID TEXT)"_s);
    TLumSQLiteStatement folder = db.Prepare(u"INSERT INTO containers VALUES (?, ?, ?, ?, ?)"_s);
    for (int i = 0; i < containers.size(); ++i) {
        folder.BindText(1, containers[i].id);
        folder.BindText(2, containers[i].parent);
        folder.BindText(3, containers[i].label);
        folder.BindText(4, containers[i].fileName);
        folder.BindInt64(5, i);
        folder.Step();
        // SQLite takes new bindings only after a statement that has been stepped is reset, so Step
        // and Reset have to stay in this order before the next row.
        folder.Reset();
    }
    TLumSQLiteStatement header = db.Prepare(u"INSERT INTO headers VALUES (?, ?, ?)"_s);
    for (const QVariantList &row : rows) {
        // row.value(c) yields an invalid QVariant past the end of the row, so a two-value row for
        // the older store gets NULL as its Subject, just as an explicit QVariant() gives NULL.
        for (int c = 0; c < 3; ++c) {
            const QVariant v = row.value(c);
            if (!v.isValid())
                header.BindNull(c + 1);
            else if (v.typeId() == QMetaType::QString)
                header.BindText(c + 1, v.toString());
            else
                header.BindInt64(c + 1, v.toLongLong());
        }
        header.Step();
        header.Reset();
    }
}

// An older store's container: the messages one after the other; their offsets.
QList<qint64> WriteContainer(const QString &path, const QList<QByteArray> &messages)
{
    // An offset is the length of the file before its message is added: messages of 205 bytes start
    // at 0, 205 and 410. Nothing is written between them, so a message's end is known only from
    // the next offset or from the end of the file.
    QByteArray all;
    QList<qint64> offsets;
    for (const QByteArray &m : messages) {
        offsets << all.size();
        all += m;
    }
    Write(path, all);
    return offsets;
}

// Every file below `root` with its bytes.
QMap<QString, QByteArray> Snapshot(const QString &root)
{
    // Keyed by the path relative to `root`, so two snapshots differ when a file was added, removed
    // or changed. Hidden and system files count too; empty folders do not show.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        out.insert(QDir(root).relativeFilePath(file), LumTest::ReadFileBytes(file));
    }
    return out;
}

// ---- The boundary code

TEST(IncrediMailBoundary, EveryCharacterComesBackFromItsCode)
{
    // 0x21 to 0x7E are 94 printable characters; without the double quote 93 are left, the number
    // both counts below are checked against.
    QByteArray all;
    QSet<QByteArray> codes;
    for (int c = 0x21; c <= 0x7E; ++c) {
        if (c == '"')
            continue;
        all += char(c);
        const QByteArray code = EncodeChar(char(c));
        codes.insert(code);
        EXPECT_EQ(IMBoundaryToString(code), QByteArray(1, char(c))) << "character " << c;
    }
    ASSERT_EQ(all.size(), 93);
    EXPECT_EQ(codes.size(), 93) << "no two characters share a code";
    EXPECT_EQ(IMBoundaryToString(EncodeBoundary(all)), all);

    EXPECT_EQ(EncodeChar('A'), "24");
    EXPECT_EQ(EncodeChar('0'), "81");
    EXPECT_EQ(IMBoundaryToString("24"), "A");
    EXPECT_EQ(IMBoundaryToString("81"), "0");
    EXPECT_EQ(IMBoundaryToString("2481"), "A0");
    // An unknown pair is passed over and the reading goes on behind it, so the result is "A0" and
    // neither an error nor a text cut off at "A".
    EXPECT_EQ(IMBoundaryToString(QByteArray("24" + EncodeChar('"') + "81")), "A0")
        << "the double quote has no code";
    EXPECT_EQ(IMBoundaryToString("2"), "") << "a trailing odd digit is ignored";
    EXPECT_EQ(IMBoundaryToString("248"), "A");
    // '~' is used because its code F9 contains a letter; digits-only codes such as "24" look the
    // same in both cases and would prove nothing.
    EXPECT_EQ(IMBoundaryToString(EncodeChar('~').toLower()), "") << "digits are upper case";
    EXPECT_EQ(EncodeChar('~'), "F9");
    // "ZZ" is not a pair of hexadecimal digits, yet it still takes up two places, so "24" behind
    // it is read correctly.
    EXPECT_EQ(IMBoundaryToString("ZZ24"), "A");
}

TEST(IncrediMailMessageFile, HeaderAndBodySplitAtTheFirstBlankLineWithThePlainBoundary)
{
    // The imbndary parameter comes back as a plain boundary and the parameters after it are
    // dropped, while the same word in X-Other stays as it is. A lone LF, a lone CR and CRLF all
    // end a line and come out as CRLF, and a last line without an end gets one.
    QTemporaryDir dir;
    const QString file = dir.filePath(u"msg.iml"_s);
    // LF line ends, a line of spaces as the blank line, further parameters after the code.
    Write(file,
          "Subject: x\nContent-Type: multipart/mixed;\n\timbndary=\"24" + EncodeBoundary("_=b1")
              + "\"; charset=\"x\"; type=y\nX-Other: imbndary\n   \nline 1\r\n\r\nline 3\rline 4");
    // The same two variables serve all calls below, so the later checks also show that results of
    // an earlier call do not linger.
    QByteArray header, body;
    ASSERT_TRUE(LoadImMessageFileParts(file, header, body, false));
    EXPECT_EQ(header,
              "Subject: x\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"A_=b1\"\r\n"
              "X-Other: imbndary\r\n");
    EXPECT_EQ(body, "line 1\r\n\r\nline 3\r\nline 4\r\n");

    // With the last argument true only the header is wanted: it has to be the same as before, and
    // the body, still filled from the previous call, has to be empty.
    ASSERT_TRUE(LoadImMessageFileParts(file, header, body, true));
    EXPECT_EQ(header,
              "Subject: x\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"A_=b1\"\r\n"
              "X-Other: imbndary\r\n");
    EXPECT_EQ(body, "");

    // Without a blank line the whole file counts as header, and the missing line end is added.
    Write(file, "Subject: only a header");
    ASSERT_TRUE(LoadImMessageFileParts(file, header, body, false));
    EXPECT_EQ(header, "Subject: only a header\r\n");
    EXPECT_EQ(body, "");

    // A file that is not there gives false and clears the header left over from the call before.
    EXPECT_FALSE(LoadImMessageFileParts(dir.filePath(u"none.iml"_s), header, body, false));
    EXPECT_EQ(header, "");
}

// ---- Attachment markers

struct TMarkerCase
{
    const char *name;
    // Kept as bytes because the cases try the same name once in an 8-bit character set and once in
    // UTF-8.
    QByteArray markerName;
    // Expected lengths of the lines that replace the marker; empty when it is dropped.
    QList<int> lines;
};

// GoogleTest finds this through the parameter's type when it prints a case, so it has to stay in
// the same namespace as the type. Without it a failing case would be printed as raw bytes.
void PrintTo(const TMarkerCase &c, std::ostream *os)
{
    *os << c.name;
}

class MarkerCases : public ::testing::TestWithParam<TMarkerCase>
{
};

TEST_P(MarkerCases, MarkerLineBecomesTheFileOrGoes)
{
    // The marker sits between two known lines, so whatever comes out between them is exactly what
    // replaced it. The files outside the attachments folder do exist, so an empty result there
    // means that the name was refused and not merely that nothing was found.
    const TMarkerCase &c = GetParam();
    QTemporaryDir dir;
    const QString store = dir.filePath(u"store"_s);
    const QString attachments = store + u"/Attachments"_s;
    Write(attachments + u"/hundred.bin"_s, Bytes(100, 1));
    Write(attachments + u"/exact.bin"_s, Bytes(54, 2));
    Write(attachments + u"/empty.bin"_s, QByteArray());
    Write(attachments + u"/Sub/Inner.txt"_s, Bytes(10, 3));
    Write(attachments + u"/R\u00E9sum\u00E9.txt"_s, Bytes(3, 4));
    Write(store + u"/secret.txt"_s, "secret");
    Write(dir.filePath(u"outside.txt"_s), "outside");
    QFile::link(dir.filePath(u"outside.txt"_s), attachments + u"/link.txt"_s);

    const QByteArray body = "before\r\n" + Marker(c.markerName) + "\r\nafter";
    const QByteArray full = IMBodyToFullBody(body, attachments);
    // The text ends with a line end, so the split leaves an empty last element and "after" is the
    // one before it. A dropped marker leaves three elements: "before", "after" and the empty one.
    const QList<QByteArray> lines = full.split('\n');
    ASSERT_TRUE(full.endsWith("\r\n"));
    ASSERT_EQ(lines.first(), "before\r");
    ASSERT_EQ(lines.at(lines.size() - 2), "after\r");
    QList<int> lengths;
    QByteArray base64;
    // Counts characters without the CR that the split left on each line. Base64 turns every
    // started group of 3 bytes into 4 characters: 54 bytes give 72, 46 give 64, 10 give 16 and 3
    // give 4.
    for (qsizetype i = 1; i < lines.size() - 2; ++i) {
        lengths << int(lines[i].size() - 1);
        base64 += lines[i].chopped(1);
    }
    EXPECT_EQ(lengths, c.lines);
    // Lengths alone would not notice wrong bytes, so one file of two lines is decoded and compared
    // as well.
    if (c.markerName == "hundred.bin") {
        EXPECT_EQ(QByteArray::fromBase64(base64), Bytes(100, 1));
    }
}

// Names match without regard to case or trailing spaces, and backslashes separate folders. A ".."
// drops the marker even where the path would end inside the folder, as in Sub\..\exact.bin. A
// leading backslash is taken as relative to the attachments folder, so \exact.bin finds its file.
INSTANTIATE_TEST_SUITE_P(
    Files, MarkerCases,
    ::testing::Values(
        // 100 bytes are 54 + 46: the second line carries 46 bytes, 64 characters.
        TMarkerCase{"HundredBytes", "hundred.bin", {72, 64}}, TMarkerCase{"OnePiece", "exact.bin", {72}},
        TMarkerCase{"EmptyFile", "empty.bin", {}}, TMarkerCase{"Missing", "missing.bin", {}},
        TMarkerCase{"OtherCase", "HUNDRED.BIN", {72, 64}}, TMarkerCase{"TrailingSpace", "exact.bin  ", {72}},
        TMarkerCase{"BelowInWindowsForm", "sub\\inner.txt", {16}},
        TMarkerCase{"EightBitName", "R\xE9sum\xE9.txt", {4}},
        TMarkerCase{"Utf8Name", "R\xC3\xA9sum\xC3\xA9.txt", {4}}, TMarkerCase{"Parent", "..\\secret.txt", {}},
        TMarkerCase{"ParentInside", "Sub\\..\\exact.bin", {}},
        TMarkerCase{"FarOut", "..\\..\\outside.txt", {}}, TMarkerCase{"LinkOut", "link.txt", {}},
        TMarkerCase{"AbsoluteIsInside", "\\exact.bin", {72}}, TMarkerCase{"NoName", "", {}}),
    [](const ::testing::TestParamInfo<TMarkerCase> &info) { return std::string(info.param.name); });

TEST(IncrediMailContainerMessage, HeaderAnEmptyLineAndTheBodyWithItsAttachment)
{
    // "xyz" is three bytes and so becomes the four characters "eHl6". A text without a blank line
    // is taken as header alone and still gets the empty line that ends it.
    QTemporaryDir dir;
    Write(dir.filePath(u"a/x.bin"_s), "xyz");
    EXPECT_EQ(
        ContainerMessageText("Subject: s\nX: y\n\nbody\n" + Marker("x.bin") + "\n", dir.filePath(u"a"_s)),
        "Subject: s\r\nX: y\r\n\r\nbody\r\neHl6\r\n");
    EXPECT_EQ(ContainerMessageText("Subject: s", QString()), "Subject: s\r\n\r\n");
    EXPECT_EQ(ContainerMessageText("b\r\n\r\n" + Marker("x.bin"), QString()), "b\r\n\r\n")
        << "no attachments folder: markers go";
}

TEST(IncrediMailOffsets, SortedOnceAndInsideTheFile)
{
    // Valid offsets run from 0 to one less than the size: with 500 bytes, 499 counts as a message
    // and 500 lies outside. Of 120, 120 one goes to Messages and the other to Repeated, and the
    // same holds for the two zeros.
    const TContainerOffsets o = SortContainerOffsets({300, 0, 120, 120, 500, -4, 499, 0}, 500);
    EXPECT_EQ(o.Messages, (QList<qint64>{0, 120, 300, 499}));
    EXPECT_EQ(o.Outside, (QList<qint64>{-4, 500}));
    EXPECT_EQ(o.Repeated, (QList<qint64>{0, 120}));
    // In an empty file even offset 0 lies outside, since no byte is there to start a message.
    EXPECT_EQ(SortContainerOffsets({0}, 0).Outside, QList<qint64>{0});
    // The low 32 bits of this offset are all zero, so a reader that cut it to 32 bits would get 0
    // instead.
    EXPECT_EQ(SortContainerOffsets({qint64(5) << 32}, (qint64(5) << 32) + 1).Messages,
              QList<qint64>{qint64(5) << 32})
        << "offsets past 4 GB";
}

// ---- Whole stores

const QString kOld = u"{11111111-2222-3333-4444-555555555555}"_s;
const QString kNew = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"_s;
// Contains '=', '_' and '.' besides letters and digits, so the coded header line has to bring back
// punctuation too.
const QByteArray kNewBoundary = "----=_NextPart_000_0001_01DA3C2F.8E0F1A50";

// Builds one store of each generation below the same root, registered as two identities, afresh
// for every test. The tests then read them through Source() and Run() or through a whole job and
// compare with what was written here.
class IncrediMailStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = m_home.Path() + u"/IncrediMail"_s;
        LumPlatform::TLumRegistry registry;
        ASSERT_TRUE(registry.OpenKey(u"\\Software\\IncrediMail"_s, true));
        // As Windows wrote it, with backslashes.
        registry.WriteString(u"ApplicationPath"_s, QString(m_root).replace(u'/', u'\\'));
        for (const auto &[id, name] : {std::pair{kOld, u"Ann"_s}, std::pair{kNew, u"Bob"_s}}) {
            ASSERT_TRUE(registry.OpenKey(u"\\Software\\IncrediMail\\Identities\\"_s + id, true));
            registry.WriteString(u"Identity"_s, name);
        }
        // A failed ASSERT inside the first helper leaves only that helper, so the second still
        // runs; GoogleTest then skips the test body because SetUp had a fatal failure.
        MakeOldStore();
        MakeNewStore();
    }

    // The two names differ in case on purpose, so on a case-sensitive file system the store folder
    // has to be looked up without regard to case. Neither path ends in a slash; tests add it where
    // the code under test returns one.
    QString OldStore() const { return m_root + u"/Identities/"_s + kOld + u"/Message Store"_s; }
    QString NewStore() const { return m_root + u"/Identities/"_s + kNew + u"/message store"_s; }

    // Inbox: three messages, two with attachments; Work: one. The database's rows lie only in its
    // WAL file, as a store copied while IncrediMail had it open.
    void MakeOldStore()
    {
        const QString store = OldStore();
        m_oldAttachments = {{"a.txt", Bytes(100, 5)}, {"Report Q1.pdf", Bytes(300, 6)}};
        // The file is called INBOX.imm while the database says Inbox, so the container too has to
        // be found whatever its case.
        const QList<qint64> inbox
            = WriteContainer(store + u"/INBOX.imm"_s,
                             {StoredMessage(u"old one"_s, {"a.txt"}), StoredMessage(u"old two"_s, {}),
                              StoredMessage(u"old three"_s, {"Report Q1.pdf"})});
        const QList<qint64> work = WriteContainer(store + u"/Work.imm"_s, {StoredMessage(u"old four"_s, {})});
        for (auto it = m_oldAttachments.cbegin(); it != m_oldAttachments.cend(); ++it)
            Write(store + u"/attachments/"_s + QString::fromUtf8(it.key()), it.value());

        // The database is made outside the store, so that the files of the open connection never
        // appear in the store's own folder.
        const QString staging = m_home.Path() + u"/staging/Containers.db"_s;
        WriteDatabase(staging, true, {});
        // Reopened with checkpoints off, so that the rows stay in the WAL file.
        TLumSQLiteDatabase open;
        open.Open(staging, TLumSQLiteDatabase::TOpenMode::ReadWrite);
        open.Exec(u"PRAGMA wal_autocheckpoint=0"_s);
        TLumSQLiteStatement insert = open.Prepare(u"INSERT INTO headers VALUES (?, ?, NULL)"_s);
        // The rows are written in an order unlike the order in the files, third Inbox message
        // first, so a reader that took row order for file order would cut messages at the wrong
        // places.
        for (const auto &[folder, offset] :
             {std::pair{u"2"_s, inbox[2]}, {u"3"_s, work[0]}, {u"2"_s, inbox[0]}, {u"2"_s, inbox[1]}}) {
            insert.BindText(1, folder);
            insert.BindInt64(2, offset);
            insert.Step();
            insert.Reset();
        }
        insert.Finalize();
        // If the WAL were empty, the rows would already be in the main file and the test would no
        // longer show that the WAL is read.
        ASSERT_GT(QFileInfo(staging + u"-wal"_s).size(), 0);
        // Both copies have to be made before the connection closes: closing the last connection
        // normally moves the WAL's content into the main file and removes the WAL. SQLite finds
        // the WAL by the database's name plus "-wal", so the copy keeps that pattern.
        ASSERT_TRUE(QFile::copy(staging, store + u"/Containers.db"_s));
        ASSERT_TRUE(QFile::copy(staging + u"-wal"_s, store + u"/Containers.db-wal"_s));
        open.Close();
    }

    // Inbox: two messages, one with an attachment in its own folder; Work: one. A stale
    // Containers.db beside the database must not be read.
    void MakeNewStore()
    {
        const QString store = NewStore();
        // The header line carries the coded boundary, folded onto a second line and followed by a
        // further parameter, while the parts of the message use the plain one.
        const QByteArray top = "Content-Type: multipart/mixed;\r\n\timbndary=\""
            + EncodeBoundary(kNewBoundary) + "\"; x-im=\"1\"";
        Write(store + u"/Messages/1/{H1}/msg.iml"_s,
              StoredMessage(u"new one"_s, {"photo.jpg"}, top, kNewBoundary));
        Write(store + u"/Messages/1/{H1}/attachments/photo.jpg"_s, Bytes(1000, 7));
        Write(store + u"/Messages/1/{H2}/MSG.IML"_s, StoredMessage(u"new two"_s, {}));
        Write(store + u"/Messages/2/{H3}/msg.iml"_s, StoredMessage(u"new three"_s, {}));
        // A row leads to Messages/<Location>/<HeaderID>/msg.iml. Location is not the folder's id:
        // folder 2 has its messages in location 1 and folder 3 in location 2. One of the files is
        // named MSG.IML.
        WriteDatabase(store + u"/MessageStore.db"_s, false,
                      {{u"2"_s, 1, u"{H2}"_s}, {u"2"_s, 1, u"{H1}"_s}, {u"3"_s, 2, u"{H3}"_s}});
        // This is no SQLite file, so an attempt to read it would show up as a failure.
        Write(store + u"/Containers.db"_s, "not a database");
    }

    // A source reading the identity `id`'s store from the registry's root, and its folders.
    std::unique_ptr<TLumSourceMailIncrediMail> Source(const QString &id, TLumFoldersTree &tree)
    {
        // The name before the id is neither Ann nor Bob, so the store has to be found by the id in
        // braces alone.
        auto source = std::make_unique<TLumSourceMailIncrediMail>();
        source->SourceOptions.ProfileName = u"Someone "_s + id;
        EXPECT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
        return source;
    }

    // The subjects handed on per folder ("Folder:subject"), by the progress events.
    static QStringList Run(TLumSourceMailIncrediMail &source, TLumFoldersTree &tree)
    {
        // Extraction is initialised and the source marked as connected before the first folder is
        // processed. Events without a subject belong to no message and are left out of the list.
        EXPECT_TRUE(source.InitializeExtraction());
        source.SetConnected(true);
        QStringList seen;
        source.OnProgress
            = [&](TLumActionBase *, int, const QString &folder, const QString &subject, TRunningStatus) {
                  if (!subject.isEmpty())
                      seen << folder + u':' + subject;
              };
        for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
            source.ProcessFolder(n->Info(), TFolderProcessType::fptLoadHeaders);
        return seen;
    }

    // Puts path and container file on one line per folder in the order of the tree, so one
    // comparison checks names, nesting, files and order.
    static QStringList Listing(const TLumFoldersTree &tree)
    {
        QStringList out;
        for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n))
            out << n->Info().FolderPath + u" -> "_s + n->Info().FolderFile;
        return out;
    }

    // Declared before the other members so that it goes last, after everything that refers to the
    // temporary home.
    LumTest::TScopedUserHome m_home;
    LumTest::TScopedTimeZoneBias m_bias{0};
    QString m_root;
    QMap<QByteArray, QByteArray> m_oldAttachments;
};

TEST_F(IncrediMailStoreTest, IdentitiesAndFolderTreesOfBothGenerations)
{
    EXPECT_TRUE(IsIncrediMailInstalled());
    // The registry holds the path with backslashes; it comes back with slashes and one at the end.
    EXPECT_EQ(GetDefaultStorageRoot(), m_root + u'/');
    QStringList identities;
    LoadIdentities(identities, QString());
    identities.sort();
    EXPECT_EQ(identities, (QStringList{u"Ann "_s + kOld, u"Bob "_s + kNew}));

    QString database;
    EXPECT_TRUE(IsOldIMVersion(OldStore() + u'/', database));
    EXPECT_EQ(database, OldStore() + u"/Containers.db"_s);
    EXPECT_FALSE(IsOldIMVersion(NewStore() + u'/', database)) << "both databases: the newer store";
    EXPECT_EQ(database, NewStore() + u"/MessageStore.db"_s);

    // The folder without a label appears as "IncrediMail" and its empty name gives just ".imm".
    // Deleted Items stands before Inbox although its IndexInParent is higher, 3 against 1, so the
    // order is that of the names.
    const QStringList expected{u"IncrediMail -> .imm"_s, u"IncrediMail\\Deleted Items -> Deleted.imm"_s,
                               u"IncrediMail\\Inbox -> Inbox.imm"_s,
                               u"IncrediMail\\Inbox\\Work -> Work.imm"_s};
    for (const QString &id : {kOld, kNew}) {
        TLumFoldersTree tree;
        auto source = Source(id, tree);
        EXPECT_EQ(Listing(tree), expected) << id.toStdString();
        EXPECT_TRUE(source->InitializeExtraction());
        EXPECT_EQ(source->OldStore, id == kOld);
    }

    // Not installed: the identities are the folders of the chosen folder.
    LumPlatform::TLumRegistry registry;
    ASSERT_TRUE(registry.DeleteKey(u"\\Software\\IncrediMail"_s));
    EXPECT_FALSE(IsIncrediMailInstalled());
    EXPECT_EQ(GetDefaultStorageRoot(), QString());
    // The list still holds the two entries from the registry, so the exact comparison also shows
    // that it is cleared first. Here the entries are bare folder names, without a person's name in
    // front.
    LoadIdentities(identities, m_root);
    EXPECT_EQ(identities, (QStringList{kOld, kNew}));
    TLumSourceMailIncrediMail custom;
    custom.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    custom.SourceOptions.Folder = m_root;
    custom.SourceOptions.ProfileName = kNew;
    EXPECT_EQ(TLumSourceMailIncrediMail::GetIdentitytRootFolder(custom.SourceOptions), NewStore() + u'/');
    // An id that contains path steps gives no folder at all, so a profile name cannot lead out of
    // the chosen folder.
    custom.SourceOptions.ProfileName = u"{../../x}"_s;
    EXPECT_EQ(TLumSourceMailIncrediMail::GetIdentitytRootFolder(custom.SourceOptions), QString());
    // The default location depends on the registry key deleted above, so even a valid id finds
    // nothing and the extraction refuses to start.
    custom.SourceOptions.SourceLocation = TSourceLocation::slDefaultLocation;
    custom.SourceOptions.ProfileName = kNew;
    EXPECT_EQ(TLumSourceMailIncrediMail::GetIdentitytRootFolder(custom.SourceOptions), QString());
    EXPECT_FALSE(custom.InitializeExtraction());
}

TEST_F(IncrediMailStoreTest, JobsWriteEveryMessageWithItsAttachmentsAndLeaveTheStoreAsItWas)
{
    const QMap<QString, QByteArray> before = Snapshot(m_root);
    // What a job has to deliver: per subject, the attachments by file name with their bytes. A
    // message without attachments has an empty inner map.
    struct TExpected
    {
        QString id;
        QMap<QString, QMap<QString, QByteArray>> messages;
    };
    const QList<TExpected> stores{
        {kOld,
         {{u"old one"_s, {{u"a.txt"_s, m_oldAttachments["a.txt"]}}},
          {u"old two"_s, {}},
          {u"old three"_s, {{u"Report Q1.pdf"_s, m_oldAttachments["Report Q1.pdf"]}}},
          {u"old four"_s, {}}}},
        {kNew,
         {{u"new one"_s, {{u"photo.jpg"_s, Bytes(1000, 7)}}}, {u"new two"_s, {}}, {u"new three"_s, {}}}}};
    for (const TExpected &store : stores) {
        SCOPED_TRACE(store.id.toStdString());
        const QString out = m_home.Path() + u"/out"_s + store.id;
        TLumActionJob job;
        auto *source = dynamic_cast<TLumSourceMailIncrediMail *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcIncrediMail)));
        ASSERT_NE(source, nullptr);
        source->SourceOptions.ProfileName = u"Someone "_s + store.id;
        ASSERT_TRUE(LumTest::ChooseWholeTree(*source));
        auto *target = LumTest::AddEmlTarget(*source, out);
        job.StartJob();
        EXPECT_EQ(source->Log().ErrorsCount(), 0);
        EXPECT_EQ(target->Log().ErrorsCount(), 0);
        // The map built below would hide a message written twice, because both copies have the
        // same subject; the number saved catches that.
        EXPECT_EQ(target->Log().Saved(), store.messages.size());

        QMap<QString, QMap<QString, QByteArray>> written;
        QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            TLumMailMessage message;
            ASSERT_TRUE(message.LoadMIME(file)) << file.toStdString();
            // The body names the subject of its own message, so a container cut at a wrong offset
            // shows up as text from a neighbour or as a missing end.
            EXPECT_EQ(message.TextPart, QStringList{u"Body of "_s + message.Headers.Subject});
            QMap<QString, QByteArray> attachments;
            for (int i = 0; i < message.Attachments.Count(); ++i)
                attachments.insert(message.Attachments.Attachments(i).FileName,
                                   message.Attachments.Attachments(i).AttachStream);
            written.insert(message.Headers.Subject, attachments);
        }
        EXPECT_EQ(written, store.messages);
    }
    EXPECT_EQ(Snapshot(m_root), before) << "nothing written into the stores, no -wal or -shm file";
}

TEST_F(IncrediMailStoreTest, RangeAndKeysWorkAlikeInBothGenerations)
{
    for (const QString &id : {kOld, kNew}) {
        SCOPED_TRACE(id.toStdString());
        TLumFoldersTree tree;
        auto source = Source(id, tree);
        // The range counts from 1 and applies to each folder on its own. Inbox and Work give one
        // message each and the other two folders are empty, hence two in all.
        source->SourceOptions.Filters.Range.Enabled = true;
        source->SourceOptions.Filters.Range.Start = 1;
        source->SourceOptions.Filters.Range.Range = 1;
        const QStringList seen = Run(*source, tree);
        EXPECT_EQ(seen.size(), 2) << "the first message of each folder: " << seen.join(u", "_s).toStdString();

        // Keys are numbers in Work, the folder enumerated last.
        TLumMailMessage message;
        // Keys refer to the folder processed last, and Run() ends with Work, which holds a single
        // message, so "0" is its only valid key.
        ASSERT_TRUE(source->DownloadMessage(u"0"_s, message));
        EXPECT_EQ(message.Headers.Subject, id == kOld ? u"old four"_s : u"new three"_s);
        // Texts that are no numbers must fail and not turn into 0, because key 0 does exist here.
        EXPECT_FALSE(source->DownloadMessage(u"x"_s, message)) << "no number: no message";
        EXPECT_FALSE(source->DownloadMessage(u""_s, message));
        EXPECT_FALSE(source->DownloadMessage(u"1"_s, message));
        EXPECT_FALSE(source->DownloadMessage(u"-1"_s, message));
    }
}

// ---- Damaged stores

struct TDamageCase
{
    // The cases fill these fields by position, so a new field belongs at the end and needs a
    // default value, or the existing cases would shift.
    const char *name;
    bool old;
    // Older stores: the rows' offsets as message numbers of the container (-1 for one past the
    // end, -2 for a null), and how many bytes are cut off its end. Newer stores: rows
    // (Location, HeaderID) for Inbox; messages m0..m2 exist at 1/{m0}.. .
    QList<int> messages;
    QList<QVariantList> newRows;
    int cut = 0;
    // Expected subjects handed on, and the descriptions of the error records.
    QStringList handled;
    // Compared without regard to order, with @STORE@ in place of the store's folder, which differs
    // on every run.
    QStringList errors;
    // Older stores: the container's name in the database.
    QString fileName = u"Inbox"_s;
    bool deleteFile = false;
};

void PrintTo(const TDamageCase &c, std::ostream *os)
{
    *os << c.name;
}

class DamageCases : public ::testing::TestWithParam<TDamageCase>
{
};

TEST_P(DamageCases, ReadableMessagesAreReadAndTheRestReported)
{
    // Builds a store with one folder, damages it as the case says, reads it from a custom location
    // and compares the subjects, the error records and the files on disk with what is expected.
    const TDamageCase &c = GetParam();
    LumTest::TScopedUserHome home;
    const QString root = home.Path() + u"/root"_s;
    const QString store = root + u"/Identities/{X}/Message Store"_s;
    // Three steps up from the store folder is `root`, so the container name "../../../outside"
    // points to this real file; its message must still not be handed on.
    Write(root + u"/outside.imm"_s, StoredMessage(u"outside"_s, {}));
    QList<TContainer> containers{{u"2"_s, QString(), u"Inbox"_s, c.fileName}};
    if (c.old) {
        const QList<qint64> offsets = WriteContainer(
            store + u"/Inbox.imm"_s,
            {StoredMessage(u"m0"_s, {}), StoredMessage(u"m1"_s, {}), StoredMessage(u"m2"_s, {})});
        // Taken before anything is cut off, so -1 stands for the first position behind the whole
        // file, which no message can have.
        const qint64 size = QFileInfo(store + u"/Inbox.imm"_s).size();
        QList<QVariantList> rows;
        for (const int m : c.messages)
            rows << QVariantList{u"2"_s, m == -2 ? QVariant() : QVariant(m == -1 ? size : offsets[m])};
        WriteDatabase(store + u"/Containers.db"_s, true, rows, containers);
        // Cut only after the database has been written, so the rows keep the offsets of the whole
        // file. Each message here has 205 bytes, so they start at 0, 205 and 410. Cutting 40 of
        // the 615 leaves the third message with 165 bytes, header but no body; cutting 250 leaves
        // 365, and offset 410 then lies outside.
        if (c.cut)
            QFile(store + u"/Inbox.imm"_s).resize(size - c.cut);
        if (c.deleteFile)
            QFile::remove(store + u"/Inbox.imm"_s);
    } else {
        for (const QString &m : {u"m0"_s, u"m1"_s, u"m2"_s})
            Write(store + u"/Messages/1/{"_s + m + u"}/msg.iml"_s, StoredMessage(m, {}));
        Write(root + u"/Identities/{X}/msg.iml"_s, StoredMessage(u"outside"_s, {}));
        // A null Location read as the number 0 would lead to this file, and "location zero" would
        // turn up among the subjects.
        Write(store + u"/Messages/0/x/msg.iml"_s, StoredMessage(u"location zero"_s, {}));
        QList<QVariantList> rows;
        for (const QVariantList &row : c.newRows)
            rows << QVariantList{u"2"_s} + row;
        WriteDatabase(store + u"/MessageStore.db"_s, false, rows, containers);
    }
    // Taken after the damage is done, so the comparison at the end covers only what the reading
    // itself changed.
    const QMap<QString, QByteArray> before = Snapshot(root);

    TLumSourceMailIncrediMail source;
    source.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    source.SourceOptions.Folder = root;
    source.SourceOptions.ProfileName = u"{X}"_s;
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    ASSERT_TRUE(source.InitializeExtraction());
    source.SetConnected(true);
    QStringList handled;
    source.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &subject, TRunningStatus) {
        if (!subject.isEmpty())
            handled << subject;
    };
    source.ProcessFolder(tree.GetFirst()->Info(), TFolderProcessType::fptLoadHeaders);
    // Not sorted, unlike the errors below: the order in which messages are handed on is part of
    // the expectation, for older stores the order in the file.
    EXPECT_EQ(handled, c.handled);
    QStringList errors;
    for (int i = 0; i < source.Log().ErrorsCount(); ++i)
        errors << source.Log().GetError(i)->Description;
    for (QString &e : errors)
        e.replace(store, u"@STORE@"_s);
    errors.sort();
    QStringList expected = c.errors;
    expected.sort();
    EXPECT_EQ(errors, expected);
    // Each message handed on loads whole.
    for (int i = 0; i < handled.size(); ++i) {
        TLumMailMessage message;
        if (source.DownloadMessage(QString::number(i), message)) {
            EXPECT_TRUE(handled.contains(message.Headers.Subject)) << message.Headers.Subject.toStdString();
        }
    }
    EXPECT_EQ(Snapshot(root), before);
}

const QString kNotFound = u"File not found"_s;

// Repeated offsets are reported once per extra row: {2, 0, 2, 1, 0} gives m0, m1, m2 and two
// records. A container that is missing or lies outside gives neither messages nor error records
// from this call. In the newer store, paths are reported with slashes for backslashes, and a
// location "1\{m0}" with the id "." is refused although it would lead to an existing file.
INSTANTIATE_TEST_SUITE_P(
    Stores, DamageCases,
    ::testing::Values(
        TDamageCase{"OldWhole", true, {0, 1, 2}, {}, 0, {u"m0"_s, u"m1"_s, u"m2"_s}, {}},
        TDamageCase{"OldOutOfOrderAndRepeated",
                    true,
                    {2, 0, 2, 1, 0},
                    {},
                    0,
                    {u"m0"_s, u"m1"_s, u"m2"_s},
                    {u"Invalid message offset"_s, u"Invalid message offset"_s}},
        TDamageCase{"OldPastTheEndAndNull",
                    true,
                    {0, -1, 1, -2},
                    {},
                    0,
                    {u"m0"_s, u"m1"_s},
                    {u"Invalid message offset"_s, u"Invalid message offset"_s}},
        // The last message loses its body; the offset of a message that was cut away lies past the end.
        TDamageCase{"OldCutShort", true, {0, 1, 2}, {}, 40, {u"m0"_s, u"m1"_s, u"m2"_s}, {}},
        TDamageCase{"OldCutIntoTheMiddleMessage",
                    true,
                    {0, 1, 2},
                    {},
                    250,
                    {u"m0"_s, u"m1"_s},
                    {u"Invalid message offset"_s}},
        TDamageCase{"OldContainerOutside", true, {0}, {}, 0, {}, {}, u"../../../outside"_s},
        TDamageCase{"OldContainerMissing", true, {0}, {}, 0, {}, {}, u"Inbox"_s, true},
        TDamageCase{"NewWhole", false, {}, {{1, u"{m0}"_s}, {1, u"{m1}"_s}}, 0, {u"m0"_s, u"m1"_s}, {}},
        TDamageCase{"NewMissingFile",
                    false,
                    {},
                    {{1, u"{m0}"_s}, {1, u"{gone}"_s}, {1, u"{m2}"_s}},
                    0,
                    {u"m0"_s, u"m2"_s},
                    {u"@STORE@/Messages/1/{gone}/msg.iml"_s}},
        TDamageCase{"NewAbsurdLocationsAndIds",
                    false,
                    {},
                    {{u"..\\.."_s, u"x"_s},
                     {u"1\\{m0}"_s, u"."_s},
                     {1, u".."_s},
                     {1, u"..\\..\\..\\Identities\\{X}"_s},
                     {QVariant(), u"x"_s},
                     {1, u"{m1}"_s}},
                    0,
                    {u"m1"_s},
                    {u"@STORE@/Messages/../../x/msg.iml"_s, u"@STORE@/Messages/1/{m0}/./msg.iml"_s,
                     u"@STORE@/Messages/1/../msg.iml"_s,
                     u"@STORE@/Messages/1/../../../Identities/{X}/msg.iml"_s,
                     u"@STORE@/Messages//x/msg.iml"_s}}),
    [](const ::testing::TestParamInfo<TDamageCase> &info) { return std::string(info.param.name); });

} // namespace
