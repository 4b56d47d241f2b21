/*
 * Tests of TLumMbox against mailbox files written byte by byte into temporary folders. A table of
 * files and expected messages drives the parameterized reading tests, one of which repeats the
 * load with changing buffer sizes; the plain tests cover ids and their look-up, offsets set from
 * outside, Eudora separators, and writing. The usual path is LoadFromFile in read or write mode,
 * then reads by message index, or AddStrings and Save followed by a second object that reads the
 * result back. Offsets and UniqueIds are lists the mailbox shows to its callers, and one rule
 * behind many checks is that a changed Offsets list governs the next read.
 */
#include "uLumMbox.h"

#include "LumTestSupport.h"
#include "uLumAnsi.h"
#include "uLumHeaders.h"
#include "uLumMessageName.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// One mailbox file and what reading it must give. The expected messages leave out the separator
// lines and have one level of quoting removed, so where quoting occurs they are not plain slices
// of the file.
struct TMboxCase
{
    // Doubles as the suffix of the generated test name, so it must be unique in the table and hold
    // just letters, digits and underscores.
    const char *name;
    QByteArray file;
    // The bytes of every message, in order.
    QList<QByteArray> messages;
};

// GoogleTest finds this by argument-dependent lookup and prints the name when a case fails;
// without it the struct would be dumped as raw bytes.
void PrintTo(const TMboxCase &c, std::ostream *os)
{
    *os << c.name;
}

// GoogleTest builds a new fixture object for each case of each test, so m_dir starts out empty
// every time and no test sees another's file.
class MboxReadCases : public ::testing::TestWithParam<TMboxCase>
{
protected:
    // The case's file, opened with a buffer of `size` bytes.
    std::unique_ptr<TLumMbox> Open(qsizetype size = TLumMbox::DefaultScanBufferSize)
    {
        // The file is written on the first call alone. Later calls in the same test, with other
        // buffer sizes, open that same file, so a difference in the results can come only from the
        // reading.
        const QString path = m_dir.filePath(u"box"_s);
        if (!QFile::exists(path))
            LumTest::WriteFileBytes(path, GetParam().file);
        auto mbox = std::make_unique<TLumMbox>(TMboxFamily::mbfMboxrd, size);
        QString error;
        // EXPECT and not ASSERT: the ASSERT macros return without a value and do not compile in a
        // function that returns one. The caller's own ASSERT on the count stops the test after a
        // failed load.
        EXPECT_TRUE(mbox->LoadFromFile(path, TMboxMode::mbmRead, error)) << error.toStdString();
        return mbox;
    }

private:
    // A member, so that the file outlives the mailboxes that Open hands to the test body.
    QTemporaryDir m_dir;
};

TEST_P(MboxReadCases, IndexesEveryMessageAndGivesItsBytes)
{
    const TMboxCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(u"box"_s);
    LumTest::WriteFileBytes(path, c.file);
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error)) << error.toStdString();
    // Must stop the test on a mismatch: the loops below run to the mailbox's count but index
    // c.messages, which would be read out of range if the mailbox found more.
    ASSERT_EQ(mbox.GetCount(), c.messages.size());
    // Out of order too: each read seeks to its own offset.
    for (int i = mbox.GetCount() - 1; i >= 0; --i)
        EXPECT_EQ(mbox.MessageBytes(i), c.messages[i]) << "message " << i;
    // The forward pass runs on the same object right after the backward one, so results must not
    // depend on which message was read before.
    for (int i = 0; i < mbox.GetCount(); ++i)
        EXPECT_EQ(mbox.MessageBytes(i), c.messages[i]) << "message " << i;
}

