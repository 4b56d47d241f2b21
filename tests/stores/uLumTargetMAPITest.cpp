// The Outlook and Exchange targets, written into a writable store in memory: the duplicate rules,
// the folders made below the root, moving extra copies to Deleted Items, folders that cannot be
// opened and store writes that fail, the saved form of the three kinds and the Exchange kind that
// only keeps that form here.
#include "uLumTargetMAPI.h"

#include "LumMapi.h"
#include "LumTestSupport.h"
#include "uLumActionLog.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumSourceMAPI.h"
#include "uLumSubsDates.h"

#include <QFile>
#include <QMap>

#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01, where Unix time starts.
constexpr qint64 kFileTimeUnixDelta = 11644473600;

// A FILETIME of Unix milliseconds.
qint64 FileTimeOf(qint64 unixMSecs)
{
    // FILETIME counts steps of 100 ns: 10,000,000 to the second and 10,000 to the millisecond.
    // Unix 1700000000000 ms becomes (1700000000 + 11644473600) * 10000000 = 133444736000000000,
    // and 900 ms more adds 9000000. Integer arithmetic throughout keeps the milliseconds exact,
    // which the same-second cases below depend on.
    return (unixMSecs / 1000 + kFileTimeUnixDelta) * 10000000 + (unixMSecs % 1000) * 10000;
}

// A store in memory that takes writes: a root, the top of the folders (IPM subtree) and, unless
// told otherwise, a Deleted Items folder below it.
class TWritableStore : public TLumMapiStore
{
public:
    // One record serves for folders and messages alike. A folder uses the name, the container
    // class and the two lists; a message uses Data and leaves the rest empty.
    struct TNode
    {
        bool Folder = false;
        quint32 Parent = 0;
        QString Name;
        QString ContainerClass;
        // Children by node id, in the order they were made, which lets the tests compare whole
        // lists.
        QList<quint32> SubFolders;
        QList<quint32> Messages;
        TLumMapiMessageData Data;
    };

    // The record key goes into the entry ids that Id() makes, so two stores built with different
    // key bytes have ids that do not fit each other, while two with the default byte share them.
    // Node ids are handed out in a fixed order: Root, Top, then Deleted Items if wanted.
    explicit TWritableStore(bool withDeletedItems = true, char recordKeyByte = '\x6B')
    {
        // Set before the first Id() call below, which builds on RecordKey().
        m_props.SetBytes(Mapi::PR_RECORD_KEY, QByteArray(16, recordKeyByte));
        m_props.SetText(Mapi::PR_DISPLAY_NAME, u"Memory"_s);
        Root = NewNode(true, 0, QString(), QString());
        Top = NewNode(true, Root, u"Top of Personal Folders"_s, QString());
        m_props.SetBytes(Mapi::PR_IPM_SUBTREE_ENTRYID, Id(Top));
        // Without the folder the wastebasket property is left out altogether and Deleted stays 0,
        // so a target that looks for Deleted Items finds neither an id nor a node.
        if (withDeletedItems) {
            Deleted = NewNode(true, Top, u"Deleted Items"_s, u"IPF.Note"_s);
            m_props.SetBytes(Mapi::PR_IPM_WASTEBASKET_ENTRYID, Id(Deleted));
        }
        Writes = 0;
    }

    bool IsReadOnly() const override { return false; }
    // Works from the number alone and does not look for a node, so a test can also ask for the
    // entry id of a folder that does not exist.
    QByteArray Id(quint32 nid) const { return MakeMapiEntryId(RecordKey(), nid); }

    // Test setup, not a store write: it goes straight to NewNode, so FailingWrite cannot stop it,
    // and it sets Writes back to 0. Calling it in the middle of a counted stretch would lose the
    // count.
    quint32 AddFolder(quint32 parent, const QString &name)
    {
        const quint32 nid = NewNode(true, parent, name, u"IPF.Note"_s);
        Writes = 0;
        return nid;
    }
    // Puts a message into the folder past the write calls, as AddFolder does. The class is set
    // after the properties are copied, so it replaces one given in props. No PR_ENTRYID is written
    // here.
    quint32 AddMessage(quint32 folder, const TLumMapiPropBag &props)
    {
        TLumMapiMessageData data;
        data.Props = props;
        data.Props.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
        const quint32 nid = NewNode(false, folder, QString(), QString());
        m_nodes[nid].Data = data;
        Writes = 0;
        return nid;
    }
    // The sub-folder of a name (exact case); 0 when missing.
    quint32 Child(quint32 parent, const QString &name) const
    {
        // value() gives a copy of the node, or an empty node for an unknown id, so an unknown
        // parent ends in 0 too. The loop keeps that temporary node alive until it is done.
        for (quint32 sub : m_nodes.value(parent).SubFolders)
            if (m_nodes.value(sub).Name == name)
                return sub;
        return 0;
    }
    QStringList SubFolderNames(quint32 parent) const
    {
        QStringList names;
        for (quint32 sub : m_nodes.value(parent).SubFolders)
            names << m_nodes.value(sub).Name;
        return names;
    }
    // One entry for each message, in the order they were added, so a duplicate shows up as a
    // repeated subject.
    QStringList Subjects(quint32 folder) const
    {
        QStringList subjects;
        for (quint32 m : m_nodes.value(folder).Messages)
            subjects << m_nodes.value(m).Data.Props.Text(Mapi::PR_SUBJECT);
        return subjects;
    }
    QList<quint32> MessagesOf(quint32 folder) const { return m_nodes.value(folder).Messages; }
    // The id must belong to a node of this store: the result of find() is used without a test. The
    // reference points into the map, so don't hold it across a delete of that message.
    const TLumMapiMessageData &Message(quint32 nid) const { return m_nodes.find(nid)->Data; }

