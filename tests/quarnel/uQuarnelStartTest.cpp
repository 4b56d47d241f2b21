/*
 * Checks the helpers behind Quarnel's start: parsing the command line, taking a message file name
 * out of an argument, settling on a source kind, and saving and reading source definitions. The
 * first three tests are plain tables of input and expected result and touch no files. The last two
 * create a TScopedUserHome before they make a source and keep it until the test ends, because they
 * write definition files. They save one object and then look at a second one, so that the values
 * compared have come through the file rather than stayed in memory.
 */
#include "uQuarnelStart.h"

#include "LumTestSupport.h"
#include "LumUserFolders.h"
#include "uLumActionBase.h"
#include "uLumSourceBase.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

TEST(uQuarnelStartTest, CommandLineTakesOnlyTheFirstArgument)
{
    struct TCase
    {
        QStringList Arguments;
        TQuarnelRunMode Mode;
        QString Definition;
        QString First;
    };
    // The rows with two arguments fix the rule: "/src:a" then "b.eml" gives the definition "a" and
    // an empty FirstArgument, while "mail.eml" then "/src:a" opens the mail and ignores the
    // switch. "/src:" with nothing after it still means the main window, with no definition.
    const TCase cases[] = {
        {{}, TQuarnelRunMode::rmMainWindow, {}, {}},
        {{u"/src:/home/u/IMAPServer"_s}, TQuarnelRunMode::rmMainWindow, u"/home/u/IMAPServer"_s, {}},
        {{u"/src:"_s}, TQuarnelRunMode::rmMainWindow, {}, {}},
        {{u"/src:a"_s, u"b.eml"_s}, TQuarnelRunMode::rmMainWindow, u"a"_s, {}},
        {{u"mail.eml"_s, u"/src:a"_s}, TQuarnelRunMode::rmReadWindows, {}, u"mail.eml"_s},
        {{u"--help"_s}, TQuarnelRunMode::rmUsage, {}, {}},
        {{u"-h"_s}, TQuarnelRunMode::rmUsage, {}, {}},
    };
    for (const TCase &c : cases) {
        const TQuarnelCommandLine line = ParseQuarnelCommandLine(c.Arguments);
        EXPECT_EQ(line.Mode, c.Mode) << c.Arguments.join(u' ').toStdString();
        EXPECT_EQ(line.SourceDefinition, c.Definition);
        EXPECT_EQ(line.FirstArgument, c.First);
    }
}

// A name without a quote followed by a comma no longer loses its last character or reads past the
// end: it runs to the last quote.
TEST(uQuarnelStartTest, MessageFileNameQuoteRule)
{
    // In the second row the name ends at the first quote followed by a comma, so "/mail/c.eml" is
    // dropped. The quotes around hi have no comma after them and stay in the name. An opening
    // quote that is never closed is removed and the rest is kept; a quote alone gives an empty
    // name.
    const std::pair<QString, QString> cases[] = {
        {u"/mail/a.eml"_s, u"/mail/a.eml"_s},
        {u"\"/mail/a b.eml\",\"/mail/c.eml\","_s, u"/mail/a b.eml"_s},
        {u"\"/mail/say \"hi\".eml\",x"_s, u"/mail/say \"hi\".eml"_s},
        {u"\"/mail/a b.eml\""_s, u"/mail/a b.eml"_s},
        {u"\"/mail/open"_s, u"/mail/open"_s},
        {u"\""_s, QString()},
    };
    for (const auto &[argument, expected] : cases)
        EXPECT_EQ(ReadMessageFileName(argument), expected) << argument.toStdString();
}

TEST(uQuarnelStartTest, StartKindFallsBackToLocalFiles)
{
    using K = TSourceTargetItem;
    // Mbox and Thunderbird pass through unchanged. The other rows show three ways to end at local
    // files: no source kind at all, a target or job, and a source kind that cannot be created.
    const std::pair<K, K> cases[] = {
        {K::stiOther, K::stiMailSrcSingleFiles},
        {K::stiMailSrcMbox, K::stiMailSrcMbox},
        {K::stiMailSrcThunderbird, K::stiMailSrcThunderbird},
        {K::stiMailTarSingleFiles, K::stiMailSrcSingleFiles}, // a target is no source
        {K::stiJob, K::stiMailSrcSingleFiles},
        {K::stiMailSrcHappyfox, K::stiMailSrcSingleFiles}, // a source kind without a class
    };
    for (const auto &[saved, expected] : cases)
        EXPECT_EQ(StartSourceKind(saved), expected) << SourceTargetItemToString(saved).toStdString();
}

