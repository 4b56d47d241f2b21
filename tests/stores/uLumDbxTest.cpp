// Outlook Express store files: the reader against files laid out as the mail program lays them
// out (with undbx as the outside reader of the same files), the store's folder list, and damaged
// files read by the reader and by the single-dbx source.
#include "uLumDbx.h"

#include "LumDbxWriter.h"
#include "LumStoreJob.h"
#include "LumTestSupport.h"
#include "uLumActionJob.h"
#include "uLumActionLog.h"
#include "uLumMailMessage.h"
#include "uLumSourceDbx.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>

using namespace Lum;
using namespace LumTest;
using namespace Qt::StringLiterals;

namespace {

// Message n: every third one runs over several blocks, every fifth has a body line of 8-bit text.
QByteArray Eml(const QString &folder, int n)
{
    // The folder name and number go into the body, so no two messages of a test have the same text
    // and a text read from the wrong record shows up in a comparison.
    QByteArray body = "Body of " + folder.toLatin1() + " message " + QByteArray::number(n) + "\r\n";
    // Message 0 gets 12 extra lines and message 3 gets 15. Tests that break or move a later block
    // depend on this, so they pick a message whose number divides by three.
    if (n % 3 == 0)
        for (int line = 0; line < 12 + n; ++line)
            body += "Line " + QByteArray::number(line) + " of a long message, long enough for blocks\r\n";
    // The byte 0xE9 is e acute in windows-1252, the charset the header declares, and is not valid
    // UTF-8 here. A reader that passed the text through a string conversion would change it.
    // Message 0 meets both conditions, so it is long and has 8-bit text.
    if (n % 5 == 0)
        body += "Caf\xE9 au lait\r\n";
    // The seconds are 10 + n, so the date is a valid two-digit time only for n up to 49; the
    // largest set in use has 40 messages and ends at second 49.
    return "From: Ann Example <ann@example.com>\r\nTo: bob@example.org\r\nSubject: " + folder.toLatin1() + " "
        + QByteArray::number(n) + "\r\nDate: Tue, 2 Jan 2024 03:04:" + QByteArray::number(10 + n)
        + " +0000\r\nMessage-ID: <" + folder.toLatin1() + QByteArray::number(n)
        + "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=windows-1252\r\n\r\n"
        + body;
}

// The index fields are built from the same folder name and number as the headers in the text, so
// the record and the message agree. Change the subject, id or time here and in Eml together.
TDbxTestMessage Record(const QString &folder, int n)
{
    TDbxTestMessage m;
    m.Text = Eml(folder, n);
    m.MessageId = "<" + folder.toLatin1() + QByteArray::number(n) + "@example.com>";
    m.Subject = folder.toLatin1() + " " + QByteArray::number(n);
    m.SenderName = "Ann Example";
    m.SenderAddress = "ann@example.com";
    // The same moment as the Date header of Eml: for message 0 it is 03:04:10 on 2 January 2024.
    m.SendTime = TDbxWriter::FileTime(2024, 1, 2, 3, 4, 10 + n);
    return m;
}

// Numbers run from 0, so the position in the vector is also the number in the subject; tests use
// this to find the original of a message they have read.
std::vector<TDbxTestMessage> Records(const QString &folder, int count)
{
    std::vector<TDbxTestMessage> out;
    for (int n = 0; n < count; ++n)
        out.push_back(Record(folder, n));
    return out;
}

// A directory iterator gives no fixed order, so the paths are sorted. Hidden files are listed too,
// so an unexpected one is not overlooked.
QStringList FilesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// Every live message's text through the reader, in tree order.
QList<QByteArray> ReadAll(TLumDbx &dbx, const QString &file, TLumDbxItems *itemsOut = nullptr)
{
    // A copy that can be changed, since the caller's path is const. The message reads below use
    // the name as ReadFile leaves it.
    QString name = file;
    TLumDbxItems items;
    // Starts as the opposite of what is expected, so the check below passes only if ReadFile
    // really sets it.
    bool isFolderFile = true;
    EXPECT_TRUE(dbx.ReadFile(name, items, isFolderFile, false, false));
    EXPECT_FALSE(isFolderFile);
    QList<QByteArray> out;
    for (const Toe5_MessageInfo &m : items.Messages) {
        QByteArray text;
        EXPECT_TRUE(dbx.ReadMessage(name, m.DataOffset, text));
        out << text;
    }
    // The records are handed out only after all the texts are read, for tests that also check the
    // index fields.
    if (itemsOut)
        *itemsOut = items;
    return out;
}

// The expected result for ReadAll: the texts in index order, without the messages marked deleted.
// Comparing the two lists checks order, count and content at once.
QList<QByteArray> TextsOf(const std::vector<TDbxTestMessage> &messages)
{
    QList<QByteArray> out;
    for (const TDbxTestMessage &m : messages)
        if (!m.Deleted)
            out << m.Text;
    return out;
}

// ---- The reader on well-formed files

class DbxReaderTest : public ::testing::Test
{
protected:
    // The name may contain a subfolder, as in "store/Folders.dbx"; the missing folders are made
    // first, because writing the file would not create them.
    QString Write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_home.Path() + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        WriteFileBytes(path, bytes);
        return path;
    }

