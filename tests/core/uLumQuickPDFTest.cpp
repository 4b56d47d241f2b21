/*
 * Builds PDF files with TLumQuickPDF and examines them twice: by loading them into a second
 * TLumQuickPDF and by running command-line tools such as qpdf, pdfinfo and pdftotext on them. Most
 * tests follow one path: choose a paper size, turn recorded pictures into pages, add data, files,
 * outlines or encryption, save, then read back. The paper size has to come first, since without it
 * no pages are made. Files live in a temporary folder that each fixture test has for itself. Other
 * tests cover merging, damaged input, failed saves, PDF/A and the scaling of a page.
 */
#include "uLumQuickPDF.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QImage>
#include <QPicture>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

// The text expected as both Creator and Producer in saved documents, whatever information the
// caller sets.
const QString kCreator = u"Lumora Desktop (https://www.sadrin.example)"_s;

// Pages as the renderer records them: the frame is a 600 × 800 page, drawn with text that
// pdftotext can find again.
QList<QPicture> Pages(const QString &label, int count)
{
    // Numbers start at 1, so Pages("Alpha", 2) carries the texts "Alpha page 1" and "Alpha page
    // 2", which the merge test searches for.
    QList<QPicture> pages;
    for (int i = 1; i <= count; ++i) {
        QPicture picture;
        QPainter painter(&picture);
        painter.setFont(QFont(u"DejaVu Sans"_s, 14));
        painter.drawRect(QRect(20, 20, 560, 760));
        painter.drawText(QPointF(60, 100), u"%1 page %2"_s.arg(label).arg(i));
        // Recording has to be finished before the picture is used or its bounds are set.
        painter.end();
        // Painting leaves bounds that fit only the drawn marks, which start 20 units in from the
        // edge. Setting them by hand makes the whole 600 × 800 area the page, margins included.
        picture.setBoundingRect(QRect(0, 0, 600, 800));
        pages.append(picture);
    }
    return pages;
}

// The defaults stand for a run that did not finish: exit code -1 and no output.
struct TToolRun
{
    int exitCode = -1;
    QString output;
};

// Runs a checking tool of the system (found with LUM_REQUIRE_TOOL).
TToolRun RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    TToolRun run;
    // Also taken when the program could not be started. The process object ends a program that is
    // still running when it goes out of scope.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Gives each test its own temporary folder, removed with its contents when the test ends, so the
// tests can reuse file names.
class LumQuickPDFFile : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString Path(const QString &name) const { return m_dir.path() + u'/' + name; }

    // A file to embed, written into the test folder.
    QString Attachment(const QString &name, const QByteArray &bytes) const
    {
        // The subfolder keeps files to be embedded apart from the PDFs that the tests save beside
        // it.
        const QString path = Path(u"in/"_s + name);
        WriteFileBytes(path, bytes);
        return path;
    }

    // A saved document of `count` A4 pages labelled `label`.
    QString SavedPages(const QString &name, const QString &label, int count,
                       const QString &userPassword = QString())
    {
        // Works on a document of its own, so the caller's document is untouched. The check is an
        // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
        TLumQuickPDF pdf;
        pdf.SetPaperSize(TSFPaperSize::psA4, true);
        EXPECT_EQ(pdf.GenerateFromMetafilePrinter(Pages(label, count), true), 1);
        // Without a user password the file stays unencrypted and opens with an empty one.
        if (!userPassword.isEmpty())
            pdf.Encrypt(u"owner"_s, userPassword, TPDFEncryptionLevel::pel128bitAes, 0);
        const QString path = Path(name);
        pdf.SaveToFile(path);
        return path;
    }

    // Gives 4096 bytes in which each block of 256 holds every byte value once, because 7 is odd.
    // Adding i / 256 makes the blocks differ: byte 0 is 0, byte 1 is 7, and byte 256 is 1792 + 1,
    // cut to 1. Zero bytes and line ends are therefore included, and lost or moved blocks show.
    static QByteArray AllBytes()
    {
        QByteArray bytes;
        for (int i = 0; i < 4096; ++i)
            bytes.append(char((i * 7 + i / 256) & 0xFF));
        return bytes;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

// ---- Page size and permission codes ----

TEST(LumQuickPDF, PaperSizeGivesWholePointsAndSwapsForLandscape)
{
    // A point is 1/72 inch. Letter is 8.5 × 72 = 612 wide; A4 is 210 mm, or 595.28 points, rounded
    // to 595, and 297 mm, or 841.89, rounded to 842. Landscape swaps the two, so Legal becomes
    // 1008 × 612.
    const struct
    {
        TSFPaperSize size;
        bool portrait;
        int width, height;
    } rows[] = {
        {TSFPaperSize::psA4, true, 595, 842},        {TSFPaperSize::psA4, false, 842, 595},
        {TSFPaperSize::psLetter, true, 612, 792},    {TSFPaperSize::psLegal, false, 1008, 612},
        {TSFPaperSize::psA3, true, 842, 1191},       {TSFPaperSize::psA5, true, 420, 595},
        {TSFPaperSize::psExecutive, true, 522, 756},
    };
    TLumQuickPDF pdf;
    // A new document has no page size yet, and zero stands for that.
    EXPECT_EQ(pdf.PageWidth(), 0);
    EXPECT_EQ(pdf.PageHeight(), 0);
    EXPECT_FALSE(pdf.PDFAMode());
    for (const auto &row : rows) {
        SCOPED_TRACE(GetPaperSizeName(row.size).toStdString() + (row.portrait ? "" : " Landscape"));
        pdf.SetPaperSize(row.size, row.portrait);
        EXPECT_EQ(pdf.PageWidth(), row.width);
        EXPECT_EQ(pdf.PageHeight(), row.height);
    }
}

TEST(LumQuickPDF, PermissionFlagsEncodeAsPdfPermissionBits)
{
    TLumQuickPDF pdf;
    EXPECT_EQ(pdf.Permissions(), 0);
    // The values in the order of the parameters, which is not the order of the bits: the second
    // flag gives 16 and the third 8. PDF counts bits from 1, so bit 3 has the value 4.
    const int bits[] = {4, 16, 8, 32, 256, 512, 1024, 2048};
    for (int flag = 0; flag < 8; ++flag) {
        // One flag at a time is set, so two swapped parameters cannot cancel each other out.
        bool f[8] = {};
        f[flag] = true;
        SCOPED_TRACE(flag);
        EXPECT_EQ(pdf.SetPermissions(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]), bits[flag]);
        EXPECT_EQ(pdf.Permissions(), bits[flag]);
    }
    // 4 + 8 + 16 + 32 is 60, and 256 + 512 + 1024 + 2048 is 3840, together 3900.
    EXPECT_EQ(pdf.SetPermissions(true, true, true, true, true, true, true, true), 3900);
    EXPECT_EQ(pdf.SetPermissions(false, false, false, false, false, false, false, false), 0);
}