    quint32 Root = 0;
    quint32 Top = 0;
    quint32 Deleted = 0;
    // Calls of the four write calls that went through.
    int Writes = 0;
    // A write call that raises instead ("CreateFolderNode", "CreateMessageNode", ...).
    QString FailingWrite;

protected:
    quint32 RootNode() const override { return Root; }
    bool IsFolderNode(quint32 nid) const override
    {
        return m_nodes.contains(nid) && m_nodes.value(nid).Folder;
    }
    // Raises for an unknown id and for the id of a message, so a wrong root cannot pass as a
    // folder without a name.
    TLumMapiPropBag ReadFolderProps(quint32 nid) override
    {
        if (!IsFolderNode(nid))
            throw EMapiError(u"No folder %1"_s.arg(nid));
        TLumMapiPropBag props;
        props.SetText(Mapi::PR_DISPLAY_NAME, m_nodes.value(nid).Name);
        props.SetText(Mapi::PR_CONTAINER_CLASS, m_nodes.value(nid).ContainerClass);
        return props;
    }
    // An unknown id gives an empty list here and in MessageNodes, where the two Read calls for
    // folders and messages raise.
    QList<quint32> SubFolderNodes(quint32 nid) override { return m_nodes.value(nid).SubFolders; }
    QList<quint32> MessageNodes(quint32 nid) override { return m_nodes.value(nid).Messages; }
    // The table row of a message is its whole property bag. A property left out by RowProps is
    // therefore absent from the row as well, which the null column cases need.
    TLumMapiPropBag ReadMessageRow(quint32 nid) override { return ReadMessage(nid).Props; }
    TLumMapiMessageData ReadMessage(quint32 nid) override
    {
        if (!m_nodes.contains(nid) || m_nodes.value(nid).Folder)
            throw EMapiError(u"No message %1"_s.arg(nid));
        return m_nodes.value(nid).Data;
    }

    // Check comes first in each of the write calls: when it raises, no node has been made or
    // changed.
    quint32 CreateFolderNode(quint32 parent, const QString &containerClass, const QString &name) override
    {
        Check(u"CreateFolderNode"_s);
        return NewNode(true, parent, name, containerClass);
    }
    quint32 CreateMessageNode(quint32 folder, const TLumMapiMessageData &data) override
    {
        Check(u"CreateMessageNode"_s);
        const quint32 nid = NewNode(false, folder, QString(), QString());
        m_nodes[nid].Data = data;
        return nid;
    }
    // Replaces all data of the message rather than merging it. The id must come from an earlier
    // create, since operator[] would add an entry that no folder lists.
    void SaveMessageNode(quint32 nid, const TLumMapiMessageData &data) override
    {
        Check(u"SaveMessageNode"_s);
        m_nodes[nid].Data = data;
    }
    // The id is taken out of the folder's list and the node out of the map together; leaving one
    // behind would give a listed message that cannot be read, or a node nobody can reach.
    void DeleteMessageNode(quint32 folder, quint32 nid) override
    {
        Check(u"DeleteMessageNode"_s);
        if (!m_nodes.value(folder).Messages.contains(nid))
            throw EMapiError(u"No message %1 in folder %2"_s.arg(nid).arg(folder));
        m_nodes[folder].Messages.removeAll(nid);
        m_nodes.remove(nid);
    }

private:
    // Raises before counting, so a call made to fail leaves Writes as it was. FailingWrite names a
    // single call; the other three keep working, which a target needs to clean up after a failed
    // save.
    void Check(const QString &call)
    {
        if (call == FailingWrite)
            throw EMapiError(u"The disk is full."_s);
        ++Writes;
    }
    // Adds a node and links it to its parent. Ids come from a counter that only grows, so the id
    // of a deleted message is not given out again, and none is 0, which stands for "no node"
    // throughout.
    quint32 NewNode(bool folder, quint32 parent, const QString &name, const QString &containerClass)
    {
        // Folder ids never have the search-folder type (3) in their low five bits.
        const quint32 nid = (++m_next << 5) | (folder ? 0x02 : 0x04);
        TNode node;
        node.Folder = folder;
        node.Parent = parent;
        node.Name = name;
        node.ContainerClass = containerClass;
        m_nodes.insert(nid, node);
        // Root alone has parent 0 and is linked nowhere. Both branches of the choice are lists
        // inside the map, not copies, so append changes the parent itself.
        if (parent != 0)
            (folder ? m_nodes[parent].SubFolders : m_nodes[parent].Messages).append(nid);
        return nid;
    }

    QMap<quint32, TNode> m_nodes;
    quint32 m_next = 0;
};

// The Outlook target opening the store in memory instead of one of the profile's.
class TMemoryTarget : public TLumTargetMailOutlookMapi
{
public:
    // Shared with the test, which looks into the same store after the target has written. A null
    // pointer stands for a profile without a usable store.
    std::shared_ptr<TLumMapiStore> Store;

protected:
    // Takes whatever Store holds at the time of the call. A test swaps Store between two folders
    // and expects the next InitializeFolder to write into the new one.
    bool OpenMessageStore() override
    {
        m_store = Store;
        return m_store != nullptr;
    }
};

// The incoming side of a comparison. From may be a bare address or a name with the address in
// angle brackets; the cases use both.
struct TMail
{
    QString From;
    QString Subject;
    QString MessageId;
    qint64 UnixMSecs = 0; // 0: no date
};

// Clears the message first, so one object can be filled again without keeping a sender from the
// mail before: an empty From is not set at all.
void Fill(TLumMailMessage &message, const TMail &mail)
{
    message.Clear();
    if (!mail.From.isEmpty())
        message.Headers.From.SetEmailAddress(mail.From);
    message.Headers.Subject = mail.Subject;
    message.Headers.MessageID = mail.MessageId;
    // A GmtDate of 0 means no date, so 0 must not go through the conversion, which would turn it
    // into 1970-01-01. The time is handed over as UTC, so the zone of the machine has no part in
    // the comparison.
    message.Headers.SubmitDate.GmtDate = mail.UnixMSecs == 0
        ? 0
        : QDateTimeToDateTime(QDateTime::fromMSecsSinceEpoch(mail.UnixMSecs, Qt::UTC));
}

// A row of a destination folder as a store holds it; a missing optional is a missing property.
struct TRow
{
    // An empty string is not the same as no value: it stores a property with empty text, where
    // nullopt stores none. The cases try both against an empty mail.
    std::optional<QString> From;
    std::optional<QString> Subject;
    std::optional<QString> MessageId;
    std::optional<qint64> UnixMSecs;
};

TLumMapiPropBag RowProps(const TRow &row)
{
    TLumMapiPropBag props;
    if (row.From)
        props.SetText(Mapi::PR_SENDER_EMAIL_ADDRESS, *row.From);
    if (row.Subject)
        props.SetText(Mapi::PR_SUBJECT, *row.Subject);
    if (row.MessageId)
        props.SetText(Mapi::PR_INTERNET_MESSAGE_ID, *row.MessageId);
    // The date is stored as a FILETIME count with its milliseconds, so the cut to whole seconds
    // has to happen in the target and not here.
    if (row.UnixMSecs)
        props.Set(Mapi::PR_CLIENT_SUBMIT_TIME, Mapi::PT_SYSTIME,
                  QVariant::fromValue(FileTimeOf(*row.UnixMSecs)));
    return props;
}

