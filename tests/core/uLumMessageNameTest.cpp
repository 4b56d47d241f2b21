/*
 * Pins the ids and file names derived from a mail, and the way back from a name to its parts. The
 * id tests work on fixed 25-digit texts: building, splitting, comparing and looking them up in a
 * list or a set. The name tests share one sample message and a fixed time zone; Default and
 * UserDefined pass it to the two name builders, and the last tests feed the built names to the
 * finder and the parser. Names show local time while ids hold GMT, so both directions depend on
 * the zone set by the fixture.
 */
#include "uLumMessageName.h"

#include "LumTestTimeZone.h"
#include "uLumErrors.h"

#include <gtest/gtest.h>

using namespace Lum;
using namespace Qt::StringLiterals;

namespace {

// The minute is n because m is already the month. The time is built as UTC, so the machine's own
// zone cannot shift it.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0)
{
    return QDateTimeToDateTime(QDateTime(QDate(y, m, d), QTime(h, n, s), Qt::UTC));
}

// The message every name below is made from, read on a machine one hour east of UTC.
struct TSampleMessage
{
    QString fromName = u"John Smith"_s;
    QString fromAddress = u"john@example.com"_s;
    QString fromDomain = u"example.com"_s;
    QString toAddress = u"mary@test.org"_s;
    QString toDomain = u"test.org"_s;
    // The colon and the question mark are there to be replaced: names show this subject as "Re_ Q1
    // report_".
    QString subject = u"Re: Q1 report?"_s;
    QString messageId = u"<abc@x>"_s;
    QString source = u"/var/mail/in/Original Name.msg"_s;
    // With the bias of -60 minutes this is 13:07:09 GMT, the time found in SampleId.
    TDateTime localSubmit = At(2024, 3, 5, 14, 7, 9);
    TDateTime localDelivery = At(2024, 3, 6, 8, 0, 0);
};

// Four fields of hex digits: 4D4B is day 19787 after 1970-01-01, which is 2024-03-05; 0B87D is
// 47229 seconds, or 13:07:09; 3A3AAAEA stands for the sender address and C976F3BD for the
// Message-ID.
const QString SampleId = u"4D4B0B87D3A3AAAEAC976F3BD"_s;

class LumMessageNames : public ::testing::Test
{
protected:
    // The bias is in minutes and is added to local time to get GMT, so one hour east is negative.
    LumTest::TScopedTimeZoneBias zone{-60};
    TSampleMessage msg;

    // Attachments default to true here but to false in UserDefined, so calls that leave the
    // argument out differ in the attachment sign.
    QString Default(TSFFileNameFormat format, bool attachments = true, int maxLength = 0) const
    {
        return BuildDefaultEmailFileName(msg.fromDomain, msg.fromAddress, msg.toAddress, msg.subject,
                                         msg.messageId, msg.source, msg.localSubmit, attachments, format,
                                         TFileFormat::ffSfEml, maxLength);
    }

    QString UserDefined(const QString &parts, const QString &separator, bool attachments = false,
                        int counter = 0, int maxLength = 0, TFileFormat format = TFileFormat::ffSfEml) const
    {
        // The second of the three variables is left empty on purpose, for the case where an empty
        // part must add nothing. "ATT" is the text used as attachment sign.
        return BuildUserDefinedEmailFileName(
            msg.fromName, msg.fromAddress, msg.fromDomain, msg.toAddress, msg.toDomain, msg.subject,
            msg.messageId, msg.source, parts, msg.localSubmit, msg.localDelivery, attachments, separator,
            format, counter, u"V1"_s, QString(), u"V3"_s, u"ATT"_s, maxLength);
    }
};

} // namespace

// ---- Ids