// ---- Pages ----

TEST_F(LumQuickPDFFile, FirstPageReplacesStartsThePagesAfresh)
{
    LUM_REQUIRE_TOOL(pdftotext, u"pdftotext"_s);
    TLumQuickPDF pdf;
    // Without a paper size the call reports 0 and adds nothing.
    EXPECT_EQ(pdf.GenerateFromMetafilePrinter(Pages(u"Sizeless"_s, 1), true), 0);
    EXPECT_EQ(pdf.PageCount(), 0);
    pdf.SetPaperSize(TSFPaperSize::psA4, true);
    EXPECT_EQ(pdf.GenerateFromMetafilePrinter(Pages(u"First"_s, 3), true), 1);
    EXPECT_EQ(pdf.PageCount(), 3);
    // Passing false appends, so 3 + 2 pages make 5.
    EXPECT_EQ(pdf.GenerateFromMetafilePrinter(Pages(u"Second"_s, 2), false), 1);
    EXPECT_EQ(pdf.PageCount(), 5);
    // An empty list is refused before anything is replaced: despite the true, the five pages stay.
    EXPECT_EQ(pdf.GenerateFromMetafilePrinter({}, true), 0);
    EXPECT_EQ(pdf.PageCount(), 5);

    // Passing true with real pages drops the five and leaves one.
    EXPECT_EQ(pdf.GenerateFromMetafilePrinter(Pages(u"Third"_s, 1), true), 1);
    // The new size counts for pages added from here on; the A4 page already made keeps its size,
    // as pdfinfo confirms below.
    pdf.SetPaperSize(TSFPaperSize::psLetter, false);
    EXPECT_EQ(pdf.GenerateFromMetafilePrinter(Pages(u"Wide"_s, 1), false), 1);
    EXPECT_EQ(pdf.PageCount(), 2);
    pdf.SaveToFile(Path(u"pages.pdf"_s));

    // The dash sends the text to standard output, where RunTool collects it.
    const TToolRun text = RunTool(pdftotext, {Path(u"pages.pdf"_s), u"-"_s});
    EXPECT_TRUE(text.output.contains(u"Third page 1"_s)) << text.output.toStdString();
    EXPECT_TRUE(text.output.contains(u"Wide page 1"_s));
    // Replaced pages must be gone from the saved file, not merely from the page count.
    EXPECT_FALSE(text.output.contains(u"First"_s));
    EXPECT_FALSE(text.output.contains(u"Second"_s));

    LUM_REQUIRE_TOOL(pdfinfo, u"pdfinfo"_s);
    // Given a page range, pdfinfo prints one size line for each page instead of a single line for
    // the document.
    const TToolRun sizes = RunTool(pdfinfo, {u"-f"_s, u"1"_s, u"-l"_s, u"2"_s, Path(u"pages.pdf"_s)});
    EXPECT_TRUE(sizes.output.contains(u"Page    1 size:  595 x 842 pts (A4)"_s))
        << sizes.output.toStdString();
    EXPECT_TRUE(sizes.output.contains(u"Page    2 size:  792 x 612 pts"_s));
}

