/*
 * Checks how a job tree is written to a file and read back, from single bytes to the nodes that
 * return. MakeJob and Child build trees through the kind registry, SaveToFile writes them, and the
 * tests split the file into a base64 body and a fixed trailer, walk the decoded body with
 * ReadShape, and load it again with LoadFromFile or LoadJobInfo. The registry is shared by the
 * tests, so TScopedActionClass restores each binding it changes. The last tests cover the factory
 * and the number derived from a job's id.
 */
#include "uLumActionJob.h"
#include "uLumSourceBase.h"
#include "uLumTargetBase.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "LumTestSupport.h"
#include "LumTestTimeZone.h"

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// Adds a child of the given kind and returns it as T for setting fields; the parent keeps
// ownership. T must be the class bound to the kind, or a base of it, since the cast gives null
// otherwise.
template<typename T>
T *Child(TLumActionBase &parent, TSourceTargetItem kind)
{
    const int index = parent.AddChild(kind);
    auto *node = dynamic_cast<T *>(parent.GetChild(index));
    EXPECT_NE(node, nullptr) << EnumToName(kind).toStdString();
    return node;
}

// A null parent adds a folder at the top level, as for Inbox in MakeJob; Customers is then placed
// below it.
void AddFolder(TLumFoldersTree &tree, TLumFolderNode *parent, const QString &name, TLumFolderStatus status)
{
    TLumFolderNode *node = tree.AddChild(parent);
    TLumFolderInfo *info = tree.GetItem(node);
    info->SetFolderName(name);
    info->FolderStatus = status;
    info->MessagesCount = 12;
}

// A job with one node of every kind that has a class, each with settings off their defaults.
std::unique_ptr<TLumActionJob> MakeJob()
{
    // The factory returns a base pointer, so ownership is released from it and taken over by the
    // typed pointer.
    auto made = CreateNewAction(TSourceTargetItem::stiJob);
    std::unique_ptr<TLumActionJob> job(dynamic_cast<TLumActionJob *>(made.release()));
    job->Name = u"Job1"_s;
    job->Caption = u"Monthly archive \u00e9t\u00e9"_s;
    job->Description = u"Moves last month's mail"_s;
    job->DetailedLog = true;
    job->JobType = TJobType::jtRemote;
    job->Schedule.Enabled = true;
    job->Schedule.SchedulingInterval = TSchedulingInterval::siOnceADay;
    job->Schedule.WeekDays = 42;
    // Times are fractions of a day: 7/24 plus 5/1440 is 07:05, about 0.2951.
    job->Schedule.StartTime = 7.0 / 24 + 5.0 / 1440;
    job->Schedule.UserName = u"archivist"_s;
    // This password and the store's below are distinct texts that the layout test repeats word for
    // word, both to search the file for them and to check them after loading. Change them in both
    // places.
    job->Schedule.Password = u"sched-secret-1"_s;

    auto *source = Child<TLumSourceMailPegasus>(*job, TSourceTargetItem::stiMailSrcPegasus);
    source->Name = u"Src1"_s;
    source->Level = 1;
    source->FolderProcessType = TFolderProcessType::fptExtractSelectedItems;
    source->SourceOptions.Folder = u"/srv/mail/pegasus"_s;
    source->SourceOptions.Password = u"store-secret-2"_s;
    source->SourceOptions.IndexMessages = false;
    source->SourceOptions.Filters.Mail.Enabled = true;
    source->SourceOptions.Filters.Mail.Subject = u"invoice"_s;
    source->Filters.Range.Enabled = true;
    source->Filters.Range.Start = 5;
    source->SourceId = u"{11111111-2222-3333-4444-555555555555}"_s;
    AddFolder(source->SourceFolders, nullptr, u"Inbox"_s, TLumFolderStatus::fsIncludeSubfolders);
    AddFolder(source->SourceFolders, source->SourceFolders.GetFirst(), u"Customers"_s, TLumFolderStatus::fsChecked);

    auto *target = Child<TLumTargetMailGmailApi>(*source, TSourceTargetItem::stiMailTarGmailApi);
    target->Level = 2;
    target->DeleteSourceMessage = true;
    target->Overwrite = false;

    // The children are saved in the order they are added, and the layout test lists their kinds in
    // that order.
    Child<TLumSourceMailOperaMail>(*job, TSourceTargetItem::stiMailSrcOperaMail)->Enabled = false;
    Child<TLumSourceMailLotusNotes>(*job, TSourceTargetItem::stiMailSrcLotusNotes)->Description = u"d"_s;
    Child<TLumSourceMailGmailApi>(*job, TSourceTargetItem::stiMailSrcGmailApi)->Caption = u"Mail API"_s;
    auto *profile = Child<TLumActionJobTarget>(*job, TSourceTargetItem::stiJobTarget);
    Child<TLumTargetMailGmailApi>(*profile, TSourceTargetItem::stiMailTarGmailApi)->Name = u"T2"_s;
    auto *remote = Child<TLumActionJobRemote>(*job, TSourceTargetItem::stiJobRemote);
    remote->JobId = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"_s;
    return job;
}

