/*
 * Tests the certificate picker against real certificates, with the openssl program as the
 * independent judge of what the picker should show. The fixture creates the stores anew for each
 * test and offers helpers that ask openssl for the expected details and encoding. The tests follow
 * a choice from the store box to the certificate list, then to the details text and the manager's
 * values. They end with ShowSSLCertificateDialog, which takes a starting choice in its three
 * arguments and returns the result in the same ones.
 */
#include "fDlgCertificateSelect.h"

#include "LumCertificateStore.h"
#include "LumTestPrompts.h"
#include "LumTestScreens.h"
#include "LumTestSupport.h"

#include <QComboBox>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Runs a program to its end, feeding it the input, and returns its standard output. A failing exit
// code is reported with the arguments and the error text but does not stop the test, so callers
// still get whatever was printed.
QByteArray RunTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    process.write(input);
    // Closing the channel signals the end of input; a tool that reads standard input would
    // otherwise go on waiting for more.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << arguments.join(u' ').toStdString()
                                     << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Stores made with the openssl program: "MY" with two certificates of one subject (a renewal)
// and one other, "Other" with a PKCS#12 file, and an empty store.
class CertificatePicker : public ::testing::Test
{
protected:
    // Runs before every test of the fixture, so keys and certificates differ from run to run and
    // expected values have to be read from the files.
    void SetUp() override
    {
        openssl = LumTest::RequireTool(u"openssl"_s);
        // A fatal failure here makes gtest skip the test body, which could do nothing without the
        // tool.
        ASSERT_FALSE(openssl.isEmpty());
        // File names are appended to this path directly, so it has to end with a separator.
        my = LumPlatform::CertificateStoreFolder(u"MY"_s);
        other = LumPlatform::CertificateStoreFolder(u"Other"_s);
        QDir().mkpath(my);
        QDir().mkpath(other);
        // A folder without files is enough to be listed as a store.
        QDir().mkpath(LumPlatform::CertificateStoreFolder(u"Empty"_s));
        Make(my + u"a1"_s, u"/CN=Alice Example/O=Example Ltd"_s, u"30"_s, u"rsa:2048"_s);
        // Same subject as a1 but with a new key and a longer life, so the two differ in their
        // encoding while their list texts are equal.
        Make(my + u"a2"_s, u"/CN=Alice Example/O=Example Ltd"_s, u"400"_s, u"rsa:2048"_s);
        Make(my + u"b"_s, u"/CN=Bob/O=Other Org/C=DE"_s, u"10"_s, u"rsa:3072"_s);
        // Made outside the stores. Only the PKCS#12 file built from it goes into "Other", and the
        // PEM file stays as the reference to compare with.
        Make(home.Path() + u"/p"_s, u"/CN=Carol"_s, u"10"_s, u"rsa:2048"_s);
        RunTool(openssl,
                {u"pkcs12"_s, u"-export"_s, u"-in"_s, home.Path() + u"/p.pem"_s, u"-inkey"_s,
                 home.Path() + u"/p.key"_s, u"-out"_s, other + u"carol.p12"_s, u"-passout"_s, u"pass:"_s});
    }

    // Writes a self-signed certificate to base.pem and its unencrypted key to base.key. The key
    // files lie in the store folder too, but the picker must not list them.
    void Make(const QString &base, const QString &subject, const QString &days, const QString &key)
    {
        RunTool(openssl,
                {u"req"_s, u"-x509"_s, u"-newkey"_s, key, u"-nodes"_s, u"-keyout"_s, base + u".key"_s,
                 u"-out"_s, base + u".pem"_s, u"-subj"_s, subject, u"-days"_s, days});
    }

