#include "uLumActionLog.h"

#include "uLumErrors.h"
#include "uLumSubsDates.h"
#include "uLumSubsFiles.h"
#include "uLumSubsText.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace Qt::StringLiterals;

namespace Lum {

// ---- Dates as the user reads them ----

namespace {
std::mutex g_formatsLock;
TLumUserDateFormatsService g_formatsService;
} // namespace

TLumUserDateFormats UserDateFormats()
{
    TLumUserDateFormatsService service;
    {
        std::lock_guard<std::mutex> guard(g_formatsLock);
        service = g_formatsService;
    }
    if (service)
        return service();
    const QLocale system = QLocale::system();
    return {system, system.dateFormat(QLocale::ShortFormat), system.timeFormat(QLocale::LongFormat)};
}

void SetUserDateFormatsService(TLumUserDateFormatsService service)
{
    std::lock_guard<std::mutex> guard(g_formatsLock);
    g_formatsService = std::move(service);
}

QString DateTimeToUserString(TDateTime value)
{
    // The value is a wall-clock reading: its fields are shown as they are, without any zone shift.
    const QDateTime moment = DateTimeToQDateTime(value);
    if (!moment.isValid())
        return QString();
    const TLumUserDateFormats formats = UserDateFormats();
    return formats.Locale.toString(moment.date(), formats.ShortDate) + u' '
        + formats.Locale.toString(moment.time(), TimeFormatWithoutZone(formats.LongTime));
}

// ---- Report texts ----

namespace {

bool IsBreakChar(QChar c)
{
    return c == u' ' || c == u'-' || c == u'\t';
}

// Marks the characters strictly between a quote and its partner. A quote without a partner (an
// apostrophe in "Don't") encloses nothing, and a quoted run longer than a line is left open to
// breaks: either would otherwise stop wrapping and push lines past the width.
std::vector<bool> QuotedPositions(const QString &line, qsizetype width)
{
    std::vector<bool> quoted(static_cast<std::size_t>(line.size()), false);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c != u'\'' && c != u'"')
            continue;
        const qsizetype close = line.indexOf(c, i + 1);
        if (close < 0 || close - i + 1 > width)
            continue; // shorter quotes inside a run too long may still be kept together
        for (qsizetype j = i + 1; j < close; ++j)
            quoted[static_cast<std::size_t>(j)] = true;
        i = close;
    }
    return quoted;
}

void WrapLine(const QString &line, qsizetype width, QStringList &out)
{
    const qsizetype size = line.size();
    const std::vector<bool> quoted = QuotedPositions(line, width);
    // A break may follow position i when i is a break character outside quotes and the piece
    // before it holds some text (a run of leading blanks alone is not a line).
    auto canBreakAfter = [&](qsizetype i, qsizetype firstText) {
        return i > firstText && IsBreakChar(line[i]) && !quoted[static_cast<std::size_t>(i)];
    };

    qsizetype start = 0;
    do {
        if (size - start <= width) {
            out << line.sliced(start);
            return;
        }
        qsizetype firstText = start;
        while (firstText < size && IsBreakChar(line[firstText]))
            ++firstText;
        qsizetype cut = -1;
        for (qsizetype i = start + width - 1; i >= start && cut < 0; --i) {
            if (canBreakAfter(i, firstText))
                cut = i;
        }
        // A word longer than the line stays whole, up to its own break.
        for (qsizetype i = start + width; i < size && cut < 0; ++i) {
            if (canBreakAfter(i, firstText))
                cut = i;
        }
        if (cut < 0) {
            out << line.sliced(start);
            return;
        }
        out << line.sliced(start, cut + 1 - start);
        start = cut + 1;
        while (start < size && IsBreakChar(line[start]))
            ++start;
    } while (start < size);
}

} // namespace

QStringList WrapReportText(const QString &text, int maxColumns)
{
    QStringList out;
    if (text.isEmpty())
        return out;
    const qsizetype width = std::max(maxColumns, 1);
    QString normal = text;
    normal.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    QStringList lines = normal.split(u'\n');
    // Like a text list: the break that ends the text closes its last line and opens none.
    if (normal.endsWith(u'\n'))
        lines.removeLast();
    for (const QString &line : std::as_const(lines))
        WrapLine(line, width, out);
    return out;
}