// Some rules the cases pin down: an LF blank line before a separator or at the file's end is
// dropped ("one\n\n" gives "one\n"), while in CRLF files it stays; ">>From y" becomes ">From y",
// but ">From" without a following blank and "> From z" stay; a separator must follow an LF, not a
// CR alone. In "From e\r>From cr\n" the whole stretch up to the LF is the separator line. The
// byte-order mark is a literal of its own because "\xBF" directly followed by "F" would be read as
// one longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Files, MboxReadCases,
    ::testing::Values(TMboxCase{"Empty", "", {}}, TMboxCase{"NoSeparator", "Subject: x\n\nbody\n", {}},
                      TMboxCase{"TextBeforeTheFirstSeparatorIsIgnored",
                                "junk\nFrom a\nSubject: 1\n\nb\n",
                                {"Subject: 1\n\nb\n"}},
                      TMboxCase{"BlankLineBeforeTheNextSeparatorIsNotTheMessages",
                                "From a\nSubject: 1\n\none\n\nFrom b\nSubject: 2\n\ntwo\n\n",
                                {"Subject: 1\n\none\n", "Subject: 2\n\ntwo\n"}},
                      TMboxCase{"RecordsBackToBackInCrLf",
                                "From - x\r\nSubject: 1\r\n\r\none\r\n\r\nFrom - y\r\nSubject: 2\r\n\r\n",
                                {"Subject: 1\r\n\r\none\r\n\r\n", "Subject: 2\r\n\r\n"}},
                      TMboxCase{"QuotingComesOffOneLevel",
                                "From a\nSubject: q\n\n>From x\n>>From y\n>From\n> From z\nno >From w\n",
                                {"Subject: q\n\nFrom x\n>From y\n>From\n> From z\nno >From w\n"}},
                      TMboxCase{"FromColonAndLowerCaseAreNoSeparators",
                                "From a\nFrom: ann@example.com\nSubject: s\n\nfrom here\nFromage\n",
                                {"From: ann@example.com\nSubject: s\n\nfrom here\nFromage\n"}},
                      TMboxCase{"SeparatorAfterACrAloneIsNone",
                                "From a\nSubject: s\n\nx\rFrom y\n",
                                {"Subject: s\n\nx\rFrom y\n"}},
                      TMboxCase{"LastMessageWithoutHeaderEndOrBreak",
                                "From a\nSubject: 1\n\n1\nFrom b\nSubject: 2",
                                {"Subject: 1\n\n1\n", "Subject: 2"}},
                      TMboxCase{"Utf8MarkBeforeTheFirstSeparator",
                                "\xEF\xBB\xBF"
                                "From a\nSubject: 1\n\nb\n",
                                {"Subject: 1\n\nb\n"}},
                      TMboxCase{"SeparatorInsideAHeader",
                                "From a\nSubject: 1\nFrom b\nSubject: 2\n\nx\n",
                                {"Subject: 1\n", "Subject: 2\n\nx\n"}},
                      TMboxCase{"FromAfterACrAloneInAHeaderIsAHeaderLine",
                                "From a\r\nSubject: 1\rFrom b\r\n\r\nx\r\n",
                                {"Subject: 1\rFrom b\r\n\r\nx\r\n"}},
                      TMboxCase{"QuotedLinesBackToBackAndInTheHeader",
                                "From a\n>From h\n\n>From 1\n>>From 2\n>From 3",
                                {"From h\n\nFrom 1\n>From 2\nFrom 3"}},
                      TMboxCase{"EachMessageWithQuotedLinesAndOnlyThoseUnquoted",
                                "From a\nSubject: 1\n\nplain\n"
                                "From b\nSubject: 2\n\n>From start\nx\n"
                                "From c\nSubject: 3\n\nplain >From mid\n"
                                "From d\nSubject: 4\n>>From header\n\nx\n"
                                "From e\r>From cr\nSubject: 5\n>From after\n\nx\n"
                                "From f\nSubject: 6\n\nlast >From\n>From end",
                                {"Subject: 1\n\nplain\n", "Subject: 2\n\nFrom start\nx\n",
                                 "Subject: 3\n\nplain >From mid\n", "Subject: 4\n>From header\n\nx\n",
                                 "Subject: 5\nFrom after\n\nx\n", "Subject: 6\n\nlast >From\nFrom end"}}),
    [](const ::testing::TestParamInfo<TMboxCase> &info) { return std::string(info.param.name); });

// The header block as bytes parses to the header lines, as a source reads a message's headers.
TEST_P(MboxReadCases, HeaderBytesHoldTheHeaderLines)
{
    const TMboxCase &c = GetParam();
    // Bytes and lines are both taken from the one mailbox, and each form goes through the
    // TLumHeaders parser, so the comparison is between what two access paths deliver for the same
    // header.
    const std::unique_ptr<TLumMbox> mbox = Open();
    ASSERT_EQ(mbox->GetCount(), c.messages.size());
    for (int i = 0; i < mbox->GetCount(); ++i) {
        TLumHeaders fromBytes;
        fromBytes.LoadHeadersFromString(FromAnsi(mbox->HeaderBytes(i)));
        // Ties the bytes to the start of the expected message; otherwise the bytes and lines of a
        // wrong message could agree with each other and pass.
        EXPECT_TRUE(c.messages[i].startsWith(mbox->HeaderBytes(i).toByteArray())) << "message " << i;
        TLumHeaders fromLines;
        // The lines come without their breaks. Joining them with CRLF gives the parser a text
        // whatever breaks the file used, so LF files compare equal too.
        fromLines.LoadHeadersFromString(mbox->GetHeader(i).join(u"\r\n"_s));
        EXPECT_EQ(fromBytes.Lines, fromLines.Lines) << "message " << i;
        // Equal parses alone would not notice a line lost on both sides. The count shows that the
        // parser kept one entry for each line GetHeader returned.
        EXPECT_EQ(fromBytes.Lines.size(), mbox->GetHeader(i).size()) << "message " << i;
    }
}

