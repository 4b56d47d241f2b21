#pragma once

// Host lookups and a reachability check that need no privileges.

#include <QString>

namespace LumPlatform {

// The first IPv4 address of `hostName` in dotted form, by the system's resolver (hosts file,
// then DNS); a name beyond ASCII is looked up in its IDNA form. An empty name means this
// computer. Empty when the lookup fails.
QString ResolveHostIPv4(const QString &hostName);

// Whether the host at `address` (a name or an IP address) answers a TCP connection attempt on
// `port` within `timeoutMs`: accepting it or refusing it both count as an answer, as an echo
// reply would. False when the name does not resolve, no route leads there or nothing answers in
// time. This stands in for an ICMP echo, which needs privileges that a desktop program lacks.
bool HostAnswers(const QString &address, quint16 port, int timeoutMs);

} // namespace LumPlatform