// The list is the path from the top down to the folder itself, so its last entry doubles as the
// folder's name: {"Inbox", "Work"} is the folder Work inside Inbox. It must not be empty, because
// last() needs an entry. No entry id is set.
TLumFolderInfo SourceFolder(const QStringList &parents)
{
    TLumFolderInfo folder;
    folder.SetFolderName(parents.last());
    folder.ParentsList = parents;
    return folder;
}

// One text per record, made of the error, a colon and the description, used both for comparing and
// for the message of a failed check.
QStringList Errors(const TLumActionLog &log)
{
    QStringList errors;
    for (int i = 0; i < log.ErrorsCount(); ++i)
        errors << log.GetError(i)->Error + u": "_s + log.GetError(i)->Description;
    return errors;
}

// Falls on a full second, so adding 1 to 999 stays within that second and adding 1000 reaches the
// next one.
constexpr qint64 kNoon = 1700000000000; // 2023-11-14 22:13:20 UTC

// Gives each test a store with an empty Inbox and a target whose root is the top of the folders.
// The run is started but no folder is open yet: a test calls InitializeFolder before Process.
class MapiTargetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Store = std::make_shared<TWritableStore>();
        Inbox = Store->AddFolder(Store->Top, u"Inbox"_s);
        Target.Store = Store;
        // The profile file lies in the test's own home folder. Tests that make further targets
        // pass on the same path.
        Target.ProfileFile = m_home.Path() + u"/profiles.json"_s;
        Target.TargetRootFolder.EntryIdW = MapiEntryIdToText(Store->Id(Store->Top));
        Target.InitializeExtractProcess(m_tree);
    }

    // Needs an InitializeFolder before it. Each call builds a new message, so nothing the target
    // does to one is seen by the next.
    TSaveStatus Process(const TMail &mail)
    {
        TLumMailMessage message;
        Fill(message, mail);
        Target.ProcessMessage(message);
        return Target.LastSaveStatus;
    }

    // Members are destroyed from last to first. Target stands after the home folder, the tree and
    // the store, so they are all still there while it is taken down.
    LumTest::TScopedUserHome m_home;
    TLumFoldersTree m_tree;
    std::shared_ptr<TWritableStore> Store;
    quint32 Inbox = 0;
    TMemoryTarget Target;
};

// Row is what the folder holds before it is opened, Mail what then arrives. Name becomes part of
// the test's name, so it has to be unique and made of letters and digits.
struct TDuplicateCase
{
    const char *Name;
    TRow Row;
    TMail Mail;
    bool Skipped;
};

// googletest finds this by the type of its argument and prints the case name in its output instead
// of the raw bytes of the struct.
void PrintTo(const TDuplicateCase &c, std::ostream *os)
{
    *os << c.Name;
}

// A class of its own for the cases with parameters, so the plain TEST_F tests on the base fixture
// can run without any.
class MapiTargetDuplicates : public MapiTargetTest, public ::testing::WithParamInterface<TDuplicateCase>
{
};

TEST_P(MapiTargetDuplicates, TheMessageIsSkippedOnlyWhenTheFolderHoldsItsMatch)
{
    const TDuplicateCase &c = GetParam();
    // The row has to be in place before InitializeFolder, because the target compares with what
    // the folder held at that moment.
    Store->AddMessage(Inbox, RowProps(c.Row));
    Target.InitializeFolder(SourceFolder({u"Inbox"_s}));
    ASSERT_TRUE(Target.FolderReady()) << Target.FolderError().toStdString();
    EXPECT_EQ(Process(c.Mail), c.Skipped ? TSaveStatus::ssSkipped : TSaveStatus::ssSaved);
    // The stored row is one message; a mail that is not skipped makes it two. Checking the folder
    // as well as the status shows that the status tells the truth.
    EXPECT_EQ(Store->MessagesOf(Inbox).size(), c.Skipped ? 1 : 2);
    EXPECT_EQ(Target.Log().Saved(), c.Skipped ? 0 : 1);
    EXPECT_EQ(Target.Log().Skipped(), c.Skipped ? 1 : 0);
    EXPECT_EQ(Target.Log().ErrorsCount(), 0) << Errors(Target.Log()).join(u" | "_s).toStdString();
}

// The pair that matches in full. The row has the bare address and the mail has a display name too,
// so the match also shows that the name is not compared. Most cases below start from this pair and
// change one side.
const TRow kFullRow{u"ann@example.com"_s, u"Plans"_s, u"<p1@example.com>"_s, kNoon};
const TMail kFullMail{u"Ann <ann@example.com>"_s, u"Plans"_s, u"<p1@example.com>"_s, kNoon};

