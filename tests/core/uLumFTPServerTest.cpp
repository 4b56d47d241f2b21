/*
 * Runs the FTP client against a live test server on this machine whose root is a temporary folder.
 * Because that root is an ordinary local folder, the tests prepare and inspect the server side
 * with plain file calls and use the client only for the operation being tested. A fixture starts
 * the server, logs the client on and offers path helpers for both sides; Tree then turns a whole
 * folder into a list of strings that one comparison can check. The TLS test stands apart, because
 * it needs servers with and without a certificate.
 */
#include "LumPyFtpServer.h"
#include "LumTestSupport.h"
#include "uLumFTP.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

// A server folder and a local folder, and a client logged on to the server.
class FtpServerTest : public ::testing::Test
{
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can count on Ftp being
    // connected. The server has to be started before Fill, which reads its port.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ServerRoot = m_dir.filePath(u"server"_s);
        Local = m_dir.filePath(u"local"_s);
        QDir().mkpath(ServerRoot);
        QDir().mkpath(Local);
        m_server = std::make_unique<LumTest::TPyFtpServer>(ServerRoot);
        ASSERT_GT(m_server->Port(), 0);
        Fill(Ftp);
        ASSERT_TRUE(Ftp.Connect()) << Ftp.ErrorMsg().toStdString();
    }
    // Sets the account without connecting, so a test can change single options between Fill and
    // Connect, as the wrong password and the dead port below do.
    void Fill(TFTPFileFolderOperations &ftp, const QString &password = u"secret"_s) const
    {
        ftp.RemoteOptions.Server = u"127.0.0.1"_s;
        ftp.RemoteOptions.Port = m_server->Port();
        ftp.RemoteOptions.Username = u"user"_s;
        ftp.RemoteOptions.Password = password;
        ftp.RemoteOptions.UseSSL = false;
    }
    QString Server(const QString &path) const { return ServerRoot + QLatin1Char('/') + path; }
    QString LocalPath(const QString &path) const { return Local + QLatin1Char('/') + path; }

    // Members are destroyed in reverse order: the client goes first, then the server, and the
    // temporary folder last, when nobody uses it any longer.
    QTemporaryDir m_dir;
    std::unique_ptr<LumTest::TPyFtpServer> m_server;
    QString ServerRoot;
    QString Local;
    TFTPFileFolderOperations Ftp;
};

// Every file below `root` as "relative/path=content", folders as "relative/path/".
QStringList Tree(const QString &root)
{
    // The order is part of the result: entries are sorted by name with capitals before small
    // letters, so "B.TXT" comes before "a.txt", and a folder's content follows the folder at once.
    // A root that does not exist gives an empty list, just like an empty one, so absence has to be
    // checked separately.
    QStringList result;
    const QDir base(root);
    // A lambda cannot name itself, so it receives itself as its first argument to recurse.
    const auto walk = [&](const auto &self, const QString &folder) -> void {
        for (const QFileInfo &info :
             QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
            const QString relative = base.relativeFilePath(info.filePath());
            // Links are not followed, which keeps the walk inside the root and lets it end even if
            // a link points back up the tree.
            if (info.isDir() && !info.isSymLink()) {
                result.append(relative + QLatin1Char('/'));
                self(self, info.filePath());
            } else {
                result.append(relative + QLatin1Char('=')
                              + QString::fromUtf8(ReadFileBytes(info.filePath())));
            }
        }
    };
    walk(walk, root);
    return result;
}

TEST_F(FtpServerTest, ConnectChecksThePasswordAndAFailedLogonBlocksOperations)
{
    TFTPFileFolderOperations wrong;
    Fill(wrong, u"wrong"_s);
    EXPECT_FALSE(wrong.Connect());
    EXPECT_FALSE(wrong.ErrorMsg().isEmpty());
    // Kept before the operations run, to show afterwards that neither of them replaced the text.
    const QString message = wrong.ErrorMsg();
    // An object whose logon failed does nothing and keeps the logon's message.
    EXPECT_FALSE(wrong.FolderOperation(TFtpFolderOperation::ffoCreateNewFtpFolder, u"/"_s, {}, u"new"_s));
    EXPECT_FALSE(wrong.FileOperation(TFtpFileOperation::ffoDeleteFtpFiles, u"/"_s, {}, u"*.*"_s));
    EXPECT_EQ(wrong.ErrorMsg(), message);
    EXPECT_FALSE(QFileInfo::exists(Server(u"new"_s)));

    TFTPFileFolderOperations nobody;
    Fill(nobody);
    nobody.RemoteOptions.Port = 1; // nothing listens there
    EXPECT_FALSE(nobody.Connect());
    EXPECT_FALSE(nobody.ErrorMsg().isEmpty());

    Ftp.Disconnect();
    // After a plain Disconnect the operation is refused too, but with an empty message: unlike a
    // failed logon, there is no earlier error to keep.
    EXPECT_FALSE(Ftp.FolderOperation(TFtpFolderOperation::ffoCreateNewFtpFolder, u"/"_s, {}, u"new"_s));
    EXPECT_TRUE(Ftp.ErrorMsg().isEmpty());
}

