/*
 * Checks the RTF that DocumentToRtf makes from a QTextDocument and the file that SaveDocumentAsRtf
 * writes, first by its bytes and then through other programs. The byte tests build small documents
 * and look for exact RTF, while ScanRtf checks that the groups balance. The reader tests share one
 * TReaders object: its constructor saves each sample as RTF, has LibreOffice convert them to text
 * and ODT, and keeps the texts. Those tests then search the texts, the ODT entries and unrtf's
 * output, so the suite's set-up must end without an error before a test body runs.
 */
#include "uLumRtfWriter.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"
#include "uLumHtmlViewer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

// The caller owns the document. Resources the HTML names, such as images, can still be added
// afterwards, as the Picture sample does.
std::unique_ptr<QTextDocument> HtmlDocument(const QString &html)
{
    auto document = std::make_unique<QTextDocument>();
    document->setHtml(html);
    return document;
}

// Control words of an RTF text, with a check that its groups are balanced and that nothing
// follows the document's outer group.
struct TRtfScan
{
    // Empty when the scan found no fault; otherwise the one fault that ended it.
    QString error;
    // Letters only, without the backslash and the number: \fs24 is kept as "fs".
    QStringList words;
};

// Walks the bytes once, counting open groups. A stray brace or trailing text ends the scan at
// once, so the words then hold only what came before the fault.
TRtfScan ScanRtf(const QByteArray &rtf)
{
    TRtfScan scan;
    int depth = 0;
    bool closed = false;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        const char c = rtf.at(i);
        // Line feeds are the only bytes accepted once the outer group has closed; a second group
        // fails here as well.
        if (closed && c != '\n') {
            scan.error = u"text after the document's group at %1"_s.arg(i);
            return scan;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            // The depth falls before the test, so a closing brace with no open group gives -1 and
            // is reported here.
            if (--depth < 0) {
                scan.error = u"unbalanced } at %1"_s.arg(i);
                return scan;
            }
            closed = depth == 0;
        } else if (c == '\\' && i + 1 < rtf.size()) {
            qsizetype end = i + 1;
            while (end < rtf.size() && QChar::isLetter(uchar(rtf.at(end))))
                ++end;
            // No letter after the backslash means a control symbol. For \'3b, adding 3 puts i on
            // the last hex digit; for \{, adding 1 puts it on the brace. The loop's own step then
            // moves past it, so an escaped brace never changes the depth.
            if (end == i + 1) {
                i += rtf.at(end) == '\'' ? 3 : 1;
                continue;
            }
            scan.words.append(QString::fromLatin1(rtf.mid(i + 1, end - i - 1)));
            // Stops on the word's last letter, because the loop adds one. A numeric parameter is
            // then passed over as ordinary characters.
            i = end - 1;
        }
    }
    // An input without any group ends at depth 0 too; only the closed flag tells it from a
    // complete document.
    if (depth != 0 || !closed)
        scan.error = u"the document's group is not closed"_s;
    return scan;
}

// ---- What the writer puts down for text

struct TTextCase
{
    const char *name;
    QString text;
    // The escaped form expected between the two angle brackets that the test puts round the text.
    QByteArray rtf;
};

class RtfWriterTextTest : public testing::TestWithParam<TTextCase>
{
};

TEST_P(RtfWriterTextTest, CharactersAreEscaped)
{
    QTextDocument document;
    // The brackets pin both ends of the text. For the control characters, "<ab>" must come out
    // with nothing in place of the two dropped characters, which a search for "ab" alone would
    // also demand, but without fixing what stands before and after.
    document.setPlainText(u"<"_s + GetParam().text + u">"_s);
    const QByteArray rtf = DocumentToRtf(document);
    // The leading blank ends the run's last control word, and the closing brace ends the run's
    // group straight after the text.
    EXPECT_TRUE(rtf.contains(QByteArray(" <" + GetParam().rtf + ">}"))) << rtf.constData();
    for (const char c : rtf)
        ASSERT_LT(uchar(c), 0x80) << "a byte outside 7-bit ASCII";
    EXPECT_EQ(ScanRtf(rtf).error, QString());
}

