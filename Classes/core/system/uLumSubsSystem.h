#pragma once

// The suite's version, the build time of Windows executables, host addresses, and opening web
// pages and new mails in the user's own programs.

#include "uLumSubsDates.h"

#include <QString>
#include <QUrl>

#include <functional>

namespace Lum {

// This build's version as "major.minor.release (Build n)".
QString GetAppVersion();
// "major.minor.release".
QString GetAppVersionShort();

// The build time recorded in a Windows executable or library, as a date-time in UTC (the
// resource directory's DOS date for the linkers that write a fixed stamp into the header); 0 when
// the file is missing or is no such executable. Never raises.
TDateTime GetLinkerTimeStamp(const QString &FileName);

// The first IPv4 address of the host name in dotted form; "0.0.0.0" when the lookup fails.
QString GetIPHost(const QString &HostName);
// The same for this computer.
QString GetMyIP();

// The address of the service that answers a plain GET with the caller's public address as text.
// No service is configured until one is set. Only http and https addresses are used.
void SetExternalIPService(const QString &Url);
QString ExternalIPService();
// This computer's address as the configured service sees it: the answer with its line breaks
// removed. Raises ELumError when no service is configured, the request fails or the service
// answers with an HTTP error.
QString GetMyExternalIP();

// Opens the web page `Url` in the user's browser, "http://" put in front when `Url` does not
// begin with "http". Only http and https pages are opened: false, and nothing opened, for any
// other scheme or an address without host.
bool OpenWebPage(const QString &Url, bool ShowHourglass);
// Starts a new mail to `Address` with `Subject` in the user's mail program. Both are
// percent-encoded, so a subject with "&", "?" or "#" stays the subject and adds no other field.
bool SendEmail(const QString &Address, const QString &Subject, bool ShowHourglass);

// What hands a URL to the desktop (the user's default programs); tests install their own.
// An empty function restores the desktop's.
using TUrlOpener = std::function<bool(const QUrl &)>;
void SetUrlOpener(TUrlOpener opener);
// Hands `url` unchanged to the installed opener (the desktop's by default). The caller has checked
// its scheme.
bool OpenDesktopUrl(const QUrl &url);

} // namespace Lum