TEST_F(FtpServerTest, CreateFolderNamesTheSameFolderWithOrWithoutSlashes)
{
    // An empty server folder means the root. The three calls spell the parent as empty, without
    // slashes and with both slashes, and all three new folders must end up where the tree below
    // shows them.
    ASSERT_TRUE(Ftp.FolderOperation(TFtpFolderOperation::ffoCreateNewFtpFolder, {}, {}, u"backup"_s));
    ASSERT_TRUE(Ftp.FolderOperation(TFtpFolderOperation::ffoCreateNewFtpFolder, u"backup"_s, {}, u"one"_s));
    ASSERT_TRUE(
        Ftp.FolderOperation(TFtpFolderOperation::ffoCreateNewFtpFolder, u"/backup/"_s, {}, u"two words"_s));
    EXPECT_EQ(Tree(ServerRoot), QStringList({u"backup/"_s, u"backup/one/"_s, u"backup/two words/"_s}));

    // A folder that exists already is the server's error, reported as such.
    EXPECT_FALSE(Ftp.FolderOperation(TFtpFolderOperation::ffoCreateNewFtpFolder, u"/backup"_s, {}, u"one"_s));
    EXPECT_FALSE(Ftp.ErrorMsg().isEmpty());
    // An empty new name fails as well and is not taken to mean the parent folder itself.
    EXPECT_FALSE(Ftp.FolderOperation(TFtpFolderOperation::ffoCreateNewFtpFolder, u"/backup"_s, {}, {}));
}

// Operation, server folder, local folder, new folder name: each argument is used as its name says.
TEST_F(FtpServerTest, FolderOperationArgumentsComeInTheirDocumentedOrder)
{
    const QString ftpFolder = u"/"_s;
    // This folder is never created. Creating and deleting on the server must neither need it nor
    // make it, so an implementation that mixed up the two folder arguments would show in the
    // checks below.
    const QString localFolder = LocalPath(u"local side"_s);
    const QString newFolderName = u"made"_s;
    ASSERT_TRUE(Ftp.FolderOperation(TFtpFolderOperation::ffoCreateNewFtpFolder, ftpFolder, localFolder,
                                    newFolderName))
        << Ftp.ErrorMsg().toStdString();
    EXPECT_EQ(Tree(ServerRoot), QStringList({u"made/"_s}));
    EXPECT_FALSE(QFileInfo::exists(localFolder));

    // The same three arguments now delete: the folder to remove is again the parent plus the name,
    // not the parent alone.
    ASSERT_TRUE(
        Ftp.FolderOperation(TFtpFolderOperation::ffoDeleteFtpFolder, ftpFolder, localFolder, newFolderName))
        << Ftp.ErrorMsg().toStdString();
    EXPECT_EQ(Tree(ServerRoot), QStringList());
}