INSTANTIATE_TEST_SUITE_P(Table, RtfWriterTextTest,
                         testing::Values(TTextCase{"Ascii", u"plain text 1+1=2"_s, "plain text 1+1=2"},
                                         TTextCase{"Backslash", u"a\\b\\par"_s, "a\\\\b\\\\par"},
                                         TTextCase{"Braces", u"{x}"_s, "\\{x\\}"},
                                         TTextCase{"Latin1", u"Grüße"_s, "Gr\\u252?\\u223?e"},
                                         TTextCase{"Greek", u"αβ"_s, "\\u945?\\u946?"},
                                         TTextCase{"Cjk", u"日本"_s, "\\u26085?\\u26412?"},
                                         TTextCase{"AboveInt16", u"\uFF01\uFFFD"_s, "\\u-255?\\u-3?"},
                                         TTextCase{"SurrogatePair", u"😀"_s, "\\u-10179?\\u-8704?"},
                                         TTextCase{"Tab", u"a\tb"_s, "a\\tab b"},
                                         TTextCase{"LineSeparator", u"a\u2028b"_s, "a\\line b"},
                                         TTextCase{"NoBreakSpace", u"a\u00A0b"_s, "a\\~b"},
                                         TTextCase{"ControlCharacter", u"a\u0001\u007Fb"_s, "ab"}),
                         [](const testing::TestParamInfo<TTextCase> &info) {
                             // Becomes the end of the test's name, where GoogleTest accepts only
                             // letters, digits and underscores, so row names must keep to these
                             // and be unique.
                             return std::string(info.param.name);
                         });

TEST(RtfWriterTest, HeaderAndTablesHoldWhatTheDocumentUses)
{
    // The third span repeats the first one's font and colour, so a table that listed a font or
    // colour twice would fail the exact matches below.
    const auto document = HtmlDocument(
        u"<p><span style=\"font-family:'DejaVu Serif'; color:#ff0000\">Serif red</span> "
        "<span style=\"font-family:'DejaVu Sans Mono'; background-color:#00ff00\">Mono on green</span> "
        "<span style=\"font-family:'DejaVu Serif'; color:#ff0000\">Serif red again</span></p>"_s);
    const QByteArray rtf = DocumentToRtf(*document);

    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\deff0")) << rtf.left(60).constData();
    // Entry \f0 is the document's default font, which depends on the machine and is therefore read
    // from the document. The other fonts follow in the order of their first use.
    const QByteArray defaultFont = document->defaultFont().family().toLatin1();
    EXPECT_TRUE(rtf.contains(QByteArray("{\\fonttbl{\\f0\\fnil\\fcharset0 " + defaultFont
                                        + ";}{\\f1\\fnil\\fcharset0 DejaVu Serif;}"
                                          "{\\f2\\fnil\\fcharset0 DejaVu Sans Mono;}}")))
        << rtf.constData();
    // The empty entry before the first semicolon is number 0, the automatic colour. Red is thus
    // \cf1 and green is 2, with text and background colours sharing one table.
    EXPECT_TRUE(rtf.contains("{\\colortbl;\\red255\\green0\\blue0;\\red0\\green255\\blue0;}"))
        << rtf.constData();
    // The font size is left open, since it comes from the default font. The patterns still fix the
    // order of the control words and that each span has a group of its own.
    const QRegularExpression serif(uR"(\{\\f1\\fs\d+\\cf1 Serif red\})"_s);
    const QRegularExpression mono(uR"(\{\\f2\\fs\d+\\chcbpat2\\highlight2 Mono on green\})"_s);
    EXPECT_TRUE(serif.match(QString::fromLatin1(rtf)).hasMatch()) << rtf.constData();
    EXPECT_TRUE(mono.match(QString::fromLatin1(rtf)).hasMatch()) << rtf.constData();
}

