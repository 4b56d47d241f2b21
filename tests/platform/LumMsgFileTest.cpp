/*
 * Builds messages in memory, sends them through WriteMsgBytes and ReadMsgBytes and compares what
 * comes back, while fixture files check the reader alone. RichMessage is the common input: the
 * round trip, the file test, the damage table and the truncation test start from it. The damage
 * cases cut the written bytes or patch header and directory fields, and expect EMapiError. Nesting
 * is tested with Nested up to the writer's limit, and with a file built directly through libgsf
 * beyond it. The last table hands bare streams to ReadNameIdMap, with no compound file around
 * them.
 */
#include "LumMapi.h"
#include "LumMsgFile_p.h"
#include "LumTestSupport.h"

#include <QtEndian>

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

QByteArray Sample(const QString &name)
{
    return LumTest::ReadFileBytes(LumTest::FixturePath(u"msg/"_s + name));
}

// Leaves Lid at its default, so that comparing whole properties, as the map cases do, does not
// trip over a stray number.
TLumMapiNamedProp Named(const QUuid &guid, const QString &name)
{
    TLumMapiNamedProp n;
    n.Guid = guid;
    n.IsString = true;
    n.Name = name;
    return n;
}

// The numeric kind: IsString and Name keep their defaults. An integer argument picks this
// overload, a QString the one above.
TLumMapiNamedProp Named(const QUuid &guid, quint32 lid)
{
    TLumMapiNamedProp n;
    n.Guid = guid;
    n.Lid = lid;
    return n;
}

// A made-up set that has no fixed GUID index, so a map entry must reach it through the GUID
// stream, where the first GUID has index 3.
const QUuid OtherSet{0x12345678, 0x1234, 0x5678, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02, 0x03, 0x04};

// A message with a value of every kind the format stores, named properties of three sets, and
// an embedded message that uses a named property the outer message does not.
TLumMapiMessageData RichMessage()
{
    TLumMapiMessageData m;
    TLumMapiPropBag &p = m.Props;
    p.SetText(Mapi::PR_MESSAGE_CLASS, u"IPM.Note"_s);
    p.SetText(Mapi::PR_SUBJECT, u"Привет — こんにちは"_s);
    // Integers of 16, 32 and 64 bits are all handed over as qint64; the type tag beside the value
    // tells them apart.
    p.Set(Mapi::PR_IMPORTANCE, Mapi::PT_LONG, QVariant::fromValue<qint64>(2));
    // A negative 16-bit value checks the sign: -3 is 0xFFFD in two bytes and must not come back as
    // 65533.
    p.Set(0x0E17, Mapi::PT_I2, QVariant::fromValue<qint64>(-3));
    p.SetBool(Mapi::PR_HASATTACH, true);
    p.Set(0x6700, Mapi::PT_DOUBLE, 2.5);
    // Too large for 32 bits, so a lost upper half would show.
    p.Set(0x6701, Mapi::PT_I8, QVariant::fromValue<qint64>(-1234567890123LL));
    // A FILETIME with 100-ns ticks that a millisecond clock would lose.
    p.Set(Mapi::PR_CLIENT_SUBMIT_TIME, Mapi::PT_SYSTIME, QVariant::fromValue<qint64>(132000000001234567LL));
    p.Set(0x6702, Mapi::PT_CLSID, QVariant(OtherSet));
    p.SetBytes(Mapi::PR_HTML, QByteArray("<p>\xC3\xA9</p>"));
    p.Set(0x6703, Mapi::PT_LONG | Mapi::MV_FLAG, QVariantList{QVariant::fromValue<qint64>(1), QVariant::fromValue<qint64>(-2)});
    // The empty item checks that a list keeps its length and order. The last item needs its
    // explicit size, because a plain literal would end at the leading zero byte.
    p.Set(0x6704, Mapi::PT_BINARY | Mapi::MV_FLAG, QVariantList{QByteArray("ab"), QByteArray(), QByteArray("\0\1", 2)});
    // MapNamed gives the id that stands for the name in this message, and the value is then stored
    // under that id like any other property.
    p.Set(m.MapNamed(Named(Mapi::PS_PUBLIC_STRINGS(), u"Keywords"_s)), Mapi::PT_UNICODE | Mapi::MV_FLAG,
          QVariantList{u"Red"_s, u"Синий"_s});
    p.Set(m.MapNamed(Named(Mapi::PSETID_Common(), 0x8514)), Mapi::PT_BOOLEAN, true);
    p.Set(m.MapNamed(Named(OtherSet, u"x-custom"_s)), Mapi::PT_UNICODE, u"custom value"_s);

    TLumMapiPropBag to;
    to.SetText(Mapi::PR_DISPLAY_NAME, u"Ann"_s);
    to.SetText(Mapi::PR_SMTP_ADDRESS, u"ann@example.org"_s);
    to.SetInt(Mapi::PR_RECIPIENT_TYPE, Mapi::MAPI_TO);
    TLumMapiPropBag cc;
    cc.SetText(Mapi::PR_DISPLAY_NAME, u"Bob"_s);
    cc.SetInt(Mapi::PR_RECIPIENT_TYPE, Mapi::MAPI_CC);
    m.Recipients = {to, cc};

    TLumMapiAttachmentData file;
    file.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_BY_VALUE);
    file.Props.SetText(Mapi::PR_ATTACH_LONG_FILENAME, u"report.pdf"_s);
    // 70000 bytes take 137 sectors of 512 bytes. One FAT sector has room for 128 entries, so this
    // attachment alone makes the file need more than one.
    QByteArray big(70000, 'x');
    // A first byte unlike the rest lets the comparison notice data that starts at the wrong place.
    big[0] = '%';
    file.Props.SetBytes(Mapi::PR_ATTACH_DATA_BIN, big);

    auto inner = std::make_shared<TLumMapiMessageData>();
    inner->Props.SetText(Mapi::PR_SUBJECT, u"inner"_s);
    // The name is registered with inner and not with m, so the writer has to collect names from
    // embedded messages as well.
    inner->Props.Set(inner->MapNamed(Named(Mapi::PSETID_Address(), 0x8005)), Mapi::PT_UNICODE, u"filed as"_s);
    TLumMapiAttachmentData embedded;
    embedded.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
    embedded.Embedded = inner;
    m.Attachments = {file, embedded};
    return m;
}

