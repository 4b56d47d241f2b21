#pragma once

// Command line and input shared by the bench programs: "program [count] [folder]", in either
// order. The count defaults to 100,000; the folder, when given, holds messages whose file names
// or contents stand in for generated input.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace LumBench {

struct TArguments
{
    int count = 100000;
    QString folder; // empty: generate the input
};

// Reads argv; prints a usage line and returns false on anything else than a count and a folder.
bool ParseArguments(int argc, char **argv, TArguments &args);

// Up to `limit` regular files below `folder`, in a stable order (sorted paths).
QStringList MessageFiles(const QString &folder, int limit);

// The first `maxBytes` of a file; empty when it cannot be read.
QByteArray ReadHead(const QString &path, qint64 maxBytes);

// Reads every file once, so that the passes compared after it all find them in the page cache
// rather than the first one paying for the disk.
void ReadThrough(const QStringList &files);

// The process's resident memory in KB (from /proc/self/statm); -1 when unknown.
long ResidentKb();

// The peak of the process's resident memory in KB (VmHWM); -1 when unknown.
long PeakResidentKb();
// Hands the heap's free memory back to the system, then lowers the peak to the present resident
// size, so that the next reading shows the peak of what runs from now on rather than what the
// passes before left in the heap. False where the kernel does not allow it.
bool ResetPeakResident();

// Milliseconds since `start` (a value of Clock()).
qint64 Clock();
double ElapsedMs(qint64 start);

// CPU time in ns, of every thread of the process or of the calling thread alone. Other programs
// running on the machine lengthen it far less than the wall time.
qint64 ProcessCpuClock();
qint64 ThreadCpuClock();

// The wall and the CPU time of a pass, from its construction.
class TStopwatch
{
public:
    double WallMs() const { return ElapsedMs(m_wall); }
    double CpuMs() const { return double(ProcessCpuClock() - m_cpu) / 1e6; }

private:
    qint64 m_wall = Clock();
    qint64 m_cpu = ProcessCpuClock();
};

} // namespace LumBench
