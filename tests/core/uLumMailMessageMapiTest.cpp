/*
 * Checks how TLumMailMessage reads and writes MSG messages. Fixture files and files built by
 * WriteData go in through LoadMSG, data held in memory goes straight to RecurseStorage, and
 * mail-store messages go through LoadMapiMessage. Expected values are either literals or another
 * program's reading: msgconvert turns an MSG into an .eml that a Python script reports as JSON,
 * and olefile inspects the compound file itself. Normalized, AddressArray and Lowered bring both
 * sides to one shape before they are compared. ReadMsgFile supplies the stored properties when a
 * test must know which one a value came from.
 */
#include "LumMapi.h"
#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "uLumMailMessage.h"
#include "uLumRwMapiSubs.h"
#include "uLumSubsDates.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Fixture files under msg/ that the first test reads twice, once with msgconvert and once with
// LoadMSG. A name added here needs no further expectations, because they are all worked out from
// the file.
const QStringList SampleNames{u"swetlana-novikova.msg"_s, u"contact-plain.msg"_s, u"contact-unicode.msg"_s,
                              u"note.msg"_s, u"qwerty_1-orig.msg"_s, u"qwerty_2-with_custom_properties.msg"_s,
                              u"qwerty_3.msg"_s, u"test_Blammo.msg"_s};

QString SamplePath(const QString &name)
{
    return LumTest::FixturePath(u"msg/"_s + name);
}

// What Python's email module reads in an .eml file: headers, bodies, attachments (embedded
// messages with their own subject and text).
const QString ReadEmlScript = uR"PY(
import sys, json, base64, email, re
from email.header import decode_header, make_header
from email.utils import getaddresses, parsedate_to_datetime
path = json.load(open(sys.argv[1]))[0]
msg = email.message_from_binary_file(open(path, 'rb'))
def text(value):
    return str(make_header(decode_header(value))) if value is not None else None
def addresses(name):
    return [[text(n), a.strip('"')] for n, a in getaddresses([text(v) for v in msg.get_all(name, [])])]
def body(part):
    payload = part.get_payload(decode=True) or b''
    return payload.decode(part.get_content_charset() or 'latin-1', 'replace')
def sender():
    # msgconvert writes an Exchange sender's name unquoted, commas and all.
    value = text(msg['From'])
    if value is None:
        return []
    value = ' '.join(value.split())
    m = re.match(r'^(.*?)\s*<(.*)>\s*$', value)
    return [[m.group(1).strip('"'), m.group(2).strip('"')]] if m else [['', value.strip()]]
out = {'subject': text(msg['Subject']), 'from': sender(), 'to': addresses('To'), 'cc': addresses('Cc'),
       'date': parsedate_to_datetime(msg['Date']).timestamp() if msg['Date'] else None,
       'text': None, 'html': None, 'attachments': []}
def walk(part):
    ctype = part.get_content_type()
    name = part.get_filename()
    if ctype == 'message/rfc822':
        inner = part.get_payload(0)
        texts = [body(p) for p in inner.walk() if p.get_content_type() == 'text/plain']
        out['attachments'].append({'type': ctype, 'name': text(name), 'subject': text(inner['Subject']),
                                   'text': texts[0] if texts else None})
        return
    if part.is_multipart():
        for sub in part.get_payload():
            walk(sub)
        return
    if name is None and ctype == 'text/plain' and out['text'] is None:
        out['text'] = body(part)
    elif name is None and ctype == 'text/html' and out['html'] is None:
        out['html'] = body(part)
    elif name is None and ctype == 'application/rtf':
        pass
    else:
        out['attachments'].append({'type': ctype, 'name': text(name), 'cid': part.get('Content-ID'),
                                   'bytes': base64.b64encode(part.get_payload(decode=True) or b'').decode()})
walk(msg)
print(json.dumps(out))
)PY"_s;

// msgconvert's reading of an MSG file, as Python reads the .eml it writes.
QJsonObject MsgconvertRead(const QString &msgPath)
{
    // An empty result stands for failure on each path below, so callers assert that the object is
    // not empty before they use its fields.
    const QString tool = LumTest::RequireTool(u"msgconvert"_s);
    if (tool.isEmpty())
        return {};
    // msgconvert writes its .eml into the working directory, so it runs on a copy in a temporary
    // directory and the fixture folder stays unchanged. The directory is deleted when this
    // function returns, so the .eml has to be parsed before that.
    QTemporaryDir dir;
    const QString copy = dir.filePath(u"message.msg"_s);
    QFile::copy(msgPath, copy);
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(tool, {copy});
    // A run longer than 60 seconds counts as a failure, just like a non-zero exit code.
    // ADD_FAILURE records it without leaving the function, which is why an explicit return
    // follows.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << "msgconvert failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return LumTest::RunPythonPeer(ReadEmlScript, dir.filePath(u"message.eml"_s)).toObject();
}

// Body text compared line by line without trailing blanks or blank lines at the end.
QString Normalized(const QString &text)
{
    // The two-character break comes first in the pattern, so that "a\r\nb" gives two lines. With a
    // lone \r tried first, it would give three, with an empty one in the middle.
    QStringList lines = text.split(QRegularExpression(u"\r\n|\r|\n"_s));
    for (QString &line : lines) {
        while (!line.isEmpty() && line.back().isSpace())
            line.chop(1);
    }
    // This runs after the trimming above, so a last line made only of blanks is already empty and
    // goes too. Blank lines between text stay and still count in a comparison.
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    // Blank lines at the start are dropped as well, but leading blanks within a line are kept:
    // "\r\n a \r\n\r\nb\r\n" becomes " a\n\nb".
    while (!lines.isEmpty() && lines.constFirst().isEmpty())
        lines.removeFirst();
    return lines.join(u'\n');
}

// Gives the list as [name, address] pairs in list order, the shape in which the Python script
// reports To and Cc. Entries whose display name is in leaveOut are skipped, whatever their
// address.
QJsonArray AddressArray(const TLumEmailList &list, const QSet<QString> &leaveOut = {})
{
    QJsonArray out;
    for (int i = 0; i < list.Count(); ++i) {
        if (leaveOut.contains(list.Items(i).Name()))
            continue;
        out.append(QJsonArray{list.Items(i).Name(), list.Items(i).Address()});
    }
    return out;
}

