/*
 * Builds reproducible mail messages as raw bytes, writes them to numbered files, and parses
 * messages with GMime for comparison. The message number picks a body shape, while sizes and
 * content come from a random stream passed in by the caller; outside one shape, the body is then
 * wrapped together with an attachment. The file writer carries a single stream through its whole
 * loop, so the number and order of draws shape every later message. The GMime parse keeps nothing
 * between calls and needs the library initialised first.
 */
#include "LumBenchMessages.h"

#include <QFile>

#include <gmime/gmime.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

using namespace Qt::StringLiterals;

namespace LumBench {

namespace {

// Cuts the encoded text at 76 characters, the MIME limit for a base64 line. The last line gets its
// CRLF too, so callers can append a boundary directly: 3000 bytes become 4000 characters, which is
// 52 full lines and one of 48. Empty input gives no line at all.
QByteArray Base64Lines(const QByteArray &bytes)
{
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// Decodes every leaf into a null stream.
void WalkGMime(GMimeObject *parent, GMimeObject *part, gpointer)
{
    (void)parent;
    if (GMIME_IS_PART(part)) {
        // The content still belongs to the part, so only the stream created below is released.
        // Writing the wrapper out is what undoes the transfer encoding; fetching it alone would
        // leave the decoding out of the measurement.
        GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
        if (content) {
            GMimeStream *null = g_mime_stream_null_new();
            g_mime_data_wrapper_write_to_stream(content, null);
            g_object_unref(null);
        }
    }
}

// An attachment part of a rotating type, most of a few KB, some of a few hundred: the sizes
// real mail carries.
QByteArray AttachmentPart(int n, QRandomGenerator &random)
{
    static const struct
    {
        const char *type;
        const char *name;
    } kTypes[]
        = {{"application/pdf", "report%1.pdf"},
           {"image/jpeg", "photo%1.jpg"},
           {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "letter%1.docx"},
           {"application/zip", "files%1.zip"},
           {"text/csv", "table%1.csv"},
           {"image/png", "chart%1.png"},
           {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "budget%1.xlsx"}};
    // The draws run in a fixed order: type, then size, then content. Adding or reordering one
    // changes this part and everything generated after it from the same stream.
    const auto &kind = kTypes[random.bounded(int(std::size(kTypes)))];
    const QByteArray name = QByteArray(kind.name).replace("%1", QByteArray::number(n));
    // Log-uniform from 1 KB to 256 KB.
    const int size = int(1024 * std::pow(2.0, random.bounded(8.0)));
    const QByteArray head = QByteArray("Content-Type: ") + kind.type + "; name=\"" + name
        + "\"\r\nContent-Disposition: attachment; filename=\"" + name + "\"\r\n";
    // Rows are whole lines, so the text ends at or slightly past the drawn size. It is plain ASCII
    // with short lines, which is why it can go out as 7bit.
    if (std::strcmp(kind.type, "text/csv") == 0) {
        QByteArray rows;
        for (int i = 0; rows.size() < size; ++i)
            rows += QByteArray::number(i) + ";" + QByteArray::number(random.bounded(100000)) + ";item " + name
                + "\r\n";
        return head + "Content-Transfer-Encoding: 7bit\r\n\r\n" + rows;
    }
    QByteArray binary(size, Qt::Uninitialized);
    for (char &c : binary)
        c = char(random.bounded(256));
    return head + "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(binary);
}

} // namespace

// The result depends on both the number and the state of the random stream, so the same number
// gives another message when the stream stands elsewhere.
QByteArray GenerateMessage(int n, QRandomGenerator &random)
{
    const QByteArray id = QByteArray::number(n);
    QByteArray head = "From: \"Sender " + id + "\" <sender" + id
        + "@example.com>\r\n"
          "To: Reader <reader@example.org>, other"
        + id
        + "@example.net\r\n"
          "Date: Tue, 5 Mar 2024 13:07:09 +0100\r\n"
          "Message-ID: <"
        + id + "@bench.example>\r\nMIME-Version: 1.0\r\n";
    QByteArray text;
    // Between 5 and 64 lines. The bound is drawn once in the initialiser; in the condition it
    // would be drawn again on each turn.
    for (int i = 0, lines = 5 + int(random.bounded(60)); i < lines; ++i)
        text += "Line " + QByteArray::number(i) + " of message " + id + ", with some words to index.\r\n";
    const QByteArray html
        = "<html><body><p>" + QByteArray(text).replace("\r\n", "<br>\r\n") + "</p></body></html>\r\n";
    // From 1000 to 40999 bytes, drawn for every shape although only the related and mixed ones use
    // it. Moving it into those cases would shift the stream and change the whole generated set.
    QByteArray binary(int(1000 + random.bounded(40000)), Qt::Uninitialized);
    for (char &c : binary)
        c = char(random.bounded(256));

    // The subject line, then the body's own headers and content.
    QByteArray subject;
    QByteArray body;
    // Consecutive numbers walk through the shapes, so any six in a row cover them all: 12 is
    // plain, 13 alternative, 17 a forwarded message. Each body starts with its own Content-Type,
    // which lets it stand either as the message's body or as a part of the outer multipart.
    switch (n % 6) {
    case 0:
        subject = "Subject: Plain " + id + "\r\n";
        body = "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + text;
        break;
    case 1:
        subject = "Subject: =?UTF-8?B?" + QByteArray("Grüße, привет " + id).toBase64() + "?=\r\n";
        body = "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
               "Content-Type: text/plain; charset=utf-8\r\n\r\n"
            + text
            + "\r\n--alt\r\n"
              "Content-Type: text/html; charset=utf-8\r\n\r\n"
            + html + "\r\n--alt--\r\n";
        break;
    case 2:
        subject = "Subject: Related " + id + "\r\n";
        // The cid in the HTML and the Content-ID of the image carry the same id; they must change
        // together or the image is no longer related to the text.
        body = "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\n"
               "Content-Type: text/html; charset=iso-8859-1\r\n\r\n<img src=\"cid:img"
            + id + "\">" + html + "\r\n--rel\r\nContent-Type: image/png\r\nContent-ID: <img" + id
            + ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(binary.left(3000))
            + "--rel--\r\n";
        break;
    case 3:
        subject = "Subject: Attachments " + id + "\r\n";
        body
            = "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            + text + "\r\n--mix\r\nContent-Type: application/pdf; name=\"report" + id
            + ".pdf\"\r\nContent-Disposition: attachment; filename=\"report" + id
            + ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(binary) + "--mix--\r\n";
        break;
    case 4:
        // The escapes are raw KOI8-R bytes, base64-encoded for the header but left as they are in
        // the body, where the 8bit encoding announces them.
        subject = "Subject: =?koi8-r?B?" + QByteArray("\xf0\xd2\xc9\xd7\xc5\xd4").toBase64() + "?=\r\n";
        body = "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
               "\xf0\xd2\xc9\xd7\xc5\xd4 \xcd\xc9\xd2\r\n"
            + text;
        break;
    default:
        subject = "Subject: Forward " + id + "\r\n";
        body = "Content-Type: multipart/mixed; boundary=\"fwd\"\r\n\r\n--fwd\r\n"
               "Content-Type: text/plain\r\n\r\nSee the message below.\r\n\r\n--fwd\r\nContent-Type: "
               "message/rfc822\r\n\r\n"
               "From: inner@example.com\r\nSubject: Inner "
            + id + "\r\n\r\n" + text + "\r\n--fwd--\r\n";
        break;
    }
    // Most mail worth converting carries a file: all shapes but a few plain notes get one more.
    if (n % 6 == 0 && random.bounded(2) == 0)
        return head + subject + body;
    // The outer boundary differs from those used inside the bodies, so a parser can tell the
    // levels apart. For a plain note the draw above leaves about half unwrapped; for other shapes
    // the condition stops early and draws nothing.
    return head + subject + "Content-Type: multipart/mixed; boundary=\"att\"\r\n\r\n--att\r\n" + body
        + "\r\n--att\r\n" + AttachmentPart(n, random) + "--att--\r\n";
}

bool WriteGeneratedMessages(const QString &folder, int count)
{
    return WriteGeneratedMessages(folder, count, 20241217, GenerateMessage);
}

bool WriteGeneratedMessages(const QString &folder, int count, quint32 seed,
                            const std::function<QByteArray(int, QRandomGenerator &)> &generate)
{
    // One stream serves all files, so a longer run begins with the same messages as a shorter one
    // with the same seed and generator.
    QRandomGenerator random(seed);
    for (int i = 0; i < count; ++i) {
        // Six digits with leading zeros, as in m000042.eml, keep sorted paths in numeric order up
        // to 999999. The folder has to exist already, since opening a file does not create it.
        QFile f(folder + u"/m%1.eml"_s.arg(i, 6, 10, QChar(u'0')));
        if (!f.open(QIODevice::WriteOnly) || f.write(generate(i, random)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
            return false;
        }
    }
    return true;
}

bool ParseWithGMime(const QByteArray &bytes)
{
    GMimeStream *stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage *message = g_mime_parser_construct_message(parser, nullptr);
    // The message is a reference owned here and is released after the walk. The return below only
    // compares the pointer with null and never follows it.
    if (message) {
        g_mime_message_foreach(message, WalkGMime, nullptr);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return message != nullptr;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace LumBench
