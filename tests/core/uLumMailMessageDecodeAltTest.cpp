#include "uLumMailMessage.h"

#include "LumTestSupport.h"
#include "uLumAnsi.h"
#include "uLumMimePartRef_p.h"
#include "uLumSubsFiles.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QString Joined(const QStringList &lines)
{
    QString text = lines.join(u'\n');
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

QStringList Names(const TLumAttachmentsList &list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names << list.Attachments(i).FileName;
    return names;
}

QByteArray Crlf(const char *text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

class MailMessageDecodeAltTest : public testing::Test
{
protected:
    MailMessageDecodeAltTest()
    {
        // Image links and words belong to another unit; these tests look at decoding alone.
        m_message->DecodeOptions = {};
    }

    TLumMailMessage &Message() { return *m_message; }

    void Reset()
    {
        m_message = std::make_unique<TLumMailMessage>();
        m_message->DecodeOptions = {};
    }

    void DecodeIndy(const QByteArray &mime) { m_message->DecodeMimeIndy(SplitIntoLines(FromAnsi(mime))); }

    bool DecodeTree(const QByteArray &mime)
    {
        TLumMimeTree tree(mime);
        EXPECT_TRUE(tree.IsValid());
        return m_message->CheckMimePart(tree.Root(), nullptr);
    }

    LumTest::TScopedUserHome m_home;
    std::unique_ptr<TLumMailMessage> m_message = std::make_unique<TLumMailMessage>();
};

// ---- Small messages

const char *const kSingleHtml = R"(From: a@example.com
Subject: Opening
MIME-Version: 1.0
Content-Type: text/html; charset=iso-8859-1
Content-Transfer-Encoding: quoted-printable

<p>Caf=E9 <b>open</b></p>
)";

const char *const kSinglePlain = R"(From: a@example.com
Subject: Greeting
MIME-Version: 1.0
Content-Type: text/plain; format=flowed; charset="iso-8859-2"
Content-Transfer-Encoding: quoted-printable

Dzie=F1 dobry
)";

// Bodies in an alternative inside mixed, a file, an attached text file and an image known only
// by its Content-ID.
const char *const kMixed = R"(From: a@example.com
Subject: Figures
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"

--outer
Content-Type: multipart/alternative; boundary="inner"

--inner
Content-Type: text/plain; charset=utf-8

The figures are attached.
--inner
Content-Type: text/html; charset=utf-8

<p>The figures are attached.</p>
--inner--
--outer
Content-Type: application/pdf; name="q2/report.pdf"
Content-Disposition: attachment; filename="q2/report.pdf"
Content-Transfer-Encoding: base64

JVBERi0xLjQK
--outer
Content-Type: text/plain; charset=utf-8
Content-Disposition: attachment; filename="notes.txt"

Notes kept apart.
--outer
Content-Type: image/png
Content-ID: <logo@example.com>
Content-Transfer-Encoding: base64

iVBORw0KGgo=
--outer--
)";

// Markup sent as plain text.
const char *const kPlainHoldingHtml = R"(From: a@example.com
Subject: Markup
MIME-Version: 1.0
Content-Type: text/plain; charset=us-ascii

<html><body>Sent as text</body></html>
)";

// No MIME-Version: RFC 822 text, whatever type GMime assumes.
const char *const kNotMimeHtml = R"(From: a@example.com
Subject: Old program

<html><body>Old program</body></html>
)";

const char *const kForwarded = R"(From: a@example.com
Subject: Fwd
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/plain

See the forwarded message.
--b
Content-Type: message/rfc822

From: b@example.com
Subject: Inner: Q2 report
Content-Type: text/plain

The inner words.
--b--
)";

// A uuencoded file in a text part, as older programs sent files.
const char *const kUuencoded = R"(From: a@example.com
Subject: File
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

--b
Content-Type: text/plain; charset=us-ascii

Here is the file.

