// Eudora mail folders: the two body forms found as the expressions would find them (without their
// running time on large bodies), the attachment lines read into records, and a whole store listed
// and read through a job into message files that Python's email module checks part by part.
#include "LumStoreJob.h"
#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumActionJob.h"
#include "uLumActionLog.h"
#include "uLumMailMessage.h"
#include "uLumSourceEudora.h"
#include "uLumTargetSingleFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// ---- The two body forms

const QString kConvertedPattern = u"<!DOCTYPE HTML.+<BODY>\r\n<!-- Converted from text/plain format -->"
                                  "(?P<txtpart>.*)</BODY>\r\n</HTML>(?P<rest>.*)"_s;
// The greedy first group makes the HTML start at the last opening tag that still has a closing tag
// after it. The opening tags stand without their ">", so ".+" needs at least one character after
// them: in "<HTML></HTML>" it takes just that ">" and the whole body becomes the HTML group.
const QString kHtmlPattern = u"(?P<prehtml>.*)(?P<htmlpart>((<!DOCTYPE HTML)|(<HTML)|(<HEAD)|(<BODY)).+"
                             "((</HTML>)|(</BODY>)))(?P<rest>.*)"_s;

// The groups the expression gives, "-" when it does not match.
QStringList RegexGroups(const QString &pattern, const QString &body, const QStringList &groups)
{
    // Dots must match line breaks too, since each form spans many lines; without that option ".+"
    // and ".*" would stop at the first line end. The case option covers tags such as "<!doctype
    // html>".
    const QRegularExpression re(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // The match is not anchored, so the converted pattern may begin anywhere in the body. Text
    // before its doctype falls into neither named group.
    const QRegularExpressionMatch match = re.match(body);
    if (!match.hasMatch())
        return {u"-"_s};
    // Groups are fetched by name and in the order asked for, so the inner unnamed alternatives of
    // the HTML pattern cannot shift the result.
    QStringList out;
    for (const QString &group : groups)
        out << match.captured(group);
    return out;
}

// The list has the same shape as the one from RegexGroups, so the two compare directly. A lone "-"
// means no match and differs from a match whose groups are empty, which gives two empty strings.
QStringList ConvertedGroups(const QString &body)
{
    QString text, rest;
    if (!EudoraConvertedParts(body, text, rest))
        return {u"-"_s};
    return {text, rest};
}

// As ConvertedGroups, but with three groups: what stands before the HTML, the HTML itself and what
// follows it.
QStringList HtmlGroups(const QString &body)
{
    QString pre, html, rest;
    if (!EudoraHtmlParts(body, pre, html, rest))
        return {u"-"_s};
    return {pre, html, rest};
}

// This ends just before the "<BODY>" line, so head, start, text and end can be joined into one
// converted body, with any text between start and end.
const QString kConvertedHead = u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML//EN\">\r\n<HTML><HEAD>\r\n"
                               "<META NAME=\"GENERATOR\" CONTENT=\"Eudora\">\r\n</HEAD>\r\n"_s;
// The line break after the marker already belongs to the text group, because the pattern ends its
// start at "-->". Expected texts therefore begin with "\r\n".
const QString kConvertedStart = u"<BODY>\r\n<!-- Converted from text/plain format -->\r\n"_s;
const QString kConvertedEnd = u"</BODY>\r\n</HTML>"_s;

// The parameter is the body itself as a literal. It is read up to its terminating zero, so a body
// here cannot hold a zero byte.
class BodyFormCases : public ::testing::TestWithParam<const char *>
{
};

// The expressions serve as the reference: no expected groups are written down, and each body goes
// through both forms, whichever one it was written for. A new case needs only its body.
TEST_P(BodyFormCases, GroupsAreThoseOfTheExpressions)
{
    const QString body = QString::fromUtf8(GetParam());
    EXPECT_EQ(ConvertedGroups(body), RegexGroups(kConvertedPattern, body, {u"txtpart"_s, u"rest"_s}))
        << "converted form of: " << body.toStdString();
    EXPECT_EQ(HtmlGroups(body), RegexGroups(kHtmlPattern, body, {u"prehtml"_s, u"htmlpart"_s, u"rest"_s}))
        << "HTML form of: " << body.toStdString();
}

// Two bodies traced: "<head>x</head><body>y</body><html>z" splits into "<head>x</head>",
// "<body>y</body>" and "<html>z", since no closing tag follows the last opening one. With two
// converted documents the text is "two" and the rest "\r\ntail"; the first document and "between"
// are in no group.
INSTANTIATE_TEST_SUITE_P(
    Bodies, BodyFormCases,
    ::testing::Values(
        // Converted plain text, then attachment lines.
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML//EN\">\r\n<HTML><HEAD>\r\n</HEAD>\r\n<BODY>\r\n"
        "<!-- Converted from text/plain format -->\r\n\r\n<P>Dear Bob,<BR>\r\nsee <B>this</B>.</P>\r\n"
        "</BODY>\r\n</HTML>\r\nAttachment Converted: \"C:\\Eudora\\attach\\a.pdf\"",
        // The same in lower case, nothing after it.
        "<!doctype html>\r\n<html><body>\r\n<!-- converted from text/plain format "
        "-->\r\nhi\r\n</body>\r\n</html>",
        // Two converted documents one after the other: the greedy groups span from the last start
        // to the last end.
        "<!DOCTYPE HTML>\r\n<BODY>\r\n<!-- Converted from text/plain format -->one</BODY>\r\n</HTML>\r\n"
        "between\r\n<!DOCTYPE HTML>\r\n<BODY>\r\n<!-- Converted from text/plain format -->two</BODY>\r\n"
        "</HTML>\r\ntail",
        // A start line after the last end: the start before it counts.
        "<!DOCTYPE HTML>x<BODY>\r\n<!-- Converted from text/plain format -->a</BODY>\r\n</HTML>r\r\n"
        "<BODY>\r\n<!-- Converted from text/plain format -->late",
        // The start line right after the doctype leaves the ".+" nothing: no converted form.
        "<!DOCTYPE HTML<BODY>\r\n<!-- Converted from text/plain format -->a</BODY>\r\n</HTML>",
        // HTML with text before it and attachment lines after it.
        "Some text first\r\n<html>\r\n<head><title>t</title></head>\r\n<body>Look <img src=\"cid:x\"></body>"
        "\r\n</html>\r\nEmbedded Content: photo.jpg:0.0.1",
        // Several documents: the last opening tag before the last closing tag starts the HTML.
        "<HTML>a</HTML>\r\nmiddle\r\n<BODY>b</BODY>\r\nend", "<head>x</head><body>y</body><html>z",
        // A closing tag right after the opening one leaves ".+" nothing.
        "<HTML></HTML>", "<BODY>x</html>", "<!DOCTYPE HTML></BODY>", "<!DOCTYPE HTMLx</BODY>",
        // No form at all.
        "Just plain text\r\nAttachment Converted: \"C:\\x\\a.doc\"", "<HTML> with no end", "",
        "</HTML> before <HTML>"));

TEST(EudoraBodyForms, BodiesOfSeveralMegabytesAreReadInOnePass)
{
    // The expressions backtrack over every position of such bodies; the groups are found without.
    const QString filler = QString(u"text line that never closes its document\r\n"_s).repeated(100000);
    QString text, rest, pre, html;
    // An opening tag with no closing tag in about 4.2 million characters (100000 lines of 42). The
    // next two calls try the converted start without its end, and a closing tag without an opening
    // one.
    EXPECT_FALSE(EudoraHtmlParts(u"<HTML>\r\n"_s + filler, pre, html, rest));
    EXPECT_FALSE(EudoraConvertedParts(kConvertedHead + kConvertedStart + filler, text, rest));
    EXPECT_FALSE(EudoraHtmlParts(filler + u"</HTML>"_s, pre, html, rest));
    // The opposite load: 200000 small documents of 14 characters, 2.8 million in all, where each
    // one is a possible start and end.
    QString many = u"<HTML>x</HTML>"_s.repeated(200000);
    ASSERT_TRUE(EudoraHtmlParts(many, pre, html, rest));
    // Everything but the last 14 characters comes before the HTML, as the greedy first group of
    // the expression would have it.
    EXPECT_EQ(pre.size(), many.size() - 14) << "the last document is the HTML";
    EXPECT_EQ(html, u"<HTML>x</HTML>"_s);
    // Here the form is complete, so the same large filler has to come back whole as the text.
    ASSERT_TRUE(EudoraConvertedParts(kConvertedHead + kConvertedStart + filler + kConvertedEnd, text, rest));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of several megabytes.
    EXPECT_TRUE(text == u"\r\n"_s + filler) << "the text runs from the end of the start line";
}

// ---- Attachment lines

struct TContentCase
{
    // Also becomes the test's name through the generator below, so it must be unique in the list
    // and made of letters, digits and underscores only.
    const char *name;
    // What follows the body proper, as the rest group gives it: the lines from which the records
    // are read.
    const char *rest;
    // Per record: "type|name|disposition|file|embedded|converted".
    QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const TContentCase &c, std::ostream *os)
{
    *os << c.name;
}

class ContentCases : public ::testing::TestWithParam<TContentCase>
{
};

TEST_P(ContentCases, LinesFillRecords)
{
    // Each record becomes one string with five bars, empty fields included. A record known only by
    // its converted path thus reads "|||||C:\x.txt", and a value put in the wrong field shows up
    // as a shifted bar.
    QStringList records;
    for (const TEudoraContent &c : EudoraContents(QString::fromUtf8(GetParam().rest)))
        records << QStringList{c.ContentType, c.Name,         c.Disposition,
                               c.FileName,    c.EmbeddedName, c.ConvertedPath}
                       .join(u'|');
    EXPECT_EQ(records, GetParam().expected);
}

// In DispositionBeforeAnyRecord the disposition line has no record to go to, so "x.txt" is
// dropped. The converted line then opens a record of its own, and the later content-type line
// opens a second one instead of filling the first. TwoEmbeddedOneRecord shows that a surplus
// embedded line opens no record.
INSTANTIATE_TEST_SUITE_P(
    Lines, ContentCases,
    ::testing::Values(
        TContentCase{"Quoted",
                     "\r\nContent-Type: application/pdf; name=\"Report.pdf\"\r\n"
                     "Content-Disposition: attachment; filename=\"Report.pdf\"\r\n"
                     "Attachment Converted: \"C:\\Eudora\\attach\\Report.pdf\"\r\n",
                     {u"application/pdf|Report.pdf|attachment|Report.pdf||C:\\Eudora\\attach\\Report.pdf"_s}},
        // Older versions and the Mac write the path without quotes: the text after the colon.
        TContentCase{"UnquotedPath",
                     "Content-Type: text/plain; name=\"notes.txt\"\r\n"
                     "  attachment converted: Macintosh HD:Eudora Folder:Attachments:notes.txt  \r\n",
                     {u"text/plain|notes.txt||||Macintosh HD:Eudora Folder:Attachments:notes.txt"_s}},
        TContentCase{"OpeningQuoteOnly",
                     "Content-Type: a/b; name=\"n\"\r\nAttachment Converted: \"C:\\x\\y.doc\r\n",
                     {u"a/b|n||||C:\\x\\y.doc"_s}},
        // The k-th embedded line goes to the k-th record; the second has none to go to.
        TContentCase{"TwoEmbeddedOneRecord",
                     "Content-Type: image/png; name=\"<a@b>\"\r\nEmbedded Content: one.png:0.1\r\n"
                     "Embedded Content: two.png:0.2\r\n",
                     {u"image/png|<a@b>|||one.png|"_s}},
        TContentCase{
            "DispositionBeforeAnyRecord",
            "Content-Disposition: inline; filename=\"x.txt\"\r\nAttachment Converted: \"C:\\x.txt\"\r\n"
            "Content-Type: text/plain; name=\"y.txt\"\r\n",
            {u"|||||C:\\x.txt"_s, u"text/plain|y.txt||||"_s}},
        // Eudora's usual form for a plain attachment: the converted line alone, one per file.
        TContentCase{"ConvertedLinesAlone",
                     "\r\nAttachment Converted: \"C:\\Eudora\\attach\\a.doc\"\r\n"
                     "Attachment Converted: \"C:\\Eudora\\attach\\b.xls\"\r\n",
                     {u"|||||C:\\Eudora\\attach\\a.doc"_s, u"|||||C:\\Eudora\\attach\\b.xls"_s}},
        // A line without parameters gives its value and no name, never the whole line.
        TContentCase{"NoParameters",
                     "Content-Type: image/gif\r\nContent-Disposition: inline\r\n",
                     {u"image/gif||inline|||"_s}},
        TContentCase{"UnclosedNameAndEmbeddedWithoutId",
                     "Content-Type: image/png; name=\"logo.png\r\nEmbedded Content: logo.png\r\n",
                     {u"image/png|logo.png|||logo.png|"_s}},
        // A quoted reply is no attachment line.
        TContentCase{"QuotedReply", "> Content-Type: text/plain; name=\"q\"\r\n", {}}),
    [](const ::testing::TestParamInfo<TContentCase> &info) { return std::string(info.param.name); });

// ---- A whole store

QByteArray Message(const QString &subject, const QString &id, const QByteArray &body)
{
    // One mailbox entry: the separator line, the header, a blank line and the body closed by a
    // line break. Sender and date are the same for every message, so only the subject, the id and
    // the body tell them apart. An empty id leaves the Message-Id line out altogether.
    return "From ???@??? Tue Jan 02 03:04:05 2024\r\n"
        + u"Date: Tue, 02 Jan 2024 03:04:05 +0000\r\nFrom: Ann <ann@example.com>\r\nTo: bob@example.org\r\n"
          "Subject: %1\r\n%2MIME-Version: 1.0\r\n\r\n"_s
              .arg(subject, id.isEmpty() ? QString() : u"Message-Id: <"_s + id + u"@example.com>\r\n"_s)
              .toUtf8()
        + body + "\r\n";
}

// The "_ba" literal takes its length from the compiler and so keeps the zero byte; built from a
// plain char pointer, the array would end before it. The zero and 0xff also show whether an
// attachment passes through the job as bytes.
const QByteArray kPdf = "%PDF-1.4 report bytes\x00\x01\x02\xff"_ba;
const QByteArray kJpeg = "\xff\xd8\xff\xe0 photo bytes\x00\x10"_ba;
const QByteArray kNotes = "notes kept in the store";
// This text must occur in no message written below, because the job test searches its results for
// it to show that nothing outside the store was read.
const QByteArray kSecret = "a file outside the store";

// Builds a new store for every test below a home folder of its own, so a test may overwrite or add
// mailboxes without touching the others.
class EudoraStoreTest : public ::testing::Test
{
protected:
    // A failed ASSERT here ends the set-up, and GoogleTest then skips the test body.
    void SetUp() override
    {
        // The place where the source looks by default; the listing test compares it with
        // GetDefaultStorageRoot, so the two have to change together.
        m_store = m_home.Path() + u"/.config/Qualcomm/Eudora"_s;
        m_outside = m_home.Path() + u"/outside"_s;
        m_out = m_home.Path() + u"/out"_s;
        for (const QString &dir :
             QStringList{m_store + u"/Attach"_s, m_store + u"/embedded"_s, m_store + u"/Work.fol/Deep.fol"_s,
                         m_store + u"/Old"_s, m_outside, m_out})
            ASSERT_TRUE(QDir().mkpath(dir));
        // Written on Windows in another case than the message names them.
        LumTest::WriteFileBytes(m_store + u"/Attach/REPORT.pdf"_s, kPdf);
        LumTest::WriteFileBytes(m_store + u"/Attach/notes.txt"_s, kNotes);
        LumTest::WriteFileBytes(m_store + u"/embedded/Photo.JPG"_s, kJpeg);
        LumTest::WriteFileBytes(m_outside + u"/secret.txt"_s, kSecret);
        // The same name as the store's notes.txt but other contents, so the text of the attachment
        // tells which of the two files was read.
        LumTest::WriteFileBytes(m_outside + u"/notes.txt"_s, kSecret);

        // The message asks for "Report.pdf" in "attach" while the disk has "REPORT.pdf" in
        // "Attach". On a file system that tells case apart, the file is found only by a search
        // that ignores it.
        const QByteArray converted
            = (kConvertedHead + kConvertedStart
               + u"\r\n<P>Dear Bob,<BR>\r\nthe report &amp; the figures.</P>\r\n\r\n"_s + kConvertedEnd)
                  .toUtf8()
            + "\r\nContent-Type: application/pdf; name=\"Report.pdf\"\r\n"
              "Content-Disposition: attachment; filename=\"Report.pdf\"\r\n"
              "Attachment Converted: \"C:\\Documents and Settings\\ann\\Application Data\\Qualcomm\\Eudora"
              "\\attach\\Report.pdf\"";
        // The byte 0xe9 is "é" in Windows-1252 and, before a line break, no valid UTF-8. The
        // header names no charset, so the reader has to choose one itself.
        const QByteArray html
            = "<html>\r\n<body>\r\nLook: <img src=\"cid:img001@example\"> caf\xe9\r\n</body>\r\n"
              "</html>\r\nContent-Type: image/jpeg; name=\"<img001@example>\"\r\n"
              "Content-Disposition: inline; filename=\"photo.jpg\"\r\n"
              "Embedded Content: photo.jpg:0.0.1\r\n"_ba;
        // Names a file that exists outside the store, while Attach holds no file called
        // secret.txt. The message must therefore end up without an attachment.
        const QByteArray plain = "Hello Bob,\r\n\r\nJust text.\r\n"
                                 "Content-Type: text/plain; name=\"secret.txt\"\r\nAttachment Converted: \""
            + m_outside.toUtf8() + "/secret.txt\"";
        LumTest::WriteFileBytes(
            m_store + u"/In.mbx"_s,
            Message(u"Report"_s, u"r1"_s, converted) + Message(u"Picture"_s, u"p1"_s, html)
                + Message(u"Report"_s, u"r1"_s, converted) + Message(u"Plain"_s, u"t1"_s, plain));
        // The store's notes.txt, not the one the path names; no file for a name that leaves
        // Embedded.
        const QByteArray outsidePath = "Content-Type: text/plain; name=\"notes.txt\"\r\n"
                                       "Attachment Converted: \""
            + m_outside.toUtf8() + "/notes.txt\"\r\n";
        const QByteArray escape = "<html><body>x</body></html>\r\nContent-Type: image/png; name=\"e\"\r\n"
                                  "Embedded Content: ../../../outside/secret.txt:0.1\r\n";
        // The content-type name has no extension and the path uses colons, so the file name can
        // come only from the part after the last colon.
        const QByteArray mac
            = "Notes from the Mac\r\nContent-Type: text/plain; name=\"notes\"\r\n"
              "Attachment converted: Macintosh HD:Eudora Folder:Attachments Folder:notes.txt";
        const QByteArray alone = "See the notes.\r\n"
                                 "Attachment Converted: \"C:\\Eudora\\attach\\NOTES.txt\"";
        LumTest::WriteFileBytes(m_store + u"/Work.fol/Projects.mbx"_s,
                                Message(u"Outside"_s, u"o1"_s, outsidePath)
                                    + Message(u"Escape"_s, u"e1"_s, escape)
                                    + Message(u"Alone"_s, u"a1"_s, alone));
        // Two .fol levels and an upper-case extension: the listing has to descend through both and
        // accept ".MBX" as a mailbox.
        LumTest::WriteFileBytes(m_store + u"/Work.fol/Deep.fol/Mac.MBX"_s, Message(u"Mac"_s, u"m1"_s, mac));
        // An empty mailbox is still expected in the listing.
        LumTest::WriteFileBytes(m_store + u"/Out.mbx"_s, QByteArray());
        // The folder's name does not end in ".fol", so this message must be neither listed nor
        // counted.
        LumTest::WriteFileBytes(m_store + u"/Old/Stale.mbx"_s, Message(u"Stale"_s, u"s1"_s, "old"));
        LumTest::WriteFileBytes(m_store + u"/descmap.pce"_s, "In.mbx,In,S,N");
        LumTest::WriteFileBytes(m_store + u"/In.toc"_s, "toc");
    }

    // Every folder as "path -> mailbox file below the store's parent" ("-" for none).
    static QStringList Listing(const TLumFoldersTree &tree)
    {
        // Nodes are taken in the tree's own order, each folder before its subfolders, so the
        // expected lists check the order as well as the names.
        QStringList out;
        for (TLumFolderNode *n = tree.GetFirst(); n; n = tree.GetNext(n)) {
            const TLumFolderInfo &info = n->Info();
            out << info.FolderPath + u" -> "_s
                    + (info.FolderFile.isEmpty() ? u"-"_s : info.FolderPathHD + u'\\' + info.FolderFile);
        }
        return out;
    }

    // Every path in SetUp is built from this home. As a member it is constructed before SetUp runs
    // and lasts until the test has ended.
    LumTest::TScopedUserHome m_home;
    LumTest::TScopedTimeZoneBias m_bias{0};
    QString m_store, m_outside, m_out;
};

TEST_F(EudoraStoreTest, TheStoreIsListedWithItsFolderTree)
{
    EXPECT_EQ(TLumSourceMailEudora::GetDefaultStorageRoot(), m_store);
    EXPECT_TRUE(IsEudoraInstalled());
    TLumSourceMailEudora source;
    QStringList seen;
    // Paths are recorded relative to the store, since the home folder's own path is not known
    // beforehand.
    source.OnStatus = [&](TLumActionBase *, const QString &status, const QString &path) {
        seen << status + u' ' + QDir(m_store).relativeFilePath(path);
    };
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    // Folder paths drop the ".mbx" and ".fol" endings while the file column keeps them in their
    // written case. Only the root has no file.
    EXPECT_EQ(Listing(tree),
              (QStringList{u"Eudora -> -"_s, u"Eudora\\In -> Eudora\\In.mbx"_s,
                           u"Eudora\\Out -> Eudora\\Out.mbx"_s, u"Eudora\\Work -> Eudora\\Work.fol"_s,
                           u"Eudora\\Work\\Deep -> Eudora\\Work.fol\\Deep.fol"_s,
                           u"Eudora\\Work\\Deep\\Mac -> Eudora\\Work.fol\\Deep.fol\\Mac.MBX"_s,
                           u"Eudora\\Work\\Projects -> Eudora\\Work.fol\\Projects.mbx"_s}))
        << "Old is no folder; .toc and other files are no mailboxes";
    EXPECT_TRUE(seen.contains(u"Processing Old"_s)) << "every entry is reported";
    EXPECT_TRUE(seen.contains(u"Processing Work.fol/Deep.fol/Mac.MBX"_s));

    ASSERT_TRUE(source.InitializeExtraction());
    // The store folder carries a closing slash after initialization, unlike the default root
    // compared above.
    EXPECT_EQ(source.StoreFolder, m_store + u'/');
    TLumSourceMailEudora custom;
    // With a custom location a folder of blanks counts as none, and one that does not exist is
    // refused as well.
    custom.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    custom.SourceOptions.Folder = u"  "_s;
    EXPECT_FALSE(custom.InitializeExtraction());
    custom.SourceOptions.Folder = m_home.Path() + u"/nowhere"_s;
    EXPECT_FALSE(custom.InitializeExtraction());
}

TEST_F(EudoraStoreTest, AJobWritesEveryMessageRebuiltWithItsFiles)
{
    TLumActionJob job;
    auto *source = dynamic_cast<TLumSourceMailEudora *>(
        job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcEudora)));
    ASSERT_NE(source, nullptr);
    // The folders have to be chosen and the target added before the job starts.
    ASSERT_TRUE(LumTest::ChooseWholeTree(*source));
    auto *target = LumTest::AddEmlTarget(*source, m_out);
    job.StartJob();
    // The files that Plain and Escape name but do not get are not counted as errors.
    EXPECT_EQ(source->Log().ErrorsCount(), 0);
    // The listed mailboxes hold eight messages: four in In, three in Projects and one in Mac. The
    // second Report has the Message-Id of the first, which leaves seven.
    EXPECT_EQ(target->Log().Saved(), 7) << "the repeated Report is handed on once";

    // Each file by its subject, as Python reads it.
    QMap<QString, QJsonArray> parts;
    // The iterator's order is not fixed, so the results are kept by subject and not by position.
    QDirIterator it(m_out, {u"*.eml"_s}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        TLumMailMessage written;
        // The message is loaded with the program's own reader only to learn its subject; the parts
        // checked below come from Python.
        ASSERT_TRUE(written.LoadMIME(file));
        const QJsonObject read = LumTest::ReadMimeWithPython(LumTest::ReadFileBytes(file));
        EXPECT_EQ(read[u"defects"_s].toArray().size(), 0) << file.toStdString();
        parts.insert(written.Headers.Subject, read[u"parts"_s].toArray());
    }
    // A QMap gives its keys sorted, hence the alphabetical list.
    ASSERT_EQ(parts.keys(),
              (QStringList{u"Alone"_s, u"Escape"_s, u"Mac"_s, u"Outside"_s, u"Picture"_s, u"Plain"_s,
                           u"Report"_s}));
    // One line per part: its type, then name and cid when present, then the contents. Text without
    // a file name shows only its type, so message bodies are checked through the text lambda
    // instead.
    auto summary = [&](const QString &subject) {
        QStringList out;
        for (const QJsonValue &v : parts.value(subject)) {
            const QJsonObject p = v.toObject();
            QString line = p[u"type"_s].toString();
            if (!p[u"filename"_s].toString().isEmpty())
                line += u" name="_s + p[u"filename"_s].toString();
            if (!p[u"cid"_s].toString().isEmpty())
                line += u" cid="_s + p[u"cid"_s].toString();
            // Latin-1 maps each byte to one character, so binary contents, zero bytes included,
            // compare exactly as strings.
            if (p.contains(u"bytes"_s))
                line += u" bytes="_s
                    + QString::fromLatin1(QByteArray::fromBase64(p[u"bytes"_s].toString().toLatin1()));
            else if (!p[u"filename"_s].toString().isEmpty())
                line += u" text="_s + p[u"text"_s].toString();
            out << line;
        }
        return out;
    };
    // Gives the first part of the type, or an empty string when there is none, which makes the
    // contains checks fail.
    auto text = [&](const QString &subject, const QString &type) {
        for (const QJsonValue &v : parts.value(subject))
            if (v.toObject()[u"type"_s].toString() == type)
                return v.toObject()[u"text"_s].toString();
        return QString();
    };

    // Converted plain text: the readable text only, the attachment from attach found without case.
    EXPECT_EQ(summary(u"Report"_s),
              (QStringList{u"multipart/mixed"_s, u"text/plain"_s,
                           u"application/pdf name=Report.pdf cid=<Report.pdf> bytes="_s
                               + QString::fromLatin1(kPdf)}));
    const QString report = text(u"Report"_s, u"text/plain"_s);
    // The entity "&amp;" has to arrive as "&", and the check after it makes sure no paragraph tag
    // is left.
    EXPECT_TRUE(report.contains(u"Dear Bob,"_s) && report.contains(u"the report & the figures."_s))
        << report.toStdString();
    EXPECT_FALSE(report.contains(u"<P>"_s));

    // HTML: the HTML part with its 8-bit text read as Windows-1252, the inline image from Embedded.
    EXPECT_EQ(summary(u"Picture"_s),
              (QStringList{u"multipart/related"_s, u"text/html"_s,
                           u"image/jpeg name=photo.jpg cid=<img001@example> bytes="_s
                               + QString::fromLatin1(kJpeg)}));
    EXPECT_TRUE(text(u"Picture"_s, u"text/html"_s).contains(u"<img src=\"cid:img001@example\"> café"_s));

    // Plain text stays whole, attachment lines included; the path outside the store is not read.
    EXPECT_EQ(summary(u"Plain"_s), QStringList{u"text/plain"_s});
    // Line ends are made uniform first, so the comparison does not depend on how they were written
    // or read back.
    const QString plain = text(u"Plain"_s, u"text/plain"_s).replace(u"\r\n"_s, u"\n"_s);
    EXPECT_TRUE(
        plain.startsWith(u"Hello Bob,\n\nJust text.\nContent-Type: text/plain; name=\"secret.txt\"\n"_s))
        << plain.toStdString();

    // A path outside the store names only a file of attach; a name leaving Embedded reads nothing.
    EXPECT_EQ(
        summary(u"Outside"_s),
        (QStringList{u"multipart/mixed"_s, u"text/plain"_s,
                     u"text/plain name=notes.txt cid=<notes.txt> text="_s + QString::fromLatin1(kNotes)}));
    EXPECT_EQ(summary(u"Escape"_s), QStringList{u"text/html"_s});
    // The Mac's unquoted path, by the name after its last colon.
    EXPECT_EQ(summary(u"Mac"_s),
              (QStringList{u"multipart/mixed"_s, u"text/plain"_s,
                           u"text/plain name=notes.txt cid=<notes> text="_s + QString::fromLatin1(kNotes)}))
        << "without a file name of its own, the attachment keeps its file's name";
    // A converted line with no content-type line before it still brings its file.
    EXPECT_EQ(summary(u"Alone"_s), (QStringList{u"multipart/mixed"_s, u"text/plain"_s,
                                                u"application/octet-stream name=notes.txt bytes="_s
                                                    + QString::fromLatin1(kNotes)}));
    // The contents of both outside files are the same text, so one search covers them for every
    // message.
    for (const QString &subject : parts.keys())
        EXPECT_FALSE(summary(subject).join(u' ').contains(QString::fromLatin1(kSecret)))
            << subject.toStdString();
}

