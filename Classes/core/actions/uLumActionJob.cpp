#include "uLumActionJob.h"

#include "LumRegistry.h"
#include "uLumAnsi.h"
#include "uLumMessageName.h"
#include "uLumRegFolders.h"
#include "uLumSubsFiles.h"
#include "uLumSubsLists.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <malloc.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace Lum {

LUM_REGISTER_ACTION_CLASS(stiJob, TLumActionJob)
LUM_REGISTER_ACTION_CLASS(stiJobRemote, TLumActionJobRemote)
LUM_REGISTER_ACTION_CLASS(stiJobTarget, TLumActionJobTarget)

TLumBaseActionJob::TLumBaseActionJob()
{
    ItemType = TSourceTargetItem::stiJob;
    GenerateJobId();
}

TLumBaseActionJob::~TLumBaseActionJob() = default;

void TLumBaseActionJob::DefineProperties(TLumPropertyList &props)
{
    TLumActionBase::DefineProperties(props);
    props.Boolean(u"DetailedLog"_s, DetailedLog);
    props.String(u"JobId"_s, JobId);
    props.Enum(u"JobType"_s, JobType);
    props.Object(u"Schedule"_s, Schedule);
}

void TLumBaseActionJob::Assign(const TLumActionBase &Source)
{
    TLumActionBase::Assign(Source);
    if (const auto *job = dynamic_cast<const TLumBaseActionJob *>(&Source)) {
        DetailedLog = job->DetailedLog;
        JobId = job->JobId;
        JobType = job->JobType;
        Schedule.Assign(job->Schedule);
    }
}

void TLumBaseActionJob::GenerateJobId()
{
    JobId = TGuidEx::ToString(TGuidEx::NewGuid());
}

qint64 TLumBaseActionJob::GetJobIdCRC32() const
{
    return CRC32Int(JobId);
}

void TLumBaseActionJob::SaveToFile(const QString &FileName) const
{
    QByteArray stream;
    SaveToStream(stream);
    TJobInfo info;
    info.JobId = JobId;
    info.Caption = Caption;
    info.Description = Description;
    info.ScheduleText = Schedule.GetStatusString();
    info.Enabled = Schedule.Enabled;
    SaveActionFile(FileName, QByteArray(EncodeActionText(stream) + info.ToBytes()));
}

void TLumBaseActionJob::SaveToFileOld(const QString &FileName) const
{
    QByteArray stream;
    SaveToStream(stream);
    SaveActionFile(FileName, QByteArray(EncodeActionText(stream) + JobId.toUtf8()));
}

namespace {

// A run's reports never overwrite one another; after this many taken names the run gives up.
constexpr int kReportNameTries = 3600;

bool EmptyEmailCacheAfterRun()
{
    LumPlatform::TLumRegistry reg;
    return reg.OpenKeyReadOnly(QString::fromUtf16(kPersistentDataKey)) && reg.ReadBool(u"EmptyEmailCache"_s);
}

} // namespace

QString TLumBaseActionJob::WriteReport() const
{
    const QString folder = GetExtractLogsFolder();
    const QDateTime now = DateTimeToQDateTime(NowLocal());
    for (int i = 0; i < kReportNameTries; ++i) {
        const QString path
            = folder + JobId + MessageDateTimeToString(QDateTimeToDateTime(now.addSecs(i)), QString()) + u".txt"_s;
        // Claimed by creating it: another run, even in another process, then takes the next name.
        QFile claim(path);
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            claim.close();
            if (MainLog.SaveToFile(path))
                return path;
            QFile::remove(path);
            return QString();
        }
        if (!claim.exists())
            return QString();
    }
    return QString();
}

namespace {

// A run allocates and frees buffers of a message's size for every message. glibc would hand such
// memory back to the system after each one (and map the larger buffers anew), which costs more
// than the work on small messages: freed memory is kept for the next message instead.
void KeepFreedMemoryForReuse()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
        mallopt(M_TOP_PAD, 16 << 20);
    });
}

} // namespace

