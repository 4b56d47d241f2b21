/*
 * Checks the parts of the FTP client that work without a server: operation names, folder paths,
 * the search in a folder list, the parsing of listing lines and the file masks. The listing and
 * mask tests are tables, so a new server format or mask rule is covered by adding a row. Failures
 * name the row by its label or by mask and file name.
 */
#include "uLumFTP.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

TEST(FtpNamesTest, OperationNamesAndFolderNormalisation)
{
    EXPECT_EQ(GetFtpFolderOpName(TFtpFolderOperation::ffoCreateNewFtpFolder), u"Create New FTP Folder"_s);
    EXPECT_EQ(GetFtpFolderOpName(TFtpFolderOperation::ffoCopyLocalToFtpFolder),
              u"Copy Local Folder To FTP Folder"_s);
    EXPECT_EQ(GetFtpFolderOpName(TFtpFolderOperation::ffoCopyFtpToLocalFolder),
              u"Copy FTP Folder to Local Folder"_s);
    EXPECT_EQ(GetFtpFolderOpName(TFtpFolderOperation::ffoDeleteFtpFolder), u"Delete FTP Folder"_s);
    EXPECT_EQ(GetFtpFileOpName(TFtpFileOperation::ffoCopyLocalFilesToFtpFolder),
              u"Copy Local Files to FTP Folder"_s);
    EXPECT_EQ(GetFtpFileOpName(TFtpFileOperation::ffoCopyFtpFilesToLocalFolder),
              u"Copy FTP Files to Local Folder"_s);
    EXPECT_EQ(GetFtpFileOpName(TFtpFileOperation::ffoDeleteFtpFiles), u"Delete FTP Files"_s);
    // A number that stands for no operation gives an empty name.
    EXPECT_EQ(GetFtpFolderOpName(TFtpFolderOperation(7)), QString());

    // The normal form starts and ends with exactly one slash, so a file name can be appended
    // directly; "a/b" becomes "/a/b/". The empty folder is the root, a single slash and not two.
    EXPECT_EQ(NormalizeFtpFolder({}), u"/"_s);
    EXPECT_EQ(NormalizeFtpFolder(u"/"_s), u"/"_s);
    EXPECT_EQ(NormalizeFtpFolder(u"backup"_s), u"/backup/"_s);
    EXPECT_EQ(NormalizeFtpFolder(u"/backup/"_s), u"/backup/"_s);
    EXPECT_EQ(NormalizeFtpFolder(u"a/b"_s), u"/a/b/"_s);

    TFTPFileFolderOperations ftp;
    EXPECT_EQ(ftp.RemoteOptions.Port, 21);
    EXPECT_FALSE(ftp.Connected());
    // Each entry holds the parent folder, the name and whether it is a folder. The search compares
    // names with case, so "a" does not find "A", and it passes over files, so "b" is not found.
    const TFtpList list = {{u"/x/"_s, u"A"_s, true}, {u"/x/"_s, u"b"_s, false}};
    EXPECT_EQ(list.at(0).Line(), u"/x/=A"_s);
    EXPECT_TRUE(TFTPFileFolderOperations::ExistFolderInList(u"A"_s, list));
    EXPECT_FALSE(TFTPFileFolderOperations::ExistFolderInList(u"a"_s, list));
    EXPECT_FALSE(TFTPFileFolderOperations::ExistFolderInList(u"b"_s, list));
}

struct TListRow
{
    // Becomes part of the test name, so it has to be unique and made of letters, digits and
    // underscores only.
    const char *Label;
    const char *Line;
    // When this is false, Name and IsDir are not looked at.
    bool Parsed;
    const char *Name;
    bool IsDir;
};

class FtpListLineTest : public ::testing::TestWithParam<TListRow>
{
};

TEST_P(FtpListLineTest, Parses)
{
    const TListRow &row = GetParam();
    // A marker that no row expects as a name. A rejected line must leave it as it is, so a
    // caller's variable is not half changed.
    QString name = u"untouched"_s;
    bool isDir = false;
    ASSERT_EQ(ParseFtpListLine(QString::fromUtf8(row.Line), name, isDir), row.Parsed);
    if (row.Parsed) {
        EXPECT_EQ(name, QString::fromUtf8(row.Name));
        EXPECT_EQ(isDir, row.IsDir);
    } else {
        EXPECT_EQ(name, u"untouched"_s);
    }
}

