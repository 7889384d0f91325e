/*
 * Resolves the host to an IPv4 address, then deletes its rows from the system's neighbour table
 * within this process. Failures end quietly, except that a refusal for lack of rights is logged.
 */
#include "upgrade/arp_cache.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QString>
#include <QtEndian>
#include <atomic>

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>

namespace {
// Null for an IPv6 literal or a name without an IPv4 address; a name lookup blocks the caller.
QHostAddress ipv4Of(const QString &host)
{
    QHostAddress address;
    if (address.setAddress(host))
        return address.protocol() == QAbstractSocket::IPv4Protocol ? address : QHostAddress();
    for (const QHostAddress &candidate : QHostInfo::fromName(host).addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate;
    }
    return {};
}
} // namespace

// Through the IP Helper API rather than arp.exe: a bare program name would be
// looked for in the current folder, the user's firmware folder, first.
void flushPlatformArpCache(const QString &host)
{
    const QHostAddress address = ipv4Of(host);
    if (address.isNull())
        return;
    PMIB_IPNET_TABLE2 table = nullptr;
    if (GetIpNetTable2(AF_INET, &table) != NO_ERROR)
        return;
    const quint32 wanted = qToBigEndian(address.toIPv4Address());
    bool denied = false;
    // No early exit: several interfaces can each list the address.
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        MIB_IPNET_ROW2 &row = table->Table[i];
        if (row.Address.si_family == AF_INET && row.Address.Ipv4.sin_addr.s_addr == wanted
            && DeleteIpNetEntry2(&row) == ERROR_ACCESS_DENIED)
            denied = true;
    }
    FreeMibTable(table);
    // Shared by all calls, so the warning appears once per process.
    static std::atomic<bool> told = false;
    if (denied && !told.exchange(true))
        qWarning("The modem's entry in the ARP cache was not removed: that needs administrator rights. "
                 "If the modem is not found after it restarts, wait a minute and try again.");
}
