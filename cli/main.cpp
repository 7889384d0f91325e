// ulmare-cli: the six operations of the upgrade utility from a terminal, for
// one modem or a bench of them, through the same engine as the window.

#include "base/native_path.h"
#include "base/stop_signals.h"
#include "cli/cli_options.h"
#include "cli/event_printer.h"
#include "cli/help_text.h"
#include "cli/history.h"
#include "cli/modem_run.h"
#include "cli/plans.h"
#include "cli/terminal.h"

#include <ulmare_version.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

bool stdoutIsTerminal()
{
    return isTerminal(Stream::Output);
}

class RunThread : public QThread {
public:
    RunThread(RunPlan plan, EventPrinter &printer, RunStop &stop)
        : plan_(std::move(plan)), printer_(printer), stop_(stop)
    {
    }
    const RunPlan &plan() const { return plan_; }
    ModemOutcome result;
    bool started = false;

protected:
    // The thread's own dispatcher serves this run's sockets and waits alone.
    void run() override { result = runModem(plan_, printer_, true, stop_); }

private:
    RunPlan plan_;
    EventPrinter &printer_;
    RunStop &stop_;
};

QJsonObject resultFields(const ModemOutcome &o)
{
    const RunResult &run = o.run;
    // "operation" is the one asked: a full image stays 31 while its configuration goes back.
    QJsonObject fields{{QStringLiteral("outcome"), outcomeName(o.exitCode)},
                       {QStringLiteral("exitCode"), o.exitCode},
                       {QStringLiteral("operation"), static_cast<int>(run.operation)},
                       {QStringLiteral("message"), o.message}};
    auto insertText = [&](const char *name, const QString &value) {
        if (!value.isEmpty())
            fields.insert(QLatin1String(name), value);
    };
    insertText("runId", run.runId);
    // A fleet's records want the address that identifies the device.
    insertText("mac", run.originalMac);
    insertText("requestedMac", run.requestedMac);
    insertText("readBackMac", run.readBackMac);
    insertText("savedConfiguration", o.savedConfiguration);
    if (run.started.isValid() || run.written())
        fields.insert(QStringLiteral("modemState"), modemStateName(run.modemState));
    if (!run.files.isEmpty()) {
        QJsonArray files;
        for (const SentFile &file : run.files)
            files.append(QJsonObject{{QStringLiteral("name"), file.remoteName},
                                     {QStringLiteral("path"), file.localPath},
                                     {QStringLiteral("size"), file.size},
                                     {QStringLiteral("sha256"), file.sha256}});
        fields.insert(QStringLiteral("files"), files);
    }
    return fields;
}

// The outcome, exit code and message of a run on one line; one left unfinished
// after a write also names what to put back.
QString outcomeText(const ModemOutcome &o)
{
    QString flat = o.message;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString text = QStringLiteral("%1 (exit %2)").arg(outcomeName(o.exitCode)).arg(o.exitCode);
    if (!flat.isEmpty())
        text += QStringLiteral(": ") + flat.simplified();
    QStringList toPutBack;
    if (o.leftUnfinished()) {
        if (o.run.operation == Operation::SetMacAddress && !o.run.requestedMac.isEmpty())
            toPutBack << QStringLiteral("MAC address to write: ") + o.run.requestedMac;
        else if (!o.run.originalMac.isEmpty())
            toPutBack << QStringLiteral("original MAC address: ") + o.run.originalMac;
    }
    if (!o.savedConfiguration.isEmpty())
        toPutBack << QStringLiteral("saved configuration: ") + o.savedConfiguration;
    if (!toPutBack.isEmpty())
        text += QStringLiteral(" (") + toPutBack.join(QStringLiteral("; ")) + QLatin1Char(')');
    return text;
}

QString resultLine(const ModemOutcome &o)
{
    return QStringLiteral("result: ") + outcomeText(o);
}

// A modem's line of the closing table.
BenchRow benchRow(const ModemOutcome &o)
{
    BenchRow row;
    row.label = o.label;
    row.outcome = outcomeName(o.exitCode);
    row.success = o.exitCode == ExitCode::Success;
    // A run that stopped before writing (or only read) found what the modem holds now.
    const bool readOnly = o.run.verdict == Verdict::IdentityConflict || o.run.operation == Operation::None;
    row.mac = readOnly ? QString() : o.run.originalMac;
    row.macNow = readOnly ? o.run.originalMac : o.run.readBackMac;
    if (o.run.started.isValid() && o.run.ended.isValid())
        row.seconds = QString::number(o.run.started.msecsTo(o.run.ended) / 1000.0, 'f', 1);
    // Each modem's copy is in its own folder under the current one.
    if (!o.run.savedConfiguration.isEmpty())
        row.savedConfiguration = QDir::toNativeSeparators(QStringLiteral("./") + QDir::current().relativeFilePath(o.run.savedConfiguration));
    row.result = o.label + QStringLiteral(": ") + resultLine(o);
    return row;
}

