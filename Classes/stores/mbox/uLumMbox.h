#pragma once

// The one reader and appender of mailbox files: a file of concatenated messages, each after a
// separator line that begins with "From ". Reading indexes the file once through one reused
// buffer (the offset of every separator and the unique id of every message) and then reads
// messages on demand at their offset, so memory stays flat in the file's size. Appending writes
// whole records under a lock, so a failed or aborted run leaves the file as it was plus whole
// messages.
//
// Quoting is mboxrd: a record's line that begins with any number of ">" and "From " gets one more
// ">" when written and loses one when read, so every message comes back byte for byte.

#include "uLumEnum.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QFile;

namespace Lum {

class TLumHeaders;

// mbfNone: the caller fills Offsets (each the first byte of a message) and no separator is
// skipped; mbfMboxrd: separators begin with "From "; mbfEudora: with "From ???@???".
LUM_ENUM(TMboxFamily, mbfNone, mbfMboxrd, mbfEudora)
LUM_ENUM(TMboxMode, mbmRead, mbmWrite, mbmUndefined)

class TLumMbox
{
public:
    static constexpr qsizetype DefaultScanBufferSize = 1 << 18;

    // Indexing reads `ScanBufferSize` bytes at a time (16 at least); a parameter so that tests can
    // put refill borders where they want them.
    explicit TLumMbox(TMboxFamily Family, qsizetype ScanBufferSize = DefaultScanBufferSize);
    // Closes the file; in write mode what was appended is flushed first, also after an abort.
    ~TLumMbox();
    TLumMbox(const TLumMbox &) = delete;
    TLumMbox &operator=(const TLumMbox &) = delete;

    // Lines of the message read last, one byte a character, without line breaks. Header ends
    // before the first line that is blank after trimming; Body is the rest.
    QStringList Header;
    QStringList Body;
    // Error text of the last AddStrings or Save; empty when it succeeded.
    QString LastError;
    // Unique ids of the messages found by indexing, plus those added with AddUniqueId; a set,
    // not in message order.
    QStringList UniqueIds;
    // Per message, the offset of its separator line (mbfNone: of its first byte).
    QList<qint64> Offsets;

    TMboxMode Mode() const { return m_mode; }
    QString FileName() const { return m_fileName; }
    TMboxFamily Family() const { return m_family; }

    // Forgets the index and closes the file (flushing and unlocking it in write mode).
    void Clear();
    // mbmRead: opens and indexes the file, which stays open. mbmWrite: opens or creates the file,
    // locks it against other writers, indexes what it holds and makes it ready for appending;
    // refuses a non-empty file that does not begin with a separator. False with the reason in
    // ErrorText on any failure; nothing then stays open.
    bool LoadFromFile(const QString &FileName, TMboxMode Mode, QString &ErrorText);
    // Builds Offsets and UniqueIds from the open file; nothing for mbfNone.
    void IndexMboxFile();

    int GetCount() const { return int(Offsets.size()); }
    // 0 <= Index < GetCount(). The lists and bytes stay owned here and are valid until the next
    // read of another message; the same message is read once.
    const QStringList &GetHeader(int Index);
    const QStringList &GetBody(int Index);
    void ReadParts(int Index);
    // The header block of MessageBytes(Index): its lines up to the first one that is blank after
    // trimming, without the break after the last. Valid as long as MessageBytes is.
    QByteArrayView HeaderBytes(int Index);
    // The message's own bytes: its separator line(s) left out, one ">" taken off quoted "From "
    // lines, and the one empty line other writers put before the next separator left out. A copy
    // the caller keeps stays as it is: the next read goes to another buffer then.
    const QByteArray &MessageBytes(int Index);

    // Position of the id in UniqueIds, compared case-insensitively; -1 when absent.
    int IndexOf(const QString &UniqueId) const;
    void AddUniqueId(const QString &UniqueId);
    // Appends one record: `Lines` (the separator line first) each ended by CR LF, one byte a
    // character, quoted. The record is written whole or not at all: on failure the file is cut
    // back to where it ended, and the result is False with the reason in LastError.
    bool AddStrings(const QStringList &Lines);
    // Write mode: makes what was appended durable, unlocks and closes the file. False with the
    // reason in LastError when that fails. True in any other case.
    bool Save();

private:
    void CloseWriter();
    void CloseReader();
    qint64 MessageEnd(int Index) const;
    // Offsets and UniqueIds of the file open on `fd`; nothing for mbfNone or no file.
    void IndexFile(int fd);
    void AddIndexedId(const QByteArray &headerText);
    // Decodes into m_headers only what the unique id is made of; false when that is not enough.
    bool DecodeIdHeaders(const QString &text);

    TMboxFamily m_family;
    TMboxMode m_mode = TMboxMode::mbmUndefined;
    QString m_fileName;
    const qsizetype m_scanBufferSize;
    // Read mode: the open file.
    std::unique_ptr<QFile> m_file;
    qint64 m_fileSize = 0;
    // Write mode: the locked descriptor, where the file ends, whether its last line lacks a break.
    int m_fd = -1;
    qint64 m_end = 0;
    bool m_needsBreak = false;
    // The message whose bytes (and lines) are at hand; -1 for none.
    int m_bytesIndex = -1;
    int m_partsIndex = -1;
    QByteArray m_bytes;
    // The buffer before, while the caller still holds the bytes read into it.
    QByteArray m_spareBytes;
    // The first m_idsHashed of UniqueIds upper-cased, to the first position of each.
    mutable QHash<QString, int> m_idPositions;
    mutable qsizetype m_idsHashed = 0;
    std::unique_ptr<TLumHeaders> m_headers;
    // The lines of the header being indexed, kept for the next one.
    std::vector<QStringView> m_lineViews;
    // Per indexed message, whether a line of it may be quoted (a "From " after a ">"), and the
    // offsets the index made, shared with Offsets until a caller changes those.
    std::vector<bool> m_quoted;
    QList<qint64> m_indexedOffsets;
};

} // namespace Lum
