/*
 * Pins the saved form of a mail message byte for byte, then checks loading, clearing and copying.
 * FillRich supplies one message with known content, TBytes spells out the bytes expected for it,
 * and InflateWithPython unpacks what the message wrote so that the two can be compared. Later
 * tests go through the message's own loader with several messages in one device, damaged input and
 * files on disk. Clear and Assign are checked field by field, because they differ in which fields
 * they keep or carry over.
 */
#include "uLumMailMessage.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// An encoder of the property-stream bytes written from the format itself, so that the expected
// bytes do not come from the writer under test.
struct TBytes
{
    QByteArray b;
    TBytes &Raw(std::initializer_list<int> bytes)
    {
        // The list holds ints so that a value such as 0xff can be given without a cast; char(x)
        // then keeps its low byte.
        for (int x : bytes)
            b.append(char(x));
        return *this;
    }
    TBytes &Str(const QByteArray &ascii)
    {
        // A text value is the marker 6, one length byte and the characters: "Hello" becomes 06 05
        // 48 65 6c 6c 6f. The single length byte limits this helper to texts of 255 bytes.
        b.append(char(6)).append(char(ascii.size())).append(ascii);
        return *this;
    }
    TBytes &Name(const QByteArray &name)
    {
        // A property name has the length byte but no marker in front, unlike the text value that
        // follows it.
        b.append(char(name.size())).append(name);
        return *this;
    }
    TBytes &Int8(int v) { return Raw({2, v}); }
    TBytes &Strings(const QList<QByteArray> &lines)
    {
        // Marker 1 opens a list and 0 closes it, so an empty list is the two bytes 01 00.
        Raw({1});
        for (const auto &line : lines)
            Str(line);
        return Raw({0});
    }
};