// The entry names of one property list, the value of "ChildActions" read as the kinds it holds.
struct TListShape
{
    QStringList Names;
    QStringList ChildKinds;
};

// Reads one property list from begin to end mark and leaves the reader just behind it. Names are
// kept and values skipped; a child's own list is skipped whole, so ChildKinds holds direct
// children only.
TListShape ReadShape(TLumReader &r)
{
    TListShape shape;
    r.ReadListBegin();
    while (!r.EndOfList()) {
        const QString name = r.ReadStr();
        shape.Names.append(name);
        if (name == u"ChildActions"_s) {
            r.ReadListBegin();
            // The value is a list of its own: a count, then for each child its kind name and its
            // property list. For MakeJob's root that is 6, then stiMailSrcPegasus and its list,
            // and so on.
            const int count = r.ReadInteger();
            for (int i = 0; i < count; ++i) {
                shape.ChildKinds.append(r.ReadString());
                SkipPropertyList(r);
            }
            r.ReadListEnd();
        } else {
            // The value must be consumed completely, or the next ReadStr would start in the middle
            // of it instead of at a name.
            SkipEntryValue(r, name);
        }
    }
    r.ReadListEnd();
    return shape;
}

} // namespace

TEST(LumActionJob, JobFileOfEveryRegisteredKindFollowsTheLayoutAndLoadsBackEqual)
{
    LumTest::TScopedUserHome home;
    LumTest::TScopedClock clock(QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC));
    auto job = MakeJob();
    QTemporaryDir dir;
    const QString file = dir.filePath(u"job.lum"_s);
    job->SaveToFile(file);
    const QByteArray bytes = LumTest::ReadFileBytes(file);

    // Body: base64 in 76-character lines joined by CR LF, then the 808-byte trailer.
    ASSERT_GT(bytes.size(), TJobInfo::Size);
    // The size check above is needed first: a shorter file would give first() a negative length.
    const QByteArray body = bytes.first(bytes.size() - TJobInfo::Size);
    const QByteArray trailer = bytes.last(TJobInfo::Size);
    // Splitting at LF leaves the CR on each line but the last, hence 77 characters there and at
    // most 76 at the end.
    const QList<QByteArray> lines = body.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].size(), 77) << "line " << i; // 76 characters and the CR
            EXPECT_TRUE(lines[i].endsWith('\r'));
        } else {
            EXPECT_LE(lines[i].size(), 76);
            EXPECT_FALSE(lines[i].endsWith('\r'));
        }
    }
    // Saved again, the stream has the same length (secrets differ only by their fresh nonces).
    const QByteArray stream = QByteArray::fromBase64(QByteArray(body).replace("\r\n", ""));
    QByteArray again;
    job->SaveToStream(again);
    EXPECT_EQ(stream.size(), again.size());
    // A 76-character line holds 57 bytes, and 2736 bytes are 48 full lines. The check that the
    // last line has no CR relies on the stream not being a multiple of that, so a change to
    // MakeJob that hits one stops here.
    ASSERT_NE(stream.size() % 2736, 0); // the plain case: no break after the last line

    // No secret in clear anywhere in the file.
    for (const char *secret : {"sched-secret-1", "store-secret-2"})
        EXPECT_FALSE(bytes.contains(secret)) << secret;

    // The decoded stream: the root's entries in saved order, the children by kind name.
    TLumReader r(stream);
    const TListShape shape = ReadShape(r);
    // Nothing may follow the root's list in the stream.
    EXPECT_TRUE(r.AtEnd());
    // Only the first ten names and the last one are pinned; a property saved between them does not
    // disturb these checks.
    const QStringList head = shape.Names.mid(0, 10);
    EXPECT_EQ(head, (QStringList{u"Name"_s, u"Caption"_s, u"Description"_s, u"Enabled"_s, u"ItemType"_s, u"Level"_s,
                                 u"DetailedLog"_s, u"JobId"_s, u"JobType"_s, u"Schedule.Enabled"_s}));
    EXPECT_EQ(shape.Names.last(), u"ChildActions"_s);
    EXPECT_EQ(shape.ChildKinds,
              (QStringList{u"stiMailSrcPegasus"_s, u"stiMailSrcOperaMail"_s, u"stiMailSrcLotusNotes"_s,
                           u"stiMailSrcGmailApi"_s, u"stiJobTarget"_s, u"stiJobRemote"_s}));

    // The source's own entries: its settings, then "ChildActions", then "SourceFoldersItems".
    {
        // A second reader is needed because the first one stands at the end of the stream.
        TLumReader rs(stream);
        rs.ReadListBegin();
        // Each turn reads a name and skips its value. The loop ends with the name ChildActions
        // consumed and the reader at its value.
        while (rs.ReadStr() != u"ChildActions"_s)
            SkipEntryValue(rs, QString());
        rs.ReadListBegin();
        // The child count and then the first child's kind name are read and dropped, which leaves
        // the reader at the Pegasus source's property list, where ReadShape has to start.
        rs.ReadInteger();
        rs.ReadString();
        const TListShape src = ReadShape(rs);
        EXPECT_TRUE(src.Names.contains(u"SourceOptions.Folder"_s));
        EXPECT_TRUE(src.Names.contains(u"Filters.Range.Start"_s));
        EXPECT_EQ(src.Names.mid(src.Names.size() - 2), (QStringList{u"ChildActions"_s, u"SourceFoldersItems"_s}));
        EXPECT_EQ(src.ChildKinds, QStringList{u"stiMailTarGmailApi"_s});
    }

    // The trailer, field by field at its offsets.
    TJobInfo info;
    ASSERT_TRUE(LoadJobInfo(file, info));
    EXPECT_EQ(info.JobId, job->JobId);
    EXPECT_EQ(info.Caption, job->Caption);
    EXPECT_EQ(info.Description, job->Description);
    EXPECT_EQ(info.ScheduleText, job->Schedule.GetStatusString());
    EXPECT_TRUE(info.Enabled);
    // A text is stored as a length byte followed by its characters. The id takes 1 + 38 bytes, so
    // the caption starts at 39; its 1 + 255 bytes put the description at 295. Byte 807 is the last
    // of the 808.
    EXPECT_EQ(static_cast<int>(trailer[0]), 38);
    EXPECT_EQ(trailer.mid(1, 38), job->JobId.toLatin1());
    // The cast keeps lengths above 127 positive where char is signed. The caption has 19
    // characters, and the length is 19 although UTF-8 would need 21 bytes for the two accented
    // letters.
    EXPECT_EQ(static_cast<int>(static_cast<std::uint8_t>(trailer[39])), job->Caption.size());
    EXPECT_EQ(trailer.mid(40, 10), QByteArray("Monthly ar"));
    EXPECT_EQ(static_cast<int>(trailer[295]), job->Description.size());
    // This byte is 1 here, where the schedule is enabled, and 0 in the trailer test, where the
    // schedule is left at its defaults.
    EXPECT_EQ(trailer[807], '\x01');

    // Loaded into a fresh job, the tree is equal node by node, secrets included.
    TLumActionJob back;
    TLumLoadReport report;
    ASSERT_TRUE(back.LoadFromFile(file, &report)) << report.Error.toStdString();
    EXPECT_TRUE(report.Skipped.isEmpty());
    EXPECT_EQ(FirstDifferentProperty(*job, back), QString());
    // Must stop the test on a mismatch, because the loop below indexes the loaded job by the
    // original's count.
    ASSERT_EQ(back.ChildCount(), job->ChildCount());
    for (int i = 0; i < job->ChildCount(); ++i)
        EXPECT_EQ(FirstDifferentProperty(*job->GetChild(i), *back.GetChild(i)), QString()) << "child " << i;
    auto *src = dynamic_cast<TLumSourceMailPegasus *>(back.GetChild(0));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->SourceOptions.Password, u"store-secret-2"_s);
    EXPECT_EQ(back.Schedule.Password, u"sched-secret-1"_s);
    // Nested folders count too: Inbox and Customers below it.
    EXPECT_EQ(src->SourceFolders.Count(), 2);
}

