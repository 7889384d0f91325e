#include "cli/history.h"

#include "cli/cli_options.h"
#include "cli/event_printer.h"

#include <QDir>
#include <QJsonDocument>

namespace {

QString operationName(int operation)
{
    switch (operation) {
    case 11: return QStringLiteral("backup");
    case 12: return QStringLiteral("restore");
    case 21: return QStringLiteral("patch, keep");
    case 22: return QStringLiteral("patch, default");
    case 31: return QStringLiteral("image, keep");
    case 32: return QStringLiteral("image, default");
    case 41: return QStringLiteral("set MAC address");
    default: return QStringLiteral("operation");
    }
}

QString localTime(const QDateTime &time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QStringLiteral("?");
}

// What a user types to write the address back; the ports only when not the modem's own.
QString setMacCommand(const JournalRun &run)
{
    QString command = QStringLiteral("ulmare-cli --host ") + run.host;
    if (run.ftpPort != 0 && run.ftpPort != 21)
        command += QStringLiteral(" --ftp-port %1").arg(run.ftpPort);
    if (run.telnetPort != 0 && run.telnetPort != 23)
        command += QStringLiteral(" --telnet-port %1").arg(run.telnetPort);
    return command + QStringLiteral(" --set-mac ") + run.addressToPutBack();
}

// The modem at this address, whichever way it was written (127.1, a host name).
QString modemAddress(const QString &host)
{
    try {
        return resolveModemAddress(host);
    } catch (const UserError &) {
        return host; // a name that no longer resolves can still be in the journal
    }
}

} // namespace

QStringList historyLines(const JournalRun &run)
{
    QString line = QStringLiteral("%1  %2 (FTP %3, Telnet %4)  %5 %6  %7")
                       .arg(localTime(run.started), run.host)
                       .arg(run.ftpPort)
                       .arg(run.telnetPort)
                       .arg(run.operation)
                       .arg(QLatin1Char('(') + operationName(run.operation) + QLatin1Char(')'))
                       .arg(run.verdict.isEmpty() ? QStringLiteral("no end recorded (killed or power cut)") : run.verdict);
    if (!run.needsAttention() && run.closedAs.isEmpty())
        return {line};
    const QString address = run.addressToPutBack();
    if (!run.closedAs.isEmpty())
        return {line + QStringLiteral("  %1: %2").arg(run.closedAs, address)};
    return {line + QStringLiteral("  ! the modem should hold %1").arg(address),
            QStringLiteral("    put it back: ") + setMacCommand(run)};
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
    if (run.needsAttention() || !run.closedAs.isEmpty())
        insertText("addressToPutBack", run.addressToPutBack());
    insertText("closedAs", run.closedAs);
    insertText("closedBy", run.closedBy);
    return object;
}

int showHistory(const CliOptions &options, FILE *out)
{
    const Journal journal;
    QString error;
    const QList<QJsonObject> records = journal.records(&error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ulmare-cli: cannot read the journal %s: %s\n",
                     qUtf8Printable(QDir::toNativeSeparators(journal.path())), qUtf8Printable(printableText(error)));
        return ExitCode::Failed;
    }
    QList<JournalRun> runs = journalRuns(records);
    if (!options.host.isEmpty()) {
        const QString address = modemAddress(options.host);
        runs.removeIf([&](const JournalRun &run) { return run.host != address && run.host != options.host; });
    }
    if (runs.isEmpty()) {
        // On standard error in JSON form: a script reads no runs as no lines.
        const QString where = options.host.isEmpty() ? QString() : QStringLiteral(" at ") + options.host;
        std::fprintf(options.json ? stderr : out, "%sno runs%s in the journal (%s)\n",
                     options.json ? "ulmare-cli: " : "", qUtf8Printable(printableText(where)),
                     qUtf8Printable(QDir::toNativeSeparators(journal.path())));
        return ExitCode::Success;
    }
    for (const JournalRun &run : std::as_const(runs)) {
        if (options.json) {
            std::fputs(QJsonDocument(historyObject(run)).toJson(QJsonDocument::Compact).append('\n').constData(), out);
            continue;
        }
        for (const QString &line : historyLines(run))
            std::fputs(printableText(line).toUtf8().append('\n').constData(), out);
    }
    std::fflush(out);
    return ExitCode::Success;
}
