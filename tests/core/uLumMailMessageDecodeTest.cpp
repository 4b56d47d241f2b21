/*
 * Loads mail messages from fixture files and literal bytes and checks what the decoder made of
 * them: headers, text and HTML bodies, attachments and reported problems. One set of fixtures is
 * measured against Python's email package, both as loaded and after EncodeMIMEMessage has written
 * the message anew; other messages are loaded back by the decoder itself or held against fixed
 * expectations. The S/MIME tests first make their keys and messages with the openssl tool. Tests
 * based on MailMessageDecodeTest get one message object each, and several load into it repeatedly,
 * so a load has to replace the results of the one before.
 */
#include "uLumMailMessage.h"

#include "LumCertificateStore.h"
#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "uLumAnsi.h"
#include "uLumSubsFileNames.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QString MimeFixture(const QString &name)
{
    return LumTest::FixturePath(u"mime/"_s + name);
}

// Line breaks and trailing blank lines differ between readers; the words must not.
QString Normalized(QString text)
{
    // CRLF is replaced first, so that "a\r\nb" and "a\nb" compare equal; a lone CR inside the text
    // stays. The loop below then takes trailing white space of any kind, not just line breaks:
    // "a\n \n" becomes "a", and text made of white space alone becomes empty.
    text.replace(u"\r\n"_s, u"\n"_s);
    // The test for emptiness has to come before back(), which needs at least one character.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// Brings a body's line list into the same form as Python's text, so the two can be compared
// directly. An empty list and a list of empty lines both give an empty string, so a test that
// cares about trailing lines has to compare the list itself.
QString Joined(const QStringList &lines)
{
    return Normalized(lines.join(u'\n'));
}

// Keeps the list order and any duplicates, so comparing the result with the expected names finds a
// missing, extra or reordered attachment in one check.
QStringList Names(const TLumAttachmentsList &list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.Attachments(i).FileName;
    return names;
}

// Gives null when the list has no such name, so callers assert on the result before they use it.
// The pointer refers to an entry of the message's list: fetch it again after another load.
const TLumAttachment *Find(const TLumAttachmentsList &list, const QString &name)
{
    const int i = list.IndexOf(name);
    return i < 0 ? nullptr : &list.Attachments(i);
}

// Python's email package with its modern policy reads the same file: an outside reader of the
// structure, the bodies, the names and the bytes.
const QString kPythonReader = uR"(
import json, sys, base64, email
from email import policy
path = json.load(open(sys.argv[1]))[0]
msg = email.message_from_binary_file(open(path, 'rb'), policy=policy.default)
plain = msg.get_body(('plain',))
html = msg.get_body(('html',))
def leaves(part):
    if part.get_content_maintype() == 'multipart':
        for child in part.iter_parts():
            yield from leaves(child)
    else:
        yield part
attachments = []
for part in leaves(msg):
    if part is plain or part is html:
        continue
    item = {'name': part.get_filename(), 'type': part.get_content_type()}
    if part.get_content_type() == 'message/rfc822':
        item['subject'] = part.get_payload(0)['subject']
    else:
        item['data'] = base64.b64encode(part.get_payload(decode=True) or b'').decode()
    attachments.append(item)
sender = msg['from'].addresses[0]
print(json.dumps({
    'subject': str(msg['subject']),
    'from': sender.addr_spec,
    'fromName': sender.display_name,
    'to': [a.addr_spec for a in msg['to'].addresses],
    'text': plain.get_content() if plain is not None else None,
    'html': html.get_content() if html is not None else None,
    'attachments': attachments,
}))
)"_s;

// gtest builds a new fixture object for every test and every parameter, so nothing decoded in one
// test reaches the next. Within a single test the message is shared by all loads.
class MailMessageDecodeTest : public testing::Test
{
protected:
    // Member initialisers run before this body, so m_message already points to a message here.
    MailMessageDecodeTest()
    {
        // Image links and words belong to another unit; these tests look at decoding alone.
        m_message->DecodeOptions = {};
    }

    TLumMailMessage &Message() { return *m_message; }

    // Declared before m_message, so it is constructed first and destroyed last: the message lives
    // wholly within its lifetime.
    LumTest::TScopedUserHome m_home;
    std::unique_ptr<TLumMailMessage> m_message = std::make_unique<TLumMailMessage>();
};

// ---- The decoded model against Python's reading of the same message

class MailMessagePythonTest : public MailMessageDecodeTest, public testing::WithParamInterface<const char *>
{};