// The file is read through one buffer: wherever its refills fall, the same messages and ids.
TEST_P(MboxReadCases, SameWhereverTheBufferIsRefilled)
{
    const TMboxCase &c = GetParam();
    // The reference for Offsets and UniqueIds, which the table does not list; the message bytes
    // are still compared with the table.
    const std::unique_ptr<TLumMbox> whole = Open();
    // Size 1 allows a refill after each byte, and size() + 1 holds the whole file with room to
    // spare. For the empty file the loop still runs once, with size 1. The work grows with the
    // square of the file's length, so table files are best kept short.
    for (qsizetype size = 1; size <= c.file.size() + 1; ++size) {
        const std::unique_ptr<TLumMbox> mbox = Open(size);
        ASSERT_EQ(mbox->GetCount(), c.messages.size()) << "buffer " << size;
        EXPECT_EQ(mbox->Offsets, whole->Offsets) << "buffer " << size;
        EXPECT_EQ(mbox->UniqueIds, whole->UniqueIds) << "buffer " << size;
        for (int i = 0; i < mbox->GetCount(); ++i)
            EXPECT_EQ(mbox->MessageBytes(i), c.messages[i]) << "buffer " << size << ", message " << i;
    }
}

// The second record has no Date and no blank line after its header: it ends with the break of its
// last header line. The appending test cuts exactly that break off with chopped(2), so the
// constant has to go on ending in CRLF.
const QByteArray kTwoMessages = "From a\r\nFrom: Ann <ann@example.com>\r\nSubject: one\r\n"
                                "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <one@example.com>\r\n"
                                "\r\nbody one\r\n>From quoted\r\n"
                                "From b\r\nFrom: Bob <bob@example.com>\r\nSubject: two\r\n"
                                "Message-ID: <two@example.com>\r\n";

TEST(Mbox, IdsOfEveryMessageAlsoOneWithoutHeaderEndAndLinesOfTheMessageReadOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"box"_s);
    LumTest::WriteFileBytes(path, kTwoMessages);
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.GetCount(), 2);
    // An offset points at the separator line, not at the first header line after it: the first is
    // 0, where "From a" stands, and the second is where "From b" begins.
    EXPECT_EQ(mbox.Offsets, (QList<qint64>{0, kTwoMessages.indexOf("From b")}));
    // The expected id is built by hand from its three parts: the date converted to GMT, the
    // Message-ID with its angle brackets, and the bare address without the display name "Ann".
    const QString one = BuildUniqueId(DecodeRfcDateTimeGmt(u"Mon, 1 Jan 2024 10:00:00 +0000"_s),
                                      u"<one@example.com>"_s, u"ann@example.com"_s);
    ASSERT_EQ(mbox.UniqueIds.size(), 2);
    EXPECT_EQ(mbox.UniqueIds[0], one);
    // Look-up ignores case, and an id that is not there gives -1 instead of an error.
    EXPECT_EQ(mbox.IndexOf(one.toLower()), 0);
    EXPECT_EQ(mbox.IndexOf(u"nothing"_s), -1);

    // From, Subject, Date and Message-ID; the separator line is not counted as a header.
    EXPECT_EQ(mbox.GetHeader(0).size(), 4);
    // The break at the end of the last line does not add an empty entry: "body one\r\nFrom
    // quoted\r\n" is two lines, not three.
    EXPECT_EQ(mbox.GetBody(0), (QStringList{u"body one"_s, u"From quoted"_s}));
    // Without a blank line everything up to the file's end is header, so the body is empty.
    EXPECT_EQ(mbox.GetHeader(1).last(), u"Message-ID: <two@example.com>"_s);
    EXPECT_TRUE(mbox.GetBody(1).isEmpty());

    // Another file's message 0 is that file's.
    LumTest::WriteFileBytes(dir.filePath(u"other"_s), "From x\nSubject: other\n\n");
    // The same object is loaded again on purpose: text and lines kept from the first file must not
    // answer for index 0 of the new one.
    ASSERT_TRUE(mbox.LoadFromFile(dir.filePath(u"other"_s), TMboxMode::mbmRead, error));
    EXPECT_EQ(mbox.GetHeader(0), QStringList{u"Subject: other"_s});
    // In read mode a missing file makes the load fail with a message, instead of giving a mailbox
    // without messages.
    EXPECT_FALSE(mbox.LoadFromFile(dir.filePath(u"missing"_s), TMboxMode::mbmRead, error));
    EXPECT_FALSE(error.isEmpty());
}

// The reference for the id tests: it parses the complete header text with TLumHeaders and takes
// the id from there, without going through a mailbox.
QString IdOfHeader(const QString &header)
{
    TLumHeaders headers;
    headers.LoadHeadersFromString(header);
    return headers.UniqueId();
}