// Sender, subject, Message-ID and second must all agree for a skip; a missing or empty value
// agrees with an empty one but not with a text. On the time: kNoon + 900 and kNoon + 100 both lie
// in second 1700000000 and match, while kNoon + 999 and kNoon + 1000 are one millisecond apart but
// in two different seconds and do not.
INSTANTIATE_TEST_SUITE_P(
    Rules, MapiTargetDuplicates,
    ::testing::Values(
        TDuplicateCase{"AllEqual", kFullRow, kFullMail, true},
        TDuplicateCase{
            "OtherSender", kFullRow, {u"bob@example.com"_s, u"Plans"_s, u"<p1@example.com>"_s, kNoon}, false},
        TDuplicateCase{
            "SubjectCaseDiffers", kFullRow, {kFullMail.From, u"plans"_s, kFullMail.MessageId, kNoon}, false},
        TDuplicateCase{
            "OtherMessageId", kFullRow, {kFullMail.From, u"Plans"_s, u"<p2@example.com>"_s, kNoon}, false},
        // The model may keep a Message-ID without its brackets; the store has them.
        TDuplicateCase{"MessageIdWithoutBrackets",
                       kFullRow,
                       {kFullMail.From, u"Plans"_s, u"p1@example.com"_s, kNoon},
                       true},
        TDuplicateCase{"NullColumnsMatchEmptyValuesAtTheSameSecond",
                       {std::nullopt, std::nullopt, std::nullopt, kNoon},
                       {QString(), QString(), QString(), kNoon},
                       true},
        TDuplicateCase{"NullColumnsButAnotherSecond",
                       {std::nullopt, std::nullopt, std::nullopt, kNoon},
                       {QString(), QString(), QString(), kNoon + 1000},
                       false},
        TDuplicateCase{"NullSubjectDoesNotMatchASubject",
                       {kFullRow.From, std::nullopt, kFullRow.MessageId, kNoon},
                       kFullMail,
                       false},
        TDuplicateCase{"EmptySubjectMatchesAnEmptySubject",
                       {kFullRow.From, u""_s, kFullRow.MessageId, kNoon},
                       {kFullMail.From, QString(), kFullMail.MessageId, kNoon},
                       true},
        TDuplicateCase{"EmptySubjectDoesNotMatchASubject",
                       {kFullRow.From, u""_s, kFullRow.MessageId, kNoon},
                       kFullMail,
                       false},
        // Whole seconds decide, not the milliseconds a day fraction would carry.
        TDuplicateCase{"SameSecondOtherMilliseconds",
                       {kFullRow.From, u"Plans"_s, kFullRow.MessageId, kNoon + 900},
                       {kFullMail.From, u"Plans"_s, kFullMail.MessageId, kNoon + 100},
                       true},
        TDuplicateCase{"NextSecondByOneMillisecond",
                       {kFullRow.From, u"Plans"_s, kFullRow.MessageId, kNoon + 999},
                       {kFullMail.From, u"Plans"_s, kFullMail.MessageId, kNoon + 1000},
                       false},
        TDuplicateCase{"NoDateOnEitherSide",
                       {kFullRow.From, u"Plans"_s, kFullRow.MessageId, std::nullopt},
                       {kFullMail.From, u"Plans"_s, kFullMail.MessageId, 0},
                       true},
        TDuplicateCase{"NoDateInTheFolderOnly",
                       {kFullRow.From, u"Plans"_s, kFullRow.MessageId, std::nullopt},
                       kFullMail,
                       false}),
    [](const ::testing::TestParamInfo<TDuplicateCase> &info) { return std::string(info.param.Name); });

TEST_F(MapiTargetTest, SourceFoldersAreRebuiltWithExactCaseBelowTheRoot)
{
    // Made after Inbox, so a search that ignores case could find either of them; the lists below
    // show which one was taken.
    const quint32 lower = Store->AddFolder(Store->Top, u"inbox"_s);
    Target.InitializeFolder(SourceFolder({u"Inbox"_s, u"Work"_s}));
    ASSERT_TRUE(Target.FolderReady()) << Target.FolderError().toStdString();
    EXPECT_EQ(Process(kFullMail), TSaveStatus::ssSaved);
    // "inbox" is not "Inbox": the existing "Inbox" is used, "inbox" stays untouched.
    EXPECT_EQ(Store->SubFolderNames(Store->Top), (QStringList{u"Deleted Items"_s, u"Inbox"_s, u"inbox"_s}));
    EXPECT_TRUE(Store->SubFolderNames(lower).isEmpty());
    const quint32 work = Store->Child(Inbox, u"Work"_s);
    ASSERT_NE(work, 0u);
    EXPECT_EQ(Store->Subjects(work), QStringList{u"Plans"_s});
    // The current folder is the last one of the path, the folder that receives the messages, not
    // the root.
    EXPECT_EQ(Target.CurrentFolder.EntryIdW, MapiEntryIdToText(Store->Id(work)));

    // Without the right-cased folder, a second one is made beside the lower-case one; opening
    // the same source folder again reuses what was made.
    auto other = std::make_shared<TWritableStore>();
    const quint32 lowerOnly = other->AddFolder(other->Top, u"inbox"_s);
    // The root entry id was taken from the first store but holds here too: both stores have the
    // default record key, and Top is the second node in each, so its id is 0x42 in both. No new
    // InitializeExtractProcess is needed for the switch.
    Target.Store = other;
    for (int run = 0; run < 2; ++run) {
        Target.InitializeFolder(SourceFolder({u"Inbox"_s, u"Work"_s}));
        ASSERT_TRUE(Target.FolderReady()) << Target.FolderError().toStdString();
    }
    // The new Inbox stands after the lower-case one in order of creation. A second pass that
    // failed to find it would show as a third folder here or as a second Work below.
    EXPECT_EQ(other->SubFolderNames(other->Top), (QStringList{u"Deleted Items"_s, u"inbox"_s, u"Inbox"_s}));
    EXPECT_TRUE(other->SubFolderNames(lowerOnly).isEmpty());
    EXPECT_EQ(other->SubFolderNames(other->Child(other->Top, u"Inbox"_s)), QStringList{u"Work"_s});
    EXPECT_EQ(Target.Log().ErrorsCount(), 0) << Errors(Target.Log()).join(u" | "_s).toStdString();
}

TEST_F(MapiTargetTest, TheRootIsFoundByEntryIdOrByPathAndNoSubFoldersWritesIntoIt)
{
    const quint32 archive = Store->AddFolder(Inbox, u"Archive"_s);
    struct Case
    {
        const char *Name;
        QString EntryId;
        QString Path;
    };
    // Both fields are written in each round, so the entry id of the first case cannot answer for
    // the path cases. Paths start below the top of the folders, not at the store's root: Inbox is
    // a child of Top.
    for (const Case &c : {Case{"by entry id", MapiEntryIdToText(Store->Id(archive)), QString()},
                          Case{"by path with the store's name", QString(), u"Memory\\Inbox\\Archive"_s},
                          Case{"by path without it", QString(), u"\\Inbox\\Archive"_s}}) {
        SCOPED_TRACE(c.Name);
        Target.SubFolderStructure = TSFSubFolderStructure::sfsDontCreateSubFolders;
        Target.TargetRootFolder.EntryIdW = c.EntryId;
        Target.TargetRootFolder.FolderPath = c.Path;
        // A source path that exists nowhere in the store: if the target followed it, Elsewhere
        // would turn up inside Archive.
        Target.InitializeFolder(SourceFolder({u"Elsewhere"_s, u"Deep"_s}));
        ASSERT_TRUE(Target.FolderReady()) << Target.FolderError().toStdString();
        EXPECT_EQ(Target.CurrentFolder.EntryIdW, MapiEntryIdToText(Store->Id(archive)));
    }
    // Goes into the folder opened by the last round of the loop.
    EXPECT_EQ(Process(kFullMail), TSaveStatus::ssSaved);
    EXPECT_EQ(Store->Subjects(archive), QStringList{u"Plans"_s});
    EXPECT_TRUE(Store->SubFolderNames(archive).isEmpty());
}