// A font name and a link target chosen to close groups and open control words of their own.
std::unique_ptr<QTextDocument> InjectionDocument()
{
    auto document = std::make_unique<QTextDocument>();
    QTextCursor cursor(document.get());
    QTextCharFormat font;
    // The semicolon would end a font table entry, and the brace after it would close the group if
    // either were written as it stands.
    font.setFontFamilies({u"Evil;}{\\evil Bad"_s});
    cursor.insertText(u"Plain"_s, font);
    // A blank in the default format keeps the odd font and the link in separate runs.
    cursor.insertText(u" "_s, QTextCharFormat());
    QTextCharFormat link;
    link.setAnchor(true);
    // The quote would end the link field's quoted argument, and the braces would close its groups.
    // The blank and the é show how other characters are encoded.
    link.setAnchorHref(u"http://x.example/\"}}{\\evil Injected}\\ \u00E9"_s);
    cursor.insertText(u"Click"_s, link);
    cursor.insertText(u" end"_s, QTextCharFormat());
    return document;
}

// The link target above in percent-encoded form: the quote is %22, the braces %7D and %7B, the
// backslash %5C, the blank %20, and é its two UTF-8 bytes %C3%A9. The ODT test expects the same
// text after LibreOffice has read the file.
const QByteArray kInjectedHref = "http://x.example/%22%7D%7D%7B%5Cevil%20Injected%7D%5C%20%C3%A9";

TEST(RtfWriterTest, DocumentTextCannotInjectControlWords)
{
    const QByteArray rtf = DocumentToRtf(*InjectionDocument());
    const TRtfScan scan = ScanRtf(rtf);
    EXPECT_EQ(scan.error, QString()) << rtf.constData();
    // An escaped backslash is skipped by ScanRtf as a control symbol, so "evil" is listed only if
    // it stands in the RTF as a real control word.
    EXPECT_FALSE(scan.words.contains(u"evil"_s)) << rtf.constData();
    // The semicolon inside the name is written as \'3b; the plain one at the end is the entry's
    // own terminator.
    EXPECT_TRUE(rtf.contains("Evil\\'3b\\}\\{\\\\evil Bad;}")) << rtf.constData();
    EXPECT_TRUE(rtf.contains(QByteArray("{\\*\\fldinst HYPERLINK \"" + kInjectedHref + "\"}")))
        << rtf.constData();
}

TEST(RtfWriterTest, SaveReplacesTheFileWhole)
{
    QTemporaryDir dir;
    const QString fileName = dir.filePath(u"message.rtf"_s);
    // Longer than the RTF that replaces it, so leftover old bytes would show up in the comparison.
    WriteFileBytes(fileName, QByteArray(100000, 'x'));
    const auto document = HtmlDocument(u"<p>Saved text</p>"_s);
    SaveDocumentAsRtf(*document, fileName);
    EXPECT_EQ(ReadFileBytes(fileName), DocumentToRtf(*document));
    // Also shows that no second file, such as a temporary one, is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"message.rtf"_s});

    try {
        // The folder "missing" does not exist, so the save has to throw. Coming back from the call
        // is the failure, recorded on the next line.
        SaveDocumentAsRtf(*document, dir.filePath(u"missing/message.rtf"_s));
        ADD_FAILURE() << "no EFileError for a missing folder";
    } catch (const EFileError &error) {
        EXPECT_TRUE(error.Message().contains(u"missing/message.rtf"_s)) << error.Message().toStdString();
    }
}

// ---- Outside readers: LibreOffice (text and ODT) and unrtf

struct TSample
{
    // Also the stem of the sample's .rtf, .txt and .odt files and the key of its text, so it must
    // be unique and fit for a file name.
    const char *name;
    // Builds a new document on each call, which the caller then owns.
    std::function<std::unique_ptr<QTextDocument>()> make;
    // Words a reader's plain text must hold, in this order.
    QStringList words;
};

// At 40 by 20 pixels the image differs from the 120 by 60 at which the sample shows it, so the
// test can tell the stored size from the displayed one.
QImage PictureImage()
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    return image;
}