// ---- The message container: information, custom data, embedded files, outlines ----

TEST_F(LumQuickPDFFile, MessageContainerPassesCheckersAndReadsBack)
{
    // The line ends in the headers matter for the embedded file, which must come back byte for
    // byte. The custom value holds the same headers in Base64, which has no line breaks.
    const QByteArray headers = "From: a@example.com\r\nSubject: Hi\r\n";
    const QByteArray binary = AllBytes();
    const QString headersValue = QString::fromLatin1(headers.toBase64());
    // These characters lie outside ASCII but exist in Windows-1252, so they must survive storing
    // unchanged.
    const QString eightBit = u"Gr\u00f6\u00dfe \u20ac 5"_s;
    {
        // The writer is gone at the end of this block, so what is read later can come only from
        // the saved file.
        TLumQuickPDF pdf;
        pdf.SetPaperSize(TSFPaperSize::psA4, true);
        ASSERT_EQ(pdf.GenerateFromMetafilePrinter(Pages(u"Message"_s, 2), true), 1);
        // EmbedFile gives the file's number, counted from 1. The attachment and naming calls below
        // take that number, so the file has to be embedded first.
        EXPECT_EQ(pdf.EmbedFile(Attachment(u"Headers.txt"_s, headers), u"text/plain"_s), 1);
        EXPECT_TRUE(pdf.AddFileAttachment(u"Headers.txt"_s, 1));
        EXPECT_TRUE(pdf.SetEmbeddedFileName(1, u"Headers.txt"_s));
        // Embedded from a file with a temporary name and renamed afterwards; a reader must see the
        // name given later. The MIME type may be left empty.
        EXPECT_EQ(pdf.EmbedFile(Attachment(u"tmp123.dat"_s, binary), QString()), 2);
        EXPECT_TRUE(pdf.AddFileAttachment(u"r\u00e9sum\u00e9.bin"_s, 2));
        EXPECT_TRUE(pdf.SetEmbeddedFileName(2, u"r\u00e9sum\u00e9.bin"_s));
        // Only two files are embedded, so number 3 is refused by both calls.
        EXPECT_FALSE(pdf.AddFileAttachment(u"none"_s, 3));
        EXPECT_FALSE(pdf.SetEmbeddedFileName(3, u"none"_s));
        // A source that cannot be read gives 0 and an error text. It takes up no number: the count
        // read back is still 2.
        EXPECT_EQ(pdf.EmbedFile(Path(u"missing.txt"_s), QString()), 0);
        EXPECT_FALSE(pdf.LastError().isEmpty());

        pdf.StoreCustomData(u"UniqueId"_s, u"[20240102-101112][1]ABCDEF12"_s);
        pdf.StoreCustomData(u"Headers"_s, headersValue);
        pdf.StoreCustomData(u"TextPart"_s, eightBit);
        // An empty value is accepted, and on reading it cannot be told from a key that was never
        // stored.
        pdf.StoreCustomData(u"HtmlPart"_s, QString());
        EXPECT_EQ(pdf.ReadCustomData(u"UniqueId"_s), u"[20240102-101112][1]ABCDEF12"_s);
        // The order is author, subject, title, as the values read back below show.
        pdf.SetInformation(u"An Author"_s, u"Quarterly \u00e9t\u00e9 report"_s, u"The Title"_s);

        // The first argument is the parent, with 0 for the top level, and the third is the page,
        // counted from 1. The result is the new entry's number, which its children name as their
        // parent.
        const int folder = pdf.NewOutline(0, u"Inbox"_s, 1, 0);
        EXPECT_EQ(folder, 1);
        EXPECT_EQ(pdf.NewOutline(folder, u"Message one"_s, 1, 0), 2);
        EXPECT_EQ(pdf.NewOutline(folder, u"Message two"_s, 2, 0), 3);
        EXPECT_TRUE(pdf.SetOutlineOpen(folder, false));
        // Page 3 of a two-page document and the unknown parent 7 both give 0 and add no entry.
        EXPECT_EQ(pdf.NewOutline(0, u"Beyond the end"_s, 3, 0), 0);
        EXPECT_EQ(pdf.NewOutline(7, u"No parent"_s, 1, 0), 0);
        pdf.SaveToFile(Path(u"message.pdf"_s));
    }

    TLumQuickPDF read;
    // The empty password is right for a file that was not encrypted.
    ASSERT_TRUE(read.LoadFromFile(Path(u"message.pdf"_s), QString())) << read.LastError().toStdString();
    EXPECT_EQ(read.PageCount(), 2);
    EXPECT_EQ(read.Information(u"Title"_s), u"The Title"_s);
    EXPECT_EQ(read.Information(u"Subject"_s), u"Quarterly \u00e9t\u00e9 report"_s);
    EXPECT_EQ(read.Information(u"Author"_s), u"An Author"_s);
    EXPECT_EQ(read.Information(u"Creator"_s), kCreator);
    EXPECT_EQ(read.Information(u"Producer"_s), kCreator);
    EXPECT_EQ(read.ReadCustomData(u"UniqueId"_s), u"[20240102-101112][1]ABCDEF12"_s);
    EXPECT_EQ(read.ReadCustomData(u"Headers"_s), headersValue);
    EXPECT_EQ(read.ReadCustomData(u"TextPart"_s), eightBit);
    EXPECT_EQ(read.ReadCustomData(u"HtmlPart"_s), QString());
    // QString treats null and empty as equal, so this says that nothing is found, not which of the
    // two comes back.
    EXPECT_EQ(read.ReadCustomData(u"NeverStored"_s), QString());
    ASSERT_EQ(read.EmbeddedFileCount(), 2);
    EXPECT_EQ(read.EmbeddedFileName(1), u"Headers.txt"_s);
    EXPECT_EQ(read.EmbeddedFileName(2), u"r\u00e9sum\u00e9.bin"_s);
    // The optional result tells a file without content from a number that does not exist: number 3
    // gives no value at all.
    EXPECT_EQ(read.EmbeddedFileContent(1), std::optional<QByteArray>(headers));
    EXPECT_EQ(read.EmbeddedFileContent(2), std::optional<QByteArray>(binary));
    EXPECT_FALSE(read.EmbeddedFileContent(3).has_value());

    // Peers on other systems read the custom data as Windows-1252 bytes (written literally or in hex).
    const QByteArray ansi("Gr\xF6\xDF"
                          "e \x80 5");
    // The literal above is split after \xDF because a hex escape takes in each hex digit that
    // follows, and the letter e is one. The file is searched as raw bytes, so no PDF reader can
    // convert the text on the way.
    const QByteArray saved = ReadFileBytes(Path(u"message.pdf"_s));
    EXPECT_TRUE(saved.contains(QByteArray("(" + ansi + ")"))
                || saved.contains(QByteArray("<" + ansi.toHex() + ">")));

    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    const TToolRun check = RunTool(qpdf, {u"--check"_s, Path(u"message.pdf"_s)});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_TRUE(check.output.contains(u"No syntax or stream encoding errors found"_s));

    // Asks for the outlines alone. Any warning would be mixed into the text and spoil the JSON,
    // and the size check below would then fail and show the output.
    const TToolRun json = RunTool(qpdf, {u"--json"_s, u"--json-key=outlines"_s, Path(u"message.pdf"_s)});
    const QJsonArray outlines
        = QJsonDocument::fromJson(json.output.toUtf8()).object()[u"outlines"_s].toArray();
    // One top-level entry proves that the two refused outlines left nothing behind.
    ASSERT_EQ(outlines.size(), 1) << json.output.toStdString();
    const QJsonObject inbox = outlines[0].toObject();
    EXPECT_EQ(inbox[u"title"_s].toString(), u"Inbox"_s);
    EXPECT_FALSE(inbox[u"open"_s].toBool());
    const QJsonArray kids = inbox[u"kids"_s].toArray();
    ASSERT_EQ(kids.size(), 2);
    EXPECT_EQ(kids[0].toObject()[u"title"_s].toString(), u"Message one"_s);
    EXPECT_EQ(kids[1].toObject()[u"title"_s].toString(), u"Message two"_s);
    // qpdf gives the target page counted from 1, just as NewOutline takes it.
    EXPECT_EQ(kids[1].toObject()[u"destpageposfrom1"_s].toInt(), 2);
    // The top of the page: a viewer jumps to the start of the message.
    EXPECT_EQ(kids[1].toObject()[u"dest"_s].toArray()[3].toDouble(), 842);

    LUM_REQUIRE_TOOL(pdfinfo, u"pdfinfo"_s);
    const TToolRun info = RunTool(pdfinfo, {u"-custom"_s, Path(u"message.pdf"_s)});
    // Compared as exact text, including the blanks with which pdfinfo lines up its columns. The
    // last line shows that custom data is kept under its key with QZJ_ put in front.
    const QStringList lines = {u"Title:           The Title"_s,
                               u"Author:          An Author"_s,
                               u"Subject:         Quarterly \u00e9t\u00e9 report"_s,
                               u"Creator:         "_s + kCreator,
                               u"Producer:        "_s + kCreator,
                               u"QZJ_UniqueId:    [20240102-101112][1]ABCDEF12"_s};
    for (const QString &line : lines)
        EXPECT_TRUE(info.output.contains(line)) << line.toStdString() << "\n" << info.output.toStdString();

    LUM_REQUIRE_TOOL(pdfdetach, u"pdfdetach"_s);
    const TToolRun list = RunTool(pdfdetach, {u"-list"_s, Path(u"message.pdf"_s)});
    // pdfdetach lists the annotations' files after the document's own.
    EXPECT_TRUE(list.output.contains(u"1: Headers.txt"_s)) << list.output.toStdString();
    EXPECT_TRUE(list.output.contains(u"2: r\u00e9sum\u00e9.bin"_s));
    // The folder has to exist before pdfdetach can write into it.
    QDir().mkpath(Path(u"out"_s));
    RunTool(pdfdetach, {u"-save"_s, u"2"_s, u"-o"_s, Path(u"out/2.bin"_s), Path(u"message.pdf"_s)});
    // A reader independent of TLumQuickPDF gets the same 4096 bytes, so the embedded stream is
    // correct in itself and not just to its own writer.
    EXPECT_EQ(ReadFileBytes(Path(u"out/2.bin"_s)), binary);
}

