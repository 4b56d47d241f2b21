/*
 * Checks how a set of message fields becomes header lines: encoded-words, quoted names, folding,
 * line order and optional lines. Most header tests fill a TLumHeaders, call EncodeHeaders and look
 * at its Lines. Those lines are then compared with literals, decoded again by a second
 * TLumHeaders, or written to a temporary message that Python's e-mail parser reads as an
 * independent judge. The scoped time zone must be in place before encoding, because date lines are
 * written in local time with its offset.
 */
#include "LumTestTimeZone.h"
#include "uLumHeaderWords.h"
#include "uLumHeaders.h"
#include "uLumMessageName.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Builds the moment from UTC parts, so the result does not depend on the time zone bias a test has
// in force.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, m, d), QTime(h, n, s), Qt::UTC));
}

// Sets nearly every field the encoder might write, plus some it is expected to leave out, so one
// literal list can show both. XMailer stays unset so that the default mailer line appears.
void FillSample(TLumHeaders &h)
{
    h.From.SetEmailAddress(u"Jos\u00e9 Garc\u00eda <jose@example.com>"_s);
    // The quotes are syntax and not part of the stored name: Python reports Smith, John without
    // them and must agree with Name().
    h.ToList.AddNameAddressParts(u"\"Smith, John\""_s, u"john@example.com"_s);
    h.ToList.AddEmailAddress(u"mary@test.org"_s);
    h.Subject = u"Gr\u00fc\u00dfe"_s;
    h.SubmitDate.GmtDate = At(2024, 3, 5, 13, 7, 9);
    // One second after the submit date, so the two date lines would differ if the encoder swapped
    // them.
    h.DeliveryDate.GmtDate = At(2024, 3, 5, 13, 7, 10);
    h.CCList.AddEmailAddress(u"Boss <boss@example.com>"_s);
    h.Organization = u"ACME"_s;
    // Given without angle brackets while MessageID has them; both are expected in the output with
    // exactly one pair.
    h.InReplyTo = u"prev@x"_s;
    h.MessageID = u"<abc@x>"_s;
    h.ReplyTo.SetEmailAddress(u"Replies <replies@example.com>"_s);
    h.ReturnPath.SetEmailAddress(u"bounce@lists.example.org"_s);
    h.Priority = TMessagePriority::mpriHigh;
    // Of these three entries the expected output holds just the first. An empty or blank entry
    // written as a line would end the header block early.
    h.CustomHeaders = QStringList{u"X-Custom: kept"_s, QString(), u"   "_s};
    h.XHDType = THelpdeskTicketType::httChat;
    h.XHDStatus = THelpdeskTicketStatus::htsOpen;
    // References and ContentHeaders are set here although the expected list has no line for
    // either, which pins that EncodeHeaders leaves them out.
    h.References = u"never@written"_s;
    h.ContentHeaders = QStringList{u"CONTENT-TYPE: TEXT/PLAIN"_s};
}

// The result of one Python run. A header that is absent shows up as null inside fields, which is
// different from a run that failed.
struct TPythonView
{
    // Becomes true only after the script has exited with code 0. Callers must test it first, since
    // an empty fields object would satisfy checks that a name is absent.
    bool ran = false;
    QJsonObject fields;
};