TEST_F(MapiTargetTest, ExtraCopiesGoToDeletedItemsWhenAsked)
{
    struct Case
    {
        const char *Name;
        bool DeleteDuplicated;
        bool WithDeletedItems;
        // Counts copies of the one duplicated message; the unrelated message in the same folder is
        // added separately in the check below.
        int LeftInInbox; // of the three copies
        int Moved;
        int Errors;
    };
    for (const Case &c :
         {Case{"moved", true, true, 1, 2, 0}, Case{"kept when not asked", false, true, 3, 0, 0},
          Case{"no Deleted Items folder", true, false, 3, 0, 2}}) {
        SCOPED_TRACE(c.Name);
        // A new store for each case, since the moves of one would spoil the counts of the next.
        // The fixture's own Target still points at the first store and takes no part.
        Store = std::make_shared<TWritableStore>(c.WithDeletedItems);
        Inbox = Store->AddFolder(Store->Top, u"Inbox"_s);
        QList<quint32> copies;
        for (int i = 0; i < 3; ++i)
            copies << Store->AddMessage(Inbox, RowProps(kFullRow));
        // Same sender and same second, but another subject and Message-ID. It must stay where it
        // is, which accounts for the 1 added to LeftInInbox.
        Store->AddMessage(Inbox, RowProps({kFullRow.From, u"Other"_s, u"<o@example.com>"_s, kNoon}));
        TMemoryTarget target;
        target.Store = Store;
        target.ProfileFile = m_home.Path() + u"/profiles.json"_s;
        target.DeleteDuplicatedMessages = c.DeleteDuplicated;
        target.TargetRootFolder.EntryIdW = MapiEntryIdToText(Store->Id(Store->Top));
        target.InitializeExtractProcess(m_tree);
        target.InitializeFolder(SourceFolder({u"Inbox"_s}));
        ASSERT_TRUE(target.FolderReady()) << target.FolderError().toStdString();

        TLumMailMessage message;
        Fill(message, kFullMail);
        // The second time the moved copies are gone: nothing more to move, nothing fails.
        for (int round = 0; round < 2; ++round) {
            // The mail matches the first copy and is skipped in both rounds. When asked to, the
            // target moves the second and third copy in the first round and keeps the first.
            target.ProcessMessage(message);
            EXPECT_EQ(target.LastSaveStatus, TSaveStatus::ssSkipped);
        }
        EXPECT_EQ(target.Log().Skipped(), 2);
        EXPECT_EQ(target.Log().Saved(), 0);
        const QStringList errors = Errors(target.Log());
        ASSERT_EQ(errors.size(), c.Errors) << errors.join(u" | "_s).toStdString();
        // Without a Deleted Items folder the copies stay in the Inbox and the reason is logged;
        // the mail itself still counts as skipped, not as failed.
        for (const QString &error : errors)
            EXPECT_TRUE(error.startsWith(u"There is no \"Deleted Items\" folder"_s)) << error.toStdString();

        const QList<quint32> left = Store->MessagesOf(Inbox);
        EXPECT_EQ(left.size(), c.LeftInInbox + 1);
        EXPECT_EQ(left.first(), copies.first()) << "the first copy stays";
        if (c.WithDeletedItems) {
            // Looked up only when the folder was made, as Deleted is 0 otherwise. In the case that
            // does not ask for moving, the list is empty and the loop does nothing.
            const QList<quint32> moved = Store->MessagesOf(Store->Deleted);
            ASSERT_EQ(moved.size(), c.Moved);
            for (quint32 nid : moved) {
                const TLumMapiPropBag &p = Store->Message(nid).Props;
                EXPECT_EQ(p.Text(Mapi::PR_SUBJECT), u"Plans"_s);
                EXPECT_EQ(p.Text(Mapi::PR_INTERNET_MESSAGE_ID), u"<p1@example.com>"_s);
                EXPECT_EQ(p.Text(Mapi::PR_MESSAGE_CLASS), u"IPM.Note"_s);
                // AddMessage wrote no entry id, so this property comes from the move and must name
                // the node the message has now, in Deleted Items.
                EXPECT_EQ(p.Bytes(Mapi::PR_ENTRYID), Store->Id(nid));
            }
        }
    }
}

TEST_F(MapiTargetTest, ARerunWritesNothingWhileMessagesOfTheRunAreNotCountedAsPresent)
{
    // Chosen for the hard spots of the comparison: a complete mail, one without Message-ID, one
    // with no values at all, and one whose id lacks brackets and whose time has 123 ms. What the
    // target writes for each must be recognised when it is read back.
    const QList<TMail> mails{kFullMail,
                             {u"bob@example.com"_s, u"No id"_s, QString(), kNoon + 5000},
                             {QString(), QString(), QString(), 0},
                             {u"Carl <carl@example.com>"_s, u"Late"_s, u"c1@example.com"_s, kNoon + 123}};
    Target.InitializeFolder(SourceFolder({u"Inbox"_s}));
    ASSERT_TRUE(Target.FolderReady());
    for (const TMail &mail : mails)
        EXPECT_EQ(Process(mail), TSaveStatus::ssSaved);
    // Only what the folder held when it opened counts: the same message again is written again.
    EXPECT_EQ(Process(kFullMail), TSaveStatus::ssSaved);
    Target.FinalizeExtractProcess();
    // Four mails, plus the complete one a second time.
    EXPECT_EQ(Store->MessagesOf(Inbox).size(), 5);

    // Run again with a fresh target: everything is skipped.
    TMemoryTarget again;
    again.Store = Store;
    again.ProfileFile = Target.ProfileFile;
    again.TargetRootFolder.Assign(Target.TargetRootFolder);
    again.InitializeExtractProcess(m_tree);
    again.InitializeFolder(SourceFolder({u"Inbox"_s}));
    ASSERT_TRUE(again.FolderReady());
    // Set to 0 after the folder was opened, so the count covers the processing of the messages
    // alone.
    Store->Writes = 0;
    for (const TMail &mail : mails) {
        TLumMailMessage message;
        Fill(message, mail);
        again.ProcessMessage(message);
        EXPECT_EQ(again.LastSaveStatus, TSaveStatus::ssSkipped) << mail.Subject.toStdString();
    }
    EXPECT_EQ(Store->Writes, 0);
    EXPECT_EQ(again.Log().Skipped(), 4);
    EXPECT_EQ(again.Log().ErrorsCount(), 0) << Errors(again.Log()).join(u" | "_s).toStdString();

    // The source can skip them before loading: the folder's ids are those of the messages.
    for (const TMail &mail : mails) {
        // Mails without a Message-ID are left out of this check; their entries are still part of
        // the total below.
        if (mail.MessageId.isEmpty())
            continue;
        TLumMailMessage message;
        Fill(message, mail);
        EXPECT_TRUE(again.TargetUniqueIds.contains(message.Headers.UniqueId()))
            << message.Headers.UniqueId().toStdString() << " in "
            << again.TargetUniqueIds.join(u' ').toStdString();
    }
    // One entry for each of the five messages in the folder. The list is not cut down to distinct
    // ids: the mail that was written twice is in it twice.
    EXPECT_EQ(again.TargetUniqueIds.size(), 5);
}

