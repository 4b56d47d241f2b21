#include "uLumActionJob.h"

#include "uLumAnsi.h"
#include "uLumSubsLists.h"

#include <QFile>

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
