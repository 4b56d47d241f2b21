/*
 * Loads messages from files of many kinds and checks both what ends up in the model and what stays
 * on disk. The samples are built in a folder below a temporary home: plain mail from byte strings,
 * encrypted, 7z and PDF samples with the library's own writers, ZIP archives with Python. Many
 * tests then list the work folders, load, and compare the listing again, so samples must exist
 * before the first listing is taken. An encrypted message is the special case: its decrypted copy
 * stays on disk while the model holds it, and has to go when the model lets go.
 */
#include "uLumMailMessage.h"

#include "LumTestPython.h"
#include "LumTestSupport.h"
#include "uLumAnsi.h"
#include "uLumCompression.h"
#include "uLumEncrypt.h"
#include "uLumQuickPDF.h"
#include "uLumSubsFileNames.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Names this system gives the files it writes start with a unique id and "!".
const QString kId = u"5F0E1000A8CB07A95ADB07A95!"_s;
// The fixture gives this password to the model, and the encrypted samples that should load use it
// too. A sample locked with another password is expected to fail.
const QString kPassword = u"open sesame"_s;

// Gives a one-part message whose id and body follow from the subject, so messages with different
// subjects can be told apart. Line ends are CR LF, which lets tests compare saved files with these
// bytes exactly.
QByteArray Eml(const QByteArray &subject)
{
    QByteArray tag = subject.toLower();
    tag.replace(' ', '-');
    return "From: Ann Smith <ann@example.com>\r\n"
           "To: bob@example.org\r\n"
           "Subject: " + subject + "\r\n"
           "Date: Tue, 05 Mar 2024 14:07:09 +0000\r\n"
           "Message-ID: <" + tag + "@example.com>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "Body of " + subject + ".\r\n";
}

// A saved web page in mail form: one HTML part inside multipart/related, with no plain text part,
// no recipient and no message id.
QByteArray Mht(const QByteArray &subject)
{
    return "From: Ann Smith <ann@example.com>\r\n"
           "Subject: " + subject + "\r\n"
           "Date: Tue, 05 Mar 2024 14:07:09 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/related; boundary=\"page\"; type=\"text/html\"\r\n"
           "\r\n"
           "--page\r\n"
           "Content-Type: text/html; charset=us-ascii\r\n"
           "Content-Location: file:///page.htm\r\n"
           "\r\n"
           "<html><body><p>Saved page</p></body></html>\r\n"
           "--page--\r\n";
}

// Both parts are plain text, so it is the disposition header and the file name that make the
// second one an attachment and keep its text out of the body.
QByteArray EmlWithReport(const QByteArray &subject)
{
    return "From: Ann Smith <ann@example.com>\r\n"
           "Subject: " + subject + "\r\n"
           "Date: Tue, 05 Mar 2024 14:07:09 +0000\r\n"
           "Message-ID: <container@example.com>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"mix\"\r\n"
           "\r\n"
           "--mix\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "See the report.\r\n"
           "--mix\r\n"
           "Content-Type: text/plain; name=\"report.txt\"\r\n"
           "Content-Disposition: attachment; filename=\"report.txt\"\r\n"
           "\r\n"
           "report body\r\n"
           "--mix--\r\n";
}

// A UTF-8 byte-order mark followed by bytes that are no UTF-8.
const QByteArray kBrokenUtf8Eml = "\xEF\xBB\xBF" "Subject: cut\r\n\r\nna\xC3\x28ve\r\n";

// Every file and folder below `folder`, hidden ones included, so a leftover shows by its name.
QStringList EntriesBelow(const QString &folder)
{
    QStringList out;
    // Hidden and system entries are asked for explicitly because the iterator leaves them out by
    // default. The listing holds paths alone, so a file whose content changed in place would not
    // show up.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(it.next());
    // The iterator promises no order, so two listings of an unchanged folder could differ without
    // the sort.
    out.sort();
    return out;
}