// The value of the named property `name` of `m`, or an empty value.
TLumMapiPropValue NamedValue(const TLumMapiMessageData &m, const TLumMapiNamedProp &name)
{
    // An id of 0 means the message does not know the name. Both that and a known name without a
    // value end in an empty result, so a lost property shows up as a failed comparison and not as
    // a null pointer.
    const quint16 id = m.NamedId(name);
    const TLumMapiPropValue *v = id ? m.Props.Find(id) : nullptr;
    return v ? *v : TLumMapiPropValue{};
}

} // namespace

TEST(MsgFileTest, WrittenValuesOfEveryKindReadBackExactly)
{
    const TLumMapiMessageData written = RichMessage();
    const TLumMapiMessageData read = ReadMsgBytes(WriteMsgBytes(written));
    const TLumMapiPropBag &p = read.Props;

    // The type is checked as well as the text, since Text also gives a QString for 8-bit
    // properties.
    EXPECT_EQ(p.TypeOf(Mapi::PR_SUBJECT), Mapi::PT_UNICODE);
    EXPECT_EQ(p.Text(Mapi::PR_SUBJECT), u"Привет — こんにちは"_s);
    EXPECT_EQ(p.Int(Mapi::PR_IMPORTANCE), 2);
    EXPECT_EQ(p.Int(0x0E17), -3);
    EXPECT_TRUE(p.Bool(Mapi::PR_HASATTACH));
    EXPECT_EQ(p.Find(0x6700)->Value.toDouble(), 2.5);
    EXPECT_EQ(p.Int(0x6701), -1234567890123LL);
    // A millisecond is 10,000 ticks, so a detour through milliseconds would turn the final 1234567
    // into 1230000.
    EXPECT_EQ(p.FileTime(Mapi::PR_CLIENT_SUBMIT_TIME), 132000000001234567LL);
    EXPECT_EQ(p.Find(0x6702)->Value.toUuid(), OtherSet);
    EXPECT_EQ(p.Bytes(Mapi::PR_HTML), QByteArray("<p>\xC3\xA9</p>"));
    EXPECT_EQ(p.Find(0x6703)->Value.toList(),
              (QVariantList{QVariant::fromValue<qint64>(1), QVariant::fromValue<qint64>(-2)}));
    EXPECT_EQ(p.Find(0x6704)->Value.toList(), (QVariantList{QByteArray("ab"), QByteArray(), QByteArray("\0\1", 2)}));
    // The file says its strings are Unicode.
    EXPECT_EQ(p.Int(Mapi::PR_STORE_SUPPORT_MASK) & 0x40000, 0x40000);

    // Named values are looked up by name, so the test does not depend on which ids the file gives
    // them.
    EXPECT_EQ(NamedValue(read, Named(Mapi::PS_PUBLIC_STRINGS(), u"Keywords"_s)).Value.toList(),
              (QVariantList{u"Red"_s, u"Синий"_s}));
    EXPECT_EQ(NamedValue(read, Named(Mapi::PSETID_Common(), 0x8514)).Value, QVariant(true));
    EXPECT_EQ(NamedValue(read, Named(OtherSet, u"x-custom"_s)).Value, QVariant(u"custom value"_s));

    // ASSERT ends the test here if the count is wrong, before the indexing below could run past
    // the list.
    ASSERT_EQ(read.Recipients.size(), 2);
    EXPECT_EQ(read.Recipients[0].Text(Mapi::PR_SMTP_ADDRESS), u"ann@example.org"_s);
    EXPECT_EQ(read.Recipients[1].Text(Mapi::PR_DISPLAY_NAME), u"Bob"_s);
    EXPECT_EQ(read.Recipients[1].Int(Mapi::PR_RECIPIENT_TYPE), Mapi::MAPI_CC);

    ASSERT_EQ(read.Attachments.size(), 2);
    EXPECT_EQ(read.Attachments[0].Props.Bytes(Mapi::PR_ATTACH_DATA_BIN), written.Attachments[0].Props.Bytes(Mapi::PR_ATTACH_DATA_BIN));
    EXPECT_EQ(read.Attachments[0].Props.Text(Mapi::PR_ATTACH_LONG_FILENAME), u"report.pdf"_s);
    // A plain file attachment has no message behind it; a null Embedded is how callers tell the
    // two kinds apart.
    EXPECT_EQ(read.Attachments[0].Embedded, nullptr);
    ASSERT_NE(read.Attachments[1].Embedded, nullptr);
    const TLumMapiMessageData &inner = *read.Attachments[1].Embedded;
    EXPECT_EQ(inner.Props.Text(Mapi::PR_SUBJECT), u"inner"_s);
    // The embedded message's named property went through the root's mapping.
    EXPECT_EQ(NamedValue(inner, Named(Mapi::PSETID_Address(), 0x8005)).Value, QVariant(u"filed as"_s));
}

