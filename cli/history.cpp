#include "cli/history.h"

#include "cli/cli_options.h"
#include "cli/event_printer.h"
#include "cli/hosts_file.h"
#include "cli/shell_quote.h"
#include "upgrade/modem_address.h"
#include "upgrade/open_items.h"
#include "upgrade/operation.h"
#include "upgrade/run_result.h"

#include <QDir>
#include <QJsonDocument>
#include <QSet>

namespace {

QString operationName(int operation)
{
    const OperationFacts *facts = factsOfCode(operation);
    return QString::fromLatin1(facts ? facts->shortName : factsOf(Operation::None).shortName);
}

QString localTime(const QDateTime &time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("?");
}

// A command the history suggests, made of journal values: each quoted as the
// shell needs it. Where no quoting carries a value (only on Windows), the
// command names it by its placeholder and says why.
struct Suggestion {
    QStringList words;
    qsizetype journalValue = -1; // the word taken from the journal
    QString placeholder;         // written in its place when it cannot be carried

    std::optional<QString> command() const { return shellCommand(words); }
    QString text() const
    {
        if (const std::optional<QString> whole = command())
            return *whole;
        QStringList shown = words;
        shown[journalValue] = placeholder;
        return QStringLiteral("%1 (%2: the journal's \"%3\" cannot be written on a command line)")
            .arg(shown.join(QLatin1Char(' ')), placeholder, printableText(words.at(journalValue)));
    }
};

// The command that puts back what a modem is owed, at the address and ports it was last seen at.
Suggestion putBackCommand(const OpenItem &item)
{
    Suggestion command{{QStringLiteral("ulmare-cli"), QStringLiteral("--host"), item.host}, 2, QStringLiteral("ADDR")};
    if (item.ftpPort != 0 && item.ftpPort != 21)
        command.words << QStringLiteral("--ftp-port") << QString::number(item.ftpPort);
    if (item.telnetPort != 0 && item.telnetPort != 23)
        command.words << QStringLiteral("--telnet-port") << QString::number(item.telnetPort);
    command.words << QStringLiteral("--put-back");
    return command;
}

Suggestion forgetCommand(const OpenItem &item)
{
    return {{QStringLiteral("ulmare-cli"), QStringLiteral("forget"), item.mac}, 2, QStringLiteral("MAC")};
}

// The modem at this address, whichever way it was written (127.1, a host name).
QString modemAddress(const QString &host)
{
    try {
        return resolveModemAddress(host);
    } catch (const UserError &) {
        return normalizedModemAddress(host); // a name that no longer resolves can still be in the journal
    }
}

} // namespace

QStringList historyLines(const JournalRun &run)
{
    QString ending = run.verdict;
    if (ending.isEmpty())
        ending = run.state.isEmpty() ? QStringLiteral("no end recorded (killed or power cut)")
                                     : QStringLiteral("no end recorded (killed or power cut), last seen: %1").arg(run.state);
    const QString line = QStringLiteral("%1  %2 (FTP %3, Telnet %4)  %5 %6  %7")
                             .arg(localTime(run.started), run.host)
                             .arg(run.ftpPort)
                             .arg(run.telnetPort)
                             .arg(run.operation)
                             .arg(QLatin1Char('(') + operationName(run.operation) + QLatin1Char(')'))
                             .arg(ending);
    if (!run.needsAttention())
        return {line};
    const auto operation = Operation(run.operation);
    // What the open items above do not say: a patch leaves no identity to put back.
    if (operation == Operation::PatchKeepConfiguration || operation == Operation::PatchDefaultConfiguration)
        return {line, QStringLiteral("    check: the modem's firmware version; run the patch again if it is not installed%1")
                          .arg(operation == Operation::PatchDefaultConfiguration
                                   ? QStringLiteral(", and reset its configuration (\"reboot default\") if that was not done")
                                   : QString())};
    if (operation == Operation::RestoreConfiguration)
        return {line, QStringLiteral("    check: restore the configuration file again")};
    return {line};
}