TEST(LumUniqueId, KnownVectors)
{
    struct TCase
    {
        const char *label;
        TDateTime gmt;
        QString messageId;
        QString from;
        QString id;
    };
    // The first three rows give one id: letter case, a display name, brackets, blanks and a
    // trailing comment do not count. A missing date or Message-ID fills its field with zeros. The
    // day field has 16 bits: the day before 1970 is -1 and becomes FFFF, 2149-06-06 is day 65535
    // and still fits, and one day later the field is 0000 while the seconds stay.
    const TCase cases[] = {
        {"dated message", At(2024, 3, 5, 13, 7, 9), u"<abc@x>"_s, u"John@Example.com"_s, SampleId},
        {"Message-ID without brackets", At(2024, 3, 5, 13, 7, 9), u"abc@x"_s, u"john@example.com"_s,
         SampleId},
        {"sender with a name", At(2024, 3, 5, 13, 7, 9), u" <abc@x> (comment)"_s,
         u"John <JOHN@example.COM>"_s, SampleId},
        {"no date, no Message-ID", 0, QString(), u"john@example.com"_s, u"0000000003A3AAAEA00000000"_s},
        {"last second before 1970 wraps", At(1969, 12, 31, 23, 59, 59), QString(), u"a@b.com"_s,
         u"FFFF1517F0A8B92F400000000"_s},
        {"midnight", At(2024, 3, 5), QString(), u"a@b.com"_s, u"4D4B000000A8B92F400000000"_s},
        {"day 65536 is past the field", At(2149, 6, 7, 0, 0, 1), QString(), u"a@b.com"_s,
         u"0000000010A8B92F400000000"_s},
        {"day 65535 still fits", At(2149, 6, 6), QString(), u"a@b.com"_s, u"FFFF000000A8B92F400000000"_s},
    };
    for (const TCase &c : cases) {
        EXPECT_EQ(BuildUniqueId(c.gmt, c.messageId, c.from), c.id) << c.label;
        // The file form is the same id with an exclamation mark, which ends the id inside a name.
        EXPECT_EQ(BuildUniqueIdFile(c.gmt, c.messageId, c.from), c.id + u'!') << c.label;
    }
}

TEST(LumUniqueId, ChecksumTexts)
{
    // The results are upper-case hex padded to full width: 4 digits for CRC16, 8 for CRC32, 16 for
    // CRC64 and 32 for MD5.
    EXPECT_EQ(CRC32String(u"abc"_s), u"B07A95AD"_s);
    EXPECT_EQ(CRC32String(u"<abc@x>"_s), u"4E660F88"_s);
    EXPECT_EQ(CRC32String(QString()), u"00000000"_s);
    EXPECT_EQ(CRC16String(u"abc"_s), u"7BF0"_s);
    EXPECT_EQ(CRC64String(u"abc"_s), u"FC5BFA7DAEA999FC"_s);
    EXPECT_EQ(MD5String(u"abc"_s), u"CE1473CF80C6B3FDA8E3DFC006ADC315"_s);
    // This is not the CRC32String result as a number: B07A95AD would be 2960823725.
    EXPECT_EQ(CRC32Int(u"abc"_s), 1382712656);
    // This hash is only three digits long, and an empty Message-ID gives an empty text, not zeros.
    EXPECT_EQ(MessageIDHash(u"<abc@x>"_s), u"EA8"_s);
    EXPECT_EQ(MessageIDHash(u"abc"_s), u"795"_s);
    EXPECT_EQ(MessageIDHash(QString()), QString());
    // Two bytes per character: a character above U+00FF is not its low byte.
    EXPECT_NE(CRC32String(u"\u0161"_s), CRC32String(u"a"_s));
}

TEST(LumUniqueId, DateFieldsBothWays)
{
    EXPECT_EQ(ShrinkEmailDate(0), 0);
    // The time of day is dropped, not rounded, so one second before midnight still counts as the
    // same day.
    EXPECT_EQ(ShrinkEmailDate(At(2024, 3, 5, 23, 59, 59)), 0x4D4B);
    EXPECT_EQ(ExpandEmailDate(0x4D4B), At(2024, 3, 5));
    // Zero means that no date is known and expands to a far future day, not to 1970-01-01.
    // Shrinking and expanding are therefore not inverse at zero.
    EXPECT_EQ(ExpandEmailDate(0), At(9999, 1, 1));
    EXPECT_EQ(MessageDateTimeToHexString(At(2024, 3, 5, 23, 59, 59)), u"4D4B1517F"_s);
    // The result is in GMT, as stored in the id. Only the first nine digits are needed for it.
    EXPECT_EQ(UidStringToMessageDateTime(SampleId), At(2024, 3, 5, 13, 7, 9));
    // X, Y and Z are not hex digits, and a malformed id raises instead of giving a wrong date.
    EXPECT_THROW(UidStringToMessageDateTime(u"4D4BXYZ00"_s), EConvertError);

    QString date, from, id;
    // The 25 digits split as 9, 8 and 8, with day and seconds staying together.
    DecomposeUniqueId(SampleId, date, from, id);
    EXPECT_EQ(date, u"4D4B0B87D"_s);
    EXPECT_EQ(from, u"3A3AAAEA"_s);
    EXPECT_EQ(id, u"C976F3BD"_s);
}