TEST(MsgFileTest, EightBitTextIsWrittenAsUnicodeInItsCodePage)
{
    TLumMapiMessageData m;
    m.Props.SetInt(Mapi::PR_MESSAGE_CODEPAGE, 1251);
    // Six bytes of code page 1251, one for each letter: 0xCF is П, 0xF0 is р, and so on. Read in
    // another code page they would give different letters.
    m.Props.Set(Mapi::PR_SUBJECT, Mapi::PT_STRING8, QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2"));
    m.Props.Set(0x6705, Mapi::PT_STRING8 | Mapi::MV_FLAG, QVariantList{QByteArray("\xC4\xE0")});
    // Called once the code page property and the 8-bit values are in place, and before writing, so
    // that the writer knows how to decode them.
    m.ApplyCodePage();
    const TLumMapiMessageData read = ReadMsgBytes(WriteMsgBytes(m));
    EXPECT_EQ(read.Props.TypeOf(Mapi::PR_SUBJECT), Mapi::PT_UNICODE);
    EXPECT_EQ(read.Props.Text(Mapi::PR_SUBJECT), u"Привет"_s);
    // The multi-valued form is converted item by item too: 0xC4 0xE0 becomes Да.
    EXPECT_EQ(read.Props.Find(0x6705)->Value.toList(), QVariantList{u"Да"_s});
}

TEST(MsgFileTest, SampleFilesGiveTheirPropertiesRecipientsAndNames)
{
    const TLumMapiMessageData m = ReadMsgBytes(Sample(u"qwerty_3.msg"_s));
    // The reader keeps the type found in the file, so 8-bit text stays PT_STRING8 and is decoded
    // when Text asks for it.
    EXPECT_EQ(m.Props.TypeOf(Mapi::PR_SUBJECT), Mapi::PT_STRING8);
    EXPECT_EQ(m.Props.Text(Mapi::PR_SUBJECT), u"qwerty"_s);
    EXPECT_EQ(m.Props.Int(Mapi::PR_INTERNET_CPID), 20127);
    // PR_MESSAGE_CODEPAGE comes first.
    EXPECT_EQ(m.Props.CodePage, 1252);
    // A recipient's property bag carries the message's code page as well, so its own 8-bit strings
    // can be decoded without the message at hand.
    EXPECT_EQ(m.Recipients[0].CodePage, 1252);
    // Both sides are compared as seconds since the epoch, which leaves out fractions of a second
    // and the time zone a QDateTime is expressed in.
    EXPECT_EQ(m.Props.DateTime(Mapi::PR_MESSAGE_DELIVERY_TIME).toSecsSinceEpoch(),
              QDateTime(QDate(2006, 11, 3), QTime(0, 58, 26), Qt::UTC).toSecsSinceEpoch());
    ASSERT_EQ(m.Recipients.size(), 3);
    EXPECT_EQ(m.Recipients[0].Text(Mapi::PR_DISPLAY_NAME), u"asdf"_s);
    EXPECT_EQ(m.Recipients[1].Text(Mapi::PR_EMAIL_ADDRESS), u"johnno@nowhere.com"_s);
    EXPECT_EQ(m.Recipients[1].Int(Mapi::PR_RECIPIENT_TYPE), Mapi::MAPI_CC);
    EXPECT_EQ(m.Recipients[2].Text(Mapi::PR_SMTP_ADDRESS), u"Charles.Lowe@freehills.com"_s);
    // String names in the public set, in the file's own GUID list, and numeric ones.
    EXPECT_EQ(m.NamedId(Named(Mapi::PS_PUBLIC_STRINGS(), u"MY_NAMED_PROPERTY"_s)), 0x8008);
    EXPECT_EQ(m.NamedProps.value(0x800A).Name, u"THIS_WAS_A_COMPLETELY_DIFFERENT_ONE"_s);
    EXPECT_EQ(m.NamedProps.value(0x800B).Guid, Mapi::PS_INTERNET_HEADERS());
    // Compares the whole property, so the GUID, the number and the kind must all match.
    EXPECT_EQ(m.NamedProps.value(0x8000), Named(Mapi::PSETID_Common(), 0x850E));

    const TLumMapiMessageData unicode = ReadMsgBytes(Sample(u"contact-unicode.msg"_s));
    EXPECT_EQ(unicode.Props.TypeOf(Mapi::PR_SUBJECT), Mapi::PT_UNICODE);
    EXPECT_EQ(unicode.Props.Text(Mapi::PR_SUBJECT), u"(full name) A completely bogus contact"_s);
}

TEST(MsgFileTest, WriteMsgFileReplacesTheFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.msg"_s);
    // An existing file is put there first, so the write has to replace something.
    LumTest::WriteFileBytes(path, "old");
    WriteMsgFile(path, RichMessage());
    EXPECT_EQ(ReadMsgFile(path).Props.Text(Mapi::PR_SUBJECT), u"Привет — こんにちは"_s);
    // The directory must hold the target and nothing else; a temporary file left beside it would
    // fail here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"out.msg"_s});

    try {
        WriteMsgFile(dir.filePath(u"missing/out.msg"_s), RichMessage());
        // Reached when nothing was thrown. An exception of another type is not caught below and
        // fails the test too.
        FAIL() << "no error";
    } catch (const EMapiError &e) {
        // The message has to name the path, so that a user can tell which file failed.
        EXPECT_TRUE(e.Message().contains(u"missing/out.msg"_s)) << e.Message().toStdString();
    }
    try {
        ReadMsgFile(dir.filePath(u"nothing.msg"_s));
        FAIL() << "no error";
    } catch (const EMapiError &e) {
        EXPECT_TRUE(e.Message().contains(u"nothing.msg"_s)) << e.Message().toStdString();
    }
}

// ---- Damaged files

namespace {

// Compound-file header fields ([MS-CFB] 2.2).
constexpr int SectorSize = 512;
// Reads byte by byte order and not by the host's, and needs no alignment. There is no bounds
// check: offset + 4 must lie within f.
quint32 HeaderField(const QByteArray &f, int offset)
{
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar *>(f.constData() + offset));
}
// data() detaches, so patching a copy leaves the other QByteArray that shared its bytes unchanged.
void SetLe32(QByteArray &f, qsizetype offset, quint32 v)
{
    qToLittleEndian(v, reinterpret_cast<uchar *>(f.data() + offset));
}
// The header takes up the first 512 bytes, so sector 0 starts at 512 and sector 3 at 2048.
qsizetype SectorOffset(quint32 sector)
{
    return qsizetype(sector + 1) * SectorSize;
}

// The directory entry (128 bytes) whose name is `name`, or -1.
qsizetype DirectoryEntry(const QByteArray &f, const QString &name)
{
    // The header holds the number of the first directory sector at 0x30.
    const quint32 first = HeaderField(f, 0x30);
    const QByteArray utf16(reinterpret_cast<const char *>(name.utf16()), name.size() * 2);
    // Walks on in file order from the first directory sector and does not follow the FAT chain.
    // The bound keeps a whole 128-byte entry inside the file.
    for (qsizetype at = SectorOffset(first); at + 128 <= f.size(); at += 128) {
        // Compares the start of the entry, where its name is stored, so a longer name with the
        // same beginning would match as well. The first match wins.
        if (f.mid(at, utf16.size()) == utf16)
            return at;
    }
    return -1;
}

// A message nested `depth` deep, written by hand since our writer refuses it.
TLumMapiMessageData Nested(int depth)
{
    TLumMapiMessageData m;
    // The number counts down towards the inside: Nested(2) is "level 2" holding "level 1" holding
    // "level 0". The innermost message is thus "level 0" whatever the depth.
    m.Props.SetText(Mapi::PR_SUBJECT, u"level %1"_s.arg(depth));
    if (depth > 0) {
        TLumMapiAttachmentData a;
        a.Props.SetInt(Mapi::PR_ATTACH_METHOD, Mapi::ATTACH_EMBEDDED_MSG);
        a.Embedded = std::make_shared<TLumMapiMessageData>(Nested(depth - 1));
        m.Attachments = {a};
    }
    return m;
}

// One way to spoil a file. Damage gets its own copy of the good bytes and returns the bad ones;
// Name becomes part of the test's name.
struct DamageCase
{
    const char *Name;
    std::function<QByteArray(QByteArray)> Damage;
};

// googletest finds this by argument-dependent lookup and prints the name; otherwise it would dump
// the raw bytes of the struct.
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.Name; }

