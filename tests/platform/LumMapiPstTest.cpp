/*
 * Checks the reading of PST files by setting TLumMapiStore beside other sources: readpst's listing
 * of the same file, the entry ids a store keeps in its own properties, and a second store opened
 * on the same file. The parameterized sample tests run once for each file in kSamples and open it
 * read-only. The damage tests write an altered copy of one sample and accept either a store or an
 * EMapiError, so a crash is what fails them. The last test writes its own file, lets the writing
 * store go, and then compares a store that walks a table with one that opens the same messages
 * directly.
 */
#include "LumMapi.h"
#include "LumPstCheck.h"
#include "LumTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace Lum;
using LumTest::CollectFolders;
using LumTest::ExpectSameMessage;
using LumTest::ReadpstView;

namespace {

// Each name must give a distinct test name once it is cut at the first dot and its spaces are
// replaced. The tests below also expect exactly one message directly in the IPM subtree of each
// file, and no Inbox.
const char *const kSamples[] = {"200 recipients.pst", "attachAndInline.pst", "msgInMsg.pst"};

QString SamplePath(const char *name)
{
    return LumTest::FixturePath(u"pst/"_s + QString::fromUtf8(name));
}

class LumMapiPstSampleTest : public ::testing::TestWithParam<const char *>
{
};

} // namespace

// The comparison runs both ways. A folder of ours that holds messages must be known to readpst,
// and each folder readpst lists must exist here with the same messages in the same order. Empty
// folders of ours may be absent from its view.
TEST_P(LumMapiPstSampleTest, FoldersAndMessagesAgreeWithReadpst)
{
    const QString pst = SamplePath(GetParam());
    const QJsonObject theirs = ReadpstView(pst);
    // An empty view would leave the second loop below with nothing to compare, and it would pass
    // without checking a message.
    ASSERT_FALSE(theirs.isEmpty());

    std::shared_ptr<TLumMapiStore> store = OpenPstStore(pst);
    QMap<QString, QList<TLumMapiMessageData>> ours;
    // The walk starts with an empty path, so the keys are paths relative to the subtree. They are
    // looked up by exact text in both loops and must be spelled as readpst's view spells them.
    CollectFolders(*store->OpenFolderByType(Mapi::fkIpmSubtree), QString(), ours);

    // readpst makes a folder only for folders that hold messages.
    for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
        if (!it.value().isEmpty()) {
            EXPECT_TRUE(theirs.contains(it.key())) << it.key().toStdString();
        }
    }
    for (auto it = theirs.constBegin(); it != theirs.constEnd(); ++it) {
        const QJsonArray messages = it.value().toArray();
        ASSERT_TRUE(ours.contains(it.key())) << it.key().toStdString();
        // value() returns a temporary list; binding it to a const reference keeps it alive until
        // the end of the loop body.
        const QList<TLumMapiMessageData> &mine = ours.value(it.key());
        // One counter indexes both lists below, so their sizes have to agree first. The label then
        // joins path and position: the second message of folder A is reported as A#1.
        ASSERT_EQ(mine.size(), messages.size()) << it.key().toStdString();
        for (qsizetype i = 0; i < mine.size(); ++i)
            ExpectSameMessage(mine.at(i), messages.at(i).toObject(),
                              QString(it.key() + u'#' + QString::number(i)).toStdString());
    }
}