TEST_F(MapiTargetTest, AFolderThatCannotBeOpenedGetsErrorRecordsAndNothingIsWritten)
{
    // Its record key differs from that of Store, so its entry ids belong to another store although
    // the node numbers are the same.
    auto foreign = std::make_shared<TWritableStore>(true, '\x11');
    struct Case
    {
        const char *Name;
        // Runs after one folder was opened well and before the failing one, and may change the
        // target or the store.
        std::function<void(TMemoryTarget &)> Break;
        QString Reason; // the start of the folder's error description
    };
    // Each case breaks a different step on the way to the destination. The id 0x7FE2 has the
    // folder type in its low bits but is node 1023, far beyond the few made here, so it is well
    // formed and yet leads to no folder.
    const QList<Case> cases{
        {"no store", [](TMemoryTarget &t) { t.Store.reset(); }, u"No message store"_s},
        {"root entry id of no folder",
         [&](TMemoryTarget &t) { t.TargetRootFolder.EntryIdW = MapiEntryIdToText(Store->Id(0x7FE2)); },
         u"The store \"Memory\" has no folder"_s},
        {"root path missing",
         [](TMemoryTarget &t) {
             // The entry id has to go, so that the path decides. The store's name at its start is
             // taken off, and so the reason names Nowhere alone.
             t.TargetRootFolder.EntryIdW.clear();
             t.TargetRootFolder.FolderPath = u"Memory\\Nowhere"_s;
         },
         u"No folder //Nowhere"_s},
        {"source folder id of another store",
         [](TMemoryTarget &t) { t.SubFolderStructure = TSFSubFolderStructure::sfsCreateFromAddressPart; },
         u"The entry id"_s},
        {"folder cannot be made", [&](TMemoryTarget &) { Store->FailingWrite = u"CreateFolderNode"_s; },
         u"The disk is full."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The store is shared by the cases, so a failing call set by one must be cleared before
        // the next opens its good folder.
        Store->FailingWrite.clear();
        TMemoryTarget target;
        target.Store = Store;
        target.ProfileFile = Target.ProfileFile;
        target.TargetRootFolder.EntryIdW = MapiEntryIdToText(Store->Id(Store->Top));
        target.InitializeExtractProcess(m_tree);
        // A good folder first: the failed one must not write into its destination.
        target.InitializeFolder(SourceFolder({u"Inbox"_s}));
        ASSERT_TRUE(target.FolderReady());
        c.Break(target);
        TLumFolderInfo failing = SourceFolder({u"Lost"_s});
        // Set in all cases, but it matters just for the one that builds the folder from the
        // source's entry id. The others go by folder names and fail for their own reason.
        failing.EntryIdW = MapiEntryIdToText(foreign->Id(foreign->Top));
        Store->Writes = 0;
        target.InitializeFolder(failing);
        EXPECT_FALSE(target.FolderReady());
        EXPECT_TRUE(target.TargetUniqueIds.isEmpty());
        for (const TMail &mail : {kFullMail, TMail{u"bob@example.com"_s, u"Two"_s, QString(), kNoon}}) {
            TLumMailMessage message;
            Fill(message, mail);
            target.ProcessMessage(message);
            EXPECT_EQ(target.LastSaveStatus, TSaveStatus::ssError);
        }
        target.FinalizeExtractProcess();
        // A refused CreateFolderNode is not counted, so 0 holds for the last case as well.
        EXPECT_EQ(Store->Writes, 0);
        EXPECT_TRUE(Store->MessagesOf(Inbox).isEmpty());
        EXPECT_EQ(target.Log().Saved(), 0);
        const TLumActionLog &log = target.Log();
        // One record for the folder when it fails to open, then one for each of the two messages.
        // The message records repeat the folder's reason, so a reader of the log need not search
        // for it.
        ASSERT_EQ(log.ErrorsCount(), 3) << Errors(log).join(u" | "_s).toStdString();
        EXPECT_EQ(log.GetError(0)->Error, u"Couldn't open destination folder"_s);
        EXPECT_TRUE(log.GetError(0)->Description.startsWith(c.Reason))
            << log.GetError(0)->Description.toStdString();
        EXPECT_EQ(log.GetError(0)->FolderName, u"Lost"_s);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(log.GetError(i)->Error, u"Couldn't open destination folder"_s);
            EXPECT_EQ(log.GetError(i)->Description, log.GetError(0)->Description);
        }
        EXPECT_EQ(log.GetError(1)->Subject, u"Plans"_s);
        EXPECT_EQ(log.GetError(2)->From, u"bob@example.com"_s);
    }
}

TEST_F(MapiTargetTest, AFailingStoreWriteIsAnErrorRecordAndLeavesNoHalfMessage)
{
    Target.InitializeFolder(SourceFolder({u"Inbox"_s}));
    ASSERT_TRUE(Target.FolderReady());
    // The two calls fail at different points. When SaveMessageNode fails, the message is already
    // in the folder, so the empty Inbox below means that the target took it out again.
    for (const QString &call : {u"CreateMessageNode"_s, u"SaveMessageNode"_s}) {
        SCOPED_TRACE(call.toStdString());
        Store->FailingWrite = call;
        EXPECT_EQ(Process(kFullMail), TSaveStatus::ssError);
        EXPECT_TRUE(Store->MessagesOf(Inbox).isEmpty());
    }
    Store->FailingWrite.clear();
    // The same mail goes through once the store works: the two failed tries have left nothing
    // behind that would make it a duplicate.
    EXPECT_EQ(Process(kFullMail), TSaveStatus::ssSaved);
    EXPECT_EQ(Store->Subjects(Inbox), QStringList{u"Plans"_s});
    EXPECT_EQ(Target.Log().Saved(), 1);
    const QStringList errors = Errors(Target.Log());
    // The error text ends in a full stop and Errors() adds the colon, hence the odd ".:" in the
    // expected text.
    EXPECT_EQ(errors, (QStringList(2, u"Couldn't save message.: The disk is full."_s)));
    EXPECT_EQ(Target.Log().GetError(0)->Subject, u"Plans"_s);
}

