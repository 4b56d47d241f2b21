/*
 * Makes one process per user and program the first, and lets later ones hand it messages. The
 * guard and FindFirstInstanceMainform build the same base path from the class name: the .lock file
 * shows who is first, the .first file holds that process's pid and endpoint as JSON. Publish
 * writes nothing until TryBecomeFirst has succeeded. The messenger repeats the lookup on a timer
 * until an endpoint turns up or its lookups run out.
 */
#include "LumSingleInstance.h"

#include "LumUserFolders.h"
#include "uLumErrors.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

// In milliseconds; a messenger copies it when constructed, so a later change does not reach
// existing messengers.
int g_lookupDelay = 1000;

QString InstanceFolder()
{
    const QString folder = UserTempFolder() + u"/instances"_s;
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw Lum::EFileError(
            u"Cannot create the folder \"%1\": %2"_s.arg(folder, QString::fromLocal8Bit(strerror(errno))));
    return folder;
}

// Lower-cases ASCII letters and turns all but ASCII letters and digits into underscores, so no
// slash can get into the file name: "TMain.Form" gives "tmain_form". Class names that differ only
// in such characters or in case share one guard.
QString SafeName(const QString &className)
{
    QString name;
    for (const QChar c : className)
        name.append(c.isLetterOrNumber() && c.unicode() < 128 ? c.toLower() : u'_');
    return name.isEmpty() ? u"_"_s : name;
}

bool ProcessRuns(qint64 pid)
{
    // kill() takes 0 and negative numbers as process groups, and a larger number would not survive
    // the cast. A missing "pid" reads as 0 and ends here too.
    if (pid <= 0 || pid > INT_MAX)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

TLumInstanceGuard::TLumInstanceGuard(const QString &mainFormClassName)
{
    try {
        const QString base = InstanceFolder() + u'/' + SafeName(mainFormClassName);
        m_lockPath = base + u".lock"_s;
        m_infoPath = base + u".first"_s;
    } catch (const Lum::ELumError &) {
        // Without a private folder there is no guard: every start counts as the first.
    }
}

TLumInstanceGuard::~TLumInstanceGuard()
{
    // The body runs before m_lock is destroyed, so the file goes while the lock is still held and
    // cannot be a successor's.
    if (m_first)
        QFile::remove(m_infoPath);
}

bool TLumInstanceGuard::TryBecomeFirst()
{
    // Going on would replace m_lock and so release the lock already held.
    if (m_first)
        return true;
    if (m_lockPath.isEmpty())
        return m_first = true;
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Only a lock whose process ended is stale, however old it is.
    m_lock->setStaleLockTime(0);
    m_first = m_lock->tryLock(0);
    if (!m_first)
        m_lock.reset();
    return m_first;
}

void TLumInstanceGuard::Publish(const QString &endpoint)
{
    if (!m_first || m_infoPath.isEmpty())
        return;
    const QJsonObject object{{u"pid"_s, qint64(::getpid())}, {u"endpoint"_s, endpoint}};
    QSaveFile file(m_infoPath);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) < 0 || !file.commit())
        throw Lum::EFileError(u"Cannot write the file \"%1\": %2"_s.arg(m_infoPath, file.errorString()));
}

QString FindFirstInstanceMainform(const QString &mainFormClassName)
{
    QString base;
    try {
        base = InstanceFolder() + u'/' + SafeName(mainFormClassName);
    } catch (const Lum::ELumError &) {
        return {};
    }
    QFile file(base + u".first"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    const qint64 pid = object.value(u"pid"_s).toInteger();
    // The name counts only while its process runs and still holds the guard.
    if (!ProcessRuns(pid))
        return {};
    // This object only reads the lock and never takes it. If a crash left pid 500 in the .first
    // file and 500 now belongs to another program, a new holder 600 in the lock exposes the stale
    // entry.
    QLockFile lock(base + u".lock"_s);
    qint64 holder = 0;
    QString host, application;
    if (!lock.getLockInfo(&holder, &host, &application) || holder != pid)
        return {};
    return object.value(u"endpoint"_s).toString();
}

int FirstInstanceLookupDelay()
{
    return g_lookupDelay;
}

void SetFirstInstanceLookupDelay(int delayMs)
{
    g_lookupDelay = std::max(0, delayMs);
}

// ---- Messenger

TLumFirstInstanceMessenger::TLumFirstInstanceMessenger(const QString &mainFormClassName,
                                                       QList<TLumCopyDataMessage> messages, QObject *parent)
    : QObject(parent)
    , m_className(mainFormClassName)
    , m_messages(std::move(messages))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(FirstInstanceLookupDelay());
    connect(m_timer, &QTimer::timeout, this, [this] { Lookup(); });
}

TLumFirstInstanceMessenger::~TLumFirstInstanceMessenger() = default;

void TLumFirstInstanceMessenger::SetLookups(int lookups, int delayMs)
{
    m_lookups = std::max(1, lookups);
    m_timer->setInterval(std::max(0, delayMs));
}

void TLumFirstInstanceMessenger::Start()
{
    // The first lookup runs inside this call, so the done callback may come before Start returns;
    // set it beforehand.
    m_finished = false;
    m_delivered = false;
    m_lookupsMade = 0;
    Lookup();
}

void TLumFirstInstanceMessenger::Lookup()
{
    ++m_lookupsMade;
    const QString endpoint = FindFirstInstanceMainform(m_className);
    if (!endpoint.isEmpty()) {
        bool all = true;
        // The send stands left of &&, so a failed message does not keep the later ones from being
        // sent.
        for (const TLumCopyDataMessage &message : std::as_const(m_messages))
            all = SendCopyDataMessage(endpoint, message) && all;
        Finish(all);
        return;
    }
    // With 11 lookups and 1000 ms between them, the last comes about 10 seconds after the first.
    if (m_lookupsMade >= m_lookups) {
        Finish(false);
        return;
    }
    m_timer->start();
}

void TLumFirstInstanceMessenger::Finish(bool delivered)
{
    m_finished = true;
    m_delivered = delivered;
    if (m_done)
        m_done(delivered);
}

} // namespace LumPlatform