QStringList openItemLines(const OpenItem &item)
{
    // Journal text in a sentence is made printable; in a command it is quoted.
    const QString mac = printableText(item.mac);
    QStringList lines{QStringLiteral("modem %1  last seen at %2 (FTP %3, Telnet %4)  since %5")
                          .arg(mac, printableText(item.host))
                          .arg(item.ftpPort)
                          .arg(item.telnetPort)
                          .arg(localTime(item.since))};
    if (item.address)
        lines << QStringLiteral("    owed: its MAC address %1%2").arg(
                     mac, item.leftOn.isEmpty() ? QString() : QStringLiteral(" (it was left holding %1)").arg(printableText(item.leftOn)));
    if (item.configuration)
        lines << QStringLiteral("    owed: its configuration, kept in %1 (SHA-256 %2)")
                     .arg(printableText(QDir::toNativeSeparators(item.savedConfiguration)),
                          printableText(item.savedConfigurationSha256.left(SentFileDigits)));
    lines << QStringLiteral("    put back: ") + putBackCommand(item).text()
          << QStringLiteral("    or, if nothing is owed any more: ") + forgetCommand(item).text();
    return lines;
}

QJsonObject openItemObject(const OpenItem &item)
{
    QJsonObject object{{QStringLiteral("event"), QStringLiteral("open-item")},
                       {QStringLiteral("mac"), item.mac},
                       {QStringLiteral("address"), item.address},
                       {QStringLiteral("configuration"), item.configuration},
                       {QStringLiteral("host"), item.host},
                       {QStringLiteral("ftpPort"), item.ftpPort},
                       {QStringLiteral("telnetPort"), item.telnetPort},
                       {QStringLiteral("since"), item.since.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("run"), item.runId}};
    if (const std::optional<QString> putBack = putBackCommand(item).command())
        object.insert(QStringLiteral("putBack"), *putBack);
    if (!item.leftOn.isEmpty())
        object.insert(QStringLiteral("leftOn"), item.leftOn);
    if (item.configuration) {
        object.insert(QStringLiteral("savedConfiguration"), item.savedConfiguration);
        object.insert(QStringLiteral("savedConfigurationSha256"), item.savedConfigurationSha256);
    }
    return object;
}

QJsonObject historyObject(const JournalRun &run)
{
    QJsonObject object{{QStringLiteral("event"), QStringLiteral("run")},
                       {QStringLiteral("run"), run.id},
                       {QStringLiteral("started"), run.started.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("host"), run.host},
                       {QStringLiteral("ftpPort"), run.ftpPort},
                       {QStringLiteral("telnetPort"), run.telnetPort},
                       {QStringLiteral("operation"), run.operation},
                       {QStringLiteral("needsAttention"), run.needsAttention()}};
    auto insertText = [&](const char *name, const QString &value) {
        if (!value.isEmpty())
            object.insert(QLatin1String(name), value);
    };
    if (run.ended.isValid())
        object.insert(QStringLiteral("ended"), run.ended.toUTC().toString(Qt::ISODateWithMs));
    insertText("user", run.user);
    insertText("verdict", run.verdict);
    insertText("state", run.state);
    insertText("message", run.message);
    insertText("originalMac", run.originalMac);
    insertText("requestedMac", run.requestedMac);
    insertText("readBackMac", run.readBackMac);
    insertText("savedConfiguration", run.savedConfiguration);
    if (!run.files.isEmpty())
        object.insert(QStringLiteral("files"), run.files);
    insertText("closedAs", run.closedAs);
    insertText("closedBy", run.closedBy);
    return object;
}