    // Each test gets a home of its own, so files with the same name in different tests do not
    // meet.
    TScopedUserHome m_home;
};

TEST_F(DbxReaderTest, EveryMessageOfAMultiNodeTreeInIndexOrderWithDeletedOnesLeftOut)
{
    std::vector<TDbxTestMessage> messages = Records(u"Inbox"_s, 40);
    messages[7].Deleted = true;
    messages[31].Deleted = true;
    // With 0x33 (51) entries to a node, all 40 records fit into one. With 3 or 1 they need many
    // nodes, so the walk has to go down into children and still return the index order.
    for (const int entries : {0x33, 3, 1}) {
        TDbxWriter writer;
        writer.EntriesPerNode = entries;
        TDbxLayout layout;
        const QString file = Write(u"Inbox%1.dbx"_s.arg(entries), writer.FolderFile(messages, &layout));
        // Guards the test itself: if the writer stopped splitting nodes, the small sizes would no
        // longer test a walk through several levels.
        if (entries < 0x33) {
            ASSERT_GT(layout.Nodes.size(), 3u) << "a tree of several levels";
        }
        TLumDbx dbx;
        TLumDbxItems items;
        EXPECT_EQ(ReadAll(dbx, file, &items), TextsOf(messages)) << entries;
        EXPECT_TRUE(dbx.FDbxErrors.IsEmpty());
        // 40 messages less the two deleted ones, 7 and 31. Message 0 is live, so the first item
        // must be its record.
        ASSERT_EQ(items.Messages.size(), 38u);
        const Toe5_MessageInfo &first = items.Messages.front();
        EXPECT_EQ(first.Subject, u"Inbox 0"_s);
        EXPECT_EQ(first.MessageId, u"<Inbox0@example.com>"_s);
        EXPECT_EQ(first.SenderName, u"Ann Example"_s);
        EXPECT_EQ(first.SenderAddress, u"ann@example.com"_s);
        EXPECT_EQ(first.Flags, 1);
        EXPECT_EQ(first.MessageSize, messages[0].Text.size());
        EXPECT_EQ(first.SendTime, TDbxWriter::FileTime(2024, 1, 2, 3, 4, 10));
        // The offset of a record is its place in the file, which the writer noted in the layout
        // while writing.
        EXPECT_EQ(first.Offset, layout.Records.front());
    }
}

TEST_F(DbxReaderTest, AFileWithoutItemsIsReadAndGivesNone)
{
    const QString file = Write(u"Empty.dbx"_s, TDbxWriter().FolderFile({}));
    TLumDbx dbx;
    EXPECT_TRUE(ReadAll(dbx, file).isEmpty());
    EXPECT_TRUE(dbx.FDbxErrors.IsEmpty());

    // A file that does not exist is a failure with an error of its own, unlike the empty file
    // above, which reads well and gives nothing.
    QString missing = m_home.Path() + u"/none.dbx"_s;
    TLumDbxItems items;
    bool isFolderFile = false;
    EXPECT_FALSE(dbx.ReadFile(missing, items, isFolderFile, true, true));
    EXPECT_TRUE(dbx.FDbxErrors.Contains(TDbxError::deDbxFileDoesntExist));
    QByteArray text;
    EXPECT_FALSE(dbx.ReadMessage(missing, 0x24BC, text));
}

// Real files keep the root at 0xE4; others at 0x30. Either one that holds a node is enough.
TEST_F(DbxReaderTest, TheRootIsTakenFromEitherHeaderField)
{
    const std::vector<TDbxTestMessage> messages = Records(u"Inbox"_s, 12);
    TDbxWriter writer;
    // Twelve messages at two to a node need several nodes, so there is a child node that can be
    // named as a false root.
    writer.EntriesPerNode = 2;
    TDbxLayout layout;
    const QByteArray good = writer.FolderFile(messages, &layout);
    const qint64 other = layout.Nodes.at(1);
    struct TCase
    {
        const char *name;
        qint64 at30, atE4;
    } cases[] = {
        {"both", layout.Root, layout.Root},
        {"0xE4 only", 0, layout.Root},
        {"0xE4 past the end", layout.Root, 0x7FFFFFF0},
        {"0xE4 on no node", layout.Root, layout.Root + 4},
        // From the child node the walk reaches every item too, but in another order.
        {"0xE4 before 0x30", other, layout.Root},
    };
    for (const TCase &c : cases) {
        QByteArray bytes = good;
        // Both header fields are written in every case, over a fresh copy of the good bytes, so no
        // case inherits the fields of the one before. In the last case both name a real node, and
        // only starting from the one at 0xE4 gives the expected order.
        TDbxWriter::PutWord(bytes, 0x30, static_cast<quint32>(c.at30));
        TDbxWriter::PutWord(bytes, 0xE4, static_cast<quint32>(c.atE4));
        TLumDbx dbx;
        const QList<QByteArray> read = ReadAll(dbx, Write(u"root.dbx"_s, bytes));
        EXPECT_EQ(read, TextsOf(messages)) << c.name;
    }
}

