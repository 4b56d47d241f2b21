#pragma once

// Test-only writer of Outlook Express store files laid out as the mail program lays them out: a
// 0x24BC-byte header with the root node's offset at 0xE4 and 0x30 and the item count at 0xC4,
// an index tree of nodes (child pointers, parent pointers, entries with their own subtrees),
// records with attributes, message text in chains of 0x210-byte blocks, and records and blocks
// of deleted messages that no node reaches.

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

class QIODevice;

namespace LumTest {

struct TDbxTestMessage
{
    QByteArray Text;
    QByteArray MessageId;
    QByteArray Subject;
    QByteArray SenderName;
    QByteArray SenderAddress;
    // A FILETIME; 0 writes no send time.
    quint64 SendTime = 0;
    int Flags = 1;
    qint64 Size = -1; // -1: the text's length
    // Written with its record and blocks, but reached by no node.
    bool Deleted = false;
};

struct TDbxTestFolder
{
    int Id = 0;
    int ParentId = 0;
    QByteArray Name;
    QByteArray FileName;
};

// Where the writer put things, for tests that damage a file on purpose.
struct TDbxLayout
{
    qint64 Root = 0;
    std::vector<qint64> Nodes;
    // Record offsets in tree order (deleted ones not included).
    std::vector<qint64> Records;
    // The block offsets of each live message, in chain order.
    std::vector<std::vector<qint64>> Blocks;
};

class TDbxWriter
{
public:
    // At most this many entries per node (the mail program's nodes hold 0x33); fewer make deeper
    // trees from few messages.
    int EntriesPerNode = 0x33;
    // Data bytes per block (the mail program fills 0x200).
    int BlockData = 0x200;

    // Whole files in memory, written by TDbxFileWriter.
    QByteArray FolderFile(const std::vector<TDbxTestMessage> &messages, TDbxLayout *layout = nullptr) const;
    QByteArray FoldersFile(const std::vector<TDbxTestFolder> &folders, TDbxLayout *layout = nullptr) const;

    // A FILETIME from a UTC date and time.
    static quint64 FileTime(int year, int month, int day, int hour, int minute, int second);

    // Little-endian helpers for damaging a file.
    static void PutWord(QByteArray &file, qint64 at, quint32 value);
    static quint32 Word(const QByteArray &file, qint64 at);
};

// Writes one store file item by item to a device that can seek back (a file, a buffer): only
// where each item lies stays in memory, so that a folder file of any size is written without
// holding its messages. The format's offsets are 31-bit: keep a file below 2 GB (see Size).
class TDbxFileWriter
{
public:
    // Writes the header of a folder file, or of "folders.dbx" with `foldersFile`, at the device's
    // position 0. `layout`, when given, is filled by Finish and must outlive the writer.
    TDbxFileWriter(const TDbxWriter &settings, QIODevice &out, bool foldersFile,
                   TDbxLayout *layout = nullptr);

    // A message of a folder file: its text's blocks, then its record.
    void Add(const TDbxTestMessage &message);
    // A folder record of "folders.dbx".
    void Add(const TDbxTestFolder &folder);
    // The index tree over the live items after everything added, and the header's root and item
    // count. False when a write failed.
    bool Finish();

    // Bytes written so far.
    qint64 Size() const { return m_size; }

private:
    // One record as its attributes: id and either a value (id >= 0x80) or data bytes.
    struct TAttribute
    {
        quint8 Id;
        quint32 Value;
        QByteArray Data;
    };
    void AddRecord(std::vector<TAttribute> attributes, const QByteArray &text, bool deleted);
    void Write(const QByteArray &bytes);
    void Align(QByteArray &chunk) const;

    const int m_perNode;
    const int m_blockData;
    QIODevice &m_out;
    const bool m_foldersFile;
    TDbxLayout *m_layout;
    qint64 m_size = 0;
    bool m_failed = false;
    int m_index = 0;
    std::vector<qint64> m_recordOffsets;
    std::vector<bool> m_deleted;
    // Only with a layout: the blocks of each record.
    std::vector<std::vector<qint64>> m_blocks;
};

} // namespace LumTest