// Reaches the same folder by its kind, by the entry id stored in the store's properties and by the
// rows of the root's hierarchy table, and demands that these ways agree.
TEST_P(LumMapiPstSampleTest, SpecialFoldersHaveTheEntryIdsTheStoreNames)
{
    std::shared_ptr<TLumMapiStore> store = OpenPstStore(SamplePath(GetParam()));
    const QByteArray recordKey = store->RecordKey();
    ASSERT_EQ(recordKey.size(), 16);

    // Pairs a folder kind with the store property that holds the entry id of that folder.
    const struct
    {
        int Kind;
        quint16 StoreProp;
    } kinds[] = {{Mapi::fkIpmSubtree, Mapi::PR_IPM_SUBTREE_ENTRYID},
                 {Mapi::fkDeletedItems, Mapi::PR_IPM_WASTEBASKET_ENTRYID}};
    for (const auto &k : kinds) {
        const QByteArray stored = store->Props().Bytes(k.StoreProp);
        // 24 bytes are 4 of flags, 16 of record key and 4 of node id. The slices left(4) and
        // mid(4, 16) further down rest on this layout.
        ASSERT_EQ(stored.size(), 24) << k.Kind;
        std::unique_ptr<TLumMapiFolder> folder = store->OpenFolderByType(k.Kind);
        EXPECT_EQ(folder->EntryId(), stored) << k.Kind;
        EXPECT_EQ(folder->FolderType(), k.Kind);
        // Opened by the store's own entry id, the same folder comes back.
        EXPECT_EQ(store->OpenFolder(stored)->DisplayName(), folder->DisplayName());
    }

    // Every folder the tree shows carries an entry id that opens it again, made of zero flags,
    // the store's record key and its node id.
    const QByteArray finder = store->Props().Bytes(Mapi::PR_FINDER_ENTRYID);
    // The finder folder is not in the table of kinds above, so it is recognised by meeting its id
    // among the root's direct children. The flag is OR-ed so that later rows do not clear it.
    bool finderSeen = false;
    TLumMapiTable top = store->RootFolder()->HierarchyTable();
    for (top.First(); !top.Eof(); top.Next()) {
        const QByteArray id = top.Row().Bytes(Mapi::PR_ENTRYID);
        EXPECT_EQ(id.left(4), QByteArray(4, '\0'));
        EXPECT_EQ(id.mid(4, 16), recordKey);
        // A row gives its id under two properties, and both must hold the same bytes, so a caller
        // may open the folder with either.
        EXPECT_EQ(top.Row().Bytes(Mapi::PR_LONGTERM_ENTRYID_FROM_TABLE), id);
        EXPECT_EQ(store->OpenFolder(id)->DisplayName(), top.Row().Text(Mapi::PR_DISPLAY_NAME));
        finderSeen = finderSeen || id == finder;
    }
    EXPECT_TRUE(finderSeen);

    // The samples have no Inbox: asking for one is an error, not a guess.
    EXPECT_THROW(store->OpenFolderByType(Mapi::fkInbox), EMapiError);
}

TEST_P(LumMapiPstSampleTest, ContentsRowsOpenTheirMessagesAndLeaveBodiesOut)
{
    std::shared_ptr<TLumMapiStore> store = OpenPstStore(SamplePath(GetParam()));
    std::unique_ptr<TLumMapiFolder> subtree = store->OpenFolderByType(Mapi::fkIpmSubtree);
    TLumMapiTable contents = subtree->ContentsTable();
    // A freshly fetched table already stands on its first row, which is why Row() is used here
    // without a call to First().
    ASSERT_EQ(contents.RowCount(), 1);
    const TLumMapiPropBag &row = contents.Row();
    // Read together with the Has check on the opened message below: the body is in the file, and
    // it is the row that leaves it out.
    EXPECT_FALSE(row.Has(Mapi::PR_BODY));
    std::unique_ptr<TLumMapiMessage> message = store->OpenMessage(row.Bytes(Mapi::PR_ENTRYID));
    EXPECT_EQ(message->Props().Text(Mapi::PR_SUBJECT), row.Text(Mapi::PR_SUBJECT));
    EXPECT_EQ(message->EntryId(), row.Bytes(Mapi::PR_ENTRYID));
    EXPECT_EQ(message->Props().Text(Mapi::PR_MESSAGE_CLASS), u"IPM.Note"_s);
    EXPECT_TRUE(message->Props().Has(Mapi::PR_BODY));
    // Folders are not messages, and entry ids of another store are refused.
    EXPECT_THROW(store->OpenMessage(subtree->EntryId()), EMapiError);
    QByteArray foreign = row.Bytes(Mapi::PR_ENTRYID);
    // Byte 4 is the first byte of the record key. Inverting it gives an id of another store whose
    // flags and node id are still those of a real message, so the refusal has to come from
    // comparing the key.
    foreign[4] = char(foreign[4] ^ 0xFF);
    EXPECT_THROW(store->OpenMessage(foreign), EMapiError);
}

