/*
 * Holds the settings that choose messages and the tests that apply them. Mail criteria become an
 * IMAP search string or are checked against the fields of one message; range, resume and sampling
 * look only at a message's position. Their Check methods take a counter from 0 and compare it as a
 * position from 1. Sampling needs InitializeRandomList before its Check can exclude anything. A
 * separate list keeps info items, day keys and message indexes in step by position.
 */
#include "uLumFilters.h"

#include "uLumErrors.h"
#include "uLumSubsText.h"

#include <algorithm>
#include <cmath>
#include <random>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The day of a date-time: the whole part, which for days before 1899-12-30 counts backwards
// while the fraction still counts forwards, so truncation (not floor) keeps the day.
TDateTime DatePart(TDateTime value)
{
    // For example -1.25 is 6:00 on day -1; floor would move it to day -2.
    return std::trunc(value);
}

// An IMAP quoted string. CR and LF would end the command line and let the rest of the value
// run as a command of its own; NUL is refused by servers. Blanks keep the words apart.
QString ImapQuoted(const QString &value)
{
    QString result;
    result.reserve(value.size() + 2);
    result += u'"';
    for (const QChar c : value) {
        if (c == u'\r' || c == u'\n' || c.isNull()) {
            result += u' ';
            continue;
        }
        // A quote or backslash in the value would otherwise end or distort the quoted string.
        // Characters outside ASCII pass unchanged; ImapSearchNeedsUtf8 detects them.
        if (c == u'"' || c == u'\\')
            result += u'\\';
        result += c;
    }
    result += u'"';
    return result;
}

QString DateKey(const QString &key, TDateTime value)
{
    // Each key ends in a blank so that keys can simply be appended to one another; BuildImapSearch
    // trims the last one.
    return key + u' ' + ImapQuoted(DateTimeToImapDate(DatePart(value))) + u' ';
}

QString TextKey(const QString &key, const QString &value)
{
    return key + u' ' + ImapQuoted(value) + u' ';
}

QString TrimSpaces(const QString &text)
{
    // Strips blanks only, unlike QString::trimmed, which takes all white space. For a text of
    // nothing but blanks both ends meet and the result is empty.
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.sliced(first, last - first);
}