TEST_F(FtpServerTest, CopyLocalTreeUpCreatesFoldersAndNeverOverwrites)
{
    // "a.txt" sorts after the folder "A": it must land beside A, not in it.
    WriteFileBytes(LocalPath(u"A/inner.txt"_s), "inner");
    WriteFileBytes(LocalPath(u"A/sub/deep.txt"_s), "deep");
    WriteFileBytes(LocalPath(u"a.txt"_s), "local a");
    WriteFileBytes(LocalPath(u"name with blanks #1.txt"_s), "blanks");
    WriteFileBytes(LocalPath(u"empty"_s), "");
    // An empty folder holds no file that could bring it along, so it shows that folders are copied
    // for their own sake.
    QDir().mkpath(LocalPath(u"nothing in it"_s));
    WriteFileBytes(Server(u"backup/a.txt"_s), "server a");
    // The server has the folder A already. The copy must go on into it and not fail on creating
    // it, as inner.txt and sub in the expected tree prove.
    QDir().mkpath(Server(u"backup/A"_s));

    // The last argument has no meaning for a copy, and no folder called "ignored" appears in the
    // result.
    ASSERT_TRUE(
        Ftp.FolderOperation(TFtpFolderOperation::ffoCopyLocalToFtpFolder, u"backup"_s, Local, u"ignored"_s))
        << Ftp.ErrorMsg().toStdString();
    const QStringList expected = {u"A/"_s,
                                  u"A/inner.txt=inner"_s,
                                  u"A/sub/"_s,
                                  u"A/sub/deep.txt=deep"_s,
                                  u"a.txt=server a"_s,
                                  u"empty="_s,
                                  u"name with blanks #1.txt=blanks"_s,
                                  u"nothing in it/"_s};
    EXPECT_EQ(Tree(Server(u"backup"_s)), expected);

    // A second run finds everything there and changes nothing.
    WriteFileBytes(LocalPath(u"A/inner.txt"_s), "changed");
    ASSERT_TRUE(
        Ftp.FolderOperation(TFtpFolderOperation::ffoCopyLocalToFtpFolder, u"/backup/"_s, Local + u"/"_s, {}))
        << Ftp.ErrorMsg().toStdString();
    EXPECT_EQ(Tree(Server(u"backup"_s)), expected);
}

TEST_F(FtpServerTest, CopyServerTreeDownFetchesOnlyMissingFiles)
{
    WriteFileBytes(Server(u"data/A/inner.txt"_s), "inner");
    WriteFileBytes(Server(u"data/A/sub/deep.txt"_s), "deep");
    WriteFileBytes(Server(u"data/a.txt"_s), "server a");
    WriteFileBytes(Server(u"data/b c.txt"_s), "server b");
    // The same name exists on both sides with different content; the local version must survive
    // the download.
    WriteFileBytes(LocalPath(u"down/a.txt"_s), "local a");

    ASSERT_TRUE(Ftp.FolderOperation(TFtpFolderOperation::ffoCopyFtpToLocalFolder, u"/data/"_s,
                                    LocalPath(u"down"_s), {}))
        << Ftp.ErrorMsg().toStdString();
    EXPECT_EQ(Tree(LocalPath(u"down"_s)),
              QStringList({u"A/"_s, u"A/inner.txt=inner"_s, u"A/sub/"_s, u"A/sub/deep.txt=deep"_s,
                           u"a.txt=local a"_s, u"b c.txt=server b"_s}));

    // A broken transfer leaves no file behind, so the next run fetches it again.
    WriteFileBytes(Server(u"data/A/broken.txt"_s), "broken");
    EXPECT_FALSE(Ftp.FolderOperation(TFtpFolderOperation::ffoCopyFtpToLocalFolder, u"/data/"_s,
                                     LocalPath(u"down"_s), {}));
    // The message has to name the file that failed, since the operation as a whole reports only
    // true or false.
    EXPECT_TRUE(Ftp.ErrorMsg().contains(u"broken.txt"_s)) << Ftp.ErrorMsg().toStdString();
    EXPECT_FALSE(QFileInfo::exists(LocalPath(u"down/A/broken.txt"_s)));
    // The new content and the new name make sure that what arrives comes from the last run. The
    // transfer succeeds once the file is no longer called broken.txt, and the files fetched
    // earlier do not get in the way.
    WriteFileBytes(Server(u"data/A/broken.txt"_s), "whole");
    QFile::rename(Server(u"data/A/broken.txt"_s), Server(u"data/A/mended.txt"_s));
    ASSERT_TRUE(Ftp.FolderOperation(TFtpFolderOperation::ffoCopyFtpToLocalFolder, u"/data/"_s,
                                    LocalPath(u"down"_s), {}))
        << Ftp.ErrorMsg().toStdString();
    EXPECT_EQ(ReadFileBytes(LocalPath(u"down/A/mended.txt"_s)), "whole");

    // A folder missing on the server is an error; what came down stays.
    EXPECT_FALSE(Ftp.FolderOperation(TFtpFolderOperation::ffoCopyFtpToLocalFolder, u"/missing"_s,
                                     LocalPath(u"other"_s), {}));
    EXPECT_FALSE(Ftp.ErrorMsg().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(LocalPath(u"down/A/sub/deep.txt"_s)));
}

