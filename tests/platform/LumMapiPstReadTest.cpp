// Unicode PST files are read through our own node and table layers; libpff reads them as well,
// and did so alone before. Both must give the same store, folders, rows and messages down to every
// property bag, and fail on the same items: each file here is read both ways and the two readings
// compared whole. The files are Outlook's samples, files our writer makes with every kind of
// value, and files changed afterwards the way other programs leave them.

#include "LumMapi.h"
#include "LumMapiPst_p.h"
#include "LumMapiStore.h"
#include "LumPst.h"
#include "LumPstWriter.h"
#include "LumTestSupport.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace Lum;

namespace {

// ---- A whole reading of a store, as lines of text ----

QString ValueText(const QVariant &value)
{
    // The prefix keeps values of different types apart: an empty text gives "s:", empty bytes give
    // "b:" and an invalid variant gives "none", so a reader that swaps one for another makes a
    // different line.
    switch (value.typeId()) {
    case QMetaType::QByteArray: return u"b:"_s + QString::fromLatin1(value.toByteArray().toHex());
    case QMetaType::QString: {
        QString text;
        for (QChar c : value.toString())
            text += c.unicode() < 0x20 || c.unicode() > 0x7E ? u"\\u%1"_s.arg(c.unicode(), 4, 16, QLatin1Char('0'))
                                                               : QString(c);
        return u"s:"_s + text;
    }
    case QMetaType::LongLong: return u"i:"_s + QString::number(value.toLongLong());
    case QMetaType::Double: {
        // The bits are compared, not a decimal text, which could round two close values to the
        // same digits. 1.5 gives d:3ff8000000000000, and 0.0 differs from -0.0.
        const double d = value.toDouble();
        quint64 bits;
        std::memcpy(&bits, &d, 8);
        return u"d:"_s + QString::number(bits, 16);
    }
    case QMetaType::Bool: return value.toBool() ? u"true"_s : u"false"_s;
    case QMetaType::QUuid: return u"g:"_s + value.toUuid().toString();
    case QMetaType::QVariantList: {
        QStringList items;
        // Multi-valued properties come as lists, and each item gets its own prefix, so an empty
        // item stays visible: "one", "" and "two" give [s:one,s:,s:two].
        for (const QVariant &v : value.toList())
            items << ValueText(v);
        return u"["_s + items.join(u',') + u"]"_s;
    }
    // A type not handled above shows its name without its value. An int in place of a long long
    // therefore shows up as a difference even when the numbers are equal.
    default: return value.isValid() ? u"?"_s + QString::fromLatin1(value.typeName()) : u"none"_s;
    }
}

// Writes one line for each property, with id and type in hex. A boolean 0x3A40 of the second
// recipient reads "... recipient 1 3a40:000b = true". The type is part of the line, so the same
// value under another type counts as a difference.
void DumpBag(const TLumMapiPropBag &bag, const QString &where, QStringList &out)
{
    out << where + u" code page "_s + QString::number(bag.CodePage);
    for (quint16 id : bag.Ids()) {
        const TLumMapiPropValue *v = bag.Find(id);
        // The value is filled in last. A percent sign with a digit inside it would be taken for a
        // place marker by any arg that came after.
        out << u"%1 %2:%3 = %4"_s.arg(where)
                   .arg(id, 4, 16, QLatin1Char('0'))
                   .arg(v->Type, 4, 16, QLatin1Char('0'))
                   .arg(ValueText(v->Value));
    }
}

// Calls itself for embedded messages and lengthens `where` at each level, so a differing line
// tells which attachment of which message it belongs to.
void DumpMessage(const TLumMapiMessageData &data, const QString &where, QStringList &out)
{
    DumpBag(data.Props, where, out);
    for (qsizetype i = 0; i < data.Recipients.size(); ++i)
        DumpBag(data.Recipients.at(i), where + u" recipient "_s + QString::number(i), out);
    for (qsizetype i = 0; i < data.Attachments.size(); ++i) {
        const QString at = where + u" attachment "_s + QString::number(i);
        DumpBag(data.Attachments.at(i).Props, at, out);
        // An attachment without an embedded message adds no lines here. If only one reader finds
        // such a message, the readings differ from this point on.
        if (data.Attachments.at(i).Embedded)
            DumpMessage(*data.Attachments.at(i).Embedded, at + u" embedded"_s, out);
    }
    // The bag shows named properties by their numeric id alone; these lines add which GUID and
    // name or number each id stands for in this message.
    for (auto it = data.NamedProps.cbegin(); it != data.NamedProps.cend(); ++it)
        out << u"%1 named %2 = %3 %4 %5"_s.arg(where)
                   .arg(it.key(), 4, 16, QLatin1Char('0'))
                   .arg(it.value().Guid.toString(), it.value().IsString ? it.value().Name : QString::number(it.value().Lid));
}

// Runs `read`, noting an error (by its kind only: the two readers word errors differently).
void Try(const QString &where, QStringList &out, const std::function<void()> &read)
{
    try {
        // Lines that `read` added before it threw stay in `out`, so the readers must also get
        // equally far before they fail. Exceptions of other kinds pass through and end the test.
        read();
    } catch (const EMapiError &) {
        out << where + u" fails"_s;
    }
}

// Reads the folder's own properties, then its rows with their messages, then its subfolders. Rows
// and subfolders have a Try each, so a contents table that fails doesn't hide the folders below.
// The properties have none here: if they fail, the caller's Try notes it and the remaining sibling
// folders are left out.
void DumpFolder(TLumMapiFolder &folder, const QString &where, QStringList &out, int depth)
{
    // Stops the recursion if the folders of a damaged file lead back to themselves. ASSERT_LT
    // returns from the function on failure, which needs a void function.
    ASSERT_LT(depth, 16);
    DumpBag(folder.Props(), where, out);
    Try(where + u" rows"_s, out, [&] {
        TLumMapiTable contents = folder.ContentsTable();
        int n = 0;
        for (contents.First(); !contents.Eof(); contents.Next(), ++n) {
            const QString row = where + u" row "_s + QString::number(n);
            DumpBag(contents.Row(), row, out);
            // Each message has its own Try, so a refused one leaves a single "fails" line after
            // its row and the loop goes on with the next.
            Try(row + u" message"_s, out, [&] {
                DumpMessage(folder.OpenMessage(contents.Row().Bytes(Mapi::PR_ENTRYID))->Data(), row + u" message"_s,
                            out);
            });
        }
    });
    Try(where + u" folders"_s, out, [&] {
        TLumMapiTable folders = folder.HierarchyTable();
        int n = 0;
        for (folders.First(); !folders.Eof(); folders.Next(), ++n)
            DumpBag(folders.Row(), where + u" hierarchy row "_s + QString::number(n), out);
        n = 0;
        // Folders are named by position, not by their name: root/0/1 is the second subfolder of
        // the root's first one. Subfolders in another order therefore show as a difference.
        for (auto &sub : folder.OpenSubFolders())
            DumpFolder(*sub, where + u"/"_s + QString::number(n++), out, depth + 1);
    });
}

// Takes a function that opens the store, not an open store, so that a failure to open becomes a
// line of the reading like any other.
QStringList DumpStore(const std::function<std::shared_ptr<TLumMapiStore>()> &open)
{
    QStringList out;
    Try(u"store"_s, out, [&] {
        std::shared_ptr<TLumMapiStore> store = open();
        DumpBag(store->Props(), u"store"_s, out);
        for (auto it = store->NamedProps().cbegin(); it != store->NamedProps().cend(); ++it)
            out << u"store named %1 = %2 %3"_s.arg(it.key(), 4, 16, QLatin1Char('0'))
                       .arg(it.value().Guid.toString(), it.value().IsString ? it.value().Name : QString::number(it.value().Lid));
        // The inner Try marks a failure at the root folder as "root fails", apart from a store
        // that doesn't open or whose properties can't be read.
        Try(u"root"_s, out, [&] { DumpFolder(*store->RootFolder(), u"root"_s, out, 0); });
    });
    return out;
}

// Reads the file both ways and compares the readings line by line; gives libpff's.
QStringList ExpectBothReadersAgree(const QString &pst)
{
    const QStringList theirs = DumpStore([&] { return PstReading::OpenThroughLibpff(pst); });
    const QStringList ours = DumpStore([&] { return PstReading::OpenThroughOwnLayers(pst); });
    // Two readers that both fail at once would agree perfectly, with "store fails" as their only
    // line. This bound keeps such a pair from passing.
    EXPECT_GT(theirs.size(), 10) << "libpff read next to nothing";
    // Stops at the first difference, since one extra or missing line shifts all that follow and
    // would report every one of them.
    for (qsizetype i = 0; i < std::min(theirs.size(), ours.size()); ++i) {
        EXPECT_EQ(ours.at(i).toStdString(), theirs.at(i).toStdString()) << "line " << i;
        if (ours.at(i) != theirs.at(i))
            break;
    }
    // The loop covers only the shorter reading; this catches one that matches but ends early.
    EXPECT_EQ(ours.size(), theirs.size());
    return theirs;
}

// ---- Files to read ----

const char *const kSamples[] = {"200 recipients.pst", "attachAndInline.pst", "msgInMsg.pst"};

TLumMapiPropBag Recipient(int n, bool full)
{
    // `n` varies the values and `full` varies the set of columns, so one recipient table holds
    // rows with and without a cell in the same column.
    TLumMapiPropBag r;
    r.SetInt(Mapi::PR_RECIPIENT_TYPE, n % 3 + 1);
    r.SetText(Mapi::PR_DISPLAY_NAME, u"Recipient %1 – ñ"_s.arg(n));
    r.SetText(Mapi::PR_EMAIL_ADDRESS, u"r%1@example.org"_s.arg(n));
    if (full) {
        // Columns the other rows of the table leave empty.
        r.SetText(Mapi::PR_ADDRTYPE, u"SMTP"_s);
        r.SetBytes(0x0FFF, QByteArray(24, char(n)));
        r.Set(0x3A40, Mapi::PT_BOOLEAN, true);
    }
    return r;
}

TLumMapiAttachmentData ByValue(int n, qsizetype size)
{
    TLumMapiAttachmentData a;
    a.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_BY_VALUE);
    a.Props.SetText(Mapi::PR_ATTACH_LONG_FILENAME, u"file%1.bin"_s.arg(n));
    QByteArray bytes(size, Qt::Uninitialized);
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats. For n = 1 it
    // starts 01 08 0f, and bytes lost or moved by less than a full period show up.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + n) & 0xFF);
    a.Props.SetBytes(Mapi::PR_ATTACH_DATA_BIN, bytes);
    return a;
}