// Parses a header block with Python's own e-mail parser and returns what it found.
TPythonView ReadWithPython(const QStringList &lines)
{
    static const QString Python = u"/usr/bin/python3"_s;
    TPythonView view;
    // A missing interpreter counts as a failure and not as a skipped test. ADD_FAILURE is used
    // because FAIL returns without a value and so cannot stand in a function that returns a view.
    if (!QFile::exists(Python)) {
        ADD_FAILURE() << "/usr/bin/python3 is not installed";
        return view;
    }
    // Deletes the directory with both files when the function returns, by which time the process
    // has been waited for.
    QTemporaryDir dir;
    const QString script = dir.filePath(u"read.py"_s);
    const QString message = dir.filePath(u"message.eml"_s);
    QFile s(script);
    if (!s.open(QIODevice::WriteOnly))
        return view;
    // The script parses the same bytes twice: the default policy decodes unstructured text such as
    // the subject, while compat32 hands out raw address values for the classic decoder. It also
    // returns the names in the order found and the payload, which reveals a header block that
    // ended too soon.
    s.write(R"(import sys, json
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser
from email.utils import getaddresses
data = open(sys.argv[1], 'rb').read()
msg = BytesParser(policy=policy.default).parsebytes(data)
raw = BytesParser(policy=policy.compat32).parsebytes(data)
# Display names through the classic decoder: the modern parser of some Python versions puts a
# blank between adjacent encoded-words of a phrase (CPython gh-128110), which RFC 2047 forbids.
def addresses(name):
    values = raw.get_all(name)
    if values is None:
        return None
    return [[str(make_header(decode_header(n))) if n else '', a] for n, a in getaddresses(values)]
def text(name):
    value = msg[name]
    return None if value is None else str(value)
out = {
    'names': list(msg.keys()),
    'from': addresses('From'), 'to': addresses('To'), 'cc': addresses('CC'), 'replyTo': addresses('Reply-To'),
    'subject': text('Subject'), 'organization': text('Organization'), 'messageId': text('Message-ID'),
    'inReplyTo': text('In-Reply-To'), 'returnPath': text('Return-path'), 'mailer': text('X-mailer'),
    'date': msg['Date'].datetime.timestamp() if msg['Date'] is not None else None,
    'body': msg.get_payload(),
}
print(json.dumps(out))
)");
    // Closing flushes the buffered text to disk before Python opens the file.
    s.close();
    QFile m(message);
    if (!m.open(QIODevice::WriteOnly))
        return view;
    // Joins the entries with CRLF, then adds the empty line that ends the headers and a known
    // body. An entry that holds a line break itself would therefore become extra lines in the
    // message.
    m.write((lines.join(u"\r\n"_s) + u"\r\n\r\nbody\r\n"_s).toUtf8());
    m.close();

    QProcess p;
    // The arguments go as a list without a shell, so a temporary path with blanks needs no
    // quoting.
    p.start(Python, {script, message});
    // Allows 30 seconds. On a timeout or a non-zero exit code the script's error output goes into
    // the test failure, and ran stays false.
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
        return view;
    }
    view.ran = true;
    view.fields = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    return view;
}

// Turns any JSON value into compact text so that a failed comparison prints readable content. The
// value is wrapped in an array because a QJsonDocument holds just an array or an object; a null
// thus becomes [null].
QString Json(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// Gives the list the same shape as addresses() in the script, one [name, address] array per entry,
// so both sides can be compared as text.
QJsonArray Pairs(const TLumEmailList &list)
{
    QJsonArray out;
    for (int i = 0; i < list.Count(); ++i)
        out.append(QJsonArray{list.Items(i).Name(), list.Items(i).Address()});
    return out;
}

// Checks the physical lines after folding. RFC 2047 allows 76 characters for a line with an
// encoded-word, and RFC 5322 allows 998 for any line, not counting CRLF.
void ExpectFoldedWithinLimits(const QStringList &lines)
{
    for (const QString &line : lines) {
        EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n')) << line.toStdString();
        // A reader could take a line of blanks for the end of the headers, so folding must not
        // leave one behind.
        EXPECT_FALSE(line.trimmed().isEmpty()) << "a line of blanks alone";
        if (line.contains(u"=?")) {
            EXPECT_LE(line.size(), 76) << line.toStdString();
        }
        EXPECT_LE(line.size(), 998) << line.toStdString();
    }
}

} // namespace

// ---- Decoding encoded-words