// Every header that ends (with a blank line or the file) gives the id of its lines, also where
// the buffer's refills cut its lines or their breaks; one cut short by a separator gives none.
TEST(Mbox, IdsOfHeadersWhereverTheBufferIsRefilled)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"box"_s);
    // In the first record the line with a single blank has to end the header; if it did not, the
    // header would run on to "From b", count as cut short, and its id would be missing. In the
    // third record lone CRs stand between the separator and the fields, and the id must still see
    // both From and Message-ID. The last header ends with the file, without a break.
    LumTest::WriteFileBytes(path,
                            "From a\r\nFrom: Ann <ann@example.com>\r\nMessage-ID:\r\n <one@example.com>\r\n"
                            "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n \r\nbody\r\n"
                            "From b\nMessage-ID: <cut@example.com>\nFrom c\rFrom: Bob <bob@example.com>\r"
                            "Message-ID: <two@example.com>\n\n"
                            "From d\nMessage-ID: <three@example.com>");
    // Three ids for four messages: the record cut off by "From c" has none. UniqueIds therefore
    // does not always run parallel to Offsets, and an index into one is not by itself an index
    // into the other.
    const QStringList expected{
        IdOfHeader(u"From: Ann <ann@example.com>\r\nMessage-ID:\r\n <one@example.com>\r\n"
                   "Date: Mon, 1 Jan 2024 10:00:00 +0000"_s),
        IdOfHeader(u"From: Bob <bob@example.com>\r\nMessage-ID: <two@example.com>"_s),
        IdOfHeader(u"Message-ID: <three@example.com>"_s)};
    // Guards the test data: if two of the expected ids were equal, a mix-up between records could
    // pass unseen.
    ASSERT_EQ(QSet<QString>(expected.cbegin(), expected.cend()).size(), 3);
    // Size 1 separates the CR from the LF of each break and cuts every field name; the other sizes
    // move the cuts to other places. The casts are needed because a braced list in a range-for
    // must have a single element type.
    for (const qsizetype size : {qsizetype(1), qsizetype(5), qsizetype(13), qsizetype(16), qsizetype(17),
                                 qsizetype(29), qsizetype(64), TLumMbox::DefaultScanBufferSize}) {
        TLumMbox mbox(TMboxFamily::mbfMboxrd, size);
        QString error;
        ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
        EXPECT_EQ(mbox.GetCount(), 4) << "buffer " << size;
        EXPECT_EQ(mbox.UniqueIds, expected) << "buffer " << size;
    }
}

// The id of every header is the one its whole decoded header gives: the fields it is made of
// however they are spelled, folded or repeated, and a Received date when the message has none.
TEST(Mbox, IdsAreThoseOfTheWholeHeader)
{
    // Each entry is one header without its final break. Beside the plain spelling there are names
    // in other cases, folded values, repeated fields, a blank before the colon, and near misses
    // such as X-From, Resent-Date and a Message-ID with an accented letter in its name. Entries
    // without a usable Date carry a Received field, except the last one, which has neither. Raw
    // bytes such as \xe9 are there so that the text is not plain ASCII.
    const QByteArray headers[] = {
        "From: Ann <ann@example.com>\r\nDate: Mon, 5 Mar 2024 13:07:09 +0100\r\nMessage-ID: <plain@x>",
        "from: Ann <ann@example.com>\r\ndate: Mon, 5 Mar 2024 13:07:09 +0100\r\nmessage-id: <lower@x>",
        "from: Ann <ann@example.com>\r\nDATE: Mon, 5 Mar 2024 13:07:09 +0100\r\nmEsSaGe-Id: <mixed@x>",
        "FROM:ann@example.com\r\nDATE:Mon, 5 Mar 2024 13:07:09 +0100\r\nMESSAGE-ID:<upper@x>",
        "From:\r\n Ann\r\n\t<ann@example.com>\r\nDate: Mon, 5 Mar 2024\r\n\t13:07:09\t+0100\r\n"
        "Message-ID:\r\n <folded@x>",
        "From: first@example.com\r\nFrom: second@example.com\r\nDate: Mon, 5 Mar 2024 13:07:09 +0100\r\n"
        "Date: no date\r\nDate: Tue, 6 Mar 2024 13:07:09 +0100\r\nMessage-ID: <1@x>\r\nMessage-ID: <2@x>",
        "Date : Mon, 5 Mar 2024 13:07:09 +0100\r\nFrom : ann@example.com\r\nMessage-ID : <blank@x>",
        "X-From: x@example.com\r\nResent-Date: Mon, 5 Mar 2024 13:07:09 +0100\r\nFrom: ann@example.com\r\n"
        "Date: Wed, 7 Mar 2024 13:07:09 +0100",
        "M\xe9ssage-ID: <accent@x>\r\nFrom: \xc9l\xe8ve <eleve@example.com>\r\nDate: Mon, 5 Mar 2024 13:07:09 +0100",
        "\xa0\r\nFrom: =?UTF-8?B?w4lsw6h2ZQ==?= <eleve@example.com>\r\nDate: Thu, 8 Mar 2024 13:07:09 +0100",
        "From: \"Smith, Ann\" <ann@example.com>, bob@example.com\r\nDate: Mon, 5 Mar 2024 13:07:09 +0100",
        "From: ann@example.com\r\nReceived: from a by b; Tue, 6 Mar 2024 10:00:00 +0000\r\n"
        "Received: from c by a; Tue, 6 Mar 2024 09:00:00 +0000\r\nMessage-ID: <undated@x>",
        "From: ann@example.com\r\nDate: not a date\r\nReceived: from a by b; Tue, 6 Mar 2024 10:00:00 +0000",
        "Subject: no sender, no date\r\nMessage-ID: <alone@x>",
    };
    QByteArray file;
    QStringList expected;
    for (const QByteArray &header : headers) {
        // The added blank line ends each header properly, so each gives an id and the list lines
        // up with the array. A header cut short by the next separator would give none and shift
        // the rest.
        file += "From - Mon Jan 01 10:00:00 2024\r\n" + header + "\r\n\r\nbody\r\n";
        // FromAnsi turns the raw bytes into text before parsing, so entries with bytes above 0x7F
        // go through the same parser as the others.
        expected << IdOfHeader(FromAnsi(header));
    }
    // A new entry needs a date, sender or Message-ID that makes its id differ from the others, or
    // the test stops here. The cast keeps the comparison between signed types, since std::size is
    // unsigned.
    ASSERT_EQ(QSet<QString>(expected.cbegin(), expected.cend()).size(), qsizetype(std::size(headers)));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"box"_s);
    LumTest::WriteFileBytes(path, file);
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    EXPECT_EQ(mbox.UniqueIds, expected);
}