// A source saved with its history and bookmarks comes back from its kind's file; local files keep
// no history and always start at the home folder with connecting allowed.
TEST(uQuarnelStartTest, DefinitionFilesRoundTrip)
{
    LumTest::TScopedUserHome home;
    auto mbox = NewEmailSource(TSourceTargetItem::stiMailSrcMbox, nullptr);
    EXPECT_EQ(mbox->Name, u"Mbox1"_s);
    mbox->SourceOptions.Folder = u"/data/mail"_s;
    mbox->SourceOptions.CanConnect = true;
    SaveEmailSource(*mbox, {u"/Inbox"_s, u"/Sent"_s}, {u"/Inbox/Work"_s});
    EXPECT_TRUE(SourceDefinitionFile(TSourceTargetItem::stiMailSrcMbox).endsWith(u"/Quarnel/Sources/Mbox"_s));

    // Nothing is set on this object by hand, so the folder, flag and lists below must have been
    // loaded while it was created.
    auto again = NewEmailSource(TSourceTargetItem::stiMailSrcMbox, nullptr);
    EXPECT_EQ(again->SourceOptions.Folder, u"/data/mail"_s);
    EXPECT_TRUE(again->SourceOptions.CanConnect);
    EXPECT_EQ(again->SourceFolders.RecentPaths, (QStringList{u"/Inbox"_s, u"/Sent"_s}));
    EXPECT_EQ(again->SourceFolders.Bookmarks, (QStringList{u"/Inbox/Work"_s}));

    auto local = NewEmailSource(TSourceTargetItem::stiMailSrcSingleFiles, nullptr);
    // Both options get values that differ from the expected ones, so a load that kept them would
    // show. Of the two lists, the recent path "/a" is dropped but the bookmark "/b" survives.
    local->SourceOptions.Folder = u"/elsewhere"_s;
    local->SourceOptions.CanConnect = false;
    SaveEmailSource(*local, {u"/a"_s}, {u"/b"_s});
    auto local2 = NewEmailSource(TSourceTargetItem::stiMailSrcSingleFiles, nullptr);
    EXPECT_EQ(local2->SourceOptions.Folder, LumPlatform::HomeFolder());
    EXPECT_TRUE(local2->SourceOptions.CanConnect);
    EXPECT_TRUE(local2->SourceFolders.RecentPaths.isEmpty());
    EXPECT_EQ(local2->SourceFolders.Bookmarks, (QStringList{u"/b"_s}));
}

TEST(uQuarnelStartTest, SourceDefinitionNamedOnTheCommandLine)
{
    LumTest::TScopedUserHome home;
    const QString file = home.Path() + u"/MyMbox"_s;
    auto mbox = NewEmailSource(TSourceTargetItem::stiMailSrcMbox, nullptr);
    mbox->SourceOptions.Folder = u"/from/definition"_s;
    mbox->SaveToFile(file);

    // Starts from a kind that no source has, so the check below proves that the call set it.
    TSourceTargetItem kind = TSourceTargetItem::stiOther;
    ASSERT_TRUE(ReadSourceDefinitionKind(file, kind));
    EXPECT_EQ(kind, TSourceTargetItem::stiMailSrcMbox);

    // The per-kind file holds other settings; the named definition replaces them.
    auto current = NewEmailSource(kind, nullptr);
    // The definition has no password. Finding it empty afterwards shows that assigning replaces
    // the settings instead of merging into them.
    current->SourceOptions.Folder = u"/from/kind/file"_s;
    current->SourceOptions.Password = u"x"_s;
    ASSERT_TRUE(AssignSourceDefinition(*current, file));
    EXPECT_EQ(current->SourceOptions.Folder, u"/from/definition"_s);
    EXPECT_TRUE(current->SourceOptions.Password.isEmpty());

    // Missing, damaged, or holding no source: not a definition to open.
    const QString damaged = home.Path() + u"/Damaged"_s;
    LumTest::WriteFileBytes(damaged, "not base64 at all \x01\x02");
    // This file is a properly saved action, so it is refused for its kind and not for being
    // damaged.
    auto target = CreateNewAction(TSourceTargetItem::stiMailTarSingleFiles);
    const QString targetFile = home.Path() + u"/Target"_s;
    target->SaveToFile(targetFile);
    for (const QString &name : QStringList{home.Path() + u"/Missing"_s, damaged, targetFile, QString()}) {
        // Reset for each name, because a refused file must leave the caller's kind untouched.
        kind = TSourceTargetItem::stiOther;
        EXPECT_FALSE(ReadSourceDefinitionKind(name, kind)) << name.toStdString();
        EXPECT_EQ(kind, TSourceTargetItem::stiOther);
    }
}
