#include "cli/hosts_file.h"

#include "cli/cli_options.h"

#include "base/native_path.h"

#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// A hosts file lists a bench, not a disk: anything larger is a wrong file.
constexpr qsizetype MaxHostsLineBytes = 4096;
constexpr qsizetype MaxHostsFileBytes = 1024 * 1024;
constexpr int MaxHostsFileLines = 10000;

QList<HostsFileEntry> readHostsFile(const QString &path, int timeoutSeconds)
{
    QFile file;
    if (!openExisting(file, path))
        throw usageError(QStringLiteral("cannot read hosts file %1: %2").arg(path, file.errorString()));
    QList<HostsFileEntry> listed;
    QList<QPair<int, QString>> problems; // by line
    int lineNumber = 0;
    qint64 total = 0;
    // Read as a stream, not by atEnd(): a pipe (--hosts <(...)) has no size.
    for (;;) {
        const QByteArray raw = file.readLine(MaxHostsLineBytes + 2);
        if (raw.isEmpty())
            break;
        ++lineNumber;
        total += raw.size();
        if (raw.size() > MaxHostsLineBytes && !raw.endsWith('\n'))
            throw usageError(QStringLiteral("hosts file %1, line %2: longer than %3 bytes")
                                 .arg(path).arg(lineNumber).arg(MaxHostsLineBytes));
        if (lineNumber > MaxHostsFileLines || total > MaxHostsFileBytes)
            throw usageError(QStringLiteral("hosts file %1: longer than %2 lines or %3 bytes")
                                 .arg(path).arg(MaxHostsFileLines).arg(MaxHostsFileBytes));
        QString line = QString::fromUtf8(raw);
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const QString where = QStringLiteral("hosts file %1, line %2: ").arg(path).arg(lineNumber);
        if (line.contains(QRegularExpression(QStringLiteral("\\s")))) {
            problems << qMakePair(lineNumber, where + QStringLiteral("one address a line"));
            continue;
        }
        listed << HostsFileEntry{line, QString(), lineNumber};
    }
    if (file.error() != QFileDevice::NoError)
        throw usageError(QStringLiteral("cannot read hosts file %1: %2").arg(path, file.errorString()));
    // Names are looked up together: a silent name server costs the bench its
    // wait once, not once a name.
    QStringList names;
    for (const HostsFileEntry &entry : std::as_const(listed))
        names << entry.host;
    const QList<ResolvedAddress> resolved = resolveModemAddresses(names, timeoutSeconds);
    QList<HostsFileEntry> entries;
    for (qsizetype i = 0; i < listed.size(); ++i) {
        HostsFileEntry entry = listed.at(i);
        const QString &line = entry.host;
        const QString where = QStringLiteral("hosts file %1, line %2: ").arg(path).arg(entry.line);
        if (!resolved.at(i).problem.isEmpty()) {
            problems << qMakePair(entry.line, where + resolved.at(i).problem);
            continue;
        }
        entry.address = resolved.at(i).address;
        // One modem, two runs at once: written as 127.0.0.1, 127.1 or 2130706433 alike.
        const auto same = std::find_if(entries.cbegin(), entries.cend(),
                                       [&](const HostsFileEntry &e) { return e.address == entry.address; });
        if (same != entries.cend()) {
            problems << qMakePair(entry.line, where + QStringLiteral("%1 is the modem of line %2 (%3)").arg(line).arg(same->line).arg(same->address));
            continue;
        }
        entries << entry;
    }
    if (!problems.isEmpty()) {
        std::stable_sort(problems.begin(), problems.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        QStringList texts;
        for (const auto &problem : std::as_const(problems))
            texts << problem.second;
        throw usageError(texts.join(QLatin1Char('\n')));
    }
    if (entries.isEmpty())
        throw usageError(QStringLiteral("hosts file %1 lists no address").arg(path));
    return entries;
}

namespace {
// What can be told without a name server: the address, or empty for a host
// name to look up. Throws the usage error otherwise.
QString checkedModemAddress(const QString &address)
{
    // The address names the modem's folder in a bench, so it must be a plain
    // host name or IPv4 address: nothing that could leave the current folder.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    if (!plain.match(address).hasMatch())
        throw usageError(QStringLiteral("not an IPv4 address or host name: %1").arg(shortQuote(address)));
    QHostAddress numeric;
    if (numeric.setAddress(address) && numeric.protocol() == QAbstractSocket::IPv4Protocol)
        return numeric.toString();
    // All digits and dots but not an address: no resolver should guess at it.
    static const QRegularExpression dotted(QStringLiteral("^[0-9.]+$"));
    if (dotted.match(address).hasMatch())
        throw usageError(QStringLiteral("not an IPv4 address: %1").arg(shortQuote(address)));
    return QString();
}

QString firstIpv4(const QList<QHostAddress> &addresses)
{
    for (const QHostAddress &candidate : addresses) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol)
            return candidate.toString();
    }
    return QString();
}