QJsonArray Lowered(const QJsonArray &pairs)
{
    QJsonArray out;
    for (const QJsonValue &v : pairs)
        out.append(QJsonArray{v.toArray().at(0).toString(), v.toArray().at(1).toString().toLower()});
    return out;
}

} // namespace

// ---- Real files

TEST(MailMessageMapiTest, EverySampleLoadsAsMsgconvertReadsIt)
{
    // The assertions in this loop end the whole test, so a sample that cannot be read also stops
    // the samples after it. The expectations only record a failure and go on.
    for (const QString &name : SampleNames) {
        SCOPED_TRACE(name.toStdString());
        const QString path = SamplePath(name);
        const QJsonObject peer = MsgconvertRead(path);
        ASSERT_FALSE(peer.isEmpty());
        // The raw properties decide below which expectation applies, since the loaded model no
        // longer shows whether a date or body came from one property or another.
        const TLumMapiMessageData data = ReadMsgFile(path);

        TLumMailMessage m;
        ASSERT_TRUE(m.LoadMSG(path));
        EXPECT_EQ(m.Headers.Subject, peer.value(u"subject"_s).toString());

        const QJsonArray from = peer.value(u"from"_s).toArray();
        // The script reports an empty array when the .eml has no From header, and the model must
        // then have no sender address either.
        if (from.isEmpty()) {
            EXPECT_TRUE(m.Headers.From.Address().isEmpty());
        } else {
            EXPECT_EQ(m.Headers.From.Name(), from.at(0).toArray().at(0).toString());
            EXPECT_EQ(m.Headers.From.Address().toLower(), from.at(0).toArray().at(1).toString().toLower());
        }
        // Blind copies land in To here; msgconvert leaves them out.
        QSet<QString> blind;
        for (const TLumMapiPropBag &r : data.Recipients) {
            if (r.Int(Mapi::PR_RECIPIENT_TYPE) == Mapi::MAPI_BCC)
                blind.insert(r.Text(Mapi::PR_DISPLAY_NAME));
        }
        EXPECT_EQ(Lowered(AddressArray(m.Headers.ToList, blind)), Lowered(peer.value(u"to"_s).toArray()));
        EXPECT_EQ(Lowered(AddressArray(m.Headers.CCList)), Lowered(peer.value(u"cc"_s).toArray()));

        // Without a submit time msgconvert dates a draft by its creation; the model takes the
        // delivery time for both dates.
        const qint64 date = DateTimeToQDateTime(m.Headers.SubmitDate.GmtDate).toSecsSinceEpoch();
        // The script's timestamp is a JSON number, hence the double cast to whole seconds. Without
        // a submit time the expected value comes from the file's own delivery time, because the
        // peer's date would be the creation time.
        if (data.Props.Has(Mapi::PR_CLIENT_SUBMIT_TIME))
            EXPECT_EQ(date, qint64(peer.value(u"date"_s).toDouble()));
        else
            EXPECT_EQ(date, data.Props.DateTime(Mapi::PR_MESSAGE_DELIVERY_TIME).toSecsSinceEpoch());
        // A GmtDate of 0 means no date. As each date can stand in for the other, they must be both
        // set or both unset.
        EXPECT_EQ(m.Headers.DeliveryDate.GmtDate != 0, m.Headers.SubmitDate.GmtDate != 0);

        // TextPart and HtmlPart are lists of lines without their breaks, so they are joined with
        // \n first. Normalized then removes the differences in line ends that the two readers
        // bring in.
        EXPECT_EQ(Normalized(m.TextPart.join(u'\n')), Normalized(peer.value(u"text"_s).toString()));
        // msgconvert passes an RTF body on as RTF; the model takes the HTML it wraps.
        if (data.Props.Has(Mapi::PR_HTML) || !data.Props.Has(Mapi::PR_RTF_COMPRESSED))
            EXPECT_EQ(Normalized(m.HtmlPart.join(u'\n')), Normalized(peer.value(u"html"_s).toString()));
        else if (IsRtfHtml(GetRtfCompressedIStream(data.Props.Bytes(Mapi::PR_RTF_COMPRESSED))))
            EXPECT_TRUE(m.HtmlPart.join(u'\n').contains(u"</html>"_s, Qt::CaseInsensitive));
        else
            EXPECT_TRUE(m.HtmlPart.isEmpty());
        // Only the number is compared. The script counts an embedded message as one attachment,
        // whatever is inside it, and skips an unnamed RTF part, because that is the body and not a
        // file.
        EXPECT_EQ(m.Attachments.Count(), peer.value(u"attachments"_s).toArray().size());
    }
}

// The fixture's sender has an Exchange address and a name with a comma in it. The name must not be
// split at the comma, and the address must come through with its capitals, unlike an SMTP address.
TEST(MailMessageMapiTest, ExchangeSenderKeepsItsAddressAndMessageIdLosesItsBrackets)
{
    TLumMailMessage m;
    ASSERT_TRUE(m.LoadMSG(SamplePath(u"contact-plain.msg"_s)));
    EXPECT_EQ(m.Headers.From.Name(), u"Lowe, Charles"_s);
    EXPECT_TRUE(m.Headers.From.Address().startsWith(u"/O=XXXXXXXXX/OU=FIRST ADMINISTRATIVE GROUP"_s));
    EXPECT_EQ(m.Headers.MessageID, u"CEB3518C2FA4D743BF752C106451B19E0194BED1@xxxxxxxxxx.xxxxxxxxx.com.au"_s);
    EXPECT_EQ(m.Headers.Priority, TMessagePriority::mpriNormal);
}

