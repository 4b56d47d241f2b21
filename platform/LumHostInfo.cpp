#include "LumHostInfo.h"

#include <QSysInfo>

#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace LumPlatform {

namespace {

QString HostName()
{
    return QSysInfo::machineHostName();
}

// The host's canonical name from the resolver (the hosts file or DNS); the bare name when none.
QString FullyQualifiedName()
{
    const QString host = HostName();
    if (host.contains(u'.'))
        return host;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo *list = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &list) != 0 || !list)
        return host;
    const QString canonical = list->ai_canonname ? QString::fromUtf8(list->ai_canonname) : host;
    ::freeaddrinfo(list);
    return canonical;
}

} // namespace

QString ComputerName()
{
    const QString host = HostName();
    const qsizetype dot = host.indexOf(u'.');
    return dot < 0 ? host : host.left(dot);
}

QString DomainName()
{
    const QString full = FullyQualifiedName();
    const qsizetype dot = full.indexOf(u'.');
    return dot < 0 ? QString() : full.mid(dot + 1);
}

QString UserName()
{
    // The account's entry, not $USER: the environment is the caller's to change.
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString OsVersion()
{
    return QSysInfo::prettyProductName();
}

TLumVersion ProgramVersion()
{
    return {LUM_VERSION_MAJOR, LUM_VERSION_MINOR, LUM_VERSION_RELEASE, LUM_BUILD_NUMBER};
}

} // namespace LumPlatform