namespace {

// Binds a kind to a class for the life of the object, and puts back what was there.
class TScopedActionClass
{
public:
    // RegisterActionClass returns the constructor that was bound before. For a kind without a
    // class that is an empty one, and registering it again in the destructor makes HasActionClass
    // false once more.
    TScopedActionClass(TSourceTargetItem kind, TLumActionConstructor constructor)
        : m_kind(kind)
        , m_saved(RegisterActionClass(kind, std::move(constructor)))
    {}
    ~TScopedActionClass() { RegisterActionClass(m_kind, m_saved); }
    // A copy would put the saved constructor back a second time, at a moment when another binding
    // may be in force.
    TScopedActionClass(const TScopedActionClass &) = delete;
    TScopedActionClass &operator=(const TScopedActionClass &) = delete;

private:
    TSourceTargetItem m_kind;
    TLumActionConstructor m_saved;
};

// Returns a constructor that makes a new T at each call, handed out as a base pointer as the
// registry expects.
template<typename T>
TLumActionConstructor Make()
{
    return [] { return std::unique_ptr<TLumActionBase>(std::make_unique<T>()); };
}

} // namespace

// A job made where an IMAP source and a help-desk target had classes, opened and saved where they
// have none: the file comes out the same, the user's source with its targets and password included.
TEST(LumActionJob, ResavingAJobWithKindsThatHaveNoClassGivesTheSameFile)
{
    LumTest::TScopedUserHome home;
    LumTest::TScopedClock clock(QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC));
    QTemporaryDir dir;
    const QString file = dir.filePath(u"job.lum"_s);
    {
        // Both bindings end with this block, so the job is written while the two kinds have
        // classes and loaded when they have none.
        const TScopedActionClass imapClass(TSourceTargetItem::stiMailSrcIMAP, Make<TLumSourceMailPegasus>());
        const TScopedActionClass deskClass(TSourceTargetItem::stiMailTarDesk, Make<TLumTargetMailGmailApi>());
        TLumActionJob job;
        job.Caption = u"Mail to disk"_s;
        job.Description = u"Server and local store"_s;
        job.Schedule.Enabled = true;
        job.Schedule.SchedulingInterval = TSchedulingInterval::siOnceADay;
        auto *imap = Child<TLumSourceMailPegasus>(job, TSourceTargetItem::stiMailSrcIMAP);
        imap->Caption = u"Company server"_s;
        imap->SourceOptions.Folder = u"imap.example.org"_s;
        imap->SourceOptions.Password = u"imap-secret-3"_s;
        AddFolder(imap->SourceFolders, nullptr, u"INBOX"_s, TLumFolderStatus::fsChecked);
        Child<TLumTargetMailGmailApi>(*imap, TSourceTargetItem::stiMailTarGmailApi)->Name = u"Copy"_s;
        // This target without a class lies inside a source without one, so it is carried along
        // with that source and not reported by itself.
        Child<TLumTargetMailGmailApi>(*imap, TSourceTargetItem::stiMailTarDesk)->Name = u"Ticket"_s;
        auto *local = Child<TLumSourceMailPegasus>(job, TSourceTargetItem::stiMailSrcPegasus);
        local->SourceOptions.Folder = u"/srv/mail/pegasus"_s;
        // Added before the target that can be loaded, so saving again must put the skipped entry
        // back in its old place and not at the end of the list.
        Child<TLumTargetMailGmailApi>(*local, TSourceTargetItem::stiMailTarDesk)->Name = u"Ticket 2"_s;
        Child<TLumTargetMailGmailApi>(*local, TSourceTargetItem::stiMailTarGmailApi)->Name = u"Copy 2"_s;
        job.SaveToFile(file);
    }
    // If a binding were still in force, the load would build the nodes and nothing would be
    // skipped, leaving the test without a subject.
    ASSERT_FALSE(HasActionClass(TSourceTargetItem::stiMailSrcIMAP));
    ASSERT_FALSE(HasActionClass(TSourceTargetItem::stiMailTarDesk));
    const QByteArray saved = LumTest::ReadFileBytes(file);

    TLumActionJob job;
    TLumLoadReport report;
    ASSERT_TRUE(job.LoadFromFile(file, &report)) << report.Error.toStdString();
    // One entry for the IMAP source with all it contains, and one for the help-desk target below
    // the Pegasus source.
    EXPECT_EQ(report.Skipped.size(), 2) << report.Skipped.join(u'\n').toStdString();
    // The Pegasus source was saved second but is now child 0, since skipped nodes take up no
    // index. Its one target left is "Copy 2", which was second as well.
    ASSERT_EQ(job.ChildCount(), 1);
    ASSERT_EQ(job.GetChild(0)->ChildCount(), 1);
    EXPECT_EQ(job.GetChild(0)->GetChild(0)->Name, u"Copy 2"_s);

    const QString again = dir.filePath(u"again.lum"_s);
    job.SaveToFile(again);
    const QByteArray resaved = LumTest::ReadFileBytes(again);
    // The trailers are compared first, in hex, so that a difference there is readable before the
    // whole files are compared.
    EXPECT_EQ(resaved.last(TJobInfo::Size).toHex(' '), saved.last(TJobInfo::Size).toHex(' '));
    // Equality to the byte needs the skipped source's password to be written back as it was read,
    // since encrypting it again would use a fresh nonce. For the same reason, giving the Pegasus
    // source or the schedule a password would break this check.
    EXPECT_EQ(resaved, saved);
    EXPECT_FALSE(resaved.contains("imap-secret-3"));
}

