#pragma once

// Which messages of a folder a source hands on: mail criteria (sent date, sender, recipients,
// subject words, unread), a position range, a resume point and a random sample. The criteria
// either become an IMAP search the server runs or a local test of one message's fields.

#include "uLumPersistent.h"
#include "uLumSubsDates.h"
#include "uLumTypes.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace Lum {

class TLumFilterMailOptions : public TLumPersistent
{
public:
    TLumFilterMailOptions();

    TDateTime DateAfter = 0;
    TDateTime DateBefore = 0;
    QString From;
    bool NotReadFlag = false;
    bool ReceivedAfter = false;
    bool ReceivedBefore = false;
    TFiltersSentAge SentAge = TFiltersSentAge::fsaDate;
    QString Subject;
    QString Tos;
    bool Enabled = false;
    QString GmailSearch;
    bool UseGmailSyntax = false;

    void DefineProperties(TLumPropertyList &props) override;
    // Both dates become today (local, no time part), everything else off or empty, except
    // GmailSearch and UseGmailSyntax, which are kept.
    void Clear();
    void Assign(const TLumFilterMailOptions &source);

    // The criteria as IMAP SEARCH keys ("SENTSINCE "01-Mar-2024" FROM "alice" UNSEEN"); empty
    // when not enabled or nothing is selected. With both bounds set and the lower bound in force
    // (per SentAge) on DateBefore's day, one SENTON. Texts go in quoted strings with `\` and `"`
    // escaped; CR, LF and NUL become blanks, so a value can never end the command or start
    // another. Other characters are kept: when ImapSearchNeedsUtf8 says so, send
    // "SEARCH CHARSET UTF-8 " + text in UTF-8.
    QString BuildImapSearch() const;
    // Whether one message passes the date, sender, recipient and subject criteria; True when not
    // enabled. The DateBefore day itself passes here, while the server's SENTBEFORE leaves it out.
    // The unread flag and the Gmail search play no part.
    bool CheckFilters(const QString &MsgFrom, const QString &MsgTo, const QString &MsgSubject,
                      TDateTime MsgDate) const;
};

// Whether a search text holds characters outside ASCII, so that the server must be told
// "CHARSET UTF-8" and the command sent in UTF-8.
bool ImapSearchNeedsUtf8(QStringView search);

class TLumFilterRangeOptions : public TLumPersistent
{
public:
    TLumFilterRangeOptions();

    bool CountFromEnd = false;
    bool Enabled = false;
    int Start = 1;
    int Range = 1;

    void DefineProperties(TLumPropertyList &props) override;
    void Clear();
    void Assign(const TLumFilterRangeOptions &source);

    // ACounter: 0-based index of the message in its folder; ASize: the folder's message count.
    // Whether the message at ACounter lies in the range; True when not enabled.
    bool Check(int ACounter, int ASize) const;
    // Whether messages of the range may still come at or after ACounter; a folder loop stops at
    // the first False. True when not enabled.
    bool InsideLimit(int ACounter, int ASize) const;
};

class TLumFilterResumeOptions : public TLumPersistent
{
public:
    bool Enabled = false;
    int Start = 0;

    void DefineProperties(TLumPropertyList &props) override;
    void Clear();
    void Assign(const TLumFilterResumeOptions &source);

    // Whether the 1-based position ACounter + 1 lies in Start .. ASize; does not look at Enabled.
    bool Check(int ACounter, int ASize) const;
};

class TLumFilterSampling : public TLumPersistent
{
public:
    TLumFilterSampling();

    bool Enabled = false;
    int SampleSize = 1;

    void DefineProperties(TLumPropertyList &props) override;
    void Clear();
    // Copies Enabled and SampleSize only; the drawn sample is not copied.
    void Assign(const TLumFilterSampling &source);

    // True when SampleSize < AListSize (the sample applies). Then, unless a sample is already
    // drawn, draws SampleSize distinct positions from 1 .. AListSize; nothing for a SampleSize of
    // 0 or less. Every call draws anew from one generator per thread, seeded once.
    bool InitializeRandomList(int AListSize);
    // Whether the message at the 0-based ACounter is in the sample; True when not enabled or
    // when no sample is drawn.
    bool Check(int ACounter) const;
    // Forgets the sample; a folder loop calls it when a folder starts.
    void ClearRandomList();
    // The drawn positions (1-based, ascending); empty until drawn.
    const QList<int> &RandomList() const { return m_sample; }

private:
    QList<int> m_sample;
};

class TLumFilterOptions : public TLumPersistent
{
public:
    TLumFilterOptions();

    TLumFilterMailOptions Mail;
    TLumFilterRangeOptions Range;
    TLumFilterResumeOptions Resume;
    TLumFilterSampling Sampling;
    // Set by a source whose server already applied the mail criteria; not saved.
    bool AlreadyFiltered = false;

    void DefineProperties(TLumPropertyList &props) override;
    // Clears the four groups and AlreadyFiltered.
    void Clear();
    // Copies the four groups, not AlreadyFiltered.
    void Assign(const TLumFilterOptions &source);
};

struct TLumMessageInfoItem
{
    QString From;
    QString Labels;
    QString MessageIndex;
    TDateTime SubmitDate = 0;
    qint64 Size = 0;
    int SourceIndex = 0;
    QString Subject;
    QString UniqueId;
};

// Per-message summary items keyed by date, with a parallel list of message indexes.
class TLumMessageInfoList
{
public:
    // Appends an empty item under the key "yyyymmdd" of ADate and records AMessageIndex beside
    // it; returns the item's position.
    int Add(const QString &AMessageIndex, TDateTime ADate);
    // The position of the first item added with AMessageIndex (letter case ignored); -1 if none.
    int GetIndex(const QString &AMessageIndex) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    void Clear();
    // The item at i, owned by the list until it is replaced or the list is cleared. An i out of
    // range is a caller's bug.
    TLumMessageInfoItem *GetItems(int i) const;
    // Replaces (and frees) the item at i.
    void SetItems(int i, std::unique_ptr<TLumMessageInfoItem> item);
    // The key "yyyymmdd" under which item i was added.
    QString GetKey(int i) const;

private:
    std::vector<std::unique_ptr<TLumMessageInfoItem>> m_items;
    QStringList m_keys;
    QStringList m_indexes;
};

} // namespace Lum