// A message holding every kind of value the layers read: each fixed and variable type, multi-
// valued ones, values too large for the heap, empty ones, named properties, recipients of
// different columns, attachments by value and embedded messages in embedded messages.
TLumMapiMessageData RichMessage(int n, int depth = 0)
{
    // Remainders of `n` choose the variants, so a run of numbers covers many combinations and a
    // message can be made again from its number alone.
    TLumMapiMessageData m;
    TLumMapiPropBag &p = m.Props;
    p.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
    // Every fourth subject begins with two control characters, which have to come out of both
    // readers in the same way.
    p.SetText(Mapi::PR_SUBJECT, n % 4 == 0 ? u"\u0001\u0004RE: marked %1"_s.arg(n) : u"Message %1 ✓"_s.arg(n));
    // 3000 letters and the 5 characters of the tail take 6010 bytes in UTF-16, while the short
    // form takes 50. The text is thus kept outside the heap for n = 0, 3, 6 and inside it for the
    // others.
    p.SetText(Mapi::PR_BODY, QString(n % 3 == 0 ? 3000 : 20, QChar(u'a' + n % 26)) + u"\r\nend"_s);
    p.SetBytes(Mapi::PR_HTML, "<p>" + QByteArray(n % 2 ? 5000 : 10, 'h') + "</p>");
    p.Set(Mapi::PR_SENDER_NAME, Mapi::PT_STRING8, QByteArray(QByteArray("Sender \xe9 ") + QByteArray::number(n)));
    p.Set(Mapi::PR_IMPORTANCE, Mapi::PT_LONG, qint64(n % 3));
    // Negative numbers test the sign when 16 bits are widened to 64: for n = 5 the stored FFFB
    // must read as -5, not 65531.
    p.Set(0x0036, Mapi::PT_I2, qint64(-n));
    // Halves of small numbers are exact in 32 bits, so the narrower type loses nothing.
    p.Set(0x6601, Mapi::PT_R4, 1.5 + n);
    p.Set(0x6602, Mapi::PT_DOUBLE, 2.25 * n);
    p.Set(0x6603, Mapi::PT_CURRENCY, qint64(123456789) * n);
    p.Set(0x6604, Mapi::PT_APPTIME, 44000.5 + n);
    p.Set(0x6605, Mapi::PT_ERROR, qint64(0x80040107));
    // The top bit of the 32 is set, so the readers must agree on the sign: the same bits are
    // 2147746055 unsigned and -2147221241 signed.
    p.Set(0x6606, Mapi::PT_I8, qint64(-1) - n);
    p.Set(Mapi::PR_MESSAGE_DELIVERY_TIME, Mapi::PT_SYSTIME, qint64(133000000000000000LL) + n);
    // The remainder plus 10 always has two digits, which keeps the GUID text at its full length: n
    // = 5 ends in 15.
    p.Set(0x6607, Mapi::PT_CLSID, QUuid(u"{00062008-0000-0000-c000-0000000000%1}"_s.arg(n % 90 + 10)));
    p.Set(0x6608, Mapi::PT_BOOLEAN, n % 2 == 0);
    // Empty values are not the same as absent ones: the property must still be listed, with its
    // type and nothing in it.
    p.SetText(0x6609, QString());
    p.SetBytes(0x660A, QByteArray());
    p.SetBytes(0x660B, QByteArray(4000 + n, char(n)));
    p.Set(0x660C, Mapi::MV_FLAG | Mapi::PT_LONG, QVariantList{qint64(1), qint64(-2), qint64(n)});
    // The empty item in the middle has no bytes of its own, so it can only be told from the places
    // where its neighbours begin and end.
    p.Set(0x660D, Mapi::MV_FLAG | Mapi::PT_UNICODE, QVariantList{u"one"_s, QString(), u"drei ü"_s});
    p.Set(0x660E, Mapi::MV_FLAG | Mapi::PT_STRING8, QVariantList{QByteArray("a"), QByteArray("\xff\x01")});
    p.Set(0x660F, Mapi::MV_FLAG | Mapi::PT_BINARY, QVariantList{QByteArray(3, 'x'), QByteArray()});
    p.Set(0x6610, Mapi::MV_FLAG | Mapi::PT_SYSTIME, QVariantList{qint64(1), qint64(2)});
    p.Set(0x6611, Mapi::MV_FLAG | Mapi::PT_CLSID, QVariantList{QUuid(u"{11111111-2222-3333-4444-555555555555}"_s)});
    p.Set(0x6612, Mapi::MV_FLAG | Mapi::PT_I2, QVariantList{qint64(7)});
    p.SetInt(Mapi::PR_INTERNET_CPID, n % 2 ? 1252 : 65001);
    p.SetText(m.MapNamed({Mapi::PSETID_Common(), false, 0x8580, {}}), u"account %1"_s.arg(n));
    p.SetText(m.MapNamed({Mapi::PS_PUBLIC_STRINGS(), true, 0, u"Keywords"_s}), u"kw%1"_s.arg(n));
    // Multiples of five, 0 included, get 120 recipients, enough for a large table; the others get
    // 0, 1 or 2. Every other recipient is a full one.
    for (int r = 0; r < (n % 5 == 0 ? 120 : n % 3); ++r)
        m.Recipients.append(Recipient(r, r % 2 == 0));
    // Only odd numbers get a file attachment: 300 bytes for 1, 5, 9 and over 20000 for 3, 7, 11.
    if (n % 2 == 1)
        m.Attachments.append(ByValue(n, n % 4 == 1 ? 300 : 20000 + n));
    // Adding 3 keeps the remainder at 2, so the inner message would nest again without end;
    // `depth` stops it. For n = 2 the chain is 2, 5, 8, and of these only 5 also has a file
    // attachment.
    if (depth < 2 && n % 3 == 2) {
        TLumMapiAttachmentData inner;
        inner.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
        inner.Props.SetText(Mapi::PR_DISPLAY_NAME, u"inner"_s);
        inner.Embedded = std::make_shared<TLumMapiMessageData>(RichMessage(n + 3, depth + 1));
        m.Attachments.append(inner);
    }
    return m;
}