// A message's bytes that the caller keeps (the message model keeps the one it loaded until it
// loads the next) stay as they were while the next is read, in any order and of any size.
TEST(Mbox, BytesTheCallerKeepsStayAsTheyWere)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"box"_s);
    QByteArray file;
    QList<QByteArray> messages;
    for (int n = 0; n < 6; ++n) {
        // Bodies shrink from 600 bytes for message 0 to 100 for message 5, each filled with a
        // letter of its own, so bytes left over from another message show up in the comparison.
        const QByteArray body(100 * (6 - n), char('a' + n));
        // The expected text has "From x" where the file has ">From x": each message needs
        // unquoting, so its result is not just a copy of the file's bytes.
        messages.append("Subject: " + QByteArray::number(n) + "\n\nFrom x\n" + body + "\n");
        file += "From x\nSubject: " + QByteArray::number(n) + "\n\n>From x\n" + body + "\n";
    }
    LumTest::WriteFileBytes(path, file);
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.GetCount(), messages.size());
    QByteArray held;
    int heldIndex = -1;
    // The order first goes to shorter messages (600, 500, 400, 100 bytes), then back to longer
    // ones (200, 300, 600), and ends on a short one. A buffer reused in place would be overwritten
    // in one direction or reallocated in the other.
    for (const int i : {0, 1, 2, 5, 4, 3, 0, 5}) {
        const QByteArray &bytes = mbox.MessageBytes(i);
        if (heldIndex >= 0) {
            // Checked after the new read and before held is replaced: this is the moment when a
            // shared buffer would already contain the next message.
            EXPECT_EQ(held, messages[heldIndex]) << "message " << heldIndex << " after reading " << i;
        }
        EXPECT_EQ(bytes, messages[i]) << "message " << i;
        // Copying a QByteArray shares its data and does not duplicate it, so held stays intact
        // only if the mailbox does not write into bytes it has already handed out.
        held = bytes;
        heldIndex = i;
    }
    // Now six results are held at once, and they are compared after the last read.
    QList<QByteArray> all;
    for (int i = 0; i < mbox.GetCount(); ++i)
        all.append(mbox.MessageBytes(i));
    EXPECT_EQ(all, messages);
}

