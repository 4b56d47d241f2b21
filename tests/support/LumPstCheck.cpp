/*
 * Gives two views of the same mail, one from outside tools and one from the store layer, and
 * compares them message by message. ReadpstView unpacks a PST with readpst and has the Python
 * script turn the result into JSON; EmlView runs that script on single files. CollectFolders walks
 * our own folders under the same kind of path keys, so a test can pair both sides by path and hand
 * each pair to ExpectSameMessage. Tool errors and differences are reported as failures of the
 * running test, not through return values.
 */
#include "LumPstCheck.h"

#include "LumTestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace Lum;

namespace LumTest {

namespace {

// Reads what readpst wrote (one file per message, folders as folders) with Python's email
// module: per folder below readpst's top folder, its messages with subject, sender and recipient
// addresses, date, first plain-text body, attachments (name, decoded size) and embedded messages.
const char kReadpstScript[] = R"PY(
import sys, os, json, email, email.header, email.utils
def dec(h):
    if h is None: return None
    return str(email.header.make_header(email.header.decode_header(str(h))))
def addrs(h):
    if h is None: return []
    h = dec(h).replace(';', ',')
    return [(a or n).strip().lower() for n, a in email.utils.getaddresses([h]) if (a or n).strip()]
def handle(p, out):
    ct = p.get_content_type()
    if ct == 'message/rfc822':
        # readpst escapes a leading From line of the embedded message as in mbox files.
        raw = p.as_bytes().split(b'\n\n', 1)[1].lstrip(b'\n')
        if raw.startswith(b'>From ') or raw.startswith(b'From '):
            raw = raw.split(b'\n', 1)[1]
        out['embedded'].append(msgjson(email.message_from_bytes(raw)))
        return
    if p.is_multipart():
        for sub in p.get_payload(): handle(sub, out)
        return
    fn = p.get_filename()
    if fn:
        cid = str(p['Content-ID'] or '').strip().strip('<>')
        out['attachments'].append({'name': dec(fn), 'size': len(p.get_payload(decode=True) or b''), 'cid': cid})
        return
    if ct == 'text/plain' and out['body'] is None:
        data = p.get_payload(decode=True) or b''
        out['body'] = data.decode(p.get_content_charset() or 'us-ascii', errors='replace')
def msgjson(m):
    out = {'subject': dec(m['Subject']) or '', 'from': addrs(m['From']), 'to': addrs(m['To']),
           'cc': addrs(m['Cc']), 'date': None, 'body': None, 'attachments': [], 'embedded': []}
    if m['Date']:
        out['date'] = int(email.utils.parsedate_to_datetime(str(m['Date'])).timestamp())
    handle(m, out)
    if out['body'] is None: out['body'] = ''
    return out
if sys.argv[1] == '--files':
    out = {}
    for f in sys.argv[2:]:
        with open(f, 'rb') as fh:
            out[f] = msgjson(email.message_from_binary_file(fh))
    print(json.dumps(out))
    sys.exit(0)
top = sys.argv[1]
tops = os.listdir(top)
assert len(tops) == 1, tops
top = os.path.join(top, tops[0])
folders = {}
for root, dirs, files in os.walk(top):
    rel = os.path.relpath(root, top)
    msgs = []
    for f in sorted(files, key=lambda n: int(n) if n.isdigit() else 0):
        with open(os.path.join(root, f), 'rb') as fh:
            msgs.append(msgjson(email.message_from_binary_file(fh)))
    folders['' if rel == '.' else rel] = msgs
print(json.dumps(folders))
)PY";

// The first name that is not empty wins, so an attachment with both "Annual report.pdf" and
// "ANNUAL~1.PDF" is listed under the long one. Without any name the result is empty.
QString AttachmentName(const TLumMapiPropBag &a)
{
    for (quint16 id : {Mapi::PR_ATTACH_LONG_FILENAME, Mapi::PR_ATTACH_FILENAME, Mapi::PR_DISPLAY_NAME})
        if (const QString name = a.Text(id); !name.isEmpty())
            return name;
    return {};
}

// Makes bodies comparable whose line ends and outer blank space differ: "Hi\r\n\r\n" and "Hi\n"
// both become "Hi". Blank space inside the text still counts.
QString Normalized(QString text)
{
    text.replace(u"\r\n"_s, u"\n"_s);
    return text.trimmed();
}

// Takes a copy, so the caller's list keeps its order. Duplicates stay, which means a repeated
// address or file must occur equally often on both sides.
QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

QJsonObject ReadpstView(const QString &pst)
{
    const QString readpst = RequireTool(u"readpst"_s);
    if (readpst.isEmpty())
        return {};
    // Must outlive the Python run below, which reads the unpacked files from it; the folder is
    // deleted on return.
    QTemporaryDir out;
    QProcess run;
    // One process: readpst's forked jobs share one file offset and now and then read the wrong
    // bytes, dropping attachments at random.
    run.start(readpst, {u"-q"_s, u"-j"_s, u"0"_s, u"-D"_s, u"-M"_s, u"-b"_s, u"-o"_s, out.path(), pst});
    run.waitForFinished(60000);
    // A failed run does not stop here. If the script then finds nothing to read, its output is no
    // valid JSON and the caller gets an empty object along with the failures.
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    QProcess python;
    // With a folder as its first argument the script walks the tree, and it insists on exactly one
    // top folder in it.
    python.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kReadpstScript), out.path()});
    python.waitForFinished(60000);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The "--files" argument switches the script from walking a folder to reading the listed files.