// Both sides read the same file on their own, and the comparison goes from the header fields over
// the bodies to the attachments. The attachments are compared by position: kPythonReader walks the
// parts depth first and leaves out the two it chose as bodies, so our list has to follow the order
// of the parts in the message.
TEST_P(MailMessagePythonTest, SameFieldsBodiesAndAttachments)
{
    const QString path = MimeFixture(QString::fromLatin1(GetParam()));
    TLumMailMessage &m = Message();
    ASSERT_TRUE(m.LoadMIME(path));
    const QJsonObject py = LumTest::RunPythonPeer(kPythonReader, path).toObject();
    // A missing key reads as an empty string, so an empty object would compare as a message with
    // empty fields. Stopping here gives the real cause instead.
    ASSERT_FALSE(py.isEmpty());

    EXPECT_EQ(m.Headers.Subject, py[u"subject"].toString());
    EXPECT_EQ(m.Headers.From.Address(), py[u"from"].toString());
    EXPECT_EQ(m.Headers.From.Name(), py[u"fromName"].toString());
    QStringList to;
    for (int i = 0; i < m.Headers.ToList.Count(); ++i)
        to << m.Headers.ToList.Items(i).Address();
    QStringList pyTo;
    for (const QJsonValue &v : py[u"to"].toArray())
        pyTo << v.toString();
    EXPECT_EQ(to, pyTo);

    // Python's None for a body that is not there arrives as JSON null, and toString() turns that
    // into an empty string. It therefore equals our empty line list, and a message without HTML
    // needs no case of its own.
    EXPECT_EQ(Joined(m.TextPart), Normalized(py[u"text"].toString()));
    EXPECT_EQ(Joined(m.HtmlPart), Normalized(py[u"html"].toString()));

    const QJsonArray attachments = py[u"attachments"].toArray();
    // Has to be fatal: the loop below uses our index on Python's array too. The names are printed
    // because they tell at once which part was lost or added.
    ASSERT_EQ(m.Attachments.Count(), attachments.size()) << Names(m.Attachments).join(u", "_s).toStdString();
    for (int i = 0; i < m.Attachments.Count(); ++i) {
        const TLumAttachment &ours = m.Attachments.Attachments(i);
        const QJsonObject theirs = attachments[i].toObject();
        SCOPED_TRACE(ours.FileName.toStdString());
        EXPECT_EQ(ours.ContentType, theirs[u"type"].toString());
        // For an attached message the reader sends the inner subject and no "data", so there are
        // no bytes to compare. Our bytes are decoded once more instead, and the subject found in
        // them must be the one Python saw.
        if (theirs[u"type"].toString() == u"message/rfc822") {
            // The attached message reads back as the message Python found there.
            TLumMailMessage inner;
            // The fixture clears the options of its own message only; this one needs the same.
            inner.DecodeOptions = {};
            ASSERT_TRUE(inner.LoadMIMEFromBytes(ours.AttachStream));
            EXPECT_EQ(inner.Headers.Subject, theirs[u"subject"].toString());
            // The expected name is the part's own file name, else the inner subject with ".eml",
            // else "message.txt" when the inner message has no subject either. A subject "Inner:
            // Q2 report" thus leads to "Inner_ Q2 report.eml" once the characters unfit for a file
            // name are replaced.
            const QString expected = theirs[u"name"].isString() ? theirs[u"name"].toString()
                : theirs[u"subject"].isString()                 ? theirs[u"subject"].toString() + u".eml"_s
                                                                : u"message.txt"_s;
            EXPECT_EQ(ours.FileName, ReplaceInvalidCharactersFilename(expected));
            continue;
        }
        // The reader wraps the decoded bytes in base64 because JSON cannot carry raw bytes.
        // Undoing that compares content with content, whatever transfer encoding the message used.
        EXPECT_EQ(ours.AttachStream, QByteArray::fromBase64(theirs[u"data"].toString().toLatin1()));
        // A part that names no file gives null here, and the name we make up for it has no
        // counterpart in Python's reading.
        if (theirs[u"name"].isString()) {
            EXPECT_EQ(ours.FileName, ReplaceInvalidCharactersFilename(theirs[u"name"].toString()));
        }
    }
    EXPECT_TRUE(m.DecodeErrors.isEmpty()) << m.DecodeErrors.join(u'\n').toStdString();
}

// Saved again as EML (encoded anew, not copied), the message reads in Python as the original
// does: the same fields, bodies, attachment names and bytes, the same embedded messages.
TEST_P(MailMessagePythonTest, SavedAsEmlReadsAsTheOriginal)
{
    const QString original = MimeFixture(QString::fromLatin1(GetParam()));
    TLumMailMessage &m = Message();
    ASSERT_TRUE(m.LoadMIME(original));
    // Fills OutputLines, which the loop below writes out. The lines carry no line breaks of their
    // own, so CRLF is added to each.
    m.EncodeMIMEMessage(false);
    QTemporaryDir dir;
    const QString saved = dir.filePath(u"saved.eml"_s);
    QFile out(saved);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (const QString &line : std::as_const(m.OutputLines))
        out.write(ToAnsi(line) + "\r\n");
    // QFile buffers what is written, so the file has to be closed before another process reads it.
    out.close();

    // Python reads both files, and our decoder takes no part in the comparison. A mistake made
    // alike in encoding and decoding would cancel itself out if we read our own output back.
    const QJsonObject before = LumTest::RunPythonPeer(kPythonReader, original).toObject();
    const QJsonObject after = LumTest::RunPythonPeer(kPythonReader, saved).toObject();
    ASSERT_FALSE(before.isEmpty());
    ASSERT_FALSE(after.isEmpty());
    for (const char *field : {"subject", "from", "fromName", "to"})
        EXPECT_EQ(after[QLatin1String(field)], before[QLatin1String(field)]) << field;
    EXPECT_EQ(Normalized(after[u"text"].toString()), Normalized(before[u"text"].toString()));
    EXPECT_EQ(Normalized(after[u"html"].toString()), Normalized(before[u"html"].toString()));

    const QJsonArray was = before[u"attachments"].toArray();
    const QJsonArray is = after[u"attachments"].toArray();
    // Fatal because both arrays are indexed by the same counter below.
    ASSERT_EQ(is.size(), was.size());
    for (qsizetype i = 0; i < was.size(); ++i) {
        const QJsonObject a = was[i].toObject();
        const QJsonObject b = is[i].toObject();
        SCOPED_TRACE(a[u"name"].toString().toStdString());
        // An item has either "data" or, for an attached message, "subject". The key missing on
        // both sides gives two undefined values, which are equal, so the three checks fit both
        // kinds of item.
        EXPECT_EQ(b[u"type"], a[u"type"]);
        EXPECT_EQ(b[u"data"], a[u"data"]);
        EXPECT_EQ(b[u"subject"], a[u"subject"]);
        // Loading already cleaned the name, so the saved message carries the cleaned form and the
        // original's name has to be cleaned before comparing. A part without a name in the
        // original is not compared, since it may have been given one on loading.
        if (a[u"name"].isString()) {
            EXPECT_EQ(b[u"name"].toString(), ReplaceInvalidCharactersFilename(a[u"name"].toString()));
        }
    }
}

