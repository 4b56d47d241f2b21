#pragma once

// One summary row per message, made when a source lists a folder instead of handing messages to
// targets: the rows feed the message grids and let a later run find each message again.

#include "uLumPersistent.h"
#include "uLumSubsDates.h"
#include "uLumTypes.h"

#include <QString>

#include <memory>
#include <vector>

namespace Lum {

class TLumMailMessage;

class TLumHeadersListItem : public TLumPersistent
{
public:
    // Attachment file names joined by ";" (the stored names when the message has no attachment bytes).
    QString AttachList;
    // CC addresses, each as the display name followed by the address in angle brackets, joined
    // by ", ".
    QString CcList;
    // Local time.
    TDateTime DeliveryDate = 0;
    // The local file that holds the message, when there is one.
    QString Filename;
    // The sender in the same form, or the bare address when it has no name.
    QString From;
    bool IsInCache = false;
    bool IsInStorage = false;
    QString Labels;
    // Position or key of the message in its folder, as the source gives it.
    QString MessageIndex;
    // Local time.
    TDateTime SubmitDate = 0;
    // High importance.
    bool Priority = false;
    // Size of Filename in bytes; -1 when that file does not exist.
    qint64 Size = 0;
    // The source's key of the message, used to fetch it again.
    QString SourceIndex;
    QString Subject;
    QString ToList;
    QString UniqueId;

    void DefineProperties(TLumPropertyList &props) override;
    // Copies all sixteen keys.
    void Assign(const TLumHeadersListItem &source);
};

class TLumHeadersList
{
public:
    TLumHeadersList() = default;
    TLumHeadersList(const TLumHeadersList &) = delete;
    TLumHeadersList &operator=(const TLumHeadersList &) = delete;

    // Appends an empty row; returns its index.
    int AddItem();
    // Appends a row made from the message: Filename and Size from `fileName` (-1 when no such
    // file), the two flags as given, no labels. Returns its index.
    int AddMailMessageToHeadersList(const TLumMailMessage &message, const QString &fileName, bool inCache,
                                    bool inStorage);
    // Fills the row from the message with its labels; Filename and Size only when `fileName`
    // names an existing file; the flags keep their values.
    static void CopyMailMessageToItem(const TLumMailMessage &message, TLumHeadersListItem &item,
                                      const QString &fileName);

    // Index errors are EAssertionFailed.
    TLumHeadersListItem &GetItems(int index) const;
    // Assigns `item` into the existing row.
    void SetItems(int index, const TLumHeadersListItem &item);
    void DeleteItem(int index);
    int Count() const { return int(m_items.size()); }
    void Clear() { m_items.clear(); }
    // Clear, then a copy of every row of `source`, in order.
    void Assign(const TLumHeadersList &source);

private:
    void CheckIndex(int index, int line) const;

    std::vector<std::unique_ptr<TLumHeadersListItem>> m_items;
};

} // namespace Lum