TEST_P(LumMapiPstSampleTest, WritesAreRefusedAsReadOnly)
{
    std::shared_ptr<TLumMapiStore> store = OpenPstStore(SamplePath(GetParam()));
    std::unique_ptr<TLumMapiFolder> subtree = store->OpenFolderByType(Mapi::fkIpmSubtree);
    TLumMapiTable contents = subtree->ContentsTable();
    ASSERT_FALSE(contents.Eof());
    const QByteArray message = contents.Row().Bytes(Mapi::PR_ENTRYID);
    // Four ways to write, each as a callable so that one loop can check them alike. The captures
    // are references to locals of this test, which outlive the loop.
    const std::function<void()> writes[] = {
        [&] { subtree->CreateFolder(u"IPF.Note"_s, u"New"_s); },
        [&] { subtree->CreateMessage(u"IPM.Note"_s); },
        [&] { subtree->DeleteMessage(message); },
        [&] { subtree->OpenMessage(message)->SaveChanges(); },
    };
    for (const auto &write : writes) {
        try {
            write();
            // Reached when the write returned normally. The failure does not end the test, so the
            // remaining writes are still tried.
            ADD_FAILURE() << "a write to a read-only store succeeded";
        } catch (const EMapiError &e) {
            // The full text is compared because a bare EMapiError could also come from a wrong id
            // or a folder that did not open.
            EXPECT_EQ(e.Message(), u"The store \"%1\" is read-only."_s.arg(store->DisplayName()));
        }
    }
    EXPECT_TRUE(store->IsReadOnly());
}

