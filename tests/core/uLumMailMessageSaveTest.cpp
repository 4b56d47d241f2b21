// Output names and SaveAs: names from patterns and fields, the duplicate rule, encryption and
// packing, hostile names that must stay inside the target folder, and files that land whole.

#include "LumTestSupport.h"
#include "LumTestTimeZone.h"
#include "uLumCompression.h"
#include "uLumEncrypt.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumSubsFileNames.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;
using LumTest::ReadFileBytes;
using LumTest::WriteFileBytes;

namespace {

// Builds a one-part message with CRLF line ends. Both arguments go into the headers as they are,
// so a caller can pass an encoded word or a malformed address. The fixed Date is what the tests
// see again as "[20240102-030405]", as the folder "2024-01" and as the file's date. Saved files
// are compared with these bytes, so a change here moves both sides of those checks.
QByteArray MimeText(const QString &from, const QString &subject)
{
    return (u"From: "_s + from
            + u"\r\nTo: Bob <bob@example.org>\r\nSubject: "_s + subject
            + u"\r\nDate: Tue, 02 Jan 2024 03:04:05 +0000\r\nMessage-ID: <abc123@example.com>\r\n"
              "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 8bit\r\n\r\nHello Bob.\r\n"_s)
        .toUtf8();
}

// Every file below `folder`, relative to it, sorted.
QStringList FilesBelow(const QString &folder)
{
    QStringList files;
    // Hidden and System entries are asked for so that a leftover temporary file with a dot name,
    // or a broken link, shows up in the list. Links to folders are not followed, because
    // FollowSymlinks is not given.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, and callers compare the whole list.
    files.sort();
    return files;
}

// Base of all suites here: a throw-away folder with "target" for the output and "work" for
// temporary files, and one loaded message set to save below "target". Tests change the options and
// then either ask for the name alone through Make or write for real through SaveAs.
class MailMessageSaveTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_sandbox.isValid());
        // The target is one level below the sandbox, so a name that climbs out lands in a place
        // the tests can still look at and that is removed with the sandbox.
        m_root = m_sandbox.path() + u"/target"_s;
        ASSERT_TRUE(QDir().mkpath(m_root));
        ASSERT_TRUE(QDir().mkpath(m_sandbox.path() + u"/work"_s));
        Load(u"Alice Example <alice@example.com>"_s, u"Quarterly report"_s);
    }

    // Replaces the message with a new one, so every option a test set before is gone. Call it
    // first and set options afterwards.
    void Load(const QString &from, const QString &subject)
    {
        m_message = std::make_unique<TLumMailMessage>();
        m_message->TempFolder = m_sandbox.path() + u"/work/"_s;
        ASSERT_TRUE(m_message->LoadMIMEFromBytes(MimeText(from, subject)));
        // Two settings are enough for a save: where to write, and the name from the id, which does
        // not depend on sender or subject. The duplicate rule, packing and encryption stay at
        // their defaults.
        m_message->SaveOptions.TargetFolder = m_root;
        m_message->SaveOptions.Filename.Format = TSFFileNameFormat::fnfUid;
    }

    // The reference belongs to the current message and dangles once Load has replaced it, so tests
    // call this again instead of keeping the result.
    TLumSingleFilesOptions &Options() { return m_message->SaveOptions; }
    // The name fnfUid gives the loaded message, without extension.
    QString UidStem() const { return m_message->Headers.UniqueId() + u'!'; }

    // Takes the packing method from the options, so a test that sets it there gets the matching
    // archive name. The attachments folder is dropped; tests that need it call MakeFilename
    // themselves.
    bool Make(QString &fileName, QString &archive, TSaveResult &result)
    {
        QString attachments;
        return m_message->MakeFilename(Options().Compression.CompressionMethod, fileName, archive, attachments,
                                       result);
    }

    // The engine's bias is fixed so that local dates in names do not depend on the machine.
    LumTest::TScopedTimeZoneBias m_bias{0};
    // Declared before the message on purpose: members are destroyed in reverse order, so the
    // message goes first and its folders are removed after it.
    QTemporaryDir m_sandbox;
    QString m_root;
    std::unique_ptr<TLumMailMessage> m_message;
};

// ---- Names from patterns and fields

struct TNameCase
{
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char *Name;
    // Runs after SetUp, so a case that leaves the format alone still gets the id as its name. The
    // message is passed too, because one case has to change its source name.
    std::function<void(TLumSingleFilesOptions &, TLumMailMessage &)> Setup;
    // Below the target folder; %UID% is the id with its "!", %CRC% the CRC-32 text of the sender.
    QString Expected;
};

class MailMessageNameTest : public MailMessageSaveTest, public testing::WithParamInterface<TNameCase>
{};

// The expected text cannot hold the id itself, because the parameters are built before a message
// is loaded. Placeholders stand in for it and are filled from the loaded message after the name
// has been made.
TEST_P(MailMessageNameTest, NameFollowsPatternAndFields)
{
    GetParam().Setup(Options(), *m_message);
    QString fileName, archive;
    TSaveResult result;
    ASSERT_TRUE(Make(fileName, archive, result)) << result.ErrorMessage.toStdString();
    QString expected = GetParam().Expected;
    // The checksum is taken over the bare address, without the display name "Alice Example" or the
    // angle brackets.
    expected.replace(u"%UID%"_s, UidStem()).replace(u"%CRC%"_s, CRC32String(u"alice@example.com"_s));
    EXPECT_EQ(fileName, m_root + u'/' + expected);
    EXPECT_EQ(result.Status, TSaveStatus::ssSaved);
}