void AddMessage(TLumMapiFolder &folder, const TLumMapiMessageData &data)
{
    std::unique_ptr<TLumMapiMessage> message = folder.CreateMessage(u"IPM.Note"_s);
    // Assigning the data replaces all properties, the entry id from CreateMessage among them. It
    // is therefore taken first and put back before saving.
    const QByteArray id = message->EntryId();
    message->Data() = data;
    message->Props().SetBytes(Mapi::PR_ENTRYID, id);
    message->SaveChanges();
}

// A file our writer makes: folders in folders, one of them with enough messages that its
// contents table keeps its rows in a sub-node of several blocks.
QString WriteRichFile(const QTemporaryDir &dir, const std::function<void(TLumMapiFolder &top)> &more = {})
{
    const QString pst = dir.filePath(u"rich.pst"_s);
    CreatePstFile(pst, u"Rich"_s);
    std::shared_ptr<TLumMapiStore> store = OpenWritablePstStore(pst);
    std::unique_ptr<TLumMapiFolder> top = store->OpenFolderByType(Mapi::fkIpmSubtree);
    std::unique_ptr<TLumMapiFolder> a = top->CreateFolder(u"IPF.Note"_s, u"A"_s);
    std::unique_ptr<TLumMapiFolder> b = top->CreateFolder(u"IPF.Note"_s, u"B – ü"_s);
    std::unique_ptr<TLumMapiFolder> c = b->CreateFolder(u"IPF.Note"_s, u"C"_s);
    // A gets the odd numbers, so each of its messages has a file attachment, which the cases below
    // rely on. C gets the even ones, whose only attachments are embedded messages.
    for (int n = 0; n < 24; ++n)
        AddMessage(n % 2 ? *a : *c, RichMessage(n));
    for (int n = 0; n < 150; ++n) {
        TLumMapiMessageData m;
        m.Props.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
        // The subjects grow from no letters p to 447, so the rows' texts differ in length.
        m.Props.SetText(Mapi::PR_SUBJECT, u"Plain %1 %2"_s.arg(n).arg(QString(n * 3, u'p')));
        AddMessage(*b, m);
    }
    if (more)
        more(*top);
    // Written out before the store and folders are released at the return; ChangeNode then needs
    // the file closed.
    store->Flush();
    return pst;
}