// Messages whose original Python reads otherwise than we do (a uuencoded file taken out of the
// text, broken parts kept as they came): what we save holds what we loaded, and reads back the same.
TEST_F(MailMessageDecodeTest, SavedAsEmlKeepsWhatWasLoadedFromBrokenMessages)
{
    // Each file goes through load, encode and load again, with the first load as the measure.
    // Python is asked only whether the saved bytes are well formed, not what they contain.
    for (const char *file : {"uuencoded-in-text.eml", "bad-base64.eml", "header-only.eml", "missing-closing-boundary.eml",
                             "unknown-charset.eml", "invalid-utf8.eml"}) {
        SCOPED_TRACE(file);
        TLumMailMessage &m = Message();
        ASSERT_TRUE(m.LoadMIME(MimeFixture(QString::fromLatin1(file))));
        m.EncodeMIMEMessage(false);
        QByteArray saved;
        for (const QString &line : std::as_const(m.OutputLines))
            saved += ToAnsi(line) + "\r\n";

        // A fresh object with the same cleared options, so that a difference can only come from
        // the saved bytes and not from the way they were decoded.
        TLumMailMessage back;
        back.DecodeOptions = {};
        ASSERT_TRUE(back.LoadMIMEFromBytes(saved));
        EXPECT_EQ(back.Headers.Subject, m.Headers.Subject);
        EXPECT_EQ(Joined(back.TextPart), Joined(m.TextPart));
        EXPECT_EQ(Joined(back.HtmlPart), Joined(m.HtmlPart));
        // Fatal because the loop below uses the count of m to index the attachments of back.
        ASSERT_EQ(Names(back.Attachments), Names(m.Attachments));
        for (int i = 0; i < m.Attachments.Count(); ++i)
            EXPECT_EQ(back.Attachments.Attachments(i).AttachStream, m.Attachments.Attachments(i).AttachStream);
        // The problems belong to the original alone. Loading bad-base64.eml reports two of them,
        // for example, but what was kept is then encoded properly, so the second load must report
        // none.
        EXPECT_TRUE(back.DecodeErrors.isEmpty()) << back.DecodeErrors.join(u'\n').toStdString();

        QTemporaryDir dir;
        const QString path = dir.filePath(u"saved.eml"_s);
        LumTest::WriteFileBytes(path, saved);
        // Python's parser does not fail on a malformed message but records defects on the part
        // concerned. walk() visits the message and every part below it, so one list of class names
        // covers the whole structure.
        const QJsonArray defects = LumTest::RunPythonPeer(uR"(
import json, sys, email
from email import policy
msg = email.message_from_binary_file(open(json.load(open(sys.argv[1]))[0], 'rb'), policy=policy.default)
print(json.dumps([type(d).__name__ for p in msg.walk() for d in p.defects]))
)"_s, path).toArray();
        EXPECT_TRUE(defects.isEmpty()) << "Python finds defects in what we saved";
    }
}