// The model is filled first, because only then can a failed load be seen to leave it alone. The
// subject is checked after the text file and the missing file but before the damaged one, which
// does clear the model.
TEST(MailMessageMapiTest, LoadMsgOfAFileThatIsNoMsgLeavesTheModel)
{
    TLumMailMessage m;
    ASSERT_TRUE(m.LoadMSG(SamplePath(u"test_Blammo.msg"_s)));
    QTemporaryDir dir;
    const QString text = dir.filePath(u"x.msg"_s);
    LumTest::WriteFileBytes(text, "Subject: no\r\n\r\nplain text\r\n");
    EXPECT_FALSE(m.LoadMSG(text));
    EXPECT_FALSE(m.LoadMSG(dir.filePath(u"missing.msg"_s)));
    EXPECT_EQ(m.Headers.Subject, u"BlammoBlammo"_s);

    // A compound file that is damaged inside clears the model and fails.
    QByteArray bytes = LumTest::ReadFileBytes(SamplePath(u"test_Blammo.msg"_s));
    const QString cut = dir.filePath(u"cut.msg"_s);
    // The first 2048 bytes include the 512-byte header of the compound file, so the file still
    // looks like one from its start, while the sectors that the header points to are largely gone.
    LumTest::WriteFileBytes(cut, bytes.left(2048));
    EXPECT_FALSE(m.LoadMSG(cut));
}

// ---- The mapping of message data

namespace {

// Builds one recipient row. An empty address or a type of 0 leaves the property out altogether
// instead of storing an empty value, so that tests can check what happens when it is absent. The
// name is stored even when empty.
TLumMapiPropBag Recipient(const QString &name, const QString &smtp, const QString &email, qint64 type)
{
    TLumMapiPropBag r;
    r.SetText(Mapi::PR_DISPLAY_NAME, name);
    if (!smtp.isEmpty())
        r.SetText(Mapi::PR_SMTP_ADDRESS, smtp);
    if (!email.isEmpty())
        r.SetText(Mapi::PR_EMAIL_ADDRESS, email);
    if (type != 0)
        r.SetInt(Mapi::PR_RECIPIENT_TYPE, type);
    return r;
}

// Identifies the categories property by its GUID and name. A named property has no fixed id:
// MapNamed assigns one for each message, so a test must ask for it and not write a number.
TLumMapiNamedProp Keywords()
{
    TLumMapiNamedProp n;
    n.Guid = Mapi::PS_PUBLIC_STRINGS();
    n.IsString = true;
    n.Name = u"Keywords"_s;
    return n;
}

// Every call with the same directory writes to the same data.msg, so a second call replaces the
// first file. The directory must live until the returned path has been loaded.
QString WriteData(const QTemporaryDir &dir, const TLumMapiMessageData &data)
{
    const QString path = dir.filePath(u"data.msg"_s);
    WriteMsgFile(path, data);
    return path;
}

} // namespace

// Eight rows go in and seven entries come out, five in To and two in CC, in row order. The last
// row has neither name nor address and gives no entry. Ann has both kinds of address, and the SMTP
// one wins, in lower case.
TEST(MailMessageMapiTest, RecipientsGoByTheirTypeAndTheirOwnAddresses)
{
    TLumMapiMessageData d;
    // The names are separated by semicolons. Carol Jones has a row without a type and so goes to
    // CC, while Dave, who is not listed here, falls back to To. Joanna has no row and must not
    // produce an entry.
    d.Props.SetText(Mapi::PR_DISPLAY_CC, u"Carol Jones; Joanna"_s);
    d.Recipients = {
        Recipient(u"Ann"_s, u"Ann@Example.org"_s, u"/o=Org/cn=Ann"_s, Mapi::MAPI_TO),
        Recipient(u"Bob"_s, {}, u"bob@example.org"_s, Mapi::MAPI_CC),
        // A blind copy is kept, in To.
        Recipient(u"Hidden"_s, u"hidden@example.org"_s, {}, Mapi::MAPI_BCC),
        // Without a type, the name in PR_DISPLAY_CC decides.
        Recipient(u"Carol Jones"_s, u"carol@example.org"_s, {}, 0),
        Recipient(u"Dave"_s, u"dave@example.org"_s, {}, 0),
        // An address in the display text; an Exchange address without SMTP kept as it is.
        Recipient(u"Eve <eve@example.org>"_s, {}, {}, Mapi::MAPI_TO),
        Recipient(u"Frank"_s, {}, u"/o=Org/ou=Admin/cn=Recipients/cn=frank"_s, Mapi::MAPI_TO),
        Recipient(QString(), {}, {}, Mapi::MAPI_TO),
    };
    TLumMailMessage m;
    m.RecurseStorage(d);
    EXPECT_EQ(m.Headers.ToList.Text(),
              u"Ann <ann@example.org>\r\nHidden <hidden@example.org>\r\nDave <dave@example.org>\r\n"
              "Eve <eve@example.org>\r\nFrank </o=Org/ou=Admin/cn=Recipients/cn=frank>"_s);
    EXPECT_EQ(m.Headers.CCList.Text(), u"Bob <bob@example.org>\r\nCarol Jones <carol@example.org>"_s);
}

TEST(MailMessageMapiTest, EightBitTextIsReadInTheMessageCodePage)
{
    // A CodePageProp of 0 means that no code page property is stored at all, which tests the
    // fallback. In that row the byte 0x80 must become the euro sign, which tells Windows-1252 from
    // Latin-1, where it is a control character.
    struct Row
    {
        const char *Name;
        quint16 CodePageProp;
        int CodePage;
        QByteArray Subject;
        QString Expected;
    };
    const Row rows[] = {
        {"Cyrillic1251", Mapi::PR_MESSAGE_CODEPAGE, 1251, "\xCF\xF0\xE8\xE2\xE5\xF2", u"Привет"_s},
        {"InternetCpidShiftJis", Mapi::PR_INTERNET_CPID, 932, "\x82\xB1\x82\xF1", u"こん"_s},
        {"NoneIsWindows1252", 0, 0, "caf\xE9 \x80", u"café €"_s},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        TLumMapiMessageData d;
        if (row.CodePageProp)
            d.Props.SetInt(row.CodePageProp, row.CodePage);
        // The subject ends in a zero byte and the body does not, yet both are expected to give the
        // same text, so a terminator must not end up in the result.
        d.Props.Set(Mapi::PR_SUBJECT, Mapi::PT_STRING8, QByteArray(row.Subject + '\0'));
        d.Props.Set(Mapi::PR_BODY, Mapi::PT_STRING8, row.Subject);
        // This has to follow the Set calls: it takes no argument, so the code page and the 8-bit
        // values must already be in the data. No file is involved here, so the test makes the call
        // itself.
        d.ApplyCodePage();
        TLumMailMessage m;
        m.RecurseStorage(d);
        EXPECT_EQ(m.Headers.Subject, row.Expected);
        EXPECT_EQ(m.TextPart, QStringList{row.Expected});
    }
}