TEST(LumUniqueId, AMissingMessageIdMatchesAnyButTheRestMustAgree)
{
    const QString withId = SampleId;
    const QString withoutId = u"4D4B0B87D3A3AAAEA00000000"_s;
    const QString otherId = u"4D4B0B87D3A3AAAEA11111111"_s;
    const QString otherTime = u"4D4B0B87E3A3AAAEA00000000"_s;
    // Eight zeros at the end act as a wildcard on either side; two ids that both have a Message-ID
    // must agree in it. One second of difference, 0B87D against 0B87E, is already another mail.
    EXPECT_TRUE(CompareUniqueIds(withId, withId));
    EXPECT_TRUE(CompareUniqueIds(withoutId, withId));
    EXPECT_TRUE(CompareUniqueIds(withId, withoutId));
    EXPECT_FALSE(CompareUniqueIds(withId, otherId));
    EXPECT_FALSE(CompareUniqueIds(otherTime, withId));
    EXPECT_TRUE(SearchUniqueIdInList(withoutId, {otherTime, withId}));
    EXPECT_FALSE(SearchUniqueIdInList(otherId, {otherTime, withId}));
}

// The set answers every look-up as the plain scan of the list does, over ids with and without
// a Message-ID field, of other lengths, and texts shorter than the field itself.
TEST(LumUniqueId, SetLooksUpByTheSameRuleAsTheList)
{
    const QStringList stored{
        u"4D4B0B87D3A3AAAEAC976F3BD"_s, u"4D4B0B87E3A3AAAEA00000000"_s, u"4D4B0B87F3A3AAAEA11111111"_s,
        u"ABC00000000"_s,              u"short"_s,                     QString(),
        u"4D4B0B87D3A3AAAEAC976F3BD"_s,
    };
    const QStringList queries{
        u"4D4B0B87D3A3AAAEAC976F3BD"_s, // itself
        u"4D4B0B87D3A3AAAEA00000000"_s, // no Message-ID: matches the first
        u"4D4B0B87E3A3AAAEA22222222"_s, // a Message-ID against a stored id without one
        u"4D4B0B87F3A3AAAEA22222222"_s, // two different Message-IDs
        u"4D4B0B87F3A3AAAEB00000000"_s, // another sender
        u"ABC99999999"_s,              u"ABC00000000"_s,  u"ABC"_s, u"00000000"_s, u"4D4B00000000"_s,
        u"4D4B0B87D3A3AAAEAC976F3BD00000000"_s, u"short"_s, u"shor"_s, QString(),
    };
    // One set is filled at once and the other step by step, and both must give the same answers.
    TLumUniqueIdSet built(stored);
    TLumUniqueIdSet added;
    // Half the ids come after the first look-up, so the tables must take later ids too.
    for (qsizetype i = 0; i < stored.size() / 2; ++i)
        added.Add(stored[i]);
    (void)added.Contains(queries.first());
    // Of the seven ids three went in before the look-up and four follow: one without a Message-ID,
    // a short text, the empty text and a repeat of the first id.
    for (qsizetype i = stored.size() / 2; i < stored.size(); ++i)
        added.Add(stored[i]);
    // Seven texts were given and one is a repeat; the empty text counts as an entry.
    EXPECT_EQ(built.Count(), 6) << "one entry per distinct id";

    // The expected answer comes from the list scan, so a change of the matching rule has to reach
    // both the list and the set.
    for (const QString &q : queries) {
        const bool expected = SearchUniqueIdInList(q, stored);
        EXPECT_EQ(built.Contains(q), expected) << q.toStdString();
        EXPECT_EQ(added.Contains(q), expected) << q.toStdString();
        EXPECT_EQ(SearchUniqueIdInList(q, built), expected) << q.toStdString();
    }
    // Two answers are written out, because the loop only shows that set and list agree, not that
    // they are right.
    EXPECT_TRUE(built.Contains(u"4D4B0B87E3A3AAAEA22222222"_s));
    EXPECT_FALSE(built.Contains(u"4D4B0B87F3A3AAAEA22222222"_s));

    built.Clear();
    EXPECT_EQ(built.Count(), 0);
    // The query has no Message-ID, so it also shows that Clear empties whatever serves wildcard
    // look-ups.
    EXPECT_FALSE(built.Contains(u"4D4B0B87D3A3AAAEA00000000"_s));
}