// The ids are looked up by a table built on the first look-up: ids added after it, and those of
// the next file, are found; those of the file before are not.
TEST(Mbox, LookUpsFollowAddedIdsAndTheNextFile)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(u"first"_s);
    const QString second = dir.filePath(u"second"_s);
    LumTest::WriteFileBytes(first, kTwoMessages);
    LumTest::WriteFileBytes(second, "From x\nMessage-ID: <other@example.com>\n\n");
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(first, TMboxMode::mbmRead, error));
    // Kept as a copy, because the next load replaces UniqueIds.
    const QString old = mbox.UniqueIds[1];
    EXPECT_EQ(mbox.IndexOf(old), 1);
    // A miss before the id is added: it must not be remembered as an answer once AddUniqueId has
    // run.
    EXPECT_EQ(mbox.IndexOf(u"added"_s), -1);
    mbox.AddUniqueId(u"added"_s);
    // The file gave ids 0 and 1, so the added one is at position 2. It has no message behind it;
    // IndexOf gives a position in UniqueIds.
    EXPECT_EQ(mbox.IndexOf(u"ADDED"_s), 2);
    ASSERT_TRUE(mbox.LoadFromFile(second, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.UniqueIds.size(), 1);
    // Both an id read from the first file and one added by hand must be gone after the new load.
    EXPECT_EQ(mbox.IndexOf(old), -1);
    EXPECT_EQ(mbox.IndexOf(u"added"_s), -1);
    EXPECT_EQ(mbox.IndexOf(mbox.UniqueIds[0]), 0);
}

// A message stored twice: its id is found at its first copy, also after another is added.
TEST(Mbox, ARepeatedIdIsFoundAtItsFirstPosition)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"box"_s);
    const QByteArray copy = "From a\r\nFrom: Ann <ann@example.com>\r\nMessage-ID: <one@example.com>\r\n"
                            "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n";
    // The same record at positions 0 and 2, with a different one between them.
    LumTest::WriteFileBytes(path, copy + "From b\r\nSubject: other\r\n\r\nx\r\n" + copy);
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.GetCount(), 3);
    // The premise of the test: without equal ids the look-ups below would show nothing about
    // duplicates.
    ASSERT_EQ(mbox.UniqueIds[0], mbox.UniqueIds[2]);
    EXPECT_EQ(mbox.IndexOf(mbox.UniqueIds[0]), 0);
    // Adds a duplicate of id 1 in lower case, at position 3. As look-up ignores case, both match,
    // and the earlier position has to win even though the table was already built.
    mbox.AddUniqueId(mbox.UniqueIds[1].toLower());
    EXPECT_EQ(mbox.IndexOf(mbox.UniqueIds[1]), 1);
    EXPECT_EQ(mbox.IndexOf(mbox.UniqueIds[0]), 0);
}

// The Eudora family drops the line after a separator when indexing, and a doubled separator
// when reading.
// Offsets a caller sets are read as they say, quoted lines undone wherever they fall.
TEST(Mbox, OffsetsTheCallerChangesAreReadWithTheirQuotingUndone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"box"_s);
    LumTest::WriteFileBytes(path, "From a\nSubject: 1\n\nplain\nFrom b\nSubject: 2\n\n>From quoted\n");
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.GetCount(), 2);
    EXPECT_EQ(mbox.MessageBytes(0), "Subject: 1\n\nplain\n");
    EXPECT_EQ(mbox.MessageBytes(1), "Subject: 2\n\nFrom quoted\n");
    // Without the second offset, message 0 runs from 0 to the end of the file. "From b" is then
    // ordinary text, and ">From quoted" has to be unquoted although the message at this index had
    // no quoted line when the file was indexed. What indexing learned about quoting must not be
    // relied on after the offsets change.
    mbox.Offsets.removeLast();
    EXPECT_EQ(mbox.MessageBytes(0), "Subject: 1\n\nplain\nFrom b\nSubject: 2\n\nFrom quoted\n");
}

TEST(Mbox, EudoraSeparators)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"In.mbx"_s);
    LumTest::WriteFileBytes(path,
                            "From ???@??? Mon Jan 01 10:00:00 2024\nFrom ???@??? x\nSubject: e\n\nbody\n"
                            "From a normal line\n");
    TLumMbox mbox(TMboxFamily::mbfEudora);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.GetCount(), 1);
    EXPECT_EQ(mbox.MessageBytes(0), "Subject: e\n\nbody\nFrom a normal line\n");

    // A second line that is no separator is the message's, quoted like any other.
    LumTest::WriteFileBytes(path, "From ???@??? Mon Jan 01 10:00:00 2024\n>From x\nSubject: e\n\nbody\n"
                                  "From ???@??? Mon Jan 01 10:00:00 2024\nFrom ???@??? x\nSubject: f\n\nz\n");
    // Loading the rewritten file into the same object has to index it anew. Message 0 keeps its
    // second line, with the ">" removed, while the doubled separator of message 1 disappears.
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.GetCount(), 2);
    EXPECT_EQ(mbox.MessageBytes(0), "From x\nSubject: e\n\nbody\n");
    EXPECT_EQ(mbox.MessageBytes(1), "Subject: f\n\nz\n");
}