QString TLumBaseActionJob::StartJob()
{
    KeepFreedMemoryForReuse();
    MainLog.Clear();
    MainLog.StartTime = NowLocal();
    MainLog.JobName = Name;
    MainLog.JobDescription = Description;

    // A work folder of this run's own: the suite's work folder is shared by every program and
    // run of the user, and emptying it would pull files from under them.
    const QString sharedTemp = TempFolder;
    const QString runTemp = sharedTemp + u"run-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u'/';
    QDir().mkpath(runTemp);
    QFile::setPermissions(runTemp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TempFolder = runTemp;

    QString failure;
    std::exception_ptr foreign;
    try {
        Execute();
    } catch (const ELumError &e) {
        failure = e.Message();
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    } catch (...) {
        foreign = std::current_exception();
    }

    MainLog.EndTime = NowLocal();
    AddChildActionsToMainLog(MainLog, *this);
    if (!failure.isEmpty()) {
        TLumActionLog *item = MainLog.GetItem(MainLog.Add());
        item->ActionName = Caption + u" - "_s + Name;
        item->ItemType = ItemType;
        item->AddErrorFull(failure, u"The run stopped."_s, QString(), QString(), QString(), QString(), 0);
        ++MainLog.TotalErrors;
    }
    const QString report = WriteReport();
    TriggerCompleteEvent();
    DeleteFolderAndContents(runTemp, true);
    TempFolder = sharedTemp;
    if (EmptyEmailCacheAfterRun())
        DeleteFolderAndContents(GetImagesCacheFolder(), true);
    if (foreign)
        std::rethrow_exception(foreign);
    return report;
}

namespace {

void PutText(QByteArray &out, int offset, int maxLength, const QString &text)
{
    const QByteArray bytes = ToAnsi(text).left(maxLength);
    out[offset] = static_cast<char>(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[offset + 1 + i] = bytes[i];
}

QString GetText(QByteArrayView in, int offset, int maxLength)
{
    const int length = qMin<int>(static_cast<std::uint8_t>(in[offset]), maxLength);
    return FromAnsi(in.sliced(offset + 1, length).toByteArray());
}

constexpr int kJobIdOffset = 0;
constexpr int kCaptionOffset = 39;
constexpr int kDescriptionOffset = 295;
constexpr int kScheduleOffset = 551;
constexpr int kEnabledOffset = 807;

} // namespace

QByteArray TJobInfo::ToBytes() const
{
    QByteArray out(Size, '\0');
    PutText(out, kJobIdOffset, JobIdLength, JobId);
    PutText(out, kCaptionOffset, TextLength, Caption);
    PutText(out, kDescriptionOffset, TextLength, Description);
    PutText(out, kScheduleOffset, TextLength, ScheduleText);
    out[kEnabledOffset] = Enabled ? 1 : 0;
    return out;
}

bool TJobInfo::FromBytes(QByteArrayView bytes)
{
    if (bytes.size() != Size || bytes[1] != '{')
        return false;
    JobId = GetText(bytes, kJobIdOffset, JobIdLength);
    Caption = GetText(bytes, kCaptionOffset, TextLength);
    Description = GetText(bytes, kDescriptionOffset, TextLength);
    ScheduleText = GetText(bytes, kScheduleOffset, TextLength);
    Enabled = bytes[kEnabledOffset] != 0;
    return true;
}

bool LoadJobInfo(const QString &FileName, TJobInfo &JobInfo)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFileError(u"Cannot open the job file \"%1\": %2"_s.arg(FileName, file.errorString()));
    if (file.size() <= TJobInfo::Size)
        return false;
    if (!file.seek(file.size() - TJobInfo::Size))
        throw EFileError(u"Cannot read the job file \"%1\": %2"_s.arg(FileName, file.errorString()));
    const QByteArray tail = file.read(TJobInfo::Size);
    return JobInfo.FromBytes(tail);
}

} // namespace Lum