int showHistory(const CliOptions &options, FILE *out)
{
    const Journal journal;
    QString error;
    JournalReading reading;
    const QList<QJsonObject> records = journal.records(&error, &reading);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ulmare-cli: cannot read the journal %s: %s\n",
                     qUtf8Printable(QDir::toNativeSeparators(journal.path())), qUtf8Printable(printableText(error)));
        return ExitCode::Failed;
    }
    if (const QString unread = reading.text(journal.path()); !unread.isEmpty())
        std::fprintf(stderr, "ulmare-cli: %s\n", qUtf8Printable(printableText(unread)));
    QList<JournalRun> runs = journalRuns(records);
    QList<OpenItem> items = openItems(records);
    if (!options.host.isEmpty()) {
        // The address it resolves to, or the name as the window wrote it.
        const QSet<QString> at{modemAddress(options.host), normalizedModemAddress(options.host)};
        runs.removeIf([&](const JournalRun &run) { return !at.contains(normalizedModemAddress(run.host)); });
        items.removeIf([&](const OpenItem &item) { return !at.contains(normalizedModemAddress(item.host)); });
    }
    if (runs.isEmpty() && items.isEmpty()) {
        // On standard error in JSON form: a script reads no runs as no lines.
        const QString where = options.host.isEmpty() ? QString() : QStringLiteral(" at ") + options.host;
        std::fprintf(options.json ? stderr : out, "%sno runs%s in the journal (%s)\n",
                     options.json ? "ulmare-cli: " : "", qUtf8Printable(printableText(where)),
                     qUtf8Printable(QDir::toNativeSeparators(journal.path())));
        return ExitCode::Success;
    }
    auto print = [&](const QString &line) { std::fputs(printableText(line).toUtf8().append('\n').constData(), out); };
    // A line break inside a suggested command's quotes is a part of the word it quotes.
    auto printKeepingLineBreaks = [&](const QString &line) {
        QStringList parts = line.split(QLatin1Char('\n'));
        for (QString &part : parts)
            part = printableText(part);
        std::fputs(parts.join(QLatin1Char('\n')).toUtf8().append('\n').constData(), out);
    };
    // What a modem still waits for comes first, whatever the number of runs after it.
    if (!options.json && !items.isEmpty())
        print(QStringLiteral("%1 modem%2 waiting to be put back:").arg(items.size()).arg(items.size() == 1 ? "" : "s"));
    for (const OpenItem &item : std::as_const(items)) {
        if (options.json) {
            std::fputs(jsonLine(openItemObject(item)).append('\n').constData(), out);
            continue;
        }
        for (const QString &line : openItemLines(item))
            printKeepingLineBreaks(line);
    }
    if (!options.json && !runs.isEmpty())
        print(QStringLiteral("runs, newest first:"));
    for (const JournalRun &run : std::as_const(runs)) {
        if (options.json) {
            std::fputs(jsonLine(historyObject(run)).append('\n').constData(), out);
            continue;
        }
        for (const QString &line : historyLines(run))
            print(line);
    }
    std::fflush(out);
    return ExitCode::Success;
}

int forgetModem(const CliOptions &options, FILE *out)
{
    const Journal journal;
    QString error;
    const QList<OpenItem> items = openItems(journal.records(&error));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ulmare-cli: cannot read the journal %s: %s\n",
                     qUtf8Printable(QDir::toNativeSeparators(journal.path())), qUtf8Printable(printableText(error)));
        return ExitCode::Failed;
    }
    if (!openItemOf(items, options.forget)) {
        std::fprintf(stderr, "ulmare-cli: the journal keeps nothing owed to the modem %s\n", qUtf8Printable(options.forget));
        return ExitCode::Failed;
    }
    QJsonObject record = OpenItemRecords::forgotten(options.forget);
    record.insert(QStringLiteral("run"), Journal::newRunId());
    if (!journal.append(record, &error)) {
        std::fprintf(stderr, "ulmare-cli: %s\n", qUtf8Printable(printableText(error)));
        return ExitCode::Failed;
    }
    std::fprintf(out, "forgotten: %s (its address and configuration are no longer owed to it)\n",
                 qUtf8Printable(options.forget));
    return ExitCode::Success;
}