// Offsets past 4 GiB, given by the caller as the family without separators does, on a sparse
// file: reading seeks there with 64-bit offsets.
TEST(Mbox, MessagesPastFourGibibytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"big"_s);
    // 4294967296 + 777. An offset cut to 32 bits would become 777, which lies in the hole and
    // reads as zero bytes, so the comparison fails clearly.
    const qint64 far = (qint64(1) << 32) + 777;
    {
        // The block closes the file before the mailbox opens it, so the buffered bytes are on disk
        // by then. Seeking past the end and writing leaves a hole that takes hardly any space
        // where the file system supports it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.seek(far));
        file.write("Subject: far\r\n\r\nbody\r\n");
    }
    TLumMbox mbox(TMboxFamily::mbfNone);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    EXPECT_EQ(mbox.GetCount(), 0);
    // This offset points straight at the first header line, as there is no separator to skip in
    // this family; the message runs to the end of the file.
    mbox.Offsets = {far};
    EXPECT_EQ(mbox.MessageBytes(0), "Subject: far\r\n\r\nbody\r\n");
    EXPECT_EQ(mbox.GetHeader(0), QStringList{u"Subject: far"_s});
}

// The form AddStrings is given: separator line first, then headers, an empty line and the body,
// each line without its break.
QStringList Record(const QString &subject, const QStringList &body)
{
    return QStringList{u"From - Mon Jan 01 10:00:00 2024"_s, u"Subject: "_s + subject, QString()} + body;
}

TEST(Mbox, AppendedRecordsReadBackByteForByteWithQuotingUndone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.mbox"_s);
    // Each "From " line gets one more ">" when written and loses it when read, including those
    // that already had some. The empty last entry checks that a trailing blank line survives the
    // round trip.
    const QStringList body{u"From the start"_s, u">From quoted"_s, u">>From twice"_s, u"plain"_s, QString()};
    {
        TLumMbox mbox(TMboxFamily::mbfMboxrd);
        QString error;
        // Write mode creates the file if there is none and starts with no messages.
        ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmWrite, error)) << error.toStdString();
        EXPECT_EQ(mbox.GetCount(), 0);
        ASSERT_TRUE(mbox.AddStrings(Record(u"one"_s, body)));
        ASSERT_TRUE(mbox.AddStrings(Record(u"two"_s, {u"x"_s})));
        ASSERT_TRUE(mbox.Save()) << mbox.LastError.toStdString();
    }
    const QByteArray bytes = LumTest::ReadFileBytes(path);
    // The first line of the record stays unquoted, since it is the separator itself. The lines are
    // written with CRLF.
    EXPECT_TRUE(bytes.startsWith("From - Mon Jan 01 10:00:00 2024\r\nSubject: one\r\n\r\n>From the start\r\n"
                                 ">>From quoted\r\n>>>From twice\r\nplain\r\n\r\nFrom - "))
        << bytes.constData();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));

    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.GetCount(), 2);
    EXPECT_EQ(mbox.MessageBytes(0),
              "Subject: one\r\n\r\nFrom the start\r\n>From quoted\r\n>>From twice\r\nplain\r\n\r\n");
    // Comparing the lines as well shows that the final empty line comes back as an entry and is
    // not taken for the end of the text.
    EXPECT_EQ(mbox.GetBody(0), body);
    EXPECT_EQ(mbox.MessageBytes(1), "Subject: two\r\n\r\nx\r\n");
}

TEST(Mbox, AppendingKeepsTheFileAndItsIdsAndFinishesAnUnendedLastLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"old.mbox"_s);
    // The last line now ends without a break, in the middle of a header.
    LumTest::WriteFileBytes(path, kTwoMessages.chopped(2));
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmWrite, error)) << error.toStdString();
    // Write mode reads the ids already in the file, so a caller can look for a message before
    // appending it.
    EXPECT_EQ(mbox.UniqueIds.size(), 2);
    ASSERT_TRUE(mbox.AddStrings(Record(u"new"_s, {u"n"_s})));
    ASSERT_TRUE(mbox.Save());
    const QByteArray bytes = LumTest::ReadFileBytes(path);
    // The missing CRLF is added before the new separator. Without it, "From - " would continue the
    // Message-ID line and the new record would not be recognised.
    EXPECT_EQ(bytes, kTwoMessages + "From - Mon Jan 01 10:00:00 2024\r\nSubject: new\r\n\r\nn\r\n");
}

