/*
 * Checks which files count as mail messages, first by name alone and then in folders on disk. One
 * table of names drives the forms of ValidEmailSource, with and without out-parameters and format
 * set, so they have to agree. The folder tests share a fixture that builds the same tree anew for
 * each test, and the expected counts follow from that tree. Counting obeys the name table, while
 * searching goes by format: it finds a PDF without an id but passes over the protected b._msg.
 */
#include "uLumValidEmailFormat.h"

#include "LumTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// A name this system gives the files it writes: the unique id, "!", then the rest.
const QString kId = u"5F0E1000A8CB07A95ADB07A95!"_s;

const TFileFormats kAllMessageFormats{TFileFormat::ffSfEml, TFileFormat::ffSfMsg, TFileFormat::ffSfPdf,
                                      TFileFormat::ffSfMht, TFileFormat::ffSfZip, TFileFormat::ffSf7z};

TEST(LumValidEmailFormat, NamesCountAsMessagesByTheTable)
{
    // PDF, MHT, ZIP and 7z names come with and without kId, because those formats count only with
    // an id in front; .eml and .msg need none. The format is expected for refused names too:
    // report.pdf is no message, yet it is still reported as ffSfPdf.
    const struct
    {
        QString name;
        bool valid;
        TFileFormat format;
        bool isProtected;
    } cases[] = {
        {u"anything at all.eml"_s, true, TFileFormat::ffSfEml, false},
        {u"/mail/SHOUTING.EML"_s, true, TFileFormat::ffSfEml, false},
        {u"note.msg"_s, true, TFileFormat::ffSfMsg, false},
        {kId + u"Subject.pdf"_s, true, TFileFormat::ffSfPdf, false},
        {u"report.pdf"_s, false, TFileFormat::ffSfPdf, false},
        {kId + u"page.mht"_s, true, TFileFormat::ffSfMht, false},
        {u"page.mht"_s, false, TFileFormat::ffSfMht, false},
        {kId + u"one.zip"_s, true, TFileFormat::ffSfZip, false},
        {u"archive.zip"_s, false, TFileFormat::ffSfZip, false},
        {kId + u"one.7z"_s, true, TFileFormat::ffSf7z, false},
        {u"archive.7z"_s, false, TFileFormat::ffSf7z, false},
        {u"notes.txt"_s, false, TFileFormat::ffSfTxt, false},
        {u"no extension"_s, false, TFileFormat::ffNone, false},
        {u"locked._msg"_s, true, TFileFormat::ffSfMsg, true},
        {u"locked._eml"_s, true, TFileFormat::ffSfEml, true},
        {kId + u"locked._pdf"_s, true, TFileFormat::ffSfPdf, true},
        {u"locked._pdf"_s, false, TFileFormat::ffSfPdf, true},
        // Archives carry their own protection: "._zip" is no protected message file.
        {kId + u"locked._zip"_s, true, TFileFormat::ffSfZip, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Both out-parameters start with a value the row does not expect, so a call that leaves
        // one unwritten fails even if its return value is right.
        TFileFormat format = TFileFormat::ffXls;
        bool isProtected = !c.isProtected;
        EXPECT_EQ(ValidEmailSource(c.name, format, isProtected), c.valid);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(isProtected, c.isProtected);

        format = TFileFormat::ffXls;
        EXPECT_EQ(ValidEmailSource(c.name, format), c.valid);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(ValidEmailSource(c.name), c.valid);
        EXPECT_EQ(ValidEmailSource(c.name, kAllMessageFormats), c.valid);
        EXPECT_EQ(ValidEmailSource(c.name, TFileFormats{}), false);

        // The format set narrows the answer; it never widens it.
        const TFileFormats only{c.format};
        format = TFileFormat::ffXls;
        EXPECT_EQ(ValidEmailSource(c.name, format, only), c.valid);
        EXPECT_EQ(format, c.format);
        // Taking away the row's own format must make a valid name fail: note.msg is refused by the
        // five formats left. For notes.txt nothing is taken away, and it fails all the same.
        const TFileFormats others = kAllMessageFormats - only;
        EXPECT_FALSE(ValidEmailSource(c.name, others));
    }
}

// One tree for every folder question:
//   root/  a.eml  .hidden.eml  b._msg  report.pdf  <id>c.pdf  notes.txt  sub/
//   root/sub/  d.eml  back -> root (a link loop)  deeper/
//   root/sub/deeper/  e.msg  f.pdf
//   root/texts/  only.txt
class LumMessageFolders : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString root;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + u"/root"_s;
        ASSERT_TRUE(QDir().mkpath(root + u"/sub/deeper"_s));
        ASSERT_TRUE(QDir().mkpath(root + u"/texts"_s));
        for (const QString &name : QStringList{u"a.eml"_s, u".hidden.eml"_s, u"b._msg"_s, u"report.pdf"_s,
                                               kId + u"c.pdf"_s,
                                    u"notes.txt"_s, u"sub/d.eml"_s, u"sub/deeper/e.msg"_s, u"sub/deeper/f.pdf"_s,
                                    u"texts/only.txt"_s})
            LumTest::WriteFileBytes(root + u'/' + name, "x");
        // The link leads back up to root, so a walk that follows links without remembering visited
        // folders would meet a.eml again under sub/back and count it more than once.
        ASSERT_TRUE(QFile::link(root, root + u"/sub/back"_s));
    }

    // An empty path gives root itself, without a trailing slash.
    QString At(const QString &relative) const { return relative.isEmpty() ? root : root + u'/' + relative; }
};