TEST_F(FtpServerTest, DeleteFolderRemovesTheTreeButNotWhatALinkPointsTo)
{
    WriteFileBytes(Server(u"old/a.txt"_s), "a");
    WriteFileBytes(Server(u"old/sub/b.txt"_s), "b");
    QDir().mkpath(Server(u"old/sub/empty"_s));
    // This folder lies outside the one to be deleted and is reachable from it only through the
    // link made below.
    WriteFileBytes(Server(u"keep/c.txt"_s), "c");
    // A link inside the doomed tree to a folder outside it: the link goes, the folder stays.
    ASSERT_TRUE(QFile::link(Server(u"keep"_s), Server(u"old/link"_s)));

    ASSERT_TRUE(Ftp.FolderOperation(TFtpFolderOperation::ffoDeleteFtpFolder, u"/"_s, {}, u"old"_s))
        << Ftp.ErrorMsg().toStdString();
    EXPECT_EQ(Tree(ServerRoot), QStringList({u"keep/"_s, u"keep/c.txt=c"_s}));

    // Without a name nothing is deleted (the folder itself would be emptied).
    EXPECT_FALSE(Ftp.FolderOperation(TFtpFolderOperation::ffoDeleteFtpFolder, u"keep"_s, {}, {}));
    // The tree is compared again because a false result alone would not show whether c.txt had
    // already been removed.
    EXPECT_EQ(Tree(ServerRoot), QStringList({u"keep/"_s, u"keep/c.txt=c"_s}));
}

TEST_F(FtpServerTest, FileOperationsMatchMasksOnTheClient)
{
    WriteFileBytes(LocalPath(u"up/a.txt"_s), "a");
    WriteFileBytes(LocalPath(u"up/B.TXT"_s), "b");
    WriteFileBytes(LocalPath(u"up/c.eml"_s), "c");
    // A folder whose name matches *.txt. File operations take only files directly in the folder,
    // so neither dir.txt nor its inner file may turn up on the server.
    WriteFileBytes(LocalPath(u"up/dir.txt/inner.txt"_s), "inner");
    WriteFileBytes(Server(u"box/a.txt"_s), "server a");

    ASSERT_TRUE(Ftp.FileOperation(TFtpFileOperation::ffoCopyLocalFilesToFtpFolder, u"box"_s,
                                  LocalPath(u"up"_s), u"*.txt"_s))
        << Ftp.ErrorMsg().toStdString();
    // B.TXT matches *.txt in spite of its capitals, and a.txt keeps the server's content because
    // uploads do not overwrite.
    EXPECT_EQ(Tree(Server(u"box"_s)), QStringList({u"B.TXT=b"_s, u"a.txt=server a"_s}));
    ASSERT_TRUE(Ftp.FileOperation(TFtpFileOperation::ffoCopyLocalFilesToFtpFolder, u"/box/"_s,
                                  LocalPath(u"up"_s), u"*.*"_s));
    // The mask *.* adds only c.eml; the two files already there are left alone and the subfolder
    // is still skipped.
    EXPECT_EQ(Tree(Server(u"box"_s)), QStringList({u"B.TXT=b"_s, u"a.txt=server a"_s, u"c.eml=c"_s}));

    // The counterpart on the server: a folder that matches the mask, which must be neither
    // downloaded nor deleted.
    QDir().mkpath(Server(u"box/sub.txt"_s));
    WriteFileBytes(LocalPath(u"down/B.TXT"_s), "local b");
    ASSERT_TRUE(Ftp.FileOperation(TFtpFileOperation::ffoCopyFtpFilesToLocalFolder, u"/box"_s,
                                  LocalPath(u"down"_s), u"*.TxT"_s))
        << Ftp.ErrorMsg().toStdString();
    EXPECT_EQ(Tree(LocalPath(u"down"_s)), QStringList({u"B.TXT=local b"_s, u"a.txt=server a"_s}));

    ASSERT_TRUE(Ftp.FileOperation(TFtpFileOperation::ffoDeleteFtpFiles, u"box/"_s, {}, u"*.txt"_s))
        << Ftp.ErrorMsg().toStdString();
    EXPECT_EQ(Tree(Server(u"box"_s)), QStringList({u"c.eml=c"_s, u"sub.txt/"_s}));
    // A mask that matches nothing is a success without effect, not an error.
    ASSERT_TRUE(Ftp.FileOperation(TFtpFileOperation::ffoDeleteFtpFiles, u"box"_s, {}, u"nothing*"_s));
    EXPECT_EQ(Tree(Server(u"box"_s)), QStringList({u"c.eml=c"_s, u"sub.txt/"_s}));

    // No local folder is an error, not the root of the file system.
    EXPECT_FALSE(Ftp.FileOperation(TFtpFileOperation::ffoCopyLocalFilesToFtpFolder, u"box"_s, {}, u"*.*"_s));
    // The exact text shows that the client itself refuses the call; it is not a reply from the
    // server.
    EXPECT_EQ(Ftp.ErrorMsg(), u"No local folder given."_s);
    EXPECT_EQ(Tree(Server(u"box"_s)), QStringList({u"c.eml=c"_s, u"sub.txt/"_s}));

    // Uploading into a folder the server lacks fails with the server's reason.
    EXPECT_FALSE(Ftp.FileOperation(TFtpFileOperation::ffoCopyLocalFilesToFtpFolder, u"/nowhere"_s,
                                   LocalPath(u"up"_s), u"*.*"_s));
    EXPECT_FALSE(Ftp.ErrorMsg().isEmpty());
}

