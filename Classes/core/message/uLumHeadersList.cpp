/*
 * Turns messages into summary rows and keeps those rows in an owning vector. Both ways of filling
 * a row share one helper for the fields taken from the message and differ in how they treat the
 * file, the labels and the cache flags. Each row is a separate heap object, so a reference from
 * GetItems stays valid while other rows are added or removed, and ends when its own row is deleted
 * or the list is cleared.
 */
#include "uLumHeadersList.h"

#include "uLumErrors.h"
#include "uLumMailMessage.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

// The fields every way of filling a row takes from the message.
void FillCommon(const TLumMailMessage &message, TLumHeadersListItem &item)
{
    item.AttachList = message.Attachments.FileNamesDotComma();
    item.CcList = message.Headers.CCList.EmailAddressComma();
    item.ToList = message.Headers.ToList.EmailAddressComma();
    item.DeliveryDate = message.Headers.DeliveryDate.LocalDate();
    item.SubmitDate = message.Headers.SubmitDate.LocalDate();
    item.From = message.Headers.From.EmailAddress();
    // Only mpriHigh sets the flag; low and normal messages look the same in a row.
    item.Priority = message.Headers.Priority == TMessagePriority::mpriHigh;
    item.Subject = message.Headers.Subject;
    item.UniqueId = message.Headers.UniqueId();
}

} // namespace

// Assign copies a row through this list, so a new field has to be added here or copied rows lose
// it.
void TLumHeadersListItem::DefineProperties(TLumPropertyList &props)
{
    props.String(u"AttachList"_s, AttachList);
    props.String(u"CcList"_s, CcList);
    props.DateTime(u"DeliveryDate"_s, DeliveryDate);
    props.String(u"Filename"_s, Filename);
    props.String(u"From"_s, From);
    props.Boolean(u"IsInCache"_s, IsInCache);
    props.Boolean(u"IsInStorage"_s, IsInStorage);
    props.String(u"Labels"_s, Labels);
    props.String(u"MessageIndex"_s, MessageIndex);
    props.DateTime(u"SubmitDate"_s, SubmitDate);
    props.Boolean(u"Priority"_s, Priority);
    props.Int64(u"Size"_s, Size);
    props.String(u"SourceIndex"_s, SourceIndex);
    props.String(u"Subject"_s, Subject);
    props.String(u"ToList"_s, ToList);
    props.String(u"UniqueId"_s, UniqueId);
}

void TLumHeadersListItem::Assign(const TLumHeadersListItem &source)
{
    if (&source != this)
        AssignPersistent(*this, source);
}

int TLumHeadersList::AddItem()
{
    m_items.push_back(std::make_unique<TLumHeadersListItem>());
    return Count() - 1;
}

int TLumHeadersList::AddMailMessageToHeadersList(const TLumMailMessage &message, const QString &fileName,
                                                 bool inCache, bool inStorage)
{
    const int index = AddItem();
    TLumHeadersListItem &item = *m_items.back();
    FillCommon(message, item);
    item.Filename = fileName;
    const QFileInfo info(fileName);
    // The empty-name test comes first, so a message without a file gets -1, while an existing
    // empty file gets 0.
    item.Size = !fileName.isEmpty() && info.isFile() ? info.size() : -1;
    item.IsInCache = inCache;
    item.IsInStorage = inStorage;
    return index;
}

void TLumHeadersList::CopyMailMessageToItem(const TLumMailMessage &message, TLumHeadersListItem &item,
                                            const QString &fileName)
{
    FillCommon(message, item);
    item.Labels = message.Labels;
    const QFileInfo info(fileName);
    // Unlike AddMailMessageToHeadersList, a missing file leaves the row's earlier Filename and
    // Size in place instead of storing -1.
    if (!fileName.isEmpty() && info.isFile()) {
        item.Filename = fileName;
        item.Size = info.size();
    }
}

// The line comes from the caller's __LINE__, so the assertion names the method that got the bad
// index, not this helper.
void TLumHeadersList::CheckIndex(int index, int line) const
{
    if (index < 0 || index >= Count())
        throw EAssertionFailed(u"Classes\\uLumHeadersList"_s, line);
}

TLumHeadersListItem &TLumHeadersList::GetItems(int index) const
{
    CheckIndex(index, __LINE__);
    return *m_items[size_t(index)];
}

void TLumHeadersList::SetItems(int index, const TLumHeadersListItem &item)
{
    CheckIndex(index, __LINE__);
    m_items[size_t(index)]->Assign(item);
}

void TLumHeadersList::DeleteItem(int index)
{
    CheckIndex(index, __LINE__);
    // Later rows move down by one: after deleting row 2, the former row 3 is found at 2.
    m_items.erase(m_items.begin() + index);
}

void TLumHeadersList::Assign(const TLumHeadersList &source)
{
    // Without this test, assigning a list to itself would clear the rows it is about to copy.
    if (&source == this)
        return;
    Clear();
    for (const auto &row : source.m_items) {
        auto copy = std::make_unique<TLumHeadersListItem>();
        copy->Assign(*row);
        m_items.push_back(std::move(copy));
    }
}

} // namespace Lum