int runBench(const QList<RunPlan> &plans, int parallel, EventPrinter &printer, RunStop &stop)
{
    QList<RunThread *> threads;
    QStringList labels;
    for (const RunPlan &plan : plans) {
        threads << new RunThread(plan, printer, stop);
        labels << plan.label;
    }
    printer.benchStarts(labels);
    QEventLoop loop;
    qsizetype next = 0;
    int running = 0;
    QElapsedTimer clock;
    clock.start();
    std::function<void()> startMore = [&] {
        while (running < parallel && next < threads.size() && !stop.requested()) {
            RunThread *thread = threads.at(next++);
            QObject::connect(thread, &QThread::finished, &loop, [&, thread] {
                --running;
                printer.result(thread->result.label, resultFields(thread->result), resultLine(thread->result));
                startMore();
                if (running == 0 && (next == threads.size() || stop.requested()))
                    loop.quit();
            });
            ++running;
            thread->started = true;
            thread->start();
        }
    };
    startMore();
    if (running > 0)
        loop.exec();
    // Modems a stop kept from starting were never touched.
    for (RunThread *thread : std::as_const(threads)) {
        if (!thread->started) {
            thread->result = notStarted(thread->plan().label, thread->plan().operation, stop.signalNumber());
            printer.result(thread->result.label, resultFields(thread->result), resultLine(thread->result));
        }
    }

    QList<ModemOutcome> outcomes;
    int failed = 0;
    QJsonArray failedHosts;
    const bool lines = printer.style() == EventPrinter::Style::Lines;
    QList<BenchRow> rows;
    // A heading for people; the JSON form has its one summary event below.
    if (lines)
        printer.summary({}, QStringLiteral("summary:"));
    for (RunThread *thread : threads) {
        const ModemOutcome &r = thread->result;
        outcomes << r;
        if (r.exitCode != ExitCode::Success) {
            ++failed;
            failedHosts.append(r.label);
        }
        if (lines)
            printer.summary({}, QStringLiteral("  %1: %2").arg(r.label, outcomeText(r)));
        rows << benchRow(r);
        thread->wait();
        delete thread;
    }
    const QString text = QStringLiteral("%1 of %2 modems succeeded in %3 s")
                             .arg(threads.size() - failed).arg(threads.size())
                             .arg(clock.elapsed() / 1000.0, 0, 'f', 1);
    if (printer.style() == EventPrinter::Style::Table)
        printer.benchEnds(rows, text);
    printer.summary({{QStringLiteral("modems"), int(threads.size())},
                     {QStringLiteral("failed"), failedHosts},
                     {QStringLiteral("seconds"), clock.elapsed() / 1000.0},
                     {QStringLiteral("exitCode"), benchExitCode(outcomes)}},
                    text);
    return benchExitCode(outcomes);
}

// printer: the JSON form's, when the command line asked for it; null otherwise.
int usageFailure(const QString &text, int code, EventPrinter *printer)
{
    for (const QString &line : text.split(QLatin1Char('\n')))
        std::fprintf(stderr, "ulmare-cli: %s\n", qUtf8Printable(printableText(line)));
    if (printer) {
        ModemOutcome r;
        r.exitCode = code;
        r.message = text;
        printer->result(QString(), resultFields(r), resultLine(r));
    }
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    prepareTerminal();
    // File names stay the bytes the user gave, UTF-8 or not.
    const QStringList arguments = nativeArguments(argc, argv);
    EventPrinter jsonPrinter(stdout, EventPrinter::Style::Json, false);

    CliOptions options;
    QList<RunPlan> plans;
    try {
        options = parseCommandLine(arguments);
        if (options.help) {
            std::fputs(qUtf8Printable(helpText()), stdout);
            return ExitCode::Success;
        }
        if (options.version) {
            std::printf("ulmare-cli %s\n", BuildVersion::Version);
            return ExitCode::Success;
        }
        if (options.history)
            return showHistory(options, stdout);
        if (!options.forget.isEmpty())
            return forgetModem(options, stdout);
        plans = buildPlans(options);
    } catch (const CommandLineError &error) {
        return usageFailure(error.text(), ExitCode::of(error.kind()), error.json() ? &jsonPrinter : nullptr);
    } catch (const UserError &error) {
        return usageFailure(error.text(), ExitCode::of(error.kind()), options.json ? &jsonPrinter : nullptr);
    }

    const bool bench = !options.hostsFile.isEmpty();
    const EventPrinter::Style style = options.json ? EventPrinter::Style::Json
                                      : stdoutIsTerminal() ? EventPrinter::Style::LiveBar
                                                           : EventPrinter::Style::Lines;
    EventPrinter printer(stdout, style, bench);
    // From here on Ctrl-C, SIGTERM and SIGHUP stop the runs as closing the
    // window would, and the result says what each modem was left with.
    RunStop stop(bench);
    StopSignals stopSignals(bench ? StopSignals::Requests::Two : StopSignals::Requests::One);
    QObject::connect(&stopSignals, &StopSignals::received, &stopSignals, [&stop, bench](int signalNumber) {
        const bool first = !stop.requested();
        stop.request(signalNumber);
        if (bench && first)
            std::fprintf(stderr,
                         "ulmare-cli: %s received: no further modem starts, the modems not yet written to stop; "
                         "%d modem(s) already written to finish their steps (another %s stops them at once)\n",
                         qUtf8Printable(StopSignals::name(signalNumber)), stop.finishing(),
                         qUtf8Printable(StopSignals::name(signalNumber)));
    });
    if (bench)
        return runBench(plans, options.parallel, printer, stop);

    const ModemOutcome result = runModem(plans.constFirst(), printer, false, stop);
    printer.result(QString(), resultFields(result), resultLine(result));
    return result.exitCode;
}