// A store of nested folders, each file with a tree of its own shape, deleted messages and texts
// of several blocks: undbx, reading the store folder, finds exactly the messages we find.
TEST_F(DbxReaderTest, UndbxExtractsTheSameMessagesFromTheSameStore)
{
    LUM_REQUIRE_TOOL(undbx, u"undbx"_s);
    const QString store = m_home.Path() + u"/store"_s;
    TDbxWriter writer;
    // The entries are id, parent id, name and file. The first two have no file and only hold
    // others; "2011" lies inside Inbox, so the store has folders at several depths.
    Write(u"store/Folders.dbx"_s,
          writer.FoldersFile({{0, 0, "Outlook Express", ""},
                              {1, 0, "Local Folders", ""},
                              {2, 1, "Inbox", "Inbox.dbx"},
                              {3, 2, "2011", "2011.dbx"},
                              {4, 1, "Sent Items", "Sent Items.dbx"}}));
    const struct
    {
        QString name;
        int count, perNode;
    } files[] = {{u"Inbox"_s, 30, 4}, {u"2011"_s, 12, 2}, {u"Sent Items"_s, 5, 0x33}};
    for (const auto &f : files) {
        std::vector<TDbxTestMessage> messages = Records(f.name, f.count);
        // One deleted message in each file, so both programs must leave out the same one: 30, 12
        // and 5 messages become 29, 11 and 4.
        messages[1].Deleted = true;
        writer.EntriesPerNode = f.perNode;
        Write(u"store/"_s + f.name + u".dbx"_s, writer.FolderFile(messages));
    }

    TLumDbx dbx;
    std::vector<Toe5_FolderInfo> folders;
    ASSERT_TRUE(dbx.GetFolders(store, folders));
    ASSERT_EQ(folders.size(), 5u);
    const QString out = m_home.Path() + u"/undbx"_s;
    QDir().mkpath(out);
    QProcess run;
    run.start(undbx, {store, out});
    ASSERT_TRUE(run.waitForFinished(60000));
    // The tool's own output goes into the failure text, since the exit code alone would not say
    // what it disliked.
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString()
                                 << run.readAllStandardOutput().toStdString();
    int compared = 0;
    for (const Toe5_FolderInfo &folder : folders) {
        // A folder that only groups others has no message file to read or compare.
        if (folder.FileName.isEmpty())
            continue;
        QList<QByteArray> ours = ReadAll(dbx, store + u'/' + folder.FileName);
        QList<QByteArray> theirs;
        // The messages of a file are looked for under a folder named after it without the
        // extension, so "Sent Items.dbx" is compared with "Sent Items".
        for (const QString &eml : FilesUnder(out + u'/' + QFileInfo(folder.FileName).completeBaseName()))
            theirs << ReadFileBytes(eml);
        // Only the content is compared: the extracted files come in the order of their names, ours
        // in tree order, so both lists are sorted first.
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        // Without this, two empty lists would be equal and the comparison would prove nothing.
        EXPECT_FALSE(ours.isEmpty());
        EXPECT_EQ(theirs, ours) << folder.Name.toStdString() << "\n"
                                << FilesUnder(out).join(u'\n').toStdString();
        compared += int(ours.size());
    }
    // The sum, 44, shows that each of the three message files was reached through the folder list;
    // a folder missing from the list would otherwise just not be compared.
    EXPECT_EQ(compared, 29 + 11 + 4);
}

// ---- The store's folder list

TEST_F(DbxReaderTest, TheFolderListKeepsOneRootOneFirstFolderAndNoRepeats)
{
    TDbxWriter writer;
    writer.EntriesPerNode = 3;
    // Nine entries, of which six stay. The second root (7) goes, and so do the later entries that
    // repeat ids 1 and 3. The spaces around " 2011 " stay, and so does entry 9, though its parent
    // 42 is not in the list.
    const std::vector<TDbxTestFolder> folders = {
        {0, 0, "Outlook Express", ""},   {1, 0, "Local Folders", ""},      {2, 1, "Inbox", "Inbox.dbx"},
        {7, 0, "Outlook Express", ""},   {1, 5, "Local again", ""},        {3, 2, " 2011 ", "2011.dbx"},
        {3, 2, "2011", "2011 copy.dbx"}, {4, 1, "Caf\xE9", "Caf\xE9.dbx"}, {9, 42, "Orphan", "Orphan.dbx"},
    };
    // Written in capitals while the other store test uses "Folders.dbx": the list must be found
    // whatever the case of its name, also on a file system that tells them apart.
    Write(u"store/FOLDERS.DBX"_s, writer.FoldersFile(folders));
    TLumDbx dbx;
    std::vector<Toe5_FolderInfo> read;
    ASSERT_TRUE(dbx.GetFolders(m_home.Path() + u"/store"_s, read));
    QStringList listed;
    // One line of id, parent, name and file for each folder makes a failure readable. The root,
    // written with parent 0, which is its own id, is expected with parent -1, so it is not its own
    // parent.
    for (const Toe5_FolderInfo &f : read)
        listed << u"%1:%2:%3:%4"_s.arg(f.FolderId).arg(f.ParentId).arg(f.Name, f.FileName);
    EXPECT_EQ(listed,
              (QStringList{u"0:-1:Outlook Express:"_s, u"1:0:Local Folders:"_s, u"2:1:Inbox:Inbox.dbx"_s,
                           u"3:2: 2011 :2011.dbx"_s, u"4:1:Caf\u00E9:Caf\u00E9.dbx"_s,
                           u"9:42:Orphan:Orphan.dbx"_s}));
    std::vector<Toe5_FolderInfo> none;
    EXPECT_FALSE(dbx.GetFolders(m_home.Path() + u"/nowhere"_s, none));
}

