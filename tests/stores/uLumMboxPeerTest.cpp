// Python's mailbox module as the outside writer and reader of mailbox files: files it writes
// (its own quoting, and mboxrd quoting, LF and CR LF messages, one without a final break) read
// here message by message as Python gives them, and files our target writes read there.
#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumMailMessage.h"
#include "uLumMbox.h"
#include "uLumTargetMbox.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QList<QByteArray> Base64List(const QJsonValue &value)
{
    QList<QByteArray> out;
    for (const QJsonValue &v : value.toArray())
        out << QByteArray::fromBase64(v.toString().toLatin1());
    return out;
}

QList<QByteArray> ReadAll(const QString &path, QString &error)
{
    TLumMbox mbox(TMboxFamily::mbfMboxrd);
    QList<QByteArray> out;
    if (!mbox.LoadFromFile(path, TMboxMode::mbmRead, error))
        return out;
    for (int i = 0; i < mbox.GetCount(); ++i)
        out << mbox.MessageBytes(i);
    return out;
}

// Writes one file with Python's own quoting ("From " lines only) and one with mboxrd quoting
// (every ">*From " line, done by quoting ">+From " lines before Python adds its own), and gives
// the messages as Python reads each back with one level of quoting taken off, plus the originals.
const QString kWriteScript = uR"(import sys, json, base64, mailbox, re
folder = json.load(open(sys.argv[1]))[0]
messages = [
    b'From: Ann <ann@example.com>\nSubject: lf\nMessage-ID: <1@x>\n\nFrom the top\n>From quoted\n>>From twice\nend\n',
    b'From: Bob <bob@example.com>\r\nSubject: crlf\r\nMessage-ID: <2@x>\r\n\r\nbody\r\nFrom here\r\n\r\n',
    b'Subject: no final break\n\nlast line',
    b'Subject: blank end\n\nends blank\n\n',
    b'Subject: empty body\n\n',
]
def rd(m):
    return re.sub(rb'(?m)^(>+From )', rb'>\1', m)
def unquote(m):
    return re.sub(rb'(?m)^>(>*From )', rb'\1', m)
out = {'originals': [base64.b64encode(m).decode() for m in messages]}
for name, prepare in (('mboxo', lambda m: m), ('mboxrd', rd)):
    path = folder + '/' + name
    box = mailbox.mbox(path)
    for m in messages:
        box.add(prepare(m))
    box.flush()
    box.close()
    box = mailbox.mbox(path)
    out[name] = [base64.b64encode(unquote(box.get_bytes(k))).decode() for k in box.keys()]
print(json.dumps(out))
)"_s;

TEST(MboxPeer, FilesPythonWritesReadAsPythonGivesThem)
{
    QTemporaryDir dir;
    const QJsonObject written = LumTest::RunPythonPeer(kWriteScript, dir.path()).toObject();
    ASSERT_FALSE(written.isEmpty());
    const QList<QByteArray> originals = Base64List(written[u"originals"_s]);
    for (const QString &name : {u"mboxo"_s, u"mboxrd"_s}) {
        const QList<QByteArray> python = Base64List(written[name]);
        ASSERT_EQ(python.size(), originals.size());
        QString error;
        const QList<QByteArray> ours = ReadAll(dir.filePath(name), error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_EQ(ours.size(), python.size()) << name.toStdString();
        for (qsizetype i = 0; i < ours.size(); ++i)
            EXPECT_EQ(ours[i], python[i]) << name.toStdString() << " message " << i;
    }
    // With mboxrd quoting every message comes back as it was given, a final break added where
    // Python adds one.
    QString error;
    const QList<QByteArray> rd = ReadAll(dir.filePath(u"mboxrd"_s), error);
    ASSERT_EQ(rd.size(), originals.size());
    for (qsizetype i = 0; i < rd.size(); ++i)
        EXPECT_EQ(rd[i], originals[i].endsWith('\n') ? originals[i] : originals[i] + '\n') << "message " << i;
}

// Python reads each record we write; its bytes, with one level of quoting off, are the message
// our own reader gives, and the decoded text is the model's.
const QString kReadScript = uR"(import sys, json, base64, mailbox, re
from email import policy
from email.parser import BytesParser
path = json.load(open(sys.argv[1]))[0]
box = mailbox.mbox(path)
out = []
for k in box.keys():
    raw = re.sub(rb'(?m)^>(>*From )', rb'\1', box.get_bytes(k))
    msg = BytesParser(policy=policy.default).parsebytes(raw)
    body = msg.get_body(preferencelist=('plain',))
    out.append({'bytes': base64.b64encode(raw).decode(), 'subject': str(msg['subject']),
                'text': body.get_content() if body else None, 'separator': box.get_message(k).get_from()})
print(json.dumps(out))
)"_s;

TEST(MboxPeer, FilesOurTargetWritesReadByPython)
{
    LumTest::TScopedUserHome home;
    LumTest::TScopedTimeZoneBias bias{0};
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.mbox"_s);
    TLumFoldersTree tree;
    TLumFolderInfo *inbox = tree.GetItem(tree.AddChild(nullptr));
    inbox->SetFolderName(u"Inbox"_s);
    TLumTargetMailMbox target;
    target.TargetFilename = path;
    target.InitializeExtractProcess(tree);
    target.InitializeFolder(*inbox);
    const QStringList subjects{u"Plain"_s, u"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_from_Z=C3=BCrich?="_s,
                               u"Lines that look like separators"_s};
    const QStringList texts{u"Hello.\r\n"_s, u"Ünïcödé text\r\n"_s,
                            u"From the start\r\n>From quoted\r\n>>From twice\r\nFrom\r\n"_s};
    for (qsizetype i = 0; i < subjects.size(); ++i) {
        TLumMailMessage message;
        const QByteArray mime
            = u"From: Ann <ann@example.com>\r\nSubject: %1\r\nDate: Tue, 02 Jan 2024 03:04:05 +0000\r\n"
              "Message-ID: <%2@example.com>\r\nMIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%3"_s
                  .arg(subjects[i])
                  .arg(i)
                  .arg(texts[i])
                  .toUtf8();
        ASSERT_TRUE(message.LoadMIMEFromBytes(mime));
        target.ProcessMessage(message);
    }
    target.FinalizeExtractProcess();
    ASSERT_EQ(target.Log().Saved(), 3);
    ASSERT_EQ(target.Log().ErrorsCount(), 0);

    QString error;
    const QList<QByteArray> ours = ReadAll(path, error);
    const QJsonArray python = LumTest::RunPythonPeer(kReadScript, path).toArray();
    ASSERT_EQ(python.size(), 3);
    ASSERT_EQ(ours.size(), 3);
    for (qsizetype i = 0; i < python.size(); ++i) {
        const QJsonObject m = python[i].toObject();
        EXPECT_EQ(QByteArray::fromBase64(m[u"bytes"_s].toString().toLatin1()), ours[i]) << "message " << i;
        EXPECT_EQ(m[u"subject"_s].toString(), i == 1 ? u"Grüße from Zürich"_s : subjects[i]);
        QString expected = texts[i];
        EXPECT_EQ(m[u"text"_s].toString().remove(u'\r'), expected.remove(u'\r')) << "message " << i;
        EXPECT_EQ(m[u"separator"_s].toString().trimmed(), u"- Tue Jan 02 03:04:05 2024"_s);
    }
}

} // namespace
