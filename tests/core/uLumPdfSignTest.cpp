/*
 * Signs small generated PDFs and lets outside programs judge the result, so the signer is not
 * checked against its own reading of the format. Each test gets a temporary folder and a fresh
 * certificate from the fixture, writes its input there with WritePdf, and passes it to
 * SignPdfFile, mostly through Sign. Signed files then go through RunTool to qpdf for structure and
 * encryption and to pdfsig for the signature, and some are also searched as raw bytes. The failure
 * test needs no outside program: it compares return codes and looks for leftover files.
 */
#include "uLumPdfSign.h"

#include "LumTestSigningCertificate.h"
#include "LumTestSupport.h"
#include "uLumQuickPDF.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPicture>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

const QString kValid = u"Signature Validation: Signature is Valid."_s;

struct TToolRun
{
    // Stays -1 unless the program ends normally, so a program that fails to start, crashes or runs
    // out of time can't pass a check for 0.
    int exitCode = -1;
    QString output;
};

// Waits up to 60 seconds. After a timeout the output read so far is still returned, and the
// QProcess destructor kills the program if it is still running.
TToolRun RunTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Error messages join the normal output, so the one text printed by a failing expectation
    // holds both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    TToolRun run;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// A two-page document as SaveAsPDF writes one.
QString WritePdf(const QString &path, std::optional<TPDFEncryptionLevel> level = std::nullopt)
{
    TLumQuickPDF pdf;
    pdf.SetPaperSize(TSFPaperSize::psA4, true);
    QList<QPicture> pages;
    for (int i = 1; i <= 2; ++i) {
        QPicture picture;
        QPainter painter(&picture);
        painter.drawText(QPointF(60, 100), u"Signed page %1"_s.arg(i));
        // Recording must be finished before the picture gets its bounds and is copied into the
        // list.
        painter.end();
        picture.setBoundingRect(QRect(0, 0, 600, 800));
        pages.append(picture);
    }
    pdf.GenerateFromMetafilePrinter(pages, true);
    pdf.SetInformation(QString(), u"Signed subject"_s, QString());
    // Encryption is set before saving. The tests sign with the owner password and read with the
    // user password; the permissions deny text extraction, which the signed copy must still do.
    if (level)
        pdf.Encrypt(u"owner-pw"_s, u"user-pw"_s, *level,
                    pdf.SetPermissions(true, false, false, false, false, true, false, true));
    pdf.SaveToFile(path);
    return path;
}

// GoogleTest builds a new fixture for each test, so fixed names such as "in.pdf" and "signed.pdf"
// can be used again without meeting another test's files.
class PdfSignTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    LumTest::TSigningCertificate certificate;

    // The folder is checked first because the certificate files are made in it. A fatal failure
    // here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(LumTest::MakeSigningCertificate(dir.path(), certificate));
    }

    // Only joins the names and creates nothing, so a name with a missing subfolder gives a path
    // that can't be written, as one failure case needs.
    QString Path(const QString &name) const { return dir.filePath(name); }

    // The field name, place and contact fixed here, and the default reason, are searched for
    // literally in SignatureFieldIsInvisibleOnTheFirstPageAndCarriesTheTexts; change them
    // together.
    int Sign(const QString &input, const QString &output, const QString &openPassword = QString(),
             const QString &reason = u"Approved copy"_s)
    {
        return SignPdfFile(input, openPassword, output, u"Signature"_s, certificate.Pfx, certificate.Password,
                           reason, u"Lyon"_s, u"signer@example.com"_s);
    }
};

} // namespace

// ---- Signed files ----

