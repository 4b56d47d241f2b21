/*
 * Makes a throw-away RSA key and self-signed certificate with the openssl program and packs them
 * into three PKCS#12 files. The first openssl run writes the key and the PEM file that the later
 * ones read, so the order is fixed, and the chain stops at the first failure. The paths in the
 * result are filled in before anything runs, so after a failure they may name files that do not
 * exist.
 */
#include "LumTestSigningCertificate.h"

#include "LumTestSupport.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace LumTest {

namespace {

bool Run(const QString &openssl, const QStringList &arguments)
{
    QProcess process;
    // With both channels merged, readAll in the failure message also holds what openssl wrote to
    // standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openssl, arguments);
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0)
        return true;
    ADD_FAILURE() << "openssl " << arguments.join(u' ').toStdString() << ": "
                  << process.readAll().toStdString();
    return false;
}

} // namespace

bool MakeSigningCertificate(const QString &folder, TSigningCertificate &made)
{
    const QString openssl = RequireTool(u"openssl"_s);
    if (openssl.isEmpty())
        return false;
    const QString key = folder + u"/signer.key"_s;
    made.CommonName = u"Lumora Test Signer"_s;
    made.Password = u"pfx-secret"_s;
    made.Pem = folder + u"/signer.pem"_s;
    made.Pfx = folder + u"/signer.pfx"_s;
    made.EmptyPasswordPfx = folder + u"/signer-open.pfx"_s;
    made.NoKeyPfx = folder + u"/signer-nokey.pfx"_s;
    const QString pass = u"pass:"_s + made.Password;
    // The key is written unencrypted (-nodes), so the export runs can read it without asking for a
    // pass phrase.
    return Run(openssl,
               {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-keyout"_s, key, u"-out"_s,
                made.Pem, u"-days"_s, u"30"_s, u"-subj"_s, u"/CN="_s + made.CommonName})
        && Run(openssl,
               {u"pkcs12"_s, u"-export"_s, u"-inkey"_s, key, u"-in"_s, made.Pem, u"-out"_s, made.Pfx,
                u"-passout"_s, pass})
        && Run(openssl,
               {u"pkcs12"_s, u"-export"_s, u"-inkey"_s, key, u"-in"_s, made.Pem, u"-out"_s,
                made.EmptyPasswordPfx, u"-passout"_s, u"pass:"_s})
        && Run(openssl,
               {u"pkcs12"_s, u"-export"_s, u"-nokeys"_s, u"-in"_s, made.Pem, u"-out"_s, made.NoKeyPfx,
                u"-passout"_s, pass});
}

} // namespace LumTest