// The rows fix these rules: exactly one blank separates time and name, so a second one belongs to
// the name, as do blanks inside it. The target of a link is cut off at the arrow and the link does
// not count as a folder. The group column may be missing. The entries "." and "..", names with a
// slash, the total line and anything unreadable are rejected, while hidden files are kept.
INSTANTIATE_TEST_SUITE_P(
    Rows, FtpListLineTest,
    ::testing::Values(
        TListRow{"UnixFile", "-rw-r--r--   1 root     root          123 Dec 17 20:42 a.txt", true, "a.txt",
                 false},
        TListRow{"UnixFolder", "drwxr-xr-x   2 user     group        4096 Jan  1  2024 backup", true,
                 "backup", true},
        TListRow{"UnixBlanks", "-rw-r--r-- 1 ftp ftp 5 Mar 3 09:05 two  words .txt", true, "two  words .txt",
                 false},
        TListRow{"UnixLeadingBlank", "-rw-r--r-- 1 ftp ftp 5 Mar 3 09:05  lead", true, " lead", false},
        TListRow{"UnixLink", "lrwxrwxrwx 1 root root 19 Dec 17 20:42 link -> /tmp/keep", true, "link", false},
        TListRow{"Vsftpd", "-rw-r--r--    1 0        0               3 Dec 17 20:44 a b.txt", true, "a b.txt",
                 false},
        TListRow{"UnixNoGroup", "-rw-r--r-- 1 owner 42 Feb 28 2023 nogroup.eml", true, "nogroup.eml", false},
        TListRow{"UnixAcl", "drwxr-xr-x+ 3 u g 4096 Dec  1 10:00 acl", true, "acl", true},
        TListRow{"UnixUtf8", "-rw-r--r-- 1 u g 1 Dec  1 10:00 Grüße.txt", true, "Grüße.txt", false},
        TListRow{"UnixDot", "drwxr-xr-x 2 u g 4096 Dec  1 10:00 .", false, "", false},
        TListRow{"UnixDotDot", "drwxr-xr-x 2 u g 4096 Dec  1 10:00 ..", false, "", false},
        TListRow{"UnixHidden", "-rw-r--r-- 1 u g 1 Dec  1 10:00 .hidden", true, ".hidden", false},
        TListRow{"UnixSlash", "-rw-r--r-- 1 u g 1 Dec  1 10:00 ../../etc/passwd", false, "", false},
        TListRow{"Total", "total 12", false, "", false},
        TListRow{"DosFile", "01-02-24  10:15AM                 1234 report.txt", true, "report.txt", false},
        TListRow{"DosFolder", "12-31-2023  11:59PM       <DIR>          old mail", true, "old mail", true},
        TListRow{"Dos24h", "01-02-24  22:15                 7 late.txt", true, "late.txt", false},
        TListRow{"DosDotDot", "01-02-24  10:15AM       <DIR>          ..", false, "", false},
        TListRow{"Garbage", "hello world", false, "", false}, TListRow{"Empty", "", false, "", false}),
    [](const ::testing::TestParamInfo<TListRow> &info) { return std::string(info.param.Label); });

TEST(FtpMaskTest, WindowsMaskSemantics)
{
    struct TRow
    {
        const char *Mask;
        const char *Name;
        bool Matches;
    };
    // The mask *.* and an empty mask match every name, even one without a dot, and "report.*"
    // matches plain "report". But "*.txt" needs its dot, so "txt" fails. A question mark stands
    // for exactly one character, case is ignored, and square brackets are ordinary characters, not
    // a set.
    const TRow rows[] = {
        {"*.*", "noextension", true}, {"*.*", "a.txt", true},           {"", "anything", true},
        {"*", "a.b.c", true},         {"*.txt", "A.TXT", true},         {"*.txt", "a.txt.bak", false},
        {"*.txt", "txt", false},      {"a?c.eml", "abc.eml", true},     {"a?c.eml", "ac.eml", false},
        {"report.*", "report", true}, {"report.*", "report.pdf", true}, {"[x].txt", "[x].txt", true},
        {"[x].txt", "x.txt", false},
    };
    for (const TRow &row : rows)
        EXPECT_EQ(FtpMaskMatches(QString::fromUtf8(row.Mask), QString::fromUtf8(row.Name)), row.Matches)
            << row.Mask << " / " << row.Name;
}

} // namespace