// Both tests of MailMessagePythonTest run for every file here. A file added to the list needs a To
// header and a From header with at least one address, because kPythonReader uses both without
// checking. It must also load without reported problems.
INSTANTIATE_TEST_SUITE_P(
    Messages, MailMessagePythonTest,
    testing::Values("alternative-in-mixed.eml", "related-cid-images.eml", "attached-text-files.eml",
                    "encoded-words.eml", "nested-rfc822.eml", "missing-closing-boundary.eml",
                    "charset-iso-2022-jp.eml", "charset-shift_jis.eml", "charset-gb2312.eml", "charset-gbk.eml",
                    "charset-big5.eml", "charset-euc-kr.eml", "charset-windows-1255.eml",
                    "charset-iso-8859-8.eml", "charset-windows-1256.eml", "charset-koi8-r.eml",
                    "charset-windows-1252.eml", "charset-iso-8859-2.eml", "charset-utf-8.eml"),
    [](const testing::TestParamInfo<const char *> &info) {
        // gtest does not accept dots or hyphens in a test name, so they become underscores:
        // "charset-koi8-r.eml" runs as "charset_koi8_r_eml". Two files must not end up with the
        // same name.
        std::string name = info.param;
        // The cast matters where char is signed: isalnum is undefined for negative values other
        // than EOF.
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// ---- What a reader sees, including the messages that once lost mail

struct TSeen
{
    const char *file;
    // UTF-8 words the body must contain. An empty string does not mean "anything": it demands that
    // the body is empty. A null pointer is not allowed, as the test reads the first character.
    const char *textHas;
    const char *htmlHas;
    // The full list of names in order, as they stand after cleaning.
    QStringList attachments;
    // How many problems the decoder must report.
    int errors;
};

class MailMessageSeenTest : public MailMessageDecodeTest, public testing::WithParamInterface<TSeen>
{};

TEST_P(MailMessageSeenTest, BodiesAttachmentsAndReportedProblems)
{
    const TSeen &row = GetParam();
    TLumMailMessage &m = Message();
    ASSERT_TRUE(m.LoadMIME(MimeFixture(QString::fromLatin1(row.file))));
    // An empty expectation is a check in itself. For attached-text-files.eml the empty htmlHas
    // makes sure that page.html did not become the HTML body.
    if (*row.textHas)
        EXPECT_TRUE(Joined(m.TextPart).contains(QString::fromUtf8(row.textHas))) << Joined(m.TextPart).toStdString();
    else
        EXPECT_TRUE(m.TextPart.isEmpty()) << Joined(m.TextPart).toStdString();
    if (*row.htmlHas)
        EXPECT_TRUE(Joined(m.HtmlPart).contains(QString::fromUtf8(row.htmlHas))) << Joined(m.HtmlPart).toStdString();
    else
        EXPECT_TRUE(m.HtmlPart.isEmpty()) << Joined(m.HtmlPart).toStdString();
    EXPECT_EQ(Names(m.Attachments), row.attachments);
    // Only the number of problems is fixed, not their wording; the texts are printed when the
    // number is wrong.
    EXPECT_EQ(m.DecodeErrors.size(), row.errors) << m.DecodeErrors.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MailMessageSeenTest,
    testing::Values(
        // An attached .txt or .html file never takes the body's place.
        TSeen{"attached-text-files.eml", "The message's own words.", "", {u"notes.txt"_s, u"page.html"_s}, 0},
        // Inline images and files without a Content-Disposition are kept.
        TSeen{"related-cid-images.eml", "Our logo is shown", "cid:logo@example.com", {u"png"_s, u"data.bin"_s}, 0},
        TSeen{"alternative-in-mixed.eml", "Café at ten?", "Café at ten?", {u"figures.pdf"_s}, 0},
        // RFC 2231 and RFC 2047 names decoded, then made safe for a folder.
        TSeen{"encoded-words.eml",
              "Anbei die Preise.",
              "",
              {u"€ Preise 2024.csv"_s, u"привет.txt"_s, u".._.._etc_passwd_x"_s},
              0},
        TSeen{"nested-rfc822.eml", "See the forwarded message.", "", {u"Inner report_ Q2.eml"_s, u"message.txt"_s}, 0},
        // The uuencoded file becomes an attachment and leaves the text.
        TSeen{"uuencoded-in-text.eml", "Here is the report.", "", {u"REPORT.BIN"_s}, 0},
        TSeen{"missing-closing-boundary.eml", "The body survives.", "", {u"tail.bin"_s}, 0},
        // Undecodable parts are kept as they stand, and said so.
        TSeen{"bad-base64.eml", "Body text.", "", {u"broken.bin"_s, u"odd.txt"_s}, 2},
        TSeen{"header-only.eml", "", "", {}, 0},
        TSeen{"not-mime.txt", "Just a note, with no header at all.", "", {}, 1},
        TSeen{"unknown-charset.eml", "Déjà vu in the café.", "", {}, 1},
        TSeen{"invalid-utf8.eml", "Straße ét", "", {}, 1}),
    [](const testing::TestParamInfo<TSeen> &info) {
        std::string name = info.param.file;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// Looks at bytes and exact lines that the table above does not cover. All loads go into the same
// message, so the pointers found after one load are not used after the next.
TEST_F(MailMessageDecodeTest, KeptContentOfBrokenPartsAndFoundFiles)
{
    TLumMailMessage &m = Message();
    ASSERT_TRUE(m.LoadMIME(MimeFixture(u"bad-base64.eml"_s)));
    const TLumAttachment *broken = Find(m.Attachments, u"broken.bin"_s);
    ASSERT_TRUE(broken);
    // What could not be decoded is kept as the characters that stood in the part. Trimming leaves
    // the line break at its end out of the comparison.
    EXPECT_EQ(broken->AttachStream.trimmed(), QByteArray("SGVsbG8h!!not*base64**")) << "the undecoded text";
    const TLumAttachment *odd = Find(m.Attachments, u"odd.txt"_s);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->AttachStream.trimmed(), QByteArray("Kept as it stands."));

    ASSERT_TRUE(m.LoadMIME(MimeFixture(u"uuencoded-in-text.eml"_s)));
    ASSERT_EQ(m.Attachments.Count(), 1);
    // The length is given because the content holds a zero byte: 14 bytes before it, the three
    // bytes 0, 1 and 2, and 12 after them make 29. Without it the array would end at the zero byte
    // and hold 14.
    EXPECT_EQ(m.Attachments.Attachments(0).AttachStream, QByteArray("PNG-ish bytes \x00\x01\x02 for a logo\n", 29));
    // The file's lines must be gone from the text while the words around them stay; one check
    // without the other would miss half of that.
    EXPECT_FALSE(Joined(m.TextPart).contains(u"begin 644"_s));
    EXPECT_TRUE(Joined(m.TextPart).contains(u"Regards,"_s));

    ASSERT_TRUE(m.LoadMIME(MimeFixture(u"related-cid-images.eml"_s)));
    const TLumAttachment *image = Find(m.Attachments, u"png"_s);
    ASSERT_TRUE(image);
    // The ID comes without angle brackets, in the form a "cid:" link in the HTML body uses.
    EXPECT_EQ(image->ContentID(), u"logo@example.com"_s);

    ASSERT_TRUE(m.LoadMIME(MimeFixture(u"header-only.eml"_s)));
    EXPECT_EQ(m.Headers.Subject, u"Only headers here"_s);
    // A message without a body counts as loaded, so an empty TextPart does not mean that loading
    // failed.
    EXPECT_TRUE(m.IsLoaded());

    ASSERT_TRUE(m.LoadMIME(MimeFixture(u"not-mime.txt"_s)));
    // The list is compared as it is, without Joined, to show that the first line was not taken for
    // a header and that no empty line was added at the end. The extra parentheses keep the macro
    // from splitting its argument at the comma in the braces.
    EXPECT_EQ(m.TextPart, (QStringList{u"Just a note, with no header at all."_s, u"Second line: café."_s}));
}

// ---- Raw messages whose content was once lost or changed

struct TRawRow
{
    const char *name;
    // The whole message with its header, whose subject has to be "Raw" because the test checks it.
    // A plain literal ends at its first zero byte, so content with such a byte needs an explicit
    // length.
    QByteArray raw;
    // The whole text body, lines joined by "\n".
    QString text;
    // Names and bytes, in order.
    QList<std::pair<QString, QByteArray>> attachments;
    int errors;
    // Lines that stay header lines (and go into a store's transport headers).
    int headerLines;
};

class MailMessageRawTest : public MailMessageDecodeTest, public testing::WithParamInterface<TRawRow>
{};

TEST_P(MailMessageRawTest, BodyAttachmentsAndReportedProblems)
{
    const TRawRow &row = GetParam();
    TLumMailMessage &m = Message();
    ASSERT_TRUE(m.LoadMIMEFromBytes(row.raw));
    EXPECT_EQ(m.Headers.Subject, u"Raw"_s);
    EXPECT_EQ(Joined(m.TextPart), row.text);
    // Names and bytes are gathered in pairs so that a single comparison covers number, order,
    // names and content.
    QList<std::pair<QString, QByteArray>> attachments;
    for (int i = 0; i < m.Attachments.Count(); ++i)
        attachments.append(
            {m.Attachments.Attachments(i).FileName, m.Attachments.Attachments(i).AttachStream});
    EXPECT_EQ(attachments, row.attachments);
    EXPECT_EQ(m.DecodeErrors.size(), row.errors) << m.DecodeErrors.join(u'\n').toStdString();
    // Shows where the header was taken to end. In HeaderBlockWithoutEmptyLine the count is 2:
    // "Hello body" has no colon after a field name and starts the body.
    EXPECT_EQ(m.Headers.Lines.size(), row.headerLines) << m.Headers.Lines.join(u'\n').toStdString();
}

// Three header lines without the closing empty line, so that a row can add its own and then has to
// end the header itself. They count towards headerLines: one more Content-Type line makes 4, and a
// Content-Disposition after it makes 5.
const QByteArray kRawHeader = "From: a@example.com\r\nSubject: Raw\r\nMIME-Version: 1.0\r\n";

// The line break before a boundary belongs to the boundary, so "More.\r\n--b--" gives the bytes
// "More.", while a message with a single part keeps its final CRLF. In the rows without padding,
// "aGVsbG8" is a group of four for three bytes and a rest of three for two, together "hello";
// "aGVs" and "bA" give three bytes and one, "hell", across the line break.
INSTANTIATE_TEST_SUITE_P(
    Messages, MailMessageRawTest,
    testing::Values(
        // An inline text part is the body even when it carries a name, which it keeps as a file.
        TRawRow{"InlineNamedTextIsTheBody",
                kRawHeader
                    + "Content-Type: text/plain; charset=us-ascii\r\n"
                      "Content-Disposition: inline; filename=\"note.txt\"\r\n\r\nHello from the note.\r\n",
                u"Hello from the note."_s,
                {{u"note.txt"_s, "Hello from the note.\r\n"}},
                0,
                5},
        // Only the first text leaf is the body; a second one marked inline stays a file.
        TRawRow{"SecondInlineNamedTextStaysAFile",
                kRawHeader
                    + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                      "--b\r\nContent-Type: text/plain\r\n\r\nThe body.\r\n"
                      "--b\r\nContent-Type: text/plain\r\nContent-Disposition: inline; "
                      "filename=\"more.txt\"\r\n\r\n"
                      "More.\r\n--b--\r\n",
                u"The body."_s,
                {{u"more.txt"_s, "More."}},
                0,
                4},
        // RFC 2045 5.2: a type without subtype is read as plain ASCII text.
        TRawRow{"TypeWithoutSubtypeIsPlainText",
                kRawHeader + "Content-Type: text\r\n\r\nHello as text.\r\n",
                u"Hello as text."_s,
                {},
                0,
                4},
        TRawRow{"TypeWithoutSubtypeInAMultipart",
                kRawHeader
                    + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                      "--b\r\nContent-Type: text; charset=\"us-ascii\"\r\n\r\nTyped badly.\r\n--b--\r\n",
                u"Typed badly."_s,
                {},
                0,
                4},
        // The lines after the last header are the body, and the missing empty line is reported.
        TRawRow{"HeaderBlockWithoutEmptyLine",
                "From: a@example.com\r\nSubject: Raw\r\nHello body\r\nline 2\r\n\r\nparagraph 2\r\n",
                u"Hello body\nline 2\n\nparagraph 2"_s,
                {},
                1,
                2},
        // A multipart whose boundary is missing, never used or cut keeps its content as the body.
        TRawRow{"MultipartWithoutBoundary",
                kRawHeader + "Content-Type: multipart/mixed\r\n\r\nHello body\r\nline 2\r\n",
                u"Hello body\nline 2"_s,
                {},
                1,
                4},
        TRawRow{"MultipartBoundaryNeverUsed",
                kRawHeader
                    + "Content-Type: multipart/report; report-type=delivery-status; boundary=\"zzz\"\r\n\r\n"
                      "Delivery to the following recipient failed permanently:\r\n\r\n    b@example.org\r\n",
                u"Delivery to the following recipient failed permanently:\n\n    b@example.org"_s,
                {},
                1,
                4},
        TRawRow{"MultipartBoundaryCut",
                kRawHeader
                    + "Content-Type: multipart/mixed; boundary=\"zzz\"\r\n\r\n"
                      "--zz\r\nContent-Type: text/plain\r\n\r\nHello body\r\n",
                u"--zz\nContent-Type: text/plain\n\nHello body"_s,
                {},
                1,
                4},
        // Content that is no text goes to a file, and so does text once the body is taken.
        TRawRow{"MultipartWithoutBoundaryHoldingBinary",
                kRawHeader + "Content-Type: multipart/mixed\r\n\r\nGIF89a\x01\x02\x03\x04\r\n",
                QString(),
                {{u"octet-stream"_s, "GIF89a\x01\x02\x03\x04\n"}},
                1,
                4},
        TRawRow{"UnsplitMultipartAfterTheBody",
                kRawHeader
                    + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                      "--b\r\nContent-Type: text/plain\r\n\r\nThe body.\r\n"
                      "--b\r\nContent-Type: multipart/alternative\r\n\r\nInner text.\r\n--b--\r\n",
                u"The body."_s,
                {{u"report.txt"_s, "Inner text."}},
                1,
                4},
        // Base64 without its final padding still gives its last one or two bytes.
        TRawRow{"Base64WithoutPadding",
                kRawHeader
                    + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                      "--b\r\nContent-Type: text/plain\r\n\r\nBody.\r\n"
                      "--b\r\nContent-Type: application/octet-stream; name=\"five.bin\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8\r\n"
                      "--b\r\nContent-Type: application/octet-stream; name=\"four.bin\"\r\n"
                      "Content-Transfer-Encoding: base64\r\n\r\naGVs\r\nbA\r\n--b--\r\n",
                u"Body."_s,
                {{u"five.bin"_s, "hello"}, {u"four.bin"_s, "hell"}},
                0,
                4}),
    [](const testing::TestParamInfo<TRawRow> &info) { return std::string(info.param.name); });

// ---- The sender's country

TEST_F(MailMessageDecodeTest, CountryFromTheFirstPublicRelay)
{
    TLumMailMessage &m = Message();
    LumTest::WriteFileBytes(m.CommonSettingsFolder + u"IpToCountry.csv"_s,
                            "\"2887778304\",\"2887778559\",\"arin\",\"1\",\"US\",\"USA\",\"United States\"\r\n"
                            "\"1681915904\",\"1686110207\",\"iana\",\"1\",\"ZX\",\"ZXX\",\"Shared\"\r\n");
    // Replaces the empty options set by the fixture, as no country would be looked up otherwise.
    m.DecodeOptions = {TDecodeOption::doDecodeCountry};
    const auto received = [](const char *host, const char *ip) {
        return u"Received: from %1 (%1 [%2]) by mx.example.org; Tue, 5 Mar 2024 10:00:00 +0000\r\n"_s.arg(
            QString::fromLatin1(host), QString::fromLatin1(ip));
    };
    struct
    {
        QString trail; // top line first
        QString senderIP;
        QString countryName;
    } rows[] = {
        // 172.32/16 lies outside 172.16/12: a public relay.
        {received("relay.example.net", "172.32.0.9") + received("inside.lan", "10.0.0.5"),
         u"172.32.0.9 (relay.example.net)"_s, u"United States"_s},
        {received("edge.example.net", "172.32.0.9") + received("b.lan", "172.31.255.255")
             + received("a.lan", "192.168.1.1"),
         u"172.32.0.9 (edge.example.net)"_s, u"United States"_s},
        {received("only.lan", "172.20.1.1"), QString(), QString()},
        {received("d", "0.1.2.3") + received("c", "127.0.0.2") + received("b", "169.254.1.1")
             + received("a", "100.64.3.3"),
         QString(), QString()},
    };
    // The rows without a country come after rows that set one, so they also show that a load
    // clears the sender's address and country left by the message before.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.trail.toStdString());
        ASSERT_TRUE(m.LoadMIMEFromString(row.trail + u"From: a@example.com\r\nSubject: c\r\n\r\nbody\r\n"_s));
        EXPECT_EQ(m.SenderIP, row.senderIP);
        EXPECT_EQ(m.CountryName, row.countryName);
        // The code is checked only for being there exactly when the name is.
        EXPECT_EQ(m.CountryCode.isEmpty(), row.countryName.isEmpty());
    }
}

// ---- S/MIME

class MailMessageSMimeTest : public MailMessageDecodeTest
{
protected:
    // Makes two identities, "right" and "wrong", and one inner message that is encrypted for
    // "right" and signed by "right". This is done in SetUp and not in a constructor because the
    // ASSERT macros leave with a plain return, which a constructor does not allow.
    void SetUp() override
    {
        m_openssl = LumTest::RequireTool(u"openssl"_s);
        ASSERT_FALSE(m_openssl.isEmpty());
        ASSERT_TRUE(m_dir.isValid());
        MakeIdentity(u"right"_s, u"Decode Right"_s);
        MakeIdentity(u"wrong"_s, u"Decode Wrong"_s);
        // The inner message has no From or Subject; those come from the openssl options below and
        // belong to the outer message, which lets the tests tell the two headers apart. \xC3\xBC
        // is "ü" in UTF-8, and "AAECAw==" stands for the bytes 0, 1, 2 and 3.
        LumTest::WriteFileBytes(Path(u"inner.eml"_s),
                                "Content-Type: multipart/mixed; boundary=\"s\"\r\n\r\n"
                                "--s\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe secret body \xC3\xBC.\r\n"
                                "--s\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Disposition: attachment; filename=\"plan.bin\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--s--\r\n");
        // The certificate named last is the only recipient, so only right.key can open the
        // message.
        OpenSsl({u"smime"_s, u"-encrypt"_s, u"-aes256"_s, u"-in"_s, Path(u"inner.eml"_s), u"-out"_s,
                 Path(u"encrypted.eml"_s), u"-from"_s, u"alice@example.com"_s, u"-to"_s, u"bob@example.org"_s,
                 u"-subject"_s, u"Encrypted hello"_s, Path(u"right.crt"_s)});
        // Without -nodetach the content stays readable and the signature follows as a part of its
        // own. The test of the signed message depends on this form.
        OpenSsl({u"smime"_s, u"-sign"_s, u"-in"_s, Path(u"inner.eml"_s), u"-out"_s, Path(u"signed.eml"_s),
                 u"-signer"_s, Path(u"right.crt"_s), u"-inkey"_s, Path(u"right.key"_s), u"-from"_s,
                 u"alice@example.com"_s, u"-to"_s, u"bob@example.org"_s, u"-subject"_s, u"Signed hello"_s});
    }

    QString Path(const QString &name) const { return m_dir.filePath(name); }

    // Has to return void because of the ASSERT macros. waitForFinished also gives false when the
    // program could not be started, so that case ends here as well as a run of more than 60
    // seconds.
    void OpenSsl(const QStringList &args)
    {
        QProcess p;
        p.start(m_openssl, args);
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }

    // right.key, right.crt (PEM), right.p12 (password "p12-secret") and right.der.
    void MakeIdentity(const QString &name, const QString &commonName)
    {
        // -nodes leaves the key without a passphrase, as nobody is there to type one when the
        // commands below and the signing use it. The certificate is self-signed and valid for two
        // days, ample for one test run.
        OpenSsl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                 u"/CN="_s + commonName, u"-keyout"_s, Path(name + u".key"_s), u"-out"_s, Path(name + u".crt"_s)});
        OpenSsl({u"pkcs12"_s, u"-export"_s, u"-inkey"_s, Path(name + u".key"_s), u"-in"_s, Path(name + u".crt"_s),
                 u"-out"_s, Path(name + u".p12"_s), u"-passout"_s, u"pass:p12-secret"_s});
        OpenSsl({u"x509"_s, u"-in"_s, Path(name + u".crt"_s), u"-outform"_s, u"DER"_s, u"-out"_s,
                 Path(name + u".der"_s)});
    }

    // The base64 of the DER form, on one line, is what the tests put into Certificate.CertEncoded
    // to say which certificate is wanted.
    QString Encoded(const QString &name) const
    {
        return QString::fromLatin1(LumTest::ReadFileBytes(Path(name + u".der"_s)).toBase64());
    }

    // A store folder holding copies of the given files of the temporary folder.
    QString Store(const QString &storeName, const QStringList &files)
    {
        // The name may be a plain store name such as "MY" or an absolute path; the rows use both.
        // The folder is created even when there are no files to copy, which gives the empty store.
        // QFile::copy does not overwrite, so a store filled twice keeps its first files. The
        // folder is returned because passwords are set for the full path of a file.
        const QString folder = LumPlatform::CertificateStoreFolder(storeName);
        QDir().mkpath(folder);
        for (const QString &file : files)
            QFile::copy(Path(file), folder + file);
        return folder;
    }

    QString m_openssl;
    QTemporaryDir m_dir;
};