TEST(MapiTargetKinds, TheThreeKindsKeepTheirSavedKeysInOrder)
{
    // The order counts, as the lists are compared entry by entry. The Exchange kind appends its
    // two keys after these instead of sorting them in.
    const QStringList baseKeys{
        u"DeleteDuplicatedMessages"_s, u"IncludeImagesInTarget"_s, u"Password"_s, u"ProfileName"_s,
        u"SubFolderStructure"_s,       u"TargetRootFolder"_s};
    struct Case
    {
        TSourceTargetItem Kind;
        QStringList Keys;
    };
    for (const Case &c : {Case{TSourceTargetItem::stiMailTarOutlook, baseKeys},
                          Case{TSourceTargetItem::stiMailTarOutlookMapi, baseKeys},
                          Case{TSourceTargetItem::stiMailTarExchange,
                               baseKeys + QStringList{u"AdminPrivilege"_s, u"MailboxDN"_s}}}) {
        SCOPED_TRACE(int(c.Kind));
        // Owns the object; target below is a plain pointer into it and must not outlive it.
        auto made = CreateNewAction(c.Kind);
        auto *target = dynamic_cast<TLumTargetMailMAPIBase *>(made.get());
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->SubFolderStructure, TSFSubFolderStructure::sfsLikeEmailSourceFolders);
        // The two casts tell the kinds apart: the MAPI kind is also a TLumTargetMailOutlook, the
        // Exchange kind is neither.
        EXPECT_EQ(c.Kind == TSourceTargetItem::stiMailTarOutlookMapi,
                  dynamic_cast<TLumTargetMailOutlookMapi *>(target) != nullptr);
        EXPECT_EQ(c.Kind != TSourceTargetItem::stiMailTarExchange,
                  dynamic_cast<TLumTargetMailOutlook *>(target) != nullptr);

        QStringList keys;
        for (const TLumPropRef &ref : CollectProperties(*target)) {
            // The properties of the root folder share one first part, TargetRootFolder, and are
            // folded into a single key. Just neighbours are folded, so a key that came back
            // further on would be listed twice and fail the comparison.
            const QString key = ref.Path.section(u'.', 0, 0);
            if (keys.isEmpty() || keys.last() != key)
                keys << key;
        }
        // The child list is saved after every published key.
        keys.removeAll(u"ChildActions"_s);
        // Keys in front of this one are not those of the lists above and are cut off. The check
        // that it was found guards mid() against a start of -1.
        const qsizetype first = keys.indexOf(u"DeleteDuplicatedMessages"_s);
        ASSERT_GE(first, 0);
        EXPECT_EQ(keys.mid(first), c.Keys);

        // Values that a newly made target would not have by chance, so a field lost on the way
        // shows up below.
        target->DeleteDuplicatedMessages = true;
        target->IncludeImagesInTarget = true;
        target->Password = u"s3cret"_s;
        target->ProfileName = u"Work"_s;
        target->SubFolderStructure = TSFSubFolderStructure::sfsDontCreateSubFolders;
        target->TargetRootFolder.SetFolderName(u"Archive"_s);
        target->TargetRootFolder.EntryIdW = u"00AB"_s;
        target->TargetRootFolder.MsgStoreEntryIdW = u"00CD"_s;
        target->TargetRootFolder.MsgStoreName = u"Personal"_s;
        target->TargetRootFolder.FolderPath = u"Personal\\Archive"_s;
        if (auto *exchange = dynamic_cast<TLumTargetMailExchange *>(target)) {
            exchange->AdminPrivilege = true;
            exchange->MailboxDN = u"/o=Example/cn=ann"_s;
        }
        QByteArray saved;
        target->SaveToStream(saved);
        EXPECT_FALSE(saved.contains("s3cret")) << "the password is saved protected";

        auto back = CreateNewAction(c.Kind);
        ASSERT_TRUE(back->LoadFromStream(saved));
        // Loading and Assign are tested in one go: the values have to pass from the stream into
        // back and from there into a third object.
        auto copy = CreateNewAction(c.Kind);
        copy->Assign(*back);
        // A cast to a reference raises std::bad_cast when the type is wrong, so no test for null
        // is needed.
        const auto &loaded = dynamic_cast<const TLumTargetMailMAPIBase &>(*copy);
        EXPECT_TRUE(loaded.DeleteDuplicatedMessages);
        EXPECT_TRUE(loaded.IncludeImagesInTarget);
        EXPECT_EQ(loaded.Password, u"s3cret"_s);
        EXPECT_EQ(loaded.ProfileName, u"Work"_s);
        EXPECT_EQ(loaded.SubFolderStructure, TSFSubFolderStructure::sfsDontCreateSubFolders);
        EXPECT_EQ(loaded.TargetRootFolder.GetFolderName(), u"Archive"_s);
        EXPECT_EQ(loaded.TargetRootFolder.EntryIdW, u"00AB"_s);
        EXPECT_EQ(loaded.TargetRootFolder.MsgStoreEntryIdW, u"00CD"_s);
        EXPECT_EQ(loaded.TargetRootFolder.MsgStoreName, u"Personal"_s);
        if (const auto *exchange = dynamic_cast<const TLumTargetMailExchange *>(&loaded)) {
            EXPECT_TRUE(exchange->AdminPrivilege);
            EXPECT_EQ(exchange->MailboxDN, u"/o=Example/cn=ann"_s);
        }
    }
}