TEST(LumHeaderWords, DecodesEncodedWordsInSeveralCharacterSets)
{
    struct TCase
    {
        const char *label;
        QString encoded;
        QString text;
    };
    const TCase cases[] = {
        {"UTF-8, Q", u"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?="_s, u"Gr\u00fc\u00dfe aus K\u00f6ln"_s},
        {"UTF-8, B", u"=?utf-8?b?w6lsw6h2ZQ==?="_s, u"\u00e9l\u00e8ve"_s},
        {"ISO-8859-1, Q, lower-case q", u"=?iso-8859-1?q?Caf=E9?= au lait"_s, u"Caf\u00e9 au lait"_s},
        {"ISO-8859-2, Q", u"=?ISO-8859-2?Q?=A3=F3d=BC?="_s, u"\u0141\u00f3d\u017a"_s},
        {"KOI8-R, B", u"=?KOI8-R?B?8NLJ18XU?="_s, u"\u041f\u0440\u0438\u0432\u0435\u0442"_s},
        {"Shift_JIS, B", u"=?Shift_JIS?B?k/qWe4zq?="_s, u"\u65e5\u672c\u8a9e"_s},
        {"GB2312, B", u"=?GB2312?B?1tDOxA==?="_s, u"\u4e2d\u6587"_s},
        {"plain text around a word", u"Re: =?UTF-8?Q?=E2=82=AC?= 100"_s, u"Re: \u20ac 100"_s},
        {"blanks between words are dropped", u"=?UTF-8?Q?a?= \t =?ISO-8859-1?Q?b?="_s, u"ab"_s},
        {"padded B words side by side", u"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IHdvcmxk?="_s, u"Hello world"_s},
        {"a character split between two words", u"=?UTF-8?B?w6nD?= =?UTF-8?B?qQ==?="_s, u"\u00e9\u00e9"_s},
        {"no encoded-word", u"Plain \u00fcber text"_s, u"Plain \u00fcber text"_s},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(DecodeHeaderWords(c.encoded), c.text) << c.label;
}

// ---- Encoding

TEST(LumHeaderWords, DisplayNameForms)
{
    // Plain ASCII with specials such as the comma becomes a quoted string, in which quotes and
    // backslashes get a backslash in front.
    EXPECT_EQ(EncodeHeaderPhrase(u"Smith, John"_s), u"\"Smith, John\""_s);
    EXPECT_EQ(EncodeHeaderPhrase(u"Say \"Hi\" \\ there"_s), u"\"Say \\\"Hi\\\" \\\\ there\""_s);
    EXPECT_EQ(EncodeHeaderPhrase(u"M\u00fcller, Hans"_s), u"=?UTF-8?Q?M=C3=BCller=2C_Hans?="_s);
    EXPECT_EQ(EncodeHeaderPhrase(u"a.b@c <d> (e)"_s), u"\"a.b@c <d> (e)\""_s);
    EXPECT_EQ(EncodeHeaderPhrase(u"\u00e9 (x) [y] <z> : ; . , @ \\ \""_s),
              u"=?UTF-8?Q?=C3=A9_=28x=29_=5By=5D_=3Cz=3E_=3A_=3B_=2E_=2C_=40_=5C_=22?="_s)
        << "the specials are encoded inside the word";
}

TEST(LumHeaderWords, TextNeedingNoEncodingPassesUnchanged)
{
    TLumHeaderFolder f(u"Subject"_s);
    f.AddText(u"Re: plain ASCII, 100% (ok)?"_s);
    // Subject is unstructured text, so the comma, percent sign and parentheses need neither quotes
    // nor encoding.
    EXPECT_EQ(f.Lines(), QStringList{u"Subject: Re: plain ASCII, 100% (ok)?"_s});

    TLumHeaderFolder g(u"Subject"_s);
    g.AddText(u"Re: Gr\u00fc\u00dfe aus K\u00f6ln, today"_s);
    EXPECT_EQ(g.Lines(), QStringList{u"Subject: Re: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln=2C?= today"_s})
        << "only the words from the first to the last that need it";
}

TEST(LumHeaders, EncodesInTheFixedLineOrder)
{
    // The bias is the number of minutes added to local time to get UTC, so -60 means UTC+1 and
    // 13:07:09 is written as 14:07:09 +0100.
    LumTest::TScopedTimeZoneBias zone(-60);
    TLumHeaders h;
    FillSample(h);
    // Passing true puts the "From - " line with the local submit time on top; the tests that pass
    // false expect no such line.
    h.EncodeHeaders(true);
    // Pins the whole list, so a moved, missing or additional line fails. Note that Reply-To loses
    // its display name, that Boss is quoted although it has no specials, and that one priority
    // value yields three lines.
    EXPECT_EQ(h.Lines,
              (QStringList{
                  u"From - Tue Mar 05 14:07:09 2024"_s,
                  u"From: =?UTF-8?Q?Jos=C3=A9_Garc=C3=ADa?= <jose@example.com>"_s,
                  u"To: \"Smith, John\" <john@example.com>, mary@test.org"_s,
                  u"Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?="_s,
                  u"Date: Tue, 5 Mar 2024 14:07:09 +0100"_s,
                  u"Delivery-date: Tue, 5 Mar 2024 14:07:10 +0100"_s,
                  u"CC: \"Boss\" <boss@example.com>"_s,
                  u"Organization: ACME"_s,
                  u"MIME-Version: 1.0"_s,
                  u"X-mailer: Lumora Desktop"_s,
                  u"In-Reply-To: <prev@x>"_s,
                  u"Message-ID: <abc@x>"_s,
                  u"Reply-To: replies@example.com"_s,
                  u"Return-path: <bounce@lists.example.org>"_s,
                  u"Priority: urgent"_s,
                  u"X-Priority: 1"_s,
                  u"X-MSMAIL-Priority: High"_s,
                  u"X-Custom: kept"_s,
                  u"X-HD-TYPE: httChat"_s,
                  u"X-HD-STATUS: htsOpen"_s,
              }));
}

TEST(LumHeaders, EncodesTheOptionalLinesOnlyWhenSet)
{
    LumTest::TScopedTimeZoneBias zone(0);
    TLumHeaders h;
    // Leaves DeliveryDate unset; the expected Delivery-date line then repeats the submit date.
    h.SubmitDate.GmtDate = At(2024, 3, 5, 13, 7, 9);
    h.Priority = TMessagePriority::mpriLow;
    h.XMailer = u"Own Mailer 2"_s;
    h.EncodeHeaders(false);
    // From is written even when it is empty, whereas To, Subject, CC, Organization and the id
    // lines disappear without a value.
    EXPECT_EQ(h.Lines,
              (QStringList{
                  u"From: "_s,
                  u"Date: Tue, 5 Mar 2024 13:07:09 +0000"_s,
                  u"Delivery-date: Tue, 5 Mar 2024 13:07:09 +0000"_s,
                  u"MIME-Version: 1.0"_s,
                  u"X-mailer: Own Mailer 2"_s,
                  u"Priority: non-urgent"_s,
                  u"X-Priority: 5"_s,
                  u"X-MSMAIL-Priority: low"_s,
              }));

    // What was written decodes back to the same fields; the mailer line is case-insensitive.
    TLumHeaders back;
    // Lines is filled directly, so DecodeHeaders has to work on the folded output just as the
    // encoder left it.
    back.Lines = h.Lines;
    back.DecodeHeaders();
    EXPECT_EQ(back.XMailer, u"Own Mailer 2"_s);
    EXPECT_EQ(back.Priority, TMessagePriority::mpriLow);
    EXPECT_EQ(back.SubmitDate.GmtDate, h.SubmitDate.GmtDate);
}

TEST(LumHeaders, AMessageWithoutADateKeepsAStableId)
{
    LumTest::TScopedTimeZoneBias zone(0);
    TLumHeaders h;
    h.LoadHeadersFromString(u"From: john@example.com\r\nSubject: draft\r\n"_s);
    const QString id = h.UniqueId();
    // The id of an undated message is pinned as a literal, so a change in how it is built shows up
    // here.
    EXPECT_EQ(id, u"0000000003A3AAAEA00000000"_s);
    {
        // Fixes the current time until the end of the block, which makes the date written for an
        // undated message predictable.
        LumTest::TScopedClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0), Qt::UTC));
        h.EncodeHeaders(false);
    }
    EXPECT_TRUE(h.Lines.contains(u"Date: Tue, 5 Mar 2024 10:00:00 +0000"_s)) << "the Date line says when";
    EXPECT_TRUE(h.Lines.contains(u"Delivery-date: Tue, 5 Mar 2024 10:00:00 +0000"_s));
    EXPECT_FALSE(h.SubmitDate.IsSet()) << "encoding leaves the fields as they were";
    {
        // Encodes again a day later. If the first run had stored its date in the fields, or the id
        // used the clock, the id would now differ.
        LumTest::TScopedClock clock(QDateTime(QDate(2024, 3, 6), QTime(11, 0, 0), Qt::UTC));
        h.EncodeHeaders(false);
    }
    EXPECT_EQ(h.UniqueId(), id);

    TLumHeaders reloaded;
    reloaded.LoadHeadersFromString(u"From: john@example.com\r\nSubject: draft\r\n"_s);
    EXPECT_EQ(reloaded.UniqueId(), id);
}

