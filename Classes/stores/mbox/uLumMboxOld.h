#pragma once

// The older form of the mailbox reader and writer, kept for files handled as a whole: the file is
// one list of lines in memory, every line that begins with "From " starts a message, and saving
// writes the list back. Nothing in the engine creates it; TLumMbox is the reader and appender for
// files of any size.

#include <QList>
#include <QString>
#include <QStringList>

namespace Lum {

class TLumMboxOld
{
public:
    // The file's lines, one byte a character, without line breaks.
    QStringList Lines;
    // The unique id of each message, in message order.
    QStringList UniqueIds;

    // Reads the whole file and finds its messages. False with the reason in `ErrorText`.
    bool LoadFromFile(const QString &FileName, QString &ErrorText);
    int GetCount() const { return int(m_starts.size()); }
    // Message `Index` (0 <= Index < GetCount()): its header lines, up to the first line that is
    // blank after trimming, and its body lines, each ">From " line without its first ">".
    QStringList GetHeader(int Index) const;
    QStringList GetBody(int Index) const;
    // Appends a message (its separator line first) to the lines and the index.
    void AddStrings(const QStringList &MessageLines);
    // Writes the lines back, each ended by CR LF, replacing the file whole. False with the reason
    // in `ErrorText`.
    bool Save(QString &ErrorText) const;

private:
    // Finds the separators from line `FromLine` on and the ids of the messages they touch.
    void Index(int FromLine);
    void ReadParts(int Index, QStringList *Header, QStringList *Body) const;

    QString m_fileName;
    // The line of each message's separator.
    QList<int> m_starts;
};

} // namespace Lum