TEST_F(LumQuickPDFFile, EmptyInformationStillNamesCreatorAndProducer)
{
    TLumQuickPDF pdf;
    pdf.SetPaperSize(TSFPaperSize::psLetter, true);
    pdf.GenerateFromMetafilePrinter(Pages(u"Any"_s, 1), true);
    pdf.SetInformation(QString(), QString(), QString());
    // The two Japanese characters have no place in Windows-1252, so each becomes one question
    // mark, while the blank and the x stay. The replacement shows at once, before the document is
    // saved.
    pdf.StoreCustomData(u"TextPart"_s, u"\u65e5\u672c x"_s);
    EXPECT_EQ(pdf.ReadCustomData(u"TextPart"_s), u"?? x"_s);
    pdf.SaveToFile(Path(u"empty-info.pdf"_s));

    TLumQuickPDF read;
    ASSERT_TRUE(read.LoadFromFile(Path(u"empty-info.pdf"_s), QString()));
    EXPECT_EQ(read.Information(u"Creator"_s), kCreator);
    EXPECT_EQ(read.Information(u"Producer"_s), kCreator);
    // Fields left empty or never set read as empty text.
    EXPECT_EQ(read.Information(u"Title"_s), QString());
    EXPECT_EQ(read.Information(u"Keywords"_s), QString());
}

