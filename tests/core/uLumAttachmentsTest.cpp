/*
 * Exercises TLumAttachmentsList in three stages: as a list in memory, in its streamed binary form,
 * and when its entries are written to disk. Small builders make the entries, and the list takes
 * them over as unique pointers. The stream tests compare bytes with hand-written hex and then feed
 * damaged hex back through ReadData. The disk tests share a fixture with a private home and a
 * temporary root, and compare the sorted files found there with the expected names.
 * SaveAttachments has to run before AttachmentsHtmlLinksComma, which answers for the latest save.
 */
#include "uLumAttachments.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"
#include "uLumHeaders.h"
#include "uLumSubsFileNames.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

// Builds an entry the caller owns until it is moved into a list. The content id goes through
// SetContentID, so a value such as "<logo>" is held as "logo"; the other fields are set as given.
std::unique_ptr<TLumAttachment> Entry(TAttachmentType type, const QString &fileName, const QByteArray &bytes,
                                      const QString &contentID = QString(),
                                      const QString &mimeTag = QString())
{
    auto item = std::make_unique<TLumAttachment>();
    item->AttachmentType = type;
    item->FileName = fileName;
    item->AttachStream = bytes;
    item->SetContentID(contentID);
    item->MimeTag = mimeTag;
    return item;
}

std::unique_ptr<TLumAttachment> File(const QString &fileName, const QByteArray &bytes)
{
    return Entry(TAttachmentType::atAttachment, fileName, bytes);
}

std::unique_ptr<TLumAttachment> Inline(const QString &fileName, const QByteArray &bytes, const QString &cid)
{
    return Entry(TAttachmentType::atInlineImage, fileName, bytes, cid);
}

QByteArray Hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Gives the bare value that WriteData produces, without the property name and the outer end byte
// that PersistentToBytes puts around it.
QByteArray Streamed(const TLumAttachmentsList &list)
{
    QByteArray out;
    TLumWriter writer(out);
    list.WriteData(writer);
    return out;
}

// Every file under `root`, relative to it, sorted.
QStringList FilesUnder(const QString &root)
{
    QStringList files;
    // Hidden files have to be included because cleaned names such as ".._x" start with a dot and
    // would otherwise be missed. Folders are not listed, so an empty folder leaves no trace in the
    // result.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    // The iterator promises no order, and the tests compare whole lists.
    files.sort();
    return files;
}

// ---- The entry and the list in memory

TEST(LumAttachment, ContentIdKeepsTheTextInsideAngleBrackets)
{
    // The id is the text between the first "<" and a ">" after it, so " x <a@b> y <c@d>" gives
    // "a@b". Without such a pair, as in "a>b<", the value is kept whole, while "<>" is a pair and
    // gives an empty id.
    const struct
    {
        QString value;
        QString id;
    } cases[] = {
        {u"<part1.abc@example.com>"_s, u"part1.abc@example.com"_s},
        {u"<>"_s, QString()},
        {u"plain@example.com"_s, u"plain@example.com"_s},
        {u" x <a@b> y <c@d>"_s, u"a@b"_s},
        {u"<unclosed"_s, u"<unclosed"_s},
        {u"a>b<"_s, u"a>b<"_s},
    };
    for (const auto &c : cases) {
        TLumAttachment item;
        item.SetContentID(c.value);
        EXPECT_EQ(item.ContentID(), c.id) << qPrintable(c.value);
    }
}

TEST(LumAttachmentsList, NamesAndCountsCoverRealAttachmentsOnly)
{
    TLumAttachmentsList list;
    list.Add(File(u"report.pdf"_s, "1"));
    list.Add(Inline(u"logo.png"_s, "2", u"<logo>"_s));
    list.Add(File(u"data.csv"_s, "3"));
    list.Add(Inline(u"photo.jpg"_s, "4", u"<photo>"_s));
    // This stored text must not show up below: it answers only while the list holds no real
    // attachment.
    list.SetFileNamesDotComma(u"stored.txt"_s);

    EXPECT_EQ(list.FileNamesComma(), u"report.pdf,data.csv"_s);
    EXPECT_EQ(list.FileNamesDotComma(), u"report.pdf;data.csv"_s);
    EXPECT_EQ(list.AttachCount(), 2);
    EXPECT_EQ(list.InlineCount(), 2);
    EXPECT_EQ(list.Count(), 4);
    // Unlike the joined names above, Text and IndexOf cover inline images too, so "data.csv" has
    // index 2 although it is the second real attachment. The search is case-sensitive.
    EXPECT_EQ(list.Text(), u"report.pdf\r\nlogo.png\r\ndata.csv\r\nphoto.jpg"_s);
    EXPECT_EQ(list.IndexOf(u"data.csv"_s), 2);
    EXPECT_EQ(list.IndexOf(u"DATA.csv"_s), -1);
}

