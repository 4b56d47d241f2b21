#pragma once

// Reading the messages of one dbx folder file inside a source's folder run: the item loop over
// the file's message records, loading the current one, and loading one by its key (the offset
// of its first data block). The Outlook Express and the dbx-file sources share it.

#include "uLumDbx.h"

#include <QString>

#include <vector>

namespace Lum {

class TLumFolderInfo;
class TLumMailMessage;
class TLumSourceMailBase;

class TLumDbxItemReader
{
public:
    // `Source` must outlive the reader.
    explicit TLumDbxItemReader(TLumSourceMailBase &Source);

    TLumDbx Dbx;
    // Where the records of the folder read last lie; they live until the next folder. A folder
    // file may hold more messages than memory holds records: each is read when its turn comes.
    std::vector<qint64> RecordOffsets;
    // The record the loop handles, which LoadCurrent loads; its index in RecordOffsets, -1 when
    // none.
    int CurrentRecord = -1;
    Toe5_MessageInfo Current;
    // The file the records came from: the folder file, or the copy read in its place. A copy
    // stays until the next folder, an abort or the reader's end, so that a message can still
    // be loaded by its key after the run.
    QString CurrentFile;

    // The records of `File` through the item loop. A missing file yields nothing; one that cannot
    // be read, and one whose index is damaged, give an error record naming the file (the readable
    // records of a damaged one are still handed on).
    void ProcessFile(TLumFolderInfo &Folder, const QString &File);
    // The current record's message into the source's MailMessage.
    bool LoadCurrent();
    // The message whose first block is at offset `Source` (0 when it is no number) of the file
    // read last.
    bool Download(const QString &Source, TLumMailMessage &Message);

    // The unique id's date: the record's send time, already UTC. 0 when absent or out of range.
    static double SendTimeGmt(quint64 FileTime);

private:
    TLumSourceMailBase &m_source;
};

} // namespace Lum