// Runs once with 8-bit and once with Unicode lists, as MV_FLAG combined with either base type
// makes a multi-valued property. Both must give the same categories.
TEST(MailMessageMapiTest, CategoriesComeFromTheKeywordsNameWhateverItsId)
{
    for (const quint16 type : {quint16(Mapi::PT_STRING8 | Mapi::MV_FLAG), quint16(Mapi::PT_UNICODE | Mapi::MV_FLAG)}) {
        SCOPED_TRACE(type);
        TLumMapiMessageData d;
        TLumMapiNamedProp other;
        other.Guid = Mapi::PSETID_Common();
        other.Lid = 0x8501;
        // Lid is raised before its first use, so the names 0x8502 to 0x8505 are mapped. They take
        // the four ids from 0x8000 to 0x8003, which leaves 0x8004 for Keywords. Each holds
        // "wrong", so a reader that goes by a fixed id would show it.
        for (int i = 0; i < 4; ++i) {
            other.Lid++;
            d.Props.Set(d.MapNamed(other), Mapi::PT_STRING8 | Mapi::MV_FLAG, QVariantList{QByteArray("wrong")});
        }
        const quint16 id = d.MapNamed(Keywords());
        // Another property sits at the id a fixed-id reader would take.
        ASSERT_EQ(id, 0x8004);
        const bool wide = type == (Mapi::PT_UNICODE | Mapi::MV_FLAG);
        // The four values must come out as two. " Red " is trimmed and then makes the later "Red"
        // a duplicate, and the empty value is dropped. The order of first appearance is kept, so
        // the result is Red, Blue.
        d.Props.Set(id, type,
                    wide ? QVariantList{u" Red "_s, u"Blue"_s, u"Red"_s, QString()}
                         : QVariantList{QByteArray(" Red "), QByteArray("Blue"), QByteArray("Red"), QByteArray()});
        // The round trip through a file maps the name anew.
        QTemporaryDir dir;
        TLumMailMessage m;
        ASSERT_TRUE(m.LoadMSG(WriteData(dir, d)));
        EXPECT_EQ(m.Categories, (QStringList{u"Red"_s, u"Blue"_s}));
    }
}

// Three attachments go through a file: a document with a short and a long name, an image that the
// HTML body refers to, and an embedded message. Their order must survive, as the checks go by
// index.
TEST(MailMessageMapiTest, AttachmentsTakeTheLongNameAndEmbeddedMessagesBecomeMessages)
{
    TLumMapiMessageData d;
    d.Props.SetText(Mapi::PR_SUBJECT, u"outer"_s);
    // The cid link names the same content id that the image below carries. The image is therefore
    // expected as an inline image, while the PDF, which has no content id, stays an ordinary
    // attachment.
    d.Props.SetText(Mapi::PR_HTML, u"<img src=\"cid:img1@x\">"_s);
    TLumMapiAttachmentData file;
    file.Props.SetText(Mapi::PR_ATTACH_FILENAME, u"REPORT~1.PDF"_s);
    file.Props.SetText(Mapi::PR_ATTACH_LONG_FILENAME, u"report for 2024.pdf"_s);
    file.Props.SetText(Mapi::PR_ATTACH_MIME_TAG, u"application/pdf"_s);
    file.Props.SetBytes(Mapi::PR_ATTACH_DATA_BIN, "%PDF-1.4");
    TLumMapiAttachmentData image;
    image.Props.SetText(Mapi::PR_ATTACH_FILENAME, u"image001.png"_s);
    image.Props.SetText(Mapi::PR_ATTACH_CONTENT_ID, u"img1@x"_s);
    image.Props.SetBytes(Mapi::PR_ATTACH_DATA_BIN, "\x89PNG");
    auto inner = std::make_shared<TLumMapiMessageData>();
    inner->Props.SetText(Mapi::PR_SUBJECT, u"Квартальный отчёт"_s);
    inner->Props.SetText(Mapi::PR_BODY, u"inner body"_s);
    inner->Props.SetText(Mapi::PR_SENDER_EMAIL_ADDRESS, u"inner@example.org"_s);
    TLumMapiAttachmentData embedded;
    // An embedded message needs both the attach method and the Embedded pointer. It has no file
    // name, so the expected name is its subject with .eml added.
    embedded.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
    embedded.Embedded = inner;
    d.Attachments = {file, image, embedded};

    QTemporaryDir dir;
    TLumMailMessage m;
    ASSERT_TRUE(m.LoadMSG(WriteData(dir, d)));
    ASSERT_EQ(m.Attachments.Count(), 3);
    EXPECT_EQ(m.Attachments.Attachments(0).FileName, u"report for 2024.pdf"_s);
    EXPECT_EQ(m.Attachments.Attachments(0).AttachStream, QByteArray("%PDF-1.4"));
    EXPECT_EQ(m.Attachments.Attachments(0).AttachmentType, TAttachmentType::atAttachment);
    EXPECT_EQ(m.Attachments.Attachments(1).ContentID(), u"img1@x"_s);
    EXPECT_EQ(m.Attachments.Attachments(1).AttachmentType, TAttachmentType::atInlineImage);

    const TLumAttachment &message = m.Attachments.Attachments(2);
    EXPECT_EQ(message.ContentType, u"message/rfc822"_s);
    EXPECT_EQ(message.FileName, u"Квартальный отчёт.eml"_s);
    // The embedded message is handed over as MIME bytes, so it is parsed again to check it. The
    // Cyrillic subject shows that the header encoding survives the way there and back.
    TLumMailMessage forwarded;
    ASSERT_TRUE(forwarded.LoadMIMEFromBytes(message.AttachStream));
    EXPECT_EQ(forwarded.Headers.Subject, u"Квартальный отчёт"_s);
    EXPECT_EQ(forwarded.Headers.From.Address(), u"inner@example.org"_s);
    EXPECT_EQ(forwarded.TextPart, QStringList{u"inner body"_s});
}