TEST(LumAttachmentsList, WithoutRealAttachmentsTheStoredNamesAnswerUntilCleared)
{
    TLumAttachmentsList list;
    list.Add(Inline(u"logo.png"_s, "2", u"<logo>"_s));
    list.SetFileNamesDotComma(u"a.pdf;b.doc"_s);
    // The stored text comes back as it was set, so even the comma variant returns it with its
    // semicolon.
    EXPECT_EQ(list.FileNamesComma(), u"a.pdf;b.doc"_s);
    EXPECT_EQ(list.FileNamesDotComma(), u"a.pdf;b.doc"_s);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.FileNamesDotComma(), QString());
}

TEST(LumAttachmentsList, AssignCopiesEveryEntryDeeply)
{
    TLumAttachmentsList source;
    source.Add(Entry(TAttachmentType::atInlineImage, u"logo.png"_s, "PNG", u"<id1>"_s, u"1.2"_s));
    source.Attachments(0).ContentType = u"image/png"_s;
    source.Add(File(u"a.txt"_s, "text"));
    TLumAttachmentsList copy;
    // Assign replaces the contents of the target, so this entry must be gone afterwards and the
    // count must be 2, not 3.
    copy.Add(File(u"old.txt"_s, "old"));

    copy.Assign(source);
    // Changing the source after the copy shows that the two lists share no entry: the copy must
    // still hold "PNG".
    source.Attachments(0).AttachStream = "changed";
    ASSERT_EQ(copy.Count(), 2);
    const TLumAttachment &first = copy.Attachments(0);
    EXPECT_EQ(first.AttachmentType, TAttachmentType::atInlineImage);
    EXPECT_EQ(first.AttachStream, QByteArray("PNG"));
    EXPECT_EQ(first.ContentID(), u"id1"_s);
    EXPECT_EQ(first.ContentType, u"image/png"_s);
    EXPECT_EQ(first.FileName, u"logo.png"_s);
    EXPECT_EQ(first.MimeTag, u"1.2"_s);
    EXPECT_EQ(copy.Attachments(1).FileName, u"a.txt"_s);
}

TEST(LumAttachmentsList, AddsFromFilesAndStreams)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/Grüße.txt"_s;
    WriteFileBytes(path, "file bytes");
    QByteArray streamBytes("stream bytes");
    QBuffer buffer(&streamBytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(7); // read from the start all the same

    TLumAttachmentsList list;
    // Each adding method returns the index of the new entry, which is the count before the call.
    EXPECT_EQ(list.AddFromFile(path), 0);
    EXPECT_EQ(list.AddFromStream(buffer), 1);
    EXPECT_EQ(list.AddNew(), 2);
    EXPECT_EQ(list.Attachments(0).FileName, u"Grüße.txt"_s);
    EXPECT_EQ(list.Attachments(0).AttachStream, QByteArray("file bytes"));
    EXPECT_EQ(list.Attachments(1).AttachStream, QByteArray("stream bytes"));
    EXPECT_EQ(list.Attachments(1).FileName, QString());
    EXPECT_EQ(list.Attachments(2).AttachmentType, TAttachmentType::atAttachment);
    // A file that cannot be read throws before the list grows, so the count below stays at 3.
    EXPECT_THROW(list.AddFromFile(dir.path() + u"/missing.txt"_s), EFileError);
    EXPECT_EQ(list.Count(), 3);

    list.SetAttachments(2, File(u"new.txt"_s, "n"));
    list.Delete(0);
    // SetAttachments replaced the entry at index 2 and Delete removed index 0. What remains is the
    // unnamed stream entry and "new.txt", hence the line break at the start of the text.
    EXPECT_EQ(list.Text(), u"\r\nnew.txt"_s);
}

TEST(LumAttachmentsList, IndexOutOfRangeIsAnAssertionOfTheUnit)
{
    TLumAttachmentsList list;
    list.Add(File(u"a.txt"_s, "a"));
    QByteArray sink;
    QBuffer buffer(&sink);
    buffer.open(QIODevice::WriteOnly);
    // The list has one entry, so 1 is the first index past the end and -1 lies just before the
    // start. The two saving calls must fail on the index before they touch their target.
    const std::function<void()> calls[] = {
        [&] { list.Attachments(1); },
        [&] { list.Attachments(-1); },
        [&] { list.Delete(1); },
        [&] { list.SetAttachments(1, File(u"b"_s, "b")); },
        [&] { list.SaveToFile(1, u"/nonexistent/x"_s); },
        [&] { list.SaveToStream(-1, buffer); },
    };
    for (const auto &call : calls) {
        // EXPECT_THROW would check only the type. The catch block also reads the unit name the
        // assertion carries.
        try {
            call();
            ADD_FAILURE() << "no assertion";
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Unit(), u"Classes\\uLumAttachments"_s);
        }
    }
    EXPECT_EQ(list.Count(), 1);
}