TEST_F(MapiTargetTest, AnExchangeRunGivesAnErrorRecordForEveryMessage)
{
    auto made = CreateNewAction(TSourceTargetItem::stiMailTarExchange);
    auto &exchange = dynamic_cast<TLumTargetMailExchange &>(*made);
    exchange.MailboxDN = u"/o=Example/cn=ann"_s;
    exchange.InitializeExtractProcess(m_tree);
    EXPECT_FALSE(exchange.SearchMessageStoreByName(u"Ann"_s));
    // Two folders with one message each, to tell records per folder from records per message.
    for (const QString &folder : {u"Inbox"_s, u"Sent"_s}) {
        exchange.InitializeFolder(SourceFolder({folder}));
        EXPECT_FALSE(exchange.FolderReady());
        TLumMailMessage message;
        Fill(message, kFullMail);
        exchange.ProcessMessage(message);
        EXPECT_EQ(exchange.LastSaveStatus, TSaveStatus::ssError);
    }
    exchange.FinalizeExtractProcess();
    EXPECT_EQ(exchange.Log().Saved(), 0);
    const TLumActionLog &log = exchange.Log();
    // The reason once for the run, then one record per message.
    ASSERT_EQ(log.ErrorsCount(), 3) << Errors(log).join(u" | "_s).toStdString();
    EXPECT_EQ(log.GetError(0)->Error, TLumSourceMailExchange::NoExchangeText());
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(log.GetError(i)->Error, u"Couldn't open destination folder"_s);
        EXPECT_EQ(log.GetError(i)->Description, TLumSourceMailExchange::NoExchangeText());
        EXPECT_EQ(log.GetError(i)->Subject, u"Plans"_s);
    }
}

TEST_F(MapiTargetTest, TheProfilesStoresAreFoundByNameAndOthersWriteNothing)
{
    // A PST store of the profile, found by its display name in another letter case.
    const QString pst = m_home.Path() + u"/mine.pst"_s;
    // Works on a copy, because the target writes into the file and other tests may read the
    // fixture.
    ASSERT_TRUE(QFile::copy(LumTest::FixturePath(u"pst/msgInMsg.pst"_s), pst));
    // QFile::copy takes over the permissions of the source, so a copy of a write-protected fixture
    // could not be written to.
    QFile::setPermissions(pst, QFile::ReadOwner | QFile::WriteOwner);
    {
        // The block ends the session before a target opens the same profile file.
        TLumMapiSession session(Target.ProfileFile);
        session.Logon(QString(), false);
        session.AddPstFile(pst, u"Mine"_s);
    }
    {
        // The plain Outlook target, not TMemoryTarget, so the store is really looked up in the
        // profile. The block destroys the target before the file is opened again below.
        auto made = CreateNewAction(TSourceTargetItem::stiMailTarOutlook);
        auto &target = dynamic_cast<TLumTargetMailOutlook &>(*made);
        target.ProfileFile = Target.ProfileFile;
        target.TargetRootFolder.MsgStoreName = u"MINE"_s;
        target.InitializeExtractProcess(m_tree);
        target.InitializeFolder(SourceFolder({u"Fresh"_s}));
        ASSERT_TRUE(target.FolderReady()) << target.FolderError().toStdString();
        TLumMailMessage message;
        Fill(message, kFullMail);
        target.ProcessMessage(message);
        EXPECT_EQ(target.LastSaveStatus, TSaveStatus::ssSaved);
        target.FinalizeExtractProcess();
        EXPECT_EQ(target.Log().ErrorsCount(), 0) << Errors(target.Log()).join(u" | "_s).toStdString();
    }
    // The file holds the new folder and message, and what it held before.
    std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
    std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
    // The message that the file had at the top from the start; the new one went into Fresh and not
    // here.
    EXPECT_EQ(top->MessageCount(), 1);
    // The checks on the rows stand inside the loop and would be passed over in silence if the
    // folder were not there; the flag turns that into a failure.
    bool fresh = false;
    for (auto &sub : top->OpenSubFolders()) {
        if (sub->DisplayName() != u"Fresh"_s)
            continue;
        fresh = true;
        TLumMapiTable rows = sub->ContentsTable();
        ASSERT_EQ(rows.RowCount(), 1);
        EXPECT_EQ(rows.Row().Text(Mapi::PR_SUBJECT), u"Plans"_s);
    }
    EXPECT_TRUE(fresh);

    // Taken after the good run, so any byte changed by the two failing runs shows.
    const QByteArray before = LumTest::ReadFileBytes(pst);
    struct Case
    {
        const char *Name;
        QString ProfileName;
        QString StoreName;
        // Left empty for the case that fails at the log-on, where the checks below follow another
        // pattern.
        QString Reason;
    };
    for (const Case &c :
         {Case{"no such name", QString(), u"Theirs"_s, u"No message store to write to was found."_s},
          Case{"unknown profile", u"Nobody"_s, QString(), QString()}}) {
        SCOPED_TRACE(c.Name);
        auto made = CreateNewAction(TSourceTargetItem::stiMailTarOutlook);
        auto &target = dynamic_cast<TLumTargetMailOutlook &>(*made);
        target.ProfileFile = Target.ProfileFile;
        target.ProfileName = c.ProfileName;
        target.TargetRootFolder.MsgStoreName = c.StoreName;
        target.InitializeExtractProcess(m_tree);
        target.InitializeFolder(SourceFolder({u"Fresh"_s}));
        EXPECT_FALSE(target.FolderReady());
        TLumMailMessage message;
        Fill(message, kFullMail);
        target.ProcessMessage(message);
        EXPECT_EQ(target.LastSaveStatus, TSaveStatus::ssError);
        const TLumActionLog &log = target.Log();
        // One record for the cause and one for the message, whichever step failed.
        ASSERT_EQ(log.ErrorsCount(), 2) << Errors(log).join(u" | "_s).toStdString();
        EXPECT_EQ(log.GetError(1)->Error, u"Couldn't open destination folder"_s);
        EXPECT_EQ(log.GetError(1)->Subject, u"Plans"_s);
        if (c.Reason.isEmpty()) {
            // The failed log-on is the run's record; the message names it.
            EXPECT_TRUE(log.GetError(0)->Error.startsWith(u"Failed to logon: "_s))
                << log.GetError(0)->Error.toStdString();
            // The log-on failure keeps its text in Error, so the message's Description repeats
            // that field and not the Description of the first record.
            EXPECT_EQ(log.GetError(1)->Description, log.GetError(0)->Error);
        } else {
            EXPECT_EQ(log.GetError(0)->Error, u"Couldn't open destination folder"_s);
            EXPECT_TRUE(log.GetError(0)->Description.endsWith(c.Reason))
                << log.GetError(0)->Description.toStdString();
            EXPECT_EQ(log.GetError(1)->Description, log.GetError(0)->Description);
        }
    }
    // Compares the whole file, not just its folders: a failed run must not even touch its header.
    EXPECT_EQ(LumTest::ReadFileBytes(pst), before);
}

} // namespace
