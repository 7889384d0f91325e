#include "cli/cli_options.h"

#include "cli/option_table.h"

#include "base/native_path.h"
#include "console/modem_console.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

static QString shortQuote(const QString &text);

namespace {

// Every option is "--name" or "--name=value".
const QLatin1String OptionPrefix("--");

quint16 portValue(const QString &name, const QString &value)
{
    bool ok = false;
    const uint port = value.toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        throw usageError(QStringLiteral("invalid port for --%1: %2").arg(name, shortQuote(value)));
    return static_cast<quint16>(port);
}

// Takes the value of an option given as "--name value" or "--name=value".
QString takeValue(const QStringList &args, qsizetype &i, const QString &name, const QString &inlineValue,
                  bool hasInline)
{
    if (hasInline)
        return inlineValue;
    if (i + 1 >= args.size())
        throw usageError(QStringLiteral("missing value for --%1").arg(name));
    return args.at(++i);
}

// "ulmare-cli history [--json] [--host ADDR]": reads the journal, touches no modem.
CliOptions parseHistoryCommandLine(const QStringList &arguments)
{
    CliOptions o;
    o.history = true;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString arg = arguments.at(i);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            o.help = true;
            return o;
        }
        if (arg == QLatin1String("--json")) {
            o.json = true;
        } else if (arg == QLatin1String("--host") || arg.startsWith(QLatin1String("--host="))) {
            const bool hasInline = arg.contains(QLatin1Char('='));
            o.host = takeValue(arguments, i, QStringLiteral("host"), arg.section(QLatin1Char('='), 1), hasInline);
            if (o.host.isEmpty())
                throw usageError(QStringLiteral("--host needs an address"));
        } else {
            throw usageError(QStringLiteral("history takes only --json and --host ADDR: %1").arg(shortQuote(arg)));
        }
    }
    return o;
}

// The address --set-mac writes, in capitals as the modem reports it; refused
// before anything is sent when no device may own it.
QString setMacValue(const QString &value)
{
    if (const QString refusal = macAddressRefusal(value); !refusal.isEmpty())
        throw usageError(QStringLiteral("--set-mac: %1").arg(refusal));
    return value.toUpper();
}

} // namespace

RadioChoices CliOptions::choices() const
{
    return {firmware, config};
}

Operation CliOptions::operation() const
{
    if (identify)
        return Operation::None;
    return setMac.isEmpty() && !putBack ? operationFor(choices()) : Operation::SetMacAddress;
}

// "ulmare-cli forget MAC": closes a modem's open items in the journal.
CliOptions parseForgetCommandLine(const QStringList &arguments)
{
    CliOptions o;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString arg = arguments.at(i);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            o.help = true;
            return o;
        }
        if (!o.forget.isEmpty() || arg.startsWith(QLatin1Char('-')))
            throw usageError(QStringLiteral("forget takes one MAC address: %1").arg(shortQuote(arg)));
        if (!isWellFormedMacAddress(arg))
            throw usageError(QStringLiteral("forget %1: not a MAC address (six pairs of hex digits joined by \":\")")
                                 .arg(shortQuote(arg)));
        o.forget = arg.toUpper();
    }
    if (o.forget.isEmpty())
        throw usageError(QStringLiteral("forget needs the modem's original MAC address (see ulmare-cli history)"));
    return o;
}