// Writing pads each field with zeros, so the texts have a fixed width and sort by time. Reading
// depends on that width: a dash in the wrong place, an unpadded date or a trailing blank gives 0,
// and so do impossible values such as month 13 or 30 February.
TEST(LumUniqueId, DateTexts)
{
    const TDateTime t = At(2024, 3, 5, 4, 7, 9);
    EXPECT_EQ(MessageDateToString(t), u"20240305"_s);
    EXPECT_EQ(MessageTimeToString(t), u"040709"_s);
    EXPECT_EQ(MessageDateTimeToString(t, u"-"_s), u"20240305-040709"_s);

    // The dash is optional, but no other separator is accepted.
    EXPECT_EQ(StringToMessageDateTime(u"20240305-040709"_s), t);
    EXPECT_EQ(StringToMessageDateTime(u"20240305040709"_s), t);
    // Outside text (file names in a scanned folder) never raises: it is no date.
    for (const QString &bad :
         {u"2024030-5040709"_s, u"20240305X040709"_s, u"20231399-256199"_s, u"20240230-120000"_s,
          u"00000101-000000"_s, u"2024-3-5"_s, u"20240305-04070 "_s, QString()})
        EXPECT_EQ(StringToMessageDateTime(bad), 0) << bad.toStdString();
}

// ---- Names

