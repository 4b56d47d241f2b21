/*
 * Works from file names: the text through the first "}" is the job id, and what follows, less a
 * four-character extension, is the date. Listing also prunes, so GetLatestLog and LoadJobLogs
 * delete surplus reports as a side effect. Reading the id of an older job file is independent of
 * this and looks at the file's tail.
 */
#include "uLumLogSubs.h"

#include "uLumActionLog.h"
#include "uLumErrors.h"
#include "uLumMessageName.h"
#include "uLumRegFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace Lum {

namespace {

constexpr int kOldJobIdBytes = 38;

} // namespace

bool GetJobIdAndDateFromLogName(const QString &FileName, QString &JobId, TDateTime &Date)
{
    // Both outputs are reset first, but a false result can still leave JobId filled: the id is
    // taken before the date is checked.
    JobId.clear();
    Date = 0;
    if (!QFileInfo::exists(FileName))
        return false;
    const QString name = QFileInfo(FileName).fileName();
    const qsizetype close = name.indexOf(u'}');
    if (close < 1)
        return false;
    JobId = name.left(close + 1);
    const QString rest = name.mid(close + 1);
    if (rest.size() < 4)
        return false;
    // "{A}20240131093000.txt" leaves "20240131093000.txt" after the id, and the cut gives
    // "20240131093000".
    Date = StringToMessageDateTime(rest.chopped(4));
    return Date > 0;
}

void FillLogsList(QStringList &List, const QString &JobId)
{
    List.clear();
    const QString folder = GetExtractLogsFolder();
    const QStringList names = QDir(folder).entryList({u"*.txt"_s}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        QString id;
        TDateTime date = 0;
        if (GetJobIdAndDateFromLogName(folder + name, id, date) && id == JobId)
            List.append(name);
    }
    // The names differ only in their 14 digits, so name order is date order.
    List.sort(Qt::CaseInsensitive);
    while (List.size() > kJobLogsKept) {
        // The result of the delete is not looked at: a report that cannot be removed still leaves
        // the list, so the loop ends.
        QFile::remove(folder + List.first());
        List.removeFirst();
    }
}

QString GetLatestLog(const QString &JobId)
{
    QStringList list;
    FillLogsList(list, JobId);
    return list.isEmpty() ? QString() : GetExtractLogsFolder() + list.last();
}

void LoadJobLogs(const QString &JobId, std::vector<TLumJobLogEntry> &Entries)
{
    QStringList list;
    FillLogsList(list, JobId);
    Entries.clear();
    const QString folder = GetExtractLogsFolder();
    // Walking backwards turns the oldest-first list into newest first.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        QString id;
        TDateTime date = 0;
        GetJobIdAndDateFromLogName(folder + list[i], id, date);
        Entries.push_back({DateTimeToUserString(date), list[i]});
    }
}

bool ReadJobIdFromExtractJobFile(const QString &FileName, QString &JobId)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open the job file \"%1\": %2"_s.arg(FileName, file.errorString()));
    if (file.size() <= kOldJobIdBytes)
        return false;
    if (!file.seek(file.size() - kOldJobIdBytes))
        throw EFileError(u"Cannot read the job file \"%1\": %2"_s.arg(FileName, file.errorString()));
    const QString text = QString::fromUtf8(file.read(kOldJobIdBytes));
    if (!text.startsWith(u'{') || !text.endsWith(u'}'))
        return false;
    JobId = text;
    return true;
}

} // namespace Lum
