/*
 * Checks the reading side of message headers: date texts, unfolding, each decoded field, the
 * Received trail, and the copied and streamed forms. Header text goes in through
 * LoadHeadersFromString, or through Lines followed by DecodeHeaders, and the tests then look at
 * the resulting fields. Dates are held as GMT and converted with the bias in force, so tests that
 * depend on local time set a scoped zone first. The streaming tests write under one zone and read
 * under another to show that moment and unique id stay the same. One date table is also checked
 * against Python.
 */
#include "uLumHeaders.h"

#include "LumTestPython.h"
#include "LumTestTimeZone.h"
#include "uLumErrors.h"
#include "uLumMessageName.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The value carries no zone of its own. Most tests use it as a GMT moment, but a few pass it as a
// local clock reading, such as 14:07:09 under a bias of -60.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, m, d), QTime(h, n, s), Qt::UTC));
}

// ISO text with whole seconds makes failures readable and keeps fractions of a second out of the
// comparison.
QString Text(TDateTime gmt)
{
    return DateTimeToQDateTime(gmt).toString(Qt::ISODate);
}

} // namespace

// ---- Dates

TEST(LumRfcDate, ReaderRules)
{
    // With a bias of 0 local time equals GMT, so a single expected value serves both readers
    // below.
    LumTest::TScopedTimeZoneBias zone(0);
    struct TCase
    {
        const char *label;
        QString text;
        TDateTime gmt;
    };
    // Offsets are subtracted to reach GMT: 10:00 +0100 with DST counts as +0200 and gives 08:00,
    // and 08:49:37 PST gives 16:49:37. A day past the month's end is cut to the last day, so 31
    // Feb 2023 becomes 28 Feb, and a missing day becomes the first. Unreadable text gives 1
    // January 1980, but empty text and a year past 9999 give 0, the unset date.
    const TCase cases[] = {
        {"RFC 822 with offset", u"Tue, 5 Mar 2024 14:07:09 +0100"_s, At(2024, 3, 5, 13, 7, 9)},
        {"negative offset and a comment", u"Tue, 05 Mar 2024 14:07:09 -0500 (EST)"_s,
         At(2024, 3, 5, 19, 7, 9)},
        {"RFC 850 with dashes", u"Sunday, 06-Nov-94 08:49:37 GMT"_s, At(1994, 11, 6, 8, 49, 37)},
        {"asctime", u"Sun Nov  6 08:49:37 1994"_s, At(1994, 11, 6, 8, 49, 37)},
        {"two-digit year below 32 and a zone name", u"6 Nov 05 08:49:37 PST"_s, At(2005, 11, 6, 16, 49, 37)},
        {"DST adds an hour to the zone", u"1 Jul 2024 10:00:00 +0100 DST"_s, At(2024, 7, 1, 8, 0, 0)},
        {"day past the month's end", u"31 Feb 2023 12:00:00 +0000"_s, At(2023, 2, 28, 12, 0, 0)},
        {"missing day", u"Mar 2024"_s, At(2024, 3, 1)},
        {"a time without seconds", u"15 Mar 24 10:00"_s, At(2024, 3, 15, 10, 0, 0)},
        {"nothing readable", u"garbage"_s, At(1980, 1, 1)},
        {"empty", QString(), 0},
        {"year past 9999", u"5 Mar 12345 10:00:00"_s, 0},
    };
    for (const TCase &c : cases) {
        EXPECT_EQ(Text(DecodeRfcDateTimeGmt(c.text)), Text(c.gmt)) << c.label;
        EXPECT_EQ(DecodeRfcDateTime(c.text), c.gmt) << c.label << " (local = GMT at bias 0)";
    }
}