begin 644 hello.txt
.2&5L;&\L('=O<FQD(0H
`
end
--b--
)";

// Two attached messages that name themselves in no way.
const char *const kNamelessMessages = R"(From: a@example.com
Subject: Two
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b"

This is a multi-part message in MIME format.
--b
Content-Type: message/rfc822

From: b@example.com
Content-Type: text/plain

First inner.
--b
Content-Type: message/rfc822

From: c@example.com
Content-Type: text/plain

Second inner.
--b--
)";

struct TSeenBy
{
    QString text;
    QString html;
    QStringList attachments;
};

struct TAltCase
{
    const char *name;
    const char *mime;
    // DecodeMimeIndy over the whole message.
    TSeenBy flat;
    // CheckMimePart over the message as the root part.
    TSeenBy tree;
};

void PrintTo(const TAltCase &row, std::ostream *os)
{
    *os << row.name;
}

class MailMessageDecodeAltCaseTest : public MailMessageDecodeAltTest,
                                     public testing::WithParamInterface<TAltCase>
{
protected:
    void ExpectSeen(const TSeenBy &seen)
    {
        EXPECT_EQ(Joined(Message().TextPart), seen.text);
        EXPECT_EQ(Joined(Message().HtmlPart), seen.html);
        EXPECT_EQ(Names(Message().Attachments), seen.attachments);
    }
};

TEST_P(MailMessageDecodeAltCaseTest, FlatPartList)
{
    DecodeIndy(Crlf(GetParam().mime));
    ExpectSeen(GetParam().flat);
}

TEST_P(MailMessageDecodeAltCaseTest, PartTree)
{
    DecodeTree(Crlf(GetParam().mime));
    ExpectSeen(GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MailMessageDecodeAltCaseTest,
    testing::Values(
        // Text read in the charset the part names, also after other parameters.
        TAltCase{"SingleHtml",
                 kSingleHtml,
                 {u""_s, u"<p>Café <b>open</b></p>"_s, {}},
                 {u""_s, u"<p>Café <b>open</b></p>"_s, {}}},
        TAltCase{"SinglePlain", kSinglePlain, {u"Dzień dobry"_s, u""_s, {}}, {u"Dzień dobry"_s, u""_s, {}}},
        // The flat list keeps a text part that is no body as a ".txt" file; the tree keeps only
        // parts that name a file. Names are cleaned.
        TAltCase{"MixedWithFiles",
                 kMixed,
                 {u"The figures are attached."_s,
                  u"<p>The figures are attached.</p>"_s,
                  {u"q2_report.pdf"_s, u"notes.txt"_s, u"png.txt"_s}},
                 {u"The figures are attached."_s,
                  u"<p>The figures are attached.</p>"_s,
                  {u"q2_report.pdf"_s, u"notes.txt"_s}}},
        TAltCase{"PlainHoldingHtml",
                 kPlainHoldingHtml,
                 {u"<html><body>Sent as text</body></html>"_s, u""_s, {}},
                 {u""_s, u"<html><body>Sent as text</body></html>"_s, {}}},
        TAltCase{"NotMimeHtml",
                 kNotMimeHtml,
                 {u""_s, u"<html><body>Old program</body></html>"_s, {}},
                 {u""_s, u"<html><body>Old program</body></html>"_s, {}}},
        // The tree names an attached message by its subject.
        TAltCase{"Forwarded",
                 kForwarded,
                 {u"See the forwarded message."_s, u""_s, {u"message.txt"_s}},
                 {u"See the forwarded message."_s, u""_s, {u"Inner_ Q2 report.eml"_s}}},
        // The tree gives the uuencoded file's content as the part's text and keeps the file.
        TAltCase{"Uuencoded",
                 kUuencoded,
                 {u"Here is the file.\n\nbegin 644 hello.txt\n.2&5L;&\\L('=O<FQD(0H\n`\nend"_s, u""_s, {}},
                 {u"Hello, world!"_s, u""_s, {u"HELLO.TXT"_s}}},
        // Without body parts the flat list takes the text before the first boundary; the tree
        // takes the first attached message's text and numbers the nameless messages.
        TAltCase{
            "NamelessMessages",
            kNamelessMessages,
            {u"This is a multi-part message in MIME format."_s, u""_s, {u"message.txt"_s, u"message.txt"_s}},
            {u"First inner."_s, u""_s, {u"ATT.dat"_s, u"ATT_1.dat"_s}}}),
    [](const testing::TestParamInfo<TAltCase> &info) { return std::string(info.param.name); });

// ---- Contents, headers and results

TEST_F(MailMessageDecodeAltTest, FlatPartListFillsHeadersAndKeepsFileBytes)
{
    DecodeIndy(Crlf(kForwarded));
    EXPECT_EQ(Message().Headers.Subject, u"Fwd"_s);
    ASSERT_EQ(Message().Attachments.Count(), 1);
    const TLumAttachment &inner = Message().Attachments.Attachments(0);
    EXPECT_EQ(inner.ContentType, u"message/rfc822"_s);
    EXPECT_TRUE(inner.AttachStream.contains("Subject: Inner: Q2 report")) << inner.AttachStream.toStdString();
    EXPECT_TRUE(inner.AttachStream.contains("The inner words.")) << inner.AttachStream.toStdString();

    Reset();
    DecodeIndy(Crlf(kMixed));
    ASSERT_EQ(Message().Attachments.Count(), 3);
    EXPECT_EQ(Message().Attachments.Attachments(0).AttachStream, QByteArray("%PDF-1.4\n"));
    EXPECT_EQ(Message().Attachments.Attachments(2).ContentID(), u"logo@example.com"_s);
}

TEST_F(MailMessageDecodeAltTest, PartTreeKeepsAttachedMessagesWholeAndDecodesUuencodedFiles)
{
    DecodeTree(Crlf(kForwarded));
    ASSERT_EQ(Message().Attachments.Count(), 1);
    const QByteArray inner = Message().Attachments.Attachments(0).AttachStream;
    EXPECT_TRUE(inner.contains("Subject: Inner: Q2 report")) << inner.toStdString();
    EXPECT_TRUE(inner.contains("The inner words.")) << inner.toStdString();

    Reset();
    DecodeTree(Crlf(kUuencoded));
    ASSERT_EQ(Message().Attachments.Count(), 1);
    EXPECT_EQ(Message().Attachments.Attachments(0).AttachStream, QByteArray("Hello, world!\n"));
}

TEST_F(MailMessageDecodeAltTest, PartTreeResults)
{
    TLumMimeTree single(Crlf(kSingleHtml));
    // Without a parent nothing is an attachment; a filled body is not filled again.
    EXPECT_FALSE(Message().CheckMimePartForAttachments(single.Root(), nullptr));
    EXPECT_TRUE(Message().CheckMimePartForTextHtml(single.Root()));
    EXPECT_FALSE(Message().CheckMimePartForTextHtml(single.Root()));
    // The root is offered before its own leaf check, which then finds the body taken.
    Reset();
    EXPECT_FALSE(DecodeTree(Crlf(kSingleHtml)));
    EXPECT_FALSE(Message().HtmlPart.isEmpty());

    Reset();
    TLumMimeTree markup(Crlf(kPlainHoldingHtml));
    EXPECT_FALSE(Message().CheckMimePartForTextHtml(markup.Root()));
    EXPECT_TRUE(Message().TextPart.isEmpty());

    // The last sub-part decides: an attached file.
    Reset();
    EXPECT_TRUE(DecodeTree(Crlf(kNamelessMessages)));
}

} // namespace