// ---- The streamed form

// Two entries: a real attachment with all fields, and an empty inline image.
void FillTwo(TLumAttachmentsList &list)
{
    list.Add(Entry(TAttachmentType::atAttachment, u"a.txt"_s, "hello", u"<cid1@x>"_s, u"1.2"_s));
    list.Add(Entry(TAttachmentType::atInlineImage, QString(), QByteArray()));
}

// clang-format off
const char *const kTwoEntries = "01"
                                "0202"                             // two entries
                                "0200"                             // atAttachment
                                "0606636964314078"                 // "cid1@x"
                                "0605612e747874"                   // "a.txt"
                                "0603312e32"                       // "1.2"
                                "0205" "68656c6c6f"                // five raw bytes
                                "0201" "0600" "0600" "0600" "0200" // empty inline image, zero bytes
                                "00";
// clang-format on

TEST(LumAttachmentsStream, WritesTheLayoutByteForByte)
{
    TLumAttachmentsList list;
    FillTwo(list);
    list.Attachments(0).ContentType = u"text/plain"_s; // not streamed
    // Both sides are turned into hex so that a mismatch prints as readable text. In the layout a
    // list opens with 01 and closes with 00, 02 precedes a one-byte integer, and 06 precedes a
    // string with a one-byte length. The content of an entry follows its size as raw bytes without
    // a tag.
    EXPECT_EQ(Streamed(list).toHex(), Hex(kTwoEntries).toHex());

    // As a property: the name, then the value; an empty list writes nothing.
    EXPECT_EQ(PersistentToBytes(list).toHex(),
              QByteArray(Hex("010b") + "Attachments" + Hex(kTwoEntries) + Hex("00")).toHex());
    // With no entries the property is left out altogether, which leaves only an empty property
    // name length and the start byte of the object: 01 00.
    TLumAttachmentsList empty;
    EXPECT_EQ(PersistentToBytes(empty).toHex(), QByteArray("0100"));
}

TEST(LumAttachmentsStream, RoundTripKeepsEntriesButNotContentTypes)
{
    TLumAttachmentsList list;
    // The length 7 is given because the bytes contain a zero, at which a plain C string would end.
    // Together the three entries cover binary content, a non-ASCII name, a size above 65535
    // (70000), a name longer than 255 characters (300) and empty content.
    list.Add(Entry(TAttachmentType::atAttachment, u"Grüße – Bericht.pdf"_s, QByteArray("%PDF\0\x01\xff", 7),
                   u"<x@y>"_s, u"2"_s));
    list.Attachments(0).ContentType = u"application/pdf"_s;
    list.Add(Entry(TAttachmentType::atInlineImage, u"logo.png"_s, QByteArray(70000, '\x06'), u"logo@z"_s));
    list.Add(File(QString(300, u'n'), QByteArray()));

    TLumAttachmentsList back;
    PersistentFromBytes(PersistentToBytes(list), back);
    ASSERT_EQ(back.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        const TLumAttachment &a = list.Attachments(i);
        const TLumAttachment &b = back.Attachments(i);
        EXPECT_EQ(b.AttachmentType, a.AttachmentType) << i;
        EXPECT_EQ(b.ContentID(), a.ContentID()) << i;
        EXPECT_EQ(b.FileName, a.FileName) << i;
        EXPECT_EQ(b.MimeTag, a.MimeTag) << i;
        EXPECT_EQ(b.AttachStream, a.AttachStream) << i;
        // The content type is not part of the stream, so it is empty after reading even where the
        // source had one.
        EXPECT_EQ(b.ContentType, QString()) << i;
    }
}

TEST(LumAttachmentsStream, ReadingAppendsAndPassesTheIdThroughItsSetter)
{
    // A content id written with its brackets by another writer.
    const QByteArray bytes = Hex("01 0201 0201 0605 3c613e3c3e 0600 0600 0200 00");
    TLumAttachmentsList list;
    list.Add(File(u"first.txt"_s, "1"));
    TLumReader reader(bytes);
    list.ReadData(reader);
    EXPECT_TRUE(reader.AtEnd());
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Attachments(0).FileName, u"first.txt"_s);
    // The streamed id is the five bytes "<a><>". The setter takes the first bracketed part, which
    // leaves "a".
    EXPECT_EQ(list.Attachments(1).ContentID(), u"a"_s);
    EXPECT_EQ(list.Attachments(1).AttachmentType, TAttachmentType::atInlineImage);
}

