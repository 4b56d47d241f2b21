/*
 * Runs the item loop over one folder file's message records and loads message text on request.
 * ProcessFile collects the record offsets; the loop handler then reads one record at a time into
 * Current and passes it to the source's ProcessMailItem with its data offset as the key.
 * LoadCurrent loads the message of the record the handler read last, while Download takes such a
 * key back. Both read from CurrentFile, so ProcessFile has to come first.
 */
#include "uLumDbxItemReader.h"

#include "uLumActionLog.h"
#include "uLumItemLoop.h"
#include "uLumMailMessage.h"
#include "uLumMessageName.h"
#include "uLumSourceBase.h"
#include "uLumSubsDates.h"

#include <QDateTime>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

TLumDbxItemReader::TLumDbxItemReader(TLumSourceMailBase &Source)
    : m_source(Source)
{}

// Turns 100 ns ticks into milliseconds: 116444736000000000 becomes 11644473600000 ms after 1601,
// the start of 1970. Zero and values with the top bit set give 0.
double TLumDbxItemReader::SendTimeGmt(quint64 FileTime)
{
    if (FileTime == 0 || FileTime >= (quint64(1) << 63))
        return 0;
    static const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    return QDateTimeToDateTime(epoch.addMSecs(static_cast<qint64>(FileTime / 10000)));
}

void TLumDbxItemReader::ProcessFile(TLumFolderInfo &Folder, const QString &File)
{
    // The previous folder's copy is no longer needed.
    Dbx.ReleaseTempCopy();
    RecordOffsets.clear();
    CurrentRecord = -1;
    Current = Toe5_MessageInfo();
    CurrentFile = File;
    if (File.isEmpty() || !QFileInfo::exists(File))
        return;
    bool isFolderFile = false;
    // FDbxErrors only accumulates, so damage found in the previous folder would be reported again
    // for this file.
    Dbx.FDbxErrors.Clear();
    // CurrentFile goes in by reference and names the copy afterwards if one was read; File keeps
    // the original name for the log.
    const bool read = Dbx.ReadRecordOffsets(CurrentFile, RecordOffsets, isFolderFile, true, false);
    if (!read || Dbx.FDbxErrors.Contains(TDbxError::deDbxIsfragmented)) {
        TLumActionLog &log = m_source.Log();
        const int at = log.AddErrorFull(
            read ? u"The index of \"%1\" is damaged: some messages may be missing."_s.arg(File)
                 : u"The file \"%1\" could not be read."_s.arg(File),
            read ? u"Damaged file"_s : u"File open error"_s, QString(), Folder.GetFolderName(), QString(),
            QString(), 0);
        log.GetError(at)->SourceFilename = File;
    }
    if (!read)
        return;
    // A copy read in place of a locked file goes when the run is aborted or fails; otherwise it
    // stays for Download until the next folder.
    struct TReleaseUnlessDone
    {
        TLumDbxItemReader &Reader;
        const QString &Original;
        bool Done = false;
        // Runs on a return and on an exception alike. CurrentFile goes back to the original name
        // because the copy it named is gone.
        ~TReleaseUnlessDone()
        {
            if (Reader.Dbx.TempCopy().isEmpty() || (Done && !Reader.m_source.Aborted()))
                return;
            Reader.Dbx.ReleaseTempCopy();
            Reader.CurrentFile = Original;
        }
    } release{*this, File};

    TLumItemLoopHandler handler;
    handler.Handle = [this, &Folder](int item, int index) {
        CurrentRecord = item;
        // ReadMessageInfo leaves its argument untouched on failure; without this reset the
        // previous record would be handed on a second time.
        Current = Toe5_MessageInfo();
        // The index pass found the record whole; a file changed since gives an empty one.
        Dbx.ReadMessageInfo(CurrentFile, RecordOffsets[item], Current);
        const Toe5_MessageInfo &record = Current;
        // This also drops a record that could not be read, because its Flags are still 0.
        if ((record.Flags & 1) == 0)
            return;
        if (record.MessageId.isEmpty() && record.SenderName.isEmpty() && record.SenderAddress.isEmpty()
            && record.Subject.isEmpty() && record.MessageSize == 0)
            return;
        // The send time is UTC already: the id must not depend on the season of the run.
        const QString id
            = BuildUniqueId(SendTimeGmt(record.SendTime), record.MessageId, record.SenderAddress);
        m_source.ProcessMailItem(index, 0, &Folder, QString::number(record.DataOffset), id, QString(),
                                 record.MessageSize, record.SenderName, record.Subject,
                                 FileTimeToDateTime(record.SendTime));
    };
    RunItemLoop(m_source, Folder, static_cast<int>(RecordOffsets.size()), TLumItemLoopPolicy(), handler);
    release.Done = true;
}

bool TLumDbxItemReader::LoadCurrent()
{
    // Before the loop reaches its first item CurrentRecord is -1 and there is nothing to load.
    if (CurrentRecord < 0 || CurrentRecord >= static_cast<int>(RecordOffsets.size()))
        return false;
    QByteArray bytes;
    if (!Dbx.ReadMessage(CurrentFile, Current.DataOffset, bytes))
        return false;
    return m_source.MailMessage->LoadMIMEFromBytes(bytes);
}

bool TLumDbxItemReader::Download(const QString &Source, TLumMailMessage &Message)
{
    bool ok = false;
    qint64 offset = Source.toLongLong(&ok);
    if (!ok)
        offset = 0;
    QByteArray bytes;
    if (CurrentFile.isEmpty() || !Dbx.ReadMessage(CurrentFile, offset, bytes))
        return false;
    return Message.LoadMIMEFromBytes(bytes);
}

} // namespace Lum