// Built on the first call and kept until the program ends, so the returned reference and the names
// in it stay valid.
const QList<TSample> &Samples()
{
    static const QList<TSample> samples = {
        {"Formatting",
         [] {
             return HtmlDocument(
                 u"<p style=\"text-align:center\"><b>Bold</b> <i>Italic</i> <u>Under</u> <s>Struck</s> "
                 "<span style=\"font-family:'DejaVu Serif'; font-size:18pt; color:#ff0000; "
                 "background-color:#ffff00\">Painted</span> H<sub>two</sub>O E=mc<sup>sq</sup></p>"
                 "<p style=\"text-align:right; margin-left:40px\">Rightward</p><hr>"
                 "<p>Below the rule<br>next line</p>"_s);
         },
         {u"Bold"_s, u"Italic"_s, u"Under"_s, u"Struck"_s, u"Painted"_s, u"two"_s, u"sq"_s, u"Rightward"_s,
          u"Below the rule"_s, u"next line"_s}},
        {"Table",
         [] {
             // Covers header cells, a cell with a line break and a paragraph, a merged cell and an
             // empty one. "After" proves that the text goes on outside the table.
             return HtmlDocument(
                 u"<p>Before</p><table border=\"1\"><tr><th>Head1</th><th>Head2</th></tr>"
                 "<tr><td>Alpha</td><td>Beta<br>Gamma<p>Delta</p></td></tr>"
                 "<tr><td colspan=\"2\">Merged</td></tr><tr><td></td><td>Last</td></tr></table>"
                 "<p>After</p>"_s);
         },
         {u"Before"_s, u"Head1"_s, u"Head2"_s, u"Alpha"_s, u"Beta"_s, u"Gamma"_s, u"Delta"_s, u"Merged"_s,
          u"Last"_s, u"After"_s}},
        {"NestedTable",
         [] {
             // The inner rows differ in length, and "Outer2" follows the inner table within the
             // same outer cell, so its place before "Side" shows that the outer cell resumed.
             return HtmlDocument(u"<table><tr><td>Outer1<table><tr><td>Inner1</td><td>Inner2</td></tr>"
                                 "<tr><td>Inner3</td></tr></table>Outer2</td><td>Side</td></tr></table>"_s);
         },
         {u"Outer1"_s, u"Inner1"_s, u"Inner2"_s, u"Inner3"_s, u"Outer2"_s, u"Side"_s}},
        {"List",
         [] {
             // The words include the markers, so numbering is checked too: each ordered list must
             // start again at its first number, letter or numeral.
             return HtmlDocument(u"<ul><li>Apple</li><li>Banana</li></ul><p>Between</p>"
                                 "<ol><li>First</li><li>Second</li></ol>"
                                 "<ol type=\"a\"><li>Letter</li></ol><ol type=\"I\"><li>Roman</li></ol>"_s);
         },
         {u"\u2022 Apple"_s, u"\u2022 Banana"_s, u"Between"_s, u"1. First"_s, u"2. Second"_s, u"a. Letter"_s,
          u"I. Roman"_s}},
        {"Link",
         [] {
             return HtmlDocument(
                 u"<p>See <a href=\"https://example.org/a?b=1&amp;c=2\">the <b>site</b></a> now</p>"_s);
         },
         {u"See"_s, u"the"_s, u"site"_s, u"now"_s}},
        {"Unicode",
         [] {
             return HtmlDocument(u"<p>Grüße aus Köln</p><p>Καλημέρα κόσμε</p><p>日本語のテキスト</p>"
                                 "<p>שלום עולם</p><p>مرحبا بالعالم</p><p>Smile 😀 now</p>"_s);
         },
         {u"Grüße aus Köln"_s, u"Καλημέρα κόσμε"_s, u"日本語のテキスト"_s, u"שלום עולם"_s, u"مرحبا بالعالم"_s,
          u"Smile 😀 now"_s}},
        {"Escapes",
         [] {
             // Set as plain text, so the backslashes and braces are characters of the document. A
             // reader must show them unchanged, which works only if every one of them was escaped.
             auto document = std::make_unique<QTextDocument>();
             document->setPlainText(u"a\\b {c} \\par {\\rtf1 x} \\u1234? }}}{{"_s);
             return document;
         },
         {u"a\\b {c} \\par {\\rtf1 x} \\u1234? }}}{{"_s}},
        {"Injection", [] { return InjectionDocument(); }, {u"Plain Click end"_s}},
        {"Picture",
         [] {
             auto document
                 = HtmlDocument(u"<p>Before <img src=\"pic.png\" width=\"120\" height=\"60\"> After</p>"_s);
             // Registered under the same URL as the img tag's source, by which the document finds
             // the picture.
             document->addResource(QTextDocument::ImageResource, QUrl(u"pic.png"_s), PictureImage());
             return document;
         },
         {u"Before"_s, u"After"_s}},
    };
    return samples;
}