class MsgFileDamageTest : public testing::TestWithParam<DamageCase>
{};

} // namespace

TEST_P(MsgFileDamageTest, RaisesAnErrorAndNeverCrashes)
{
    const QByteArray good = WriteMsgBytes(RichMessage());
    // The undamaged bytes must read first, or an error below would say nothing about the damage.
    ASSERT_NO_THROW(ReadMsgBytes(good));
    const QByteArray bad = GetParam().Damage(good);
    EXPECT_THROW(ReadMsgBytes(bad), EMapiError);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MsgFileDamageTest,
    testing::Values(
        DamageCase{"Empty", [](QByteArray) { return QByteArray(); }},
        DamageCase{"NotACompoundFile", [](QByteArray) { return QByteArray("From: a@b.c\r\n\r\nhello\r\n"); }},
        DamageCase{"HeaderOnly", [](QByteArray f) { return f.left(SectorSize); }},
        DamageCase{"CutInHalf", [](QByteArray f) { return f.left(f.size() / 2); }},
        DamageCase{"LastSectorMissing", [](QByteArray f) { return f.left(f.size() - SectorSize); }},
        DamageCase{"FatSectorLoopsOnItself",
                   [](QByteArray f) {
                       // The header lists the FAT sectors from 0x4C on; this takes the first.
                       const qsizetype fat = SectorOffset(HeaderField(f, 0x4C));
                       // A FAT entry names the sector that follows its own. With entry 5 holding
                       // 5, a reader that follows the chain without a limit would stay on sector 5
                       // forever.
                       for (qsizetype i = 0; i < SectorSize / 4; ++i)
                           SetLe32(f, fat + i * 4, quint32(i));
                       return f;
                   }},
        DamageCase{"FatPointsPastTheFile",
                   [](QByteArray f) {
                       const qsizetype fat = SectorOffset(HeaderField(f, 0x4C));
                       // Still an ordinary sector number, below the reserved markers at the top of
                       // the range, but its offset would be about 8 GiB into a far smaller file.
                       for (qsizetype i = 0; i < SectorSize / 4; ++i)
                           SetLe32(f, fat + i * 4, 0x00FFFFF0);
                       return f;
                   }},
        DamageCase{"DirectoryStartsPastTheFile",
                   [](QByteArray f) {
                       // Here the FAT stays intact, and the very first step to the directory leads
                       // outside the file.
                       SetLe32(f, 0x30, 0x7FFFFF00);
                       return f;
                   }},
        DamageCase{"StreamClaimsTwoGigabytes",
                   [](QByteArray f) {
                       // This stream holds the attachment's data. The field at 0x78 of a directory
                       // entry is the stream's size, which a reader must not believe before it
                       // allocates memory.
                       const qsizetype e = DirectoryEntry(f, u"__substg1.0_37010102"_s);
                       // If the entry is not found the bytes stay good, nothing is thrown and the
                       // test fails, so the case cannot pass by accident.
                       if (e >= 0)
                           SetLe32(f, e + 0x78, 0x7FFFFFF0);
                       return f;
                   }},
        DamageCase{"PropertyStreamShorterThanItsHeader",
                   [](QByteArray f) {
                       // Messages, recipients and attachments have a stream of this name each; the
                       // first in file order is the one changed. Its size field now says 8, while
                       // the bytes stay where they were.
                       const qsizetype e = DirectoryEntry(f, u"__properties_version1.0"_s);
                       if (e >= 0)
                           SetLe32(f, e + 0x78, 8);
                       return f;
                   }},
        DamageCase{"NamedPropertyNameOutsideItsStream",
                   [](QByteArray f) {
                       // The string stream loses its bytes, so every name offset points past it.
                       const qsizetype e = DirectoryEntry(f, u"__substg1.0_00040102"_s);
                       // Two bytes are fewer than the 4-byte length in front of a name, so even
                       // the name at offset 0 cannot be read.
                       if (e >= 0)
                           SetLe32(f, e + 0x78, 2);
                       return f;
                   }}),
    [](const testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.Name); });