TEST_F(EudoraStoreTest, MessagesAreLoadedByKeyFromTheMailboxReadLast)
{
    // Without a Message-ID the ids of two messages of one sender in one second are equal.
    LumTest::WriteFileBytes(m_store + u"/Out.mbx"_s,
                            Message(u"NoId A"_s, QString(), "first")
                                + Message(u"NoId B"_s, QString(), "second"));
    TLumSourceMailEudora source;
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    ASSERT_TRUE(source.InitializeExtraction());
    // No job runs here, so the test sets the connected state itself before it processes a folder.
    source.SetConnected(true);
    QStringList seen;
    source.OnProgress = [&](TLumActionBase *, int, const QString &folder, const QString &subject,
                            TRunningStatus) { seen << folder + u':' + subject; };
    TLumFolderNode *in = tree.SearchFolderPath(u"Eudora\\In"_s);
    ASSERT_NE(in, nullptr);
    source.ProcessFolder(in->Info(), TFolderProcessType::fptLoadHeaders);
    EXPECT_EQ(seen, (QStringList{u"In:Report"_s, u"In:Picture"_s, u"In:Plain"_s}))
        << "the repeated Report is passed over";
    // The count covers all four messages in the file, the repeated one too, although only three
    // were reported.
    EXPECT_EQ(in->Info().MessagesCount, 4);

    TLumMailMessage message;
    // Keys are positions counted from zero: "0" is Report and "1" is Picture. The key "9" below
    // lies past the end and fails.
    ASSERT_TRUE(source.DownloadMessage(u"1"_s, message));
    EXPECT_EQ(message.Headers.Subject, u"Picture"_s);
    EXPECT_EQ(message.Attachments.InlineCount(), 1);
    ASSERT_TRUE(source.DownloadMessage(u"not a number"_s, message));
    EXPECT_EQ(message.Headers.Subject, u"Report"_s) << "a key that is no number reads the first message";
    EXPECT_FALSE(source.DownloadMessage(u"9"_s, message));

    seen.clear();
    // Processing another folder changes the mailbox that keys refer to: "1" was Picture before
    // this call and is "NoId B" after it.
    source.ProcessFolder(tree.SearchFolderPath(u"Eudora\\Out"_s)->Info(), TFolderProcessType::fptLoadHeaders);
    EXPECT_EQ(seen, (QStringList{u"Out:NoId A"_s, u"Out:NoId B"_s})) << "equal ids without a Message-ID";
    ASSERT_TRUE(source.DownloadMessage(u"1"_s, message));
    EXPECT_EQ(message.Headers.Subject, u"NoId B"_s) << "keys now name messages of that folder";
}

