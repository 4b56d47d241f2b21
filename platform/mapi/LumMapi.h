#pragma once

// The mail-store layer: sessions on a profile, message stores, folders, tables, messages and
// attachments as property bags. The profile is a file in the suite's settings folder listing its
// message services (PST files). Back ends: PST files (read through libpff) and MSG files.
//
// Objects are not shared between threads. Failures raise EMapiError with a text for the user.

#include "LumMapiProps.h"
#include "uLumErrors.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace Lum {

class EMapiError : public ELumError
{
public:
    using ELumError::ELumError;
};

// A table as MAPI gives it: rows of property bags, walked from the first row. A table made with
// a row reader reads a row when the walk reaches it and keeps that row only, so that walking a
// folder of any size holds one row at a time.
class TLumMapiTable
{
public:
    using TRowReader = std::function<TLumMapiPropBag(qsizetype)>;

    TLumMapiTable() = default;
    explicit TLumMapiTable(QList<TLumMapiPropBag> rows)
        : m_rows(std::move(rows))
        , m_count(m_rows.size())
    {}
    // `count` rows; row i is `readRow(i)`.
    TLumMapiTable(qsizetype count, TRowReader readRow)
        : m_count(count)
        , m_readRow(std::move(readRow))
    {}

    int RowCount() const { return int(m_count); }
    void First() { m_pos = 0; }
    void Next() { ++m_pos; }
    bool Eof() const { return m_pos >= m_count; }
    // The current row; only valid while !Eof().
    const TLumMapiPropBag &Row() const;
    // Every row (a table with a row reader reads them all).
    QList<TLumMapiPropBag> Rows() const;

private:
    QList<TLumMapiPropBag> m_rows;
    qsizetype m_count = 0;
    qsizetype m_pos = 0;
    TRowReader m_readRow;
    mutable TLumMapiPropBag m_current;
    mutable qsizetype m_currentPos = -1;
};

// A message: its data, and the store it came from when it has one. A message made in memory
// (CreateMessage of no store) has none; SaveChanges then only keeps the data.
class TLumMapiMessage
{
public:
    TLumMapiMessage();
    explicit TLumMapiMessage(std::shared_ptr<TLumMapiMessageData> data);
    virtual ~TLumMapiMessage();

    TLumMapiMessageData &Data() { return *m_data; }
    const TLumMapiMessageData &Data() const { return *m_data; }
    std::shared_ptr<TLumMapiMessageData> SharedData() const { return m_data; }
    TLumMapiPropBag &Props() { return m_data->Props; }
    const TLumMapiPropBag &Props() const { return m_data->Props; }

    QByteArray EntryId() const { return m_data->Props.Bytes(Mapi::PR_ENTRYID); }

    // Get_Body: PR_BODY as text.
    QString Body() const;
    // Get_HTMLBody: PR_HTML as text (a byte array read in the message's code page).
    QString HTMLBody() const;

    TLumMapiTable RecipientTable() const { return TLumMapiTable(m_data->Recipients); }
    // One row per attachment with PR_ATTACH_NUM (its index) and its properties.
    TLumMapiTable AttachmentTable() const;
    // The attachment of a PR_ATTACH_NUM; raises EMapiError when there is none.
    const TLumMapiAttachmentData &OpenAttachment(int number) const;

    // Commits the data to the message's store; in memory it does nothing.
    virtual void SaveChanges();
    // Writes the message as an MSG file.
    void SaveToFile(const QString &fileName) const;

private:
    std::shared_ptr<TLumMapiMessageData> m_data;
};

// Reads an MSG file (an OLE compound file) into message data; raises EMapiError with the file's
// name when it cannot be opened or read.
TLumMapiMessageData ReadMsgFile(const QString &fileName);
// Reads MSG file bytes (for memory-only callers and fuzzing).
TLumMapiMessageData ReadMsgBytes(const QByteArray &bytes);
// Writes message data as an MSG file, replacing the file only once it is whole.
void WriteMsgFile(const QString &fileName, const TLumMapiMessageData &message);
// The bytes of that file.
QByteArray WriteMsgBytes(const TLumMapiMessageData &message);

class TLumMapiFolder;
class TLumMapiStore;
class TLumMapiSession;

} // namespace Lum

// Sessions, stores and folders.
#include "LumMapiStore.h"