using F = TSFFileNameFormat;
using S = TSFSubFolderStructure;

// Each case sets only what it needs on top of the fixture's options. The lambdas take auto
// parameters, so the cases need not spell out the option and message types that std::function
// passes.
INSTANTIATE_TEST_SUITE_P(
    Patterns, MailMessageNameTest,
    testing::Values(
        TNameCase{"UidSubject", [](auto &o, auto &) { o.Filename.Format = F::fnfUidSubject; },
                  u"%UID%-Quarterly report.eml"_s},
        TNameCase{"UidFromSubject", [](auto &o, auto &) { o.Filename.Format = F::fnfUidFromSubject; },
                  u"%UID%[alice@example.com]-Quarterly report.eml"_s},
        TNameCase{"UidDomain", [](auto &o, auto &) { o.Filename.Format = F::fnfUidDomain; },
                  u"%UID%-example.com.eml"_s},
        TNameCase{"DateFromSubject", [](auto &o, auto &) { o.Filename.Format = F::fnfDateFromSubject; },
                  u"[20240102-030405][alice@example.com]Quarterly report.eml"_s},
        TNameCase{"SourceName",
                  [](auto &o, auto &m) {
                      o.Filename.Format = F::fnfSource;
                      // Only the base name may survive: the folder "/mail/in" is dropped and
                      // ".msg" gives way to the extension of the output format.
                      m.SourceFilename = u"/mail/in/orig name.msg"_s;
                  },
                  u"orig name.eml"_s},
        TNameCase{"UserDefinedFromSubject",
                  [](auto &o, auto &) {
                      o.Filename.Format = F::fnfUserDefined;
                      // The order of the codes is the order in the name: "0711" gives address,
                      // separator, subject, while "11" alone in the next case gives just the
                      // subject.
                      o.Filename.Parts = u"0711"_s;
                      o.Filename.Separator = u"-"_s;
                  },
                  u"alice@example.com-Quarterly report.eml"_s},
        TNameCase{"TrimmedSubject",
                  [](auto &o, auto &) {
                      o.Filename.Format = F::fnfUserDefined;
                      o.Filename.Parts = u"11"_s;
                      o.Filename.Method = TSFFilenameMethod::fnmAdvanced;
                      o.Filename.TrimSubject = true;
                      // "Quarterly.eml" is 13 characters with its extension. The first 13
                      // characters of the subject alone would be "Quarterly rep", so this case
                      // also shows that no broken word or trailing blank is left.
                      o.Filename.FilenameLength = 13;
                  },
                  u"Quarterly.eml"_s},
        TNameCase{"PdfExtension", [](auto &o, auto &) { o.TargetFileFormat = TFileFormat::ffSfPdf; },
                  u"%UID%.pdf"_s},
        TNameCase{"BySenderAddress",
                  [](auto &o, auto &) { o.SubFolderStructure = S::sfsCreateFromAddressPart; },
                  u"alice@example.com/%UID%.eml"_s},
        TNameCase{"BySenderDomain", [](auto &o, auto &) { o.SubFolderStructure = S::sfsCreateFromDomainPart; },
                  u"example.com/%UID%.eml"_s},
        TNameCase{"ByDomainThenAddress",
                  [](auto &o, auto &) { o.SubFolderStructure = S::sfsFromDomainFromAddress; },
                  u"example.com/alice@example.com/%UID%.eml"_s},
        TNameCase{"ByHashedAddress", [](auto &o, auto &) { o.SubFolderStructure = S::sfsFromHashAddress; },
                  u"example.com@alice [%CRC%]/%UID%.eml"_s},
        TNameCase{"LikeSourceFolders",
                  [](auto &o, auto &) {
                      o.SubFolderStructure = S::sfsLikeEmailSourceFolders;
                      // The mail client's path uses backslashes; each part has to become a folder
                      // of its own, not one name with a backslash in it.
                      o.Filename.EmailClientFolderPath = u"Inbox\\Projects"_s;
                  },
                  u"Inbox/Projects/%UID%.eml"_s},
        TNameCase{"VariableAndMonth",
                  [](auto &o, auto &) {
                      o.SubFolderStructure = S::sfsOnlyCreateParents;
                      o.FolderStructureUseVariable1 = true;
                      // The colon must come out as an underscore, since the variable becomes a
                      // folder name.
                      o.Variable1 = u"Var:One"_s;
                      // The month comes from the message's Date header, not from today, and its
                      // folder lies below the variable's folder.
                      o.SubFolderYearMonth = true;
                  },
                  u"Var_One/2024-01/%UID%.eml"_s},
        TNameCase{"NoSubFoldersIgnoresParents",
                  [](auto &o, auto &) {
                      // The structure is left at its default here. The same two parent options
                      // that made folders in the case before must then have no effect.
                      o.FolderStructureUseVariable1 = true;
                      o.Variable1 = u"Ignored"_s;
                      o.SubFolderYearMonth = true;
                  },
                  u"%UID%.eml"_s}),
    [](const auto &info) { return std::string(info.param.Name); });

// ---- Duplicates, encryption and packing names

struct TDuplicateCase
{
    const char *Name;
    TSFDuplicatedFilesAction Action;
    TCompressionMethod Method;
    // Changes which existing file counts as a duplicate, but not the name handed back: the
    // expected FileName stays the plain ".eml" one.
    TEncryptionAlgorithm Encryption;
    // Files made before, %S% being the name's stem.
    QStringList Existing;
    // Checked for refused names as well, so a skip must be reported as a skip and not as an error.
    TSaveStatus Status;
    // What Make has to return. When it is false, FileName and Archive are not looked at, so such
    // cases leave them empty.
    bool Goes;
    QString FileName;
    QString Archive;
};