// Every sample written as RTF and read back once per test program: LibreOffice's start-up is slow,
// so it converts all files in one call per output format, each call with a profile of its own.
class TReaders
{
public:
    // Reports no test failure itself: errors gather in m_error, which the fixture's SetUp checks
    // before each test.
    TReaders()
    {
        QStringList files;
        for (const TSample &sample : Samples()) {
            const QString name = QString::fromLatin1(sample.name);
            const QString file = m_dir.filePath(name + u".rtf"_s);
            // The temporary document lives until the end of this statement, so it outlasts the
            // save.
            SaveDocumentAsRtf(*sample.make(), file);
            files.append(file);
        }

        const QString soffice = QStandardPaths::findExecutable(u"soffice"_s);
        if (soffice.isEmpty()) {
            m_error = u"soffice is not installed (Debian libreoffice-writer-nogui): scripts/install-deps"_s;
            return;
        }
        // The two conversions run side by side. LibreOffice allows one running instance per
        // profile, so a shared profile would make one call interfere with the other.
        QProcess toText;
        QProcess toOdt;
        Start(toText, soffice, u"txt:Text (encoded):UTF8"_s, u"text"_s, files);
        Start(toOdt, soffice, u"odt"_s, u"odt"_s, files);
        for (QProcess *process : {&toText, &toOdt}) {
            // Waits up to five minutes for each process. Both are looked at even if the first
            // fails, and their messages are joined.
            if (!process->waitForFinished(300000) || process->exitCode() != 0)
                m_error += u"soffice failed: "_s + QString::fromUtf8(process->readAll());
        }

        for (const TSample &sample : Samples()) {
            const QString name = QString::fromLatin1(sample.name);
            QString text = QString::fromUtf8(ReadFileBytes(m_dir.filePath(u"text/"_s + name + u".txt"_s)));
            if (text.startsWith(QChar::ByteOrderMark))
                text.remove(0, 1);
            m_text.insert(name, text);
        }
    }

    const QString &Error() const { return m_error; }
    // Gives an empty string for a name without a text, so callers that need the text check for
    // that first.
    QString Text(const QString &name) const { return m_text.value(name); }
    QString OdtFile(const QString &name) const { return m_dir.filePath(u"odt/"_s + name + u".odt"_s); }
    QString RtfFile(const QString &name) const { return m_dir.filePath(name + u".rtf"_s); }

private:
    // Returns without waiting, which lets both conversions overlap. The folder name serves for the
    // output and, with a prefix, for the profile.
    void Start(QProcess &process, const QString &soffice, const QString &format, const QString &folder,
               const QStringList &files)
    {
        // LibreOffice takes the profile's place as a URL, hence the file scheme before the
        // absolute path.
        QStringList arguments{u"-env:UserInstallation=file://"_s + m_dir.filePath(u"profile-"_s + folder),
                              u"--headless"_s,
                              u"--norestore"_s,
                              u"--convert-to"_s,
                              format,
                              u"--outdir"_s,
                              m_dir.filePath(folder)};
        arguments += files;
        // With both channels merged, the caller's readAll also holds what was written to standard
        // error.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(soffice, arguments);
    }

    // Removes its folder when destroyed, so the paths handed out are good only while this object
    // lives.
    QTemporaryDir m_dir;
    QString m_error;
    QHash<QString, QString> m_text;
};

struct TToolResult
{
    // Empty means that the program was found, ended in time and returned 0.
    QString error;
    QByteArray bytes;
    QString output;
};