// Loads the same data twice, first without and then with transport headers. The dates, subjects
// and addresses differ between the properties and the headers, so each check shows which source
// was used.
TEST(MailMessageMapiTest, BodiesDatesAndABadRtfBody)
{
    TLumMapiMessageData d;
    d.Props.SetText(Mapi::PR_BODY, u"plain\r\ntext"_s);
    // A binary HTML body is read in PR_INTERNET_CPID, whatever the 8-bit code page says.
    d.Props.SetInt(Mapi::PR_MESSAGE_CODEPAGE, 1252);
    // 65001 is UTF-8, in which the bytes C3 A9 are one é. Read in code page 1252, as the property
    // above says for 8-bit text, they would turn into two characters.
    d.Props.SetInt(Mapi::PR_INTERNET_CPID, 65001);
    d.Props.SetBytes(Mapi::PR_HTML, "<p>\xC3\xA9t\xC3\xA9</p>");
    // The first four bytes, read as a little-endian size, give 0x7FFFFFFF, while the whole stream
    // has 12 bytes. Such a body must not make the load fail or disturb the plain and HTML bodies.
    d.Props.SetBytes(Mapi::PR_RTF_COMPRESSED, QByteArray("\xff\xff\xff\x7f garbage", 12));
    const QDateTime delivered(QDate(2021, 5, 4), QTime(3, 2, 1), Qt::UTC);
    d.Props.SetDateTime(Mapi::PR_MESSAGE_DELIVERY_TIME, delivered);
    d.Props.SetInt(Mapi::PR_IMPORTANCE, 2);

    QTemporaryDir dir;
    TLumMailMessage m;
    ASSERT_TRUE(m.LoadMSG(WriteData(dir, d)));
    EXPECT_EQ(m.TextPart, (QStringList{u"plain"_s, u"text"_s}));
    EXPECT_EQ(m.HtmlPart, QStringList{u"<p>été</p>"_s});
    // Without header lines, the missing submit date takes the delivery date.
    EXPECT_EQ(DateTimeToQDateTime(m.Headers.SubmitDate.GmtDate), delivered);
    EXPECT_EQ(DateTimeToQDateTime(m.Headers.DeliveryDate.GmtDate), delivered);
    EXPECT_EQ(m.Headers.Priority, TMessagePriority::mpriHigh);

    // Header lines, when there are some, replace the fields taken from properties.
    d.Props.SetText(Mapi::PR_TRANSPORT_MESSAGE_HEADERS,
                    u"From: Real <real@example.org>\r\nSubject: from headers\r\nDate: Tue, 1 Jun 2021 10:00:00 +0000\r\n\r\n"_s);
    d.Props.SetText(Mapi::PR_SUBJECT, u"from properties"_s);
    // The model is reused, so this also shows that a load replaces what the earlier one left: the
    // submit date moves from the delivery time, 4 May, to the Date header, 1 June.
    ASSERT_TRUE(m.LoadMSG(WriteData(dir, d)));
    EXPECT_EQ(m.Headers.Subject, u"from headers"_s);
    EXPECT_EQ(m.Headers.From.Address(), u"real@example.org"_s);
    EXPECT_EQ(DateTimeToQDateTime(m.Headers.SubmitDate.GmtDate), QDateTime(QDate(2021, 6, 1), QTime(10, 0), Qt::UTC));
}

// ---- Messages of the mail-store layer

