/*
 * Tests a job that carries mail from a folder of .eml files into an Outlook PST, and checks the
 * file with outside readers as well as the project's own. Generated messages are written to disk,
 * a job is saved to and reloaded from a job file, and StartJob() fills a PST registered in the
 * profile. What readpst, pffinfo and pffexport see is then compared with Python's reading of the
 * same input files. Other tests cover reruns, adding to an existing Outlook file, two sibling
 * folders of one name, and a run killed halfway. That last test starts this same program again as
 * a child process and passes it the job file through an environment variable.
 */
#include "LumMapi.h"
#include "LumPstCheck.h"
#include "LumTestSupport.h"
#include "uLumActionJob.h"
#include "uLumActionLog.h"
#include "uLumMailMessage.h"
#include "uLumSourceMAPI.h"
#include "uLumSourceSingleFiles.h"
#include "uLumTargetMAPI.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Fills the buffer from a linear congruential generator, so one seed gives the same bytes on every
// run and expected sizes and hashes stay stable. The arithmetic is unsigned 32-bit and wraps by
// design.
QByteArray Pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 7;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, because the lowest bits of such a generator repeat
        // after very short cycles.
        bytes[i] = char(x >> 16);
    }
    return bytes;
}

// Cuts the Base64 text into lines of 76 characters, the MIME limit. 900 bytes become 1200
// characters, so 15 full lines and one of 60. The last line also ends in CRLF, which lets the
// callers append a boundary such as "--rel--" directly.
QByteArray Base64Lines(const QByteArray &bytes)
{
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// Varied messages: plain text with Cc, HTML with an inline image, attachments of several sizes
// (one over the heap's limit, one over a block), a Unicode subject and file name, an attached
// message, and one with neither subject nor Message-ID.
QByteArray VariedEml(int n)
{
    // The day stays within 1 to 28, so it is valid in February for any n used here, and the hour
    // within 8 to 17. The minute is padded to two digits: n = 5 gives "6 Feb 2024 13:05:05".
    const QString date = u"Date: Tue, %1 Feb 2024 %2:%3:05 +0100\r\n"_s.arg(1 + n % 28)
                             .arg(8 + n % 10)
                             .arg(n % 60, 2, 10, QChar(u'0'));
    const QString head
        = u"From: Sender %1 <sender%1@example.com>\r\nTo: Bob <bob%1@example.org>, carol@example.org\r\n"
          "Cc: dave%1@example.net\r\n"_s.arg(n)
        + date + u"MIME-Version: 1.0\r\n"_s;
    // Six consecutive numbers give one message of each kind, so a test with 6 messages covers them
    // all and one with 24 has four of each.
    switch (n % 6) {
    case 0:
        return (head
                + u"Subject: Plain %1\r\nMessage-ID: <plain%1@example.com>\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                  "Hello %1,\r\nplain body – with ünïcödé.\r\n"_s.arg(n))
            .toUtf8();
    // The subject is a Base64 encoded word of UTF-8 text. Only the literal after it goes through
    // arg(n), which fills each %1 there, so the Content-ID and the "cid:" reference in the HTML
    // carry the same number.
    case 1:
        return (head + u"Subject: =?utf-8?B?"_s
                + QString::fromLatin1(u"Grüße ✓ %1"_s.arg(n).toUtf8().toBase64())
                + u"?=\r\nMessage-ID: <html%1@example.com>\r\n"
                  "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\n"
                  "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n\r\nText of %1\r\n--alt\r\n"
                  "Content-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>HTML of %1</p>"
                  "<img src=\"cid:img%1@x\"></body></html>\r\n--alt--\r\n--rel\r\n"
                  "Content-Type: image/png; name=\"pic.png\"\r\nContent-ID: <img%1@x>\r\n"
                  "Content-Disposition: inline; filename=\"pic.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"_s
                      .arg(n))
                   .toUtf8()
            + Base64Lines(Pattern(900, n)) + "--rel--\r\n";
    // The three files use the seeds n, n + 1 and n + 2. As n grows by 6 between messages of this
    // kind, message 2 takes seeds 2 to 4 and message 8 takes 8 to 10, so no two messages share an
    // attachment's content.
    case 2:
        return (head
                + u"Subject: Files %1\r\nMessage-ID: <files%1@example.com>\r\n"
                  "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
                  "Content-Type: text/plain\r\n\r\nSee the files of %1.\r\n--mix\r\n"
                  "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
                  "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\n"_s.arg(n))
                   .toUtf8()
            + Base64Lines(Pattern(40'000 + n, n)) + "--mix\r\n"
            + "Content-Type: application/octet-stream; name=\"big.bin\"\r\n"
              "Content-Disposition: attachment; filename=\"big.bin\"\r\nContent-Transfer-Encoding: "
              "base64\r\n\r\n"
            + Base64Lines(Pattern(300'000, n + 1)) + "--mix\r\n"
            + "Content-Type: text/plain; charset=utf-8; name*=utf-8''r%C3%A9sum%C3%A9.txt\r\n"
              "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.txt\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\n"
            + Base64Lines(Pattern(3581, n + 2)) + "--mix--\r\n";
    case 3:
        return (head
                + u"Subject: Forward %1\r\nMessage-ID: <fwd%1@example.com>\r\n"
                  "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
                  "Content-Type: text/plain\r\n\r\nForwarded below.\r\n--mix\r\n"
                  "Content-Type: message/rfc822\r\n\r\n"
                  "From: Inner <inner%1@example.com>\r\nTo: bob@example.org\r\nSubject: Inner %1\r\n"
                  "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <inner%1@example.com>\r\n\r\n"
                  "Inner body %1\r\n--mix--\r\n"_s.arg(n))
            .toUtf8();
    // Leaves out the shared head, so there is no Cc and no MIME-Version either. The sender's
    // number is what tells these messages apart when they are looked up later.
    case 4:
        return (u"From: Anon%1 <anon%1@example.com>\r\nTo: bob@example.org\r\n"_s.arg(n) + date
                + u"\r\nNo subject, no id (%1).\r\n"_s.arg(n))
            .toUtf8();
    // The 1200 lines make a body of 46,890 bytes for n = 5, far longer than the bodies of the
    // other kinds.
    default: {
        QString body;
        for (int line = 0; line < 1200; ++line)
            body += u"Line %1 of a long body of message %2.\r\n"_s.arg(line).arg(n);
        return (head
                + u"Subject: Long %1\r\nMessage-ID: <long%1@example.com>\r\nContent-Type: text/plain\r\n\r\n"_s
                      .arg(n)
                + body)
            .toUtf8();
    }
    }
}

// Joins the log's entries as "error: description" for the failure text of an assertion; a log
// without errors gives an empty string.
QString Errors(const TLumActionLog &log)
{
    QStringList errors;
    for (int i = 0; i < log.ErrorsCount(); ++i)
        errors << log.GetError(i)->Error + u": "_s + log.GetError(i)->Description;
    return errors.join(u" | "_s);
}

// Walks the subfolders too. The result is sorted because the order of a directory iteration is not
// defined; a folder that does not exist gives an empty list.
QStringList FilesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// Takes the list by value, so the caller's own list keeps its order.
QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// Turns an array into sorted text so that two readers can be compared whatever order they list
// things in. An object becomes its name and size, such as "report.pdf 40002"; anything else
// becomes its string. Duplicates stay, so a doubled entry still shows as a difference.
QStringList Strings(const QJsonArray &array)
{
    QStringList out;
    for (const QJsonValue &v : array)
        out << (v.isObject() ? v["name"_L1].toString() + u' ' + QString::number(v["size"_L1].toInteger())
                             : v.toString());
    return Sorted(out);
}

// Sorted for the same reason as Strings(), but without the names: message 2 gives 3581, 40002,
// 300000.
QList<qint64> Sizes(const QJsonArray &attachments)
{
    QList<qint64> sizes;
    for (const QJsonValue &v : attachments)
        sizes << v["size"_L1].toInteger();
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

// GoogleTest builds a new fixture for each TEST_F, so every such test starts with its own home
// object and registers its own PST.
class OutlookJobTest : public ::testing::Test
{
protected:
    // Must stay declared before m_profile: members are initialised in this order, and the default
    // profile file name has to be asked for when the temporary home is already in place.
    LumTest::TScopedUserHome m_home;
    // The user's own profile file: a job file names no profile file.
    QString m_profile = TLumMapiProfiles::DefaultFileName();

    // A new PST in the profile; returns the store's entry id.
    QByteArray NewPst(const QString &fileName, const QString &displayName)
    {
        CreatePstFile(fileName, displayName);
        return AddToProfile(fileName, displayName);
    }

    // Registers a PST that already exists, which is why the test with a copied Outlook file calls
    // it directly instead of NewPst(). The session must be logged on before the file is added; the
    // uid it returns is turned into the store's entry id, which MakeJob() needs.
    QByteArray AddToProfile(const QString &fileName, const QString &displayName)
    {
        TLumMapiSession session(m_profile);
        session.Logon(QString(), false);
        const QByteArray uid = session.AddPstFile(fileName, displayName);
        return MapiStoreEntryId(uid);
    }

    // A job from a folder of message files to the Outlook target, saved as a job file.
    void MakeJob(const QString &jobFile, const QString &in, const QByteArray &storeId)
    {
        // The job is a tree: the source is a child of the job and the target a child of the
        // source. TargetOf() relies on this shape.
        TLumActionJob job;
        job.Name = u"To Outlook"_s;
        auto *source = dynamic_cast<TLumSourceMailSingleFiles *>(
            job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcSingleFiles)));
        ASSERT_NE(source, nullptr);
        source->SourceOptions.Folder = in;
        TLumFoldersTree tree;
        ASSERT_TRUE(source->LoadFolders(tree, source->SourceOptions, false));
        // Marking the root with its subfolders is what brings "in/sub" into the job as well as
        // "in". The marks are set before Assign() hands the tree to the source.
        tree.GetFirst()->Info().FolderStatus = TLumFolderStatus::fsIncludeSubfolders;
        tree.GetFirst()->Info().ProcessFolder = true;
        source->SourceFolders.Assign(tree);
        auto *target = dynamic_cast<TLumTargetMailOutlook *>(
            source->GetChild(source->AddChild(TSourceTargetItem::stiMailTarOutlook)));
        ASSERT_NE(target, nullptr);
        // Only the store is named, by its entry id as text, and no folder in it. The tests then
        // look for the messages under the source folder's own name, such as "in".
        target->TargetRootFolder.MsgStoreEntryIdW = MapiEntryIdToText(storeId);
        // Saving comes last, so a failed ASSERT above, which leaves only this function and not the
        // calling test, writes no job file.
        job.SaveToFile(jobFile);
    }

    // Needs a job with at least one source that has a target, as MakeJob() builds it. The cast
    // gives null when that first target is of another type.
    static TLumTargetMailOutlook *TargetOf(TLumActionJob &job)
    {
        return dynamic_cast<TLumTargetMailOutlook *>(job.GetChild(0)->GetChild(0));
    }

    static void ExpectPffinfoClean(const QString &pst)
    {
        LUM_REQUIRE_TOOL(pffinfo, u"pffinfo"_s);
        QProcess run;
        run.start(pffinfo, {pst});
        run.waitForFinished(60000);
        // Both streams are joined, so an error text is found wherever the tool prints it.
        const QString out = QString::fromUtf8(run.readAllStandardOutput() + run.readAllStandardError());
        EXPECT_EQ(run.exitCode(), 0) << out.toStdString();
        // "rror" matches both "Error" and "error".
        EXPECT_FALSE(out.contains(u"rror"_s)) << out.toStdString();
    }

    // readpst's view of the PST holds every input message, with its folder, as Python reads the
    // input file: subject, sender, recipients, date, plain body, attachments and attached messages.
    static void ExpectReadpstHasInputs(const QJsonObject &readpst,
                                       const QMap<QString, QStringList> &inputsByFolder)
    {
        // Goes by the folders of the inputs, so other folders in the PST are ignored here. The
        // traces put the folder and the input's key into each failure message.
        for (auto folder = inputsByFolder.cbegin(); folder != inputsByFolder.cend(); ++folder) {
            SCOPED_TRACE(folder.key().toStdString());
            const QJsonObject expected = LumTest::EmlView(folder.value());
            const QJsonArray theirs = readpst.value(folder.key()).toArray();
            // Equal counts matter as much as the lookup below: a message written twice would still
            // be found, but it would make the folder one too large.
            ASSERT_EQ(theirs.size(), expected.size());
            for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
                SCOPED_TRACE(it.key().toStdString());
                const QJsonObject want = it.value().toObject();
                QJsonObject got;
                // Subject and sender together identify a message. The subject alone would not do,
                // as every message of the fourth kind lacks one and differs only in its sender,
                // such as anon4 and anon10.
                for (const QJsonValue &m : theirs)
                    if (m["subject"_L1] == want["subject"_L1] && m["from"_L1] == want["from"_L1])
                        got = m.toObject();
                ASSERT_FALSE(got.isEmpty()) << want["subject"_L1].toString().toStdString();
                EXPECT_EQ(Strings(got["to"_L1].toArray()), Strings(want["to"_L1].toArray()));
                EXPECT_EQ(Strings(got["cc"_L1].toArray()), Strings(want["cc"_L1].toArray()));
                EXPECT_EQ(got["date"_L1], want["date"_L1]);
                // Line ends and blank space at either end of the body are evened out, so only
                // differences in the text itself count.
                EXPECT_EQ(got["body"_L1].toString().trimmed().replace(u"\r\n"_s, u"\n"_s),
                          want["body"_L1].toString().trimmed().replace(u"\r\n"_s, u"\n"_s));
                // readpst names inline parts by their Content-ID and writes other names as raw
                // bytes: the names are checked through the other readers below.
                EXPECT_EQ(Sizes(got["attachments"_L1].toArray()), Sizes(want["attachments"_L1].toArray()));
                const QJsonArray gotInner = got["embedded"_L1].toArray();
                const QJsonArray wantInner = want["embedded"_L1].toArray();
                // Stops here on a different count, as the loop below indexes both arrays. Attached
                // messages are compared in order, unlike the attachments.
                ASSERT_EQ(gotInner.size(), wantInner.size());
                for (qsizetype i = 0; i < wantInner.size(); ++i)
                    EXPECT_EQ(gotInner[i]["subject"_L1], wantInner[i]["subject"_L1]);
            }
        }
    }
};

// The hashes of every attachment of the inputs, as Python decodes them.
QSet<QByteArray> AttachmentHashes(const QStringList &files)
{
    // The script takes the files from argv, skipping the first entry, and prints one SHA-256 in
    // hex per part that has a file name, parts of attached messages included. If Python does not
    // run, the set is empty, so a caller must check for that before looping over it.
    QSet<QByteArray> hashes;
    QProcess python;
    python.start(u"/usr/bin/python3"_s, QStringList{u"-c"_s, uR"PY(
import sys, email, hashlib
for f in sys.argv[1:]:
    m = email.message_from_binary_file(open(f, 'rb'))
    for p in m.walk():
        if p.get_filename() and not p.is_multipart():
            print(hashlib.sha256(p.get_payload(decode=True)).hexdigest())
)PY"_s} + files);
    python.waitForFinished(60000);
    for (const QByteArray &line : python.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            hashes.insert(line);
    return hashes;
}

} // namespace

TEST_F(OutlookJobTest, EmlFilesGoIntoANewPstThatEveryReaderReadsAndReruns)
{
    const QString in = m_home.Path() + u"/in"_s;
    QDir().mkpath(in + u"/sub"_s);
    QMap<QString, QStringList> inputs;
    // 14 messages go to "in" and 10 to "in/sub", so each folder holds all six kinds. The map's
    // keys are the folder paths expected in the PST.
    for (int n = 0; n < 24; ++n) {
        const QString file = (n < 14 ? in : in + u"/sub"_s) + u"/m%1.eml"_s.arg(n);
        LumTest::WriteFileBytes(file, VariedEml(n));
        inputs[n < 14 ? u"in"_s : u"in/sub"_s] << file;
    }
    const QString pst = m_home.Path() + u"/archive.pst"_s;
    const QByteArray storeId = NewPst(pst, u"Archive"_s);
    const QString jobFile = m_home.Path() + u"/outlook.job"_s;
    MakeJob(jobFile, in, storeId);

    // Runs what was read back from the job file, so saving and loading the job are tested along
    // with the run.
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    ASSERT_NE(TargetOf(job), nullptr);
    job.StartJob();
    EXPECT_EQ(TargetOf(job)->Log().Saved(), 24);
    EXPECT_EQ(TargetOf(job)->Log().ErrorsCount(), 0) << Errors(TargetOf(job)->Log()).toStdString();

    // Outside readers: pffinfo finds no error, readpst every message as Python reads the input.
    ExpectPffinfoClean(pst);
    const QJsonObject readpst = LumTest::ReadpstView(pst);
    ExpectReadpstHasInputs(readpst, inputs);

    // pffexport writes every attachment with its bytes.
    LUM_REQUIRE_TOOL(pffexport, u"pffexport"_s);
    QProcess run;
    run.setWorkingDirectory(m_home.Path());
    run.start(pffexport, {u"-q"_s, u"-t"_s, m_home.Path() + u"/export"_s, pst});
    run.waitForFinished(120000);
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    QSet<QByteArray> exported;
    // The tool adds ".export" to the name given with -t, hence the doubled word.
    for (const QString &file : FilesUnder(m_home.Path() + u"/export.export"_s))
        if (file.contains(u"/Attachments/"_s))
            exported.insert(
                QCryptographicHash::hash(LumTest::ReadFileBytes(file), QCryptographicHash::Sha256).toHex());
    const QSet<QByteArray> wanted = AttachmentHashes(inputs.value(u"in"_s) + inputs.value(u"in/sub"_s));
    // Without this, a failed Python run would leave nothing to compare and the loop below would
    // pass. The 24 inputs give 16 hashes: four inline images and three files from each of four
    // messages.
    EXPECT_FALSE(wanted.isEmpty());
    for (const QByteArray &hash : wanted)
        EXPECT_TRUE(exported.contains(hash)) << hash.toStdString();

    // Our own reading has the same folders and subjects, and the attachments' names.
    {
        // The block lets go of this store before the job writes to the file again.
        std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
        QMap<QString, QList<TLumMapiMessageData>> ours;
        LumTest::CollectFolders(*store->OpenFolderByType(Mapi::fkIpmSubtree), QString(), ours);
        for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
            QStringList mine;
            QStringList myFiles;
            for (const TLumMapiMessageData &m : ours.value(it.key())) {
                mine << m.Props.Text(Mapi::PR_SUBJECT);
                // Attached messages are left out because Python's view lists them under "embedded"
                // and not under "attachments".
                for (const TLumMapiAttachmentData &a : m.Attachments)
                    if (!a.Embedded)
                        myFiles << a.Props.Text(Mapi::PR_ATTACH_LONG_FILENAME) + u' '
                                + QString::number(a.Props.Bytes(Mapi::PR_ATTACH_DATA_BIN).size());
            }
            QStringList theirs;
            for (const QJsonValue &m : readpst.value(it.key()).toArray())
                theirs << m["subject"_L1].toString();
            EXPECT_EQ(Sorted(mine), Sorted(theirs)) << it.key().toStdString();
            QStringList wantFiles;
            const QJsonObject view = LumTest::EmlView(it.value());
            for (const QJsonValue &m : view)
                for (const QJsonValue &a : m["attachments"_L1].toArray()) {
                    // The message model names inline images by their content id.
                    const QString cid = a["cid"_L1].toString();
                    wantFiles << (cid.isEmpty() ? a["name"_L1].toString() : cid) + u' '
                                     + QString::number(a["size"_L1].toInteger());
                }
            EXPECT_EQ(Sorted(myFiles), Sorted(wantFiles)) << it.key().toStdString();
        }
    }

    // The same job again adds nothing.
    const QByteArray before = LumTest::ReadFileBytes(pst);
    // The count of 0 after 24 shows that Saved() speaks of the latest run only, and that messages
    // already in the PST are recognised.
    job.StartJob();
    EXPECT_EQ(TargetOf(job)->Log().Saved(), 0);
    EXPECT_EQ(TargetOf(job)->Log().ErrorsCount(), 0) << Errors(TargetOf(job)->Log()).toStdString();
    EXPECT_EQ(LumTest::ReadpstView(pst), readpst);

    // A second job adds new messages into a folder of its own; every earlier message still reads.
    const QString more = m_home.Path() + u"/more"_s;
    QDir().mkpath(more);
    QStringList moreFiles;
    // Numbers from 100 on keep Message-IDs and subjects apart from the earlier 0 to 23, so none of
    // these can be taken for a message already stored. 100 to 105 again cover all six kinds.
    for (int n = 100; n < 106; ++n) {
        moreFiles << more + u"/m%1.eml"_s.arg(n);
        LumTest::WriteFileBytes(moreFiles.last(), VariedEml(n));
    }
    const QString moreJob = m_home.Path() + u"/more.job"_s;
    MakeJob(moreJob, more, storeId);
    TLumActionJob second;
    ASSERT_TRUE(second.LoadFromFile(moreJob));
    second.StartJob();
    EXPECT_EQ(TargetOf(second)->Log().Saved(), 6);
    ExpectPffinfoClean(pst);
    // The earlier inputs are checked again in full together with the new ones, so damage done by
    // the second job to the first one's messages would show.
    QMap<QString, QStringList> all = inputs;
    all[u"more"_s] = moreFiles;
    ExpectReadpstHasInputs(LumTest::ReadpstView(pst), all);
}

TEST_F(OutlookJobTest, AddingToACopyOfAnOutlookFileKeepsItsMessages)
{
    const QString in = m_home.Path() + u"/in"_s;
    QDir().mkpath(in);
    QStringList files;
    for (int n = 0; n < 6; ++n) {
        files << in + u"/m%1.eml"_s.arg(n);
        LumTest::WriteFileBytes(files.last(), VariedEml(n));
    }
    const QString pst = m_home.Path() + u"/outlook.pst"_s;
    ASSERT_TRUE(QFile::copy(LumTest::FixturePath(u"pst/attachAndInline.pst"_s), pst));
    // QFile::copy() carries the permissions over, so a read-only fixture would give a copy the job
    // could not write to.
    QFile::setPermissions(pst, QFile::ReadOwner | QFile::WriteOwner);
    const QJsonObject before = LumTest::ReadpstView(pst);
    // An empty view would make the comparison of old folders below check nothing.
    ASSERT_FALSE(before.isEmpty());
    const QString jobFile = m_home.Path() + u"/outlook.job"_s;
    MakeJob(jobFile, in, AddToProfile(pst, u"Outlook"_s));
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    job.StartJob();
    EXPECT_EQ(TargetOf(job)->Log().Saved(), 6);

    ExpectPffinfoClean(pst);
    const QJsonObject after = LumTest::ReadpstView(pst);
    // Each folder from before must have an equal value afterwards; folders that are new are
    // allowed and are checked by the last line.
    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    ExpectReadpstHasInputs(after, {{u"in"_s, files}});
}

// Two sibling folders of one name: a folder named by its path (a job saved without entry ids)
// is the same one for the source and the target, the one made first.
TEST_F(OutlookJobTest, ASharedFolderNameOpensTheSameSiblingForTheSourceAndTheTarget)
{
    const QString pst = m_home.Path() + u"/twins.pst"_s;
    const QByteArray storeId = NewPst(pst, u"Twins"_s);
    // Holds the entry ids in the order of creation: at(0) is the folder the job must choose, at(1)
    // the one it must leave alone.
    QList<QByteArray> twins;
    {
        // The writable store is released at the end of this block, before the source opens the
        // same file by name.
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
        for (const QString &subject : {u"made first"_s, u"made second"_s}) {
            std::unique_ptr<TLumMapiFolder> folder = top->CreateFolder(u"IPF.Note"_s, u"Projects"_s);
            twins << folder->EntryId();
            std::unique_ptr<TLumMapiMessage> m = folder->CreateMessage(u"IPM.Note"_s);
            m->Props().SetText(Mapi::PR_SUBJECT, subject);
            m->Props().SetText(Mapi::PR_SENDER_EMAIL_ADDRESS, u"ann@example.com"_s);
            m->Props().SetText(Mapi::PR_BODY, subject);
            m->SaveChanges();
        }
    }
    // Carries a name and a path but no entry id, so the folder can only be found by its path. The
    // first part of the path is the display name given to NewPst().
    TLumFolderInfo projects;
    projects.SetFolderName(u"Projects"_s);
    projects.FolderPath = u"Twins\\Projects"_s;

    TLumSourceMailOutlookMapi source;
    source.SourceOptions.SourceLocation = TSourceLocation::slCustomLocation;
    source.SourceOptions.Filename = pst;
    QStringList read;
    // Collects the subjects the source reports while it reads the folder; calls without a subject
    // are passed over. Had the second twin been opened, the list would hold "made second".
    source.OnProgress = [&](TLumActionBase *, int, const QString &, const QString &subject, TRunningStatus) {
        if (!subject.isEmpty())
            read << subject;
    };
    source.SetConnected(true);
    ASSERT_TRUE(source.Connected());
    source.ProcessFolder(projects, TFolderProcessType::fptLoadHeaders);
    source.SetConnected(false);
    EXPECT_EQ(read, QStringList{u"made first"_s});
    EXPECT_EQ(source.Log().ErrorsCount(), 0) << Errors(source.Log()).toStdString();

    TLumTargetMailOutlook target;
    target.TargetRootFolder.MsgStoreEntryIdW = MapiEntryIdToText(storeId);
    target.TargetRootFolder.FolderPath = projects.FolderPath;
    // The message has to land in the folder named by the path itself and not in one made below it.
    target.SubFolderStructure = TSFSubFolderStructure::sfsDontCreateSubFolders;
    TLumFoldersTree tree;
    // The target is driven by hand in the order a run needs: start the process, open the folder,
    // hand over messages, then close the folder and the process in reverse.
    target.InitializeExtractProcess(tree);
    target.InitializeFolder(projects);
    ASSERT_TRUE(target.FolderReady()) << target.FolderError().toStdString();
    TLumMailMessage message;
    ASSERT_TRUE(message.LoadMIMEFromBytes("From: Bob <bob@example.com>\r\nSubject: written\r\n"
                                          "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\nbody\r\n"));
    target.ProcessMessage(message);
    target.FinalizeFolder();
    target.FinalizeExtractProcess();
    EXPECT_EQ(target.Log().Saved(), 1) << Errors(target.Log()).toStdString();

    std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
    QStringList first;
    // Opens each twin by entry id, the only thing that tells them apart. The first must have
    // gained the new message and the second must still hold just its own.
    TLumMapiTable rows = store->OpenFolder(twins.at(0))->ContentsTable();
    for (rows.First(); !rows.Eof(); rows.Next())
        first << rows.Row().Text(Mapi::PR_SUBJECT);
    first.sort();
    EXPECT_EQ(first, (QStringList{u"made first"_s, u"written"_s}));
    EXPECT_EQ(store->OpenFolder(twins.at(1))->MessageCount(), 1);
}

// Run by the test below in a process of its own, which it kills.
TEST(OutlookJobChild, RunsTheJobUntilKilled)
{
    // The variable is set only by the parent test, so an ordinary run of the whole suite skips
    // this one. It is a plain TEST and makes no temporary home of its own; it works on the
    // parent's files.
    const QString jobFile = qEnvironmentVariable("LUM_TEST_KILLED_OUTLOOK_JOB");
    if (jobFile.isEmpty())
        GTEST_SKIP() << "runs only as the child of AKilledRunLeavesAReadablePst";
    TLumActionJob job;
    ASSERT_TRUE(job.LoadFromFile(jobFile));
    int done = 0;
    job.OnProgress = [&done](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) {
        std::printf("progress %d\n", ++done);
        // Output to a pipe is buffered in blocks, so without the flush the parent would see the
        // progress lines late or not at all.
        std::fflush(stdout);
        // Slows the run down so that the parent has time to kill it while work is left.
        QThread::msleep(2);
    };
    job.StartJob();
}

TEST_F(OutlookJobTest, AKilledRunLeavesAReadablePstAndTheNextRunDoesTheRest)
{
    const QString in = m_home.Path() + u"/in"_s;
    QDir().mkpath(in);
    QStringList first;
    for (int n = 0; n < 6; ++n) {
        first << in + u"/m%1.eml"_s.arg(n);
        LumTest::WriteFileBytes(first.last(), VariedEml(n));
    }
    const QString pst = m_home.Path() + u"/killed.pst"_s;
    const QString jobFile = m_home.Path() + u"/outlook.job"_s;
    MakeJob(jobFile, in, NewPst(pst, u"Killed"_s));
    {
        TLumActionJob job;
        ASSERT_TRUE(job.LoadFromFile(jobFile));
        job.StartJob();
        EXPECT_EQ(TargetOf(job)->Log().Saved(), 6);
    }
    // The view of the six finished messages, kept as the state the kill must not harm.
    const QJsonObject earlier = LumTest::ReadpstView(pst);

    QStringList all = first;
    // Adds 144 files to the folder the job file already names, so the same job now has 150 inputs,
    // six of them already stored.
    for (int n = 6; n < 150; ++n) {
        all << in + u"/m%1.eml"_s.arg(n);
        LumTest::WriteFileBytes(all.last(), VariedEml(n));
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"LUM_TEST_KILLED_OUTLOOK_JOB"_s, jobFile);
    child.setProcessEnvironment(env);
    // Starts this very test program with a filter that picks only the child test.
    child.start(QCoreApplication::applicationFilePath(),
                {u"--gtest_filter=OutlookJobChild.RunsTheJobUntilKilled"_s});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    // Ends at the 60th progress line, when the child ends, or after two minutes. The output is
    // gathered over all reads, so a line split between two of them is still found, and the line
    // feed keeps "progress 60" from matching a longer number.
    while (!output.contains("progress 60\n") && child.state() == QProcess::Running
           && waited.elapsed() < 120000) {
        child.waitForReadyRead(100);
        output += child.readAllStandardOutput();
    }
    // A child that had already finished would have closed its files normally, and nothing would
    // have been interrupted. SIGKILL cannot be caught, so the child gets no chance to flush or
    // clean up.
    ASSERT_EQ(child.state(), QProcess::Running) << "the child ended before it could be killed";
    ::kill(pid_t(child.processId()), SIGKILL);
    // Waits until the process is really gone before the file is read.
    child.waitForFinished();

    // The file reads, with every earlier message as it was, and only whole new ones.
    ExpectPffinfoClean(pst);
    const QJsonObject afterKill = LumTest::ReadpstView(pst);
    const QJsonArray earlierMessages = earlier.value(u"in"_s).toArray();
    const QJsonArray nowMessages = afterKill.value(u"in"_s).toArray();
    // Not a strict comparison: the kill may come before any new message is visible in the file.
    ASSERT_GE(nowMessages.size(), earlierMessages.size());
    // contains() compares whole JSON objects, so an earlier message that changed in any field of
    // the view counts as lost.
    for (const QJsonValue &m : earlierMessages)
        EXPECT_TRUE(nowMessages.contains(m)) << m["subject"_L1].toString().toStdString();
    QMap<QString, QStringList> inputs{{u"in"_s, all}};

    // The next run writes the rest, each message once.
    TLumActionJob again;
    ASSERT_TRUE(again.LoadFromFile(jobFile));
    // The number saved is not checked, as it depends on how far the child got. The comparison
    // below settles it instead: all 150 inputs must be there and the folder must hold no more.
    again.StartJob();
    EXPECT_EQ(TargetOf(again)->Log().ErrorsCount(), 0) << Errors(TargetOf(again)->Log()).toStdString();
    ExpectPffinfoClean(pst);
    ExpectReadpstHasInputs(LumTest::ReadpstView(pst), inputs);
}