TEST_F(LumMessageNames, EveryPredefinedFormat)
{
    struct TCase
    {
        TSFFileNameFormat format;
        QString name;
    };
    // Dates in these names are local, 14:07:09, while the id in the fnfUid names holds 13:07:09
    // GMT. The eight digits before a subject are the CRC32 of the Message-ID with its brackets.
    // The source format swaps the extension .msg for .eml, and the last two formats have no fixed
    // pattern and give an empty name without extension.
    const TCase cases[] = {
        {TSFFileNameFormat::fnfDateFromToIdSubject,
         u"[20240305-140709][john@example.com][mary@test.org][+]4E660F88-Re_ Q1 report_.eml"_s},
        {TSFFileNameFormat::fnfDateFromIdSubject,
         u"[20240305-140709][john@example.com][+]4E660F88-Re_ Q1 report_.eml"_s},
        {TSFFileNameFormat::fnfDateFromToSubject,
         u"[20240305-140709][john@example.com][mary@test.org][+]Re_ Q1 report_.eml"_s},
        {TSFFileNameFormat::fnfDateFromSubject,
         u"[20240305-140709][john@example.com][+]Re_ Q1 report_.eml"_s},
        {TSFFileNameFormat::fnfUidFromSubject, SampleId + u"![john@example.com]-Re_ Q1 report_.eml"_s},
        {TSFFileNameFormat::fnfUidSubject, SampleId + u"!-Re_ Q1 report_.eml"_s},
        {TSFFileNameFormat::fnfUidDomain, SampleId + u"!-example.com.eml"_s},
        {TSFFileNameFormat::fnfUid, SampleId + u"!.eml"_s},
        {TSFFileNameFormat::fnfSource, u"Original Name.eml"_s},
        {TSFFileNameFormat::fnfUserDefined, QString()},
        {TSFFileNameFormat::fnfUnknown, QString()},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(Default(c.format), c.name) << SFFileNameFormatToString(c.format).toStdString();

    // Without attachments the sign [+] disappears, brackets included.
    EXPECT_EQ(Default(TSFFileNameFormat::fnfDateFromSubject, false),
              u"[20240305-140709][john@example.com]Re_ Q1 report_.eml"_s);
}

TEST_F(LumMessageNames, SubjectIsCutToTheLimit)
{
    // Prefix "[20240305-140709][john@example.com][+]" and ".eml" take 42 characters.
    EXPECT_EQ(Default(TSFFileNameFormat::fnfDateFromSubject, true, 50),
              u"[20240305-140709][john@example.com][+]Re_ Q1 r.eml"_s);
    // The limit leaves four characters, "Re_ ", and the blank at the end is then removed, so the
    // name is one shorter than allowed.
    EXPECT_EQ(Default(TSFFileNameFormat::fnfDateFromSubject, true, 46),
              u"[20240305-140709][john@example.com][+]Re_.eml"_s)
        << "a cut subject is trimmed";
    // The prefix is never cut, so this name is longer than the limit of 20.
    EXPECT_EQ(Default(TSFFileNameFormat::fnfDateFromToIdSubject, true, 20),
              u"[20240305-140709][john@example.com][mary@test.org][+]4E660F88-.eml"_s)
        << "a prefix over the limit leaves no subject";
    EXPECT_EQ(TrimSubject(u"ab"_s, u"cdef"_s, u".x"_s, 0, 0), u"cdef"_s);
    // Prefix and suffix take two characters each, so a limit of 6 leaves two for the subject. In
    // the next call the 7 in the last argument counts instead of the 6 and leaves three.
    EXPECT_EQ(TrimSubject(u"ab"_s, u"cdef"_s, u".x"_s, 6, 0), u"cd"_s);
    EXPECT_EQ(TrimSubject(u"ab"_s, u"cdef"_s, u".x"_s, 6, 7), u"cde"_s);
    EXPECT_EQ(TrimSubject(QString(), QString(300, u'a'), QString(), 0, 0).size(), 255)
        << "260 characters by default, and never more than 255 bytes";
}

TEST_F(LumMessageNames, LongNamesFitLinuxInBytesAndKeepWholeCharacters)
{
    msg.subject = QString(200, QChar(0x0416)); // Cyrillic: two bytes each in UTF-8
    // The id with "!-" takes 27 bytes and ".eml" takes 4, which leaves 224 of 255 for the subject,
    // or 112 of these letters. That is only 143 characters, so the byte limit cuts here and not
    // the 260.
    const QString name = Default(TSFFileNameFormat::fnfUidSubject, false, 260);
    EXPECT_LE(name.toUtf8().size(), 255);
    // The lower bound shows that no more is cut than needed; one byte may stay free, as a letter
    // takes two.
    EXPECT_GE(name.toUtf8().size(), 254);
    EXPECT_TRUE(name.startsWith(SampleId + u"!-"_s));
    EXPECT_TRUE(name.endsWith(u".eml"_s));

    msg.subject = QString();
    for (int i = 0; i < 40; ++i)
        msg.subject += QString::fromUcs4(U"\U0001F600");
    // With 31 fixed characters these limits leave 10, 11, 12 and 59 units for the subject. The odd
    // ones fall inside a pair of two UTF-16 units and must round down to 10 and 58.
    for (const int maxLength : {41, 42, 43, 90}) {
        const QString cut = Default(TSFFileNameFormat::fnfUidSubject, false, maxLength);
        // Takes off the 27 characters in front and the 4 of the extension, leaving the cut
        // subject.
        const QString subject = cut.mid(27).chopped(4);
        EXPECT_EQ(subject.size() % 2, 0) << "a surrogate pair was split at limit " << maxLength;
        EXPECT_FALSE(subject.isEmpty() && maxLength > 40);
    }
}

TEST_F(LumMessageNames, PartLists)
{
    struct TCase
    {
        const char *label;
        QString parts;
        QString separator;
        bool attachments;
        int counter;
        QString name;
    };
    // The part list is read as two-digit numbers, so "0211" is 02, the submit date, then 11, the
    // subject. A one-character separator follows a part as joiner; with two characters the first
    // opens a part and the second closes it. The last part gets no joiner, which is why "[]" ends
    // in an unclosed "[140709". Unknown numbers and parts without text are skipped together with
    // their joiner, and a counter of 0 adds nothing.
    const TCase cases[] = {
        {"date then subject", u"0211"_s, u"-"_s, false, 0, u"20240305-Re_ Q1 report_.eml"_s},
        {"subject then date: no joiner after the subject", u"1102"_s, u"-"_s, false, 0,
         u"Re_ Q1 report_20240305.eml"_s},
        {"opening and joiner, last part without joiner", u"0203"_s, u"[]"_s, false, 0,
         u"[20240305][140709.eml"_s},
        {"attachment sign without attachments adds nothing", u"02200311"_s, u"_"_s, false, 0,
         u"20240305_140709_Re_ Q1 report_.eml"_s},
        {"attachment sign with attachments", u"02200311"_s, u"_"_s, true, 0,
         u"20240305_ATT_140709_Re_ Q1 report_.eml"_s},
        {"counter after the joiner", u"0211"_s, u"-"_s, false, 3, u"20240305-Re_ Q1 report_-3.eml"_s},
        {"odd last digit ignored", u"02111"_s, u"-"_s, false, 0, u"20240305-Re_ Q1 report_.eml"_s},
        {"number outside the parts", u"9902"_s, u"-"_s, false, 0, u"20240305.eml"_s},
        {"attachment file name placeholder", u"00"_s, u"-"_s, false, 0, u"fpAttachmentFilename.eml"_s},
        {"unique id uses the GMT date", u"01"_s, u"-"_s, false, 0, SampleId + u"!.eml"_s},
        {"sender and recipient parts", u"0607080910"_s, u"-"_s, false, 0,
         u"John Smith-john@example.com-example.com-mary@test.org-test.org.eml"_s},
        {"message id and source file", u"1213"_s, u"+"_s, false, 0, u"abc@x+Original Name.eml"_s},
        {"delivery date and time", u"0405"_s, u"-"_s, false, 0, u"20240306-080000.eml"_s},
        {"an empty variable adds nothing, not even its joiner", u"171819"_s, u"-"_s, false, 0,
         u"V1-V3.eml"_s},
        {"separator cleaned with -", u"0203"_s, u"/"_s, false, 0, u"20240305-140709.eml"_s},
        {"subject alone", u"11"_s, u"-"_s, false, 0, u"Re_ Q1 report_.eml"_s},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(UserDefined(c.parts, c.separator, c.attachments, c.counter), c.name) << c.label;

    EXPECT_EQ(UserDefined(u"0211"_s, u"-"_s, false, 0, 0, TFileFormat::ffNone), u"20240305-Re_ Q1 report_"_s);
    // "20240305-" takes 9 characters and "140709.eml" takes 10, so 11 of the 30 remain for the
    // subject: "Re_ Q1 repo".
    EXPECT_EQ(UserDefined(u"021103"_s, u"-"_s, false, 0, 30), u"20240305-Re_ Q1 repo140709.eml"_s)
        << "prefix and suffix stay whole, the subject is cut";
    // An unknown number is skipped, but a pair that is no number at all raises.
    EXPECT_THROW(UserDefined(u"02ab"_s, u"-"_s), EConvertError);
}

TEST_F(LumMessageNames, IdsFoundInNames)
{
    // Starts with other text, so a call that leaves the id unset would be noticed.
    QString id = u"stale"_s;
    for (const TSFFileNameFormat f : {TSFFileNameFormat::fnfUidFromSubject, TSFFileNameFormat::fnfUidSubject,
                                      TSFFileNameFormat::fnfUidDomain, TSFFileNameFormat::fnfUid}) {
        // The folder in front of the name must not disturb the search.
        EXPECT_TRUE(IsUniqueIdInFilename(u"/out/"_s + Default(f), id));
        EXPECT_EQ(id, SampleId);
    }
    // The CRC in these names covers the Message-ID with its brackets, so the rebuilt id ends in it.
    EXPECT_TRUE(IsUniqueIdInFilename(Default(TSFFileNameFormat::fnfDateFromToIdSubject), id));
    // Date, time and sender come from the readable parts of the name: 14:07:09 local goes back to
    // 0B87D, and the address gives 3A3AAAEA again.
    EXPECT_EQ(id, u"4D4B0B87D3A3AAAEA4E660F88"_s);
    EXPECT_TRUE(IsUniqueIdInFilename(Default(TSFFileNameFormat::fnfDateFromIdSubject, false)));

    EXPECT_FALSE(IsUniqueIdInFilename(Default(TSFFileNameFormat::fnfDateFromSubject), id));
    // When nothing is found the id is emptied, not left at its last value.
    EXPECT_EQ(id, QString());
    EXPECT_FALSE(IsUniqueIdInFilename(u"4d4b0b87d3a3aaaeac976f3bd!.eml"_s)) << "lower case is not an id";
    EXPECT_FALSE(IsUniqueIdInFilename(u"[20231399-256199][x]ABCDEF12.pdf"_s, id))
        << "an impossible date in a scanned name is no id, and no error";
}

TEST_F(LumMessageNames, NamesParseBack)
{
    struct TCase
    {
        QString name;
        QString from, to, subject, id;
        bool attachments;
    };
    // A marker for outputs that must keep what the caller put in.
    const QString untouched = u"untouched"_s;
    // Subjects come back in their cleaned form, since the replaced characters cannot be recovered
    // from a name.
    const TCase cases[] = {
        {Default(TSFFileNameFormat::fnfDateFromToIdSubject), u"john@example.com"_s, u"mary@test.org"_s,
         u"Re_ Q1 report_"_s, u"4D4B0B87D3A3AAAEA4E660F88"_s, true},
        {Default(TSFFileNameFormat::fnfDateFromIdSubject, false), u"john@example.com"_s, QString(),
         u"Re_ Q1 report_"_s, u"4D4B0B87D3A3AAAEA4E660F88"_s, false},
        {Default(TSFFileNameFormat::fnfDateFromToSubject), u"john@example.com"_s, u"mary@test.org"_s,
         u"Re_ Q1 report_"_s, untouched, true},
        {Default(TSFFileNameFormat::fnfDateFromSubject), u"john@example.com"_s, QString(),
         u"Re_ Q1 report_"_s, untouched, true},
    };
    for (const TCase &c : cases) {
        // The outputs start with values that would fail if left alone: a name without recipient
        // has to empty "to", and the attachment flag starts as the opposite of what is expected.
        // The id is the exception and stays as it was when the name holds none.
        QString from, to = u"stale"_s, subject, id = untouched;
        bool attachments = !c.attachments;
        TDateTime date = 0;
        ASSERT_TRUE(ParseEmailFilename(c.name, from, to, subject, id, attachments, date))
            << c.name.toStdString();
        EXPECT_EQ(from, c.from) << c.name.toStdString();
        EXPECT_EQ(to, c.to) << c.name.toStdString();
        EXPECT_EQ(subject, c.subject) << c.name.toStdString();
        EXPECT_EQ(id, c.id) << c.name.toStdString();
        EXPECT_EQ(attachments, c.attachments) << c.name.toStdString();
        // The date is returned as local time, just as it stands in the name, and not converted to
        // GMT.
        EXPECT_EQ(date, msg.localSubmit) << c.name.toStdString();
    }

    // One name has no known pattern, the other has the pattern but month 13, day 99 and hour 25.
    for (const QString &other : {u"holiday.jpg"_s, u"[20231399-256199][x]ABCDEF12-s.pdf"_s}) {
        QString from = untouched, to = untouched, subject = untouched, id = untouched;
        bool attachments = true;
        TDateTime date = 7;
        EXPECT_FALSE(ParseEmailFilename(other, from, to, subject, id, attachments, date));
        // On failure every output keeps the caller's value, unlike IsUniqueIdInFilename, which
        // empties its id.
        EXPECT_EQ(from + to + subject + id, untouched + untouched + untouched + untouched);
        EXPECT_TRUE(attachments);
        EXPECT_EQ(date, 7);
    }
}