TEST(LumActionJob, TrailerCutsLongTextsAndOldFilesHaveNone)
{
    LumTest::TScopedUserHome home;
    TLumActionJob job;
    // 300 characters exceed the 255 that one length byte can express, so the trailer must cut the
    // caption while the tree keeps it whole.
    job.Caption = QString(300, u'c');
    QTemporaryDir dir;
    const QString file = dir.filePath(u"long.lum"_s);
    job.SaveToFile(file);
    TJobInfo info;
    ASSERT_TRUE(LoadJobInfo(file, info));
    EXPECT_EQ(info.Caption, QString(255, u'c'));
    EXPECT_TRUE(info.Description.isEmpty());
    const QByteArray trailer = LumTest::ReadFileBytes(file).last(TJobInfo::Size);
    EXPECT_EQ(trailer.mid(295, 256), QByteArray(256, '\0')); // empty description: zeros
    EXPECT_EQ(trailer[807], '\0');
    TLumActionJob back;
    ASSERT_TRUE(back.LoadFromFile(file));
    EXPECT_EQ(back.Caption.size(), 300); // whole in the tree

    const QString old = dir.filePath(u"old.lum"_s);
    job.SaveToFileOld(old);
    // The old layout ends with the job's id in UTF-8 instead of a trailer. LoadJobInfo therefore
    // returns false for it, while LoadFromFile still reads the tree and the id.
    EXPECT_TRUE(LumTest::ReadFileBytes(old).endsWith(job.JobId.toUtf8()));
    EXPECT_FALSE(LoadJobInfo(old, info));
    TLumActionJob oldBack;
    EXPECT_TRUE(oldBack.LoadFromFile(old));
    EXPECT_EQ(oldBack.JobId, job.JobId);
}