// ---- Encryption ----

namespace {

struct TEncryptionCase
{
    const char *name;
    TPDFEncryptionLevel level;
    const char *revision; // as qpdf --show-encryption prints it
    const char *method; // qpdf names the method from 128-bit AES on
};

// gtest finds this function through the type's namespace and prints the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const TEncryptionCase &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the temporary folder and its helpers with gtest's parameter, so one test body runs for
// each encryption level.
class LumQuickPDFEncryption : public LumQuickPDFFile, public ::testing::WithParamInterface<TEncryptionCase>
{
};

} // namespace

TEST_P(LumQuickPDFEncryption, OpensOnlyWithItsPassword)
{
    const TEncryptionCase &c = GetParam();
    // A text that will not occur in a PDF by chance, so finding it in the raw file would mean it
    // was written unencrypted.
    const QString secret = u"secret-unique-id-7f3a9c"_s;
    const QString file = Path(u"locked.pdf"_s);
    {
        TLumQuickPDF pdf;
        pdf.SetPaperSize(TSFPaperSize::psA4, true);
        pdf.GenerateFromMetafilePrinter(Pages(u"Locked"_s, 1), true);
        pdf.StoreCustomData(u"UniqueId"_s, secret);
        pdf.EmbedFile(Attachment(u"data.bin"_s, AllBytes()), QString());
        // The first and fourth flags give 4 + 32 = 36. qpdf should therefore report low-resolution
        // printing and annotations as allowed, and extraction and other changes as not allowed.
        const int permissions = pdf.SetPermissions(true, false, false, true, false, false, false, false);
        // The user password holds a letter outside ASCII, so the test also covers how passwords
        // are turned into bytes at each level.
        pdf.Encrypt(u"owner-pw"_s, u"user-pw \u00e9"_s, c.level, permissions);
        pdf.SaveToFile(file);
    }
    EXPECT_FALSE(ReadFileBytes(file).contains(secret.toLatin1()));

    // "owner" and "user-pw" are the beginnings of the real passwords, which shows that a partial
    // match is not enough. After a failed load the object must look empty and hold an error text.
    for (const QString &wrong : {QString(), u"owner"_s, u"user-pw"_s}) {
        TLumQuickPDF locked;
        EXPECT_FALSE(locked.LoadFromFile(file, wrong)) << wrong.toStdString();
        EXPECT_FALSE(locked.LastError().isEmpty());
        EXPECT_EQ(locked.ReadCustomData(u"UniqueId"_s), QString());
        EXPECT_EQ(locked.EmbeddedFileCount(), 0);
    }
    // Either password opens the file and gives full access to its contents.
    for (const QString &password : {u"user-pw \u00e9"_s, u"owner-pw"_s}) {
        TLumQuickPDF open;
        ASSERT_TRUE(open.LoadFromFile(file, password)) << open.LastError().toStdString();
        EXPECT_EQ(open.ReadCustomData(u"UniqueId"_s), secret);
        EXPECT_EQ(open.EmbeddedFileContent(1), std::optional<QByteArray>(AllBytes()));
        EXPECT_EQ(open.PageCount(), 1);
    }

    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    // Without a password qpdf cannot open the file, so its check must fail; the same check with
    // the owner password must succeed.
    EXPECT_NE(RunTool(qpdf, {u"--check"_s, file}).exitCode, 0);
    const TToolRun check = RunTool(qpdf, {u"--check"_s, u"--password=owner-pw"_s, file});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const TToolRun show = RunTool(qpdf, {u"--show-encryption"_s, u"--password=owner-pw"_s, file});
    EXPECT_TRUE(show.output.contains(QString::fromLatin1(c.method))) << show.output.toStdString();
    for (const QString &line : {QString::fromLatin1(c.revision), u"print low resolution: allowed"_s,
                                u"extract for any purpose: not allowed"_s, u"modify annotations: allowed"_s,
                                u"modify other: not allowed"_s})
        EXPECT_TRUE(show.output.contains(line)) << line.toStdString() << "\n" << show.output.toStdString();
}