TEST(LumAttachmentsStream, EveryTruncationIsAReadErrorAndAddsNothing)
{
    const QByteArray whole = Hex(kTwoEntries);
    // The loop stops one byte short of the whole. In that last case both entries are complete and
    // only the closing 00 is missing, and still neither may be added: reading takes over all
    // entries or none.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        TLumAttachmentsList list;
        list.Add(File(u"kept.txt"_s, "k"));
        const QByteArray part = whole.left(n);
        TLumReader reader(part);
        EXPECT_THROW(list.ReadData(reader), EReadError) << n;
        EXPECT_EQ(list.Count(), 1) << n;
    }
}

TEST(LumAttachmentsStream, CorruptedValuesAreReadErrors)
{
    // clang-format off
    const struct
    {
        // Each case damages one element of a list that is otherwise well formed. For example,
        // "02ff" is a count of -1, "02fe" a size of -2, and "04ffffff7f" a size of 2147483647 with
        // three bytes left. In "raw bytes longer than told" the size is 1, so 41 is the content
        // and 42 stands where the end byte 00 belongs.
        const char *name;
        const char *hex;
    } cases[] = {
        {"negative count", "01" "02ff" "00"},
        {"count beyond the entries", "01" "0203" "0200060006000600" "0200" "00"},
        {"size beyond the data", "01" "0201" "0200060006000600" "04ffffff7f" "4142" "00"},
        {"64-bit size beyond the data", "01" "0201" "0200060006000600" "13ffffffffffffff0f" "00"},
        {"negative size", "01" "0201" "0200060006000600" "02fe" "00"},
        {"unknown kind", "01" "0201" "0202060006000600" "0200" "00"},
        {"size is no integer", "01" "0201" "0200060006000600" "0600" "00"},
        {"raw bytes longer than told", "01" "0201" "0200060006000600" "0201" "4142" "00"},
        {"not a list", "02" "0201" "00"},
    };
    // clang-format on
    for (const auto &c : cases) {
        const QByteArray bytes = Hex(c.hex);
        TLumReader reader(bytes);
        TLumAttachmentsList list;
        // A huge size has to be compared with the bytes that remain, and the failure must surface
        // as EReadError like the others, not as a failed allocation.
        EXPECT_THROW(list.ReadData(reader), EReadError) << c.name;
        EXPECT_EQ(list.Count(), 0) << c.name;
    }
}

TEST(LumAttachmentsStream, OwnerThatDoesNotKnowThePropertySkipsIt)
{
    // Raw bytes that look like tags: a reader stepping by tags would lose its place.
    TLumAttachmentsList list;
    // Read as a tag, 06 ff would announce a string of 255 bytes and swallow the property that
    // follows. The reader has to recognise the attachment list and use its sizes to step over the
    // content.
    list.Add(File(u"a.bin"_s, Hex("06ff0100")));
    const QByteArray bytes = Hex("010b") + "Attachments" + Streamed(list) + Hex("04") + "Name" + Hex("0604")
        + "Anna" + Hex("00");
    TLumEmailAddress address;
    PersistentFromBytes(bytes, address);
    // The name comes after the unknown property, so it is read correctly only if the skip ended
    // exactly at the list's closing byte.
    EXPECT_EQ(address.Name(), u"Anna"_s);
}

// ---- Saving to disk

// A private home (temporary files land there), a message folder and its attachments folder.
class LumAttachmentsSaving : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        root = m_root.path();
        messageFolder = root + u"/messages/"_s;
        attachFolder = root + u"/messages/files"_s; // no trailing "/": it is added
        ASSERT_TRUE(QDir().mkpath(attachFolder));
    }

    // Every file written under the root, and nothing left in the temporary folder.
    QStringList Written() const
    {
        // This check makes Written unsuitable after SaveAttachmentsToTempFolderList, which leaves
        // its folders there on purpose; those tests call FilesUnder directly.
        EXPECT_EQ(FilesUnder(GetWindowsTempDir()), QStringList());
        return FilesUnder(root);
    }

    LumTest::TScopedUserHome home;
    QString root, messageFolder, attachFolder;

private:
    QTemporaryDir m_root;
};

