/*
 * Keeps a mailbox as a list of text lines plus the line number of each message's separator.
 * Loading and appending both end in Index, which extends those numbers and derives the ids through
 * ReadParts; the getters cut a message out of the list on each call. The numbers point into Lines,
 * so they hold only while Lines changes through these methods. Appended messages reach the disk
 * with Save.
 */
#include "uLumMboxOld.h"

#include "uLumAnsi.h"
#include "uLumHeaders.h"
#include "uLumSubsFiles.h"

#include <QFile>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Lum {

bool TLumMboxOld::LoadFromFile(const QString &FileName, QString &ErrorText)
{
    Lines.clear();
    m_starts.clear();
    UniqueIds.clear();
    m_fileName = FileName;
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly)) {
        ErrorText = file.errorString();
        return false;
    }
    QByteArray bytes = file.readAll();
    // Splitting "a\nb\n" would give a third, empty line, so the last break goes first. An empty
    // array would still split into one empty line, hence the check below.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (!bytes.isEmpty())
        for (const QByteArray &line : bytes.split('\n'))
            Lines.append(QString::fromLatin1(line.endsWith('\r') ? line.chopped(1) : line));
    Index(0);
    return true;
}

void TLumMboxOld::Index(int FromLine)
{
    const int before = GetCount();
    for (int i = FromLine; i < Lines.size(); ++i)
        if (Lines.at(i).startsWith(u"From "_s))
            m_starts.append(i);
    // Lines added before the first new separator belong to the message that was last.
    const int first = std::max(0, FromLine > 0 ? before - 1 : 0);
    UniqueIds = UniqueIds.mid(0, first);
    TLumHeaders headers;
    for (int i = first; i < GetCount(); ++i) {
        QStringList header;
        ReadParts(i, &header, nullptr);
        // Latin-1 turns the characters back into the file's bytes, which FromAnsi takes.
        headers.LoadHeadersFromString(FromAnsi(header.join(u"\r\n"_s).toLatin1()));
        UniqueIds.append(headers.UniqueId());
    }
}

void TLumMboxOld::ReadParts(int Index, QStringList *Header, QStringList *Body) const
{
    if (Index < 0 || Index >= GetCount())
        return;
    // A message ends at the next separator, the last one at the end of Lines.
    const int end = Index + 1 < GetCount() ? m_starts.at(Index + 1) : int(Lines.size());
    bool inHeader = true;
    for (int i = m_starts.at(Index) + 1; i < end; ++i) {
        const QString &line = Lines.at(i);
        if (inHeader) {
            // The blank line ends the header and goes into neither list; later blank lines are
            // body.
            if (line.trimmed().isEmpty())
                inHeader = false;
            else if (Header)
                Header->append(line);
            continue;
        }
        if (!Body)
            return;
        Body->append(line.startsWith(u">From "_s) ? line.mid(1) : line);
    }
}

QStringList TLumMboxOld::GetHeader(int Index) const
{
    QStringList header;
    ReadParts(Index, &header, nullptr);
    return header;
}

QStringList TLumMboxOld::GetBody(int Index) const
{
    QStringList body;
    ReadParts(Index, nullptr, &body);
    return body;
}

void TLumMboxOld::AddStrings(const QStringList &MessageLines)
{
    const int first = int(Lines.size());
    Lines.append(MessageLines);
    Index(first);
}

bool TLumMboxOld::Save(QString &ErrorText) const
{
    QByteArray bytes;
    // Each character came from one byte, so toLatin1 restores the loaded bytes.
    for (const QString &line : Lines)
        bytes += line.toLatin1() + "\r\n";
    return SaveBytesToFile(bytes, m_fileName, ErrorText);
}

} // namespace Lum