TEST_F(LumMessageFolders, CountsAndSearchesFollowTheRules)
{
    const TFileFormats eml{TFileFormat::ffSfEml};
    const TFileFormats msg{TFileFormat::ffSfMsg};
    const TFileFormats pdf{TFileFormat::ffSfPdf};
    const TFileFormats txt{TFileFormat::ffSfTxt};
    // The numbers come from the tree: a.eml, .hidden.eml, b._msg and the PDF with an id make 4 in
    // root; d.eml and e.msg below it make 6. Three of those are .eml. f.pdf has no id, so no count
    // includes it.
    const struct
    {
        const char *name;
        int count; // -1: the row asks EmailInFolderOrInChildFolders
        bool found;
        std::function<int()> countCall;
        std::function<bool()> findCall;
    } cases[] = {
        {"flat count takes hidden and protected files and ids only", 4, false,
         [&] { return CountMessagesInFolder(At({})); }, nullptr},
        {"flat count with formats ignores sub-folders", 4, false,
         [&] { return CountMessagesInFolder(At({}), kAllMessageFormats, false); }, nullptr},
        {"recursive count sums every depth, once through a loop", 6, false,
         [&] { return CountMessagesInFolder(At({}), kAllMessageFormats, true); }, nullptr},
        {"recursive count of one format", 3, false, [&] { return CountMessagesInFolder(At({}), eml, true); },
         nullptr},
        {"a folder of text files holds no message", 0, false,
         [&] { return CountMessagesInFolder(At(u"texts"_s)); }, nullptr},
        {"a missing folder counts nothing", 0, false,
         [&] { return CountMessagesInFolder(At(u"missing"_s), kAllMessageFormats, true); }, nullptr},
        {"a file is no folder", 0, false, [&] { return CountMessagesInFolder(At(u"a.eml"_s)); }, nullptr},
        {"a protected MSG file is not found", -1, false, nullptr,
         [&] { return EmailInFolderOrInChildFolders(At({}), msg, false); }},
        {"an MSG file in a sub-folder is found recursively", -1, true, nullptr,
         [&] { return EmailInFolderOrInChildFolders(At({}), msg, true); }},
        {"any PDF is found, without an id too", -1, true, nullptr,
         [&] { return EmailInFolderOrInChildFolders(At(u"sub/deeper"_s), pdf, false); }},
        {"the search passes sub-folders over when not recursive", -1, false, nullptr,
         [&] { return EmailInFolderOrInChildFolders(At(u"sub"_s), pdf, false); }},
        {"a text file is found when asked for", -1, true, nullptr,
         [&] { return EmailInFolderOrInChildFolders(At(u"texts"_s), txt, false); }},
        {"a loop ends without a hit", -1, false, nullptr,
         [&] { return EmailInFolderOrInChildFolders(At(u"sub"_s), TFileFormats{TFileFormat::ffSfRtf}, true); }},
        {"a missing folder holds nothing", -1, false, nullptr,
         [&] { return EmailInFolderOrInChildFolders(At(u"missing"_s), kAllMessageFormats, true); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The sign of count picks the call, because the other one is empty and calling an empty
        // std::function throws. A count of 0 is a real expectation and belongs to the first
        // branch.
        if (c.count >= 0)
            EXPECT_EQ(c.countCall(), c.count);
        else
            EXPECT_EQ(c.findCall(), c.found);
    }
}

TEST_F(LumMessageFolders, FolderThatCannotBeListedCountsNothing)
{
    // Root is not held back by folder permissions, so the counts expected below would not come
    // out.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root lists any folder";
    ASSERT_TRUE(QFile::setPermissions(At(u"sub"_s), QFileDevice::WriteOwner));
    EXPECT_EQ(CountMessagesInFolder(At(u"sub"_s)), 0);
    // A sub-folder that cannot be read does not spoil the whole count: the 4 messages directly in
    // root remain, and only the 2 below sub drop out.
    EXPECT_EQ(CountMessagesInFolder(At({}), kAllMessageFormats, true), 4);
    EXPECT_FALSE(EmailInFolderOrInChildFolders(At(u"sub"_s), kAllMessageFormats, true));
    // The owner's rights come back so that QTemporaryDir can delete the folder with its contents.
    // The checks before this are EXPECTs, which carry on after a failure, so a wrong count does
    // not skip this step.
    QFile::setPermissions(At(u"sub"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace
