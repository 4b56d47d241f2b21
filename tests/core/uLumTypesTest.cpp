/*
 * Pins down the numbering, saved names, display texts and grouping rules of the core enums, so
 * that a change to any of them shows up as a failing test. Two tab-separated fixtures give the
 * expected row for each item kind and file format, while the smaller enums are checked by two
 * templates that walk from ordinal 0 to the enum's count. Most lookups are also called with a
 * value just outside the enum, where an empty text, ordinal -1 or a neutral member is expected.
 * Ordinals are written as plain numbers in many tables here, so inserting a member in the middle
 * of an enum shifts them all.
 */
#include "uLumTypes.h"

#include "LumTestSupport.h"
#include "uLumErrors.h"
#include "uLumNotify.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <initializer_list>
#include <ostream>
#include <set>
#include <vector>

using namespace Lum;
using namespace Qt::StringLiterals;
using enum TSourceTargetItem;
using enum TFileFormat;

namespace {

// Turns a plain number into a kind without any range check here, which lets the tests pass -1 and
// 103, the values just below and just above the kinds, to the functions under test.
TSourceTargetItem Kind(int ordinal)
{
    return EnumFromOrd<TSourceTargetItem>(ordinal);
}

// Rows of a tab-separated fixture, without its comment lines.
std::vector<QStringList> ReadTable(const QString &name)
{
    // Empty lines are dropped, but the split on tabs keeps empty fields, so a row whose last
    // column is blank still has its full number of fields as long as the tab is there. The callers
    // check that number before they index into a row.
    std::vector<QStringList> rows;
    const QString text = QString::fromUtf8(LumTest::ReadFileBytes(LumTest::FixturePath(name)));
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u'#'))
            rows.push_back(line.split(u'\t'));
    }
    return rows;
}

// Records what the engine would have shown to the user; puts the previous handler back afterwards.
class TRecordedMessages
{
public:
    // The handler captures this, so the object has to stay where it was built for as long as the
    // handler is installed. Recorders must also end in the reverse order of their creation,
    // because each one puts back the handler it found.
    TRecordedMessages()
        : m_previous(SetUserMessageHandler([this](const QString &text) { m_texts.append(text); }))
    {}
    // Restoring in the destructor means the previous handler returns even when the code under test
    // throws past the recorder.
    ~TRecordedMessages() { SetUserMessageHandler(m_previous); }
    const QStringList &Texts() const { return m_texts; }

private:
    // Has to stay declared before m_previous: members are built in this order, and the initialiser
    // of m_previous already installs the handler that appends to this list.
    QStringList m_texts;
    TUserMessageHandler m_previous;
};

} // namespace

// ---- Item kinds ----

TEST(SourceTargetItem, EveryKindHasItsSavedNameKeyNameCaptionAndRole)
{
    const std::vector<QStringList> rows = ReadTable(u"types/item-kinds.tsv"_s);
    // One row per kind, ordinals 0 to 102. A new kind needs a new fixture row, and this count and
    // the literal 103 used in the other tests have to follow.
    ASSERT_EQ(rows.size(), 103u);
    for (const QStringList &row : rows) {
        // Stops the test at a malformed row, since the checks below read row[0] to row[4]
        // directly. The columns are ordinal, saved name, display name, caption and role.
        ASSERT_EQ(row.size(), 5) << row.join(u'|').toStdString();
        const TSourceTargetItem kind = Kind(row[0].toInt());
        SCOPED_TRACE(row[1].toStdString());
        EXPECT_EQ(SourceTargetItemToString(kind), row[1]);
        EXPECT_EQ(StringToSourceTargetItem(row[1]), kind);
        EXPECT_EQ(EnumToName(GetItemActionRol(kind)), row[4]);
        // An empty display name marks a kind for which the two lookups show a message and throw,
        // as with ordinals 0, 13 and 67 in the NamelessKind test. Calling them here would end the
        // test with an exception.
        if (!row[2].isEmpty()) {
            EXPECT_EQ(GetSourceTargetItemName(kind), row[2]);
            EXPECT_EQ(GetSourceTargetItemCaption(kind), row[3]);
        }
    }
}

// Reading a name ignores case and answers ordinal -1 for an unknown or empty one. A role lookup
// outside the kinds gives arNil, whereas arNone must not come back for any real kind.
// stiMailTarRemotePC is worth its own line because its role is arPass although it is named like a
// target.
TEST(SourceTargetItem, UnknownNamesAndValuesOutsideTheKinds)
{
    EXPECT_EQ(Ord(StringToSourceTargetItem(u"stiMailSrcNothing")), -1);
    EXPECT_EQ(Ord(StringToSourceTargetItem(u"")), -1);
    EXPECT_EQ(StringToSourceTargetItem(u"STIMAILSRCIMAP"), stiMailSrcIMAP);
    EXPECT_TRUE(SourceTargetItemToString(Kind(103)).isEmpty());
    EXPECT_EQ(GetItemActionRol(Kind(-1)), TActionRol::arNil);
    EXPECT_EQ(GetItemActionRol(Kind(103)), TActionRol::arNil);
    EXPECT_EQ(GetItemActionRol(stiMailTarRemotePC), TActionRol::arPass);
    for (int i = 0; i < 103; ++i)
        EXPECT_NE(GetItemActionRol(Kind(i)), TActionRol::arNone);
}

// One named group seen in two ways, as a membership test and as a set of members, together with
// the ordinals that both must agree on.
struct TMembersCase
{
    const char *name;
    bool (*contains)(TSourceTargetItem);
    // A plain function pointer, so the return type must match exactly. Two of the rows wrap their
    // call in a lambda without captures, which converts to such a pointer.
    TSourceTargetItems (*members)();
    std::set<int> ordinals;
};

// Both ends are included: Ordinals(4, 37) holds 34 values. A first above last gives an empty set.
std::set<int> Ordinals(int first, int last)
{
    std::set<int> s;
    for (int i = first; i <= last; ++i)
        s.insert(i);
    return s;
}

// Overlapping parts do no harm, since a set keeps each ordinal once and the size used for the
// count check stays right.
std::set<int> Union(std::initializer_list<std::set<int>> parts)
{
    std::set<int> s;
    for (const auto &p : parts)
        s.insert(p.begin(), p.end());
    return s;
}

TEST(SourceTargetItem, NamedGroupsHoldExactlyTheirKinds)
{
    // The first four ranges adjoin without overlap and cover 4 to 102, so a kind from 4 upwards is
    // in just one of them and 0 to 3 are in none. The other groups cut across these: TCrmItem, 82
    // to 92, lies inside the targets and again inside TRemoteItemsRol, whose parts add up to 6 + 8
    // + 5 + 3 + 12 + 11 = 45 kinds.
    const TMembersCase cases[] = {
        {"TMailSourceRol", TMailSourceRol::Contains, TMailSourceRol::Members, Ordinals(4, 37)},
        {"TMailPassRol", TMailPassRol::Contains, TMailPassRol::Members, Ordinals(38, 49)},
        {"TMailTargetRol", TMailTargetRol::Contains, TMailTargetRol::Members, Ordinals(50, 92)},
        {"TSimpleRol", TSimpleRol::Contains, TSimpleRol::Members, Ordinals(93, 102)},
        {"TCrmItem", TCrmItem::Contains, TCrmItem::Members, Ordinals(82, 92)},
        {"TRemoteItemsRol", TRemoteItemsRol::Contains, [] { return TRemoteItemsRol::Members(); },
         Union({Ordinals(6, 11),
                Ordinals(28, 35),
                Ordinals(38, 42),
                {49, 56, 57},
                Ordinals(62, 73),
                Ordinals(82, 92)})},
        {"TEmailDataRol",
         TEmailDataRol::Contains,
         [] { return TEmailDataRol::Members(); },
         {43, 44, 78, 79, 80, 81}},
    };
    for (const TMembersCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TSourceTargetItems members = c.members();
        // Comparing the count as well catches a member that lies beyond the ordinals probed by the
        // loop below.
        EXPECT_EQ(members.Count(), static_cast<int>(c.ordinals.size()));
        // Runs one step past each end, so that -1 and 103 are shown to belong to no group.
        for (int i = -1; i <= 103; ++i) {
            const bool expected = c.ordinals.count(i) > 0;
            EXPECT_EQ(c.contains(Kind(i)), expected) << "ordinal " << i;
            EXPECT_EQ(members.Contains(Kind(i)), expected) << "ordinal " << i;
        }
    }
}

// The engine cannot show a box: the nameless kinds go through the message hook, then fail.
class NamelessKind : public testing::TestWithParam<std::pair<int, const char16_t *>>
{
};

// Runs each lookup with a fresh recorder and expects two things in order: the member's own name
// goes to the message handler, then EAssertionFailed is thrown. For a value outside the enum the
// text shown is its number, "103".
TEST_P(NamelessKind, ShowsTheMemberNameThenFailsAnAssertion)
{
    const TSourceTargetItem kind = Kind(GetParam().first);
    const QString shown = QString::fromUtf16(GetParam().second);
    struct TLookup
    {
        QString (*lookup)(TSourceTargetItem);
        // The line number the exception has to report. It differs between the two lookups, so it
        // also proves which of them raised the assertion.
        int line;
    };
    for (const TLookup &l :
         {TLookup{GetSourceTargetItemName, 589}, TLookup{GetSourceTargetItemCaption, 701}}) {
        // Created inside the loop, so Texts() holds the messages of this one lookup and the
        // comparison below also fails if a message is shown twice.
        TRecordedMessages messages;
        try {
            l.lookup(kind);
            // Reached only when the lookup returns normally. It records the failure without
            // leaving the test, so the messages are still compared afterwards.
            ADD_FAILURE() << "no assertion failure";
        } catch (const EAssertionFailed &e) {
            EXPECT_EQ(e.Unit(), u"Classes\\uLumTypes"_s);
            EXPECT_EQ(e.Line(), l.line);
            EXPECT_TRUE(e.Message().startsWith(u"Assertion failure"_s)) << e.what();
        }
        // Checked after the catch block: the message must already have been delivered by the time
        // the exception leaves the lookup.
        EXPECT_EQ(messages.Texts(), QStringList{shown});
    }
}

// std::pair deduces its types by value, so each literal decays to const char16_t * and the pair
// gets exactly the parameter type of the fixture class.
INSTANTIATE_TEST_SUITE_P(SourceTargetItem, NamelessKind,
                         testing::Values(std::pair{0, u"stiOther"}, std::pair{13, u"stiMailSrcExchangeApi"},
                                         std::pair{67, u"stiMailTarExchangeApi"}, std::pair{103, u"103"}));

// ---- Which kinds may stand under which ----

struct TChildCase
{
    // Becomes the last part of the test's name through the lambda at the end of the table, so it
    // must be unique and consist of letters and digits only.
    const char *name;
    TSourceTargetItem parent;
    TSourceTargetItem child;
    // Adds a restriction and lifts none: with true, the child must also be a remote kind, while
    // the role and pairing rules go on applying.
    bool remoteOnly;
    bool expected;
};

class ChildItem : public testing::TestWithParam<TChildCase>
{
};

TEST_P(ChildItem, IsChildItemPossible)
{
    const TChildCase &c = GetParam();
    EXPECT_EQ(IsChildItemPossible(c.parent, c.child, c.remoteOnly), c.expected);
}

// Samples each rule from both sides. The top level takes jobs and target profiles, a job takes
// sources and simple items, a profile takes targets, passes and simple items, and targets and
// simple items take nothing. Special pairs override the roles: a filter takes its two branches but
// no target, and a database target is refused under a source though accepted under the parser. The
// Remote rows repeat a few of these with the flag set, so a refusal there may come from the flag
// or from the ordinary rules.
INSTANTIATE_TEST_SUITE_P(
    SourceTargetItem, ChildItem,
    testing::Values(
        TChildCase{"TopTakesJob", stiOther, stiJob, false, true},
        TChildCase{"TopTakesTargetProfile", stiOther, stiJobTarget, false, true},
        TChildCase{"TopRefusesSource", stiOther, stiMailSrcIMAP, false, false},
        TChildCase{"TopRefusesValueOutsideKinds", stiOther, Kind(103), false, false},
        TChildCase{"JobTakesSource", stiJob, stiMailSrcSingleFiles, false, true},
        TChildCase{"JobTakesSimple", stiJob, stiZipCompress, false, true},
        TChildCase{"JobRefusesTarget", stiJob, stiMailTarSingleFiles, false, false},
        TChildCase{"JobRefusesJob", stiJob, stiJobRemote, false, false},
        TChildCase{"RemoteJobTakesSource", stiJobRemote, stiMailSrcPOP, false, true},
        TChildCase{"ProfileTakesTarget", stiJobTarget, stiMailTarSingleFiles, false, true},
        TChildCase{"ProfileTakesPass", stiJobTarget, stiMailPasAttachmentsFilter, false, true},
        TChildCase{"ProfileTakesSimple", stiJobTarget, stiEncryption, false, true},
        TChildCase{"ProfileRefusesSource", stiJobTarget, stiMailSrcIMAP, false, false},
        TChildCase{"SourceTakesPass", stiMailSrcIMAP, stiMailPasImagesDownloader, false, true},
        TChildCase{"SourceRefusesSimple", stiMailSrcIMAP, stiZipCompress, false, false},
        TChildCase{"PassTakesTarget", stiMailPasTargetsFolder, stiMailTarMbox, false, true},
        TChildCase{"RemotePCIsAPass", stiMailTarRemotePC, stiMailTarIMAP, false, true},
        TChildCase{"TargetTakesNothing", stiMailTarSingleFiles, stiMailTarPrinter, false, false},
        TChildCase{"SimpleTakesNothing", stiFolderOperation, stiFileOperation, false, false},
        TChildCase{"FilterTakesBranch", stiMailPasFilter, stiMailPasFilterTrue, false, true},
        TChildCase{"BounceFilterTakesBranch", stiMailPasBounceFilter, stiMailPasFilterFalse, false, true},
        TChildCase{"FilterRefusesTarget", stiMailPasFilter, stiMailTarSingleFiles, false, false},
        TChildCase{"BranchOnlyUnderFilter", stiMailSrcIMAP, stiMailPasFilterTrue, false, false},
        TChildCase{"BranchTakesTarget", stiMailPasFilterTrue, stiMailTarSingleFiles, false, true},
        TChildCase{"BranchRefusesBranch", stiMailPasFilterTrue, stiMailPasFilterFalse, false, false},
        TChildCase{"ParserTakesDatabase", stiMailPasEmailDataParser, stiMailTarDB, false, true},
        TChildCase{"ParserRefusesPlainTarget", stiMailPasEmailDataParser, stiMailTarSingleFiles, false,
                   false},
        TChildCase{"SourceTakesParser", stiMailSrcIMAP, stiMailPasEmailDataParser, false, true},
        TChildCase{"DatabaseOnlyUnderParser", stiMailSrcIMAP, stiMailTarDB, false, false},
        TChildCase{"CollectorTakesColumnar", stiMailPasEmailDataDBCollect, stiMailTarEDataColumnar, false,
                   true},
        TChildCase{"CollectorRefusesDatabase", stiMailPasEmailDataDBCollect, stiMailTarDB, false, false},
        TChildCase{"ColumnarOnlyUnderCollector", stiMailPasEmailDataParser, stiMailTarEDataColumnar, false,
                   false},
        TChildCase{"RemoteRefusesDesktopStore", stiJob, stiMailSrcOutlook, true, false},
        TChildCase{"RemoteTakesImap", stiJob, stiMailSrcIMAP, true, true},
        TChildCase{"RemoteTakesCrm", stiMailSrcIMAP, stiMailTarZoho, true, true},
        TChildCase{"RemoteRefusesLocalFiles", stiMailSrcIMAP, stiMailTarSingleFiles, true, false},
        TChildCase{"RemoteStillChecksRoles", stiOther, stiMailSrcIMAP, true, false},
        TChildCase{"RemoteStillChecksPairings", stiMailSrcIMAP, stiMailPasFilterTrue, true, false},
        TChildCase{"RemoteTakesBranchUnderFilter", stiMailPasFilter, stiMailPasFilterFalse, true, true}),
    [](const testing::TestParamInfo<TChildCase> &info) { return std::string(info.param.name); });

// The paired kinds, checked against every possible parent and child rather than a few samples.
TEST(SourceTargetItem, PairedKindsStandOnlyUnderTheirParentsWhichTakeNothingElse)
{
    // Tries all 103 kinds as the parent of one child. The result is the complete set of places
    // where that child may stand, so an unexpected extra parent fails the comparison just as a
    // lost one does.
    auto parentsOf = [](TSourceTargetItem child) {
        std::set<int> s;
        for (int p = 0; p < 103; ++p) {
            if (IsChildItemPossible(Kind(p), child, false))
                s.insert(p);
        }
        return s;
    };
    // The opposite direction, needed because a child with the right parents says nothing about
    // what else those parents would take.
    auto childrenOf = [](TSourceTargetItem parent) {
        std::set<int> s;
        for (int c = 0; c < 103; ++c) {
            if (IsChildItemPossible(parent, Kind(c), false))
                s.insert(c);
        }
        return s;
    };
    // The numbers tie in with the groups above. 38 to 40 are the filters and 41 and 42 their
    // branches; 43 is the parser, 44 the collector and 78 the columnar target. Together with 79 to
    // 81, the last five of these kinds... make up TEmailDataRol.
    EXPECT_EQ(parentsOf(stiMailPasFilterTrue), (std::set<int>{38, 39, 40}));
    EXPECT_EQ(parentsOf(stiMailPasFilterFalse), (std::set<int>{38, 39, 40}));
    EXPECT_EQ(parentsOf(stiMailTarReport), (std::set<int>{43}));
    EXPECT_EQ(parentsOf(stiMailPasEmailDataDBCollect), (std::set<int>{43}));
    EXPECT_EQ(parentsOf(stiMailTarEDataColumnar), (std::set<int>{44}));
    EXPECT_EQ(childrenOf(stiMailPassBlacklistFilter), (std::set<int>{41, 42}));
    EXPECT_EQ(childrenOf(stiMailPasEmailDataParser), (std::set<int>{44, 79, 80, 81}));
    EXPECT_EQ(childrenOf(stiMailPasEmailDataDBCollect), (std::set<int>{78}));
}

// ---- File formats ----

TEST(FileFormat, TableGivesNameExtensionGroupAndDetection)
{
    const std::vector<QStringList> rows = ReadTable(u"types/file-formats.tsv"_s);
    // Ordinals 0 to 30, with ffNone as the last one. A new format needs a fixture row as well as a
    // new count here and in the loops that end at 31.
    ASSERT_EQ(rows.size(), 31u);
    for (const QStringList &row : rows) {
        // Guards the direct indexing below. The columns are ordinal, saved name, display name,
        // extension, group, and the ending by which a file name is recognised.
        ASSERT_EQ(row.size(), 6) << row.join(u'|').toStdString();
        const TFileFormat format = EnumFromOrd<TFileFormat>(row[0].toInt());
        SCOPED_TRACE(row[1].toStdString());
        EXPECT_EQ(FileFormatToString(format), row[1]);
        EXPECT_EQ(StringToFileFormat(row[1]), format);
        EXPECT_EQ(GetFileFormatName(format), row[2]);
        EXPECT_EQ(GetFileFormatExtension(format), row[3]);
        EXPECT_EQ(EnumToName(GetFileFormatGroup(format)), row[4]);
        // An empty sixth column means that detection from a file name is not checked for this
        // format. Otherwise the text is appended to "message" as it stands.
        if (!row[5].isEmpty()) {
            EXPECT_EQ(FilenameToSingleFileFormat(u"message"_s + row[5]), format);
        }
    }
    // The values next to either end of the enum. Name and extension come back empty, and the group
    // falls back to ffgOther instead of failing an assertion as the item kinds do.
    for (int outside : {-1, 31}) {
        const TFileFormat format = EnumFromOrd<TFileFormat>(outside);
        EXPECT_TRUE(GetFileFormatName(format).isEmpty());
        EXPECT_TRUE(GetFileFormatExtension(format).isEmpty());
        EXPECT_EQ(GetFileFormatGroup(format), TFileFormatGroup::ffgOther);
    }
}

TEST(FileFormat, NamedGroupsHoldExactlyTheirFormats)
{
    struct TCase
    {
        const char *name;
        bool (*contains)(TFileFormat);
        std::set<int> ordinals;
    };
    // Ordinal 8 belongs to none of these groups, nor do those from 18 up. The e-mail formats 13
    // and 14 are a subset of the single-file range 11 to 17, so a format may answer true to two of
    // the tests.
    const TCase cases[] = {
        {"TColumnarFileFormat", TColumnarFileFormat::Contains, Ordinals(0, 7)},
        {"TCompilationFileFormat", TCompilationFileFormat::Contains, {9, 10}},
        {"TSingleFileFormat", TSingleFileFormat::Contains, Ordinals(11, 17)},
        {"TEmailFileFormats", TEmailFileFormats::Contains, {13, 14}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = -1; i <= 31; ++i)
            EXPECT_EQ(c.contains(EnumFromOrd<TFileFormat>(i)), c.ordinals.count(i) > 0) << "ordinal " << i;
    }
}

// The protected form puts an underscore after the dot: ".eml" becomes "._eml". The flag makes no
// difference for this format. A format without an extension of its own still yields the bare "._",
// so the result is not empty even for ffNone.
TEST(FileFormat, ProtectedExtensionIsUnderscoreAndExtensionWithoutDot)
{
    EXPECT_EQ(GetFileFormatExtensionEx(ffSfEml, false), u"._eml"_s);
    EXPECT_EQ(GetFileFormatExtensionEx(ffSfEml, true), u"._eml"_s);
    EXPECT_EQ(GetFileFormatExtensionEx(ffColXlsx, false), u"._xlsx"_s);
    EXPECT_EQ(GetFileFormatExtensionEx(ffColGSSheet, false), u"._"_s);
    EXPECT_EQ(GetFileFormatExtensionEx(ffNone, true), u"._"_s);
}

// What a file written with a format's extension (plain or protected) is read back as.
TEST(FileFormat, SavedFileNamesAreDetectedAsTheirFormat)
{
    // Relies on the enum order: the formats from ffSfEml to ffSf7z must stay next to each other,
    // because the loop counts through their ordinals.
    for (int i = Ord(ffSfEml); i <= Ord(ffSf7z); ++i) {
        const TFileFormat format = EnumFromOrd<TFileFormat>(i);
        SCOPED_TRACE(FileFormatToString(format).toStdString());
        EXPECT_EQ(FilenameToSingleFileFormat(u"/out/Re: offer"_s + GetFileFormatExtension(format)), format);
        bool isProtected = false;
        EXPECT_EQ(
            FilenameToSingleFileFormatEx(u"/out/msg"_s + GetFileFormatExtensionEx(format, true), isProtected),
            format);
        // Zip and 7z names are recognised in their "._" form too, but they do not count as
        // protected. The flag therefore cannot be derived from the underscore alone.
        EXPECT_EQ(isProtected, format != ffSfZip && format != ffSf7z);
    }
}