// Writes a ZIP archive with Python's zipfile, an outside writer that keeps entry names exactly as
// given ("../" and leading "/" included).
void MakeZip(const QString &archive, const QList<std::pair<QString, QByteArray>> &entries)
{
    QJsonArray list;
    // JSON text cannot hold raw bytes, so the entries travel as Base64 and the script decodes them
    // again.
    for (const auto &[name, bytes] : entries)
        list.append(QJsonArray{name, QString::fromLatin1(bytes.toBase64())});
    // The script finds its job as the first element of a JSON file named on the command line and
    // prints a JSON value as its answer, so reaching the last line is what gives true here.
    const QJsonValue done = LumTest::RunPythonPeer(uR"(import base64, json, sys, zipfile
job = json.load(open(sys.argv[1]))[0]
with zipfile.ZipFile(job["archive"], "w") as z:
    for name, data in job["entries"]:
        z.writestr(zipfile.ZipInfo(name), base64.b64decode(data))
print("true")
)"_s,
                                                   QJsonObject{{u"archive"_s, archive}, {u"entries"_s, list}});
    // A failed ASSERT leaves the function it stands in and not the test that called it. It also
    // requires a function that returns void, which is why the callers name the archive themselves.
    ASSERT_TRUE(done.toBool());
}

class MailMessageLoadTest : public ::testing::Test
{
protected:
    // Declared before the message, so it is destroyed after it and the home folder still exists
    // while the message removes its files.
    LumTest::TScopedUserHome home;
    QString in;
    std::unique_ptr<TLumMailMessage> m;

    void SetUp() override
    {
        in = home.Path() + u"/in/"_s;
        ASSERT_TRUE(QDir().mkpath(in));
        m = std::make_unique<TLumMailMessage>();
        // The algorithm must be the one Encrypted uses for its samples.
        m->SaveOptions.Compression.EncryptionAlgorithm = TEncryptionAlgorithm::eaAES;
        m->SaveOptions.Compression.Password = kPassword;
    }

    // Returns the full path so that a sample can be created right inside a table of cases. The
    // name is appended directly, which relies on the folder ending in a slash.
    QString Write(const QString &name, const QByteArray &bytes) const
    {
        const QString path = in + name;
        LumTest::WriteFileBytes(path, bytes);
        return path;
    }

    QString Encrypted(const QString &name, const QByteArray &plain, const QString &password) const
    {
        const QString source = Write(name + u".plain"_s, plain);
        const QString path = in + name;
        QString error;
        EXPECT_TRUE(EncryptFile(TEncryptionAlgorithm::eaAES, source, path, password, true, error))
            << error.toStdString();
        // The readable source must not stay beside the encrypted file, or it would become part of
        // each folder listing.
        QFile::remove(source);
        return path;
    }

    // The file is first written to a folder of its own under the name it should have inside the
    // archive. That folder is removed again before the path is returned, so listings taken later
    // do not contain it.
    QString SevenZip(const QString &name, const QString &entryName, const QByteArray &bytes) const
    {
        const QString stage = in + u"stage/"_s;
        QDir().mkpath(stage);
        LumTest::WriteFileBytes(stage + entryName, bytes);
        TLumCompressionOptions options;
        options.CompressionMethod = TCompressionMethod::cmSevenZip;
        TSaveResult result;
        const QString path = in + name;
        CompressFile(options, stage + entryName, path, result);
        EXPECT_NE(result.Status, TSaveStatus::ssError) << result.ErrorMessage.toStdString();
        QDir(stage).removeRecursively();
        return path;
    }

    // A message saved by SaveAsPDF as the suite's container: metadata, the header file and the
    // attachment embedded. `withMetadata` false gives an ordinary PDF of the same message.
    QString Container(const QString &name, bool withMetadata) const
    {
        // A separate message does the writing, so the one under test keeps its state and its
        // options.
        TLumMailMessage writer;
        EXPECT_TRUE(writer.LoadMIMEFromBytes(EmlWithReport("PDF container")));
        // This switch decides whether the PDF can be read back. With it the file loads as a
        // message; without it the same content counts as an ordinary PDF and loading fails.
        writer.SaveOptions.PDF.InsertEmailMetadata = withMetadata;
        writer.SaveOptions.PDF.InsertEmailHeaders = true;
        writer.SaveOptions.PDF.InsertEmailAttachments = true;
        const QString path = in + name;
        TSaveResult result;
        writer.SaveAsPDF(path, result);
        EXPECT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
        return path;
    }

    // The shared and the suite's work folders, and the folder of the files loaded.
    QStringList Snapshot() const { return EntriesBelow(GetWindowsTempDir()) + EntriesBelow(in); }
};