// One generator per thread, seeded once: seeding from the clock for every folder would repeat
// a sample for folders that start within the same tick.
std::mt19937 &RandomGenerator()
{
    // Being local to the thread, the generator needs no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    return generator;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TLumFilterMailOptions

TLumFilterMailOptions::TLumFilterMailOptions()
{
    Clear();
}

void TLumFilterMailOptions::DefineProperties(TLumPropertyList &props)
{
    props.DateTime(u"DateAfter"_s, DateAfter);
    props.DateTime(u"DateBefore"_s, DateBefore);
    props.String(u"From"_s, From);
    props.Boolean(u"NotReadFlag"_s, NotReadFlag);
    props.Boolean(u"ReceivedAfter"_s, ReceivedAfter);
    props.Boolean(u"ReceivedBefore"_s, ReceivedBefore);
    props.Enum(u"SentAge"_s, SentAge);
    props.String(u"Subject"_s, Subject);
    props.String(u"Tos"_s, Tos);
    props.Boolean(u"Enabled"_s, Enabled);
    props.String(u"GmailSearch"_s, GmailSearch);
    props.Boolean(u"UseGmailSyntax"_s, UseGmailSyntax);
}

void TLumFilterMailOptions::Clear()
{
    // Read once, so that both bounds name the same day even if midnight passes meanwhile.
    const TDateTime today = TodayLocal();
    DateAfter = today;
    DateBefore = today;
    From.clear();
    NotReadFlag = false;
    ReceivedAfter = false;
    ReceivedBefore = false;
    SentAge = TFiltersSentAge::fsaDate;
    Subject.clear();
    Tos.clear();
    Enabled = false;
}

void TLumFilterMailOptions::Assign(const TLumFilterMailOptions &source)
{
    AssignPersistent(*this, source);
}

namespace {

// The first day that still matches. Only fsaDate uses the stored DateAfter; the other ages move
// along with the current day.
TDateTime LowerBound(const TLumFilterMailOptions &options)
{
    switch (options.SentAge) {
    case TFiltersSentAge::fsaDate:
        return DatePart(options.DateAfter);
    case TFiltersSentAge::fsaToday:
        return TodayLocal();
    case TFiltersSentAge::fsaYesterday:
        return TodayLocal() - 1;
    case TFiltersSentAge::fsaLastWeek:
        // A week is a fixed 7 days and a month a fixed 30, not calendar units.
        return TodayLocal() - 7;
    case TFiltersSentAge::fsaLastMonth:
        return TodayLocal() - 30;
    }
    // Catches a SentAge outside the named values and treats it like fsaDate.
    return DatePart(options.DateAfter);
}

} // namespace

QString TLumFilterMailOptions::BuildImapSearch() const
{
    if (!Enabled)
        return {};
    // The Gmail query replaces all other criteria; none of the fields below enter the search.
    if (UseGmailSyntax)
        return TrimSpaces(u"X-GM-RAW "_s + ImapQuoted(GmailSearch));

    // IMAP requires all keys standing side by side to match. A From of ann with NotReadFlag gives
    // FROM "ann" UNSEEN. With no criterion set the result is empty, the same as when disabled.
    QString result;
    // One day from the lower bound actually in force: comparing with DateAfter when SentAge
    // names another bound would ask the server for a single day the user never chose.
    if (ReceivedBefore && ReceivedAfter && DatePart(DateBefore) == LowerBound(*this)) {
        result += DateKey(u"SENTON"_s, DateBefore);
    } else {
        if (ReceivedBefore)
            result += DateKey(u"SENTBEFORE"_s, DateBefore);
        if (ReceivedAfter)
            result += DateKey(u"SENTSINCE"_s, LowerBound(*this));
    }
    if (!From.isEmpty())
        result += TextKey(u"FROM"_s, From);
    if (!Tos.isEmpty())
        result += TextKey(u"TO"_s, Tos);
    if (!Subject.isEmpty())
        result += TextKey(u"SUBJECT"_s, Subject);
    if (NotReadFlag)
        result += u"UNSEEN "_s;
    return TrimSpaces(result);
}

bool TLumFilterMailOptions::CheckFilters(const QString &MsgFrom, const QString &MsgTo,
                                         const QString &MsgSubject, TDateTime MsgDate) const
{
    if (!Enabled)
        return true;
    // Only whole days are compared, so a message from any hour of the DateBefore day still passes.
    const TDateTime day = DatePart(MsgDate);
    if (ReceivedBefore && day > DatePart(DateBefore))
        return false;
    // The lower bound itself passes: fsaYesterday accepts messages of yesterday and of today.
    if (ReceivedAfter && day < LowerBound(*this))
        return false;
    // Letter case of a to z only, words in any order, each as a substring of the field.
    if (!From.isEmpty() && !AreAllWordsInString(From, MsgFrom))
        return false;
    if (!Tos.isEmpty() && !AreAllWordsInString(Tos, MsgTo))
        return false;
    if (!Subject.isEmpty() && !AreAllWordsInString(Subject, MsgSubject))
        return false;
    return true;
}

bool ImapSearchNeedsUtf8(QStringView search)
{
    // One code unit above 0x7F is enough; an empty search needs no UTF-8.
    return std::any_of(search.begin(), search.end(), [](QChar c) { return c.unicode() > 0x7F; });
}

// ---------------------------------------------------------------------------------------------
// TLumFilterRangeOptions

TLumFilterRangeOptions::TLumFilterRangeOptions()
{
    Clear();
}

void TLumFilterRangeOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"CountFromEnd"_s, CountFromEnd);
    props.Boolean(u"Enabled"_s, Enabled);
    props.Integer(u"Start"_s, Start);
    props.Integer(u"Range"_s, Range);
}

void TLumFilterRangeOptions::Clear()
{
    CountFromEnd = false;
    Enabled = false;
    // With these defaults, setting Enabled alone selects just the first message.
    Start = 1;
    Range = 1;
}