CliOptions parseCommandLine(const QStringList &arguments)
{
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("history"))
        return parseHistoryCommandLine(arguments);
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("forget"))
        return parseForgetCommandLine(arguments);
    CliOptions o;
    bool firmwareSet = false;
    bool configSet = false;
    bool hostSet = false;
    bool hostsSet = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString arg = arguments.at(i);
        const auto shortForm = std::find_if(cliOptionTable().begin(), cliOptionTable().end(),
                                            [&](const CliOption &option) { return option.alias == arg; });
        const bool isShortForm = !arg.isEmpty() && shortForm != cliOptionTable().end();
        if (!isShortForm && !arg.startsWith(OptionPrefix))
            throw usageError(QStringLiteral("unexpected argument: %1").arg(shortQuote(arg)));
        const QString body = isShortForm ? shortForm->name : arg.sliced(OptionPrefix.size());
        const qsizetype eq = body.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? body : body.first(eq);
        const QString inlineValue = eq < 0 ? QString() : body.sliced(eq + 1);
        const bool hasInline = eq >= 0;
        if (name == QLatin1String("password"))
            throw usageError(QStringLiteral("a password is never taken from the command line: "
                                            "use --password-stdin or ULMARE_PASSWORD"));
        const CliOption *option = findCliOption(name);
        if (!option)
            throw usageError(QStringLiteral("unknown option: %1").arg(shortQuote(arg)));
        if (option->value.isEmpty() && hasInline)
            throw usageError(QStringLiteral("--%1 takes no value").arg(shortQuote(name)));
        const QString v = option->value.isEmpty() ? QString() : takeValue(arguments, i, name, inlineValue, hasInline);

        if (name == QLatin1String("help")) {
            o.help = true;
            return o;
        } else if (name == QLatin1String("version")) {
            o.version = true;
            return o;
        } else if (name == QLatin1String("host")) {
            o.host = v;
            hostSet = true;
        } else if (name == QLatin1String("hosts")) {
            o.hostsFile = v;
            hostsSet = true;
        } else if (name == QLatin1String("parallel")) {
            bool ok = false;
            o.parallel = v.toInt(&ok);
            if (!ok || o.parallel < 1 || o.parallel > 64)
                throw usageError(QStringLiteral("invalid value for --parallel (1 to 64): %1").arg(shortQuote(v)));
        } else if (name == QLatin1String("user")) {
            o.user = v;
        } else if (name == QLatin1String("firmware")) {
            firmwareSet = true;
            if (v == QLatin1String("no"))
                o.firmware = FirmwareChoice::None;
            else if (v == QLatin1String("patch"))
                o.firmware = FirmwareChoice::Patch;
            else if (v == QLatin1String("image"))
                o.firmware = FirmwareChoice::Image;
            else
                throw usageError(QStringLiteral("invalid value for --firmware (no, patch or image): %1").arg(shortQuote(v)));
        } else if (name == QLatin1String("config")) {
            configSet = true;
            if (v == QLatin1String("keep")) {
                o.config = ConfigurationChoice::Keep;
            } else if (v == QLatin1String("default")) {
                o.config = ConfigurationChoice::Default;
            } else if (v == QLatin1String("backup") || v == QLatin1String("restore")) {
                o.config = v == QLatin1String("backup") ? ConfigurationChoice::Backup : ConfigurationChoice::Restore;
                if (i + 1 >= arguments.size() || arguments.at(i + 1).isEmpty()
                    || arguments.at(i + 1).startsWith(OptionPrefix))
                    throw usageError(QStringLiteral("--config %1 needs a FILE").arg(shortQuote(v)));
                o.file = arguments.at(++i);
            } else {
                throw usageError(
                    QStringLiteral("invalid value for --config (keep, default, backup FILE or restore FILE): %1").arg(shortQuote(v)));
            }
        } else if (name == QLatin1String("ftp-port")) {
            o.ftpPort = portValue(name, v);
        } else if (name == QLatin1String("telnet-port")) {
            o.telnetPort = portValue(name, v);
        } else if (name == QLatin1String("timeout")) {
            bool ok = false;
            o.timeoutSeconds = v.toInt(&ok);
            // A timer counts milliseconds in an int.
            if (!ok || o.timeoutSeconds < 0 || o.timeoutSeconds > 2000000)
                throw usageError(QStringLiteral("invalid value for --timeout (whole seconds, 0 for none): %1").arg(shortQuote(v)));
        } else if (name == QLatin1String("set-mac")) {
            o.setMac = setMacValue(v);
        } else if (name == QLatin1String("another-modem")) {
            o.anotherModem = true;
        } else if (name == QLatin1String("overwrite-mac")) {
            o.overwriteMac = true;
        } else if (name == QLatin1String("put-back")) {
            o.putBack = true;
        } else if (name == QLatin1String("identify")) {
            o.identify = true;
        } else if (name == QLatin1String("unknown-config")) {
            o.unknownConfig = true;
        } else if (name == QLatin1String("password-stdin")) {
            o.passwordStdin = true;
        } else if (name == QLatin1String("json")) {
            o.json = true;
        }
    }

    if (hostSet == hostsSet)
        throw usageError(QStringLiteral("give either --host ADDR or --hosts FILE"));
    if (hostSet && o.host.isEmpty())
        throw usageError(QStringLiteral("--host needs an address"));
    if (o.overwriteMac && o.setMac.isEmpty())
        throw usageError(QStringLiteral("--overwrite-mac goes only with --set-mac"));
    if (o.identify) {
        if (firmwareSet || configSet || !o.setMac.isEmpty() || o.putBack)
            throw usageError(QStringLiteral("--identify goes without --firmware, --config, --set-mac and --put-back"));
        if (o.anotherModem)
            throw usageError(QStringLiteral("--another-modem goes only with --firmware image"));
        if (o.unknownConfig)
            throw usageError(QStringLiteral("--unknown-config goes only with --config restore FILE"));
        return o;
    }
    if (o.putBack) {
        if (firmwareSet || configSet || !o.setMac.isEmpty())
            throw usageError(QStringLiteral("--put-back goes without --firmware, --config and --set-mac"));
        if (o.anotherModem)
            throw usageError(QStringLiteral("--another-modem goes only with --firmware image"));
        if (o.unknownConfig)
            throw usageError(QStringLiteral("--unknown-config goes only with --config restore FILE"));
        return o;
    }
    if (!o.setMac.isEmpty()) {
        // One address belongs to one modem: a bench would give it to all of them.
        if (hostsSet)
            throw usageError(QStringLiteral("--set-mac goes only with --host: one modem at a time"));
        if (firmwareSet || configSet)
            throw usageError(QStringLiteral("--set-mac goes without --firmware and --config"));
        if (o.anotherModem)
            throw usageError(QStringLiteral("--another-modem goes only with --firmware image"));
        if (o.unknownConfig)
            throw usageError(QStringLiteral("--unknown-config goes only with --config restore FILE"));
        return o;
    }
    if (!firmwareSet || !configSet)
        throw usageError(QStringLiteral("give both --firmware and --config"));
    // A pair that starts no operation: backup and restore go only without
    // firmware, keep and default only with it.
    const bool configOnly = o.config == ConfigurationChoice::Backup || o.config == ConfigurationChoice::Restore;
    if (operationFor(o.choices()) == Operation::None) {
        throw usageError(configOnly
            ? QStringLiteral("--config backup/restore goes only with --firmware no")
            : QStringLiteral("--firmware no goes only with --config backup FILE or restore FILE"));
    }
    // Only a full image asks whether the modem is the one an unfinished run left.
    if (o.anotherModem && o.firmware != FirmwareChoice::Image)
        throw usageError(QStringLiteral("--another-modem goes only with --firmware image"));
    if (o.unknownConfig && o.config != ConfigurationChoice::Restore)
        throw usageError(QStringLiteral("--unknown-config goes only with --config restore FILE"));
    if (hostsSet && o.config == ConfigurationChoice::Backup && QDir::isAbsolutePath(o.file))
        throw usageError(QStringLiteral("with --hosts the backup FILE must be a relative name: "
                                        "each modem's copy goes in its own folder"));
    if (hostsSet && configOnly && !QDir::isAbsolutePath(o.file)) {
        // Otherwise one modem's file could be another's, or lie outside the bench.
        const QString clean = QDir::cleanPath(o.file);
        if (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
            throw usageError(QStringLiteral("with --hosts a relative FILE must stay inside each modem's folder: %1")
                                 .arg(o.file));
    }
    return o;
}

// A hosts file lists a bench, not a disk: anything larger is a wrong file.
constexpr qsizetype MaxHostsLineBytes = 4096;
constexpr qsizetype MaxHostsFileBytes = 1024 * 1024;
constexpr int MaxHostsFileLines = 10000;

static QString shortQuote(const QString &text)
{
    constexpr qsizetype Shown = 60;
    QString shown = text.left(Shown);
    for (QChar &c : shown) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    return text.size() > Shown ? shown + QStringLiteral("...") : shown;
}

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