class MailMessageDuplicateTest : public MailMessageSaveTest, public testing::WithParamInterface<TDuplicateCase>
{};

// Puts the existing files in place, asks for a name and compares name, archive and status. Nothing
// is saved here, so it tests the decision alone.
TEST_P(MailMessageDuplicateTest, RuleDecidesNameAndStatus)
{
    const TDuplicateCase &c = GetParam();
    Options().DuplicatedFilesAction = c.Action;
    Options().Compression.CompressionMethod = c.Method;
    Options().Compression.EncryptionAlgorithm = c.Encryption;
    // An empty pattern stays an empty string. Without that, a case with no archive would expect
    // the bare target folder instead of no name.
    const auto named = [&](const QString &pattern) {
        return pattern.isEmpty() ? QString() : m_root + u'/' + QString(pattern).replace(u"%S%"_s, UidStem());
    };
    for (const QString &existing : c.Existing)
        WriteFileBytes(named(existing), "before");

    QString fileName, archive;
    TSaveResult result;
    EXPECT_EQ(Make(fileName, archive, result), c.Goes);
    EXPECT_EQ(result.Status, c.Status);
    if (c.Goes) {
        EXPECT_EQ(fileName, named(c.FileName));
        EXPECT_EQ(archive, named(c.Archive));
    }
    // Choosing a name must not touch what is there, not even under the overwrite rule; replacing
    // the file is left to SaveAs.
    for (const QString &existing : c.Existing)
        EXPECT_EQ(ReadFileBytes(named(existing)), "before");
}

using D = TSFDuplicatedFilesAction;
using M = TCompressionMethod;
using E = TEncryptionAlgorithm;
using St = TSaveStatus;

// The overwrite rule reports ssOverwritten even when the name was free, while the rename rule
// reports ssRenamed only when a number was added. Numbers count up from 1: with "X.eml" and
// "X_1.eml" present the result is "X_2.eml". When an archive forces the rename, both names take
// the number, so "X_1.7z" goes with "X_1.eml".
INSTANTIATE_TEST_SUITE_P(
    Rules, MailMessageDuplicateTest,
    testing::Values(
        TDuplicateCase{"SkipFree", D::dfSkip, M::cmNone, E::eaNone, {}, St::ssSaved, true, u"%S%.eml"_s, {}},
        TDuplicateCase{"SkipTaken", D::dfSkip, M::cmNone, E::eaNone, {u"%S%.eml"_s}, St::ssSkipped, false, {}, {}},
        TDuplicateCase{"OverwriteFree", D::dfOverwrite, M::cmNone, E::eaNone, {}, St::ssOverwritten, true,
                       u"%S%.eml"_s, {}},
        TDuplicateCase{"OverwriteTaken", D::dfOverwrite, M::cmNone, E::eaNone, {u"%S%.eml"_s},
                       St::ssOverwritten, true, u"%S%.eml"_s, {}},
        // Nothing renamed, nothing counted as renamed.
        TDuplicateCase{"RenameFree", D::dfRename, M::cmNone, E::eaNone, {}, St::ssSaved, true, u"%S%.eml"_s, {}},
        TDuplicateCase{"RenameTaken", D::dfRename, M::cmNone, E::eaNone, {u"%S%.eml"_s}, St::ssRenamed, true,
                       u"%S%_1.eml"_s, {}},
        TDuplicateCase{"RenameTwice", D::dfRename, M::cmNone, E::eaNone, {u"%S%.eml"_s, u"%S%_1.eml"_s},
                       St::ssRenamed, true, u"%S%_2.eml"_s, {}},
        TDuplicateCase{"RenameSevenZipTaken", D::dfRename, M::cmSevenZip, E::eaNone, {u"%S%.7z"_s},
                       St::ssRenamed, true, u"%S%_1.eml"_s, u"%S%_1.7z"_s},
        // With packing only the archive counts: a plain file of the same name is no duplicate.
        TDuplicateCase{"SkipSevenZipPlainOnly", D::dfSkip, M::cmSevenZip, E::eaNone, {u"%S%.eml"_s},
                       St::ssSaved, true, u"%S%.eml"_s, u"%S%.7z"_s},
        TDuplicateCase{"SkipZipTaken", D::dfSkip, M::cmZip, E::eaNone, {u"%S%.zip"_s}, St::ssSkipped, false, {},
                       {}},
        // The plain file never stays beside an encrypted one, so the encrypted one counts.
        TDuplicateCase{"SkipEncryptedTaken", D::dfSkip, M::cmNone, E::eaAES, {u"%S%._eml"_s}, St::ssSkipped,
                       false, {}, {}},
        TDuplicateCase{"RenameEncryptedTaken", D::dfRename, M::cmNone, E::eaAES, {u"%S%._eml"_s},
                       St::ssRenamed, true, u"%S%_1.eml"_s, {}}),
    [](const auto &info) { return std::string(info.param.Name); });