void TLumFilterRangeOptions::Assign(const TLumFilterRangeOptions &source)
{
    AssignPersistent(*this, source);
}

// Positions are worked out in 64 bits so that a saved Start or Range near the integer limits
// cannot overflow.
bool TLumFilterRangeOptions::Check(int ACounter, int ASize) const
{
    if (!Enabled)
        return true;
    // The counter starts at 0 while Start counts from 1.
    const qint64 n = qint64(ACounter) + 1;
    const qint64 start = Start;
    const qint64 range = Range;
    const qint64 size = ASize;
    if (!CountFromEnd) {
        // Start 3 with Range 2 accepts positions 3 and 4.
        if (range >= 1)
            return n >= start && n <= start + range - 1;
        // A Range below 1 leaves the end open. Without a known size only the start can be tested.
        if (size < 1)
            return n >= start;
        return n >= start && n <= size;
    }
    // Counted from the end, Start 1 is the last message. With 10 messages and Range 3, Start 1
    // accepts 8 to 10 and Start 2 accepts 7 to 9.
    if (range >= 1)
        return n >= size - start - range + 2 && n <= size - start + 1;
    // Without a Range everything up to the Start-th message from the end passes: 10 messages and
    // Start 3 give 1 to 8.
    return n >= 1 && n <= size - start + 1;
}

// Tests only the upper end of the range, so true does not mean that Check accepts the position.
// With Start 3 and Range 2, positions 1 to 4 give true; from 5 on nothing further can match.
bool TLumFilterRangeOptions::InsideLimit(int ACounter, int ASize) const
{
    if (!Enabled)
        return true;
    const qint64 n = qint64(ACounter) + 1;
    // Widening Start first makes the whole sum 64-bit.
    if (!CountFromEnd && Range >= 1)
        return n <= qint64(Start) + Range - 1;
    if (CountFromEnd && ASize >= 1)
        return n <= qint64(ASize) - Start + 1;
    // There is no upper end to compute: the range is open, or the size needed to count from the
    // end is not known.
    return true;
}

// ---------------------------------------------------------------------------------------------
// TLumFilterResumeOptions

void TLumFilterResumeOptions::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"Enabled"_s, Enabled);
    props.Integer(u"Start"_s, Start);
}

void TLumFilterResumeOptions::Clear()
{
    Enabled = false;
    Start = 0;
}

void TLumFilterResumeOptions::Assign(const TLumFilterResumeOptions &source)
{
    AssignPersistent(*this, source);
}

bool TLumFilterResumeOptions::Check(int ACounter, int ASize) const
{
    // The answer depends on the position alone, not on Enabled. Start 5 with 8 messages accepts
    // counters 4 to 7; a size of 0 accepts none.
    const qint64 n = qint64(ACounter) + 1;
    return n >= Start && n <= ASize;
}

// ---------------------------------------------------------------------------------------------
// TLumFilterSampling

TLumFilterSampling::TLumFilterSampling()
{
    Clear();
}

void TLumFilterSampling::DefineProperties(TLumPropertyList &props)
{
    props.Boolean(u"Enabled"_s, Enabled);
    props.Integer(u"SampleSize"_s, SampleSize);
}

void TLumFilterSampling::Clear()
{
    Enabled = false;
    SampleSize = 1;
    // The drawn positions belong to the old settings, so they go too.
    m_sample.clear();
}

void TLumFilterSampling::Assign(const TLumFilterSampling &source)
{
    AssignPersistent(*this, source);
}