TEST(LumActionJob, FactoryMakesTheRegisteredKindsWithTheirCaptions)
{
    struct Row
    {
        TSourceTargetItem kind;
        const char *caption;
    };
    const Row rows[] = {{TSourceTargetItem::stiJob, "Batch Extract Job"},
                        {TSourceTargetItem::stiJobRemote, "Remote Job"},
                        {TSourceTargetItem::stiJobTarget, "Target Profile"},
                        {TSourceTargetItem::stiMailSrcGmailApi, "GMail API"},
                        {TSourceTargetItem::stiMailSrcPegasus, "Pegasus"},
                        {TSourceTargetItem::stiMailSrcOperaMail, "Opera Mail"},
                        {TSourceTargetItem::stiMailSrcLotusNotes, "Lotus Notes"},
                        {TSourceTargetItem::stiMailTarGmailApi, "GMail API"}};
    for (const Row &row : rows) {
        auto node = CreateNewAction(row.kind);
        // Stops the test before a null node is used in the two checks below.
        ASSERT_TRUE(node);
        EXPECT_EQ(node->ItemType, row.kind);
        EXPECT_EQ(node->Caption, QString::fromUtf8(row.caption));
    }
    // A job's kind survives the factory; a new job has a braced id.
    auto job = CreateNewAction(TSourceTargetItem::stiJobRemote);
    // 36 characters of GUID text plus two braces.
    EXPECT_EQ(dynamic_cast<TLumBaseActionJob *>(job.get())->JobId.size(), 38);
    // Kinds whose code has not landed are refused with the kind named.
    try {
        // Relies on the kind having no class at this point, which holds after the resaving test
        // only because its bindings were put back.
        CreateNewAction(TSourceTargetItem::stiMailSrcIMAP);
        FAIL() << "no class expected";
    } catch (const EAssertionFailed &e) {
        EXPECT_EQ(e.Line(), 304);
        EXPECT_TRUE(e.Message().contains(u"stiMailSrcIMAP"_s));
    }
}

// The 38 characters of the id give 76 bytes to the CRC. Dropping the sign means that two CRC
// values lead to the expected number: 559007632 itself, and 3735959664, which reads as -559007632
// in 32 signed bits.
TEST(LumActionJob, JobNumberIsTheCrcOfItsIdAndFollowsANewId)
{
    TLumActionJob job;
    job.JobId = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"_s;
    // zlib's CRC-32 of the id's UTF-16LE bytes, read as a signed number without its sign.
    EXPECT_EQ(job.GetJobIdCRC32(), 559007632);
    // The number has already been asked for once, so a value kept from the old id would show up in
    // the next check.
    job.GenerateJobId();
    EXPECT_NE(job.GetJobIdCRC32(), 559007632);
}