TEST(LumHeaders, LineBreaksInValuesNeverStartAHeader)
{
    LumTest::TScopedTimeZoneBias zone(0);
    // Each text field below carries CR, LF or both, followed by text that would read as a header
    // if it began a line.
    TLumHeaders h;
    h.From.SetEmailAddress(u"a@example.com"_s);
    h.SubmitDate.GmtDate = At(2024, 3, 5);
    h.Subject = u"Hello\r\nBcc: victim@example.com\r\n\r\nInjected body"_s;
    h.Organization = u"Org\nX-Evil: 1"_s;
    h.XMailer = u"M\rX-Evil: 2"_s;
    h.MessageID = u"<id@x>\r\nX-Evil: 3"_s;
    h.InReplyTo = u"prev@x\nX-Evil: 4"_s;
    h.ToList.AddEmailAddress(u"to@example.com"_s);
    // SetName puts the break straight into the stored name, so the encoder has to deal with it.
    h.ToList.Items(0).SetName(u"Name\r\nX-Evil: 5"_s);
    h.CustomHeaders = QStringList{u"X-Custom: a\r\nX-Evil: 6"_s};
    h.EncodeHeaders(false);

    ExpectFoldedWithinLimits(h.Lines);
    for (const QString &line : std::as_const(h.Lines)) {
        EXPECT_FALSE(line.startsWith(u"Bcc"_s, Qt::CaseInsensitive)) << line.toStdString();
        EXPECT_FALSE(line.startsWith(u"X-Evil"_s, Qt::CaseInsensitive)) << line.toStdString();
    }

    const TPythonView py = ReadWithPython(h.Lines);
    // Stops here because the checks for absent names below would pass on an empty result.
    if (!py.ran)
        FAIL() << "/usr/bin/python3 is needed as the outside reader of our headers (scripts/install-deps)";
    // Header names are case-insensitive and Python keeps their spelling, hence the lower case
    // before the comparison.
    QStringList names;
    for (const QJsonValue &v : py.fields[u"names"_s].toArray())
        names.append(v.toString().toLower());
    EXPECT_FALSE(names.contains(u"bcc"_s)) << names.join(u',').toStdString();
    EXPECT_FALSE(names.contains(u"x-evil"_s)) << names.join(u',').toStdString();
    // Each run of line breaks becomes a single blank, even the double CRLF before "Injected body",
    // and the text itself is kept.
    EXPECT_EQ(py.fields[u"subject"_s].toString(), u"Hello Bcc: victim@example.com Injected body"_s);
    EXPECT_TRUE(py.fields[u"body"_s].toString().startsWith(u"body"_s))
        << "the header block did not end early";
}

