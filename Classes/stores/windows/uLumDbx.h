#pragma once

// The store files of Outlook Express 5 and 6: "folders.dbx", the folder list of an identity's
// store, and one ".dbx" file per folder with the folder's message records and each message's raw
// text in a chain of data blocks. Read only. Every length, offset and count comes from the file
// and is checked against it before use; the index tree is walked without recursion.

#include "uLumEnum.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QFile;

namespace Lum {

LUM_ENUM(TDbxError, deDbxFileIsInUse, deDbxIsfragmented, deDbxFileDoesntExist)
using TDbxErrors = TLumSet<TDbxError>;

// A folder record of "folders.dbx".
struct Toe5_FolderInfo
{
    int FolderId = 0;
    int ParentId = 0;
    QString Name;
    QString FileName;
};

// A message record of a folder file; fields the record lacks are empty or 0.
struct Toe5_MessageInfo
{
    // Where the record lies in its file.
    qint64 Offset = 0;
    int MessageIndex = 0;
    int Flags = 0;
    // A FILETIME (100 ns since 1601-01-01 UTC); 0 when absent.
    quint64 SendTime = 0;
    qint64 DataOffset = 0;
    QString MessageId;
    QString Subject;
    QString SenderName;
    QString SenderAddress;
    qint64 MessageSize = 0;
};

// What ReadFile appends: folder records for "folders.dbx", message records for any other file.
struct TLumDbxItems
{
    std::vector<Toe5_FolderInfo> Folders;
    std::vector<Toe5_MessageInfo> Messages;
};

class TLumDbx
{
public:
    TLumDbx();
    ~TLumDbx();
    TLumDbx(const TLumDbx &) = delete;
    TLumDbx &operator=(const TLumDbx &) = delete;

    // What went wrong since GetFolders last emptied it; the other calls only add.
    TDbxErrors FDbxErrors;

    // Opens a store file for reading. Windows refuses a file its mail program holds open, and
    // ReadFile then reads a copy; this system has no such locks, so tests replace the opener to
    // reach that path.
    std::function<bool(QFile &File)> OpenFile;

    // Appends the records of `FileName` in index order. With `CopyIfLocked`, a file that cannot
    // be opened is copied into the private temporary folder and the copy read: `FileName` then
    // names the copy, which this object keeps (see TempCopy) unless `DeleteTempCopy`. True when
    // a file was opened and its header read, also when it holds no items.
    bool ReadFile(QString &FileName, TLumDbxItems &Items, bool &IsFolderFile, bool CopyIfLocked,
                  bool DeleteTempCopy);
    // ReadFile for a folder file of any size: where each message record lies instead of the
    // records, which ReadMessageInfo then reads one at a time. The same records are checked and
    // the same errors added; "folders.dbx" gives no offsets.
    bool ReadRecordOffsets(QString &FileName, std::vector<qint64> &Offsets, bool &IsFolderFile,
                           bool CopyIfLocked, bool DeleteTempCopy);
    // The message record at `Offset` (one ReadRecordOffsets gave) as ReadFile gives it; False, with
    // `Info` untouched, when the file cannot be opened or holds no record there.
    bool ReadMessageInfo(const QString &FileName, qint64 Offset, Toe5_MessageInfo &Info);
    // The folder records of "folders.dbx" in `StoreFolder` (found without regard to case),
    // cleaned: one root "Outlook Express" (id 0, parent -1), one folder 1 below it, no repeats.
    bool GetFolders(const QString &StoreFolder, std::vector<Toe5_FolderInfo> &Folders);
    // Appends the raw text of the message whose first data block is at `DataOffset`. A block
    // that cannot be read (past the end of the file, or cut by it) adds deDbxFileIsInUse, appends
    // nothing and gives False; a block that does not name itself or is too long ends the text.
    // The file stays open for the next call until it changes, the next ReadFile or
    // ReleaseTempCopy.
    bool ReadMessage(const QString &FileName, qint64 DataOffset, QByteArray &Data);

    // The temporary copy the last ReadFile made and kept; empty when none. It lives until the
    // next ReadFile that copies, ReleaseTempCopy or this object's end.
    QString TempCopy() const;
    void ReleaseTempCopy();

private:
    class TTempCopy;
    class TOpenFile;

    // Fills `Items` or, when it is null, `Offsets`.
    bool ReadIndex(QString &FileName, TLumDbxItems *Items, std::vector<qint64> *Offsets, bool &IsFolderFile,
                   bool CopyIfLocked, bool DeleteTempCopy);
    // The file ReadMessage and ReadMessageInfo read, opened at the first of them after a
    // ReadFile and kept open for the next; null when it cannot be opened.
    TOpenFile *Open(const QString &FileName);

    std::unique_ptr<TTempCopy> m_copy;
    std::unique_ptr<TOpenFile> m_open;
};

} // namespace Lum