    // The ten detail lines as the openssl program reads the certificate.
    QString Expected(const QString &pem)
    {
        const auto field = [&](const QString &option) {
            QString line = QString::fromUtf8(RunTool(openssl,
                                                     {u"x509"_s, u"-in"_s, pem, u"-noout"_s, u"-nameopt"_s,
                                                      u"RFC2253"_s, option}))
                               .trimmed();
            // Cuts at the first equals sign only, since names contain more of them:
            // "subject=CN=Carol" becomes "CN=Carol".
            return line.mid(line.indexOf(u'=') + 1);
        };
        const QString text
            = QString::fromUtf8(RunTool(openssl, {u"x509"_s, u"-in"_s, pem, u"-noout"_s, u"-text"_s}));
        // Returns the first capture of the first match, or an empty text without one. The first
        // match matters because openssl prints the signature algorithm twice.
        const auto match
            = [&](const QString &pattern) { return QRegularExpression(pattern).match(text).captured(1); };
        const auto date = [&](const QString &option) {
            // "Dec 18 12:00:00 2026 GMT"
            const QString value = field(option).simplified();
            // Drops the four characters " GMT" and reads the month name in the C locale, whatever
            // language the machine uses. The simplified call before it folds the double space
            // openssl puts before a one-digit day.
            const QDateTime moment = QLocale::c().toDateTime(value.chopped(4), u"MMM d HH:mm:ss yyyy"_s);
            // The parsed value counts as local time, so its date and time are taken over as they
            // are and labelled UTC; converting it would shift the hours.
            return QDateTime(moment.date(), moment.time(), Qt::UTC).toString(u"yyyy-MM-dd HH:mm:ss 'UTC'"_s);
        };
        const QByteArray publicPem = RunTool(openssl, {u"x509"_s, u"-in"_s, pem, u"-noout"_s, u"-pubkey"_s});
        // The public key goes from PEM to DER through the tool's standard input, and the details
        // show those bytes in upper case hex.
        const QByteArray publicDer
            = RunTool(openssl, {u"pkey"_s, u"-pubin"_s, u"-outform"_s, u"DER"_s}, publicPem);
        QString serial = field(u"-serial"_s);
        return QStringList{
            u"Issuer: "_s + field(u"-issuer"_s),
            u"Subject: "_s + field(u"-subject"_s),
            u"Version: "_s + match(u"Version: (\\d+)"_s),
            u"Serial Number: "_s + serial,
            u"Signature Algorithm: "_s + match(u"Signature Algorithm: (\\S+)"_s),
            u"Effective Date: "_s + date(u"-startdate"_s),
            u"Expiration Date: "_s + date(u"-enddate"_s),
            u"Public Key Algorithm: "_s + match(u"Public Key Algorithm: (\\S+)"_s),
            u"Public Key Length: "_s + match(u"Public-Key: \\((\\d+) bit\\)"_s),
            u"Public Key: "_s + QString::fromLatin1(publicDer.toHex().toUpper()),
        }
            .join(u"\r\n"_s);
    }

    // The form in which the manager hands out a certificate: its DER bytes in Base64.
    QString DerBase64(const QString &pem)
    {
        return QString::fromLatin1(
            RunTool(openssl, {u"x509"_s, u"-in"_s, pem, u"-outform"_s, u"DER"_s}).toBase64());
    }

    LumTest::TScopedUserHome home;
    QString openssl;
    QString my;
    QString other;
};

} // namespace

// The stores are listed with "MY" first; the first store's certificates by subject, the first
// selected with the details openssl reads from it.
TEST_F(CertificatePicker, ListsStoresCertificatesAndDetails)
{
    TfrmDlgCertificateSelect dialog;
    EXPECT_EQ(dialog.windowTitle(), u"Certificate Select"_s);
    ASSERT_EQ(dialog.cbCertificateStore->count(), 3);
    EXPECT_EQ(dialog.cbCertificateStore->itemText(0), u"MY"_s);
    EXPECT_EQ(dialog.cbCertificateStore->itemText(1), u"Empty"_s);
    EXPECT_EQ(dialog.cbCertificateStore->itemText(2), u"Other"_s);
    EXPECT_EQ(dialog.cbCertificateStore->currentIndex(), 0);
    ASSERT_EQ(dialog.lbAvailableCertificates->count(), 3);
    EXPECT_EQ(dialog.lbAvailableCertificates->item(0)->text(), u"O=Example Ltd,CN=Alice Example"_s);
    EXPECT_EQ(dialog.lbAvailableCertificates->item(1)->text(), u"O=Example Ltd,CN=Alice Example"_s);
    // The rows are not sorted by their text, as C=DE stands after O=Example Ltd. Row 2 is b.pem,
    // and the same number picks it from Certificates() below.
    EXPECT_EQ(dialog.lbAvailableCertificates->item(2)->text(), u"C=DE,O=Other Org,CN=Bob"_s);
    EXPECT_EQ(dialog.lbAvailableCertificates->currentRow(), 0);
    // The text control returns bare line feeds, so they are turned back into the CR LF pairs of
    // the original text.
    EXPECT_EQ(dialog.mCertificateDetails->toPlainText().replace(u'\n', u"\r\n"_s),
              Expected(my + u"a1.pem"_s));
    EXPECT_EQ(dialog.Manager().Encoded(), DerBase64(my + u"a1.pem"_s));
    EXPECT_TRUE(dialog.mCertificateDetails->isReadOnly());
    LumTest::SaveScreenshot(&dialog, u"certificate-select"_s);

    dialog.lbAvailableCertificates->setCurrentRow(2);
    // Asks for the text directly, without the control in between, so the real line ends can be
    // checked: ten lines with nine breaks and none after the last.
    const QString details = TLumCertificateManager::DetailsText(dialog.Manager().Certificates()[2]);
    EXPECT_EQ(details, Expected(my + u"b.pem"_s));
    EXPECT_EQ(details.count(u"\r\n"_s), 9);
    EXPECT_FALSE(details.endsWith(u"\r\n"_s));
    EXPECT_EQ(dialog.Manager().Subject(), u"C=DE,O=Other Org,CN=Bob"_s);

    // Changing the store reloads the list and selects its first row, so the manager follows
    // without a further click.
    dialog.cbCertificateStore->setCurrentIndex(2);
    ASSERT_EQ(dialog.lbAvailableCertificates->count(), 1);
    EXPECT_EQ(dialog.lbAvailableCertificates->item(0)->text(), u"CN=Carol"_s);
    EXPECT_EQ(dialog.Manager().Store(), u"Other"_s);
    EXPECT_EQ(dialog.Manager().Encoded(), DerBase64(home.Path() + u"/p.pem"_s));
}