TEST(LumHeaders, LongValuesAreFoldedAndReadBack)
{
    LumTest::TScopedTimeZoneBias zone(0);
    TLumHeaders h;
    h.SubmitDate.GmtDate = At(2024, 3, 5);
    // Odd entries need an encoded-word and even ones do not, so the folded To line mixes both
    // kinds.
    for (int i = 0; i < 12; ++i)
        h.ToList.AddNameAddressParts(i % 2 ? u"Empf\u00e4nger %1"_s.arg(i) : u"Recipient %1"_s.arg(i),
                                     u"person%1@example.com"_s.arg(i));
    h.Subject = QString();
    for (int i = 0; i < 20; ++i)
        h.Subject += u"\u65e5\u672c\u8a9e word%1 "_s.arg(i);
    h.Subject = h.Subject.trimmed();
    // A long ASCII line that is folded at blanks. It must come back as a single entry with the
    // same blanks, which the comparison of CustomHeaders below checks.
    h.CustomHeaders = QStringList{
        u"Received: from a.example.com (a.example.com [192.0.2.1]) by b.example.com "
        u"with ESMTPS id 0123456789ABCDEF for <x@example.com>; Tue, 5 Mar 2024 10:00:00 +0000"_s};
    h.EncodeHeaders(false);
    ExpectFoldedWithinLimits(h.Lines);
    // Stricter than the shared helper: these values all have places to fold, so even lines without
    // encoded-words must fit into 78 characters.
    for (const QString &line : std::as_const(h.Lines))
        EXPECT_LE(line.size(), 78) << line.toStdString();
    // Unfolded, these fields would take about eight lines, so more than 15 shows that folding
    // really happened.
    EXPECT_GT(h.Lines.size(), 15);

    TLumHeaders back;
    back.Lines = h.Lines;
    back.DecodeHeaders();
    EXPECT_EQ(back.ToList.EmailAddressComma(), h.ToList.EmailAddressComma());
    EXPECT_EQ(back.Subject, h.Subject);
    EXPECT_EQ(back.CustomHeaders, h.CustomHeaders);

    const TPythonView py = ReadWithPython(h.Lines);
    if (!py.ran)
        FAIL() << "/usr/bin/python3 is needed as the outside reader of our headers (scripts/install-deps)";
    EXPECT_EQ(Json(py.fields[u"to"_s]), Json(Pairs(h.ToList)));
    EXPECT_EQ(py.fields[u"subject"_s].toString(), h.Subject);
}