// FTPS: asking for TLS means TLS with a certificate the system trusts, or no logon at all.
TEST(FtpTlsServerTest, TlsIsRequiredAndTheCertificateChecked)
{
    // The macro supplies the name openssl that is used to start the program below.
    LUM_REQUIRE_TOOL(openssl, u"openssl"_s);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(u"root"_s);
    QDir().mkpath(root);
    const QString key = dir.filePath(u"key.pem"_s);
    const QString cert = dir.filePath(u"cert.pem"_s);
    QProcess make;
    // Makes a key and a certificate signed with that same key, valid for two days. The option
    // -nodes leaves the key without a passphrase, so the server can load it unattended.
    make.start(openssl,
               {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s, u"2"_s,
                u"-subj"_s, u"/CN=127.0.0.1"_s, u"-keyout"_s, key, u"-out"_s, cert});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0);
    const QString both = dir.filePath(u"both.pem"_s);
    // The server takes a single file, so certificate and key are joined in one.
    WriteFileBytes(both, ReadFileBytes(cert) + ReadFileBytes(key));

    const auto account = [](TFTPFileFolderOperations &ftp, int port) {
        ftp.RemoteOptions.Server = u"127.0.0.1"_s;
        ftp.RemoteOptions.Port = port;
        ftp.RemoteOptions.Username = u"user"_s;
        ftp.RemoteOptions.Password = u"secret"_s;
        // The setting under test, on for both servers at first.
        ftp.RemoteOptions.UseSSL = true;
    };
    {
        // A self-signed certificate is not trusted.
        LumTest::TPyFtpServer tls(root, both);
        ASSERT_GT(tls.Port(), 0);
        TFTPFileFolderOperations ftp;
        account(ftp, tls.Port());
        EXPECT_FALSE(ftp.Connect());
        // The reason must mention the certificate; otherwise a wrong port or password could make
        // this test pass.
        EXPECT_TRUE(ftp.ErrorMsg().contains(u"certificate"_s, Qt::CaseInsensitive))
            << ftp.ErrorMsg().toStdString();
    }
    {
        // A server without AUTH TLS gets no logon, so the password never travels in clear text.
        LumTest::TPyFtpServer plain(root);
        ASSERT_GT(plain.Port(), 0);
        TFTPFileFolderOperations ftp;
        account(ftp, plain.Port());
        EXPECT_FALSE(ftp.Connect());
        EXPECT_FALSE(ftp.ErrorMsg().isEmpty());
        // The same object and account log on once TLS is no longer asked for. That proves the
        // refusal before came from the lack of TLS, and that a failed Connect can be followed by
        // another.
        ftp.RemoteOptions.UseSSL = false;
        EXPECT_TRUE(ftp.Connect()) << ftp.ErrorMsg().toStdString();
    }
}

} // namespace
