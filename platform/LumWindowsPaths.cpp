/*
 * Answers Windows-style questions on this system: which Windows version the registry names, what a
 * text with %NAME% parts expands to, and which file on disk a backslash path means. The functions
 * keep no state between calls. ResolvePathNoCase relies on FromWindowsPath to bring both
 * separators to one form before it splits the path.
 */
#include "LumWindowsPaths.h"

#include "LumRegistry.h"
#include "LumUserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace LumPlatform {

TLumWindowsVersion WindowsVersion()
{
    using V = TLumWindowsVersion;
    TLumRegistry reg(TLumRegistry::TRootKey::LocalMachine);
    if (!reg.OpenKeyReadOnly(u"\\Software\\Microsoft\\Windows NT\\CurrentVersion"_s))
        return V::Undetermined;
    const bool server = reg.ReadString(u"ProductName"_s).contains(u"Server"_s, Qt::CaseInsensitive);
    const int build = reg.ReadInteger(u"CurrentBuildNumber"_s);
    const int major10 = reg.ReadInteger(u"CurrentMajorVersionNumber"_s);
    // Must come before the CurrentVersion text, which stays at "6.3" on Windows 10 and later and
    // would give Win81. Build 19045 gives Win10, build 22000 Win11.
    if (major10 >= 10)
        return server ? V::WinServer2016 : (build >= 22000 ? V::Win11 : V::Win10);
    const QString version = reg.ReadString(u"CurrentVersion"_s).trimmed();
    static const struct
    {
        const char16_t *Version;
        V Client;
        V Server;
    } kVersions[] = {
        {u"3.51", V::WinNT351, V::WinNT351}, {u"3.5", V::WinNT35, V::WinNT35},
        {u"3.1", V::WinNT31, V::WinNT31},    {u"4.0", V::WinNT4, V::WinNT4},
        {u"5.0", V::Win2000, V::Win2000},    {u"5.1", V::WinXP, V::WinXP},
        {u"5.2", V::WinXP, V::WinServer2003}, {u"6.0", V::WinVista, V::WinServer2008},
        {u"6.1", V::Win7, V::WinServer2008R2}, {u"6.2", V::Win8, V::WinServer2012},
        {u"6.3", V::Win81, V::WinServer2012R2}, {u"10.0", V::Win10, V::WinServer2016},
    };
    // The whole text must match, so the order of the rows does not matter; a version without a row
    // is Undetermined.
    for (const auto &v : kVersions)
        if (version == QStringView(v.Version))
            return server ? v.Server : v.Client;
    return V::Undetermined;
}

// All or nothing: one unset or empty variable gives false and the text unchanged. Values are not
// scanned again for percent signs. The result is built apart, so both arguments may be the same
// string.
bool ExpandEnvironmentStrings(const QString &Text, QString &Expanded)
{
    QString out;
    qsizetype i = 0;
    while (i < Text.size()) {
        const qsizetype start = Text.indexOf(u'%', i);
        if (start < 0) {
            out += QStringView(Text).mid(i);
            break;
        }
        out += QStringView(Text).mid(i, start - i);
        const qsizetype end = Text.indexOf(u'%', start + 1);
        if (end < 0) {
            // A percent sign without a partner is kept as it stands: "50%" comes back unchanged,
            // with true.
            out += QStringView(Text).mid(start);
            break;
        }
        const QString name = Text.mid(start + 1, end - start - 1);
        if (name.isEmpty()) {
            out += u"%%"_s;
            i = end + 1;
            continue;
        }
        // These folder names match in any letter case and win over the environment; other names
        // are looked up exactly as written.
        QString value;
        if (name.compare(u"APPDATA"_s, Qt::CaseInsensitive) == 0)
            value = AppDataFolder();
        else if (name.compare(u"USERPROFILE"_s, Qt::CaseInsensitive) == 0)
            value = HomeFolder();
        else if (name.compare(u"LOCALAPPDATA"_s, Qt::CaseInsensitive) == 0)
            value = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        else
            value = qEnvironmentVariable(name.toLocal8Bit().constData());
        if (value.isEmpty()) {
            Expanded = Text;
            return false;
        }
        out += value;
        i = end + 1;
    }
    Expanded = out;
    return true;
}

QString FromWindowsPath(const QString &Path)
{
    QString p = Path;
    p.replace(u'\\', u'/');
    return p;
}

// For each name an exact match wins, else the first entry that differs only in case. With
// "mail/Inbox.dat" on disk, "/data" and "Mail\INBOX.dat" give "/data/mail/Inbox.dat". Base itself
// is not corrected.
QString ResolvePathNoCase(const QString &Base, const QString &Relative)
{
    QString path = Base;
    const QStringList names = FromWindowsPath(Relative).split(u'/', Qt::SkipEmptyParts);
    bool found = true;
    for (const QString &name : names) {
        // One such name voids the whole result, so the path cannot climb out of Base by its names.
        if (name == u"."_s || name == u".."_s)
            return QString();
        // An empty Base gets no slash, which would turn a relative path into an absolute one.
        if (!path.isEmpty() && !path.endsWith(u'/'))
            path += u'/';
        if (found && !QFileInfo::exists(path + name)) {
            const QStringList entries =
                QDir(path.isEmpty() ? u"."_s : path)
                    .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            QString match;
            for (const QString &entry : entries)
                if (entry.compare(name, Qt::CaseInsensitive) == 0) {
                    match = entry;
                    break;
                }
            // Below a missing name nothing can exist, so the remaining names are added as given
            // without searching the disk.
            if (match.isEmpty())
                found = false;
            path += match.isEmpty() ? name : match;
            continue;
        }
        path += name;
    }
    return path;
}

} // namespace LumPlatform