// The keys of the result are the paths exactly as passed in, so look them up with the same
// strings.
QJsonObject EmlView(const QStringList &files)
{
    QProcess python;
    python.start(u"/usr/bin/python3"_s,
                 QStringList{u"-c"_s, QString::fromUtf8(kReadpstScript), u"--files"_s} + files);
    python.waitForFinished(60000);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Most checks are EXPECT, so one call reports several differences; the two ASSERTs guard the
// indexing after them and leave just this call. Addresses are lowered on our side because the
// script has already lowered its own.
void ExpectSameMessage(const TLumMapiMessageData &ours, const QJsonObject &theirs, const std::string &where)
{
    SCOPED_TRACE(where);
    const TLumMapiPropBag &p = ours.Props;
    EXPECT_EQ(p.Text(Mapi::PR_SUBJECT), theirs.value("subject"_L1).toString());

    QString sender = p.Text(Mapi::PR_SENDER_EMAIL_ADDRESS);
    // The represented sender stands in when the message has no sender address of its own.
    if (sender.isEmpty())
        sender = p.Text(Mapi::PR_SENT_REPRESENTING_EMAIL_ADDRESS);
    const QJsonArray from = theirs.value("from"_L1).toArray();
    ASSERT_EQ(from.size(), 1);
    // readpst writes MAILER-DAEMON for a message without a sender.
    EXPECT_EQ(sender.isEmpty() ? u"mailer-daemon"_s : sender.toLower(), from.at(0).toString());

    // The header name serves both as the key in the script's JSON and as the label of a failure.
    // Recipients of other types are not compared.
    for (const auto &[type, header] : {std::pair{Mapi::MAPI_TO, "to"}, std::pair{Mapi::MAPI_CC, "cc"}}) {
        QStringList ourAddresses;
        for (const TLumMapiPropBag &r : ours.Recipients)
            if (r.Int(Mapi::PR_RECIPIENT_TYPE) == type)
                ourAddresses.append(r.Text(Mapi::PR_EMAIL_ADDRESS).toLower());
        QStringList theirAddresses;
        for (const QJsonValue &v : theirs.value(QLatin1StringView(header)).toArray())
            theirAddresses.append(v.toString());
        // The order of recipients may differ between the two readers, so it is not part of the
        // check.
        EXPECT_EQ(Sorted(ourAddresses), Sorted(theirAddresses)) << header;
    }

    // Without a Date header the script gives null and our date goes unchecked. Otherwise the
    // submit time is used, or the delivery time if that is not valid, compared in whole seconds.
    if (!theirs.value("date"_L1).isNull()) {
        QDateTime date = p.DateTime(Mapi::PR_CLIENT_SUBMIT_TIME);
        if (!date.isValid())
            date = p.DateTime(Mapi::PR_MESSAGE_DELIVERY_TIME);
        EXPECT_EQ(date.toSecsSinceEpoch(), theirs.value("date"_L1).toInteger());
    }
    EXPECT_EQ(Normalized(p.Text(Mapi::PR_BODY)), Normalized(theirs.value("body"_L1).toString()));

    QStringList ourFiles;
    QList<std::shared_ptr<TLumMapiMessageData>> embedded;
    for (const TLumMapiAttachmentData &a : ours.Attachments) {
        // Embedded messages are kept apart from files, as in the script, and compared whole
        // further down. A file becomes one string of name and decoded size, such as "a.txt 12", so
        // a difference in either shows up.
        if (a.Embedded)
            embedded.append(a.Embedded);
        else
            ourFiles.append(
                u"%1 %2"_s.arg(AttachmentName(a.Props)).arg(a.Props.Bytes(Mapi::PR_ATTACH_DATA_BIN).size()));
    }
    QStringList theirFiles;
    for (const QJsonValue &v : theirs.value("attachments"_L1).toArray())
        theirFiles.append(u"%1 %2"_s.arg(v["name"_L1].toString()).arg(v["size"_L1].toInteger()));
    EXPECT_EQ(Sorted(ourFiles), Sorted(theirFiles));

    const QJsonArray theirEmbedded = theirs.value("embedded"_L1).toArray();
    // The loop below indexes both lists with one counter, so unequal sizes must end the call here.
    ASSERT_EQ(embedded.size(), theirEmbedded.size());
    // Embedded messages are paired by position, not sorted, and may themselves hold further ones.
    // The longer label tells in a failure how deep it occurred.
    for (qsizetype i = 0; i < embedded.size(); ++i)
        ExpectSameMessage(*embedded.at(i), theirEmbedded.at(i).toObject(), where + " / embedded");
}

// Adds to `folders` without clearing it. Start with an empty path to get keys like those of
// ReadpstView: "" for the folder itself, then "Inbox", then "Inbox/Work".
void CollectFolders(TLumMapiFolder &folder, const QString &path,
                    QMap<QString, QList<TLumMapiMessageData>> &folders)
{
    QList<TLumMapiMessageData> messages;
    TLumMapiTable contents = folder.ContentsTable();
    // The stored message count and the rows of the contents table must agree; on a mismatch the
    // rows are still read.
    EXPECT_EQ(contents.RowCount(), folder.MessageCount()) << path.toStdString();
    // A row is used just for its entry ID, with which the whole message is opened.
    for (contents.First(); !contents.Eof(); contents.Next())
        messages.append(folder.OpenMessage(contents.Row().Bytes(Mapi::PR_ENTRYID))->Data());
    // insert() replaces an existing entry, so each path must occur once.
    folders.insert(path, messages);
    for (auto &sub : folder.OpenSubFolders())
        CollectFolders(*sub, path.isEmpty() ? sub->DisplayName() : path + u'/' + sub->DisplayName(), folders);
}

} // namespace LumTest
