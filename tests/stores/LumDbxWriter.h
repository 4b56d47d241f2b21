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

    QByteArray FolderFile(const std::vector<TDbxTestMessage> &messages, TDbxLayout *layout = nullptr) const;
    QByteArray FoldersFile(const std::vector<TDbxTestFolder> &folders, TDbxLayout *layout = nullptr) const;

    // A FILETIME from a UTC date and time.
    static quint64 FileTime(int year, int month, int day, int hour, int minute, int second);

    // Little-endian helpers for damaging a file.
    static void PutWord(QByteArray &file, qint64 at, quint32 value);
    static quint32 Word(const QByteArray &file, qint64 at);

private:
    // One record as its attributes: id and either a value (id >= 0x80) or data bytes.
    struct TAttribute
    {
        quint8 Id;
        quint32 Value;
        QByteArray Data;
    };
    QByteArray Build(bool foldersFile, const std::vector<std::vector<TAttribute>> &records,
                     const std::vector<bool> &deleted, const std::vector<QByteArray> &texts,
                     TDbxLayout *layout) const;
};

} // namespace LumTest