TEST(MsgFileTest, EveryTruncationEndsInAResultOrAnError)
{
    // Read, not judged: a cut that leaves whole streams may still read; none may crash.
    const QByteArray good = WriteMsgBytes(RichMessage());
    // 97 shares no factor with the 512-byte sector size, so the cuts fall at shifting places
    // inside sectors and not just on their borders. The first round reads an empty array.
    for (qsizetype size = 0; size < good.size(); size += 97) {
        try {
            ReadMsgBytes(good.left(size));
        } catch (const EMapiError &) {
        }
    }
    SUCCEED();
}

TEST(MsgFileTest, EmbeddedMessagesNestBoundedBothWays)
{
    // Sixteen levels are real enough to keep; the writer refuses more.
    const TLumMapiMessageData deep = ReadMsgBytes(WriteMsgBytes(Nested(16)));
    const TLumMapiMessageData *m = &deep;
    int levels = 0;
    // Follows the first attachment inwards and counts the steps. Nested(16) is 17 messages, 16 of
    // them embedded, so the walk ends at "level 0" after 16 steps.
    while (!m->Attachments.isEmpty() && m->Attachments[0].Embedded) {
        m = m->Attachments[0].Embedded.get();
        ++levels;
    }
    EXPECT_EQ(levels, 16);
    EXPECT_EQ(m->Props.Text(Mapi::PR_SUBJECT), u"level 0"_s);
    // One level more is refused when writing, so the reader's limit needs a file built without our
    // writer, as below.
    EXPECT_THROW(WriteMsgBytes(Nested(17)), EMapiError);

    // A crafted file nesting attachment and message storages 200 deep.
    gsf_init();
    GsfOutput *sink = gsf_output_memory_new();
    GsfOutfile *root = gsf_outfile_msole_new(sink);
    // Storages that must stay open while deeper ones are created inside them, outermost first.
    std::vector<GsfOutput *> open;
    GsfOutfile *dir = root;
    for (int i = 0; i < 200; ++i) {
        // Each level with the property stream it must have: a header that counts one attachment.
        const QByteArray header = QByteArray(16, '\0') + QByteArray("\0\0\0\0\1\0\0\0", 8) + QByteArray(i == 0 ? 8 : 0, '\0');
        // The attachment count is the 1 at offset 20. The outermost message has a header of 32
        // bytes (16 + 8 + 8), an embedded one 24, hence the extra zeros for i == 0 alone.
        GsfOutput *props = gsf_outfile_new_child(dir, "__properties_version1.0", FALSE);
        gsf_output_write(props, size_t(header.size()), reinterpret_cast<const guint8 *>(header.constData()));
        gsf_output_close(props);
        g_object_unref(props);
        // The last argument makes a storage when TRUE and a stream when FALSE.
        GsfOutput *attach = gsf_outfile_new_child(dir, "__attach_version1.0_#00000000", TRUE);
        GsfOutput *attachProps = gsf_outfile_new_child(GSF_OUTFILE(attach), "__properties_version1.0", FALSE);
        // Eight bytes are an attachment's whole header, so this stream holds no properties.
        gsf_output_write(attachProps, 8, reinterpret_cast<const guint8 *>("\0\0\0\0\0\0\0\0"));
        gsf_output_close(attachProps);
        g_object_unref(attachProps);
        GsfOutput *inner = gsf_outfile_new_child(GSF_OUTFILE(attach), "__substg1.0_3701000D", TRUE);
        open.push_back(attach);
        open.push_back(inner);
        // The next round writes into this embedded message, which is what makes the file deeper
        // and not wider.
        dir = GSF_OUTFILE(inner);
    }
    // Innermost first, so that a storage is closed after what it contains, and the root after all
    // of them.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        gsf_output_close(*it);
        g_object_unref(*it);
    }
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    // Copies the bytes, which belong to sink, before sink is released.
    const QByteArray crafted(reinterpret_cast<const char *>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink))),
                             qsizetype(gsf_output_size(sink)));
    g_object_unref(sink);
    try {
        ReadMsgBytes(crafted);
        FAIL() << "no error";
    } catch (const EMapiError &e) {
        // The text shows that the depth caused the refusal and not some other flaw in the
        // hand-made file.
        EXPECT_TRUE(e.Message().contains(u"nested"_s)) << e.Message().toStdString();
    }
}