// ---- Damaged files

struct TDamage
{
    // Also becomes the test's name once spaces are replaced by underscores, so it must be unique
    // and hold only letters, digits and spaces.
    const char *name;
    // Changes the written file; gets the layout.
    std::function<void(QByteArray &, const TDbxLayout &)> change;
    bool readable; // ReadFile gives True
    // ReadFile reports deDbxIsfragmented: part of the tree or a record could not be read. Damage
    // inside a block chain does not count, as ReadFile does not follow those.
    bool fragmented;
    // At least this many messages still read whole.
    int atLeast;
    // This many messages have a block that cannot be read: no text, and the file is reported.
    int unreadable = 0;
};

// GoogleTest finds this by the parameter's type and prints the name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const TDamage &d, std::ostream *os)
{
    *os << d.name;
}

// Large enough for a tree of several nodes at three entries each. The table names messages 0, 1
// and 5 by index and states its minimum counts as parts of this number.
constexpr int kDamaged = 24;

class DamagedDbx : public ::testing::TestWithParam<TDamage>
{
protected:
    // The messages written with the damage done; the file's path.
    QString WriteDamaged(std::vector<TDbxTestMessage> &messages, TDbxLayout &layout)
    {
        // The layout keeps the offsets of the file before the damage, which is what the table's
        // functions need to find the words they overwrite.
        messages = Records(u"Inbox"_s, kDamaged);
        TDbxWriter writer;
        writer.EntriesPerNode = 3;
        QByteArray bytes = writer.FolderFile(messages, &layout);
        GetParam().change(bytes, layout);
        const QString file = m_home.Path() + u"/Inbox.dbx"_s;
        WriteFileBytes(file, bytes);
        return file;
    }

    TScopedUserHome m_home;
};

TEST_P(DamagedDbx, GivesAnErrorAndStillReadsWhatIsReadable)
{
    std::vector<TDbxTestMessage> messages;
    TDbxLayout layout;
    const QString file = WriteDamaged(messages, layout);

    TLumDbx dbx;
    QString name = file;
    TLumDbxItems items;
    bool isFolderFile = false;
    EXPECT_EQ(dbx.ReadFile(name, items, isFolderFile, true, true), GetParam().readable);
    // Checked before any message is read, so the error can only come from the walk through the
    // tree.
    EXPECT_EQ(dbx.FDbxErrors.Contains(TDbxError::deDbxIsfragmented), GetParam().fragmented);
    // At most 48 records for 24 messages: walking round a loop, or believing an absurd count,
    // would go past this bound.
    EXPECT_LE(items.Messages.size(), static_cast<size_t>(kDamaged) * 2);
    const QList<QByteArray> texts = TextsOf(messages);
    int whole = 0;
    int unreadable = 0;
    for (const Toe5_MessageInfo &m : items.Messages) {
        QByteArray text;
        if (!dbx.ReadMessage(name, m.DataOffset, text))
            ++unreadable;
        // A damaged length such as 0xFFFFFFFF must not make the reader build a huge text.
        EXPECT_LE(text.size(), 4 * 1024 * 1024);
        // A text counts only if it equals one that was written, so a shortened or mixed message is
        // not taken for a whole one.
        whole += texts.contains(text) ? 1 : 0;
    }
    EXPECT_GE(whole, GetParam().atLeast);
    EXPECT_EQ(unreadable, GetParam().unreadable);
    // Reading the messages adds this error, so it is checked after the loop; it must be there
    // exactly when some message could not be read.
    EXPECT_EQ(dbx.FDbxErrors.Contains(TDbxError::deDbxFileIsInUse), GetParam().unreadable > 0);

    // The source reads on and names the damaged file in an error record.
    TLumSourceMailDbx source;
    source.SourceOptions.Filename = file;
    TLumFoldersTree tree;
    // Loading the folders succeeds even for a file whose header is cut short; the damage shows
    // only when the folder is processed.
    ASSERT_TRUE(source.LoadFolders(tree, source.SourceOptions, false));
    source.SetConnected(true);
    int handed = 0;
    source.OnProgress
        = [&](TLumActionBase *, int, const QString &, const QString &, TRunningStatus) { ++handed; };
    source.ProcessFolder(tree.GetFirst()->Info(), TFolderProcessType::fptLoadHeaders);
    EXPECT_GE(handed, GetParam().atLeast);
    // The condition reads as (fragmented or not readable) ? 1 : 0. One record is expected for the
    // file, not one for each lost part. A broken block chain gives none here, because this pass
    // loads headers only.
    ASSERT_EQ(source.Log().ErrorsCount(), GetParam().fragmented || !GetParam().readable ? 1 : 0);
    if (source.Log().ErrorsCount() > 0) {
        EXPECT_TRUE(source.Log().GetError(0)->Error.contains(file))
            << source.Log().GetError(0)->Error.toStdString();
        EXPECT_EQ(source.Log().GetError(0)->SourceFilename, file);
        EXPECT_EQ(source.Log().GetError(0)->FolderName, u"Dbx"_s);
    }
}