// OK without a certificate warns and keeps the picker open.
TEST_F(CertificatePicker, OkWithoutSelectionWarns)
{
    LumTest::TScriptedPrompts prompts;
    prompts.AnswerMessage(mrOk);
    TfrmDlgCertificateSelect dialog;
    // Index 1 is the store "Empty", so there is nothing to select and the details stay blank.
    dialog.cbCertificateStore->setCurrentIndex(1);
    EXPECT_EQ(dialog.lbAvailableCertificates->count(), 0);
    EXPECT_TRUE(dialog.mCertificateDetails->toPlainText().isEmpty());
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(prompts.Messages.size(), 1);
    EXPECT_EQ(prompts.Messages[0].Text, u"No certificate is selected!"_s);
    EXPECT_EQ(prompts.Messages[0].Type, TMsgDlgType::mtWarning);
}

// The caller's store and certificate are selected (the encoded certificate telling a renewal from
// the old one); Cancel empties all three values.
TEST_F(CertificatePicker, ShowSSLCertificateDialog)
{
    LumTest::TScriptedPrompts prompts;
    // currentRow never gives -2, as it uses -1 for no selection, so the value shows whether the
    // handler ran.
    int row = -2;
    QString store;
    // Notes what the dialog has selected on opening and accepts it unchanged, so the returned
    // values are those of the preselection.
    const auto accept = [&](QDialog &d) {
        auto &dialog = static_cast<TfrmDlgCertificateSelect &>(d);
        row = dialog.lbAvailableCertificates->currentRow();
        store = dialog.cbCertificateStore->currentText();
        dialog.accept();
        return dialog.result();
    };
    // Both Alice certificates match the subject, so only the encoded value can lead to row 1; the
    // subject alone would fit row 0 as well.
    const QString renewed = DerBase64(my + u"a2.pem"_s);
    QString Store = u"MY"_s, Subject = u"O=Example Ltd,CN=Alice Example"_s, Encoded = renewed;
    prompts.AnswerDialog(accept);
    EXPECT_TRUE(ShowSSLCertificateDialog(Store, Subject, Encoded));
    EXPECT_EQ(row, 1);
    EXPECT_EQ(Encoded, renewed);
    EXPECT_EQ(Store, u"MY"_s);
    EXPECT_EQ(Subject, u"O=Example Ltd,CN=Alice Example"_s);

    // By subject when no encoded certificate is known.
    Store = u"Other"_s;
    Subject = u"CN=Carol"_s;
    Encoded.clear();
    prompts.AnswerDialog(accept);
    EXPECT_TRUE(ShowSSLCertificateDialog(Store, Subject, Encoded));
    EXPECT_EQ(store, u"Other"_s);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(Encoded, DerBase64(home.Path() + u"/p.pem"_s));

    // An unknown subject: the first store and its first certificate.
    Store = u"Other"_s;
    // The store exists but has no such certificate. The given store is then not kept either: the
    // choice starts over at "MY", and all three values are replaced by those of a1.
    Subject = u"CN=Nobody"_s;
    Encoded.clear();
    prompts.AnswerDialog(accept);
    EXPECT_TRUE(ShowSSLCertificateDialog(Store, Subject, Encoded));
    EXPECT_EQ(store, u"MY"_s);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(Encoded, DerBase64(my + u"a1.pem"_s));

    prompts.AnswerDialog([](QDialog &dialog) {
        dialog.reject();
        return dialog.result();
    });
    // The arguments still hold the values of the last accepted call, so the checks below prove
    // that Cancel clears them. A caller who wants to keep the old choice has to copy it first.
    EXPECT_FALSE(ShowSSLCertificateDialog(Store, Subject, Encoded));
    EXPECT_TRUE(Store.isEmpty());
    EXPECT_TRUE(Subject.isEmpty());
    EXPECT_TRUE(Encoded.isEmpty());
}