TEST_F(LumAttachmentsSaving, NamesFromTheMessageStayInsideTheFolder)
{
    // Separators, both "/" and "\", and the colon become "_", so "../x" turns into the single name
    // ".._x" and cannot climb out of the folder. Control characters are dropped, outer spaces
    // trimmed and "?" replaced. Names that are empty, "." or ".." cannot name a file at all.
    const struct
    {
        QString name;
        QString saved; // empty: not saved
    } cases[] = {
        {u"../x"_s, u"messages/files/.._x"_s},
        {u"../../../../etc/passwd"_s, u"messages/files/.._.._.._.._etc_passwd"_s},
        {u"/abs"_s, u"messages/files/_abs"_s},
        {u"..\\..\\win.ini"_s, u"messages/files/.._.._win.ini"_s},
        {u"C:report.txt"_s, u"messages/files/C_report.txt"_s},
        {u" a\tb?.txt "_s, u"messages/files/ab_.txt"_s},
        {u".."_s, QString()},
        {u"."_s, QString()},
        {QString(), QString()},
    };
    for (const auto &c : cases) {
        // The folder is emptied for each case, since a file left by an earlier case would appear
        // in the result.
        QDir(attachFolder).removeRecursively();
        QDir().mkpath(attachFolder);
        TLumAttachmentsList list;
        list.Add(File(c.name, "data"));
        // SaveAttachments passes over an entry it cannot save and leaves it out of the count,
        // whereas SaveAll throws for the same entry.
        const int saved = list.SaveAttachments(attachFolder);
        EXPECT_EQ(saved, c.saved.isEmpty() ? 0 : 1) << qPrintable(c.name);
        EXPECT_EQ(Written(), c.saved.isEmpty() ? QStringList() : QStringList{c.saved}) << qPrintable(c.name);

        // The direct writer refuses what cannot be kept inside, and writes nothing elsewhere.
        QDir(attachFolder).removeRecursively();
        QDir().mkpath(attachFolder);
        if (c.saved.isEmpty()) {
            EXPECT_THROW(list.SaveAll(attachFolder), EFileError) << qPrintable(c.name);
            EXPECT_EQ(Written(), QStringList()) << qPrintable(c.name);
        } else {
            list.SaveAll(attachFolder);
            EXPECT_EQ(Written(), QStringList{c.saved}) << qPrintable(c.name);
        }
    }
}

TEST_F(LumAttachmentsSaving, LongNamesAreCutToTheFileSystemAndPathLimits)
{
    TLumAttachmentsList list;
    list.Add(File(QString(200, u'ä') + u".txt"_s, "umlauts")); // 404 bytes of UTF-8
    // Over 260 characters with the folder: cut before the extension rather than lost.
    list.Add(File(QString(250, u'a') + u".txt"_s, "long"));
    // The arguments after the folder are the message folder that links are relative to, the name
    // mask (empty here) and whether inline images are saved as well.
    EXPECT_EQ(list.SaveAttachments(attachFolder, messageFolder, QString(), false), 2);

    const QStringList files = Written();
    ASSERT_EQ(files.size(), 2);
    for (const QString &file : files) {
        // The two limits use different units: the name is measured in UTF-8 bytes, the path in
        // UTF-16 units. 200 times "ä" is short in characters but takes 400 bytes, so only the
        // first check catches it.
        EXPECT_LE(QFileInfo(file).fileName().toUtf8().size(), MaxFilenameBytes);
        EXPECT_LE(QString(root + u'/' + file).size(), MaxPathLength);
    }
    // Which file comes first depends on sorting, so they are told apart by the first letter of the
    // name.
    const QString cut = files.first().startsWith(u"messages/files/a"_s) ? files.first() : files.last();
    const QString umlauts = cut == files.first() ? files.last() : files.first();
    // The shortened name still ends in whole characters followed by the extension, so the cut
    // neither splits a two-byte "ä" nor loses ".txt".
    EXPECT_TRUE(QFileInfo(umlauts).fileName().endsWith(u"ää.txt"_s));
    EXPECT_EQ(ReadFileBytes(root + u'/' + umlauts), QByteArray("umlauts"));
    EXPECT_TRUE(QFileInfo(cut).fileName().startsWith(u"aaaa"_s));
    EXPECT_TRUE(cut.endsWith(u".txt"_s));
    EXPECT_EQ(ReadFileBytes(root + u'/' + cut), QByteArray("long"));
    EXPECT_EQ(list.AttachmentsHtmlLinksComma().count(u"<a href"_s), 2);
}