// The sources' road, where each record is read when its turn comes, finds what ReadFile finds.
TEST_P(DamagedDbx, RecordByRecordFindsTheSameRecordsErrorsAndTexts)
{
    std::vector<TDbxTestMessage> messages;
    TDbxLayout layout;
    const QString file = WriteDamaged(messages, layout);

    TLumDbx whole;
    QString wholeName = file;
    TLumDbxItems items;
    bool isFolderFile = true;
    const bool readable = whole.ReadFile(wholeName, items, isFolderFile, false, false);
    // A second reader, so that the errors and the open file of the first cannot influence this
    // one.
    TLumDbx lean;
    QString leanName = file;
    std::vector<qint64> offsets;
    bool leanFolderFile = true;
    EXPECT_EQ(lean.ReadRecordOffsets(leanName, offsets, leanFolderFile, false, false), readable);
    EXPECT_EQ(leanFolderFile, isFolderFile);
    // Compared once after the walk and again after all the texts, so an error raised too early or
    // too late by either way of reading is noticed.
    EXPECT_EQ(lean.FDbxErrors, whole.FDbxErrors);
    ASSERT_EQ(offsets.size(), items.Messages.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        const Toe5_MessageInfo &expected = items.Messages[i];
        Toe5_MessageInfo info;
        ASSERT_TRUE(lean.ReadMessageInfo(leanName, offsets[i], info)) << i;
        EXPECT_EQ(info.Offset, expected.Offset);
        EXPECT_EQ(info.MessageIndex, expected.MessageIndex);
        EXPECT_EQ(info.Flags, expected.Flags);
        EXPECT_EQ(info.SendTime, expected.SendTime);
        EXPECT_EQ(info.DataOffset, expected.DataOffset);
        EXPECT_EQ(info.MessageId, expected.MessageId);
        EXPECT_EQ(info.Subject, expected.Subject);
        EXPECT_EQ(info.SenderName, expected.SenderName);
        EXPECT_EQ(info.SenderAddress, expected.SenderAddress);
        EXPECT_EQ(info.MessageSize, expected.MessageSize);
        // Both buffers start with the same content. If a failed read cleared one and left the
        // other alone, the comparison below would show it.
        QByteArray leanText = "kept ";
        QByteArray wholeText = "kept ";
        EXPECT_EQ(lean.ReadMessage(leanName, info.DataOffset, leanText),
                  whole.ReadMessage(wholeName, expected.DataOffset, wholeText));
        EXPECT_EQ(leanText, wholeText) << i;
    }
    EXPECT_EQ(lean.FDbxErrors, whole.FDbxErrors);
    Toe5_MessageInfo none;
    none.Subject = u"untouched"_s;
    // Neither offset holds a record: a record starts with its own offset, which is how a false
    // position is told from a true one. A failed read must also leave the caller's struct as it
    // was.
    EXPECT_FALSE(lean.ReadMessageInfo(leanName, 0, none));
    EXPECT_FALSE(lean.ReadMessageInfo(leanName, layout.Root + 4, none)) << "no record names itself there";
    EXPECT_EQ(none.Subject, u"untouched"_s);
}

void PutAt(QByteArray &bytes, qint64 at, quint32 value)
{
    TDbxWriter::PutWord(bytes, at, value);
}

// Links the block at `from` to a new last block of the file whose data the file ends inside.
void AppendCutBlock(QByteArray &bytes, qint64 from)
{
    // Taken before anything is appended, so it is the offset at which the new block will start.
    const qint64 at = bytes.size();
    PutAt(bytes, from + 12, static_cast<quint32>(at));
    // A block has a header of 16 bytes: its own offset, two words set here to 0x200, the second
    // being the length of the data, and at +12 the next block, where 0 ends the chain. The header
    // promises 512 bytes, but only 28 follow.
    QByteArray block(16, '\0');
    PutAt(block, 0, static_cast<quint32>(at));
    PutAt(block, 4, 0x200);
    PutAt(block, 8, 0x200);
    bytes += block + QByteArray("the first bytes of the block");
}