// Rewrites a node of a closed file: `change` gets its content.
void ChangeNode(const QString &pst, quint32 nid, const std::function<void(Pst::TNodeContent &)> &change)
{
    std::unique_ptr<Pst::TPstFile> file = Pst::TPstFile::Open(pst);
    Pst::TNodeContent content = file->ReadNode(nid);
    // WriteNode takes the parent along with the content, so the old one is passed back to keep the
    // node in its place. If `change` throws, nothing has been written yet.
    const quint32 parent = file->ParentOf(nid);
    change(content);
    file->WriteNode(nid, parent, content);
    file->Commit();
}

// A property context changed as a bag; new values too large for the heap get sub-node ids no
// other sub-node of the node has.
void ChangeProps(const QString &pst, quint32 nid, const std::function<void(TLumMapiPropBag &)> &change)
{
    ChangeNode(pst, nid, [&](Pst::TNodeContent &content) {
        TLumMapiPropBag bag = Pst::ReadPropertyContext(content);
        change(bag);
        quint32 next = 0x7000;
        Pst::TNodeContent rebuilt = Pst::BuildPropertyContext(bag, {}, &next);
        // Only the blocks are replaced. The sub-nodes are merged, because a message's recipient
        // table and attachments are among them and must survive. A merge keeps the old entry where
        // both have the same id, so a new value with a used id would be lost; hence the high
        // starting number.
        content.Blocks = rebuilt.Blocks;
        content.SubNodes.merge(rebuilt.SubNodes);
    });
}