TEST(MailMessageMapiTest, LoadMapiMessageReadsPropertiesRecipientsAndAttachments)
{
    auto message = std::make_shared<TLumMapiMessage>();
    TLumMapiPropBag &p = message->Props();
    p.SetText(Mapi::PR_SUBJECT, u"Weekly"_s);
    p.SetText(Mapi::PR_SENDER_NAME, u"Boss"_s);
    p.SetText(Mapi::PR_SENDER_EMAIL_ADDRESS, u"/o=Org/cn=boss"_s);
    // PR_SENDER_EMAIL_ADDRESS above holds an Exchange address. The sender is expected to have the
    // SMTP address stored here instead.
    p.SetText(0x5D01, u"boss@example.org"_s);
    // There is no PR_BODY in this message, so the expected text "hi" has to be derived from the
    // HTML. The DOCTYPE line is expected to be gone from HtmlPart.
    p.SetText(Mapi::PR_HTML, u"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.0//EN\">\r\n<p>hi</p>"_s);
    p.SetText(Mapi::PR_INTERNET_MESSAGE_ID, u"<id-1@example.org>"_s);
    const QDateTime delivered(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    p.SetDateTime(Mapi::PR_MESSAGE_DELIVERY_TIME, delivered);
    // The submit time is present but zero. It must count as missing, so that the submit date falls
    // back to the delivery time and does not become the start of the time scale.
    p.Set(Mapi::PR_CLIENT_SUBMIT_TIME, Mapi::PT_SYSTIME, QVariant::fromValue<qint64>(0));
    // Here a blind copy is expected in the CC list, whereas RecurseStorage puts it in To. Keep the
    // two paths apart when changing how recipients are sorted.
    message->Data().Recipients = {Recipient(u"Ann"_s, u"ann@example.org"_s, {}, Mapi::MAPI_TO),
                                  Recipient(u"Hidden"_s, u"hidden@example.org"_s, {}, Mapi::MAPI_BCC),
                                  Recipient(u"Nobody"_s, {}, {}, Mapi::MAPI_TO)};
    TLumMapiAttachmentData sized;
    // This attachment has only a display name, no file name property. The size in brackets must be
    // cut off, so "budget.xlsx (1.5 MB)" becomes "budget.xlsx".
    sized.Props.SetText(Mapi::PR_DISPLAY_NAME, u"budget.xlsx (1.5 MB)"_s);
    sized.Props.SetBytes(Mapi::PR_ATTACH_DATA_BIN, "PK");
    TLumMapiAttachmentData embedded;
    embedded.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
    embedded.Embedded = std::make_shared<TLumMapiMessageData>();
    embedded.Embedded->Props.SetText(Mapi::PR_SUBJECT, u"Inner"_s);
    message->Data().Attachments = {sized, embedded};

    TLumMailMessage m;
    ASSERT_TRUE(m.LoadMapiMessage(message, true));
    // The model keeps hold of the very message it was given, not a copy. SaveAsMSG relies on this
    // to write out properties for which the model has no field.
    EXPECT_EQ(m.MapiMessage, message);
    EXPECT_EQ(m.Headers.Subject, u"Weekly"_s);
    EXPECT_EQ(m.Headers.From.Address(), u"boss@example.org"_s);
    EXPECT_EQ(m.Headers.MessageID, u"id-1@example.org"_s);
    EXPECT_EQ(m.HtmlPart, QStringList{u"<p>hi</p>"_s});
    EXPECT_EQ(m.TextPart, QStringList{u"hi"_s});
    EXPECT_EQ(DateTimeToQDateTime(m.Headers.SubmitDate.GmtDate), delivered);
    // The row without any address is one an address book would not resolve.
    EXPECT_EQ(m.Headers.ToList.Text(), u"Ann <ann@example.org>"_s);
    EXPECT_EQ(m.Headers.CCList.Text(), u"Hidden <hidden@example.org>"_s);
    ASSERT_EQ(m.Attachments.Count(), 2);
    EXPECT_EQ(m.Attachments.Attachments(0).FileName, u"budget.xlsx"_s);
    EXPECT_EQ(m.Attachments.Attachments(1).FileName, u"Inner.eml"_s);
    EXPECT_EQ(m.Attachments.Attachments(1).ContentType, u"message/rfc822"_s);
    // The MIME rendering is ready for targets that send the message on.
    EXPECT_TRUE(m.OutputLines.join(u'\n').contains(u"Subject: Weekly"_s));

    TLumMailMessage withoutAttachments;
    ASSERT_TRUE(withoutAttachments.LoadMapiMessage(message, false));
    EXPECT_EQ(withoutAttachments.Attachments.Count(), 0);
}

// ---- Writing MSG files

namespace {

// A MIME message with text and HTML bodies, an inline image, a file, a forwarded message and
// text in three scripts.
QByteArray RichMime()
{
    // The parts are nested three deep: mixed holds related, the PDF and the forwarded message;
    // related holds alternative and the image; alternative holds the two bodies. That makes three
    // attachments, the image, the PDF and the message. Each inner boundary has to be closed before
    // the next part of the outer one begins. The array is built up to the first zero byte, so
    // binary content must stay in base64.
    return QByteArray(
        "From: =?UTF-8?B?0JDQvdC90LA=?= <anna@example.org>\r\n"
        "To: Bob <bob@example.org>, carol@example.org\r\n"
        "Cc: Dave <dave@example.org>\r\n"
        "Subject: =?UTF-8?B?0J7RgtGH0ZHRgiDjgajjgYTjgYbjgoLjga4=?=\r\n"
        "Date: Wed, 02 Mar 2022 10:20:30 +0000\r\n"
        "Message-ID: <rich-1@example.org>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
        "\r\n"
        "--outer\r\n"
        "Content-Type: multipart/related; boundary=\"rel\"\r\n"
        "\r\n"
        "--rel\r\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
        "\r\n"
        "--alt\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, plain text\r\n"
        "--alt\r\n"
        "Content-Type: text/html; charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "<html><body><p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</p><img src=\"cid:logo@x\"></body></html>\r\n"
        "--alt--\r\n"
        "--rel\r\n"
        "Content-Type: image/png; name=\"logo.png\"\r\n"
        "Content-ID: <logo@x>\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==\r\n"
        "--rel--\r\n"
        "--outer\r\n"
        "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "JVBERi0xLjQKJcOkw7zDtsOfCg==\r\n"
        "--outer\r\n"
        "Content-Type: message/rfc822\r\n"
        "Content-Disposition: attachment; filename=\"forwarded.eml\"\r\n"
        "\r\n"
        "From: Eve <eve@example.org>\r\n"
        "To: anna@example.org\r\n"
        "Subject: Forwarded one\r\n"
        "Date: Tue, 01 Mar 2022 09:00:00 +0000\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n"
        "\r\n"
        "the forwarded text\r\n"
        "--outer--\r\n");
}

} // namespace

// Saves one message and has three independent readers check it, so that a mistake shared by our
// writer and our reader cannot hide. The source model, checked first against literals, supplies
// most of the expected values.
TEST(MailMessageMapiTest, SavedMsgIsReadAlikeByMsgconvertOlefileAndUs)
{
    TLumMailMessage source;
    ASSERT_TRUE(source.LoadMIMEFromBytes(RichMime()));
    // The MIME text carries no categories, so they are set by hand. One is not ASCII, to cover
    // Unicode in the multi-valued property.
    source.Categories = QStringList{u"Finance"_s, u"Важное"_s};
    ASSERT_EQ(source.Attachments.Count(), 3);
    const QString subject = u"Отчёт というもの"_s;
    ASSERT_EQ(source.Headers.Subject, subject);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"saved.msg"_s);
    TSaveResult result;
    source.SaveAsMSG(path, result);
    // Failure is reported through result, and only ssError counts as one here. The checks below
    // need the file, so the test stops at this point.
    ASSERT_NE(result.Status, TSaveStatus::ssError) << result.ErrorMessage.toStdString();
    // The file carries the message's date.
    EXPECT_EQ(QFileInfo(path).lastModified().toSecsSinceEpoch(),
              DateTimeToQDateTime(source.Headers.SubmitDate.GmtDate).toSecsSinceEpoch());

    // The compound file as a reader of the format checks it.
    const QJsonObject ole = LumTest::RunPythonPeer(uR"PY(
import sys, json, struct, olefile
path = json.load(open(sys.argv[1]))[0]
ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
root = ole.root.clsid
props = ole.openstream('__properties_version1.0').read()
entries = ole.listdir(streams=True, storages=True)
strings = ole.openstream(['__nameid_version1.0', '__substg1.0_00040102']).read()
print(json.dumps({'isOle': olefile.isOleFile(path), 'issues': [str(i) for i in ole.parsing_issues],
    'clsid': root, 'recipients': struct.unpack('<I', props[16:20])[0], 'attachments': struct.unpack('<I', props[20:24])[0],
    'recipientStorages': len([e for e in entries if len(e) == 1 and e[0].startswith('__recip_')]),
    'attachmentStorages': len([e for e in entries if len(e) == 1 and e[0].startswith('__attach_')]),
    'embedded': any(e[-1] == '__substg1.0_3701000D' for e in entries),
    'keywords': 'Keywords' in strings.decode('utf-16le', 'replace')}))
)PY"_s, path).toObject();
    EXPECT_TRUE(ole.value(u"isOle"_s).toBool());
    // The script lets olefile raise an error for defects from the DEFECT_INCORRECT level upwards.
    // Milder ones are only collected in parsing_issues, so that list has to be checked separately.
    EXPECT_EQ(ole.value(u"issues"_s).toArray(), QJsonArray());
    EXPECT_EQ(ole.value(u"clsid"_s).toString(), u"00020D0B-0000-0000-C000-000000000046"_s);
    // Two To addresses and one Cc make three recipients. The count in the header of the property
    // stream, at byte 16, must equal the number of recipient storages, and likewise for
    // attachments at byte 20.
    EXPECT_EQ(ole.value(u"recipients"_s).toInt(), 3);
    EXPECT_EQ(ole.value(u"recipientStorages"_s).toInt(), 3);
    EXPECT_EQ(ole.value(u"attachments"_s).toInt(), 3);
    EXPECT_EQ(ole.value(u"attachmentStorages"_s).toInt(), 3);
    EXPECT_TRUE(ole.value(u"embedded"_s).toBool());
    EXPECT_TRUE(ole.value(u"keywords"_s).toBool());

    // msgconvert's reading.
    const QJsonObject peer = MsgconvertRead(path);
    ASSERT_FALSE(peer.isEmpty());
    EXPECT_EQ(peer.value(u"subject"_s).toString(), subject);
    EXPECT_EQ(peer.value(u"from"_s).toArray().at(0).toArray().at(1).toString(), u"anna@example.org"_s);
    EXPECT_EQ(Lowered(peer.value(u"to"_s).toArray()), Lowered(AddressArray(source.Headers.ToList)));
    EXPECT_EQ(Lowered(peer.value(u"cc"_s).toArray()), Lowered(AddressArray(source.Headers.CCList)));
    EXPECT_EQ(qint64(peer.value(u"date"_s).toDouble()), DateTimeToQDateTime(source.Headers.SubmitDate.GmtDate).toSecsSinceEpoch());
    EXPECT_EQ(Normalized(peer.value(u"text"_s).toString()), Normalized(source.TextPart.join(u'\n')));
    EXPECT_EQ(Normalized(peer.value(u"html"_s).toString()), Normalized(source.HtmlPart.join(u'\n')));
    // Keying by content type works because the three attachments have three different types. A
    // second one of the same type would overwrite the first.
    QMap<QString, QJsonObject> peerAttachments;
    for (const QJsonValue &v : peer.value(u"attachments"_s).toArray())
        peerAttachments.insert(v.toObject().value(u"type"_s).toString(), v.toObject());
    EXPECT_EQ(peerAttachments.value(u"application/pdf"_s).value(u"name"_s).toString(), u"report.pdf"_s);
    EXPECT_EQ(QByteArray::fromBase64(peerAttachments.value(u"application/pdf"_s).value(u"bytes"_s).toString().toLatin1()),
              source.Attachments.Attachments(source.Attachments.IndexOf(u"report.pdf"_s)).AttachStream);
    // The content id may be reported with or without its angle brackets, so they are removed
    // before the comparison.
    EXPECT_EQ(peerAttachments.value(u"image/png"_s).value(u"cid"_s).toString().remove(u'<').remove(u'>'), u"logo@x"_s);
    EXPECT_EQ(peerAttachments.value(u"message/rfc822"_s).value(u"subject"_s).toString(), u"Forwarded one"_s);
    EXPECT_EQ(Normalized(peerAttachments.value(u"message/rfc822"_s).value(u"text"_s).toString()), u"the forwarded text"_s);

    // Our own reading.
    TLumMailMessage back;
    ASSERT_TRUE(back.LoadMSG(path));
    EXPECT_EQ(back.Headers.Subject, subject);
    EXPECT_EQ(back.Headers.From.EmailAddress(), source.Headers.From.EmailAddress());
    EXPECT_EQ(back.Headers.ToList.Text(), source.Headers.ToList.Text());
    EXPECT_EQ(back.Headers.CCList.Text(), source.Headers.CCList.Text());
    EXPECT_EQ(back.Headers.SubmitDate.GmtDate, source.Headers.SubmitDate.GmtDate);
    EXPECT_EQ(back.TextPart, source.TextPart);
    EXPECT_EQ(back.HtmlPart, source.HtmlPart);
    EXPECT_EQ(back.Categories, source.Categories);
    ASSERT_EQ(back.Attachments.Count(), 3);
    for (int i = 0; i < back.Attachments.Count(); ++i) {
        const TLumAttachment &a = back.Attachments.Attachments(i);
        SCOPED_TRACE(a.FileName.toStdString());
        // A message attachment is rendered anew from its properties, so its bytes are not compared
        // with the source. Its name comes from the subject too: "forwarded.eml" comes back as
        // "Forwarded one.eml".
        if (a.ContentType == u"message/rfc822"_s) {
            EXPECT_EQ(a.FileName, u"Forwarded one.eml"_s);
            TLumMailMessage inner;
            ASSERT_TRUE(inner.LoadMIMEFromBytes(a.AttachStream));
            EXPECT_EQ(inner.Headers.Subject, u"Forwarded one"_s);
            EXPECT_EQ(inner.Headers.From.Address(), u"eve@example.org"_s);
            EXPECT_EQ(inner.TextPart, QStringList{u"the forwarded text"_s});
            continue;
        }
        // An inline image is filed under its content id, as the image files of an HTML body are.
        int original = source.Attachments.IndexOf(a.FileName);
        // This is the second attempt, used only when no source attachment has the same file name.
        // It stops at the first match, because original is then no longer negative, and an empty
        // content id never matches.
        for (int j = 0; original < 0 && j < source.Attachments.Count(); ++j) {
            if (!a.ContentID().isEmpty() && source.Attachments.Attachments(j).ContentID() == a.ContentID())
                original = j;
        }
        ASSERT_GE(original, 0);
        const TLumAttachment &o = source.Attachments.Attachments(original);
        EXPECT_EQ(a.AttachStream, o.AttachStream);
        EXPECT_EQ(a.ContentType, o.ContentType);
        EXPECT_EQ(a.ContentID(), o.ContentID());
        EXPECT_EQ(a.AttachmentType, o.AttachmentType);
    }

    // The forwarded message went in as a message, not as a file.
    const TLumMapiMessageData data = ReadMsgFile(path);
    // Embedded is set only for an attachment stored as a message, so counting the non-null
    // pointers tells it from a plain .eml file.
    int embedded = 0;
    for (const TLumMapiAttachmentData &a : data.Attachments)
        embedded += a.Embedded ? 1 : 0;
    EXPECT_EQ(embedded, 1);
}