TEST(Mbox, RefusesFilesOfAnotherKindAndFilesAnotherWriterHolds)
{
    QTemporaryDir dir;
    const QString other = dir.filePath(u"notes.txt"_s);
    LumTest::WriteFileBytes(other, "Dear diary\n");
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    // Write mode refuses a non-empty file that does not start like a mailbox. Read mode is more
    // lenient: the NoSeparator case above loads and simply has no messages.
    EXPECT_FALSE(mbox.LoadFromFile(other, TMboxMode::mbmWrite, error));
    EXPECT_TRUE(error.contains(u"not a mailbox"_s)) << error.toStdString();
    // After a refused load there is nothing to append to: AddStrings reports failure, and the file
    // keeps its content.
    EXPECT_FALSE(mbox.AddStrings(Record(u"x"_s, {})));
    EXPECT_EQ(LumTest::ReadFileBytes(other), "Dear diary\n");

    const QString path = dir.filePath(u"box"_s);
    TLumMbox first(TMboxFamily::mbfMboxrd);
    ASSERT_TRUE(first.LoadFromFile(path, TMboxMode::mbmWrite, error));
    TLumMbox second(TMboxFamily::mbfMboxrd);
    // Both objects live in one process, so the lock has to work between them too; a classic POSIX
    // fcntl lock belongs to the process and would let the second one in.
    EXPECT_FALSE(second.LoadFromFile(path, TMboxMode::mbmWrite, error));
    EXPECT_TRUE(error.contains(u"in use"_s)) << error.toStdString();
    ASSERT_TRUE(first.Save());
    // The first object still exists here, so it is Save, not destruction, that releases the file.
    EXPECT_TRUE(second.LoadFromFile(path, TMboxMode::mbmWrite, error)) << "the lock went with Save";

    EXPECT_FALSE(mbox.LoadFromFile(dir.filePath(u"no/such/folder/box"_s), TMboxMode::mbmWrite, error));
    EXPECT_FALSE(error.isEmpty());
}

// A write that fails half-way (here: the file-size limit) leaves no torn record behind.
TEST(Mbox, AFailedAppendLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"box"_s);
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmWrite, error));
    ASSERT_TRUE(mbox.AddStrings(Record(u"small"_s, {u"fits"_s})));
    // The reference state, with one complete record in it, which the failed append has to restore.
    const QByteArray before = LumTest::ReadFileBytes(path);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. While it is ignored, the write fails with an error that
    // the mailbox can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Room for 100 more bytes, against a record with 100 lines of 70 characters: the write can
    // begin but not finish. Lowering just the soft limit allows it to be raised again afterwards.
    small.rlim_cur = rlim_t(before.size() + 100);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool appended = mbox.AddStrings(Record(u"big"_s, QStringList(100, QString(70, u'b'))));
    // Limit and signal handler are restored before anything is checked, because they apply to the
    // whole process and a failing ASSERT would leave the function with the limit still in place.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(appended);
    EXPECT_FALSE(mbox.LastError.isEmpty());
    EXPECT_EQ(LumTest::ReadFileBytes(path), before);
    // The object must remain usable after the failure, with its write position back at the end of
    // the first record.
    ASSERT_TRUE(mbox.AddStrings(Record(u"after"_s, {u"ok"_s})));
    ASSERT_TRUE(mbox.Save());
    TLumMbox reader(TMboxFamily::mbfMboxrd);
    ASSERT_TRUE(reader.LoadFromFile(path, TMboxMode::mbmRead, error));
    // "small" and "after"; a remainder of "big" with its separator would be counted as a third
    // message.
    EXPECT_EQ(reader.GetCount(), 2);
}

} // namespace

namespace {

// Ten thousand records, every tenth with lines to quote: each is indexed with its own id and read
// back as written.
TEST(Mbox, TenThousandMessagesIndexedAndRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"many.mbox"_s);
    constexpr int kCount = 10000;
    // For n divisible by 10 the body is two lines that need quoting, for example "From 20" and
    // ">From x"; otherwise it is the single line "Message 21". It serves for writing and for the
    // expected value, so the two cannot drift apart.
    auto body = [](int n) {
        return n % 10 ? QStringList{u"Message %1"_s.arg(n)} : QStringList{u"From %1"_s.arg(n), u">From x"_s};
    };
    {
        TLumMbox mbox(TMboxFamily::mbfMboxrd);
        QString error;
        ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmWrite, error));
        for (int n = 0; n < kCount; ++n)
            ASSERT_TRUE(mbox.AddStrings(QStringList{u"From - Mon Jan 01 10:00:00 2024"_s,
                                                    u"Message-ID: <%1@example.com>"_s.arg(n), QString()}
                                        + body(n)));
        ASSERT_TRUE(mbox.Save());
    }
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QString error;
    ASSERT_TRUE(mbox.LoadFromFile(path, TMboxMode::mbmRead, error));
    ASSERT_EQ(mbox.GetCount(), kCount);
    // The set drops duplicates, so equal sizes mean that no two messages share an id.
    QSet<QString> ids(mbox.UniqueIds.cbegin(), mbox.UniqueIds.cend());
    EXPECT_EQ(ids.size(), kCount);
    // ASSERT inside the loop ends the test at the first wrong message instead of reporting
    // thousands of follow-up failures.
    for (int n = 0; n < kCount; ++n) {
        ASSERT_EQ(mbox.GetHeader(n), QStringList{u"Message-ID: <%1@example.com>"_s.arg(n)});
        ASSERT_EQ(mbox.GetBody(n), body(n)) << n;
    }
}

} // namespace