// Uses the overload without a packing method, where ZIP.Compress decides. It hands back an archive
// name in either case, but an existing archive blocks the save only when the option is on.
TEST_F(MailMessageSaveTest, ZipFormNamesAnArchiveThatCountsOnlyWhenCompressing)
{
    WriteFileBytes(m_root + u'/' + UidStem() + u".zip"_s, "before");
    QString fileName, zip, attachments;
    TSaveResult result;
    // The archive already exists, yet the call goes through because compressing is still off.
    EXPECT_TRUE(m_message->MakeFilename(fileName, zip, attachments, result));
    EXPECT_EQ(zip, m_root + u'/' + UidStem() + u".zip"_s);
    Options().ZIP.Compress = true;
    // Same files, same names: only the option changed, and now the default duplicate rule skips
    // the message.
    EXPECT_FALSE(m_message->MakeFilename(fileName, zip, attachments, result));
    EXPECT_EQ(result.Status, TSaveStatus::ssSkipped);
}

// ---- The whole-path limit

TEST_F(MailMessageSaveTest, PathOfTwoHundredSixtyCharactersIsTheLimit)
{
    // Naming after the source lets the test choose the length of the file name exactly.
    Options().Filename.Format = TSFFileNameFormat::fnfSource;
    // Takes off the root, one slash and the four characters of ".eml". With a limit of 260 and a
    // root of 30 characters the stem gets 225, and 30 + 1 + 225 + 4 is 260 again.
    const int stem = MaxPathLength - int(m_root.size()) - 1 - 4;
    for (const int extra : {0, 1}) {
        m_message->SourceFilename = u"/in/"_s + QString(stem + extra, u'n') + u".msg"_s;
        QString fileName, archive;
        TSaveResult result;
        const bool goes = Make(fileName, archive, result);
        // The name is filled in even when it is refused, so the test can prove that it was exactly
        // one character too long and not shortened.
        EXPECT_EQ(fileName.size(), MaxPathLength + extra);
        EXPECT_EQ(goes, extra == 0);
        EXPECT_EQ(result.ErrorMessage, extra == 0 ? QString() : u"Filename length error"_s);
    }
}

// ---- Naming scripts

TEST_F(MailMessageSaveTest, NamingScriptGivesTheNameInsideTheTargetFolder)
{
    // What a script returns is handled like any other name. An extension is added, a leading
    // target folder is not doubled, a slash makes a subfolder, and each ".." turns into "__", so
    // "../../Hello" becomes two harmless folders and a file inside the target.
    const struct
    {
        const char *name;
        TScriptLanguage language;
        QString script;
        QString expected; // below the target folder; empty: "Invalid Script"
    } cases[] = {
        {"basic subject", TScriptLanguage::slBasic, u"MAIN = \"named-\" & Subject"_s, u"named-Hello.eml"_s},
        {"pascal folder and subject", TScriptLanguage::slPascal,
         u"begin\n  Result := 'box/' + UpperCase(Subject);\nend."_s, u"box/HELLO.eml"_s},
        {"root given by the script", TScriptLanguage::slBasic, u"MAIN = TargetRootFolder & \"x\""_s,
         u"x.eml"_s},
        {"climbing out stays inside", TScriptLanguage::slBasic, u"MAIN = \"../../\" & Subject"_s,
         u"__/__/Hello.eml"_s},
        {"empty result", TScriptLanguage::slBasic, u"MAIN = \"\""_s, QString()},
        {"script that fails", TScriptLanguage::slPascal, u"begin Result := ; end."_s, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh message for each case, so the script and language of the case before cannot leak
        // into this one.
        Load(u"ann@example.com"_s, u"Hello"_s);
        Options().Filename.Method = TSFFilenameMethod::fnmScript;
        Options().Filename.ScriptLanguage = c.language;
        Options().Filename.Script = c.script;
        QString fileName, archive;
        TSaveResult result;
        const bool made = Make(fileName, archive, result);
        // An empty result and a script that does not compile end the same way: no name, and one
        // common error text.
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(made);
            EXPECT_EQ(result.Status, TSaveStatus::ssError);
            EXPECT_EQ(result.ErrorMessage, u"Invalid Script"_s);
        } else {
            ASSERT_TRUE(made) << result.ErrorMessage.toStdString();
            EXPECT_EQ(fileName.toStdString(), QString(m_root + u'/' + c.expected).toStdString());
        }
    }
}

// ---- Hostile names

struct THostileCase
{
    const char *Name;
    QString From;
    QString Subject;
    // May be empty, and calling an empty std::function throws, so the test checks it first.
    std::function<void(TLumSingleFilesOptions &)> Setup;
};

class MailMessageHostileNameTest : public MailMessageSaveTest, public testing::WithParamInterface<THostileCase>
{};