// One file name with the answers of both detection routines: plain belongs to
// FilenameToSingleFileFormat, while ex and isProtected belong to FilenameToSingleFileFormatEx.
struct TFileNameCase
{
    const char16_t *fileName;
    TFileFormat plain;
    TFileFormat ex;
    bool isProtected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes instead of its file name.
void PrintTo(const TFileNameCase &c, std::ostream *os)
{
    *os << QString::fromUtf16(c.fileName).toStdString();
}

class FileNameDetection : public testing::TestWithParam<TFileNameCase>
{
};

TEST_P(FileNameDetection, FormatAndProtection)
{
    const TFileNameCase &c = GetParam();
    const QString name = QString::fromUtf16(c.fileName);
    EXPECT_EQ(FilenameToSingleFileFormat(name), c.plain);
    bool isProtected = !c.isProtected; // the routine must set it either way
    EXPECT_EQ(FilenameToSingleFileFormatEx(name, isProtected), c.ex);
    EXPECT_EQ(isProtected, c.isProtected);
}

// Case is ignored and only the ending after the last dot of the file name counts: "archive.tar.gz"
// is unknown, and the ".eml" of a folder in "/home/u/mail.eml/inbox" is not looked at. For
// ordinary endings both routines agree. The "._" forms are known only to the Ex routine, and an
// unknown or empty ending after the underscore, as in "x._abc" and "x._", gives ffNone with the
// flag off.
INSTANTIATE_TEST_SUITE_P(FileFormat, FileNameDetection,
                         testing::Values(TFileNameCase{u"REPORT.XLSX", ffXslx, ffXslx, false},
                                         TFileNameCase{u"mail.EML", ffSfEml, ffSfEml, false},
                                         TFileNameCase{u"/data/in/Invoice 2024.Msg", ffSfMsg, ffSfMsg, false},
                                         TFileNameCase{u"report.pdf", ffSfPdf, ffSfPdf, false},
                                         TFileNameCase{u"notes.txt", ffSfTxt, ffSfTxt, false},
                                         TFileNameCase{u"budget.xls", ffXls, ffXls, false},
                                         TFileNameCase{u"letter.docx", ffDocx, ffDocx, false},
                                         TFileNameCase{u"archive.tar.gz", ffNone, ffNone, false},
                                         TFileNameCase{u"photo.jpeg", ffNone, ffNone, false},
                                         TFileNameCase{u"README", ffNone, ffNone, false},
                                         TFileNameCase{u"trailing.", ffNone, ffNone, false},
                                         TFileNameCase{u"/home/u/mail.eml/inbox", ffNone, ffNone, false},
                                         TFileNameCase{u"letter._eml", ffNone, ffSfEml, true},
                                         TFileNameCase{u"LETTER._PDF", ffNone, ffSfPdf, true},
                                         TFileNameCase{u"/home/u/saved.d/note._msg", ffNone, ffSfMsg, true},
                                         TFileNameCase{u"bundle._zip", ffNone, ffSfZip, false},
                                         TFileNameCase{u"bundle._7z", ffNone, ffSf7z, false},
                                         TFileNameCase{u"x._abc", ffNone, ffNone, false},
                                         TFileNameCase{u"x._", ffNone, ffNone, false}));

// ---- Message fields and file-name parts ----

TEST(ColumnField, NamesAreTheVariableNames)
{
    // The texts cannot be derived from the member names: cfAttachCount is "AttachmentsCount" and
    // cfFilename is "SourceFilename". cfNone has no variable name and gives an empty text.
    EXPECT_EQ(GetColumnFieldName(TColumnField::cfSubmitDate), u"SubmitDate"_s);
    EXPECT_EQ(GetColumnFieldName(TColumnField::cfAttachCount), u"AttachmentsCount"_s);
    EXPECT_EQ(GetColumnFieldName(TColumnField::cfFilename), u"SourceFilename"_s);
    EXPECT_EQ(GetColumnFieldName(TColumnField::cfFolderName), u"Folder"_s);
    EXPECT_EQ(GetColumnFieldName(TColumnField::cfLastSavedFilename), u"LastSavedFilename"_s);
    EXPECT_TRUE(GetColumnFieldName(TColumnField::cfNone).isEmpty());
    EXPECT_TRUE(GetColumnFieldName(EnumFromOrd<TColumnField>(31)).isEmpty());
}

TEST(FilenamePart, NamesAndTheAttachmentParts)
{
    EXPECT_EQ(GetFilenamePartName(TSFFilenamePart::fpAttachmentFilename), u"Attachment Filename"_s);
    EXPECT_EQ(GetFilenamePartName(TSFFilenamePart::ftFromDomain), u"Sender Domain"_s);
    EXPECT_EQ(GetFilenamePartName(TSFFilenamePart::fpDomainName), u"Local Domain Name"_s);
    EXPECT_EQ(GetFilenamePartName(TSFFilenamePart::fpVar1), u"@Variable1"_s);
    EXPECT_EQ(GetFilenamePartName(TSFFilenamePart::fpAttachmentSign), u"Attachment Sign"_s);
    EXPECT_TRUE(GetFilenamePartName(EnumFromOrd<TSFFilenamePart>(21)).isEmpty());
    // The count guards the size of the group and the two lines after it sample one member and one
    // non-member; the other members are not listed one by one.
    EXPECT_EQ(TSFAttachmentPart::Members().Count(), 17);
    EXPECT_TRUE(TSFAttachmentPart::Contains(TSFFilenamePart::fpDomainName));
    EXPECT_FALSE(TSFAttachmentPart::Contains(TSFFilenamePart::fpVar1));
}

// ---- Saved names ----

template<typename E>
void ExpectSavedNames(QString (*toString)(E), E (*fromString)(QStringView), E first,
                      const char16_t *firstName, E last, const char16_t *lastName)
{
    // Names the enum in every failure message, since the same checks run for ten enums and would
    // otherwise look alike.
    SCOPED_TRACE(std::string(TEnumInfo<E>::typeName));
    EXPECT_EQ(toString(first), QString::fromUtf16(firstName));
    EXPECT_EQ(toString(last), QString::fromUtf16(lastName));
    // Makes the test notice a member added after the last one, which the two literal names would
    // miss.
    EXPECT_EQ(Ord(last), EnumCount<E>() - 1);
    // Only the first and last names are compared with literals; the rest must survive the trip to
    // text and back. That fails if two members share a name, because the text can lead back to
    // only one of them.
    for (int i = 0; i < EnumCount<E>(); ++i)
        EXPECT_EQ(fromString(toString(EnumFromOrd<E>(i))), EnumFromOrd<E>(i));
    EXPECT_EQ(Ord(fromString(u"NoSuchMember")), -1);
    EXPECT_TRUE(toString(EnumFromOrd<E>(EnumCount<E>())).isEmpty());
}

// E is deduced from the two functions and from both members, so a writer paired with the reader of
// another enum does not compile.
TEST(SavedNames, EachPairWritesAndReadsItsOwnMembers)
{
    ExpectSavedNames(FileFormatToString, StringToFileFormat, ffColExcel, u"ffColExcel", ffNone, u"ffNone");
    ExpectSavedNames(ColumnFieldToString, StringToColumnField, TColumnField::cfSubmitDate, u"cfSubmitDate",
                     TColumnField::cfNone, u"cfNone");
    ExpectSavedNames(SFFileNameFormatToString, StringToSFFileNameFormat,
                     TSFFileNameFormat::fnfDateFromToIdSubject, u"fnfDateFromToIdSubject",
                     TSFFileNameFormat::fnfUnknown, u"fnfUnknown");
    ExpectSavedNames(SFSubFolderStructureToString, StringToSFSubFolderStructure,
                     TSFSubFolderStructure::sfsDontCreateSubFolders, u"sfsDontCreateSubFolders",
                     TSFSubFolderStructure::sfsOnlyCreateParents, u"sfsOnlyCreateParents");
    ExpectSavedNames(SaveStatusToString, StringToSaveStatus, TSaveStatus::ssSaved, u"ssSaved",
                     TSaveStatus::ssOther, u"ssOther");
    ExpectSavedNames(DriveToString, StringToDrive, TDrive::dLocalDisk, u"dLocalDisk", TDrive::dOneDrive,
                     u"dOneDrive");
    ExpectSavedNames(ScriptLanguageToString, StringToScriptLanguage, TScriptLanguage::slBasic, u"slBasic",
                     TScriptLanguage::slUndefined, u"slUndefined");
    ExpectSavedNames(HelpdeskTicketStatusToString, StringToHelpdeskTicketStatus,
                     THelpdeskTicketStatus::htsNone, u"htsNone", THelpdeskTicketStatus::htsClosed,
                     u"htsClosed");
    ExpectSavedNames(HelpdeskTicketTypeToString, StringToHelpdeskTicketType, THelpdeskTicketType::httNone,
                     u"httNone", THelpdeskTicketType::httFacebook, u"httFacebook");
    ExpectSavedNames(DBTypeToString, StringToDBType, TDBType::dbAccess, u"dbAccess", TDBType::dbODBC,
                     u"dbODBC");
}

// ---- Display texts ----

template<typename E> void ExpectTexts(QString (*toText)(E), const QStringList &expected)
{
    SCOPED_TRACE(std::string(TEnumInfo<E>::typeName));
    // Must come before the loop, which indexes expected by ordinal. It also reports a new member
    // without a text. A fatal failure leaves only this helper, so the calling test goes on with
    // the next enum.
    ASSERT_EQ(expected.size(), EnumCount<E>());
    for (int i = 0; i < EnumCount<E>(); ++i)
        EXPECT_EQ(toText(EnumFromOrd<E>(i)), expected[i]);
    EXPECT_TRUE(toText(EnumFromOrd<E>(EnumCount<E>())).isEmpty());
    EXPECT_TRUE(toText(EnumFromOrd<E>(-1)).isEmpty());
}

// Each list is in ordinal order, so reordering an enum fails here even if every text still exists.
TEST(DisplayTexts, EveryMemberAndNothingOutside)
{
    ExpectTexts(
        SaveStatusToStringFormated,
        {u"Saved"_s, u"Renamed"_s, u"Skipped"_s, u"Overwritten"_s, u"Error"_s, u"Processed"_s, u"Other"_s});
    ExpectTexts(GetPaperSizeName,
                {u"Letter"_s, u"Legal"_s, u"Statement"_s, u"Tabloid"_s, u"Ledger"_s, u"Executive"_s,
                 u"Folio"_s, u"A3"_s, u"A4"_s, u"A5"_s, u"B4"_s, u"B5"_s});
    ExpectTexts(LumEncodingToStr,
                {u"ANSI Default"_s, u"Unicode"_s, u"UTF7"_s, u"UTF8"_s, u"BigEndianUnicode"_s, u"ASCII"_s});
    ExpectTexts(
        DriveToText,
        {u"Local Disk"_s, u"Google Drive"_s, u"Amazon Drive"_s, u"Box"_s, u"DropBox"_s, u"OneDrive"_s});
    ExpectTexts(ZIPEncryptionMethodToStr, {u"None"_s, u"AES128"_s, u"AES192"_s, u"AES256"_s});
    ExpectTexts(EncryptionAlgorithmToStr,
                {u"None"_s, u"AES"_s, u"Blowfish"_s, u"CAST"_s, u"DES"_s, u"IDEA"_s, u"RC2"_s, u"RC4"_s,
                 u"TEA"_s, u"TripleDES"_s, u"Twofish"_s});
    ExpectTexts(SevenZipEncryptionToStr, {u"None"_s, u"AES256"_s});
    ExpectTexts(
        DBTypeToText,
        {u"MS Access"_s, u"Interbase"_s, u"MySQL"_s, u"SQL Server"_s, u"Oracle"_s, u"SQL Lite"_s, u"ODBC"_s});
}

// ---- Gallery tags ----

TEST(GalleryTag, KindAndFormatJoinAndSplit)
{
    // The tag is the kind times 100 plus the format: 50 * 100 + 12 = 5012 and 93 * 100 + 30 =
    // 9330. Kind 0 with format 0 gives 0, so a tag of 0 is a real value and cannot stand for "no
    // tag".
    EXPECT_EQ(ItemTypeFileFormatToSTypeFF(stiMailTarSingleFiles, ffSfPdf), 5012);
    EXPECT_EQ(ItemTypeFileFormatToSTypeFF(stiFolderOperation, ffNone), 9330);
    EXPECT_EQ(ItemTypeFileFormatToSTypeFF(stiOther, ffColExcel), 0);

    struct TSplit
    {
        int tag;
        TSourceTargetItem kind;
        TFileFormat format;
    };
    for (const TSplit &s :
         {TSplit{5030, stiMailTarSingleFiles, ffNone}, TSplit{9330, stiFolderOperation, ffNone},
          TSplit{5012, stiMailTarSingleFiles, ffSfPdf}, TSplit{10230, stiFTPFileOperation, ffNone}}) {
        // Both start with values that none of the rows expects, so an output the routine forgot to
        // set would show up.
        TSourceTargetItem kind = stiOther;
        TFileFormat format = ffColExcel;
        STypeFFToItemTypeFileFormat(s.tag, kind, format);
        EXPECT_EQ(kind, s.kind) << s.tag;
        EXPECT_EQ(format, s.format) << s.tag;
        EXPECT_EQ(STypeFFToItemType(s.tag), s.kind) << s.tag;
        EXPECT_EQ(STypeFFToFileFormat(s.tag), s.format) << s.tag;
    }

    // All 103 * 31 = 3193 pairs go through the tag and back. The format stays below 100 and so
    // never spills into the kind. ASSERT is used to stop at the first bad pair instead of
    // reporting thousands.
    for (int k = 0; k < EnumCount<TSourceTargetItem>(); ++k) {
        for (int f = 0; f < EnumCount<TFileFormat>(); ++f) {
            const int tag = ItemTypeFileFormatToSTypeFF(Kind(k), EnumFromOrd<TFileFormat>(f));
            ASSERT_EQ(Ord(STypeFFToItemType(tag)), k) << tag;
            ASSERT_EQ(Ord(STypeFFToFileFormat(tag)), f) << tag;
        }
    }
}