TEST_F(EudoraStoreTest, AMailboxCutShortIsReadToItsEnd)
{
    struct
    {
        const char *name;
        // Appended to one complete message, so each case also shows that a damaged end does not
        // harm the message before it.
        QByteArray tail;
        QStringList expected;
    } cases[] = {
        {"InTheHeader",
         "From ???@??? Tue Jan 02 03:04:05 2024\r\nSubject: Cut\r\nFrom: Ann <ann@ex",
         {u"Whole"_s, u"Cut"_s}},
        {"InTheBody",
         Message(u"Cut"_s, u"c1"_s, "<html><body>never ends").chopped(6),
         {u"Whole"_s, u"Cut"_s}},
        // A message without header lines does not load.
        {"RightAfterTheSeparator", "From ???@??? Tue Jan 02 03:04:05 2024", {u"Whole"_s}},
    };
    // The mailbox is overwritten for each case and read by a new source, so nothing of the
    // previous file can remain.
    for (const auto &c : cases) {
        LumTest::WriteFileBytes(m_store + u"/Cut.mbx"_s, Message(u"Whole"_s, u"w1"_s, "all there") + c.tail);
        TLumSourceMailEudora source;
        ASSERT_TRUE(source.InitializeExtraction());
        TLumFoldersTree tree;
        ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
        source.SetConnected(true);
        // DownloadMessage reads from the folder processed last, so this call has to come before
        // the loop below.
        source.ProcessFolder(tree.SearchFolderPath(u"Eudora\\Cut"_s)->Info(),
                             TFolderProcessType::fptLoadHeaders);
        QStringList subjects;
        TLumMailMessage message;
        // The loop relies on DownloadMessage returning false for the first key that gives no
        // message. In the last case that is key 1, a separator with no header after it. For
        // InTheBody, chopping 6 bytes removes the final line break and the word "ends", and the
        // message still loads.
        for (int i = 0; source.DownloadMessage(QString::number(i), message); ++i)
            subjects << message.Headers.Subject;
        EXPECT_EQ(subjects, c.expected) << c.name;
    }
}