// After the function come readable, fragmented, the least number of whole messages and, if not 0,
// the unreadable ones. One lost record leaves 23 of 24. A false entry count in the last node costs
// no message but is reported, while a false item count in the header is neither harmful nor
// reported.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedDbx,
    ::testing::Values(
        TDamage{"header cut short", [](QByteArray &b, const TDbxLayout &) { b.truncate(0x80); }, false, true,
                0},
        TDamage{"cut in the middle of the tree",
                [](QByteArray &b, const TDbxLayout &l) { b.truncate(l.Nodes.at(l.Nodes.size() / 2) + 30); },
                true, true, 1},
        TDamage{"both roots past the end",
                [](QByteArray &b, const TDbxLayout &) {
                    // Both fields must be spoiled, since one good root is enough to read the file.
                    // What remains is a readable file without items.
                    PutAt(b, 0x30, 0x7FFFFF00);
                    PutAt(b, 0xE4, 0x7FFFFF00);
                },
                true, true, 0},
        TDamage{"a child node past the end",
                [](QByteArray &b, const TDbxLayout &l) { PutAt(b, l.Root + 8, 0x7FFFFF00); }, true, true,
                kDamaged / 3},
        TDamage{"a record past the end",
                [](QByteArray &b, const TDbxLayout &l) { PutAt(b, l.Root + 24, 0x7FFFFF00); }, true, true,
                kDamaged - 1},
        TDamage{"a record longer than the file",
                [](QByteArray &b, const TDbxLayout &l) { PutAt(b, l.Records.at(5) + 4, 0xFFFFFFF0); }, true,
                true, kDamaged - 1},
        TDamage{"a loop in the tree",
                [](QByteArray &b, const TDbxLayout &l) {
                    // The word at +8 is the link to a child node, as in the case of the child past
                    // the end. Turning it back to the root in every node makes loops, and cuts off
                    // nodes that were reached through it, so only half of the messages are
                    // required.
                    for (const qint64 node : l.Nodes) {
                        PutAt(b, node + 8, static_cast<quint32>(l.Root));
                        PutAt(b, node + 12, static_cast<quint32>(l.Nodes.back()));
                    }
                },
                true, false, kDamaged / 2},
        TDamage{"an absurd entry count",
                [](QByteArray &b, const TDbxLayout &l) { PutAt(b, l.Nodes.back() + 16, 0xFFFFFF00); }, true,
                true, kDamaged},
        TDamage{"an absurd item count", [](QByteArray &b, const TDbxLayout &) { PutAt(b, 0xC4, 0x7FFFFFFF); },
                true, false, kDamaged},
        TDamage{"a loop in a block chain",
                [](QByteArray &b, const TDbxLayout &l) {
                    const std::vector<qint64> &chain = l.Blocks.at(0);
                    // The last block now leads to the first instead of ending the chain. This is
                    // no read error: the chain ends where it comes back.
                    PutAt(b, chain.back() + 12, static_cast<quint32>(chain.front()));
                },
                true, false, kDamaged - 1},
        TDamage{"a block chain past the end",
                [](QByteArray &b, const TDbxLayout &l) { PutAt(b, l.Blocks.at(0).front() + 12, 0x7FFFFFF0); },
                true, false, kDamaged - 1, 1},
        TDamage{"a block cut by the end of the file",
                [](QByteArray &b, const TDbxLayout &l) { AppendCutBlock(b, l.Blocks.at(0).front()); }, true,
                false, kDamaged - 1, 1},
        TDamage{"an absurd block length",
                [](QByteArray &b, const TDbxLayout &l) { PutAt(b, l.Blocks.at(1).front() + 8, 0xFFFFFFFF); },
                true, false, kDamaged - 1}),
    [](const ::testing::TestParamInfo<TDamage> &info) {
        // GoogleTest accepts only letters, digits and underscores in a test name.
        QString name = QString::fromLatin1(info.param.name);
        name.replace(u' ', u'_');
        return name.toStdString();
    });

// A message a block of which cannot be read is an error record of the job, never a message file
// holding what came before the break.
struct TBrokenChain
{
    // Used as the test's name without any change, so it is written with underscores from the
    // start.
    const char *name;
    // Breaks the chain that starts at the block at `first`.
    std::function<void(QByteArray &, qint64 first)> change;
};

void PrintTo(const TBrokenChain &c, std::ostream *os)
{
    *os << c.name;
}

class BrokenBlockChain : public ::testing::TestWithParam<TBrokenChain>
{
};

