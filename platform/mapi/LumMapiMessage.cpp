/*
 * Gives callers a message's texts, rows and attachments out of one shared data object, and walks
 * tables that hold their rows or fetch them through a reader. The number AttachmentTable puts in a
 * row is the index OpenAttachment expects, so it holds only while the attachment list stays
 * unchanged.
 */
#include "LumMapi.h"

namespace Lum {

const TLumMapiPropBag &TLumMapiTable::Row() const
{
    if (!m_readRow)
        return m_rows.at(m_pos);
    // The cached row is overwritten when Row is called at another position, so copy a row that
    // must outlive the step.
    if (m_currentPos != m_pos) {
        m_current = m_readRow(m_pos);
        m_currentPos = m_pos;
    }
    return m_current;
}

QList<TLumMapiPropBag> TLumMapiTable::Rows() const
{
    if (!m_readRow)
        return m_rows;
    QList<TLumMapiPropBag> rows;
    rows.reserve(m_count);
    for (qsizetype i = 0; i < m_count; ++i)
        rows.append(m_currentPos == i ? m_current : m_readRow(i));
    return rows;
}

TLumMapiMessage::TLumMapiMessage()
    : m_data(std::make_shared<TLumMapiMessageData>())
{}

// Null becomes empty data, so the other methods use m_data unchecked.
TLumMapiMessage::TLumMapiMessage(std::shared_ptr<TLumMapiMessageData> data)
    : m_data(data ? std::move(data) : std::make_shared<TLumMapiMessageData>())
{}

TLumMapiMessage::~TLumMapiMessage() = default;

QString TLumMapiMessage::Body() const
{
    return m_data->Props.Text(Mapi::PR_BODY);
}

QString TLumMapiMessage::HTMLBody() const
{
    const TLumMapiPropBag &p = m_data->Props;
    // Text would read these bytes as UTF-8 whatever the message's code page.
    if (p.TypeOf(Mapi::PR_HTML) == Mapi::PT_BINARY)
        return DecodeMapiString8(p.Bytes(Mapi::PR_HTML), p.CodePage);
    return p.Text(Mapi::PR_HTML);
}

TLumMapiTable TLumMapiMessage::AttachmentTable() const
{
    QList<TLumMapiPropBag> rows;
    for (qsizetype i = 0; i < m_data->Attachments.size(); ++i) {
        TLumMapiPropBag row = m_data->Attachments.at(i).Props;
        // The row is a copy; the attachment itself keeps its content.
        row.Remove(Mapi::PR_ATTACH_DATA_BIN);
        row.SetInt(Mapi::PR_ATTACH_NUM, i);
        rows.append(row);
    }
    return TLumMapiTable(rows);
}

const TLumMapiAttachmentData &TLumMapiMessage::OpenAttachment(int number) const
{
    if (number < 0 || number >= m_data->Attachments.size())
        throw EMapiError(QStringLiteral("The message has no attachment %1.").arg(number));
    return m_data->Attachments.at(number);
}

void TLumMapiMessage::SaveChanges() {}

void TLumMapiMessage::SaveToFile(const QString &fileName) const
{
    WriteMsgFile(fileName, *m_data);
}

} // namespace Lum
