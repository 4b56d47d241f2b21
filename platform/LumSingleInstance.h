#pragma once

// The first running instance of a program: a lock file per program (named by its main form's
// class) and user names it, and the instance that holds the lock publishes the socket on which its
// main form takes messages. A later start finds that socket and hands its command line over.

#include "LumCopyData.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLockFile;
class QTimer;

namespace LumPlatform {

class TLumInstanceGuard
{
public:
    explicit TLumInstanceGuard(const QString &mainFormClassName);
    ~TLumInstanceGuard();
    TLumInstanceGuard(const TLumInstanceGuard &) = delete;
    TLumInstanceGuard &operator=(const TLumInstanceGuard &) = delete;

    // True when this process holds the guard (taking it when it is free; a lock of a process that
    // ended is taken over).
    bool TryBecomeFirst();
    bool IsFirst() const { return m_first; }
    // The first instance names the endpoint of its main form; nothing when not first. Throws
    // Lum::EFileError when it cannot be written.
    void Publish(const QString &endpoint);

private:
    QString m_lockPath;
    QString m_infoPath;
    std::unique_ptr<QLockFile> m_lock;
    bool m_first = false;
};

// The endpoint of the main form of the first running instance of the program whose main form has
// that class name; empty when none runs or it has not published one yet.
QString FindFirstInstanceMainform(const QString &mainFormClassName);

// Looks up the first instance's main form and sends it the messages in order, looking again every
// `delayMs` while it is not found, for at most `lookups` lookups; the waits run on the event loop,
// never blocking it. `done` is called once with whether every message was taken.
class TLumFirstInstanceMessenger : public QObject
{
public:
    TLumFirstInstanceMessenger(const QString &mainFormClassName, QList<TLumCopyDataMessage> messages,
                               QObject *parent = nullptr);
    ~TLumFirstInstanceMessenger() override;

    void SetLookups(int lookups, int delayMs);
    void SetDone(std::function<void(bool delivered)> done) { m_done = std::move(done); }
    void Start();
    bool Finished() const { return m_finished; }
    bool Delivered() const { return m_delivered; }
    int LookupsMade() const { return m_lookupsMade; }

private:
    void Lookup();
    void Finish(bool delivered);

    QString m_className;
    QList<TLumCopyDataMessage> m_messages;
    QTimer *m_timer = nullptr;
    int m_lookups = 11;
    int m_lookupsMade = 0;
    bool m_finished = false;
    bool m_delivered = false;
    std::function<void(bool)> m_done;
};

// The wait between two lookups for the first instance (1000 ms; tests shorten it).
int FirstInstanceLookupDelay();
void SetFirstInstanceLookupDelay(int delayMs);

} // namespace LumPlatform