// Runs a whole job from the store file to message files. Message 3 loses everything after its
// first block, and the other five must be written as if nothing had happened.
TEST_P(BrokenBlockChain, IsAnErrorRecordAndNoShortMessage)
{
    TScopedUserHome home;
    const std::vector<TDbxTestMessage> messages = Records(u"Inbox"_s, 6);
    TDbxLayout layout;
    QByteArray bytes = TDbxWriter().FolderFile(messages, &layout);
    // With a single block there would be no rest to lose, and the test could not tell a shortened
    // message from a whole one.
    ASSERT_GT(layout.Blocks.at(3).size(), 1u) << "message 3 needs several blocks";
    GetParam().change(bytes, layout.Blocks.at(3).front());
    const QString file = home.Path() + u"/Inbox.dbx"_s;
    WriteFileBytes(file, bytes);
    const QString out = home.Path() + u"/out"_s;

    TLumActionJob job;
    auto *source
        = dynamic_cast<TLumSourceMailDbx *>(job.GetChild(job.AddChild(TSourceTargetItem::stiMailSrcDbx)));
    // The job hands out its child as a general type; if the cast fails, the test ends here before
    // the pointer is used.
    ASSERT_NE(source, nullptr);
    source->SourceOptions.Filename = file;
    ASSERT_TRUE(ChooseWholeTree(*source));
    AddEmlTarget(*source, out);
    job.StartJob();

    QStringList subjects;
    for (const QString &eml : FilesUnder(out)) {
        TLumMailMessage written;
        ASSERT_TRUE(written.LoadMIME(eml));
        subjects << written.Headers.Subject;
        TLumMailMessage original;
        // "Inbox " is six characters long, so for "Inbox 4" the rest is "4", the index of the
        // original. The original is parsed by the same class, so both texts have gone through the
        // same decoding.
        ASSERT_TRUE(original.LoadMIMEFromBytes(messages.at(written.Headers.Subject.mid(6).toInt()).Text));
        EXPECT_EQ(written.TextPart, original.TextPart) << eml.toStdString();
    }
    // The files came sorted by path, not by subject. With one-digit numbers the order of the text
    // is also that of the numbers.
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{u"Inbox 0"_s, u"Inbox 1"_s, u"Inbox 2"_s, u"Inbox 4"_s, u"Inbox 5"_s}));
    ASSERT_EQ(source->Log().ErrorsCount(), 1);
    EXPECT_EQ(source->Log().GetError(0)->Error, u"Couldn't load message."_s);
    // The record must carry the subject of the lost message, so that the user can tell which one
    // is missing.
    EXPECT_EQ(source->Log().GetError(0)->Subject, u"Inbox 3"_s);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenBlockChain,
    ::testing::Values(TBrokenChain{"next_block_past_the_end",
                                   [](QByteArray &b, qint64 first) { PutAt(b, first + 12, 0x7FFFFFF0); }},
                      TBrokenChain{"next_block_cut_by_the_end_of_the_file",
                                   [](QByteArray &b, qint64 first) { AppendCutBlock(b, first); }}),
    [](const ::testing::TestParamInfo<TBrokenChain> &info) { return std::string(info.param.name); });

// A message whose last block ends the file: fewer bytes than a whole block follow its header.
TEST_F(DbxReaderTest, TheLastBlockOfAFileIsReadWhole)
{
    // Four messages, so that the last is number 3, a long one.
    std::vector<TDbxTestMessage> messages = Records(u"Inbox"_s, 4);
    TDbxLayout layout;
    QByteArray bytes = TDbxWriter().FolderFile(messages, &layout);
    // Move the last message's last block to the very end, cut after its data.
    const qint64 last = layout.Blocks.back().back();
    const quint32 length = TDbxWriter::Word(bytes, last + 8);
    // Only the 16 bytes of header and the bytes in use are copied; the unused rest of the block is
    // left behind, so the file ends right after the data.
    QByteArray block = bytes.mid(last, 16 + length);
    const qint64 moved = bytes.size();
    // A block names its own offset in its first word, so a moved block needs the new one, or it
    // would not be taken for a block at that place.
    TDbxWriter::PutWord(block, 0, static_cast<quint32>(moved));
    bytes += block;
    const std::vector<qint64> &chain = layout.Blocks.back();
    if (chain.size() > 1)
        TDbxWriter::PutWord(bytes, chain.at(chain.size() - 2) + 12, static_cast<quint32>(moved));
    else
        FAIL() << "the last message needs two blocks";
    TLumDbx dbx;
    EXPECT_EQ(ReadAll(dbx, Write(u"end.dbx"_s, bytes)), TextsOf(messages));
}