// The last argument names the runs after their cases, such as Aes128, instead of by number. gtest
// needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Levels, LumQuickPDFEncryption,
    ::testing::Values(TEncryptionCase{"Rc4_40", TPDFEncryptionLevel::pel40bit, "R = 2", ""},
                      TEncryptionCase{"Rc4_128", TPDFEncryptionLevel::pel128bitRc4, "R = 3", ""},
                      TEncryptionCase{"Aes128", TPDFEncryptionLevel::pel128bitAes, "R = 4", "AESv2"},
                      TEncryptionCase{"Aes256", TPDFEncryptionLevel::pel256bitAes, "R = 6", "AESv3"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Merging and damaged input ----

TEST_F(LumQuickPDFFile, MergingAddsThePagesOfEachDocument)
{
    // The first source opens without a password, the second only with "pw".
    const QString two = SavedPages(u"two.pdf"_s, u"Alpha"_s, 2);
    const QString three = SavedPages(u"three.pdf"_s, u"Beta"_s, 3, u"pw"_s);

    TLumQuickPDF pdf;
    pdf.SetPaperSize(TSFPaperSize::psA4, true);
    pdf.GenerateFromMetafilePrinter(Pages(u"Own"_s, 1), true);
    EXPECT_TRUE(pdf.MergeFile(two, QString()));
    // A failed merge must leave the target as it was: 1 own page and 2 merged ones are still 3.
    // The right password then adds 3 more, which makes 6.
    EXPECT_FALSE(pdf.MergeFile(three, u"wrong"_s));
    EXPECT_FALSE(pdf.LastError().isEmpty());
    EXPECT_EQ(pdf.PageCount(), 3);
    EXPECT_TRUE(pdf.MergeFile(three, u"pw"_s));
    EXPECT_EQ(pdf.PageCount(), 6);
    pdf.SaveToFile(Path(u"merged.pdf"_s));

    TLumQuickPDF read;
    // The merged file opens without a password although one of its sources was encrypted.
    ASSERT_TRUE(read.LoadFromFile(Path(u"merged.pdf"_s), QString()));
    EXPECT_EQ(read.PageCount(), 6);

    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    EXPECT_EQ(RunTool(qpdf, {u"--check"_s, Path(u"merged.pdf"_s)}).exitCode, 0);
    LUM_REQUIRE_TOOL(pdftotext, u"pdftotext"_s);
    const QString text = RunTool(pdftotext, {Path(u"merged.pdf"_s), u"-"_s}).output;
    // Compares where the texts stand, which shows that documents follow one another in the order
    // of merging. A text that is not found gives -1 and fails the comparison.
    const qsizetype own = text.indexOf(u"Own page 1"_s), alpha = text.indexOf(u"Alpha page 2"_s),
                    beta = text.indexOf(u"Beta page 3"_s);
    EXPECT_TRUE(own >= 0 && alpha > own && beta > alpha) << text.toStdString();
}

TEST_F(LumQuickPDFFile, DamagedFilesGiveAnErrorNotACrash)
{
    // The damaged samples are cut from a real document, so they break in places where a parser has
    // already accepted the beginning.
    const QByteArray good = ReadFileBytes(SavedPages(u"good.pdf"_s, u"Good"_s, 2));
    ASSERT_FALSE(good.isEmpty());
    // mustFail marks input that contains no document at all. For the other rows qpdf may rebuild
    // enough to load, so both outcomes are accepted. The zeroed sample keeps its length: of 3000
    // bytes, the middle 1000 become zeros and the outer parts stay where they were.
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool mustFail;
    } rows[] = {
        {"empty", QByteArray(), true},
        {"text", QByteArray("Subject: not a PDF\r\n\r\nbody\r\n"), true},
        {"header only", QByteArray("%PDF-1.4\n%garbage that never ends"), true},
        {"first half", good.left(good.size() / 2), false},
        {"zeroed middle",
         good.left(good.size() / 3) + QByteArray(good.size() / 3, '\0') + good.mid(2 * good.size() / 3),
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row writes over the same file, and SCOPED_TRACE tells which one failed.
        const QString path = Path(u"damaged.pdf"_s);
        WriteFileBytes(path, row.bytes);
        TLumQuickPDF pdf;
        const bool loaded = pdf.LoadFromFile(path, QString());
        // A failed load has to name the file in its error and leave no pages behind, also in the
        // rows where failing is merely permitted.
        if (row.mustFail || !loaded) {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(pdf.LastError().contains(path)) << pdf.LastError().toStdString();
            EXPECT_EQ(pdf.PageCount(), 0);
        } else {
            // What qpdf repairs must read without a crash.
            pdf.PageCount();
            pdf.ReadCustomData(u"UniqueId"_s);
            pdf.EmbeddedFileCount();
        }
        TLumQuickPDF merged;
        // For repairable files the result of merging is left open; what counts is that the call
        // returns.
        const bool merge = merged.MergeFile(path, QString());
        if (row.mustFail) {
            EXPECT_FALSE(merge);
        }
    }

    TLumQuickPDF missing;
    // A file that does not exist is reported by the return value and the error text, as damaged
    // ones are, and not by an exception.
    EXPECT_FALSE(missing.LoadFromFile(Path(u"nowhere.pdf"_s), QString()));
    EXPECT_FALSE(missing.LastError().isEmpty());
}

// ---- Saving ----

TEST_F(LumQuickPDFFile, SaveIntoAMissingFolderThrowsAndWritesNothing)
{
    TLumQuickPDF pdf;
    pdf.SetPaperSize(TSFPaperSize::psA4, true);
    pdf.GenerateFromMetafilePrinter(Pages(u"Lost"_s, 1), true);
    // Unlike loading, saving reports failure by throwing.
    EXPECT_THROW(pdf.SaveToFile(Path(u"no/such/folder/x.pdf"_s)), EFileError);
    // Tests the first missing folder of the path, so creating even part of it would be noticed.
    EXPECT_FALSE(QFileInfo::exists(Path(u"no"_s)));
    // The document is still whole: a second attempt at a good place succeeds.
    pdf.SaveToFile(Path(u"x.pdf"_s));
    TLumQuickPDF read;
    ASSERT_TRUE(read.LoadFromFile(Path(u"x.pdf"_s), QString()));
    EXPECT_EQ(read.PageCount(), 1);
}

TEST_F(LumQuickPDFFile, RemoveDocumentStartsAnEmptyOne)
{
    TLumQuickPDF pdf;
    pdf.SetPaperSize(TSFPaperSize::psA4, true);
    pdf.GenerateFromMetafilePrinter(Pages(u"Old"_s, 2), true);
    pdf.StoreCustomData(u"UniqueId"_s, u"old"_s);
    pdf.EmbedFile(Attachment(u"a.txt"_s, "a"), QString());
    pdf.NewOutline(0, u"Old"_s, 1, 0);
    pdf.Encrypt(u"o"_s, u"u"_s, TPDFEncryptionLevel::pel256bitAes, 0);
    // Called after pages, data, a file, an outline and encryption were set, so that each of them
    // can be seen to vanish.
    pdf.RemoveDocument();
    EXPECT_EQ(pdf.PageCount(), 0);
    EXPECT_EQ(pdf.ReadCustomData(u"UniqueId"_s), QString());
    EXPECT_EQ(pdf.EmbeddedFileCount(), 0);
    // The paper size is a setting of the object and not of the document, so A4 stays and new pages
    // can be made at once.
    EXPECT_EQ(pdf.PageWidth(), 595);

    // Appending to an empty document works too: the first pages need no true.
    pdf.GenerateFromMetafilePrinter(Pages(u"New"_s, 1), false);
    pdf.SaveToFile(Path(u"new.pdf"_s));
    TLumQuickPDF read;
    // Loading with an empty password shows that the encryption was dropped as well.
    ASSERT_TRUE(read.LoadFromFile(Path(u"new.pdf"_s), QString()));
    EXPECT_EQ(read.PageCount(), 1);

    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    const TToolRun json = RunTool(qpdf, {u"--json"_s, u"--json-key=outlines"_s, Path(u"new.pdf"_s)});
    EXPECT_TRUE(QJsonDocument::fromJson(json.output.toUtf8()).object()[u"outlines"_s].toArray().isEmpty());
}

// ---- PDF/A ----

TEST_F(LumQuickPDFFile, PdfAModeClaimsPdfAOnlyWhenTheFileCanKeepIt)
{
    LUM_REQUIRE_TOOL(pdfinfo, u"pdfinfo"_s);
    TLumQuickPDF pdf;
    pdf.SetPDFAMode();
    EXPECT_TRUE(pdf.PDFAMode());
    pdf.SetPaperSize(TSFPaperSize::psA4, true);
    pdf.GenerateFromMetafilePrinter(Pages(u"Archive"_s, 1), true);
    // The ampersand and angle brackets have to be escaped in the XML metadata, which is checked
    // below.
    pdf.SetInformation(QString(), u"Subject & <more>"_s, QString());
    const QString archive = Path(u"archive.pdf"_s);
    pdf.SaveToFile(archive);

    // Prints the XMP metadata, where a file states its PDF/A part and conformance level.
    const QString meta = RunTool(pdfinfo, {u"-meta"_s, archive}).output;
    EXPECT_TRUE(meta.contains(u"<pdfaid:part>1</pdfaid:part>"_s)) << meta.toStdString();
    EXPECT_TRUE(meta.contains(u"<pdfaid:conformance>B</pdfaid:conformance>"_s));
    EXPECT_TRUE(meta.contains(u"Subject &amp; &lt;more&gt;"_s));
    EXPECT_TRUE(meta.contains(u"<pdf:Producer>"_s + kCreator + u"</pdf:Producer>"_s));
    const QString info = RunTool(pdfinfo, {archive}).output;
    // PDF/A-1 is based on PDF 1.4, so the file must carry that version.
    EXPECT_TRUE(info.contains(u"PDF version:     1.4"_s)) << info.toStdString();
    // GTS_PDFA1 marks the output intent that belongs to the claim. It is searched for in the raw
    // bytes and must come and go together with the metadata.
    EXPECT_TRUE(ReadFileBytes(archive).contains("/GTS_PDFA1"));

    // PDF/A-1 allows no embedded file: the file keeps it and gives up the claim.
    pdf.EmbedFile(Attachment(u"kept.txt"_s, "kept"), u"text/plain"_s);
    const QString attached = Path(u"attached.pdf"_s);
    // The same object is saved a second time, so the claim is decided at each save by what the
    // document then contains, not once in SetPDFAMode.
    pdf.SaveToFile(attached);
    EXPECT_FALSE(RunTool(pdfinfo, {u"-meta"_s, attached}).output.contains(u"pdfaid"_s));
    EXPECT_FALSE(ReadFileBytes(attached).contains("/GTS_PDFA1"));
    TLumQuickPDF read;
    ASSERT_TRUE(read.LoadFromFile(attached, QString()));
    EXPECT_EQ(read.EmbeddedFileContent(1), std::optional<QByteArray>("kept"));

    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    EXPECT_EQ(RunTool(qpdf, {u"--check"_s, archive}).exitCode, 0);
    EXPECT_EQ(RunTool(qpdf, {u"--check"_s, attached}).exitCode, 0);
}

TEST_F(LumQuickPDFFile, APageFrameFillsTheWholePage)
{
    LUM_REQUIRE_TOOL(pdftoppm, u"pdftoppm"_s);
    // A frame filled black to its edges: the page must be black in every corner, not only top-left.
    QPicture picture;
    {
        // The painter has to end before the picture is used, which this block ensures.
        QPainter painter(&picture);
        painter.fillRect(QRect(0, 0, 600, 800), Qt::black);
    }
    picture.setBoundingRect(QRect(0, 0, 600, 800));
    TLumQuickPDF pdf;
    pdf.SetPaperSize(TSFPaperSize::psA4, true);
    // The frame's sides are 3 to 4, while A4 is narrower, so width and height need different
    // factors: 595 / 600 is about 0.99 and 842 / 800 about 1.05. One factor for both would leave a
    // white strip of about 48 points.
    ASSERT_EQ(pdf.GenerateFromMetafilePrinter({picture}, true), 1);
    pdf.SaveToFile(Path(u"frame.pdf"_s));
    // At 20 dots per inch an A4 page is about 165 × 234 pixels, which is plenty for testing
    // corners. With -singlefile the result is called frame.png, without a page number.
    const TToolRun run = RunTool(pdftoppm, {u"-r"_s, u"20"_s, u"-png"_s, u"-singlefile"_s, Path(u"frame.pdf"_s),
                                            Path(u"frame"_s)});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    const QImage image(Path(u"frame.png"_s));
    ASSERT_FALSE(image.isNull());
    // The points lie three pixels inside the edges, clear of pixels that are blended with the
    // border.
    for (const QPoint p : {QPoint(3, 3), QPoint(image.width() - 4, 3), QPoint(3, image.height() - 4),
                           QPoint(image.width() - 4, image.height() - 4)}) {
        // Black is 0 and white 255, so the limit of 60 allows for slight blending but not for an
        // unpainted corner.
        EXPECT_LT(qGray(image.pixel(p)), 60) << p.x() << "," << p.y();
    }
}