// Inflates with Python's zlib, an outside reader of the stream.
QByteArray InflateWithPython(const QByteArray &packed)
{
    QProcess p;
    p.start(u"/usr/bin/python3"_s, {u"-c"_s, u"import sys, zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))"_s});
    // Without this check a missing interpreter would show up only as an empty result and a
    // puzzling byte mismatch.
    if (!p.waitForStarted(30000)) {
        ADD_FAILURE() << "/usr/bin/python3 could not be started: it is needed as the reader of zlib streams";
        return {};
    }
    p.write(packed);
    // The script reads its input to the end before it unpacks, so with the channel left open it
    // would keep waiting until the timeout below.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    // zlib.decompress raises on a bad or incomplete stream, which gives a nonzero exit code and a
    // traceback on the error channel.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

void FillRich(TLumBaseMessage &m)
{
    auto a = std::make_unique<TLumAttachment>();
    a->FileName = u"a.bin"_s;
    // The length is given because the data starts with a zero byte; read as a C string it would be
    // empty.
    a->AttachStream = QByteArray("\x00\x01\xff", 3);
    m.Attachments.Add(std::move(a));
    m.Headers.From.SetEmailAddress(u"John Smith <john@example.com>"_s);
    m.Headers.Subject = u"Hello"_s;
    m.Categories = {u"Red"_s};
    m.HtmlPart = {u"<p>Hi</p>"_s};
    // The empty last line shows whether saving and loading keep the number of lines. A null
    // QString compares equal to an empty one, so the comparison after loading still holds.
    m.TextPart = {u"Hi"_s, QString()};
}

class MailMessageTest : public ::testing::Test
{
protected:
    // Being a fixture member, it is set up before each test body and released after it.
    LumTest::TScopedUserHome home;
};

TEST_F(MailMessageTest, NativeStreamOfEmptyMessageHasEveryItem)
{
    TLumMailMessage m;
    const QByteArray plain = InflateWithPython(m.SaveToCompressedBytes());
    // Empty attachments, headers with empty lists, dates and addresses, then three empty text lists.
    const QByteArray expected = QByteArray::fromHex(
        "010102000001010002000100010001000100010001000100"
        "060006000200010001000600010006000001000100010000");
    // Hex with spaces on both sides makes a failed comparison readable, byte by byte.
    EXPECT_EQ(plain.toHex(' '), expected.toHex(' '));
}

TEST_F(MailMessageTest, NativeStreamOfRichMessageIsExactAndLoadsBackEqual)
{
    TLumMailMessage m;
    FillRich(m);
    const QByteArray packed = m.SaveToCompressedBytes();
    ASSERT_GE(packed.size(), 2);
    // The cast matters where char is signed: the second byte, 0x9C, would otherwise compare as
    // -100.
    EXPECT_EQ(quint8(packed[0]), 0x78) << "zlib framing with the default level";
    EXPECT_EQ(quint8(packed[1]), 0x9C);

    TBytes e;
    e.Raw({1});
    // Attachments: count, then kind, content id, file name, MIME tag, size and the bytes.
    e.Raw({1}).Int8(1).Int8(0).Str("").Str("a.bin").Str("").Int8(3).Raw({0x00, 0x01, 0xff}).Raw({0});
    // Headers.
    e.Raw({1});
    e.Raw({1, 0});           // CC
    e.Int8(0);               // character-set code
    e.Strings({}).Strings({}); // content and custom headers
    e.Raw({1, 0}).Raw({1, 0}); // submit and delivery date
    e.Raw({1, 0});           // envelope-to
    // Only a sender with content lists named properties; the empty one in the test above is just
    // 01 00. The one address set by FillRich has been split into its two parts here.
    e.Raw({1}).Name("Address").Str("john@example.com").Name("Name").Str("John Smith").Raw({0});
    e.Strings({});           // lines
    e.Str("").Str("").Int8(0); // Message-ID, organization, priority
    e.Raw({1, 0}).Raw({1, 0}); // reply-to, return-path
    e.Str("Hello");
    e.Raw({1, 0});           // To
    e.Str("");               // X-Mailer
    e.Raw({0});
    // The empty second text line still takes its own 06 00 and is not dropped.
    e.Strings({"Red"}).Strings({"<p>Hi</p>"}).Strings({"Hi", ""});
    e.Raw({0});
    EXPECT_EQ(InflateWithPython(packed).toHex(' '), e.b.toHex(' '));

    // Loading into a message that already holds other content leaves none of it.
    TLumMailMessage back;
    // The old lists are longer than or as long as the loaded ones, so both appended lines and a
    // leftover third text line would show.
    back.Categories = {u"Old"_s, u"Older"_s};
    back.HtmlPart = {u"old"_s};
    back.TextPart = {u"old"_s, u"old"_s, u"old"_s};
    back.LoadFromCompressedBytes(packed);
    EXPECT_EQ(back.Categories, m.Categories);
    EXPECT_EQ(back.HtmlPart, m.HtmlPart);
    EXPECT_EQ(back.TextPart, m.TextPart);
    EXPECT_EQ(back.Headers.Subject, u"Hello"_s);
    EXPECT_EQ(back.Headers.From.EmailAddress(), m.Headers.From.EmailAddress());
    ASSERT_EQ(back.Attachments.Count(), 1);
    EXPECT_EQ(back.Attachments.Attachments(0).AttachStream, QByteArray("\x00\x01\xff", 3));
    // Saving the loaded copy must give the same packed bytes, which also covers fields not
    // compared one by one above.
    EXPECT_EQ(back.SaveToCompressedBytes(), packed);
}

TEST_F(MailMessageTest, StreamsFollowEachOtherInOneDevice)
{
    TLumMailMessage first;
    FillRich(first);
    TLumMailMessage second;
    second.Headers.Subject = u"Second"_s;
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    first.SaveToCompressedStream(out);
    second.SaveToCompressedStream(out);
    out.write("tail");
    out.close();

    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    TLumMailMessage m;
    // Loading has to leave the device right behind its own zlib stream. Bytes read ahead and not
    // given back would make the second load, or the tail check, fail.
    m.LoadFromCompressedStream(in);
    EXPECT_EQ(m.Headers.Subject, u"Hello"_s);
    m.LoadFromCompressedStream(in);
    EXPECT_EQ(m.Headers.Subject, u"Second"_s);
    EXPECT_EQ(in.readAll(), QByteArray("tail"));
}

TEST_F(MailMessageTest, DamagedStreamsRaise)
{
    TLumMailMessage rich;
    FillRich(rich);
    const QByteArray packed = rich.SaveToCompressedBytes();

    // Not zlib, cut short, valid zlib around content that is not a message.
    QByteArray notMessage;
    {
        // The length is explicit again: two control bytes and four letters.
        const QByteArray junk("\x01\x05junk", 6);
        uLongf size = compressBound(junk.size());
        notMessage.resize(qsizetype(size));
        // compress takes the buffer's capacity in size and puts the packed length there, hence the
        // cut on the next line.
        compress(reinterpret_cast<Bytef *>(notMessage.data()), &size, reinterpret_cast<const Bytef *>(junk.data()), junk.size());
        notMessage.truncate(qsizetype(size));
    }
    // The first text fails at the zlib header: 'p' is 0x70, whose low four bits are 0 and not the
    // 8 that stands for deflate. The half stream starts well and ends too early; the last one
    // unpacks fully and fails only when its content is read.
    for (const QByteArray &bad : {QByteArray("plain text"), packed.left(packed.size() / 2), notMessage}) {
        TLumMailMessage m;
        EXPECT_THROW(m.LoadFromCompressedBytes(bad), ELumError) << bad.toHex().toStdString();
    }
}

TEST_F(MailMessageTest, FilesRoundTripAndMissingFileRaisesAfterClear)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"m.bin"_s);
    TLumMailMessage m;
    FillRich(m);
    m.SaveToFile(path);

    TLumMailMessage back;
    back.LoadFromFile(path);
    EXPECT_EQ(back.SourceFilename, path);
    EXPECT_EQ(back.TextPart, m.TextPart);

    back.Headers.Subject = u"stale"_s;
    // The failed load must still empty the message, so that a caller who catches the error does
    // not go on with the previous mail.
    EXPECT_THROW(back.LoadFromFile(dir.filePath(u"missing.bin"_s)), EFileError);
    EXPECT_TRUE(back.Headers.Subject.isEmpty());
    EXPECT_TRUE(back.TextPart.isEmpty());
}