// Date lines as senders write them, read as RFC 5322 section 3.3 reads them (obsolete forms
// included) and checked against Python's email.utils.parsedate_to_datetime. Where Python strays
// from the RFC, the row says how and only our reading is checked.
TEST(LumRfcDate, ReadsRealWorldDateLinesAsTheRfcAndPythonDo)
{
    LumTest::TScopedTimeZoneBias zone(0);
    struct TCase
    {
        const char *label;
        QString text;
        TDateTime gmt;
        // Null means that Python must agree with the expected value. Otherwise it holds the reason
        // for the difference, and just the comparison with Python is left out for that row.
        const char *pythonStrays = nullptr;
    };
    // A negative offset can move the date: 23:32:54 -0330 on 13 February is 03:02:54 on the 14th.
    // Two-digit years up to 49 count from 2000 and from 50 on from 1900, so 49 is 2049 and 50 is
    // 1950; a three-digit year gets 1900 added, so 103 is 2003.
    const TCase cases[] = {
        {"RFC 5322 example", u"Fri, 21 Nov 1997 09:55:06 -0600"_s, At(1997, 11, 21, 15, 55, 6)},
        {"time without seconds", u"Fri, 4 May 2001 14:05 -0400"_s, At(2001, 5, 4, 18, 5, 0)},
        {"no blank after the comma", u"Fri,4 May 2001 14:05:44 +0200"_s, At(2001, 5, 4, 12, 5, 44)},
        {"zone name in a comment", u"Tue, 1 Jul 2003 10:52:37 +0200 (CEST)"_s, At(2003, 7, 1, 8, 52, 37)},
        {"comment holding a time", u"Mon, 1 Jan 2001 10:00:00 +0100 (GMT+01:00)"_s, At(2001, 1, 1, 9, 0, 0)},
        {"long zone comment", u"Fri, 4 May 2001 14:05:44 +0200 (Central European Summer Time)"_s,
         At(2001, 5, 4, 12, 5, 44)},
        {"half-hour zone before 1970", u"Thu, 13 Feb 1969 23:32:54 -0330"_s, At(1969, 2, 14, 3, 2, 54)},
        {"two-digit year and GMT", u"21 Nov 97 09:55:06 GMT"_s, At(1997, 11, 21, 9, 55, 6)},
        {"year 00 and UT", u"1 Jan 00 00:00 UT"_s, At(2000, 1, 1)},
        {"two-digit year 49", u"Fri, 1 Jan 49 00:00:00 +0000"_s, At(2049, 1, 1)},
        {"-0000: zone unknown, time in UTC", u"2 Jun 2008 13:51:13 -0000"_s, At(2008, 6, 2, 13, 51, 13)},
        {"military zone reads as -0000", u"Fri, 4 May 2001 14:05:44 A"_s, At(2001, 5, 4, 14, 5, 44)},
        {"US zone name", u"Wed, 2 Oct 2002 08:00:00 EST"_s, At(2002, 10, 2, 13, 0, 0)},
        {"lower-case names", u"fri, 04 may 2001 14:05:44 +0000"_s, At(2001, 5, 4, 14, 5, 44)},
        {"single-digit hour", u"Mon, 14 Aug 2006 2:01:02 +0000"_s, At(2006, 8, 14, 2, 1, 2)},
        {"tab between date and time", u"5 Mar 2024\t14:07:09 +0100"_s, At(2024, 3, 5, 13, 7, 9)},
        {"asctime", u"Sun Nov  6 08:49:37 1994"_s, At(1994, 11, 6, 8, 49, 37)},
        {"RFC 850", u"Sunday, 06-Nov-94 08:49:37 GMT"_s, At(1994, 11, 6, 8, 49, 37)},
        {"obsolete comments and blanks in the time", u"Fri, 21 Nov 1997 09(comment):   55  :  06 -0600"_s,
         At(1997, 11, 21, 15, 55, 6), "Python reads no comment inside a date"},
        {"obsolete blank before the comma", u"Fri , 4 May 2001 14:05:44 +0200"_s, At(2001, 5, 4, 12, 5, 44),
         "Python wants the comma on the day name"},
        {"two-digit year 50", u"Sun, 1 Jan 50 00:00:00 +0000"_s, At(1950, 1, 1),
         "Python counts 00 to 68 from 2000, the RFC 00 to 49"},
        {"three-digit year", u"Wed, 1 Jan 103 00:00:00 +0000"_s, At(2003, 1, 1),
         "Python reads year 103, the RFC adds 1900"},
    };

    // Sends all texts in a single Python run. The rows on which Python strays go along as well,
    // and the script appends None for a text it cannot read, so result i still belongs to case i.
    QJsonArray texts;
    for (const TCase &c : cases)
        texts.append(c.text);
    // Python gives no zone for -0000 and for names it does not know; the RFC reads them as UTC.
    const QJsonValue python = LumTest::RunPythonPeer(uR"(import sys, json, datetime
from email.utils import parsedate_to_datetime
out = []
for text in json.load(open(sys.argv[1]))[0]:
    try:
        d = parsedate_to_datetime(text)
    except (TypeError, ValueError):
        out.append(None)
        continue
    if d.tzinfo is None:
        d = d.replace(tzinfo=datetime.timezone.utc)
    out.append(d.astimezone(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ'))
print(json.dumps(out))
)"_s,
                                                     texts);
    // These two must stop the test, because the loop below indexes the answer by position.
    ASSERT_TRUE(python.isArray());
    ASSERT_EQ(python.toArray().size(), texts.size());

    for (qsizetype i = 0; i < texts.size(); ++i) {
        const TCase &c = cases[i];
        EXPECT_EQ(Text(DecodeRfcDateTimeGmt(c.text)), Text(c.gmt)) << c.label;
        // The same text goes through the header path as well, so a difference between the plain
        // date reader and header decoding would show.
        TLumHeaders h;
        h.LoadHeadersFromString(u"Date: "_s + c.text);
        EXPECT_EQ(Text(h.SubmitDate.GmtDate), Text(c.gmt)) << c.label << " (as a Date header)";
        if (!c.pythonStrays) {
            EXPECT_EQ(python.toArray()[i].toString(), Text(c.gmt)) << c.label << ": Python reads it otherwise";
        }
    }
}

TEST(LumRfcDate, WriterUsesTheOffsetInForceNow)
{
    // Here the value stands for the local clock. It stays the same for all rows while the bias
    // changes the offset that is written.
    const TDateTime local = At(2024, 3, 5, 14, 7, 9);
    struct TCase
    {
        int bias;
        QString text;
    };
    // The sign of the bias is the reverse of the written offset, and minutes turn into hours and
    // minutes: 300 gives -0500 and -330 gives +0530.
    for (const TCase &c :
         {TCase{-60, u"Tue, 5 Mar 2024 14:07:09 +0100"_s}, TCase{300, u"Tue, 5 Mar 2024 14:07:09 -0500"_s},
          TCase{0, u"Tue, 5 Mar 2024 14:07:09 +0000"_s}, TCase{-330, u"Tue, 5 Mar 2024 14:07:09 +0530"_s}}) {
        // Lives for one round of the loop, so each row is written and read back under its own
        // bias.
        LumTest::TScopedTimeZoneBias zone(c.bias);
        EXPECT_EQ(DateTimeToRfc822(local), c.text);
        EXPECT_EQ(DecodeRfcDateTime(c.text), local) << "read back to the same local time";
    }
}

TEST(LumDate, LocalFormAndStreamKeepTheMoment)
{
    const TDateTime gmt = At(2024, 3, 5, 13, 7, 9);
    QByteArray saved;
    {
        // The first half runs at UTC+1; the block ends this zone before the bytes are read under
        // another one.
        LumTest::TScopedTimeZoneBias zone(-60);
        TLumDate d;
        // Zero means unset and must not be shifted by the bias, or an empty date would turn into a
        // real one an hour away.
        EXPECT_EQ(d.LocalDate(), 0) << "unset stays unset in local form";
        // A local 14:07:09 at UTC+1 is stored as 13:07:09 GMT.
        d.SetLocalDate(At(2024, 3, 5, 14, 7, 9));
        EXPECT_EQ(d.GmtDate, gmt);
        EXPECT_EQ(d.RfcGmtDateTime(), u"Tue, 5 Mar 2024 14:07:09 +0100"_s);
        // The offset in the text counts here, not the zone in force: 08:07:09 -0500 is again
        // 13:07:09 GMT.
        d.SetRfcGmtDateTime(u"Tue, 5 Mar 2024 08:07:09 -0500"_s);
        EXPECT_EQ(d.GmtDate, gmt);
        saved = PersistentToBytes(d);
        // The stream holds both the GMT and the local form, which is why reading in another zone
        // needs the check below.
        EXPECT_TRUE(saved.contains("GmtDate"));
        EXPECT_TRUE(saved.contains("LocalDate"));
        // An unset date writes neither of the two properties, and its stream is just two bytes
        // long.
        EXPECT_EQ(PersistentToBytes(TLumDate()), QByteArray::fromHex("0100"));
    }
    // Read where the clocks run five hours behind: the moment, and so the unique id, stays.
    LumTest::TScopedTimeZoneBias zone(300);
    // The stored local time was 14:07:09, but GmtDate decides. At a bias of 300 the local form is
    // worked out anew as 13:07:09 less five hours, 08:07:09.
    TLumDate back;
    PersistentFromBytes(saved, back);
    EXPECT_EQ(back.GmtDate, gmt);
    EXPECT_EQ(back.LocalDate(), At(2024, 3, 5, 8, 7, 9));
}

// ---- Decoding

namespace {

// A block with deliberate variety: mixed-case names and addresses, lines folded with a tab, CC
// entries that repeat an address, a second X-HD-TYPE with an unknown value, and a Delivery-date
// that differs from the Received time. The Subject line after the empty line belongs to the body
// and must not replace the real one.
const QString SampleBlock
    = u"From - Tue Mar 05 14:07:09 2024\r\n"
      u"Return-Path: <bounce@lists.example.org>\r\n"
      u"Envelope-To: mary@test.org\r\n"
      u"Delivery-date: Tue, 05 Mar 2024 14:09:00 +0100\r\n"
      u"Received: from client.example.com (client.example.com [192.0.2.50]) by mx.test.org;"
      u" Tue, 5 Mar 2024 14:07:10 +0100\r\n"
      u"From: =?ISO-8859-1?Q?Jos=E9_Garc=EDa?= <Jose@Example.com>\r\n"
      u"To: \"Smith, John\" <john@example.com>, mary@test.org,\r\n"
      u"\t=?UTF-8?B?0JjQstCw0L0=?= <ivan@example.ru>\r\n"
      u"CC: Boss <boss@example.com>, \"Smith, John\" <JOHN@example.com>, boss@EXAMPLE.com\r\n"
      u"Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= from\r\n"
      u"\tthe team\r\n"
      u"Date: Tue, 5 Mar 2024 14:07:09 +0100\r\n"
      u"Message-ID: <abc@x>\r\n"
      u"In-Reply-To: <prev@x> (comment)\r\n"
      u"References: <first@x> <second@x>\r\n"
      u"Organization: =?ISO-8859-2?Q?=A3=F3d=BC?=\r\n"
      u"x-mailer: Mailer 1.0\r\n"
      u"Reply-To: Replies <replies@example.com>\r\n"
      u"MIME-Version: 1.0\r\n"
      u"Content-Type: text/plain; charset=utf-8\r\n"
      u"Content-Transfer-Encoding: 8bit\r\n"
      u"Importance: high\r\n"
      u"X-HD-STATUS: htsPending\r\n"
      u"X-HD-TYPE: httChat\r\n"
      u"X-HD-TYPE: notAType\r\n"
      u"X-Custom: kept verbatim\r\n"
      u"\r\n"
      u"Subject: in the body, not a header\r\n"_s;

} // namespace

TEST(LumHeaders, DecodesEveryFieldOfABlock)
{
    LumTest::TScopedTimeZoneBias zone(-60);
    TLumHeaders h;
    // Set before loading, because the check at the end shows that loading resets the other fields
    // but leaves this one.
    h.CharsetCode = 7;
    h.LoadHeadersFromString(u"\r\n  \r\n"_s + SampleBlock);

    EXPECT_EQ(h.Lines.first(), u"From - Tue Mar 05 14:07:09 2024"_s) << "leading blank lines are dropped";
    EXPECT_EQ(h.From.EmailAddress(), u"Jos\u00e9 Garc\u00eda <jose@example.com>"_s);
    EXPECT_EQ(h.ToList.EmailAddressComma(),
              u"Smith, John <john@example.com>, mary@test.org, \u0418\u0432\u0430\u043d <ivan@example.ru>"_s);
    EXPECT_EQ(h.CCList.EmailAddressComma(), u"Boss <boss@example.com>, Smith, John <john@example.com>"_s);
    EXPECT_EQ(h.Subject, u"Gr\u00fc\u00dfe from the team"_s);
    EXPECT_EQ(Text(h.SubmitDate.GmtDate), Text(At(2024, 3, 5, 13, 7, 9)));
    // The Received line says 14:07:10 +0100 and the Delivery-date header 14:09:00 +0100; the
    // Received time is taken.
    EXPECT_EQ(Text(h.DeliveryDate.GmtDate), Text(At(2024, 3, 5, 13, 7, 10))) << "from the Received line";
    // The three id fields differ: Message-ID keeps its angle brackets, In-Reply-To loses the
    // brackets and the comment, and References keeps the first id alone, without brackets.
    EXPECT_EQ(h.MessageID, u"<abc@x>"_s);
    EXPECT_EQ(h.InReplyTo, u"prev@x"_s);
    EXPECT_EQ(h.References, u"first@x"_s);
    EXPECT_EQ(h.Organization, u"\u0141\u00f3d\u017a"_s);
    EXPECT_EQ(h.XMailer, u"Mailer 1.0"_s);
    EXPECT_EQ(h.ReplyTo.EmailAddress(), u"Replies <replies@example.com>"_s);
    EXPECT_EQ(h.ReturnPath.Address(), u"bounce@lists.example.org"_s);
    EXPECT_EQ(h.EnvelopeTo.Address(), u"mary@test.org"_s);
    // Content headers are collected apart from the others and turned into upper case, values
    // included.
    EXPECT_EQ(
        h.ContentHeaders,
        (QStringList{u"CONTENT-TYPE: TEXT/PLAIN; CHARSET=UTF-8"_s, u"CONTENT-TRANSFER-ENCODING: 8BIT"_s}));
    // Headers without a field of their own stay here in their original order and spelling.
    // Received is listed too, although its content is also used for the delivery date and FromIP.
    EXPECT_EQ(h.CustomHeaders,
              (QStringList{u"Received: from client.example.com (client.example.com [192.0.2.50]) "
                           u"by mx.test.org; Tue, 5 Mar 2024 14:07:10 +0100"_s,
                           u"Importance: high"_s, u"X-Custom: kept verbatim"_s}));
    EXPECT_EQ(h.Priority, TMessagePriority::mpriUnknown) << "Importance is not a priority header";
    EXPECT_EQ(h.XHDStatus, THelpdeskTicketStatus::htsPending);
    EXPECT_EQ(h.XHDType, THelpdeskTicketType::httChat) << "a value naming no member leaves the field";
    EXPECT_EQ(h.FromIP, u"192.0.2.50"_s);
    EXPECT_EQ(h.CharsetCode, 7) << "Clear leaves the character-set code";
    // The id is built from the GMT submit date, the message id without brackets and the sender's
    // lower-case address, so another spelling of the address does not change it.
    EXPECT_EQ(h.UniqueId(), BuildUniqueId(At(2024, 3, 5, 13, 7, 9), u"abc@x"_s, u"jose@example.com"_s));
}

TEST(LumHeaders, Unfolding)
{
    // A line continues the previous header when it starts with white space, and also when it
    // cannot be a header itself: the "B" and =? lines have no colon, and ": b" has no name before
    // it. The parts are trimmed and joined with one blank, so the tab and the trailing blanks
    // around "second" disappear.
    const QStringList lines{u"Subject: first"_s,  u"\tsecond  "_s, u"To: a@x.com,"_s,
                            u"\"B\" <b@x.com>"_s, u"X-Eq: a"_s,    u"=?UTF-8?Q?b?="_s,
                            u"X-Colon: a"_s,      u": b"_s,        u"X-Last: end of"_s,
                            u"   the block"_s,    u""_s,           u"After: blank"_s};
    qsizetype next = 0;
    EXPECT_EQ(UnfoldHeaderLines(lines, 0, &next),
              (QStringList{u"Subject: first second"_s, u"To: a@x.com, \"B\" <b@x.com>"_s,
                           u"X-Eq: a =?UTF-8?Q?b?="_s, u"X-Colon: a : b"_s, u"X-Last: end of the block"_s}));
    // Index of the empty line that ended the block, counted from 0; "After: blank" is not looked
    // at.
    EXPECT_EQ(next, 10);

    // A block that does not end with an empty line keeps the continuation of its last header.
    TLumHeaders h;
    h.LoadHeadersFromString(u"From: a@x.com\r\nSubject: the start\r\n and the end"_s);
    EXPECT_EQ(h.Subject, u"the start and the end"_s);
    EXPECT_TRUE(h.CustomHeaders.isEmpty());

    // A body list with blank lines in front, a folded header, and an empty line before the real
    // body text.
    QStringList body{u""_s, u" "_s, u"Subject: x"_s, u" y"_s, u"To: z@x.com"_s, u""_s, u"body"_s};
    // The existing line must survive, because this way of loading appends to Lines instead of
    // replacing it.
    h.Lines = QStringList{u"Kept: first"_s};
    h.LoadHeaderLinesFromMimeBody(body);
    EXPECT_EQ(body.first(), u"Subject: x"_s) << "blank lines go from the caller's list";
    EXPECT_EQ(h.Lines, (QStringList{u"Kept: first"_s, u"Subject: x y"_s, u"To: z@x.com"_s}));
}

TEST(LumHeaders, PriorityHeaders)
{
    struct TCase
    {
        const char *label;
        QString block;
        TMessagePriority priority;
    };
    using P = TMessagePriority;
    // Which header wins depends on its name and not on its position: in the second and third rows
    // the weaker header comes first. The number 1 and the word HIGHEST both read as high, 3 with a
    // comment as normal, and a value outside the known range leaves the priority unknown.
    const TCase cases[] = {
        {"number with a comment", u"X-Priority: 3 (Normal)"_s, P::mpriNormal},
        {"Priority wins over X-Priority", u"X-Priority: 2\nPriority: non-urgent"_s, P::mpriLow},
        {"X-Priority wins over X-MSMAIL-Priority", u"X-MSMAIL-Priority: Low\nX-Priority: 1"_s, P::mpriHigh},
        {"word, any case", u"X-MSMAIL-Priority: HIGHEST"_s, P::mpriHigh},
        {"medium", u"Priority: medium"_s, P::mpriNormal},
        {"number out of range", u"X-Priority: 9"_s, P::mpriUnknown},
        {"unknown word", u"Priority: soon"_s, P::mpriUnknown},
        {"not a priority header", u"Importance: high"_s, P::mpriUnknown},
    };
    for (const TCase &c : cases) {
        // A new object for each row, so that no priority is carried over from the row before.
        TLumHeaders h;
        h.LoadHeadersFromString(c.block);
        EXPECT_EQ(h.Priority, c.priority) << c.label;
    }

    TLumHeaders kept;
    // DecodeHeaders is called without loading, so nothing resets the field first, and a block
    // without priority headers must leave it alone.
    kept.Priority = P::mpriHigh;
    kept.Lines = QStringList{u"Subject: none"_s};
    kept.DecodeHeaders();
    EXPECT_EQ(kept.Priority, P::mpriHigh) << "no priority header keeps the value";
}

TEST(LumHeaders, ReceivedTrail)
{
    LumTest::TScopedTimeZoneBias zone(0);
    // Servers add their line on top, so the last line is the first hop. The three times differ by
    // two seconds each, which shows which line a date was taken from.
    const QString trail
        = u"Received: from top.example.net by final.example.org; Tue, 5 Mar 2024 10:00:05 +0000\n"
          u"Received: from mid.example.net (mid.example.net [198.51.100.2])\n"
          u"\tby top.example.net; Tue, 5 Mar 2024 10:00:03 +0000\n"
          u"Received: from client.example.com (client.example.com [192.0.2.50]) by mid.example.net;"
          u" Tue, 5 Mar 2024 10:00:01 +0000\n"_s;
    TLumHeaders h;
    h.LoadHeadersFromString(u"From: a@x.com\n"_s + trail);
    // Stops the test if the count is wrong, because the checks below use fixed positions in the
    // list.
    ASSERT_EQ(h.ReceivedList.Count(), 3);
    EXPECT_EQ(h.ReceivedList.Items(0).By(), u"mid.example.net"_s) << "bottom-most line first";
    EXPECT_EQ(h.ReceivedList.Items(2).From(), u"top.example.net"_s);
    EXPECT_EQ(h.FromIP, u"192.0.2.50"_s);
    EXPECT_EQ(Text(h.DeliveryDate.GmtDate), Text(At(2024, 3, 5, 10, 0, 5))) << "from the topmost line";
    EXPECT_EQ(Text(h.SubmitDate.GmtDate), Text(At(2024, 3, 5, 10, 0, 5))) << "no Date: the delivery date";
    // The list has positions 0 to 2, so asking for one equal to the count must throw.
    EXPECT_THROW(h.ReceivedList.Items(3), EAssertionFailed);

    // Loading into the same object again starts afresh. With a Date line the submit date now has
    // its own value, while the delivery date still comes from the trail.
    h.LoadHeadersFromString(u"Date: Tue, 5 Mar 2024 09:59:00 +0000\n"_s + trail);
    EXPECT_EQ(Text(h.SubmitDate.GmtDate), Text(At(2024, 3, 5, 9, 59, 0)));
    EXPECT_EQ(Text(h.DeliveryDate.GmtDate), Text(At(2024, 3, 5, 10, 0, 5)));

    // The dates stand in for each other in both directions: above, the delivery date filled a
    // missing Date, and here the submit date fills the missing delivery date.
    h.LoadHeadersFromString(u"Date: Tue, 5 Mar 2024 09:59:00 +0000\n"_s);
    EXPECT_EQ(h.DeliveryDate.GmtDate, h.SubmitDate.GmtDate) << "no Received: the submit date";
    // With neither source both dates become unset, so nothing remains from the loads before.
    h.LoadHeadersFromString(u"Subject: undated\n"_s);
    EXPECT_FALSE(h.SubmitDate.IsSet());
    EXPECT_FALSE(h.DeliveryDate.IsSet());
}

TEST(LumHeaders, ReceivedLines)
{
    LumTest::TScopedTimeZoneBias zone(0);
    struct TCase
    {
        const char *label;
        QString line;
        QString from, fromIP, by;
        TDateTime date;
    };
    // A helo name in the comment is preferred to the bracketed address as the host. An address
    // without a usable name leaves From empty, as does "unknown", and a line without a from part
    // gives no By either. When nothing follows the semicolon, the date is searched for in the rest
    // of the line; if there is none it stays unset.
    const TCase cases[] = {
        {"host and bracketed address",
         u"from mail.example.org (mail.example.org [192.0.2.10]) by mx.example.net (Postfix) with ESMTPS id "
         u"4AB;"
         u" Tue, 5 Mar 2024 14:07:09 +0100"_s,
         u"mail.example.org"_s, u"192.0.2.10"_s, u"mx.example.net"_s, At(2024, 3, 5, 13, 7, 9)},
        {"helo name wins",
         u"from [203.0.113.5] (helo=client.example.com) by relay.example.net; 5 Mar 2024 12:00:00 -0000"_s,
         u"client.example.com"_s, u"203.0.113.5"_s, u"relay.example.net"_s, At(2024, 3, 5, 12, 0, 0)},
        {"bare name without address", u"from localhost by mx.example.net; Tue, 5 Mar 2024 09:00:00 +0000"_s,
         u"localhost"_s, QString(), u"mx.example.net"_s, At(2024, 3, 5, 9, 0, 0)},
        {"address alone", u"from [198.51.100.7] () by mx.example.net; Tue, 5 Mar 2024 09:00:00 +0000"_s,
         QString(), u"198.51.100.7"_s, u"mx.example.net"_s, At(2024, 3, 5, 9, 0, 0)},
        {"no from part", u"by mx.example.net with LMTP; Tue, 5 Mar 2024 10:00:00 +0000"_s, QString(),
         QString(), QString(), At(2024, 3, 5, 10, 0, 0)},
        {"from and address without by", u"from unknown [192.0.2.99]; Tue, 5 Mar 2024 10:00:00 +0000"_s,
         QString(), u"192.0.2.99"_s, QString(), At(2024, 3, 5, 10, 0, 0)},
        {"date found inside the line",
         u"from a.example.com by b.example.com (Tue, 5 Mar 2024 10:00:00 +0000);"_s, u"a.example.com"_s,
         QString(), u"b.example.com"_s, At(2024, 3, 5, 10, 0, 0)},
        {"no date at all", u"from a.example.com by b.example.com;"_s, u"a.example.com"_s, QString(),
         u"b.example.com"_s, 0},
    };
    for (const TCase &c : cases) {
        // The leading tab imitates a folded line; the stored Line must no longer contain it.
        const TLumEmailReceived r(u"\t"_s + c.line);
        EXPECT_EQ(r.From(), c.from) << c.label;
        EXPECT_EQ(r.FromIP(), c.fromIP) << c.label;
        EXPECT_EQ(r.By(), c.by) << c.label;
        EXPECT_EQ(Text(r.Date().GmtDate), Text(c.date)) << c.label;
        EXPECT_FALSE(r.Line().contains(u'\t')) << c.label;
    }
}

// ---- Copies and the streamed form

TEST(LumHeaders, AssignAndClear)
{
    TLumHeaders source;
    source.LoadHeadersFromString(SampleBlock);
    source.CharsetCode = 3;
    // Changed after loading, since the block itself sets httChat; the copy must carry the current
    // value and not one decoded again from the lines.
    source.XHDType = THelpdeskTicketType::httNote;

    TLumHeaders copy;
    copy.Assign(source);
    EXPECT_EQ(copy.ToList.EmailAddressComma(), source.ToList.EmailAddressComma());
    EXPECT_EQ(copy.UniqueId(), source.UniqueId());
    EXPECT_EQ(copy.FromIP, source.FromIP);
    EXPECT_EQ(copy.References, source.References);
    EXPECT_EQ(copy.XHDType, THelpdeskTicketType::httNote);
    EXPECT_EQ(copy.CharsetCode, 3);
    // A copy that needs the hops has to decode its lines again.
    EXPECT_EQ(copy.ReceivedList.Count(), 0) << "the Received list is not copied";
    // Emptying the source afterwards shows whether the copy owns its entries or shares them.
    source.ToList.Clear();
    EXPECT_EQ(copy.ToList.Count(), 3) << "a deep copy";

    // Clear resets the fields to those of a new object, with the exception of CharsetCode, which
    // keeps the copied 3.
    copy.Clear();
    EXPECT_EQ(copy.CharsetCode, 3);
    EXPECT_TRUE(copy.Lines.isEmpty());
    EXPECT_FALSE(copy.SubmitDate.IsSet());
    EXPECT_EQ(copy.From.Address(), QString());
    EXPECT_EQ(copy.XHDType, THelpdeskTicketType::httNone);
}

TEST(LumHeaders, StreamedFormOfEmptyHeaders)
{
    QByteArray bytes;
    TLumWriter w(bytes);
    TLumHeaders().WriteData(w);
    // Pins the exact layout of headers without content. No field names are written, so a reader
    // depends on the position of each value; reordering, adding or removing a field would make
    // streams saved earlier unreadable.
    EXPECT_EQ(bytes,
              QByteArray::fromHex("01"
                                  "0100" // CC
                                  "0200" // CharsetCode
                                  "0100"
                                  "0100" // content and custom headers
                                  "0100"
                                  "0100" // submit and delivery dates
                                  "0100"
                                  "0100" // Envelope-To, From
                                  "0100" // Lines
                                  "0600"
                                  "0600" // Message-ID, Organization
                                  "0200" // Priority
                                  "0100"
                                  "0100" // Reply-To, Return-Path
                                  "0600" // Subject
                                  "0100" // To
                                  "0600" // X-Mailer
                                  "00"));
}

TEST(LumHeaders, StreamedFormReadsBackInAnotherZone)
{
    QByteArray bytes;
    QString id;
    TLumHeaders source;
    {
        // Written at UTC+1 and read further down at seven hours behind UTC, so a date restored
        // from its local form would be off by eight hours.
        LumTest::TScopedTimeZoneBias zone(-60);
        source.LoadHeadersFromString(SampleBlock);
        source.CharsetCode = 5;
        // Replaces the unknown priority that the block leaves, so the comparison after reading has
        // a real value to check.
        source.Priority = TMessagePriority::mpriLow;
        TLumWriter w(bytes);
        source.WriteData(w);
        id = source.UniqueId();
    }
    LumTest::TScopedTimeZoneBias zone(420);
    TLumHeaders back;
    // An old sender that ReadData has to overwrite, in contrast to FromIP, which is not part of
    // the stream and must stay.
    back.From.SetEmailAddress(u"stale@x.com"_s);
    back.FromIP = u"kept"_s;
    TLumReader r(bytes);
    back.ReadData(r);
    // Reading must use up exactly what was written; leftover bytes would mean that the two sides
    // disagree about the layout.
    EXPECT_TRUE(r.AtEnd());

    EXPECT_EQ(back.CCList.EmailAddressComma(), source.CCList.EmailAddressComma());
    EXPECT_EQ(back.ToList.EmailAddressComma(), source.ToList.EmailAddressComma());
    EXPECT_EQ(back.CharsetCode, 5);
    EXPECT_EQ(back.ContentHeaders, source.ContentHeaders);
    EXPECT_EQ(back.CustomHeaders, source.CustomHeaders);
    EXPECT_EQ(back.SubmitDate.GmtDate, source.SubmitDate.GmtDate);
    EXPECT_EQ(back.DeliveryDate.GmtDate, source.DeliveryDate.GmtDate);
    EXPECT_EQ(back.EnvelopeTo.EmailAddress(), source.EnvelopeTo.EmailAddress());
    EXPECT_EQ(back.From.EmailAddress(), source.From.EmailAddress());
    EXPECT_EQ(back.Lines, source.Lines);
    EXPECT_EQ(back.MessageID, source.MessageID);
    EXPECT_EQ(back.Organization, source.Organization);
    EXPECT_EQ(back.Priority, TMessagePriority::mpriLow);
    EXPECT_EQ(back.ReplyTo.EmailAddress(), source.ReplyTo.EmailAddress());
    EXPECT_EQ(back.ReturnPath.EmailAddress(), source.ReturnPath.EmailAddress());
    EXPECT_EQ(back.Subject, source.Subject);
    EXPECT_EQ(back.XMailer, source.XMailer);
    EXPECT_EQ(back.UniqueId(), id) << "the id does not move with the reader's zone";
    // Not in the stream: left as they were.
    EXPECT_EQ(back.FromIP, u"kept"_s);
    // The source did have an In-Reply-To, so the empty value shows that the field is not streamed.
    EXPECT_EQ(back.InReplyTo, QString());
    EXPECT_EQ(back.XHDStatus, THelpdeskTicketStatus::htsNone);

    // Three bytes short, the data ends inside the last values, and the reader must throw instead
    // of returning headers that are partly filled.
    EXPECT_THROW(
        {
            TLumReader truncated(QByteArrayView(bytes).chopped(3));
            TLumHeaders h;
            h.ReadData(truncated);
        },
        EReadError);
}

TEST(LumHeaders, HeadersPropertyIsSkippedByOwnersThatDoNotKnowIt)
{
    TLumHeaders h;
    h.LoadHeadersFromString(SampleBlock);
    const QByteArray saved = PersistentToBytes(h);
    // Skips the first byte and finds the property name with its length in front: 7 for the seven
    // letters of Headers. The explicit size of 8 covers the length byte and the letters.
    EXPECT_EQ(saved.mid(1, 8), QByteArray("\x07Headers", 8));

    TLumHeaders back;
    PersistentFromBytes(saved, back);
    EXPECT_EQ(back.UniqueId(), h.UniqueId());

    // An owner that declares nothing skips the whole value and stays in step.
    class TOther : public TLumPersistent
    {
    public:
        // Declared as the single known property, so Headers is a name this owner does not
        // recognize.
        QString Tail;
        void DefineProperties(TLumPropertyList &p) override { p.String(u"Tail"_s, Tail); }
    } other;
    // Cuts off the end mark of the property list so that a second property can follow Headers;
    // WriteListEnd below closes the list again.
    QByteArray bytes = saved.chopped(1);
    TLumWriter w(bytes);
    w.WriteStr(u"Tail"_s);
    w.WriteString(u"after"_s);
    w.WriteListEnd();
    PersistentFromBytes(bytes, other);
    // Tail is read correctly only if the unknown value before it was skipped to its exact end.
    EXPECT_EQ(other.Tail, u"after"_s);
}
