#pragma once

// Finding, listing and pruning the run reports of jobs in the logs folder, and reading the job id
// of an older job file. A report is named by its job id and the local date and time of the run
// (YYYYMMDDHHNNSS) with ".txt"; a job keeps its fifteen newest reports.

#include "uLumSubsDates.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace Lum {

// The reports a job keeps; listing prunes the older ones.
inline constexpr int kJobLogsKept = 15;

// The job id (up to and including the first "}") and the date of a report's name. False when
// the file does not exist, the name has no id or its date part is not a valid date.
bool GetJobIdAndDateFromLogName(const QString &FileName, QString &JobId, TDateTime &Date);
// The names (without folder) of the job's reports, oldest first; the reports beyond the newest
// fifteen are deleted. Reports of other jobs and names without a readable date are left alone.
void FillLogsList(QStringList &List, const QString &JobId);
// The full path of the job's newest report (after pruning), empty when there is none.
QString GetLatestLog(const QString &JobId);

// One report for a list the user picks from.
struct TLumJobLogEntry
{
    // The report's date and time in the user's format.
    QString Text;
    // The report's name, without folder.
    QString FileName;
};

// The job's reports (after pruning), newest first.
void LoadJobLogs(const QString &JobId, std::vector<TLumJobLogEntry> &Entries);

// The job id of an older job file (its last 38 bytes, "{...}" in UTF-8). False for a file of 38
// bytes or less and for a job file with the trailer. Raises EFileError when it cannot be read.
bool ReadJobIdFromExtractJobFile(const QString &FileName, QString &JobId);

} // namespace Lum