TEST_F(MailMessageTest, ClearForgetsTheMessageAndKeepsSettings)
{
    TLumMailMessage m;
    FillRich(m);
    // Each field gets a value other than its default, so that one missed by Clear stands out
    // below.
    m.Words = {u"W"_s};
    m.ImageLinks = {u"http://x/a.png"_s};
    m.SetMimeLines({u"Subject: x"_s});
    m.OutputLines = {u"o"_s};
    m.CountryCode = u"de"_s;
    m.CountryName = u"Germany"_s;
    m.SenderIP = u"1.2.3.4 (h)"_s;
    m.DisplayCC = u"cc"_s;
    m.Counter = 7;
    m.PageCount = 3;
    m.LoadedFromMime = true;
    m.SourceFilename = u"f.eml"_s;
    // Settings and owner-set attributes.
    m.SaveOptions.PrinterName = u"P"_s;
    m.Certificate.CertSubject = u"CN=me"_s;
    m.DecodeOptions = TDecodeOptions{TDecodeOption::doParseWords};
    m.DownloadImages = true;
    m.RefreshDownloadedImagesInViewer = true;
    m.FolderName = u"Inbox"_s;
    m.Labels = u"L"_s;
    m.LastSavedFilename = u"last.eml"_s;
    m.TempFolder = u"/work/"_s;

    m.Clear();
    EXPECT_FALSE(m.IsLoaded());
    EXPECT_EQ(m.Attachments.Count(), 0);
    // The address of what MimeLines() returns is taken, so it has to return a reference and not a
    // temporary list.
    for (const QStringList *list : std::initializer_list<const QStringList *>{
             &m.Categories, &m.HtmlPart, &m.TextPart, &m.Words, &m.ImageLinks, &m.MimeLines(), &m.OutputLines})
        EXPECT_TRUE(list->isEmpty());
    for (const QString *text : {&m.CountryCode, &m.CountryName, &m.SenderIP, &m.DisplayCC, &m.SourceFilename,
                                &m.Headers.Subject})
        EXPECT_TRUE(text->isEmpty());
    EXPECT_EQ(m.Counter, 0);
    EXPECT_EQ(m.PageCount, 0);
    EXPECT_FALSE(m.LoadedFromMime);

    // From here on the values must survive, so one message object can be reused for the next mail
    // without setting it up again.
    EXPECT_EQ(m.SaveOptions.PrinterName, u"P"_s);
    EXPECT_EQ(m.Certificate.CertSubject, u"CN=me"_s);
    EXPECT_EQ(m.DecodeOptions, TDecodeOptions{TDecodeOption::doParseWords});
    EXPECT_TRUE(m.DownloadImages);
    EXPECT_TRUE(m.RefreshDownloadedImagesInViewer);
    EXPECT_EQ(m.FolderName, u"Inbox"_s);
    EXPECT_EQ(m.Labels, u"L"_s);
    EXPECT_EQ(m.LastSavedFilename, u"last.eml"_s);
    EXPECT_EQ(m.TempFolder, u"/work/"_s);
}