TEST_F(LumAttachmentsSaving, DuplicatesAreNumberedAndSameContentIsSkipped)
{
    TLumAttachmentsList list;
    list.Add(File(u"a.txt"_s, "first"));
    list.Add(File(u"a.txt"_s, "second"));
    list.Add(File(u"a.txt"_s, "first"));
    list.Add(Inline(u"a.txt"_s, "image", u"<img>"_s)); // inline images are never saved here
    // All three real attachments count as saved although only two files exist: the third has the
    // same bytes as a.txt and is satisfied by it. The second differs, so it goes to a_1.txt.
    EXPECT_EQ(list.SaveAttachments(attachFolder), 3);
    EXPECT_EQ(Written(), (QStringList{u"messages/files/a.txt"_s, u"messages/files/a_1.txt"_s}));
    EXPECT_EQ(ReadFileBytes(attachFolder + u"/a.txt"_s), QByteArray("first"));
    EXPECT_EQ(ReadFileBytes(attachFolder + u"/a_1.txt"_s), QByteArray("second"));

    // Saved again: all found present, and the links are built all the same.
    EXPECT_EQ(list.SaveAttachments(attachFolder, messageFolder, QString(), false), 3);
    EXPECT_EQ(Written().size(), 2);
    // Each href names the file on disk, while the link text keeps the attachment's own name. The
    // second link therefore points to a_1.txt but reads a.txt.
    EXPECT_EQ(list.AttachmentsHtmlLinksComma(),
              u"<a href=\"file:files/a.txt\">a.txt</a>; <a href=\"file:files/a_1.txt\">a.txt</a>; "
              u"<a href=\"file:files/a.txt\">a.txt</a>; "_s);
}

TEST_F(LumAttachmentsSaving, LinksAreEscapedRelativeFileUris)
{
    const QString spaced = root + u"/messages/my files"_s;
    QDir().mkpath(spaced);
    TLumAttachmentsList list;
    list.Add(File(u"r&d #1;+,=@[x]^`{y}~%.txt"_s, "1"));
    list.Add(File(u"Café <b>.txt"_s, "2"));
    EXPECT_EQ(list.SaveAttachments(spaced, messageFolder, QString(), false), 2);
    // The two halves of a link are escaped differently: "&" is %26 in the address and &amp; in the
    // text. The address uses the cleaned file name, "_b_", where the text shows the original
    // "<b>".
    EXPECT_EQ(list.AttachmentsHtmlLinksComma(),
              u"<a href=\"file:my%20files/r%26d%20%231%3B%2B%2C%3D%40%5Bx%5D%5E%60%7By%7D~%25.txt\">"
              u"r&amp;d #1;+,=@[x]^`{y}~%.txt</a>; "
              u"<a href=\"file:my%20files/Caf%C3%A9%20_b_.txt\">Café &lt;b&gt;.txt</a>; "_s);

    // A folder beside the message folder, and no message folder at all.
    const QString beside = root + u"/other"_s;
    QDir().mkpath(beside);
    // Each save starts the links afresh; otherwise the text would still begin with the links to
    // "my files". A folder outside the message folder is reached through "..", and without a
    // message folder the address is absolute.
    list.SaveAttachments(beside, messageFolder, QString(), false);
    EXPECT_TRUE(list.AttachmentsHtmlLinksComma().startsWith(u"<a href=\"file:../other/r%26d"_s))
        << qPrintable(list.AttachmentsHtmlLinksComma());
    list.SaveAttachments(beside, QString(), QString(), false);
    EXPECT_TRUE(
        list.AttachmentsHtmlLinksComma().startsWith(u"<a href=\"file://"_s + root + u"/other/r%26d"_s))
        << qPrintable(list.AttachmentsHtmlLinksComma());
}

TEST_F(LumAttachmentsSaving, MaskGivesTheNameAndInlineImagesOnlyWhenAsked)
{
    // The first marker in the mask is replaced by the attachment's name without its extension,
    // which is then put at the end: "a.txt" with the doubled marker gives
    // "a-fpAttachmentFilename.txt". A mask without a marker is ignored. Cleaning comes after the
    // mask is applied, so "../" in a mask becomes ".._".
    const struct
    {
        QString mask;
        QString fileName;
        QString saved;
    } cases[] = {
        {u"20240115-fpAttachmentFilename"_s, u"report.v2.pdf"_s, u"20240115-report.v2.pdf"_s},
        {u"fpAttachmentFilename-fpAttachmentFilename"_s, u"a.txt"_s, u"a-fpAttachmentFilename.txt"_s},
        {u"no marker"_s, u"a.txt"_s, u"a.txt"_s},
        {u"../fpAttachmentFilename"_s, u"a.txt"_s, u".._a.txt"_s},
        {u"x-fpAttachmentFilename"_s, u"README"_s, u"x-README"_s},
    };
    for (const auto &c : cases) {
        QDir(attachFolder).removeRecursively();
        QDir().mkpath(attachFolder);
        TLumAttachmentsList list;
        list.Add(File(c.fileName, "data"));
        EXPECT_EQ(list.SaveAttachments(attachFolder, messageFolder, c.mask, false), 1);
        EXPECT_EQ(Written(), QStringList{u"messages/files/"_s + c.saved}) << qPrintable(c.mask);
        EXPECT_TRUE(list.AttachmentsHtmlLinksComma().endsWith(u"\">"_s + c.fileName + u"</a>; "_s));
    }

    TLumAttachmentsList list;
    list.Add(File(u"a.txt"_s, "a"));
    list.Add(Inline(u"logo.png"_s, "png", u"<logo@x>"_s));
    QDir(attachFolder).removeRecursively();
    QDir().mkpath(attachFolder);
    EXPECT_EQ(list.SaveAttachments(attachFolder, messageFolder, QString(), false), 1);
    // The a.txt from the call before is found with equal content and counted again, so the result
    // is 2 while only logo.png is new.
    EXPECT_EQ(list.SaveAttachments(attachFolder, messageFolder, QString(), true), 2);
    EXPECT_EQ(Written(), (QStringList{u"messages/files/a.txt"_s, u"messages/files/logo.png"_s}));
}

