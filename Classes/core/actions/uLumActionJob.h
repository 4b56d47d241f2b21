#pragma once

// Jobs: the roots of action trees that the job runner runs and the task scheduler starts; the job
// file (the tree's base64 text and a fixed trailer that tells a job's identity without decoding
// it); and the nodes that belong to jobs.

#include "uLumActionBase.h"
#include "uLumActionLog.h"
#include "uLumParameters.h"

#include <QString>

namespace Lum {

LUM_ENUM(TJobType, jtLocal, jtRemote)

class TLumBaseActionJob : public TLumActionBase
{
public:
    LUM_ACTION_CLASS(TLumBaseActionJob, TLumActionBase)

    // A new job id, an empty schedule, kind stiJob, not detailed, local.
    TLumBaseActionJob();
    ~TLumBaseActionJob() override;

    // ---- Saved, after the base properties ----
    bool DetailedLog = false;
    // "{" + 36 characters + "}".
    QString JobId;
    TJobType JobType = TJobType::jtLocal;
    TLumScheduleOptions Schedule;

    // The run log of the last run.
    TLumMainLog MainLog;

    void DefineProperties(TLumPropertyList &props) override;
    void Assign(const TLumActionBase &Source) override;

    void GenerateJobId();
    // A number for the job: the CRC-32 of its JobId text.
    qint64 GetJobIdCRC32() const;

    // The job file: the base64 text of the tree followed by the 808-byte trailer. Written through
    // a temporary file, so a failed write leaves an existing file as it was (raises EFileError).
    void SaveToFile(const QString &FileName) const override;
    // The older form: the base64 text followed by JobId as UTF-8 (nothing when JobId is empty).
    void SaveToFileOld(const QString &FileName) const;

    // Runs the job in a work folder of its own and writes the run report into the logs folder as
    // JobId + the local date and time (YYYYMMDDHHNNSS) + ".txt"; a name already taken (two runs
    // in one second) moves on to the next second. The report is written and the work folder
    // removed also when the run fails; an engine error becomes an error record in the report.
    // Returns the report's path, empty when it could not be written.
    QString StartJob();

private:
    QString WriteReport() const;
};

class TLumActionJob : public TLumBaseActionJob
{
public:
    LUM_ACTION_CLASS(TLumActionJob, TLumBaseActionJob)
};

class TLumActionJobRemote : public TLumBaseActionJob
{
public:
    LUM_ACTION_CLASS(TLumActionJobRemote, TLumBaseActionJob)
};

// A target profile: a node that only groups passes, targets and auxiliary actions.
class TLumActionJobTarget : public TLumActionBase
{
public:
    LUM_ACTION_CLASS(TLumActionJobTarget, TLumActionBase)
};

// The trailer of a job file: what a program reads of a job without decoding its tree. Texts are
// kept in Windows-1252, each cut to its field's length.
struct TJobInfo
{
    static constexpr int Size = 808;
    static constexpr int JobIdLength = 38;
    static constexpr int TextLength = 255;

    QString JobId;
    QString Caption;
    QString Description;
    QString ScheduleText;
    bool Enabled = false;

    // The 808 bytes: length-prefixed texts at 0, 39, 295 and 551, zero-filled, and the enabled byte.
    QByteArray ToBytes() const;
    // Reads the fields from 808 bytes; false when they are not a trailer (second byte not "{").
    bool FromBytes(QByteArrayView bytes);
};

// The trailer of a job file. False when the file is no longer than a trailer or its last 808 bytes
// are not one. Raises EFileError when the file cannot be read.
bool LoadJobInfo(const QString &FileName, TJobInfo &JobInfo);

} // namespace Lum
