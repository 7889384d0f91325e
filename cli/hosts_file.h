#pragma once
// The modems a command line names: a bench's hosts file, and the look-ups of
// host names to the IPv4 addresses the runs talk to.

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

struct HostsFileEntry {
    QString host;      // as written
    QString address;   // the IPv4 address it resolves to
    int line = 0;
};

// The modems of a hosts file: one address a line, "#" starts a comment, blank
// lines skipped, each resolved. Throws a usage error when it cannot be read or is
// empty, and after reading it whole when lines are bad, do not resolve or name a
// modem twice (however written): one line of text for each problem. Lines are
// at most 4 KiB, the file at most 1 MiB and 10,000 lines; it may be a pipe.
// Host names are looked up at once, all within timeoutSeconds (0: no limit).
QList<HostsFileEntry> readHostsFile(const QString &path, int timeoutSeconds = 0);

// An address usable as a folder name and resolvable to IPv4: the IPv4 address
// the run talks to. Throws a usage error naming the address otherwise.
QString resolveModemAddress(const QString &address);

// The same for several at once: the host names are looked up concurrently and
// all within timeoutSeconds (0: no limit); a name still unanswered then is
// refused by name. Each result is the address or the usage error's text.
struct ResolvedAddress {
    QString address;
    QString problem;
};
QList<ResolvedAddress> resolveModemAddresses(const QStringList &addresses, int timeoutSeconds);

// Looks a host name up; tests put a resolver of their own here so that no
// test reaches a name server. It may be called from several threads at once.
using NameResolver = std::function<QList<QHostAddress>(const QString &name)>;
NameResolver &nameResolver();