namespace {

// One row of values that must come back from Python exactly as given.
struct TRoundTrip
{
    const char *label;
    QString fromName;
    QString subject;
    QString organization;
};

// GoogleTest finds this by argument-dependent lookup and prints the label; without it the
// parameter would be shown as raw bytes.
void PrintTo(const TRoundTrip &c, std::ostream *os)
{
    *os << c.label;
}

class LumHeadersPython : public ::testing::TestWithParam<TRoundTrip>
{
};

} // namespace

TEST_P(LumHeadersPython, PythonReadsTheSameFields)
{
    const TRoundTrip &c = GetParam();
    LumTest::TScopedTimeZoneBias zone(-120);
    TLumHeaders h;
    FillSample(h);
    // Address and name are set separately, so commas and parentheses in a name are stored as they
    // are instead of being parsed as address syntax.
    h.From.SetAddress(u"sender@example.com"_s);
    h.From.SetName(c.fromName);
    h.Subject = c.subject;
    h.Organization = c.organization;
    h.ToList.AddNameAddressParts(u"\u5f20\u4f1f"_s, u"zhang@example.cn"_s);
    h.CCList.Items(0).SetName(u"Say \"Hi\" \\ there"_s);
    h.EncodeHeaders(false);
    ExpectFoldedWithinLimits(h.Lines);

    const TPythonView py = ReadWithPython(h.Lines);
    if (!py.ran)
        FAIL() << "/usr/bin/python3 is needed as the outside reader of our headers (scripts/install-deps)";
    const QJsonObject &f = py.fields;
    // Compares with the row itself and not with h.From, so a name altered while being stored would
    // be noticed too.
    EXPECT_EQ(Json(f[u"from"_s]), Json((QJsonArray{QJsonArray{c.fromName, u"sender@example.com"_s}})));
    EXPECT_EQ(Json(f[u"to"_s]), Json(Pairs(h.ToList)));
    EXPECT_EQ(Json(f[u"cc"_s]), Json(Pairs(h.CCList)));
    EXPECT_EQ(f[u"subject"_s].toString(), c.subject);
    EXPECT_EQ(f[u"organization"_s].toString(), c.organization);
    EXPECT_EQ(f[u"messageId"_s].toString(), u"<abc@x>"_s);
    EXPECT_EQ(f[u"inReplyTo"_s].toString(), u"<prev@x>"_s);
    EXPECT_EQ(Json(f[u"replyTo"_s]), Json((QJsonArray{QJsonArray{QString(), u"replies@example.com"_s}})));
    EXPECT_EQ(f[u"returnPath"_s].toString(), u"<bounce@lists.example.org>"_s);
    EXPECT_EQ(f[u"mailer"_s].toString(), u"Lumora Desktop"_s);
    // Compares seconds since the epoch, so the +0200 offset written under the bias of -120 has to
    // cancel out.
    EXPECT_EQ(qint64(f[u"date"_s].toDouble()), DateTimeToQDateTime(h.SubmitDate.GmtDate).toSecsSinceEpoch());
}