// A model loaded from the mail-store layer can be saved in two ways. With
// InsertAttachmentsInTarget off, the layer's message is written unchanged; with it on, the file is
// built from the model's fields. Property 0x6750 survives only the first way and so shows which
// one was taken.
TEST(MailMessageMapiTest, SaveAsMsgWritesTheLayersMessageAsItIsUnlessAskedForMore)
{
    auto message = std::make_shared<TLumMapiMessage>();
    message->Props().SetText(Mapi::PR_SUBJECT, u"kept"_s);
    message->Props().SetText(0x6750, u"a property the model has no field for"_s);
    TLumMailMessage m;
    ASSERT_TRUE(m.LoadMapiMessage(message, true));
    QTemporaryDir dir;

    m.SaveOptions.InsertAttachmentsInTarget = false;
    TSaveResult result;
    m.SaveAsMSG(dir.filePath(u"as-is.msg"_s), result);
    EXPECT_NE(result.Status, TSaveStatus::ssError);
    EXPECT_EQ(ReadMsgFile(dir.filePath(u"as-is.msg"_s)).Props.Text(0x6750), u"a property the model has no field for"_s);

    m.SaveOptions.InsertAttachmentsInTarget = true;
    m.SaveAsMSG(dir.filePath(u"encoded.msg"_s), result);
    const TLumMapiMessageData encoded = ReadMsgFile(dir.filePath(u"encoded.msg"_s));
    EXPECT_FALSE(encoded.Props.Has(0x6750));
    EXPECT_EQ(encoded.Props.Text(Mapi::PR_SUBJECT), u"kept"_s);
    EXPECT_EQ(encoded.Props.Text(Mapi::PR_MESSAGE_CLASS), u"IPM.Note"_s);
    // The mask picks out two flags, and the comparison asks for both at once: READ must be set and
    // UNSENT clear, so that the file opens as a received message and not as a draft.
    EXPECT_EQ(encoded.Props.Int(Mapi::PR_MESSAGE_FLAGS) & (Mapi::MSGFLAG_READ | Mapi::MSGFLAG_UNSENT), Mapi::MSGFLAG_READ);

    // The folder does not exist, so the write must fail. The error comes back through the result
    // with the file name in its message, and no exception is expected.
    TSaveResult failed;
    m.SaveAsMSG(dir.filePath(u"no/such/folder/x.msg"_s), failed);
    EXPECT_EQ(failed.Status, TSaveStatus::ssError);
    EXPECT_TRUE(failed.ErrorMessage.contains(u"x.msg"_s)) << failed.ErrorMessage.toStdString();
}