// First checks the names that MakeFilename gives, then saves with the same options and checks what
// is on the disk. The first part alone would miss a path that is changed later, during the save.
TEST_P(MailMessageHostileNameTest, OutputStaysInsideTheTargetFolder)
{
    const THostileCase &c = GetParam();
    Load(c.From, c.Subject);
    Options().Filename.Format = TSFFileNameFormat::fnfUserDefined;
    // Makes the subject the whole file name, so that hostile subjects reach the name undiluted.
    Options().Filename.Parts = u"11"_s;
    // Builds the attachments folder from the sender, so a hostile address is tried in a second
    // path even when the message itself gets no subfolder.
    Options().AttachmentsFolder = TAttachmentsFolderPlacement::afpNamedAsSenderDomainAddress;
    if (c.Setup)
        c.Setup(Options());

    QString fileName, archive, attachments;
    TSaveResult result;
    ASSERT_TRUE(m_message->MakeFilename(TCompressionMethod::cmNone, fileName, archive, attachments, result))
        << result.ErrorMessage.toStdString();
    EXPECT_TRUE(IsPathInsideFolder(m_root, fileName)) << fileName.toStdString();
    EXPECT_TRUE(IsPathInsideFolder(m_root, attachments)) << attachments.toStdString();
    const QString name = QFileInfo(fileName).fileName();
    // Measured in bytes, not characters: a name of 150 accented letters is short as a QString but
    // takes 300 bytes on the disk.
    EXPECT_LE(name.toUtf8().size(), MaxFilenameBytes);
    // A subject of only dots or blanks must still leave something before the extension; a bare
    // ".eml" would have an empty base name and be a hidden file.
    EXPECT_FALSE(QFileInfo(name).completeBaseName().isEmpty());

    const TSaveResult saved = m_message->SaveAs();
    EXPECT_EQ(saved.Status, TSaveStatus::ssSaved) << saved.ErrorMessage.toStdString();
    // The file that holds the message (the encrypted one when encrypting) fits the limits too.
    const QString held = m_message->LastSavedFilename;
    // Only the extension may differ between the planned and the written file. The encrypted
    // "._eml" is one character longer than ".eml", so the stem must be cut with that in mind or
    // the two would drift apart.
    EXPECT_EQ(RemoveExtensionFilename(held), RemoveExtensionFilename(fileName));
    EXPECT_TRUE(QFileInfo(held).isFile());
    EXPECT_TRUE(IsPathInsideFolder(m_root, held));
    EXPECT_LE(QFileInfo(held).fileName().toUtf8().size(), MaxFilenameBytes);
    // Nothing beside the target folder and the work folder.
    EXPECT_EQ(QDir(m_sandbox.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{u"target"_s, u"work"_s}));
}

// The blank subject is sent as an encoded word, where each underscore stands for a space; plain
// blanks could be lost as white space around the header's value. The long subject is 150 times
// U+00E9, two bytes each in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Names, MailMessageHostileNameTest,
    testing::Values(
        THostileCase{"SubjectClimbs", u"a@example.com"_s, u"../../../escape"_s, {}},
        THostileCase{"SubjectIsDotDot", u"a@example.com"_s, u".."_s, {}},
        THostileCase{"SubjectOnlyDots", u"a@example.com"_s, u"....."_s, {}},
        THostileCase{"SubjectOnlyBlanks", u"a@example.com"_s, u"=?utf-8?q?___?="_s, {}},
        THostileCase{"SubjectAbsolute", u"a@example.com"_s, u"/etc/passwd"_s, {}},
        THostileCase{"SubjectReservedCharacters", u"a@example.com"_s, u"a<b>c:d\"e|f?g*h\\i'j\tk"_s, {}},
        // 300 bytes of UTF-8: more than one name may hold on Linux.
        THostileCase{"Subject300Bytes", u"a@example.com"_s, QString(150, QChar(0xE9)), {}},
        THostileCase{"Subject300BytesEncrypted", u"a@example.com"_s, QString(150, QChar(0xE9)),
                     [](auto &o) {
                         o.Compression.EncryptionAlgorithm = TEncryptionAlgorithm::eaAES;
                         o.Compression.Password = u"pw"_s;
                     }},
        THostileCase{"SenderDomainDotDot", u"x@.."_s, u"s"_s,
                     [](auto &o) { o.SubFolderStructure = TSFSubFolderStructure::sfsFromDomainFromAddress; }},
        THostileCase{"SenderWithSlashes", u"\"../../x\" <../../x@../evil>"_s, u"s"_s,
                     [](auto &o) { o.SubFolderStructure = TSFSubFolderStructure::sfsFromHashAddress; }},
        THostileCase{"SourceFolderClimbs", u"a@example.com"_s, u"s"_s,
                     [](auto &o) {
                         o.SubFolderStructure = TSFSubFolderStructure::sfsLikeEmailSourceFolders;
                         // Mixes both kinds of slash, so a cleaner that splits at only one of them
                         // would let a ".." through.
                         o.Filename.EmailClientFolderPath = u"..\\..\\outside/../.."_s;
                     }},
        THostileCase{"VariableAbsolute", u"a@example.com"_s, u"s"_s,
                     [](auto &o) {
                         o.SubFolderStructure = TSFSubFolderStructure::sfsOnlyCreateParents;
                         o.FolderStructureUseVariable1 = true;
                         o.Variable1 = u"/tmp/.."_s;
                     }}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(MailMessageSaveTest, LinkOutOfTheTargetFolderIsRefused)
{
    const QString outside = m_sandbox.path() + u"/outside"_s;
    ASSERT_TRUE(QDir().mkpath(outside));
    // The link has the very name the sender's folder will get. As text the path lies inside the
    // target folder; only following the link shows that it leads out.
    ASSERT_TRUE(QFile::link(outside, m_root + u"/alice@example.com"_s));
    Options().SubFolderStructure = TSFSubFolderStructure::sfsCreateFromAddressPart;
    const TSaveResult result = m_message->SaveAs();
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_TRUE(QDir(outside).isEmpty());
}

// ---- The save itself

TEST_F(MailMessageSaveTest, SavedFileLandsWholeWithNothingElse)
{
    const TSaveResult result = m_message->SaveAs();
    EXPECT_EQ(result.Status, TSaveStatus::ssSaved);
    // The complete list must be this one file, so a temporary file left beside it would fail the
    // test.
    EXPECT_EQ(FilesBelow(m_root), QStringList{UidStem() + u".eml"_s});
    EXPECT_EQ(ReadFileBytes(m_message->LastSavedFilename), MimeText(u"Alice Example <alice@example.com>"_s,
                                                                    u"Quarterly report"_s));
    // Skipped next time, and the last saved name does not point at the earlier file.
    EXPECT_EQ(m_message->SaveAs().Status, TSaveStatus::ssSkipped);
    // The name of the first save must be cleared by the skipped one, or a caller would take the
    // earlier file for the result of this call.
    EXPECT_TRUE(m_message->LastSavedFilename.isEmpty());
}

// The file's date is the moment the message was sent, read in the machine's zone: never that
// moment shifted once more by the zone's offset.
TEST_F(MailMessageSaveTest, SavedFileCarriesTheSubmitMomentInEveryZone)
{
    struct TZoneCase
    {
        const char *Tz;
        int Bias; // minutes, as the zone service gives it (UTC = local + bias)
    };
    // POSIX zone strings count westward, so "XST-5:30" is ahead of UTC. The message's 03:04:05 UTC
    // is 08:34:05 there, and 08:34:05 minus 330 minutes is 03:04:05 again. "YST8" is behind:
    // 19:04:05 on the day before, plus 480 minutes.
    for (const TZoneCase zone : {TZoneCase{"UTC0", 0}, TZoneCase{"XST-5:30", -330}, TZoneCase{"YST8", 480}}) {
        SCOPED_TRACE(zone.Tz);
        // The C library's zone and the engine's own bias are two separate settings and must agree,
        // or the test would measure a mismatch that it made itself.
        LumTest::TScopedTZ tz(zone.Tz);
        LumTest::TScopedTimeZoneBias bias(zone.Bias);
        // Each round saves under the same names, and the default duplicate rule would skip files
        // left by the round before.
        QDir(m_root).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_root));
        Load(u"Alice Example <alice@example.com>"_s, u"Quarterly report"_s);
        // The two saves do not collide, since one leaves an ".eml" and the other a ".zip". Both
        // are held to the same even second.
        for (const TCompressionMethod method : {TCompressionMethod::cmNone, TCompressionMethod::cmZip}) {
            Options().Compression.CompressionMethod = method;
            const TSaveResult result = m_message->SaveAs();
            ASSERT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
            // Sent 03:04:05 UTC: DOS dates keep even seconds.
            EXPECT_EQ(QFileInfo(m_message->LastSavedFilename).lastModified().toUTC(),
                      QDateTime(QDate(2024, 1, 2), QTime(3, 4, 4), Qt::UTC));
        }
    }
}