TEST_F(PdfSignTest, SignedFilesAreValidForOutsideReaders)
{
    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    LUM_REQUIRE_TOOL(pdfsig, u"pdfsig"_s);
    // Names also become file names: "plain" gives "plain.pdf" and "plain-signed.pdf". They must
    // therefore be unique and hold no slash. An empty level means the input is not encrypted.
    const struct
    {
        const char *name;
        std::optional<TPDFEncryptionLevel> level;
        // When set, qpdf first repacks the input so that objects lie inside compressed streams,
        // which also calls for a cross-reference stream in place of the classic table.
        bool objectStreams;
    } cases[] = {
        {"plain", std::nullopt, false},
        {"object streams", std::nullopt, true},
        {"40-bit RC4", TPDFEncryptionLevel::pel40bit, false},
        {"128-bit RC4", TPDFEncryptionLevel::pel128bitRc4, false},
        {"128-bit AES", TPDFEncryptionLevel::pel128bitAes, false},
        {"256-bit AES", TPDFEncryptionLevel::pel256bitAes, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString input = WritePdf(Path(QString::fromLatin1(c.name) + u".pdf"_s), c.level);
        if (c.objectStreams) {
            const QString packed = Path(u"packed.pdf"_s);
            ASSERT_EQ(RunTool(qpdf, {u"--object-streams=generate"_s, input, packed}).exitCode, 0);
            input = packed;
        }
        const QString output = Path(QString::fromLatin1(c.name) + u"-signed.pdf"_s);
        // A reason that quotes the placeholders must not be taken for them.
        ASSERT_EQ(Sign(input, output, c.level ? u"owner-pw"_s : QString(),
                       u"see /ByteRange [ 0 9999999999 ] /Contents <0000>"_s),
                  psrSigned);

        // Stays empty for unencrypted cases, so adding it to the arguments below changes nothing.
        QStringList password;
        if (c.level)
            password = QStringList{u"--password=user-pw"_s};
        // qpdf ends with 0 only when it finds neither errors nor warnings, so even damage it can
        // repair fails here.
        const TToolRun check = RunTool(qpdf, password + QStringList{u"--check"_s, output});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        if (c.level) {
            // Still protected: the user password is still needed to open it.
            EXPECT_NE(RunTool(qpdf, {u"--check"_s, output}).exitCode, 0);
            // Reads the permissions back from the signed file, to show that signing kept the
            // restrictions set by WritePdf.
            const TToolRun shown = RunTool(qpdf, {u"--show-encryption"_s, u"--password=user-pw"_s, output});
            EXPECT_TRUE(shown.output.contains(u"extract for any purpose: not allowed"_s))
                << shown.output.toStdString();
        }

        QStringList sigArguments;
        if (c.level)
            sigArguments = QStringList{u"-upw"_s, u"user-pw"_s};
        const TToolRun sig = RunTool(pdfsig, sigArguments + QStringList{output});
        EXPECT_TRUE(sig.output.contains(kValid)) << sig.output.toStdString();
        EXPECT_TRUE(sig.output.contains(u"Signer Certificate Common Name: Lumora Test Signer"_s))
            << sig.output.toStdString();
        // pdfsig prints this when the signed ranges reach the end of the file, so nothing was
        // appended outside the signature's cover.
        EXPECT_TRUE(sig.output.contains(u"Total document signed"_s)) << sig.output.toStdString();
        // Detached means that the signature holds a digest of the signed bytes and not a copy of
        // them.
        EXPECT_TRUE(sig.output.contains(u"Signature Type: adbe.pkcs7.detached"_s))
            << sig.output.toStdString();
    }
}

TEST_F(PdfSignTest, SignatureFieldIsInvisibleOnTheFirstPageAndCarriesTheTexts)
{
    LUM_REQUIRE_TOOL(qpdf, u"qpdf"_s);
    const QString output = Path(u"signed.pdf"_s);
    ASSERT_EQ(Sign(WritePdf(Path(u"in.pdf"_s)), output), psrSigned);
    const TToolRun json = RunTool(qpdf, {u"--json"_s, u"--json-key=acroform"_s, output});
    ASSERT_EQ(json.exitCode, 0) << json.output.toStdString();
    EXPECT_TRUE(json.output.contains(u"\"fullname\": \"Signature\""_s)) << json.output.toStdString();
    EXPECT_TRUE(json.output.contains(u"\"fieldtype\": \"/Sig\""_s)) << json.output.toStdString();
    // Counted from 1, so this is the first of the two pages that WritePdf makes.
    EXPECT_TRUE(json.output.contains(u"\"pageposfrom1\": 1"_s)) << json.output.toStdString();
    EXPECT_TRUE(json.output.contains(u"\"hasacroform\": true"_s)) << json.output.toStdString();

    // The searches below match spacing exactly and need the texts stored in the clear, which is
    // why this test signs an unencrypted input.
    const QByteArray bytes = ReadFileBytes(output);
    EXPECT_TRUE(bytes.contains("/Reason (Approved copy)")) << "reason";
    EXPECT_TRUE(bytes.contains("/Location (Lyon)")) << "location";
    EXPECT_TRUE(bytes.contains("/ContactInfo (signer@example.com)")) << "contact information";
    // A rectangle without width or height gives the field no area on the page.
    EXPECT_TRUE(bytes.contains("/Rect [ 0 0 0 0 ]")) << "invisible";
}

TEST_F(PdfSignTest, AChangedByteBreaksTheSignature)
{
    LUM_REQUIRE_TOOL(pdfsig, u"pdfsig"_s);
    const QString output = Path(u"signed.pdf"_s);
    ASSERT_EQ(Sign(WritePdf(Path(u"in.pdf"_s)), output), psrSigned);
    // Shows that the file is valid before the change, so a later mismatch can only come from the
    // changed byte.
    ASSERT_TRUE(RunTool(pdfsig, {output}).output.contains(kValid));
    // The version in the header lies in the first signed range, the trailer's file id in the second;
    // both changes leave the file readable.
    const QByteArray bytes = ReadFileBytes(output);
    // Each offset skips the searched text itself: 7 characters lead to the digit after "%PDF-1.",
    // 6 to the first hex digit of the file id.
    const struct
    {
        const char *name;
        qsizetype at;
    } cases[] = {{"header", bytes.indexOf("%PDF-1.") + 7}, {"file id", bytes.lastIndexOf("/ID [<") + 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A text that isn't found gives index -1, hence 6 for the header and 5 for the file id,
        // and both stop the test. A header at the very start gives 7 and passes.
        ASSERT_GT(c.at, 6);
        QByteArray changed = bytes;
        // The new digit always differs from the old one: '7' becomes '6', and anything else
        // becomes '7'. Replacing one byte keeps the length, so the signed ranges still point to
        // the same places.
        changed[c.at] = changed[c.at] == '7' ? '6' : '7';
        const QString path = Path(u"changed.pdf"_s);
        WriteFileBytes(path, changed);
        const TToolRun sig = RunTool(pdfsig, {path});
        EXPECT_TRUE(sig.output.contains(u"Signature Validation: Digest Mismatch."_s))
            << sig.output.toStdString();
    }
}

// ---- Failures ----

TEST_F(PdfSignTest, EachFailureGivesItsCodeAndWritesNothing)
{
    const QString plain = WritePdf(Path(u"plain.pdf"_s));
    // Has a user password, so it can't be opened with an empty one; the case "no PDF password"
    // relies on this.
    const QString locked = WritePdf(Path(u"locked.pdf"_s), TPDFEncryptionLevel::pel128bitAes);
    const QString text = Path(u"not-a.pdf"_s);
    WriteFileBytes(text, "This is a letter, not a document.\n");
    // The file exists, so the failure must come from its content and not from a missing
    // certificate.
    const QString garbage = Path(u"garbage.pfx"_s);
    WriteFileBytes(garbage, QByteArray(600, '\x5A'));
    // Each row spoils one part of a call that would otherwise sign, so the expected code has a
    // single cause. Keep to this when adding rows, or the result would depend on which check runs
    // first.
    const struct
    {
        const char *name;
        QString input;
        QString openPassword;
        // Relative to the temporary folder, as the loop passes it through Path; the input and
        // certificate paths are already complete.
        QString output;
        QString fieldName;
        QString pfx;
        QString pfxPassword;
        int expected;
    } cases[] = {
        {"input missing",
         Path(u"none.pdf"_s),
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         certificate.Pfx,
         certificate.Password,
         psrInputNotFound},
        {"input is a folder",
         dir.path(),
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         certificate.Pfx,
         certificate.Password,
         psrInputNotFound},
        {"input not a PDF",
         text,
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         certificate.Pfx,
         certificate.Password,
         psrInputUnreadable},
        {"wrong PDF password", locked, u"guess"_s, u"out.pdf"_s, u"Signature"_s, certificate.Pfx,
         certificate.Password, psrInputPassword},
        {"no PDF password",
         locked,
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         certificate.Pfx,
         certificate.Password,
         psrInputPassword},
        {"certificate missing",
         plain,
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         Path(u"none.pfx"_s),
         certificate.Password,
         psrCertificateNotFound},
        {"certificate garbage",
         plain,
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         garbage,
         certificate.Password,
         psrCertificateInvalid},
        {"wrong certificate password",
         plain,
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         certificate.Pfx,
         u"wrong"_s,
         psrCertificatePassword},
        {"no certificate password",
         plain,
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         certificate.Pfx,
         {},
         psrCertificatePassword},
        {"PEM certificate",
         plain,
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         certificate.Pem,
         certificate.Password,
         psrCertificateFormat},
        {"certificate without key",
         plain,
         {},
         u"out.pdf"_s,
         u"Signature"_s,
         certificate.NoKeyPfx,
         certificate.Password,
         psrNoPrivateKey},
        {"output folder missing",
         plain,
         {},
         u"no/such/folder/out.pdf"_s,
         u"Signature"_s,
         certificate.Pfx,
         certificate.Password,
         psrOutputNotWritten},
        {"field name empty",
         plain,
         {},
         u"out.pdf"_s,
         QString(),
         certificate.Pfx,
         certificate.Password,
         psrBlankFieldName},
        {"field name blanks",
         plain,
         {},
         u"out.pdf"_s,
         u"   "_s,
         certificate.Pfx,
         certificate.Password,
         psrBlankFieldName},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString output = Path(c.output);
        EXPECT_EQ(SignPdfFile(c.input, c.openPassword, output, c.fieldName, c.pfx, c.pfxPassword, u"r"_s,
                              u"l"_s, u"c"_s),
                  c.expected);
        // Checked after each call because nearly all rows share "out.pdf": a file left by one row
        // would make the later ones fail too.
        EXPECT_FALSE(QFileInfo::exists(output));
    }
    // Nothing but the files made above: no temporary output left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).filter(u"out"_s), QStringList());
}

// The counterpart of "no certificate password" above: the same empty password is refused for a
// protected certificate but must work for one made with an empty password.
TEST_F(PdfSignTest, CertificateWithoutPasswordSignsWithAnEmptyOne)
{
    LUM_REQUIRE_TOOL(pdfsig, u"pdfsig"_s);
    const QString output = Path(u"signed.pdf"_s);
    ASSERT_EQ(SignPdfFile(WritePdf(Path(u"in.pdf"_s)), QString(), output, u"Signature"_s,
                          certificate.EmptyPasswordPfx, QString(), QString(), QString(), QString()),
              psrSigned);
    EXPECT_TRUE(RunTool(pdfsig, {output}).output.contains(kValid));
    // An empty reason must leave the entry out altogether, not write it with an empty text.
    EXPECT_FALSE(ReadFileBytes(output).contains("/Reason"));
}
