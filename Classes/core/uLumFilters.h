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
    void Clear();
    void Assign(const TLumFilterMailOptions &source);

    // The criteria as IMAP SEARCH keys; empty when not enabled.
    QString BuildImapSearch() const;
    // Whether one message passes the date, sender, recipient and subject criteria.
    bool CheckFilters(const QString &MsgFrom, const QString &MsgTo, const QString &MsgSubject,
                      TDateTime MsgDate) const;
};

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
    bool Check(int ACounter, int ASize) const;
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

    bool InitializeRandomList(int AListSize);
    bool Check(int ACounter) const;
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
    void Clear();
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
    int Add(const QString &AMessageIndex, TDateTime ADate);
    int GetIndex(const QString &AMessageIndex) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    void Clear();
    TLumMessageInfoItem *GetItems(int i) const;
    void SetItems(int i, std::unique_ptr<TLumMessageInfoItem> item);
    // The key "yyyymmdd" under which item i was added.
    QString GetKey(int i) const;

private:
    std::vector<std::unique_ptr<TLumMessageInfoItem>> m_items;
    QStringList m_keys;
    QStringList m_indexes;
};

} // namespace Lum
