#include "uLumCompression_p.h"
#include "uLumErrors.h"
#include "uLumSubsFileNames.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace Lum::ArchiveDetail {

namespace {

// Keeps one command line well under the system's limit; more names go in further runs.
constexpr qsizetype kMaxArgumentBytes = 256 * 1024;

struct TToolRun
{
    int exitCode = 0;
    QByteArray output;
    QByteArray errors;
};

QString SevenZipProgram()
{
    QString program = QStandardPaths::findExecutable(u"7zz"_s);
    if (program.isEmpty() && QFileInfo(u"/usr/bin/7zz"_s).isExecutable())
        program = u"/usr/bin/7zz"_s;
    if (program.isEmpty())
        throw ELumError(
            u"The 7-Zip program (7zz) is not installed; it is needed for 7-Zip archives with a password."_s);
    return program;
}

// The lines 7zz gave about the failure, else its exit code.
QString ToolErrorText(const TToolRun &run)
{
    QStringList lines;
    for (const QByteArray &raw : run.errors.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty() && !line.startsWith(u"Enter password"_s))
            lines.append(line);
    }
    if (lines.isEmpty())
        return u"7-Zip ended with code %1."_s.arg(run.exitCode);
    return u"7-Zip: "_s + lines.join(u' ');
}

// Runs 7zz with an argument list (no shell). The password goes to its standard input, where 7zz
// reads it when asked; it never appears on the command line, which other users can read.
TToolRun RunSevenZip(const QStringList &arguments, const QString &workFolder, const QString &password)
{
    if (password.contains(u'\n') || password.contains(u'\r'))
        throw ELumError(u"A password with line breaks cannot be given to 7-Zip."_s);
    QProcess process;
    process.setProgram(SevenZipProgram());
    process.setArguments(arguments);
    if (!workFolder.isEmpty())
        process.setWorkingDirectory(workFolder);
    // Names and the password pass as UTF-8 whatever the user's locale.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    process.setProcessEnvironment(environment);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1))
        throw ELumError(u"The 7-Zip program cannot be started: %1"_s.arg(process.errorString()));
    if (!password.isEmpty()) {
        // Twice: a new archive asks for the password and may ask again to confirm it.
        const QByteArray line = password.toUtf8() + '\n';
        process.write(line + line);
    }
    process.closeWriteChannel();
    process.waitForFinished(-1);
    TToolRun run;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    if (process.exitStatus() != QProcess::NormalExit)
        throw ELumError(u"The 7-Zip program stopped unexpectedly."_s);
    run.exitCode = process.exitCode();
    return run;
}

void ApplyAttributes(TArchiveEntry &entry, const QString &attributes)
{
    // "D drwxr-xr-x": the Windows letters, then the Unix mode when the archive holds one.
    const QStringList parts = attributes.split(u' ', Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first().contains(u'D'))
        entry.IsFolder = true;
    if (parts.size() > 1) {
        if (parts.at(1).startsWith(u'd'))
            entry.IsFolder = true;
        if (parts.at(1).startsWith(u'l'))
            entry.IsLink = true;
    }
}

} // namespace

void WriteWithSevenZip(const QString &base, const QStringList &names, const QString &archive, int level,
                       const QString &password)
{
    // -spd: names are names, not wildcards; "--": a name may start with "-".
    const QStringList fixed{
        u"a"_s,  u"-t7z"_s, u"-mx=%1"_s.arg(level), u"-p"_s, u"-spd"_s, u"-y"_s, u"-bso0"_s, u"-bsp0"_s,
        u"--"_s, archive};
    qsizetype start = 0;
    while (start < names.size()) {
        QStringList arguments = fixed;
        qsizetype bytes = 0;
        qsizetype end = start;
        while (end < names.size() && (end == start || bytes + names.at(end).size() * 3 < kMaxArgumentBytes)) {
            bytes += names.at(end).size() * 3 + 1;
            arguments.append(names.at(end));
            ++end;
        }
        const TToolRun run = RunSevenZip(arguments, base, password);
        if (run.exitCode != 0)
            throw ELumError(ToolErrorText(run));
        start = end;
    }
    // 7zz passes over files it cannot find without failing, and an archive that came out without
    // encryption must not pass for a protected one: read back what it wrote.
    const QList<TArchiveEntry> written = ListWithSevenZip(archive, password);
    QStringList stored;
    for (const TArchiveEntry &entry : written) {
        if (entry.IsFolder)
            continue;
        // An empty file has no data to encrypt.
        if (!entry.IsEncrypted && entry.Size > 0)
            throw ELumError(u"7-Zip did not encrypt \"%1\"."_s.arg(ShownName(entry.Name)));
        stored.append(entry.Name);
    }
    QStringList expected = names;
    stored.sort();
    expected.sort();
    if (stored != expected)
        throw ELumError(u"7-Zip did not pack every file."_s);
}

QList<TArchiveEntry> ListWithSevenZip(const QString &archive, const QString &password)
{
    const TToolRun run
        = RunSevenZip({u"l"_s, u"-t7z"_s, u"-slt"_s, u"-ba"_s, u"--"_s, archive}, QString(), password);
    if (run.exitCode != 0)
        throw ELumError(ToolErrorText(run));
    QList<TArchiveEntry> entries;
    for (const QByteArray &raw : run.output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype equals = line.indexOf(u" = "_s);
        if (equals < 0)
            continue;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 3);
        if (key == u"Path"_s) {
            entries.append(TArchiveEntry{value});
            continue;
        }
        if (entries.isEmpty())
            continue;
        TArchiveEntry &entry = entries.last();
        if (key == u"Size"_s)
            entry.Size = value.toLongLong();
        else if (key == u"Folder"_s && value == u"+"_s)
            entry.IsFolder = true;
        else if (key == u"Attributes"_s)
            ApplyAttributes(entry, value);
        else if (key == u"Encrypted"_s)
            entry.IsEncrypted = value == u"+"_s;
    }
    return entries;
}

void ExtractWithSevenZip(const QString &archive, const QString &password, const QString &stage,
                         const TExtractLimits &limits, bool dropFolders)
{
    const QList<TArchiveEntry> entries = ListWithSevenZip(archive, password);
    TUnpackBudget budget(limits);
    for (const TArchiveEntry &entry : entries) {
        budget.AddEntry();
        budget.AddBytes(entry.Size);
        const QString name = dropFolders ? EntryFileName(entry.Name) : entry.Name;
        if (JoinPathInsideFolder(stage, name).isEmpty() && !(entry.IsFolder && NamesFolderItself(name)))
            ThrowUnsafeEntry(entry.Name);
    }
    // "e" unpacks every file under its name alone.
    const TToolRun run = RunSevenZip({dropFolders ? u"e"_s : u"x"_s, u"-t7z"_s, u"-y"_s, u"-bso0"_s,
                                      u"-bsp0"_s, u"-o"_s + stage, u"--"_s, archive},
                                     QString(), password);
    if (run.exitCode != 0)
        throw ELumError(ToolErrorText(run));
}

} // namespace Lum::ArchiveDetail