bool IsFileAttachment(quint32 nid, const Pst::TNodeContent &node)
{
    // The type is checked first because other sub-nodes, such as tables, are no property contexts.
    // An embedded message keeps the same property as an object instead of binary, so its
    // attachment doesn't match.
    return Pst::NidType(nid) == Pst::NID_TYPE_ATTACHMENT
        && Pst::ReadPropertyContext(node).TypeOf(Mapi::PR_ATTACH_DATA_BIN) == Mapi::PT_BINARY;
}

// Does for an attachment what ChangeProps does for a top-level node, but on content already read.
// The change reaches the file only when the surrounding ChangeNode writes the message.
void ChangeAttachment(Pst::TNodeContent &node, const std::function<void(TLumMapiPropBag &)> &change)
{
    TLumMapiPropBag bag = Pst::ReadPropertyContext(node);
    change(bag);
    quint32 next = 0x7100;
    Pst::TNodeContent rebuilt = Pst::BuildPropertyContext(bag, {}, &next);
    node.Blocks = rebuilt.Blocks;
    node.SubNodes.merge(rebuilt.SubNodes);
}

// The node ids of the messages in the folder of that name below the top.
QList<quint32> MessagesOf(const QString &pst, const QStringList &folder)
{
    // Uses libpff, so the choice of the node to change doesn't depend on the reader under test.
    // The store is released on return, before the caller opens the file to change it.
    std::shared_ptr<TLumMapiStore> store = PstReading::OpenThroughLibpff(pst);
    TLumMapiTable rows = store->OpenFolderByPath(folder)->ContentsTable();
    QList<quint32> nids;
    for (rows.First(); !rows.Eof(); rows.Next())
        nids << MapiEntryIdNode(rows.Row().Bytes(Mapi::PR_ENTRYID), store->RecordKey());
    return nids;
}