TEST_F(MailMessageTest, AssignCopiesTheMessageAndItsOwnDataOnly)
{
    TLumMailMessage source;
    FillRich(source);
    source.SourceFilename = u"src.eml"_s;
    source.Counter = 5;
    source.DecodeOptions = TDecodeOptions{TDecodeOption::doDecodeCountry};
    source.DownloadImages = true;
    source.ImageLinks = {u"http://x/a.png"_s};
    source.RefreshDownloadedImagesInViewer = true;
    source.SaveOptions.PrinterName = u"SourcePrinter"_s;
    source.SetMimeLines({u"Subject: Hello"_s});
    source.Words = {u"HELLO"_s};
    source.LoadedFromMime = true;
    source.TempFolder = u"/source/"_s;
    source.Certificate.CertSubject = u"CN=source"_s;
    source.FolderName = u"SourceFolder"_s;
    source.Labels = u"SourceLabel"_s;
    source.CountryCode = u"fr"_s;
    source.OutputLines = {u"source output"_s};

    TLumMailMessage target;
    target.TempFolder = u"/target/"_s;
    target.Certificate.CertSubject = u"CN=target"_s;
    target.FolderName = u"TargetFolder"_s;
    target.Labels = u"TargetLabel"_s;
    // Assign has to replace this entry, not add to it.
    target.Categories = {u"stale"_s};
    target.Assign(source);

    EXPECT_EQ(target.Attachments.Count(), 1);
    EXPECT_EQ(target.Categories, source.Categories);
    EXPECT_EQ(target.TextPart, source.TextPart);
    EXPECT_EQ(target.Headers.Subject, u"Hello"_s);
    EXPECT_EQ(target.SourceFilename, u"src.eml"_s);
    EXPECT_EQ(target.Counter, 5);
    EXPECT_EQ(target.DecodeOptions, source.DecodeOptions);
    EXPECT_TRUE(target.DownloadImages);
    EXPECT_EQ(target.ImageLinks, source.ImageLinks);
    EXPECT_TRUE(target.RefreshDownloadedImagesInViewer);
    EXPECT_EQ(target.SaveOptions.PrinterName, u"SourcePrinter"_s);
    EXPECT_EQ(target.MimeLines(), source.MimeLines());
    EXPECT_EQ(target.Words, source.Words);
    EXPECT_TRUE(target.LoadedFromMime);

    // These belong to the target's owner and keep the values set before Assign, although the
    // source has its own.
    EXPECT_EQ(target.TempFolder, u"/target/"_s);
    EXPECT_EQ(target.Certificate.CertSubject, u"CN=target"_s);
    EXPECT_EQ(target.FolderName, u"TargetFolder"_s);
    EXPECT_EQ(target.Labels, u"TargetLabel"_s);
    // The source has both of these filled, yet Assign does not carry them over.
    EXPECT_TRUE(target.CountryCode.isEmpty());
    EXPECT_TRUE(target.OutputLines.isEmpty());

    // The copy is deep: changing the source afterwards leaves the target alone.
    source.Attachments.Attachments(0).AttachStream = "changed";
    source.SaveOptions.PrinterName = u"Other"_s;
    // Attachments are held through unique_ptr, so the copy needs its own objects with the original
    // three bytes.
    EXPECT_EQ(target.Attachments.Attachments(0).AttachStream, QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(target.SaveOptions.PrinterName, u"SourcePrinter"_s);
}

} // namespace