// The reader keeps a file open between messages: a file written anew, put in place of the other
// or removed since is read as it is now.
TEST_F(DbxReaderTest, AMessageIsReadFromTheFileAsItIsNow)
{
    TDbxWriter writer;
    const std::vector<TDbxTestMessage> first = Records(u"Inbox"_s, 3);
    std::vector<TDbxTestMessage> second = Records(u"Other"_s, 3);
    // The texts become four bytes longer as well as different, so an old length kept with new
    // content would show too.
    for (TDbxTestMessage &m : second)
        m.Text.replace("Body of", "The body of");
    TDbxLayout firstLayout;
    TDbxLayout secondLayout;
    const QByteArray firstBytes = writer.FolderFile(first, &firstLayout);
    const QByteArray secondBytes = writer.FolderFile(second, &secondLayout);
    // Both folder names have five letters, so the files are laid out alike. The same offset must
    // give the other text after the change, and an old text can only come from an old file.
    ASSERT_EQ(firstLayout.Blocks.at(0).front(), secondLayout.Blocks.at(0).front());
    const qint64 at = firstLayout.Blocks.at(0).front();

    const struct
    {
        const char *name;
        // Changes the file at `path` after its first message was read; false when it is gone.
        std::function<bool(const QString &path)> change;
    } cases[] = {
        {"written anew in place",
         [&](const QString &path) {
             WriteFileBytes(path, secondBytes);
             return true;
         }},
        {"another file put in its place",
         [&](const QString &path) {
             WriteFileBytes(path + u".new"_s, secondBytes);
             // The C function is used because QFile::rename refuses to replace an existing file.
             // The path then leads to a new file, while a handle opened before still leads to the
             // old one.
             return ::rename(QFile::encodeName(path + u".new"_s).constData(),
                             QFile::encodeName(path).constData())
                 == 0;
         }},
        {"removed", [&](const QString &path) { return !QFile::remove(path); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, since the case before has changed or removed it.
        const QString file = Write(u"changed.dbx"_s, firstBytes);
        const QString other = Write(u"other.dbx"_s, secondBytes);
        TLumDbx dbx;
        QByteArray text;
        ASSERT_TRUE(dbx.ReadMessage(file, at, text));
        EXPECT_EQ(text, first.at(0).Text);
        text.clear();
        // Reading a second file at the same offset and then returning to the first shows that what
        // is kept open belongs to the path asked for.
        ASSERT_TRUE(dbx.ReadMessage(other, at, text)) << "a second file between two reads of the first";
        EXPECT_EQ(text, second.at(0).Text);
        text.clear();
        ASSERT_TRUE(dbx.ReadMessage(file, at, text));
        EXPECT_EQ(text, first.at(0).Text);

        const bool exists = c.change(file);
        text.clear();
        Toe5_MessageInfo info;
        EXPECT_EQ(dbx.ReadMessage(file, at, text), exists);
        // Records are read by another method than texts, and it must notice the change as well.
        EXPECT_EQ(dbx.ReadMessageInfo(file, secondLayout.Records.at(0), info), exists);
        if (exists) {
            EXPECT_EQ(text, second.at(0).Text);
            EXPECT_EQ(info.Subject, u"Other 0"_s);
        } else {
            EXPECT_TRUE(text.isEmpty());
            EXPECT_TRUE(dbx.FDbxErrors.Contains(TDbxError::deDbxFileDoesntExist));
        }
        QFile::remove(file);
    }
}

// A block chain ends at the first block it comes back to, wherever the steps between went.
TEST_F(DbxReaderTest, ABlockChainEndsAtTheFirstBlockItComesBackTo)
{
    TDbxWriter writer;
    // Small blocks give even one message a chain of five or more, enough for links that jump
    // forwards and backwards.
    writer.BlockData = 64;
    const std::vector<TDbxTestMessage> messages = Records(u"Inbox"_s, 1);
    TDbxLayout layout;
    const QByteArray good = writer.FolderFile(messages, &layout);
    const std::vector<qint64> &chain = layout.Blocks.at(0);
    ASSERT_GE(chain.size(), 5u);
    const struct
    {
        const char *name;
        // Links from block to block (indices in the written chain), then the blocks read.
        std::vector<std::pair<int, int>> links;
        // In "past blocks", 0 leads to 3 and 3 to 1; then the written links go from 1 to 2 and
        // from 2 to 3, which was read, so the result is 0, 3, 1, 2. A step backwards alone is no
        // end: only a block already read is.
        std::vector<int> read;
    } cases[] = {
        {"as written", {}, {0, 1, 2, 3, 4}},
        {"back to the first", {{2, 0}}, {0, 1, 2}},
        {"back to itself", {{1, 1}}, {0, 1}},
        {"back to a new block, then on to one read", {{0, 2}, {2, 1}}, {0, 2, 1}},
        {"past blocks, back and along to the end", {{0, 3}, {3, 1}}, {0, 3, 1, 2}},
        {"back twice", {{0, 4}, {4, 2}, {2, 1}, {1, 3}}, {0, 4, 2, 1, 3}},
        {"back, then round a loop past the first steps", {{0, 2}, {2, 1}, {1, 3}, {4, 3}}, {0, 2, 1, 3, 4}},
    };
    for (const auto &c : cases) {
        QByteArray bytes = good;
        // Ends the chain after its fifth block, however many the message needed, so the indices in
        // the table hold. This comes before the links, because the last case gives block 4 a link
        // of its own.
        if (chain.size() > 5)
            TDbxWriter::PutWord(bytes, chain.at(4) + 12, 0);
        for (const auto &[from, to] : c.links)
            TDbxWriter::PutWord(bytes, chain.at(from) + 12, static_cast<quint32>(chain.at(to)));
        QByteArray expected;
        // Block i holds the 64 bytes of the text from i * 64 on, so the expected text is put
        // together in the order in which the blocks are visited.
        for (const int block : c.read)
            expected += messages.at(0).Text.mid(block * writer.BlockData, writer.BlockData);
        TLumDbx dbx;
        QByteArray text;
        // Coming back to a block ends the text but is no failure, so the read succeeds in the loop
        // cases too.
        EXPECT_TRUE(dbx.ReadMessage(Write(u"chain.dbx"_s, bytes), chain.front(), text)) << c.name;
        EXPECT_EQ(text, expected) << c.name;
    }
}

} // namespace