TEST_F(LumAttachmentsSaving, FailedEntriesAreNotCountedNorLinked)
{
    TLumAttachmentsList list;
    list.Add(File(u"a.txt"_s, "a"));
    list.Add(File(u"b.txt"_s, "b"));
    // A folder where the file should go: it cannot be compared with the attachment's bytes.
    QDir().mkpath(attachFolder + u"/a.txt"_s);
    // The blocked entry is given up without trying a numbered name such as a_1.txt, and the loop
    // goes on to b.txt.
    const int saved = list.SaveAttachments(attachFolder, messageFolder, QString(), false);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(list.AttachmentsHtmlLinksComma(), u"<a href=\"file:files/b.txt\">b.txt</a>; "_s);
    EXPECT_EQ(Written(), QStringList{u"messages/files/b.txt"_s});

    // A missing folder saves nothing.
    EXPECT_EQ(list.SaveAttachments(root + u"/missing"_s), 0);
}

TEST_F(LumAttachmentsSaving, InlineImagesAreNamedByTheirContentId)
{
    TLumAttachmentsList list;
    list.Add(File(u"attachment.txt"_s, "never"));
    // The name is the last path part of the content id, then cleaned: "img/parts/logo.gif" gives
    // "logo.gif" and "../../evil:1.png" gives "evil_1.png". The file name serves only when the id
    // is empty, as in the third image, and its folders are dropped too.
    list.Add(Inline(u"ignored.png"_s, "1", u"<image001.png@01D2>"_s));
    list.Add(Inline(u"ignored.gif"_s, "2", u"img/parts/logo.gif"_s));
    list.Add(Inline(u"C:\\Users\\x\\pic.jpg"_s, "3", QString()));
    list.Add(Inline(QString(), "4", u"<../../evil:1.png>"_s));
    WriteFileBytes(attachFolder + u"/logo.gif"_s, "old");

    EXPECT_EQ(list.SaveInlineImages(attachFolder), 4);
    EXPECT_EQ(Written(),
              (QStringList{u"messages/files/evil_1.png"_s, u"messages/files/image001.png@01D2"_s,
                           u"messages/files/logo.gif"_s, u"messages/files/pic.jpg"_s}));
    // An existing file is overwritten here, not kept beside a numbered copy as SaveAttachments
    // does.
    EXPECT_EQ(ReadFileBytes(attachFolder + u"/logo.gif"_s), QByteArray("2"));

    TLumAttachmentsList bad;
    bad.Add(Inline(QString(), "x", u"<..>"_s));
    // With ".." as the id no usable name remains, and this method reports that by throwing instead
    // of skipping the image.
    EXPECT_THROW(bad.SaveInlineImages(attachFolder), EFileError);
}

TEST_F(LumAttachmentsSaving, DirectWritersReplaceFilesAndWriteAtTheStreamPosition)
{
    TLumAttachmentsList list;
    list.Add(File(u"a.txt"_s, "new a"));
    list.Add(Inline(u"b.png"_s, "new b", u"<b>"_s));
    WriteFileBytes(attachFolder + u"/a.txt"_s, "old a, longer");
    // The folder may be given with or without its closing "/". SaveAll writes inline images too
    // and replaces the longer old file completely, with no tail left behind.
    list.SaveAll(attachFolder + u'/');
    EXPECT_EQ(ReadFileBytes(attachFolder + u"/a.txt"_s), QByteArray("new a"));
    EXPECT_EQ(ReadFileBytes(attachFolder + u"/b.png"_s), QByteArray("new b"));

    // SaveToFile takes the full path from the caller and ignores the entry's own name, so the
    // bytes of b.png end up in a.txt.
    list.SaveToFile(1, attachFolder + u"/a.txt"_s);
    EXPECT_EQ(ReadFileBytes(attachFolder + u"/a.txt"_s), QByteArray("new b"));
    EXPECT_THROW(list.SaveToFile(0, root + u"/missing/x.txt"_s), EFileError);

    QByteArray bytes("head:");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadWrite);
    // "head:" is five bytes long, so position 5 is its end. Writing from there leaves the head
    // intact; a rewind would have overwritten it.
    buffer.seek(5);
    list.SaveToStream(0, buffer);
    EXPECT_EQ(bytes, QByteArray("head:new a"));
}