QString HideSecrets(const QString &text)
{
    // The password of "scheme://user:password@host"; greedy up to the last "@" of the authority,
    // since a password may hold an unescaped "@".
    static const QRegularExpression urlPassword(u"([A-Za-z][A-Za-z0-9+.-]*://[^\\s/:@]*):[^\\s/]*@"_s);
    // name=value pairs (query strings, connection strings, form data).
    static const QRegularExpression namedValue(
        u"((?<![A-Za-z0-9_.-])(?:[A-Za-z0-9_.-]*(?:password|passwd|pwd|passphrase|secret|token|api[_-]?key)"
        "|pass)\\s*=\\s*)(\"[^\"]*\"|'[^']*'|[^\\s&;,\"']+)"_s,
        QRegularExpression::CaseInsensitiveOption);
    // An "Authorization:" header: the scheme stays, the rest of the line is credentials (Digest
    // spreads them over several parameters). The scheme is taken possessively so that a masked
    // header is not masked again with the scheme as its value.
    static const QRegularExpression authorization(
        u"(Authorization[ \\t]*:[ \\t]*(?:[A-Za-z0-9-]+[ \\t]+(?=\\S))?+)(?!\\*\\*\\*)\\S[^\\r\\n]*"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(u"(\\bBearer\\s+)[A-Za-z0-9._~+/=-]{8,}"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    if (text.isEmpty())
        return text;
    QString result = text;
    result.replace(urlPassword, u"\\1:***@"_s);
    result.replace(namedValue, u"\\1***"_s);
    result.replace(authorization, u"\\1***"_s);
    result.replace(bearer, u"\\1***"_s);
    return result;
}

// ---- Records ----

void TLumActionError::DefineProperties(TLumPropertyList &props)
{
    props.String(u"Description"_s, Description);
    props.String(u"Error"_s, Error);
    props.String(u"FolderName"_s, FolderName);
    props.String(u"From"_s, From);
    props.String(u"SourceFilename"_s, SourceFilename);
    props.DateTime(u"SubmitDate"_s, SubmitDate);
    props.String(u"Subject"_s, Subject);
    props.String(u"TargetName"_s, TargetName);
}

void TLumActionError::Assign(const TLumActionError &source)
{
    AssignPersistent(*this, source);
}

void TLumActionMessageSaveStatus::DefineProperties(TLumPropertyList &props)
{
    props.Enum(u"SaveStatus"_s, SaveStatus);
    props.String(u"From"_s, From);
    props.DateTime(u"SubmitDate"_s, SubmitDate);
    props.String(u"Subject"_s, Subject);
}

void TLumActionMessageSaveStatus::Assign(const TLumActionMessageSaveStatus &source)
{
    AssignPersistent(*this, source);
}

// ---- The action log ----

TLumActionLog::TLumActionLog()
{
    Clear();
}

TLumActionLog::~TLumActionLog() = default;

void TLumActionLog::DefineProperties(TLumPropertyList &props)
{
    props.String(u"ActionName"_s, ActionName);
    props.Integer(u"Downloaded"_s, Downloaded);
    props.Strings(u"FoldersList"_s, FoldersList);
    props.Enum(u"ItemType"_s, ItemType);
    props.Integer(u"Level"_s, Level);
    props.Defined(
        u"Errors"_s, [this] { return !m_errors.empty(); }, [this](TLumWriter &w) { WriteErrors(w); },
        [this](TLumReader &r) { ReadErrors(r); });
    props.Defined(
        u"MessageStatusList"_s, [this] { return !m_statuses.empty(); },
        [this](TLumWriter &w) { WriteMessageStatusList(w); },
        [this](TLumReader &r) { ReadMessageStatusList(r); });
}

void TLumActionLog::WriteErrors(TLumWriter &writer) const
{
    writer.WriteListBegin();
    for (const auto &e : m_errors) {
        writer.WriteDate(e->SubmitDate);
        for (const QString *text :
             {&e->Description, &e->Error, &e->FolderName, &e->From, &e->Subject, &e->TargetName})
            writer.WriteString(HideSecrets(*text));
    }
    writer.WriteListEnd();
}

void TLumActionLog::ReadErrors(TLumReader &reader)
{
    // Read whole before replacing, so that a broken list leaves the log as it was.
    std::vector<std::unique_ptr<TLumActionError>> errors;
    TLumNestingGuard guard(reader);
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        auto e = std::make_unique<TLumActionError>();
        e->SubmitDate = reader.ReadDate();
        for (QString *text :
             {&e->Description, &e->Error, &e->FolderName, &e->From, &e->Subject, &e->TargetName})
            *text = reader.ReadString();
        errors.push_back(std::move(e));
    }
    reader.ReadListEnd();
    m_errors = std::move(errors);
}

void TLumActionLog::WriteMessageStatusList(TLumWriter &writer) const
{
    writer.WriteListBegin();
    for (const auto &s : m_statuses) {
        writer.WriteString(SaveStatusToString(s->SaveStatus));
        writer.WriteString(HideSecrets(s->From));
        writer.WriteString(HideSecrets(s->Subject));
        writer.WriteDate(s->SubmitDate);
    }
    writer.WriteListEnd();
}

void TLumActionLog::ReadMessageStatusList(TLumReader &reader)
{
    std::vector<std::unique_ptr<TLumActionMessageSaveStatus>> statuses;
    TLumNestingGuard guard(reader);
    reader.ReadListBegin();
    while (!reader.EndOfList()) {
        auto s = std::make_unique<TLumActionMessageSaveStatus>();
        // A name this version does not know (a newer writer's) still counts as a message.
        const TSaveStatus status = StringToSaveStatus(reader.ReadString());
        s->SaveStatus = EnumInRange(status) ? status : TSaveStatus::ssOther;
        s->From = reader.ReadString();
        s->Subject = reader.ReadString();
        s->SubmitDate = reader.ReadDate();
        statuses.push_back(std::move(s));
    }
    reader.ReadListEnd();
    m_statuses = std::move(statuses);
}

void TLumActionLog::Clear()
{
    m_errors.clear();
    m_statuses.clear();
    FoldersList.clear();
    Notes.clear();
    ActionName.clear();
    Downloaded = m_filteredFalse = m_filteredTrue = m_overwritten = m_pages = m_processed = m_renamed
        = m_saved = m_skipped = 0;
}

void TLumActionLog::Assign(const TLumActionLog &source)
{
    if (this == &source)
        return;
    ActionName = source.ActionName;
    Downloaded = source.Downloaded;
    FoldersList = source.FoldersList;
    ItemType = source.ItemType;
    Level = source.Level;
    Notes = source.Notes;
    m_filteredFalse = source.m_filteredFalse;
    m_filteredTrue = source.m_filteredTrue;
    m_overwritten = source.m_overwritten;
    m_pages = source.m_pages;
    m_processed = source.m_processed;
    m_renamed = source.m_renamed;
    m_saved = source.m_saved;
    m_skipped = source.m_skipped;

    m_errors.clear();
    for (const auto &e : source.m_errors) {
        auto copy = std::make_unique<TLumActionError>();
        copy->Assign(*e);
        m_errors.push_back(std::move(copy));
    }
    m_statuses.clear();
    for (const auto &s : source.m_statuses) {
        auto copy = std::make_unique<TLumActionMessageSaveStatus>();
        copy->Assign(*s);
        m_statuses.push_back(std::move(copy));
    }
}

int TLumActionLog::AddError()
{
    m_errors.push_back(std::make_unique<TLumActionError>());
    return ErrorsCount() - 1;
}

int TLumActionLog::AddErrorFull(const QString &Error, const QString &Description, const QString &TargetName,
                                const QString &Foldername, const QString &From, const QString &Subject,
                                TDateTime SubmitDate)
{
    // Component error texts may quote a URL or a command with its credentials.
    auto e = std::make_unique<TLumActionError>();
    e->Error = HideSecrets(Error);
    e->Description = HideSecrets(Description);
    e->TargetName = HideSecrets(TargetName);
    e->FolderName = HideSecrets(Foldername);
    e->From = HideSecrets(From);
    e->Subject = HideSecrets(Subject);
    e->SubmitDate = SubmitDate;
    m_errors.push_back(std::move(e));
    return ErrorsCount() - 1;
}

int TLumActionLog::AddMessageStatus()
{
    m_statuses.push_back(std::make_unique<TLumActionMessageSaveStatus>());
    return MessageStatusCount() - 1;
}

int TLumActionLog::AddMessageStatusFull(TSaveStatus Status, const QString &From, const QString &Subject,
                                        TDateTime SubmitDate)
{
    auto s = std::make_unique<TLumActionMessageSaveStatus>();
    s->SaveStatus = Status;
    s->From = From;
    s->Subject = Subject;
    s->SubmitDate = SubmitDate;
    m_statuses.push_back(std::move(s));
    return MessageStatusCount() - 1;
}

TLumActionError *TLumActionLog::GetError(int i) const
{
    return m_errors.at(static_cast<std::size_t>(i)).get();
}

void TLumActionLog::SetError(int i, std::unique_ptr<TLumActionError> record)
{
    LUM_ASSERT(record);
    m_errors.at(static_cast<std::size_t>(i)) = std::move(record);
}

TLumActionMessageSaveStatus *TLumActionLog::GetMessageStatusList(int i) const
{
    return m_statuses.at(static_cast<std::size_t>(i)).get();
}

void TLumActionLog::SetMessageStatusList(int i, std::unique_ptr<TLumActionMessageSaveStatus> status)
{
    LUM_ASSERT(status);
    m_statuses.at(static_cast<std::size_t>(i)) = std::move(status);
}

// ---- The run log ----

TLumMainLog::TLumMainLog() = default;
TLumMainLog::~TLumMainLog() = default;

void TLumMainLog::Clear()
{
    JobName.clear();
    JobDescription.clear();
    StartTime = 0;
    EndTime = 0;
    TotalProcessed = 0;
    TotalSaved = 0;
    TotalDownloaded = 0;
    TotalErrors = 0;
    TotalPages = 0;
    TotalOverwritten = 0;
    TotalRenamed = 0;
    TotalSkipped = 0;
    m_items.clear();
}

int TLumMainLog::Add()
{
    m_items.push_back(std::make_unique<TLumActionLog>());
    return Count() - 1;
}

TLumActionLog *TLumMainLog::GetItem(int i) const
{
    return m_items.at(static_cast<std::size_t>(i)).get();
}

void TLumMainLog::SetItem(int i, const TLumActionLog &log)
{
    GetItem(i)->Assign(log);
}

QString TLumMainLog::GetRunTime() const
{
    // Whole milliseconds first: day fractions do not hold seconds exactly, and 3725 s must not
    // come out as 3724.999 s.
    const double days = std::abs(EndTime - StartTime);
    const qint64 seconds = std::isfinite(days) ? std::llround(days * 86400000.0) / 1000 : 0;
    const QChar zero = u'0';
    return u"%1:%2:%3"_s.arg(seconds / 3600, 2, 10, zero)
        .arg(seconds / 60 % 60, 2, 10, zero)
        .arg(seconds % 60, 2, 10, zero);
}

namespace {

constexpr int kReportWidth = 80;

// The wrapping step: the first line after prefix + label, the others under the text.
void AddWrapped(QStringList &out, const QString &prefix, const QString &label, const QString &text)
{
    const QStringList lines = WrapReportText(HideSecrets(text), kReportWidth - prefix.size() - label.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        out << prefix + (i == 0 ? label : QString(label.size(), u' ')) + lines[i];
}

void AddWrappedIfSet(QStringList &out, const QString &prefix, const QString &label, const QString &text)
{
    if (!text.isEmpty())
        AddWrapped(out, prefix, label, text);
}

QString Ruler(const QString &indent)
{
    return indent + ReplicateCar(u'=', kReportWidth - static_cast<int>(indent.size()));
}

QString Separator(const QString &indent)
{
    return indent + u'*' + QString(50, u'-');
}

// "name: value" of a name=value entry. The value is a count, so the name ends at the last "=":
// folder names may hold "=" themselves. Each entry shows its own value, also when two entries
// share a name.
QString FolderEntry(const QString &entry)
{
    const qsizetype eq = entry.lastIndexOf(u'=');
    const QString name = eq < 0 ? entry : entry.left(eq);
    const QString value = eq < 0 ? QString() : entry.mid(eq + 1);
    return u"%1: %2"_s.arg(HideSecrets(name), value);
}

void ReportAction(QStringList &out, const TLumActionLog &log)
{
    // Level may come from a saved stream: bounded so that a corrupt value cannot overflow.
    QString indent(3 * std::clamp(log.Level, 0, 1000), u' ');
    out << Ruler(indent);
    AddWrapped(out, indent, QString(), log.ActionName);
    out << Ruler(indent);

    const QString processed
        = indent + u"Processed: %1 - Errors: %2"_s.arg(log.Processed()).arg(log.ErrorsCount());
    switch (GetItemActionRol(log.ItemType)) {
    case TActionRol::arJob:
        out << processed;
        break;
    case TActionRol::arSource:
        out << processed << QString() << indent + u"   Source Folders:"_s;
        for (const QString &entry : log.FoldersList)
            out << indent + u"   + "_s + FolderEntry(entry);
        break;
    case TActionRol::arPass:
        out << processed;
        if (log.ItemType == TSourceTargetItem::stiMailPasImagesDownloader)
            out << indent + u"Downloaded: %1"_s.arg(log.Downloaded);
        else
            out << indent
                    + u"FilteredTrue: %1 - FilteredFalse: %2"_s.arg(log.FilteredTrue())
                          .arg(log.FilteredFalse());
        break;
    case TActionRol::arTarget:
        out << processed
            << indent
                + u"Saved: %1 - Overwritten: %2 - Renamed: %3 - Skipped: %4 - Pages: %5"_s.arg(log.Saved())
                      .arg(log.Overwritten())
                      .arg(log.Renamed())
                      .arg(log.Skipped())
                      .arg(log.Pages())
            << QString() << indent + u"   Target Folders:"_s;
        for (const QString &entry : log.FoldersList)
            AddWrapped(out, indent + u"   "_s, u"+ "_s, FolderEntry(entry));
        break;
    default:
        break;
    }
    out << QString();

    if (!log.Notes.isEmpty()) {
        out << indent + u"Notes:"_s;
        for (const QString &note : log.Notes)
            AddWrapped(out, indent + u"   + "_s, QString(), note);
        out << QString();
    }

    if (log.ErrorsCount() > 0) {
        indent += u"   "_s;
        out << indent + u"Message Save Errors:"_s;
        for (int i = 0; i < log.ErrorsCount(); ++i) {
            const TLumActionError &e = *log.GetError(i);
            out << Separator(indent);
            AddWrappedIfSet(out, indent, u"* Description:  "_s, e.Description);
            AddWrappedIfSet(out, indent, u"* Error:        "_s, e.Error);
            AddWrappedIfSet(out, indent, u"* Foldername:   "_s, e.FolderName);
            AddWrappedIfSet(out, indent, u"* Filename:   "_s, e.SourceFilename);
            if (e.SubmitDate > 0)
                AddWrapped(out, indent, u"* SubmitDate:   "_s, DateTimeToUserString(e.SubmitDate));
            AddWrappedIfSet(out, indent, u"* From:         "_s, e.From);
            AddWrappedIfSet(out, indent, u"* Subject:      "_s, e.Subject);
            AddWrappedIfSet(out, indent, u"* Target:       "_s, e.TargetName);
        }
        out << QString();
    }

    if (log.MessageStatusCount() > 0) {
        indent += u"   "_s;
        out << indent + u"Detailed Log - Message Save Status:"_s;
        for (int i = 0; i < log.MessageStatusCount(); ++i) {
            const TLumActionMessageSaveStatus &s = *log.GetMessageStatusList(i);
            out << Separator(indent);
            AddWrapped(out, indent, u"* Status:       "_s, SaveStatusToStringFormated(s.SaveStatus));
            if (s.SubmitDate > 0)
                AddWrapped(out, indent, u"* SubmitDate:   "_s, DateTimeToUserString(s.SubmitDate));
            AddWrappedIfSet(out, indent, u"* From:         "_s, s.From);
            AddWrappedIfSet(out, indent, u"* Subject:      "_s, s.Subject);
        }
        out << QString();
    }
}

} // namespace

void TLumMainLog::GenerateReport(QStringList &Strings) const
{
    QStringList out;
    const QString ruler = Ruler(QString());
    out << ruler;
    AddWrapped(out, QString(), u"Job: "_s, JobName);
    out << QString() << u"Description:"_s;
    AddWrapped(out, QString(), QString(), JobDescription);
    out << ruler << QString();
    out << u"Start Time: %1; End Time: %2; Duration: %3"_s.arg(DateTimeToUserString(StartTime),
                                                               DateTimeToUserString(EndTime), GetRunTime())
        << QString();
    out << u"Totals: Processed: %1 - Saved: %2 - Images Downloaded: %3 - Errors: %4 - Pages: %5"_s
               .arg(TotalProcessed)
               .arg(TotalSaved)
               .arg(TotalDownloaded)
               .arg(TotalErrors)
               .arg(TotalPages)
        << QString();
    for (const auto &log : m_items) {
        if (!log->ActionName.isEmpty())
            ReportAction(out, *log);
    }
    Strings = std::move(out);
}

bool TLumMainLog::SaveToFile(const QString &AFilename) const
{
    QStringList lines;
    GenerateReport(lines);
    return SaveListRetry(lines, AFilename);
}

} // namespace Lum