// The same wrapped HTML is read through LoadMSG and through LoadMapiMessage, and then again beside
// a real HTML body, which must win.
TEST(MailMessageMapiTest, HtmlWrappedInRtfIsTheHtmlBodyOnlyWithoutAnother)
{
    // An RTF body stored uncompressed: sizes, the "MELA" type, a CRC that is not checked.
    const QByteArray rtf = "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag0 <p>wrapped</p>}}";
    QByteArray stream;
    // The first size leaves out its own four bytes but counts the other three header fields, 4 + 4
    // + 4 = 12. For the 51 bytes of RTF here the two values are 63 and 51, both little-endian.
    for (const quint32 v : {quint32(rtf.size() + 12), quint32(rtf.size())}) {
        char b[4];
        qToLittleEndian(v, b);
        stream.append(b, 4);
    }
    stream += QByteArray("MELA") + QByteArray(4, '\0') + rtf;

    TLumMapiMessageData d;
    d.Props.SetBytes(Mapi::PR_RTF_COMPRESSED, stream);
    QTemporaryDir dir;
    TLumMailMessage m;
    ASSERT_TRUE(m.LoadMSG(WriteData(dir, d)));
    EXPECT_EQ(m.HtmlPart, QStringList{u"<p>wrapped</p>"_s});

    // The message gets its own copy of the data. The text body is expected to follow from the
    // unwrapped HTML, as there is no PR_BODY.
    auto message = std::make_shared<TLumMapiMessage>(std::make_shared<TLumMapiMessageData>(d));
    ASSERT_TRUE(m.LoadMapiMessage(message, false));
    EXPECT_EQ(m.HtmlPart, QStringList{u"<p>wrapped</p>"_s});
    EXPECT_EQ(m.TextPart, QStringList{u"wrapped"_s});

    // The RTF body is still in the data, so the message now has two sources of HTML, with
    // different text to tell them apart.
    d.Props.SetText(Mapi::PR_HTML, u"<p>the HTML body</p>"_s);
    ASSERT_TRUE(m.LoadMSG(WriteData(dir, d)));
    EXPECT_EQ(m.HtmlPart, QStringList{u"<p>the HTML body</p>"_s});
}