// Runs a program to its end, at most 60 seconds. Output is filled in even after a failing exit, so
// callers must look at the error first.
TToolResult RunTool(const QString &program, const QStringList &arguments)
{
    TToolResult result;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty()) {
        result.error = program + u" is not installed: scripts/install-deps"_s;
        return result;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Fixes the character set of the tool's output, which is decoded as UTF-8 below, whatever
    // locale the machine uses.
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    process.setProcessEnvironment(environment);
    process.start(path, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        result.error = program + u" failed: "_s + QString::fromUtf8(process.readAllStandardError());
    result.bytes = process.readAllStandardOutput();
    result.output = QString::fromUtf8(result.bytes);
    return result;
}

// The bytes of the entry `entry` of an ODT (ZIP) file.
QByteArray OdtEntry(const QString &odt, const QString &entry)
{
    // The options make bsdtar extract the one entry to standard output instead of to a file. A
    // failure is recorded but does not stop the caller, which then gets whatever bytes came.
    const TToolResult result = RunTool(u"bsdtar"_s, {u"-xOf"_s, odt, entry});
    EXPECT_EQ(result.error, QString());
    return result.bytes;
}

void ExpectInOrder(const QString &text, const QStringList &words)
{
    // Readers lay paragraphs, cells and markers out with their own blanks, tabs and line ends.
    const QString flat = text.simplified();
    // Each search starts behind the previous hit, which is what checks the order. In "Before Head1
    // Head2", "Before" is found at 0 and moves the start to 6; "Head1" is found at 7 and moves it
    // to 12.
    qsizetype at = 0;
    for (const QString &word : words) {
        const qsizetype found = flat.indexOf(word, at);
        if (found < 0) {
            ADD_FAILURE() << "\"" << word.toStdString() << "\" missing after position " << at << " in:\n"
                          << flat.toStdString();
            // Stops at the first missing word, as positions for the later ones would mean nothing.
            return;
        }
        at = found + word.size();
    }
}

class RtfWriterReadersTest : public testing::Test
{
protected:
    // Runs once for the whole suite, so the slow conversions are not repeated for each test; the
    // reset afterwards deletes the files.
    static void SetUpTestSuite() { s_readers = std::make_unique<TReaders>(); }
    static void TearDownTestSuite() { s_readers.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works
        // on missing files.
        if (!s_readers->Error().isEmpty())
            FAIL() << s_readers->Error().toStdString();
    }

    // Unpacks the sample's content.xml, which holds the text along with the automatic styles that
    // the format tests search.
    static QString Content(const char *name)
    {
        return QString::fromUtf8(OdtEntry(s_readers->OdtFile(QString::fromLatin1(name)), u"content.xml"_s));
    }

    static std::unique_ptr<TReaders> s_readers;
};

std::unique_ptr<TReaders> RtfWriterReadersTest::s_readers;

TEST_F(RtfWriterReadersTest, LibreOfficeReadsEveryWordInOrder)
{
    for (const TSample &sample : Samples()) {
        SCOPED_TRACE(sample.name);
        const QString text = s_readers->Text(QString::fromLatin1(sample.name));
        ASSERT_FALSE(text.isEmpty());
        ExpectInOrder(text, sample.words);
    }
    // The search in order would accept extra text between the words; this exact comparison does
    // not.
    EXPECT_EQ(s_readers->Text(u"Injection"_s).simplified(), u"Plain Click end"_s);
}

TEST_F(RtfWriterReadersTest, UnrtfReadsTheText)
{
    // Each name must match a sample exactly, or the inner loop below would compare nothing.
    for (const char *name : {"Formatting", "Table", "NestedTable", "Link", "Escapes", "Injection"}) {
        SCOPED_TRACE(name);
        const TToolResult result
            = RunTool(u"unrtf"_s, {u"--text"_s, s_readers->RtfFile(QString::fromLatin1(name))});
        ASSERT_EQ(result.error, QString());
        // The text follows unrtf's own header, closed by a line of dashes.
        const qsizetype body = result.output.indexOf(u"-----------------\n"_s);
        ASSERT_GE(body, 0) << result.output.toStdString();
        for (const TSample &sample : Samples()) {
            if (qstrcmp(sample.name, name) == 0)
                ExpectInOrder(result.output.mid(body), sample.words);
        }
    }
}

TEST_F(RtfWriterReadersTest, CharacterAndParagraphFormatsSurvive)
{
    const QString content = Content("Formatting");
    // Each attribute may occur anywhere in the content; the test does not tie it to a certain run.
    // The two text-position values are left without a closing quote because a size follows in the
    // same value.
    for (const QString &attribute :
         {u"fo:font-weight=\"bold\""_s, u"fo:font-style=\"italic\""_s,
          u"style:text-underline-style=\"solid\""_s, u"style:text-line-through-style=\"solid\""_s,
          u"style:font-name=\"DejaVu Serif\""_s, u"fo:font-size=\"18pt\""_s, u"fo:color=\"#ff0000\""_s,
          u"fo:background-color=\"#ffff00\""_s, u"style:text-position=\"super"_s,
          u"style:text-position=\"sub"_s, u"fo:text-align=\"center\""_s, u"fo:text-align=\"end\""_s,
          u"fo:border-bottom=\""_s, u"<text:line-break/>"_s})
        EXPECT_TRUE(content.contains(attribute)) << attribute.toStdString();
}

TEST_F(RtfWriterReadersTest, TablesListsAndLinksAreStructures)
{
    const QString table = Content("Table");
    // The blank after the element's name keeps rows, cells and columns, whose names begin alike,
    // out of the count.
    EXPECT_EQ(table.count(u"<table:table "_s), 1);
    EXPECT_EQ(table.count(u"<table:table-row"_s), 4);
    EXPECT_EQ(table.count(u"<table:table-cell"_s), 8);

    const QString list = Content("List");
    // One bulleted and three ordered lists make 4, with 2 + 2 + 1 + 1 = 6 items. The blank again
    // keeps the items out of the first count.
    EXPECT_EQ(list.count(u"<text:list "_s), 4);
    EXPECT_EQ(list.count(u"<text:list-item"_s), 6);

    EXPECT_TRUE(Content("Link").contains(u"xlink:href=\"https://example.org/a?b=1&amp;c=2\""_s));
    EXPECT_TRUE(
        Content("Injection").contains(u"xlink:href=\""_s + QString::fromLatin1(kInjectedHref) + u'"'));
}

TEST_F(RtfWriterReadersTest, PictureKeepsItsImageAndSize)
{
    const QString odt = s_readers->OdtFile(u"Picture"_s);
    const TToolResult listing = RunTool(u"bsdtar"_s, {u"-tf"_s, odt});
    ASSERT_EQ(listing.error, QString());
    // The listing has one entry per line, so the multiline option is needed for the anchors to
    // match at each line.
    const QRegularExpression pictureEntry(u"^Pictures/\\S+\\.png$"_s, QRegularExpression::MultilineOption);
    const QRegularExpressionMatch entry = pictureEntry.match(listing.output);
    ASSERT_TRUE(entry.hasMatch()) << listing.output.toStdString();

    const QImage image = QImage::fromData(OdtEntry(odt, entry.captured()));
    EXPECT_EQ(image.size(), QSize(40, 20));
    EXPECT_EQ(image.pixelColor(20, 10), QColor(255, 0, 0));
    const QString content = Content("Picture");
    // Groups 1 and 2 are the width and its unit, groups 3 and 4 the height and its unit. The raw
    // string has a delimiter of its own because the pattern itself contains a bracket followed by
    // a quote.
    const QRegularExpression frame(
        uR"x(<draw:frame [^>]*svg:width="([\d.]+)(in|cm)" svg:height="([\d.]+)(in|cm)")x"_s);
    const QRegularExpressionMatch size = frame.match(content);
    ASSERT_TRUE(size.hasMatch()) << content.toStdString();
    // Takes the number of a value's group and reads the unit from the next one, turning
    // centimetres into inches.
    const auto inches = [&size](int number) {
        return size.captured(number).toDouble() / (size.captured(number + 1) == u"cm"_s ? 2.54 : 1);
    };
    // The HTML sizes are pixels, so the expected inches depend on this resolution: at 96 per inch,
    // 120 pixels are 1.25 inches and 60 are 0.625.
    const qreal dpi = TLumMetafilePrinter::PixelsPerInch();
    EXPECT_NEAR(inches(1), 120 / dpi, 0.01);
    EXPECT_NEAR(inches(3), 60 / dpi, 0.01);
}

} // namespace
