#pragma once

// Facts about this computer, its user and this build of the suite.

#include <QString>

namespace LumPlatform {

// The computer's name: the host name up to its first ".".
QString ComputerName();
// The network (DNS) domain the computer belongs to: what follows the first "." of its fully
// qualified name; empty when it has none.
QString DomainName();
// The name of the user this program runs as.
QString UserName();
// The operating system's name and version as its release file gives it, for example
// "Debian GNU/Linux 12 (bookworm)".
QString OsVersion();

// The version of this build of the suite (the programs and the library share it).
struct TLumVersion
{
    int Major = 0;
    int Minor = 0;
    int Release = 0;
    int Build = 0;
};
TLumVersion ProgramVersion();

} // namespace LumPlatform