// Finds only folders directly below the top; for C, which lies in B, the full path is needed.
quint32 FolderNid(const QString &pst, const QString &folder)
{
    std::shared_ptr<TLumMapiStore> store = PstReading::OpenThroughLibpff(pst);
    return MapiEntryIdNode(store->OpenFolderByPath({folder})->EntryId(), store->RecordKey());
}

} // namespace

TEST(LumMapiPstReadersTest, OutlooksSamplesReadAlike)
{
    for (const char *sample : kSamples) {
        SCOPED_TRACE(sample);
        ExpectBothReadersAgree(LumTest::FixturePath(u"pst/"_s + QString::fromUtf8(sample)));
    }
}

TEST(LumMapiPstReadersTest, EveryKindOfValueOurWriterWritesReadsAlike)
{
    QTemporaryDir dir;
    ExpectBothReadersAgree(WriteRichFile(dir));
}

// Files as other programs leave them: each change made to a file our writer made, then read
// both ways. Several make libpff refuse an item; ours must refuse the same one.
TEST(LumMapiPstReadersTest, FilesChangedAfterwardsReadAlike)
{
    const struct
    {
        const char *Name;
        std::function<void(const QString &pst)> Change;
        // Looks at the whole reading: true means at least one "fails" line anywhere, false means
        // none.
        bool Refused; // whether an item of the file is refused
        const char *Shows = nullptr; // a text the reading then holds
    } cases[] = {
        {"a message without a message class",
         [](const QString &pst) {
             ChangeProps(pst, MessagesOf(pst, {u"A"_s}).at(0), [](TLumMapiPropBag &p) { p.Remove(Mapi::PR_MESSAGE_CLASS); });
         },
         true},
        {"a message class that is no text",
         [](const QString &pst) {
             // The property is still there, but as a number, which is a different case from its
             // absence above.
             ChangeProps(pst, MessagesOf(pst, {u"A"_s}).at(1),
                         [](TLumMapiPropBag &p) { p.SetInt(Mapi::PR_MESSAGE_CLASS, 5); });
         },
         true},
        {"a folder with a message class",
         [](const QString &pst) {
             ChangeProps(pst, FolderNid(pst, u"A"_s),
                         [](TLumMapiPropBag &p) { p.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s); });
         },
         true},
        {"contents rows in another order than their ids",
         [](const QString &pst) {
             // A node id holds its type in the low five bits, and a folder's tables share the rest
             // of its id. Adding 12 turns type 2, a folder, into 14, its contents table: 0x8022
             // becomes 0x802E.
             ChangeNode(pst, FolderNid(pst, u"B – ü"_s) + 12, [](Pst::TNodeContent &content) {
                 Pst::TTable table = Pst::ReadTableContext(content);
                 // The rows keep their ids and cells and only change places, so row order and id
                 // order no longer match.
                 std::reverse(table.Rows.begin(), table.Rows.end());
                 content = Pst::BuildTableContext(table);
             });
         },
         false},
        {"a contents row for a message of another folder",
         [](const QString &pst) {
             const quint32 stranger = MessagesOf(pst, {u"A"_s}).at(0);
             ChangeNode(pst, FolderNid(pst, u"B – ü"_s) + 12, [&](Pst::TNodeContent &content) {
                 Pst::TTable table = Pst::ReadTableContext(content);
                 // The row has only an id and no cells, and stands among the folder's own rows, so
                 // the ones after it move down by one.
                 table.Rows.insert(3, Pst::TTableRow{stranger, {}});
                 content = Pst::BuildTableContext(table);
             });
         },
         false},
        {"a hierarchy row for a folder of another folder",
         [](const QString &pst) {
             // The lambda releases the store before ChangeNode opens the same file.
             const quint32 c = [&] {
                 std::shared_ptr<TLumMapiStore> store = PstReading::OpenThroughLibpff(pst);
                 return MapiEntryIdNode(store->OpenFolderByPath({u"B – ü"_s, u"C"_s})->EntryId(), store->RecordKey());
             }();
             // Adding 11 gives type 13, the hierarchy table: 0x8022 becomes 0x802D.
             ChangeNode(pst, FolderNid(pst, u"A"_s) + 11, [&](Pst::TNodeContent &content) {
                 Pst::TTable table = Pst::ReadTableContext(content);
                 table.Rows.append(Pst::TTableRow{c, {}});
                 content = Pst::BuildTableContext(table);
             });
         },
         false},
        {"an attachment without a method",
         [](const QString &pst) {
             const quint32 nid = MessagesOf(pst, {u"A"_s}).at(0);
             ChangeNode(pst, nid, [](Pst::TNodeContent &content) {
                 for (auto &[sub, node] : content.SubNodes)
                     if (IsFileAttachment(sub, node)) {
                         // Changes the node in place without touching the map's keys, so the loop
                         // stays valid. One attachment is enough, hence the break.
                         ChangeAttachment(node, [](TLumMapiPropBag &bag) { bag.Remove(Mapi::PR_ATTACH_METHOD); });
                         break;
                     }
             });
         },
         true},
        {"attachments by reference, of no method and of an unknown one",
         [](const QString &pst) {
             // The ids are read once, before the first of the three changes, and name three
             // different messages.
             const QList<quint32> nids = MessagesOf(pst, {u"A"_s});
             for (int i = 0; i < 3; ++i)
                 ChangeNode(pst, nids.at(i + 1), [i](Pst::TNodeContent &content) {
                     for (auto &[sub, node] : content.SubNodes)
                         if (IsFileAttachment(sub, node))
                             ChangeAttachment(node, [i](TLumMapiPropBag &bag) {
                                 // The first message gets method 2, the second 0 and the third 7.
                                 // `Refused` tells only that at least one fails; the comparison
                                 // line by line checks that it is the same one for both readers.
                                 bag.SetInt(Mapi::PR_ATTACH_METHOD, i == 0 ? 2 : i == 1 ? 0 : 7);
                             });
                 });
         },
         true},
        {"a value whose sub-node is missing",
         [](const QString &pst) {
             ChangeNode(pst, MessagesOf(pst, {u"A"_s}).at(2), [](Pst::TNodeContent &content) {
                 for (auto it = content.SubNodes.begin(); it != content.SubNodes.end(); ++it)
                     if (Pst::NidType(it->first) == Pst::NID_TYPE_LTP) {
                         // The property goes on naming the sub-node that is now gone. Erasing
                         // makes the iterator invalid, so the loop must end before it is advanced.
                         content.SubNodes.erase(it);
                         break;
                     }
             });
         },
         false},
        {"a recipient table that is gone",
         [](const QString &pst) {
             ChangeNode(pst, MessagesOf(pst, {u"A"_s}).at(3),
                        [](Pst::TNodeContent &content) { content.SubNodes.erase(Pst::NID_RECIPIENT_TABLE); });
         },
         false},
        {"an attachment the table lists that is gone",
         [](const QString &pst) {
             ChangeNode(pst, MessagesOf(pst, {u"A"_s}).at(4), [](Pst::TNodeContent &content) {
                 for (auto it = content.SubNodes.begin(); it != content.SubNodes.end(); ++it)
                     if (Pst::NidType(it->first) == Pst::NID_TYPE_ATTACHMENT) {
                         // The row in the attachment table stays and now points to nothing;
                         // compare the case above, where the table itself goes.
                         content.SubNodes.erase(it);
                         break;
                     }
             });
         },
         true},
        {"an embedded message whose id a top-level node has too",
         [](const QString &pst) {
             // libpff takes the top-level node for the embedded message.
             const quint32 nid = MessagesOf(pst, {u"B – ü"_s, u"C"_s}).at(1);
             // Opened directly, not through ChangeNode: the message is only read, and a different
             // node is written.
             std::unique_ptr<Pst::TPstFile> file = Pst::TPstFile::Open(pst);
             const Pst::TNodeContent content = file->ReadNode(nid);
             for (const auto &[sub, node] : content.SubNodes) {
                 if (Pst::NidType(sub) != Pst::NID_TYPE_ATTACHMENT)
                     continue;
                 std::map<quint16, quint32> objects;
                 // Fills `objects` with the sub-node id of each object property. A file attachment
                 // has no entry there for its data, so the search passes over it.
                 Pst::ReadPropertyContext(node, &objects);
                 if (const auto object = objects.find(Mapi::PR_ATTACH_DATA_BIN); object != objects.end()) {
                     Pst::TNodeContent other;
                     TLumMapiPropBag props;
                     props.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
                     props.SetText(Mapi::PR_SUBJECT, u"the top-level one"_s);
                     other = Pst::BuildPropertyContext(props);
                     // Writes a new top-level node under the embedded message's own id. The
                     // message and its sub-nodes stay as they were; only the id now exists twice.
                     file->WriteNode(object->second, 0, other);
                     break;
                 }
             }
             file->Commit();
         },
         false, "s:the top-level one"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a fresh file, so changes don't add up and a case can be run or moved on
        // its own.
        QTemporaryDir dir;
        const QString pst = WriteRichFile(dir);
        c.Change(pst);
        const QString theirs = ExpectBothReadersAgree(pst).join(u'\n');
        // The leading space and the word are what Try appends; none of the texts written to these
        // files contains them.
        EXPECT_EQ(theirs.contains(u" fails"_s), c.Refused);
        if (c.Shows) {
            // The "s:" in the expected text is the prefix ValueText gives to strings, so the text
            // must be a property's value.
            EXPECT_TRUE(theirs.contains(QString::fromUtf8(c.Shows)));
        }
    }
}

// Our reader opens the file for reading only: a file that cannot be written is read, and a store
// being written to does not keep it from being read.
TEST(LumMapiPstReadersTest, AFileIsReadWithoutWriteAccessOrLock)
{
    QTemporaryDir dir;
    const QString pst = WriteRichFile(dir);
    // Stays open until the end of the test, so the reader below meets a file that is in use.
    std::shared_ptr<TLumMapiStore> writing = OpenWritablePstStore(pst);
    // Taken away only after the writing store has opened, since that one needs write access.
    QFile::setPermissions(pst, QFile::ReadOwner);
    std::shared_ptr<TLumMapiStore> reading = PstReading::OpenThroughOwnLayers(pst);
    // 150 is the number of plain messages WriteRichFile puts into B.
    EXPECT_EQ(reading->OpenFolderByPath({u"B – ü"_s})->ContentsTable().RowCount(), 150);
    EXPECT_TRUE(reading->IsReadOnly());
}