TEST_F(MailMessageSaveTest, FailedWriteLeavesNothingAndIsAnError)
{
    // No writer makes a message file of this kind.
    Options().TargetFileFormat = TFileFormat::ffSfZip;
    // The name can be made, but the write cannot succeed, so this reaches the clean-up after a
    // failure: no partial file and no last saved name.
    const TSaveResult result = m_message->SaveAs();
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_FALSE(result.ErrorMessage.isEmpty());
    EXPECT_TRUE(m_message->LastSavedFilename.isEmpty());
    EXPECT_TRUE(FilesBelow(m_root).isEmpty());
}

TEST_F(MailMessageSaveTest, OverwriteReplacesTheEarlierFile)
{
    WriteFileBytes(m_root + u'/' + UidStem() + u".eml"_s, "before");
    Options().DuplicatedFilesAction = TSFDuplicatedFilesAction::dfOverwrite;
    EXPECT_EQ(m_message->SaveAs().Status, TSaveStatus::ssOverwritten);
    EXPECT_EQ(FilesBelow(m_root), QStringList{UidStem() + u".eml"_s});
    // The status alone would not prove a replacement; the old content "before" must be gone.
    EXPECT_TRUE(ReadFileBytes(m_message->LastSavedFilename).startsWith("From: Alice"));
}

TEST_F(MailMessageSaveTest, EncryptedSaveLeavesOnlyTheEncryptedFile)
{
    Options().Compression.EncryptionAlgorithm = TEncryptionAlgorithm::eaAES;
    Options().Compression.Password = u"secret"_s;
    // Asks for the body as a file of its own, which would be a second place where clear text could
    // be left behind.
    Options().SaveBodyPart = true;
    const TSaveResult result = m_message->SaveAs();
    ASSERT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
    const QString encrypted = m_root + u'/' + UidStem() + u"._eml"_s;
    EXPECT_EQ(m_message->LastSavedFilename, encrypted);
    // No clear copy of the message or of its body beside it.
    EXPECT_EQ(FilesBelow(m_root), QStringList{UidStem() + u"._eml"_s});

    // Decrypted into the work folder, so the target folder keeps only what the save put there.
    const QString back = m_sandbox.path() + u"/work/back.eml"_s;
    QString error;
    // The false argument selects decryption here; comparing the result with the source bytes shows
    // that the file can really be read back with the password.
    ASSERT_TRUE(EncryptFile(TEncryptionAlgorithm::eaAES, encrypted, back, u"secret"_s, false, error))
        << error.toStdString();
    EXPECT_EQ(ReadFileBytes(back), MimeText(u"Alice Example <alice@example.com>"_s, u"Quarterly report"_s));
}

class MailMessagePackTest : public MailMessageSaveTest, public testing::WithParamInterface<TCompressionMethod>
{};