// The row that looks encoded is pure ASCII, yet its =?...?= text must be encoded, or a reader
// would decode it. The long name has 60 letters of two UTF-8 bytes each, six characters apiece in
// Q form, so it cannot fit into one 76-character line. Test names use the index because labels
// contain blanks, which GoogleTest does not accept in names.
INSTANTIATE_TEST_SUITE_P(
    Table, LumHeadersPython,
    ::testing::Values(
        TRoundTrip{"ASCII", u"John Smith"_s, u"Quarterly report (final), 100%"_s, u"ACME Corp."_s},
        TRoundTrip{"Latin-1 letters", u"Jos\u00e9 Garc\u00eda"_s, u"Re: Gr\u00fc\u00dfe aus K\u00f6ln"_s,
                   u"B\u00e4ckerei M\u00fcller & S\u00f6hne"_s},
        TRoundTrip{"Cyrillic and specials in the name",
                   u"\u0418\u0432\u0430\u043d, (\u041f\u0435\u0442\u0440\u043e\u0432)"_s,
                   u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!"_s,
                   u"\u041e\u041e\u041e \"\u0420\u043e\u0433\u0430\""_s},
        TRoundTrip{"CJK and emoji", u"\u5c71\u7530 \u592a\u90ce"_s,
                   u"\u65e5\u672c\u8a9e\u306e\u4ef6\u540d \U0001F600 ok"_s, u"\u682a\u5f0f\u4f1a\u793e"_s},
        TRoundTrip{"text that looks encoded and a tab", u"Under_score Name"_s,
                   u"Price =?x?= odd\tand _under_"_s, u"Org =?ISO-8859-1?Q?=E9?="_s},
        TRoundTrip{"long name and subject", QString(30, QChar(0x00e9)) + u" "_s + QString(30, QChar(0x00fc)),
                   u"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod \u00e9 tempor "
                   u"incididunt "
                   u"ut labore et dolore magna aliqua \u00fc"_s,
                   u"Org"_s}),
    [](const auto &info) { return "case" + std::to_string(info.index); });