// ---- The named-property map, as MSG and PST files store it: the MSG reader, the PST reader and
// the PST writer all read it through ReadNameIdMap; the MSG reader refuses a file with a problem.

namespace {

// One 8-byte entry: property id or string offset, GUID index with the string flag, property index.
QByteArray Entry(quint32 lidOrOffset, quint16 guidIndex, bool isString, quint16 propertyIndex)
{
    QByteArray out;
    MsgFile::PutLe32(out, lidOrOffset);
    // The lowest bit tells string from numeric names and the GUID index sits above it: index 2
    // with a string name gives 5, index 1 with a number gives 2.
    MsgFile::PutLe16(out, quint16((guidIndex << 1) | (isString ? 1 : 0)));
    MsgFile::PutLe16(out, propertyIndex);
    return out;
}

// A name as the string stream holds it: its byte length, then UTF-16LE.
QByteArray NameBytes(const QString &name)
{
    // The length counts bytes, not characters: "ab" becomes a 4 followed by 4 bytes, 8 in all. No
    // padding is added; a case below stores at most one name.
    QByteArray out;
    const QByteArray text = MsgFile::Utf16Bytes(name);
    MsgFile::PutLe32(out, quint32(text.size()));
    return out + text;
}

struct TNameMapCase
{
    const char *Name;
    // GUIDs of 16 bytes back to back. Indexes 1 and 2 stand for PS_MAPI and PS_PUBLIC_STRINGS and
    // need no bytes here; with one GUID stored, 3 is valid and 4 is beyond the end.
    QByteArray Guids;
    QByteArray Entries;
    QByteArray Strings;
    // Keyed by property id, which is 0x8000 plus the entry's property index.
    QMap<quint16, TLumMapiNamedProp> Expected;
    // The text of the first entry that breaks the rules; empty when none does.
    QString Problem;
};

class NameIdMapTest : public ::testing::TestWithParam<TNameMapCase>
{};

} // namespace