TEST_F(MailMessageLoadTest, EveryKindLoadsWithItsSubjectAndLeavesNothingBehind)
{
    // Just the plain and the encrypted message go without the id in front of their names. The MHT,
    // PDF, ZIP and 7z samples carry it, since files of such kinds are not taken for messages
    // without it.
    const struct
    {
        const char *kind;
        QString path;
        QString subject;
        bool sourceIsTheFile; // false: SourceFilename is the decrypted copy
    } cases[] = {
        {"EML", Write(u"any name.eml"_s, Eml("Plain EML")), u"Plain EML"_s, true},
        {"MHT", Write(kId + u"page.mht"_s, Mht("Saved page")), u"Saved page"_s, true},
        {"PDF container", Container(kId + u"container.pdf"_s, true), u"PDF container"_s, true},
        {"ZIP with one EML", [&] {
             const QString path = in + kId + u"one.zip"_s;
             MakeZip(path, {{u"inner.eml"_s, Eml("Zipped EML")}});
             return path;
         }(), u"Zipped EML"_s, true},
        {"7z with one EML", SevenZip(kId + u"one.7z"_s, u"inner.eml"_s, Eml("Packed EML")), u"Packed EML"_s, true},
        {"encrypted EML", Encrypted(u"secret._eml"_s, Eml("Secret EML"), kPassword), u"Secret EML"_s, false},
    };
    // Taken after the table, because filling the table is what creates the samples.
    const QStringList before = Snapshot();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // The same model is used throughout without clearing it, so each load also has to replace
        // the message before it.
        ASSERT_TRUE(m->LoadFormat(c.path));
        EXPECT_EQ(m->Headers.Subject, c.subject);
        EXPECT_TRUE(m->IsLoaded());
        if (c.sourceIsTheFile) {
            EXPECT_EQ(m->SourceFilename, c.path);
        } else {
            EXPECT_NE(m->SourceFilename, c.path);
        }
        // Checked while the message is loaded: a decrypted copy must still be there, since the
        // model names it as its source.
        EXPECT_TRUE(QFileInfo::exists(m->SourceFilename)) << m->SourceFilename.toStdString();
    }
    // The encrypted sample comes last and its copy is still on disk, so the folders match the
    // first listing again only after this call.
    m->Clear();
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(MailMessageLoadTest, MsgFileLoadsWithItsSubject)
{
    // The sample comes with the MSG reader; until both are in the tree there is nothing to load.
    const QString sample = LumTest::FixturePath(u"msg/qwerty_1-orig.msg"_s);
    if (!QFileInfo::exists(sample))
        GTEST_SKIP() << "tests/fixtures/msg/qwerty_1-orig.msg comes with the MSG reader";
    const QString path = in + u"qwerty.msg"_s;
    // The sample is copied into the watched folder, so anything the reader leaves next to its
    // input shows up in the listing.
    ASSERT_TRUE(QFile::copy(sample, path));
    const QStringList before = Snapshot();
    ASSERT_TRUE(m->LoadFormat(path));
    EXPECT_EQ(m->Headers.Subject, u"qwerty"_s);
    EXPECT_EQ(m->SourceFilename, path);
    m->Clear();
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(MailMessageLoadTest, DamagedFileOfEveryKindGivesFalseAndLeavesNothing)
{
    const QString good = Write(u"good.eml"_s, Eml("Good"));
    // A ZIP archive keeps its directory at the end, so half of the bytes give a file that starts
    // correctly but has no list of entries. The whole archive is deleted so that it does not stay
    // among the samples.
    const QByteArray zipHead = [&] {
        const QString whole = in + u"whole.zip"_s;
        MakeZip(whole, {{u"inner.eml"_s, Eml("Cut")}});
        const QByteArray bytes = LumTest::ReadFileBytes(whole);
        QFile::remove(whole);
        return bytes.left(bytes.size() / 2);
    }();
    // The damage differs by kind. The UTF-16 sample, for example, is 7 bytes long: two for the
    // mark, two each for "S" and "u", and one that is just the first half of "b".
    const struct
    {
        const char *kind;
        QString path;
        bool cleared; // the model is emptied, not just left as it was
    } cases[] = {
        {"EML whose mark says UTF-8", Write(u"damaged.eml"_s, kBrokenUtf8Eml), true},
        {"MHT whose mark says UTF-16 but is cut in a character",
         Write(kId + u"damaged.mht"_s, QByteArray("\xFF\xFES\0u\0b\0", 7)), true},
        {"PDF cut short", Write(kId + u"damaged.pdf"_s, "%PDF-1.7\n1 0 obj\n<< /Type /Catalog"), true},
        {"PDF that is no container", Container(kId + u"ordinary.pdf"_s, false), true},
        {"ZIP cut short", Write(kId + u"damaged.zip"_s, zipHead), false},
        {"7z that is no archive", Write(kId + u"damaged.7z"_s, QByteArray("7z\xBC\xAF\x27\x1C\0\4garbage", 16)),
         false},
        {"MSG that is no compound file", Write(u"damaged.msg"_s, "not a compound file"), false},
        {"encrypted EML that is damaged", Write(u"damaged._eml"_s, "LUMENC and then nothing sensible"), true},
        {"encrypted EML with another password", Encrypted(u"other._eml"_s, Eml("Other"), u"another"_s), true},
    };
    const QStringList before = Snapshot();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // A sound message is loaded first, so that there is something to lose and an empty model
        // afterwards is the work of the failed load.
        ASSERT_TRUE(m->LoadFormat(good));
        EXPECT_FALSE(m->LoadFormat(c.path));
        // The caller knows the file by the name it asked for.
        EXPECT_EQ(m->SourceFilename, c.path);
        // The archive and MSG cases are not checked here, because for them the failure does not
        // have to empty the model.
        if (c.cleared) {
            EXPECT_FALSE(m->IsLoaded());
        }
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(MailMessageLoadTest, FileThatIsNoMessageLeavesTheModelUntouched)
{
    // Starting from an encrypted message makes "untouched" easy to see: a model that had been
    // reset would also have lost the decrypted copy.
    const QString secret = Encrypted(u"secret._eml"_s, Eml("Secret EML"), kPassword);
    ASSERT_TRUE(m->LoadFormat(secret));
    const QString copy = m->SourceFilename;
    // The name alone rules these out. notes.txt and page.mht hold perfectly readable messages, but
    // one has the wrong ending and the other lacks the id in front.
    for (const QString &other : QStringList{Write(u"notes.txt"_s, Eml("Text")), Write(u"report.pdf"_s, "%PDF-1.4"),
                                 Write(u"page.mht"_s, Mht("Page")), Write(u"archive.zip"_s, "PK"),
                                 Write(u"locked._zip"_s, "PK")}) {
        SCOPED_TRACE(other.toStdString());
        EXPECT_FALSE(m->LoadFormat(other));
        EXPECT_EQ(m->Headers.Subject, u"Secret EML"_s);
        // This differs from a damaged file, where the source name changes to the path that was
        // asked for. Here the old name stays along with the old message.
        EXPECT_EQ(m->SourceFilename, copy);
        EXPECT_TRUE(QFileInfo::exists(copy));
    }
}

TEST_F(MailMessageLoadTest, ArchiveIsUnpackedOnlyForOneMessageAndOnlyInsideItsFolder)
{
    const QString absoluteTarget = home.Path() + u"/absolute.eml"_s;
    // Exactly one readable message must be inside. With two of them neither is chosen. A
    // hostile-looking entry name does not stop the load, but the file has to be unpacked under the
    // work folder whatever path it names.
    const struct
    {
        const char *name;
        QList<std::pair<QString, QByteArray>> entries;
        QString subject; // empty: not loaded
    } cases[] = {
        {"a text file only", {{u"notes.txt"_s, Eml("Text")}}, {}},
        {"two messages", {{u"a.eml"_s, Eml("First")}, {u"b.eml"_s, Eml("Second")}}, {}},
        {"a damaged EML", {{u"bad.eml"_s, kBrokenUtf8Eml}}, {}},
        {"a name climbing out", {{u"../../../../../../../../../../../../climbed.eml"_s, Eml("Climbed")}},
         u"Climbed"_s},
        {"an absolute name", {{absoluteTarget, Eml("Absolute")}}, u"Absolute"_s},
    };
    // Numbers the archives case1.zip, case2.zip and so on, so that no case writes over the file of
    // another.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString archive = in + kId + u"case%1.zip"_s.arg(++n);
        MakeZip(archive, c.entries);
        // The archive exists by now, so the later comparison covers just what loading adds.
        const QStringList before = Snapshot();
        EXPECT_EQ(m->LoadFormat(archive), !c.subject.isEmpty());
        EXPECT_EQ(m->SourceFilename, archive);
        if (!c.subject.isEmpty()) {
            EXPECT_EQ(m->Headers.Subject, c.subject);
        }
        // The model has not been cleared at this point, so the unpacked files must be gone as soon
        // as LoadFormat returns, unlike a decrypted copy.
        EXPECT_EQ(Snapshot(), before);
    }
    // The climbing name has enough "../" steps to reach the root from the work folder, so this is
    // where it would have landed if the name had been followed.
    EXPECT_FALSE(QFileInfo::exists(u"/climbed.eml"_s));
    EXPECT_FALSE(QFileInfo::exists(absoluteTarget));
}

TEST_F(MailMessageLoadTest, PdfContainerGivesBackTheMessageAndItsFilesButNotTheHeaderFile)
{
    const QString path = Container(kId + u"container.pdf"_s, true);
    // The container does hold the header file, so leaving it out is the reader's doing.
    TLumQuickPDF document;
    ASSERT_TRUE(document.LoadFromFile(path, QString()));
    QStringList embedded;
    // Embedded files are numbered from 1, so the loop runs up to and including the count.
    for (int i = 1; i <= document.EmbeddedFileCount(); ++i)
        embedded.append(document.EmbeddedFileName(i));
    ASSERT_TRUE(embedded.contains(u"Headers.txt"_s)) << embedded.join(u", "_s).toStdString();

    // Decoded straight from the bytes the container was made from, this message is the reference
    // for what the detour through PDF must preserve.
    TLumMailMessage original;
    ASSERT_TRUE(original.LoadMIMEFromBytes(EmlWithReport("PDF container")));
    ASSERT_TRUE(m->LoadPDF(path));
    EXPECT_EQ(m->Headers.Subject, u"PDF container"_s);
    EXPECT_EQ(m->Headers.From.EmailAddress(), original.Headers.From.EmailAddress());
    EXPECT_EQ(m->Headers.UniqueId(), original.Headers.UniqueId());
    EXPECT_EQ(m->Headers.Lines, original.Headers.Lines);
    EXPECT_EQ(m->TextPart, original.TextPart);
    EXPECT_EQ(m->HtmlPart, original.HtmlPart);
    // One attachment, not two: the report comes back, and the embedded Headers.txt is not passed
    // on as if the sender had attached it.
    ASSERT_EQ(m->Attachments.Count(), 1);
    EXPECT_EQ(m->Attachments.Attachments(0).FileName, u"report.txt"_s);
    EXPECT_EQ(m->Attachments.Attachments(0).AttachStream, original.Attachments.Attachments(0).AttachStream);
}

TEST_F(MailMessageLoadTest, DecryptedCopyLivesExactlyAsLongAsTheMessage)
{
    const QByteArray plain = Eml("Secret EML");
    const QString secret = Encrypted(u"secret._eml"_s, plain, kPassword);
    const QString next = Write(u"next.eml"_s, Eml("Next"));
    const struct
    {
        const char *how;
        // Takes the owning pointer by reference, because one of the cases destroys the model
        // instead of calling it.
        std::function<void(std::unique_ptr<TLumMailMessage> &)> letGo;
    } cases[] = {
        {"cleared", [](auto &model) { model->Clear(); }},
        {"another message loaded", [&](auto &model) { EXPECT_TRUE(model->LoadFormat(next)); }},
        {"a failed load", [&](auto &model) { EXPECT_FALSE(model->LoadFormat(in + u"missing.eml"_s)); }},
        {"the model destroyed", [](auto &model) { model.reset(); }},
    };
    const QStringList before = Snapshot();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        // A model destroyed by an earlier case is replaced here, so the cases do not depend on
        // their order. The password is set again because a new model does not have it.
        if (!m)
            m = std::make_unique<TLumMailMessage>();
        m->SaveOptions.Compression.Password = kPassword;
        ASSERT_TRUE(m->LoadFormat(secret));
        const QString copy = m->SourceFilename;
        EXPECT_NE(copy, secret);
        EXPECT_TRUE(copy.endsWith(u".eml"_s)) << copy.toStdString();
        EXPECT_TRUE(copy.startsWith(m->TempFolder)) << copy.toStdString();
        EXPECT_EQ(LumTest::ReadFileBytes(copy), plain);
        const QFileInfo folder(QFileInfo(copy).path());
        // Qt reports the rights of the current user next to those of the owner, so the user bits
        // are masked out first. What is left must be read, write and enter for the owner and
        // nothing for group or others.
        EXPECT_EQ(folder.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // Reading the copy again keeps it: it still holds the message.
        ASSERT_TRUE(m->LoadFormat(copy));
        EXPECT_EQ(m->SourceFilename, copy);
        EXPECT_TRUE(QFileInfo::exists(copy));

        // The file has just been read a second time under its own name, so this also checks that
        // the model still looks after it and removes it.
        c.letGo(m);
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(MailMessageLoadTest, MimeTextLoadsFromFilesWithMarksAndFromStreams)
{
    const QByteArray eml = Eml("Marked");
    const QString utf8 = Write(u"utf8.eml"_s, "\xEF\xBB\xBF" + eml);
    const QString text = QString::fromLatin1(eml);
    // FF FE marks UTF-16 with the low byte first. The text is copied in the machine's own byte
    // order, so the sample fits its mark on a little-endian machine.
    QByteArray utf16("\xFF\xFE");
    // The size counts 16-bit units, so it is doubled to get bytes.
    utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    const QString utf16Path = Write(u"utf16.eml"_s, utf16);
    for (const QString &path : QStringList{utf8, utf16Path}) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(m->LoadMIME(path));
        EXPECT_EQ(m->Headers.Subject, u"Marked"_s);
    }

    // The whole stream counts, from its start, wherever it stands.
    QByteArray bytes = Eml("From a stream");
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Left at its end, the buffer would give a reader that starts at the current position nothing
    // at all.
    buffer.seek(bytes.size());
    m->LoadFromStream(buffer);
    EXPECT_EQ(m->Headers.Subject, u"From a stream"_s);

    // The subject holds its letters unencoded, as text already decoded by a caller may, and they
    // must arrive unchanged.
    ASSERT_TRUE(m->LoadMIMEFromString(u"Subject: Gr\u00FC\u00DFe\r\n\r\nText\r\n"_s));
    EXPECT_EQ(m->Headers.Subject, u"Gr\u00FC\u00DFe"_s);
}

// A file copied out of an mbox starts with the mailbox's envelope line: it is no part of the
// message, so neither its header lines (a store's transport headers) nor the saved file hold it.
TEST_F(MailMessageLoadTest, EnvelopeLineAtTheTopOfAFileIsDropped)
{
    const QByteArray eml = Eml("Enveloped");
    // The envelope line has no colon after "From", and this is how it differs from the real sender
    // header right below it.
    const QString path = Write(u"enveloped.eml"_s, "From ann@example.com Tue Mar  5 14:07:09 2024\r\n" + eml);
    ASSERT_TRUE(m->LoadFormat(path));
    EXPECT_EQ(m->Headers.Subject, u"Enveloped"_s);
    EXPECT_EQ(m->Headers.From.Address(), u"ann@example.com"_s);
    ASSERT_FALSE(m->Headers.Lines.isEmpty());
    EXPECT_EQ(m->Headers.Lines.first(), u"From: Ann Smith <ann@example.com>"_s);
    for (const QString &line : std::as_const(m->Headers.Lines))
        EXPECT_FALSE(line.startsWith(u"From "_s)) << line.toStdString();
    EXPECT_EQ(m->TextPart, QStringList{u"Body of Enveloped."_s});
    // Dropping the line must not be recorded as a decoding problem, because such files are
    // ordinary.
    EXPECT_TRUE(m->DecodeErrors.isEmpty()) << m->DecodeErrors.join(u'\n').toStdString();

    TSaveResult result;
    const QString saved = in + u"saved.eml"_s;
    m->SaveAsMIME(saved, result);
    // Compared with the message without its envelope, so saving must leave that line out and
    // change no other byte.
    EXPECT_EQ(LumTest::ReadFileBytes(saved), eml);

    // A mailbox message handed over with its separator line loses it the same way.
    ASSERT_TRUE(m->LoadMIMEFromBytes("From - Tue Mar  5 14:07:09 2024\r\n" + eml));
    EXPECT_EQ(m->Headers.Lines.first(), u"From: Ann Smith <ann@example.com>"_s);
    // The bytes kept in memory have to lose the line as well, not just the parsed headers.
    EXPECT_EQ(m->MimeBytes(), eml);

    // "From :" is the sender's field in its old form, not an envelope.
    ASSERT_TRUE(
        m->LoadFormat(Write(u"old-from.eml"_s, "From : ann@example.com\r\nSubject: Old\r\n\r\nBody.\r\n")));
    // The space before the colon is kept in the raw line, so the header is recognised without
    // being rewritten.
    EXPECT_EQ(m->Headers.Lines.first(), u"From : ann@example.com"_s);
    EXPECT_EQ(m->Headers.Subject, u"Old"_s);
}

} // namespace