TEST_P(MailMessagePackTest, PackedSaveHoldsTheMessageUnderItsName)
{
    Options().Compression.CompressionMethod = GetParam();
    const QString extension = GetParam() == TCompressionMethod::cmZip ? u".zip"_s : u".7z"_s;
    const TSaveResult result = m_message->SaveAs();
    ASSERT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
    // After packing, the last saved name is the archive and not the message file inside it.
    EXPECT_EQ(m_message->LastSavedFilename, m_root + u'/' + UidStem() + extension);
    EXPECT_EQ(FilesBelow(m_root), QStringList{UidStem() + extension});

    const QString unpacked = m_sandbox.path() + u"/unpacked"_s;
    QString entry;
    ASSERT_TRUE(DeCompressFileToTemp(m_message->LastSavedFilename, unpacked, entry,
                                     TFileFormats{TFileFormat::ffSfEml}, QString()));
    // The entry keeps the ".eml" name, so the unpacked message has the same stem as its archive.
    EXPECT_EQ(QFileInfo(entry).fileName(), UidStem() + u".eml"_s);
    EXPECT_EQ(ReadFileBytes(entry), MimeText(u"Alice Example <alice@example.com>"_s, u"Quarterly report"_s));
}

INSTANTIATE_TEST_SUITE_P(Archives, MailMessagePackTest,
                         testing::Values(TCompressionMethod::cmZip, TCompressionMethod::cmSevenZip));

TEST_F(MailMessageSaveTest, AttachmentsGoIntoTheirFolderBesideTheMessage)
{
    const QByteArray mime
        = "From: a@example.com\r\nSubject: with file\r\nDate: Tue, 02 Jan 2024 03:04:05 +0000\r\n"
          "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
          "Content-Type: text/plain\r\n\r\nsee file\r\n--b\r\nContent-Type: application/octet-stream\r\n"
          "Content-Disposition: attachment; filename=\"../../evil.bin\"\r\n\r\npayload\r\n--b--\r\n";
    // Loading into the existing message keeps its save options, so the target folder from the
    // fixture still applies.
    ASSERT_TRUE(m_message->LoadMIMEFromBytes(mime));
    Options().AttachmentsFolder = TAttachmentsFolderPlacement::afpNamedAsMessage;
    ASSERT_EQ(m_message->SaveAs().Status, TSaveStatus::ssSaved);
    const QStringList files = FilesBelow(m_root);
    // Exactly two files: the message and its attachment. A missing attachment, or one written
    // elsewhere, changes the count.
    ASSERT_EQ(files.size(), 2) << files.join(u", "_s).toStdString();
    EXPECT_TRUE(files.contains(UidStem() + u".eml"_s));
    // Either way of cleaning "../../evil.bin" is accepted: dropping the path, or turning its
    // slashes into underscores. What matters is that the file stays in the message's own folder.
    EXPECT_TRUE(files.contains(UidStem() + u"/evil.bin"_s) || files.contains(UidStem() + u"/.._.._evil.bin"_s))
        << files.join(u", "_s).toStdString();
}

// Two parts, the second an attachment with the given name. The name goes between quotes as it is,
// so it must not hold a quote itself. The line break before the closing boundary belongs to the
// boundary, so the attachment's content is exactly "payload".
QByteArray MimeWithAttachment(const QString &fileName)
{
    return (u"From: Alice Example <alice@example.com>\r\nTo: Bob <bob@example.org>\r\nSubject: with file\r\n"
            u"Date: Tue, 02 Jan 2024 03:04:05 +0000\r\nMessage-ID: <att@example.com>\r\nMIME-Version: 1.0\r\n"
            u"Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
            u"see file\r\n--b\r\nContent-Type: application/octet-stream\r\n"
            u"Content-Disposition: attachment; filename=\""_s
            + fileName + u"\"\r\n\r\npayload\r\n--b--\r\n"_s)
        .toUtf8();
}

// A link planted under the name an attachments folder takes, pointing out of the target folder:
// the save is refused as for the message's own path, and nothing is written through the link.
struct TAttachmentLinkCase
{
    const char *Name;
    TAttachmentsFolderPlacement Placement;
    std::function<void(TLumSingleFilesOptions &)> Setup;
    // The link, below the target folder; %S% is the message's file name without extension.
    QString Link;
};

class MailMessageAttachmentLinkTest : public MailMessageSaveTest,
                                      public testing::WithParamInterface<TAttachmentLinkCase>
{};

TEST_P(MailMessageAttachmentLinkTest, PlantedLinkTakesNoAttachmentOutOfTheTargetFolder)
{
    const TAttachmentLinkCase &c = GetParam();
    ASSERT_TRUE(m_message->LoadMIMEFromBytes(MimeWithAttachment(u"file.bin"_s)));
    Options().AttachmentsFolder = c.Placement;
    if (c.Setup)
        c.Setup(Options());
    const QString outside = m_sandbox.path() + u"/outside"_s;
    ASSERT_TRUE(QDir().mkpath(outside));
    // The stem is read only now, after the new message was loaded, because the id belongs to that
    // message. The link text is copied first, since replace changes the string it is called on.
    const QString link = m_root + u'/' + QString(c.Link).replace(u"%S%"_s, UidStem());
    // Makes the real folders above the link, such as "Inbox" for "Inbox/Attachments". In the case
    // with the address below the domain, only the last part of the path is then a link.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
    ASSERT_TRUE(QFile::link(outside, link));

    const TSaveResult result = m_message->SaveAs();
    EXPECT_TRUE(FilesBelow(outside).isEmpty()) << FilesBelow(outside).join(u", "_s).toStdString();
    // The message's own path under such a link gives this error; so does its attachments folder.
    EXPECT_EQ(result.Status, TSaveStatus::ssError);
    EXPECT_EQ(result.ErrorMessage, u"The target folder is missing or the name leaves it"_s);
    // The message's own path is harmless in these cases, but the save as a whole failed, so no
    // file may be reported as saved.
    EXPECT_TRUE(m_message->LastSavedFilename.isEmpty());
}