bool TLumFilterSampling::InitializeRandomList(int AListSize)
{
    // A sample as large as the list needs no draw. This test also guarantees that the loop below
    // finds enough free positions to end.
    if (SampleSize >= AListSize)
        return false;
    // An existing sample is kept, so repeated calls do not change the choice; ClearRandomList is
    // needed for a new draw.
    if (!m_sample.isEmpty())
        return true;
    if (SampleSize <= 0)
        return true;
    // SampleSize is at least 1 here and AListSize larger still, so the bounds are valid.
    std::uniform_int_distribution<int> draw(1, AListSize);
    // One extra entry because positions start at 1; entry 0 stays unused.
    std::vector<bool> taken(std::size_t(AListSize) + 1, false);
    std::mt19937 &generator = RandomGenerator();
    m_sample.reserve(SampleSize);
    while (m_sample.size() < SampleSize) {
        const int position = draw(generator);
        // A position drawn twice is thrown back, which keeps the sample free of duplicates. This
        // takes more tries as the sample nears the list size: with 998 of 1000 taken, about 500
        // draws for the next one.
        if (taken[std::size_t(position)])
            continue;
        taken[std::size_t(position)] = true;
        m_sample.append(position);
    }
    // Check uses a binary search, which needs sorted positions.
    std::sort(m_sample.begin(), m_sample.end());
    return true;
}

bool TLumFilterSampling::Check(int ACounter) const
{
    // Without a drawn sample every position passes.
    if (!Enabled || m_sample.isEmpty())
        return true;
    return std::binary_search(m_sample.cbegin(), m_sample.cend(), ACounter + 1);
}

void TLumFilterSampling::ClearRandomList()
{
    m_sample.clear();
}

// ---------------------------------------------------------------------------------------------
// TLumFilterOptions

TLumFilterOptions::TLumFilterOptions() = default;

void TLumFilterOptions::DefineProperties(TLumPropertyList &props)
{
    props.Object(u"Mail"_s, Mail);
    props.Object(u"Range"_s, Range);
    props.Object(u"Resume"_s, Resume);
    props.Object(u"Sampling"_s, Sampling);
}

void TLumFilterOptions::Clear()
{
    Mail.Clear();
    Range.Clear();
    Resume.Clear();
    Sampling.Clear();
    AlreadyFiltered = false;
}

void TLumFilterOptions::Assign(const TLumFilterOptions &source)
{
    AssignPersistent(*this, source);
}

// ---------------------------------------------------------------------------------------------
// TLumMessageInfoList

int TLumMessageInfoList::Add(const QString &AMessageIndex, TDateTime ADate)
{
    // Year 2024, month 3, day 5 gives the key "20240305"; the padding makes four-digit years sort
    // as text in date order. An invalid date gets an empty key.
    const QDate date = DateTimeToQDateTime(DatePart(ADate)).date();
    const QString key = date.isValid() ? QString::number(date.year())
            + PadLeft(QString::number(date.month()), u'0', 2) + PadLeft(QString::number(date.day()), u'0', 2)
                                       : QString();
    // The three lists are parallel: entry i of each describes the same message, so they must grow
    // and be cleared together.
    m_items.push_back(std::make_unique<TLumMessageInfoItem>());
    m_keys.append(key);
    m_indexes.append(AMessageIndex);
    return Count() - 1;
}

int TLumMessageInfoList::GetIndex(const QString &AMessageIndex) const
{
    // Searches from the front, so of several equal indexes the first wins; letter case is ignored.
    // The result is -1 when none matches.
    for (qsizetype i = 0; i < m_indexes.size(); ++i) {
        if (m_indexes[i].compare(AMessageIndex, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

void TLumMessageInfoList::Clear()
{
    m_items.clear();
    m_keys.clear();
    m_indexes.clear();
}

TLumMessageInfoItem *TLumMessageInfoList::GetItems(int i) const
{
    LUM_ASSERT(i >= 0 && i < Count());
    // The list keeps ownership. The pointer survives later calls of Add, because only the
    // unique_ptr moves, but not Clear or a SetItems at the same place.
    return m_items[std::size_t(i)].get();
}

void TLumMessageInfoList::SetItems(int i, std::unique_ptr<TLumMessageInfoItem> item)
{
    LUM_ASSERT(i >= 0 && i < Count());
    // The previous item is destroyed here; the key and message index at this place stay as they
    // were.
    m_items[std::size_t(i)] = std::move(item);
}

QString TLumMessageInfoList::GetKey(int i) const
{
    LUM_ASSERT(i >= 0 && i < Count());
    return m_keys[i];
}

} // namespace Lum