TEST_F(MailMessageSMimeTest, DecryptsWithAKeyFromTheStore)
{
    // In the first row both files lie in the store, with the wrong one first, so the wanted
    // certificate has to decide. In the third, CertEncoded names a certificate that is not in the
    // store, and the lower-case subject has to find "Decode Right" instead.
    struct
    {
        const char *name;
        QString store;
        QStringList files;
        bool p12Password;
        QString certEncodedOf;
        QString subject;
    } rows[] = {
        {"PKCS#12 with its kept password", u"MY"_s, {u"wrong.p12"_s, u"right.p12"_s}, true, u"right"_s, {}},
        {"PEM with a .key beside it", u"Other"_s, {u"right.crt"_s, u"right.key"_s}, false, u"right"_s, {}},
        {"found by subject", m_dir.filePath(u"abs"_s), {u"right.crt"_s, u"right.key"_s}, false, u"wrong"_s,
         u"decode right"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = Store(row.store, row.files);
        // The passwords have to be known before the load, which opens the key files. Both files
        // get one, so a missing password cannot be what rules out the wrong file.
        if (row.p12Password) {
            for (const QString &file : row.files)
                LumPlatform::SetCertificatePassword(folder + file, u"p12-secret"_s);
        }
        TLumMailMessage &m = Message();
        // All three settings are assigned in every row, as the message is shared and would
        // otherwise keep those of the row before.
        m.Certificate.CertStore = row.store;
        m.Certificate.CertEncoded = Encoded(row.certEncodedOf);
        m.Certificate.CertSubject = row.subject;
        ASSERT_TRUE(m.LoadMIME(Path(u"encrypted.eml"_s)));
        EXPECT_TRUE(m.DecodeErrors.isEmpty()) << m.DecodeErrors.join(u'\n').toStdString();
        EXPECT_EQ(m.TextPart, QStringList{u"The secret body ü."_s});
        EXPECT_EQ(Names(m.Attachments), QStringList{u"plan.bin"_s});
        // The check of the names above does not end the test, so the count is tested before the
        // first entry is used.
        if (m.Attachments.Count() == 1) {
            // The length is needed because the first byte is zero; without it the expected array
            // would be empty.
            EXPECT_EQ(m.Attachments.Attachments(0).AttachStream, QByteArray("\x00\x01\x02\x03", 4));
        }
        EXPECT_EQ(m.Headers.Subject, u"Encrypted hello"_s) << "the outer headers stay";
        EXPECT_EQ(m.Headers.From.Address(), u"alice@example.com"_s);
    }
}

TEST_F(MailMessageSMimeTest, UndecryptableMessageKeepsItsEncryptedPart)
{
    struct
    {
        const char *name;
        QStringList files;
        bool p12Password;
    } rows[] = {
        {"another certificate and key", {u"wrong.p12"_s}, true},
        {"the right PKCS#12 without its password", {u"right.p12"_s}, false},
        {"an empty store", {}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Turns the row's name into a folder of its own, such as "an_empty_store", so that no key
        // from an earlier row lies in the store.
        const QString store = m_dir.filePath(QString::fromLatin1(row.name).replace(u' ', u'_'));
        const QString folder = Store(store, row.files);
        if (row.p12Password) {
            for (const QString &file : row.files)
                LumPlatform::SetCertificatePassword(folder + file, u"p12-secret"_s);
        }
        TLumMailMessage &m = Message();
        m.Certificate.CertStore = store;
        m.Certificate.CertEncoded = Encoded(u"wrong"_s);
        ASSERT_TRUE(m.LoadMIME(Path(u"encrypted.eml"_s)));
        // A failed decryption is no failed load: LoadMIME still gives true, and the problem is
        // reported once.
        EXPECT_EQ(m.DecodeErrors.size(), 1);
        EXPECT_TRUE(m.TextPart.isEmpty());
        EXPECT_EQ(Names(m.Attachments), QStringList{u"smime.p7m"_s});
        // The condition gives 0 when there is no attachment, so the check fails without touching
        // an entry that does not exist. More than 100 bytes means that the encrypted content
        // itself was kept and not just an empty part with its name.
        EXPECT_GT(m.Attachments.Count() ? m.Attachments.Attachments(0).AttachStream.size() : 0, 100);
        EXPECT_EQ(m.Headers.Subject, u"Encrypted hello"_s);
    }
}

TEST_F(MailMessageSMimeTest, SignedMessageShowsItsContentAndKeepsTheSignature)
{
    TLumMailMessage &m = Message();
    // The content of this message is not encrypted, so it must read the same whether or not a
    // certificate is set.
    for (const bool withCertificate : {false, true}) {
        SCOPED_TRACE(withCertificate ? "certificate set" : "no certificate");
        m.Certificate.CertEncoded = withCertificate ? Encoded(u"right"_s) : QString();
        ASSERT_TRUE(m.LoadMIME(Path(u"signed.eml"_s)));
        EXPECT_TRUE(m.DecodeErrors.isEmpty()) << m.DecodeErrors.join(u'\n').toStdString();
        EXPECT_EQ(m.TextPart, QStringList{u"The secret body ü."_s});
        // The signature comes last because its part follows the signed content, whose own
        // attachment is therefore listed first.
        EXPECT_EQ(Names(m.Attachments), (QStringList{u"plan.bin"_s, u"smime.p7s"_s}));
        EXPECT_EQ(m.Headers.Subject, u"Signed hello"_s);
    }
}

} // namespace

// The header block is found in the head of the loaded bytes alone; the whole line list is made
// when a header block runs into its body, and on demand, as the very lines of the bytes.
TEST(MailMessageHeadLinesTest, HeaderBlockAndLinesAreThoseOfTheWholeMessage)
{
    // "lines" is every line of the input, blank ones before the header included, and the break at
    // the end adds no empty entry: "Subject: a\r\n\r\nbody\r\n" gives three. A line holding a
    // single blank counts as blank when the header is looked for but keeps its blank in the list.
    // The folded row also mixes CRLF and LF, both of which end a line.
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString subject;
        bool runsIntoBody;
        QString body;
        QStringList lines;
    } rows[] = {
        {"Plain", "Subject: a\r\n\r\nbody\r\n", u"a"_s, false, u"body"_s, {u"Subject: a"_s, QString(), u"body"_s}},
        {"LeadingBlankLines", "\r\n \r\nSubject: a\r\n\r\nbody\r\n", u"a"_s, false, u"body"_s,
         {QString(), u" "_s, u"Subject: a"_s, QString(), u"body"_s}},
        {"FoldedHeader", "Subject: a\r\n b\r\n\r\nbody\nmore\n", u"a b"_s, false, u"body\nmore"_s,
         {u"Subject: a"_s, u" b"_s, QString(), u"body"_s, u"more"_s}},
        {"RunsIntoBody", "Subject: a\r\nbody without a blank line\r\n\r\nmore\r\n", u"a"_s, true,
         u"body without a blank line\n\nmore"_s,
         {u"Subject: a"_s, u"body without a blank line"_s, QString(), u"more"_s}},
        {"HeaderOnly", "Subject: a", u"a"_s, false, QString(), {u"Subject: a"_s}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TLumMailMessage m;
        m.DecodeOptions = {};
        ASSERT_TRUE(m.LoadMIMEFromBytes(row.bytes));
        EXPECT_EQ(m.Headers.Subject, row.subject);
        // Compares the flag with the presence of the message, so a report that should not be there
        // fails as well. It depends on the wording of the decoder's message.
        EXPECT_EQ(m.DecodeErrors.join(u'\n').contains(u"no empty line after it"_s), row.runsIntoBody);
        EXPECT_EQ(Joined(m.TextPart), row.body);
        EXPECT_EQ(m.MimeLines(), row.lines);
    }
}

// Base64 content is decoded only when every byte of it is base64: data, "=" at the end, white
// space. Anything else keeps the attachment undecoded with a decoding error. The bodies are long
// enough that the check runs over whole blocks of them and their tails alike.
TEST(MailMessageDecodeBase64, ContentIsDecodedOnlyWhenWhollyBase64)
{
    const QByteArray payload
        = QByteArray("The quick brown fox jumps over the lazy dog, 0123456789!").repeated(3);
    const QByteArray encoded = payload.toBase64();
    // Breaks the text into lines of 76 characters, the longest that MIME allows for base64. mid()
    // gives a shorter piece at the end, so 224 characters become lines of 76, 76 and 72.
    const auto wrapped = [](const QByteArray &b64) {
        QByteArray out;
        for (qsizetype i = 0; i < b64.size(); i += 76)
            out += b64.mid(i, 76) + "\r\n";
        return out;
    };
    struct TCase
    {
        const char *Name;
        QByteArray Body;
        bool Decoded;
    };
    QByteArray unpadded = encoded;
    while (unpadded.endsWith('='))
        unpadded.chop(1);
    // Ends on the edge of a group, 220 characters for 165 bytes, so whatever a case appends starts
    // a new group. "AA===" is then a complete group with one "=" too many, and a single "A"
    // carries six bits, too few for a byte.
    const QByteArray cut = encoded.left(encoded.size() - 4); // a whole group less
    // The bad bytes stand at the very start, inside the content and behind its last line break, so
    // a check that skips a stretch is noticed. In DataAfterPaddingAcrossBlocks the "=" is at
    // offset 30 and the data goes on at 51, after 20 blanks: the check has to remember the "="
    // that long.
    const TCase cases[] = {
        {"Wrapped", wrapped(encoded), true},
        {"OneLineWithBlanks", "  " + encoded + " \t\r\n", true},
        {"Unpadded", wrapped(unpadded), true},
        {"WholeGroups", wrapped(cut), true},
        {"StrayByteEarly", "@" + wrapped(encoded), false},
        {"StrayByteInABlock", wrapped(encoded.left(20) + "*" + encoded.mid(20)), false},
        {"HighByte", wrapped(encoded.left(40) + "\xC3\xA9" + encoded.mid(40)), false},
        {"StrayByteInTheTail", wrapped(encoded) + "x!", false},
        {"DataAfterPaddingInABlock", wrapped(cut.left(32) + "==" + cut.mid(32)), false},
        {"DataAfterPaddingAcrossBlocks", cut.left(30) + "=" + QByteArray(20, ' ') + cut.mid(30), false},
        {"ThreePads", wrapped(cut + "AA==="), false},
        {"OneCharacterGroup", wrapped(cut + "A"), false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The plain text part comes first and takes the place of the body, which leaves the base64
        // part as the one attachment.
        const QByteArray mime = "From: a@example.com\r\nSubject: b64\r\nMIME-Version: 1.0\r\n"
                                "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
                                "--XX\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                                "--XX\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
                                "Content-Disposition: attachment; filename=\"a.bin\"\r\n"
                                "Content-Transfer-Encoding: base64\r\n\r\n"
            + c.Body + "\r\n--XX--\r\n";
        TLumMailMessage m;
        ASSERT_TRUE(m.LoadMIMEFromBytes(mime));
        ASSERT_EQ(m.Attachments.Count(), 1);
        const QByteArray stream = m.Attachments.Attachments(0).AttachStream;
        // Looks for a piece of the decoder's own message, so a change of that wording has to be
        // made here too.
        const bool reported = m.DecodeErrors.join(u'\n').contains(u"not valid base64"_s);
        EXPECT_EQ(reported, !c.Decoded) << m.DecodeErrors.join(u'\n').toStdString();
        // simplified() trims the ends and turns each run of white space into one blank, and
        // replace() then removes those, which leaves the bare base64 characters. The expected
        // bytes come from the case's own body because some cases hold less than the whole payload.
        if (c.Decoded)
            EXPECT_EQ(stream, QByteArray::fromBase64(c.Body.simplified().replace(' ', "")));
        else
            EXPECT_NE(stream, payload);
    }
}