TEST_F(EudoraStoreTest, ABodyOfSeveralMegabytesWithoutItsClosingTagIsPlainText)
{
    QByteArray big = "<HTML>\r\n<BODY>\r\n";
    for (int i = 0; i < 100000; ++i)
        big += "a line of a long message whose document is never closed\r\n";
    // Only the name notes.txt matters here: the path's folder does not exist, and the file comes
    // from the store's Attach folder.
    big += "Content-Type: text/plain; name=\"notes.txt\"\r\nAttachment Converted: \"C:\\x\\notes.txt\"";
    LumTest::WriteFileBytes(m_store + u"/Big.mbx"_s, Message(u"Big"_s, u"b1"_s, big));
    TLumSourceMailEudora source;
    ASSERT_TRUE(source.InitializeExtraction());
    TLumFoldersTree tree;
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    TLumFolderNode *node = tree.SearchFolderPath(u"Eudora\\Big"_s);
    ASSERT_NE(node, nullptr);
    source.SetConnected(true);
    source.ProcessFolder(node->Info(), TFolderProcessType::fptLoadHeaders);
    TLumMailMessage message;
    ASSERT_TRUE(source.DownloadMessage(u"0"_s, message));
    EXPECT_TRUE(message.HtmlPart.isEmpty());
    // Two opening lines, 100000 filler lines and two attachment lines make 100004, so the
    // attachment lines stay in the text. The line break that Message adds at the end gives no
    // further line.
    ASSERT_EQ(message.TextPart.size(), 100004);
    EXPECT_EQ(message.TextPart.first(), u"<HTML>"_s);
    EXPECT_EQ(message.Attachments.AttachCount(), 1) << "its attachment lines are still read";
}

} // namespace