// A ZIP archive with the given members, as bytes.
QByteArray ZipOf(const QList<std::pair<QString, QByteArray>> &members)
{
    // libarchive writes into this fixed block and does not enlarge it, so the members and the ZIP
    // records must fit into 65536 bytes together.
    QByteArray out(64 * 1024, '\0');
    size_t used = 0;
    archive *a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_memory(a, out.data(), static_cast<size_t>(out.size()), &used);
    for (const auto &[name, data] : members) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size belongs to the header and has to be set before the header is written; the data
        // follows after it.
        archive_entry_set_size(entry, data.size());
        archive_write_header(a, entry);
        archive_write_data(a, data.constData(), static_cast<size_t>(data.size()));
        archive_entry_free(entry);
    }
    // Closing writes the ZIP directory at the end of the archive and brings the used size up to
    // date, so it must come before the truncation.
    archive_write_close(a);
    archive_write_free(a);
    out.truncate(static_cast<qsizetype>(used));
    return out;
}

TEST_F(LumAttachmentsSaving, PrintingFolderListsFilesAndUnpacksZipAttachmentsWhenAsked)
{
    TLumAttachmentsList list;
    list.Add(File(u"letter.pdf"_s, "%PDF"));
    list.Add(Inline(u"logo.png"_s, "png", u"<logo>"_s));
    // The upper-case extension checks that a ZIP is recognised whatever its case.
    list.Add(File(u"Bundle.ZIP"_s, ZipOf({{u"one.txt"_s, "1"}, {u"docs/two.txt"_s, "2"}})));
    list.Add(File(u"../escape.txt"_s, "e"));

    QStringList files{u"stale"_s};
    const QString zipped = list.SaveAttachmentsToTempFolderList(files, false);
    EXPECT_TRUE(zipped.startsWith(GetWindowsTempDir()));
    EXPECT_TRUE(zipped.endsWith(u'/'));
    // The list passed in is replaced, so "stale" is gone. The ZIP is saved to disk but not listed
    // even when it is not unpacked, and the inline image is neither saved nor listed.
    EXPECT_EQ(files, (QStringList{zipped + u"letter.pdf"_s, zipped + u".._escape.txt"_s}));
    EXPECT_EQ(FilesUnder(zipped), (QStringList{u".._escape.txt"_s, u"Bundle.ZIP"_s, u"letter.pdf"_s}));

    const QString unzipped = list.SaveAttachmentsToTempFolderList(files, true);
    EXPECT_NE(unzipped, zipped); // a new folder each time, however fast the calls come
    EXPECT_TRUE(files.contains(unzipped + u"one.txt"_s));
    EXPECT_TRUE(files.contains(unzipped + u"docs/two.txt"_s));
    EXPECT_FALSE(files.contains(unzipped + u"Bundle.ZIP"_s));
    EXPECT_EQ(ReadFileBytes(unzipped + u"docs/two.txt"_s), QByteArray("2"));
    EXPECT_EQ(
        FilesUnder(unzipped),
        (QStringList{u".._escape.txt"_s, u"Bundle.ZIP"_s, u"docs/two.txt"_s, u"letter.pdf"_s, u"one.txt"_s}));
}

TEST_F(LumAttachmentsSaving, PrintingFoldersAreNewEvenWithinOneMillisecond)
{
    // Folder names come from the clock: calls this quick share a millisecond.
    TLumAttachmentsList empty;
    QStringList files;
    QStringList folders;
    // Even an empty list gets a folder of its own, which keeps the calls fast enough to collide if
    // the name came from the time alone.
    for (int i = 0; i < 50; ++i)
        folders.append(empty.SaveAttachmentsToTempFolderList(files, false));
    folders.removeDuplicates();
    // Repeats were removed above, so 50 remaining names mean that no two calls shared a folder.
    EXPECT_EQ(folders.size(), 50);
    for (const QString &folder : std::as_const(folders))
        EXPECT_TRUE(QFileInfo(folder).isDir()) << qPrintable(folder);
}

} // namespace