using P = TAttachmentsFolderPlacement;

// One link for each place an attachments folder can take. The domain-then-address placement is
// tried twice, with the link at the first and at the second level, so a check of one level alone
// would not pass.
INSTANTIATE_TEST_SUITE_P(
    Placements, MailMessageAttachmentLinkTest,
    testing::Values(TAttachmentLinkCase{"CommonRoot", P::afpCommonRoot, {}, u"Attachments"_s},
                    TAttachmentLinkCase{"CommonSubfolder", P::afpCommonSubfolder,
                                        [](auto &o) {
                                            o.SubFolderStructure = S::sfsLikeEmailSourceFolders;
                                            o.Filename.EmailClientFolderPath = u"Inbox"_s;
                                        },
                                        u"Inbox/Attachments"_s},
                    TAttachmentLinkCase{"CommonSubfolderWithoutSubfolders", P::afpCommonSubfolder, {},
                                        u"Attachments"_s},
                    TAttachmentLinkCase{"SenderAddress", P::afpNamedAsSenderAddress, {},
                                        u"alice@example.com"_s},
                    TAttachmentLinkCase{"SenderDomain", P::afpNamedAsSenderDomain, {}, u"example.com"_s},
                    TAttachmentLinkCase{"SenderDomainThenAddress", P::afpNamedAsSenderDomainAddress, {},
                                        u"example.com"_s},
                    TAttachmentLinkCase{"AddressBelowTheSenderDomain", P::afpNamedAsSenderDomainAddress, {},
                                        u"example.com/alice@example.com"_s},
                    TAttachmentLinkCase{"NamedAsMessage", P::afpNamedAsMessage, {}, u"%S%"_s}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(MailMessageSaveTest, LinkInsideTheTargetFolderStillTakesTheAttachments)
{
    ASSERT_TRUE(m_message->LoadMIMEFromBytes(MimeWithAttachment(u"file.bin"_s)));
    Options().AttachmentsFolder = TAttachmentsFolderPlacement::afpCommonRoot;
    ASSERT_TRUE(QDir().mkpath(m_root + u"/kept"_s));
    // This link leads to another folder inside the target. It must be accepted: what counts is
    // where a link ends, not that it is one.
    ASSERT_TRUE(QFile::link(m_root + u"/kept"_s, m_root + u"/Attachments"_s));
    const TSaveResult result = m_message->SaveAs();
    ASSERT_EQ(result.Status, TSaveStatus::ssSaved) << result.ErrorMessage.toStdString();
    EXPECT_EQ(ReadFileBytes(m_root + u"/kept/file.bin"_s), "payload");
}

// An attachment whose name would make the path too long is saved under a cut name: the name is
// cut before its extension, and an extension too long for any name is cut at its end.
TEST_F(MailMessageSaveTest, AttachmentWithALongNameIsSavedUnderACutName)
{
    // Each name makes the path too long in a different part: the extension, the name before it, or
    // both. The second is 254 characters, short enough for one file name on Linux, but too long
    // once the root and the message's folder come before it.
    const struct
    {
        const char *label;
        QString name;
    } cases[] = {
        {"300-character extension", u"report."_s + QString(300, u'x')},
        {"long name", QString(250, u'n') + u".pdf"_s},
        {"long name and extension", QString(200, u'n') + u"."_s + QString(200, u'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Load(u"Alice Example <alice@example.com>"_s, u"Quarterly report"_s);
        ASSERT_TRUE(m_message->LoadMIMEFromBytes(MimeWithAttachment(c.name)));
        Options().AttachmentsFolder = TAttachmentsFolderPlacement::afpNamedAsMessage;
        // The folder is not made again here, so the save has to create it along with the
        // attachments folder.
        QDir(m_root).removeRecursively();
        ASSERT_EQ(m_message->SaveAs().Status, TSaveStatus::ssSaved);
        const QString folder = m_root + u'/' + UidStem();
        const QStringList files = QDir(folder).entryList(QDir::Files);
        ASSERT_EQ(files.size(), 1);
        const QString file = files.first();
        const QString path = folder + u'/' + file;
        EXPECT_EQ(ReadFileBytes(path), "payload");
        EXPECT_LE(path.size(), MaxPathLength);
        // Room is left for the number a second file of that name would get.
        EXPECT_GE(path.size(), MaxPathLength - 4);
        const qsizetype dot = file.lastIndexOf(u'.');
        // There must still be a dot with something before it; cutting the whole name at its end
        // would lose the extension of the long names.
        ASSERT_GT(dot, 0) << file.toStdString();
        // Both halves must be beginnings of the original halves, so nothing was replaced or
        // reordered, only cut.
        EXPECT_TRUE(c.name.startsWith(file.left(dot))) << file.toStdString();
        EXPECT_TRUE(c.name.mid(c.name.lastIndexOf(u'.')).startsWith(file.mid(dot))) << file.toStdString();
        // A short extension must survive whole: the cut falls on the 250 letters before it.
        if (c.name.endsWith(u".pdf"_s)) {
            EXPECT_TRUE(file.endsWith(u".pdf"_s)) << file.toStdString();
        }
    }
}

} // namespace