// The look-ups of one call. Threads left waiting on a silent name server when
// the time is up keep it alive and finish on their own.
struct Lookups {
    std::mutex mutex;
    std::condition_variable done;
    QStringList names;
    QList<std::optional<QList<QHostAddress>>> answers;
    qsizetype next = 0;
    qsizetype unanswered = 0;
};

constexpr int ConcurrentLookups = 16;
} // namespace

NameResolver &nameResolver()
{
    static NameResolver resolver = [](const QString &name) { return QHostInfo::fromName(name).addresses(); };
    return resolver;
}

QString resolveModemAddress(const QString &address)
{
    const QString numeric = checkedModemAddress(address);
    if (!numeric.isEmpty())
        return numeric;
    const QString found = firstIpv4(nameResolver()(address));
    if (found.isEmpty())
        throw usageError(QStringLiteral("cannot resolve %1 to an IPv4 address").arg(shortQuote(address)));
    return found;
}

QList<ResolvedAddress> resolveModemAddresses(const QStringList &addresses, int timeoutSeconds)
{
    QList<ResolvedAddress> results(addresses.size());
    auto lookups = std::make_shared<Lookups>();
    QList<qsizetype> looked; // index in results of each name looked up
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        try {
            results[i].address = checkedModemAddress(addresses.at(i));
        } catch (const UserError &error) {
            results[i].problem = error.text();
            continue;
        }
        if (results.at(i).address.isEmpty()) {
            lookups->names << addresses.at(i);
            looked << i;
        }
    }
    if (looked.isEmpty())
        return results;
    lookups->answers.resize(lookups->names.size());
    lookups->unanswered = lookups->names.size();
    const NameResolver resolver = nameResolver();
    const int workers = int(std::min<qsizetype>(ConcurrentLookups, lookups->names.size()));
    for (int w = 0; w < workers; ++w) {
        std::thread([lookups, resolver] {
            for (;;) {
                qsizetype index = 0;
                QString name;
                {
                    const std::lock_guard<std::mutex> lock(lookups->mutex);
                    if (lookups->next >= lookups->names.size())
                        return;
                    index = lookups->next++;
                    name = lookups->names.at(index);
                }
                QList<QHostAddress> answer = resolver(name);
                const std::lock_guard<std::mutex> lock(lookups->mutex);
                lookups->answers[index] = std::move(answer);
                if (--lookups->unanswered == 0)
                    lookups->done.notify_all();
            }
        }).detach();
    }
    std::unique_lock<std::mutex> lock(lookups->mutex);
    const auto allAnswered = [&] { return lookups->unanswered == 0; };
    if (timeoutSeconds > 0)
        lookups->done.wait_for(lock, std::chrono::seconds(timeoutSeconds), allAnswered);
    else
        lookups->done.wait(lock, allAnswered);
    for (qsizetype k = 0; k < looked.size(); ++k) {
        ResolvedAddress &result = results[looked.at(k)];
        const QString &name = lookups->names.at(k);
        if (!lookups->answers.at(k)) {
            result.problem = QStringLiteral("cannot resolve %1 to an IPv4 address within --timeout %2")
                                 .arg(shortQuote(name)).arg(timeoutSeconds);
            continue;
        }
        result.address = firstIpv4(*lookups->answers.at(k));
        if (result.address.isEmpty())
            result.problem = QStringLiteral("cannot resolve %1 to an IPv4 address").arg(shortQuote(name));
    }
    return results;
}