// GoogleTest wants test names of letters, digits and underscores, so the file name is reduced:
// "200 recipients.pst" is cut at the dot to "200 recipients" and becomes "200_recipients".
INSTANTIATE_TEST_SUITE_P(Samples, LumMapiPstSampleTest, ::testing::ValuesIn(kSamples), [](const auto &info) {
    std::string name = info.param;
    name = name.substr(0, name.find('.'));
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

TEST(LumMapiPstTest, EmbeddedMessagesAndNamedPropertiesAreReadWhole)
{
    std::shared_ptr<TLumMapiStore> store = OpenPstStore(SamplePath("msgInMsg.pst"));
    // The folder is a temporary that is gone after this statement, while the table is used further
    // on; a table therefore has to work without the folder object it came from.
    TLumMapiTable contents = store->OpenFolderByType(Mapi::fkIpmSubtree)->ContentsTable();
    ASSERT_EQ(contents.RowCount(), 1);
    // Taken as a copy, since the message object it belongs to is destroyed at the end of this
    // statement.
    const TLumMapiMessageData outer = store->OpenMessage(contents.Row().Bytes(Mapi::PR_ENTRYID))->Data();

    // Named properties carry the names of the store's map: PidLidInternetAccountName.
    const quint16 account = outer.NamedId({Mapi::PSETID_Common(), false, 0x8580, {}});
    // Zero means that the name has no id in this message, and the text lookup below would then
    // prove nothing.
    ASSERT_NE(account, 0);
    EXPECT_EQ(outer.Props.Text(account), u"xmailuser@xmailserver.test"_s);

    const auto embedded = std::find_if(outer.Attachments.cbegin(), outer.Attachments.cend(),
                                       [](const TLumMapiAttachmentData &a) { return a.Embedded != nullptr; });
    // The iterator is dereferenced from here on, so a message without an embedded one must stop
    // the test now. The reference to the inner message stays valid as long as outer lives.
    ASSERT_NE(embedded, outer.Attachments.cend());
    EXPECT_EQ(embedded->Props.Int(Mapi::PR_ATTACH_METHOD), Mapi::ATTACH_EMBEDDED_MSG);
    const TLumMapiMessageData &inner = *embedded->Embedded;
    EXPECT_EQ(inner.Props.Text(Mapi::PR_SENDER_NAME), u"Microsoft Outlook"_s);
    ASSERT_EQ(inner.Recipients.size(), 1);
    EXPECT_EQ(inner.Recipients.at(0).Text(Mapi::PR_EMAIL_ADDRESS), u"xmailuser@xmailserver.test"_s);
    // The inner message is UTF-8 (PR_INTERNET_CPID 65001) and its code page is applied.
    EXPECT_EQ(inner.Props.CodePage, 65001);
    EXPECT_TRUE(inner.Attachments.isEmpty());
    // Beside the embedded message, the outer one carries a picture by value, with its bytes.
    ASSERT_EQ(outer.Attachments.size(), 2);
    const auto png = std::find_if(outer.Attachments.cbegin(), outer.Attachments.cend(),
                                  [](const TLumMapiAttachmentData &a) { return a.Embedded == nullptr; });
    EXPECT_EQ(png->Props.Int(Mapi::PR_ATTACH_METHOD), Mapi::ATTACH_BY_VALUE);
    EXPECT_TRUE(png->Props.Bytes(Mapi::PR_ATTACH_DATA_BIN).startsWith("\x89PNG"));
    // FILETIMEs stay exact to the 100-ns tick.
    EXPECT_EQ(outer.Props.FileTime(Mapi::PR_MESSAGE_DELIVERY_TIME), 132442066889400000LL);
}

namespace {

// One way to spoil the sample. Apply gets the whole file by value and returns the bytes to write.
// MustFailToOpen demands that opening throws; when it is false, a store that opens and one that is
// refused both pass, since the damage may lie where opening does not look.
struct TDamage
{
    const char *Name;
    std::function<QByteArray(QByteArray)> Apply;
    bool MustFailToOpen;
};

// Inverts up to count bytes starting at from and stops at the end of the data, so a range that
// runs past it is cut short. Inversion changes every byte it touches, for example 0x21 to 0xDE.
// Only the upper end is checked, so from must not be negative.
QByteArray Flip(QByteArray bytes, qsizetype from, qsizetype count)
{
    for (qsizetype i = from; i < from + count && i < bytes.size(); ++i)
        bytes[i] = char(~bytes[i]);
    return bytes;
}

// Reads everything the store lets through; errors are expected, a crash is the fault.
void ReadEverything(TLumMapiStore &store, TLumMapiFolder &folder, int depth)
{
    // Damaged links could make a folder its own descendant, and the recursion would not end by
    // itself. Starting from depth 0, folders down to level 32 are read.
    if (depth > 32)
        return;
    try {
        TLumMapiTable contents = folder.ContentsTable();
        for (contents.First(); !contents.Eof(); contents.Next()) {
            // An unreadable message costs just itself: the error is swallowed here and the loop
            // goes on with the next row.
            try {
                store.OpenMessage(contents.Row().Bytes(Mapi::PR_ENTRYID));
            } catch (const EMapiError &) {}
        }
        // Not reached when the contents table above failed, so that folder's sub-folders are
        // skipped with it. The recursive call swallows its own EMapiErrors, so a bad sub-folder
        // does not keep its siblings from being read.
        for (auto &sub : folder.OpenSubFolders())
            ReadEverything(store, *sub, depth + 1);
    } catch (const EMapiError &) {}
}

class LumMapiPstDamageTest : public ::testing::TestWithParam<TDamage>
{
};

} // namespace

TEST_P(LumMapiPstDamageTest, GivesAnErrorNeverACrash)
{
    const QByteArray original = LumTest::ReadFileBytes(SamplePath("msgInMsg.pst"));
    ASSERT_FALSE(original.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(u"damaged.pst"_s);
    LumTest::WriteFileBytes(path, GetParam().Apply(original));

    std::shared_ptr<TLumMapiStore> store;
    try {
        store = OpenPstStore(path);
    } catch (const EMapiError &e) {
        // When opening fails, the error has to name the file, whichever damage caused it.
        EXPECT_TRUE(e.Message().contains(path)) << e.Message().toStdString();
    }
    if (GetParam().MustFailToOpen) {
        // A throw from OpenPstStore leaves the pointer as it was initialised, so null here means
        // that opening was refused.
        EXPECT_EQ(store, nullptr);
        return;
    }
    // A null store is a pass at this point, because this kind of damage is allowed to prevent
    // opening.
    if (store) {
        try {
            // RootFolder() may throw before ReadEverything is entered, hence the try around it.
            // The temporary folder lives until the whole recursion has returned.
            ReadEverything(*store, *store->RootFolder(), 0);
        } catch (const EMapiError &) {}
    }
}

// Three cases must be refused outright: no bytes, the first 512 bytes alone, and the first four
// bytes inverted. The others may open. Offsets counted back from the end need a sample of at least
// 8192 bytes.
INSTANTIATE_TEST_SUITE_P(
    Damage, LumMapiPstDamageTest,
    ::testing::Values(
        TDamage{"Empty", [](QByteArray) { return QByteArray(); }, true},
        TDamage{"HeaderOnly", [](QByteArray b) { return b.left(512); }, true},
        TDamage{"CutAtAQuarter", [](QByteArray b) { return b.left(b.size() / 4); }, false},
        TDamage{"CutInTheMiddle", [](QByteArray b) { return b.left(b.size() / 2); }, false},
        TDamage{"CutShortOfTheEnd", [](QByteArray b) { return b.left(b.size() - 4096); }, false},
        TDamage{"MagicFlipped", [](QByteArray b) { return Flip(b, 0, 4); }, true},
        TDamage{"HeaderRootFlipped", [](QByteArray b) { return Flip(b, 0xB4, 64); }, false},
        TDamage{"FirstPagesFlipped", [](QByteArray b) { return Flip(b, 0x4400, 0x200); }, false},
        TDamage{"MiddleFlipped", [](QByteArray b) { return Flip(b, b.size() / 2, 4096); }, false},
        TDamage{"TailFlipped", [](QByteArray b) { return Flip(b, b.size() - 8192, 8192); }, false},
        TDamage{"EveryTenthByteFlipped",
                [](QByteArray b) {
                    // Leaves the first 600 bytes whole, so the magic at the start still matches
                    // and reading gets further in. After that offsets 600, 610, 620 and so on are
                    // inverted, which means that any run of ten bytes contains a damaged one.
                    for (qsizetype i = 600; i < b.size(); i += 10)
                        b[i] = char(~b[i]);
                    return b;
                },
                false}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST(LumMapiPstTest, AMissingFileOrOtherFileIsAnErrorNamingIt)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"missing.pst"_s);
    try {
        OpenPstStore(missing);
        ADD_FAILURE() << "opened a missing file";
    } catch (const EMapiError &e) {
        EXPECT_EQ(e.Message(), u"The PST file \"%1\" does not exist."_s.arg(missing));
    }
    const QString text = dir.filePath(u"text.pst"_s);
    // The file exists and is not empty, but its first bytes are not the PST magic, so it must be
    // refused for its content.
    LumTest::WriteFileBytes(text, QByteArray(4096, 'x'));
    EXPECT_THROW(OpenPstStore(text), EMapiError);
}

namespace {

// Compares two property bags by id, type and stored value. The id lists come first because the
// loop goes through the ids of alone: an extra property in ours shows up in that first comparison
// and nowhere else.
void ExpectSameBag(const TLumMapiPropBag &ours, const TLumMapiPropBag &alone, const std::string &where)
{
    EXPECT_EQ(ours.Ids(), alone.Ids()) << where;
    EXPECT_EQ(ours.CodePage, alone.CodePage) << where;
    for (quint16 id : alone.Ids()) {
        EXPECT_EQ(ours.TypeOf(id), alone.TypeOf(id)) << where << " property " << id;
        EXPECT_EQ(ours.Find(id)->Value, alone.Find(id)->Value) << where << " property " << id;
    }
}

// Compares two messages to any depth by calling itself for embedded ones. The label grows on the
// way, so a difference inside the second attachment of row 0 is reported under "row 0 attachment
// 1". A failed ASSERT leaves this call, not the test that made it.
void ExpectSameData(const TLumMapiMessageData &ours, const TLumMapiMessageData &alone, const std::string &where)
{
    ExpectSameBag(ours.Props, alone.Props, where);
    EXPECT_EQ(ours.NamedProps.keys(), alone.NamedProps.keys()) << where;
    ASSERT_EQ(ours.Recipients.size(), alone.Recipients.size()) << where;
    for (qsizetype i = 0; i < alone.Recipients.size(); ++i)
        ExpectSameBag(ours.Recipients.at(i), alone.Recipients.at(i), where + " recipient " + std::to_string(i));
    ASSERT_EQ(ours.Attachments.size(), alone.Attachments.size()) << where;
    for (qsizetype i = 0; i < alone.Attachments.size(); ++i) {
        const std::string at = where + " attachment " + std::to_string(i);
        ExpectSameBag(ours.Attachments.at(i).Props, alone.Attachments.at(i).Props, at);
        // Both sides must have an embedded message or both lack one. The next line tests the
        // pointer of alone and then dereferences both.
        ASSERT_EQ(ours.Attachments.at(i).Embedded == nullptr, alone.Attachments.at(i).Embedded == nullptr) << at;
        if (alone.Attachments.at(i).Embedded)
            ExpectSameData(*ours.Attachments.at(i).Embedded, *alone.Attachments.at(i).Embedded, at);
    }
}

// A message with everything a whole read adds to its row: bodies, recipients, an attachment with
// its bytes, an embedded message, a named property and a code page.
TLumMapiMessageData WalkMessage(int n)
{
    // Everything is derived from n, so a test can build message n again to learn what to expect
    // instead of keeping a copy.
    TLumMapiMessageData m;
    TLumMapiPropBag &p = m.Props;
    p.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
    // A subject that itself begins with the prefix marker loses only the marker the file adds.
    p.SetText(Mapi::PR_SUBJECT, n == 0 ? u"\u0001\u0002Marked"_s : u"Message %1"_s.arg(n));
    p.SetText(Mapi::PR_SENDER_EMAIL_ADDRESS, u"sender%1@example.com"_s.arg(n));
    p.SetText(Mapi::PR_BODY, u"Body %1 – ünïcödé\r\n"_s.arg(n));
    // The HTML is stored as bytes. 0xE9 is a letter in code page 1252 but an incomplete sequence
    // in UTF-8, so for even n the two reads must agree on a byte that has no text form in the
    // message's own code page.
    p.SetBytes(Mapi::PR_HTML, "<p>Body " + QByteArray::number(n) + " \xe9</p>");
    // Odd messages get 1252 and even ones 65001, so neighbouring rows differ and a code page
    // carried over from the row before would show.
    p.SetInt(Mapi::PR_INTERNET_CPID, n % 2 ? 1252 : 65001);
    p.SetText(m.MapNamed({Mapi::PSETID_Common(), false, 0x8580, {}}), u"account%1"_s.arg(n));
    TLumMapiPropBag to;
    to.SetInt(Mapi::PR_RECIPIENT_TYPE, Mapi::MAPI_TO);
    to.SetText(Mapi::PR_DISPLAY_NAME, u"To %1"_s.arg(n));
    to.SetText(Mapi::PR_EMAIL_ADDRESS, u"to%1@example.org"_s.arg(n));
    m.Recipients.append(to);
    TLumMapiAttachmentData file;
    file.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_BY_VALUE);
    file.Props.SetText(Mapi::PR_ATTACH_LONG_FILENAME, u"file%1.bin"_s.arg(n));
    // Length and content both depend on n: message 2 has 9002 bytes of 'c'. Data taken from
    // another message of the walk cannot compare equal.
    file.Props.SetBytes(Mapi::PR_ATTACH_DATA_BIN, QByteArray(9000 + n, char('a' + n)));
    m.Attachments.append(file);
    // Messages 0, 2, 4 and 10 thus have two attachments, the odd ones a single file.
    if (n % 2 == 0) {
        TLumMapiAttachmentData inner;
        inner.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
        inner.Embedded = std::make_shared<TLumMapiMessageData>();
        inner.Embedded->Props.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
        inner.Embedded->Props.SetText(Mapi::PR_SUBJECT, u"Inner %1"_s.arg(n));
        inner.Embedded->Props.SetText(Mapi::PR_BODY, u"Inner body %1"_s.arg(n));
        m.Attachments.append(inner);
    }
    return m;
}

void AddMessage(TLumMapiFolder &folder, int n)
{
    std::unique_ptr<TLumMapiMessage> message = folder.CreateMessage(u"IPM.Note"_s);
    // Assigning Data() replaces all the properties, PR_ENTRYID among them, and WalkMessage sets
    // none. The id is therefore taken before the assignment and put back before SaveChanges.
    const QByteArray id = message->EntryId();
    message->Data() = WalkMessage(n);
    message->Props().SetBytes(Mapi::PR_ENTRYID, id);
    message->SaveChanges();
}

} // namespace

// A walk reads a row and then, mostly, the row's message; the message must come out as a store
// that never read the row gives it, whichever message is opened while which row is current.
TEST(LumMapiPstTest, MessagesOpenedDuringAWalkAreThoseOpenedAlone)
{
    QTemporaryDir dir;
    const QString pst = dir.filePath(u"walk.pst"_s);
    CreatePstFile(pst, u"Walk"_s);
    {
        // The block ends the life of the folders and the writing store, so the file has no writer
        // left when it is opened for reading below.
        std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
        std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
        std::unique_ptr<TLumMapiFolder> walked = top->CreateFolder(u"IPF.Note"_s, u"Walked"_s);
        std::unique_ptr<TLumMapiFolder> other = top->CreateFolder(u"IPF.Note"_s, u"Other"_s);
        // Sub-folders between the messages: a folder's children are not its messages alone.
        for (int n = 0; n < 6; ++n) {
            AddMessage(*walked, n);
            // True for n 1 and 4, which puts a sub-folder after the second and after the fifth
            // message.
            if (n % 3 == 1)
                walked->CreateFolder(u"IPF.Note"_s, u"Sub %1"_s.arg(n));
        }
        // Number 10 lies outside the walked 0 to 5, so this message differs from each of those in
        // subject, body and attachment.
        AddMessage(*other, 10);
        store->Flush();
    }

    std::shared_ptr<TLumMapiStore> ours = OpenPstStore(pst);
    // The reference store. It opens messages of Walked by id and does not read that folder's
    // table.
    std::shared_ptr<TLumMapiStore> alone = OpenPstStore(pst);
    // The row of Other is read through alone, so ours later opens that message without having seen
    // its row.
    const QByteArray otherId = [&] {
        TLumMapiTable rows = alone->OpenFolderByPath({u"Other"_s})->ContentsTable();
        return rows.Row().Bytes(Mapi::PR_ENTRYID);
    }();
    auto expectAsAlone = [&](const QByteArray &id, const std::string &where) {
        const TLumMapiMessageData read = ours->OpenMessage(id)->Data();
        ExpectSameData(read, alone->OpenMessage(id)->Data(), where);
    };

    // Six rows for six messages: the two sub-folders of Walked must not be counted among its
    // contents.
    TLumMapiTable rows = ours->OpenFolderByPath({u"Walked"_s})->ContentsTable();
    ASSERT_EQ(rows.RowCount(), 6);
    QList<QByteArray> ids;
    int n = 0;
    for (rows.First(); !rows.Eof(); rows.Next(), ++n) {
        const TLumMapiPropBag &row = rows.Row();
        const QByteArray id = row.Bytes(Mapi::PR_ENTRYID);
        ids.append(id);
        const std::string where = "row " + std::to_string(n);
        // Relies on the rows coming in the order the messages were created, since n counts rows
        // here and messages in WalkMessage.
        EXPECT_EQ(row.Text(Mapi::PR_SUBJECT), WalkMessage(n).Props.Text(Mapi::PR_SUBJECT)) << where;
        EXPECT_FALSE(row.Has(Mapi::PR_BODY)) << where;
        EXPECT_FALSE(row.Has(Mapi::PR_HTML)) << where;
        switch (n) {
        // Message 2 is opened for the first time by the reverse loop after the walk, when its row
        // is no longer current.
        case 2: // the row is left unopened
            break;
        case 3: // another message first: the current row's message still comes out whole
            expectAsAlone(ids.at(0), where + " first message");
            expectAsAlone(otherId, where + " other folder's message");
            expectAsAlone(id, where);
            break;
        case 4: // opened twice
            expectAsAlone(id, where);
            expectAsAlone(id, where + " again");
            break;
        default:
            expectAsAlone(id, where);
        }
    }
    // Checked against a literal, because two stores that both cut the subject in the same way
    // would still agree with each other.
    EXPECT_EQ(ours->OpenMessage(ids.at(0))->Props().Text(Mapi::PR_SUBJECT), u"\u0001\u0002Marked"_s);
    // After the walk, in reverse order.
    for (qsizetype i = ids.size() - 1; i >= 0; --i)
        expectAsAlone(ids.at(i), "after the walk, message " + std::to_string(i));
    // The rows read all at once are the rows of the walk.
    const QList<TLumMapiPropBag> all = rows.Rows();
    ASSERT_EQ(all.size(), 6);
    for (qsizetype i = 0; i < all.size(); ++i)
        EXPECT_EQ(all.at(i).Bytes(Mapi::PR_ENTRYID), ids.at(i));
}