TEST_P(NameIdMapTest, EntriesThatBreakTheRulesAreLeftOutOrKeepTheirIdOnly)
{
    const TNameMapCase &c = GetParam();
    QString problem;
    // Compares the whole map, so an entry that should have been left out fails the test just as a
    // missing one does.
    EXPECT_EQ(MsgFile::ReadNameIdMap(c.Guids, c.Entries, c.Strings, &problem), c.Expected);
    EXPECT_EQ(problem, c.Problem);
}

// The edges are met exactly. Index 0x7FFE gives 0xFFFE and is kept, 0x7FFF is not. The stream for
// "ab" is 8 bytes long, so offset 8 is just past it while offset 0 still reads. "abc" without its
// last byte claims 6 bytes and has 5. In the GUID case both entries end up without a GUID, but the
// problem names just the first. Thirteen bytes of entries are one entry and a rest, which is
// ignored without a problem.
INSTANTIATE_TEST_SUITE_P(
    Maps, NameIdMapTest,
    ::testing::Values(TNameMapCase{"OneOfEachKindOfGuid",
                                   MsgFile::GuidToBytes(OtherSet),
                                   Entry(0x8580, 1, false, 0) + Entry(0, 2, true, 1)
                                       + Entry(0x10, 3, false, 2),
                                   NameBytes(u"Keywords"_s),
                                   {{0x8000, Named(Mapi::PS_MAPI(), 0x8580)},
                                    {0x8001, Named(Mapi::PS_PUBLIC_STRINGS(), u"Keywords"_s)},
                                    {0x8002, Named(OtherSet, 0x10)}},
                                   {}},
                      // A later entry for an id replaces the earlier one.
                      TNameMapCase{"TheLastEntryForAnIdCounts",
                                   {},
                                   Entry(1, 1, false, 5) + Entry(2, 1, false, 5),
                                   {},
                                   {{0x8005, Named(Mapi::PS_MAPI(), 2)}},
                                   {}},
                      // The entry keeps its id, so that no new name is given one that messages use already.
                      TNameMapCase{"AGuidIndexBeyondTheGuidStreamKeepsItsIdWithoutAGuid",
                                   MsgFile::GuidToBytes(OtherSet),
                                   Entry(7, 4, false, 0) + Entry(8, 0, false, 1),
                                   {},
                                   {{0x8000, Named(QUuid(), 7)}, {0x8001, Named(QUuid(), 8)}},
                                   u"a named property refers to GUID 4"_s},
                      // 0x8000 + 0x7FFF is 0xFFFF, no property id.
                      TNameMapCase{"AnIndexThatGivesNoPropertyIdIsLeftOut",
                                   {},
                                   Entry(1, 1, false, 0x7FFF) + Entry(2, 1, false, 0x7FFE),
                                   {},
                                   {{0xFFFE, Named(Mapi::PS_MAPI(), 2)}},
                                   u"a named property has the index 32767"_s},
                      TNameMapCase{"ANameOffsetBeyondTheStringStreamIsLeftOut",
                                   {},
                                   Entry(8, 2, true, 0) + Entry(0, 2, true, 1),
                                   NameBytes(u"ab"_s),
                                   {{0x8001, Named(Mapi::PS_PUBLIC_STRINGS(), u"ab"_s)}},
                                   u"a property name lies outside its stream"_s},
                      TNameMapCase{"ANameLongerThanTheStringStreamIsLeftOut",
                                   {},
                                   Entry(0, 2, true, 0),
                                   NameBytes(u"abc"_s).chopped(1),
                                   {},
                                   u"a property name lies outside its stream"_s},
                      // Some writers store the terminating zeros, some do not.
                      TNameMapCase{"ANameLosesTheZerosItEndsWith",
                                   {},
                                   Entry(0, 2, true, 0),
                                   NameBytes(QString(u"Keywords"_s) + QChar(0) + QChar(0)),
                                   {{0x8000, Named(Mapi::PS_PUBLIC_STRINGS(), u"Keywords"_s)}},
                                   {}},
                      // A cut last entry is no entry.
                      TNameMapCase{"ACutEntryIsNoEntry",
                                   {},
                                   Entry(1, 1, false, 0) + QByteArray(5, '\0'),
                                   {},
                                   {{0x8000, Named(Mapi::PS_MAPI(), 1)}},
                                   {}}),
    [](const auto &info) { return std::string(info.param.Name); });
