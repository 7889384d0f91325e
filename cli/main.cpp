// ulmare-cli: the six operations of the upgrade utility from a terminal, for
// one modem or a bench of them, through the same engine as the window.

#include "settings/ini_file_name.h"
#include "settings/remembered_login.h"
#include "base/stop_signals.h"
#include "cli/cli_options.h"
#include "cli/event_printer.h"
#include "cli/modem_run.h"
#include "cli/password_prompt.h"
#include "upgrade/file_names.h"

#include <build_settings.h>
#include <ulmare_version.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The window's settings and password entry are found through its program name,
// whatever this program is called.
#ifdef Q_OS_WIN
const QString WindowProgram = QStringLiteral("ulmare-upgrade.exe");
#else
const QString WindowProgram = QStringLiteral("ulmare-upgrade");
#endif

bool stdoutIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDOUT_FILENO) == 1;
#else
    return false;
#endif
}

struct Login {
    QString user;
    QString password;
};

// User and password as the window would fill them in, unless given here.
Login loginFor(const CliOptions &options)
{
    const RememberedLogin remembered(settingsFilePath(deriveIniFileName(WindowProgram)));
    Login login;
    login.user = options.user.value_or(remembered.userName());

    if (options.passwordStdin) {
        std::string line;
        if (!readPasswordLine(line))
            throw UsageError(QStringLiteral("--password-stdin: nothing on standard input"));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        login.password = QString::fromStdString(line);
        return login;
    }
    if (qEnvironmentVariableIsSet("ULMARE_PASSWORD")) {
        login.password = qEnvironmentVariable("ULMARE_PASSWORD");
        return login;
    }
    const PasswordStore::Result stored = remembered.password();
    if (stored.status == PasswordStore::Status::Unavailable)
        std::fprintf(stderr, "ulmare-cli: no secret store available (%s); using the window's fallback password\n",
                     qUtf8Printable(printableText(stored.errorText)));
    login.password = stored.password;
    return login;
}

// Waits of the engine times this factor: for simulators and tests only.
double timeScale()
{
    if (!qEnvironmentVariableIsSet("ULMARE_TIME_SCALE"))
        return 1.0;
    bool ok = false;
    const double scale = qEnvironmentVariable("ULMARE_TIME_SCALE").toDouble(&ok);
    if (!ok || scale <= 0 || scale > 10)
        throw UsageError(QStringLiteral("ULMARE_TIME_SCALE must be a number above 0 and at most 10"));
    return scale;
}

class MissingFile : public std::runtime_error {
public:
    explicit MissingFile(const QString &text) : std::runtime_error(text.toStdString()), text_(text) {}
    QString text_;
};

// The local files the operation needs, checked before anything is sent.
void checkLocalFiles(const CliOptions &options, const QString &firmwareFolder, const QString &file)
{
    auto need = [&](const QString &name) {
        if (findLocalFile(firmwareFolder, name).isEmpty())
            throw MissingFile(QStringLiteral("missing file: %1 in %2").arg(name, QDir::toNativeSeparators(firmwareFolder)));
    };
    if (options.firmware == Firmware::Patch)
        need(FileNames::Patch);
    if (options.firmware == Firmware::Image)
        need(FileNames::Image);
    if (options.config == Config::Restore && !QFileInfo(file).isFile())
        throw MissingFile(QStringLiteral("missing file: %1").arg(QDir::toNativeSeparators(file)));
    if (options.config == Config::Backup && !QFileInfo(QFileInfo(file).absolutePath()).isDir())
        throw MissingFile(QStringLiteral("missing folder for %1").arg(QDir::toNativeSeparators(file)));
}

class RunThread : public QThread {
public:
    RunThread(RunPlan plan, EventPrinter &printer, RunStop &stop)
        : plan_(std::move(plan)), printer_(printer), stop_(stop)
    {
    }
    const RunPlan &plan() const { return plan_; }
    RunResult result;
    bool started = false;

protected:
    // The thread's own dispatcher serves this run's sockets and waits alone.
    void run() override { result = runModem(plan_, printer_, true, stop_); }

private:
    RunPlan plan_;
    EventPrinter &printer_;
    RunStop &stop_;
};

QJsonObject resultFields(const RunResult &r)
{
    QJsonObject fields{{QStringLiteral("outcome"), outcomeName(r.exitCode)},
                       {QStringLiteral("exitCode"), r.exitCode},
                       {QStringLiteral("operation"), r.operation},
                       {QStringLiteral("message"), r.message}};
    if (!r.savedConfiguration.isEmpty())
        fields.insert(QStringLiteral("savedConfiguration"), r.savedConfiguration);
    // A fleet's records want the address that identifies the device.
    if (!r.mac.isEmpty())
        fields.insert(QStringLiteral("mac"), r.mac);
    return fields;
}

QString resultLine(const RunResult &r)
{
    QString flat = r.message;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString text = QStringLiteral("result: %1 (exit %2)").arg(outcomeName(r.exitCode)).arg(r.exitCode);
    if (!flat.isEmpty())
        text += QStringLiteral(": ") + flat.simplified();
    if (!r.savedConfiguration.isEmpty())
        text += QStringLiteral(" (saved configuration: %1)").arg(r.savedConfiguration);
    return text;
}

int runBench(const QList<RunPlan> &plans, int parallel, EventPrinter &printer, RunStop &stop)
{
    QList<RunThread *> threads;
    for (const RunPlan &plan : plans)
        threads << new RunThread(plan, printer, stop);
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
            thread->result = stoppedResult(thread->plan().label, 0, stop.signalNumber(), false, QString());
            printer.result(thread->result.label, resultFields(thread->result), resultLine(thread->result));
        }
    }

    int worst = ExitCode::Success;
    int failed = 0;
    QJsonArray failedHosts;
    // A heading for people; the JSON form has its one summary event below.
    if (printer.style() != EventPrinter::Style::Json)
        printer.summary({}, QStringLiteral("summary:"));
    for (RunThread *thread : threads) {
        const RunResult &r = thread->result;
        worst = std::max(worst, r.exitCode);
        if (r.exitCode != ExitCode::Success) {
            ++failed;
            failedHosts.append(r.label);
        }
        if (printer.style() != EventPrinter::Style::Json)
            printer.summary({}, QStringLiteral("  %1: %2").arg(r.label, resultLine(r).mid(8)));
        thread->wait();
        delete thread;
    }
    const QString text = QStringLiteral("%1 of %2 modems succeeded in %3 s")
                             .arg(threads.size() - failed).arg(threads.size())
                             .arg(clock.elapsed() / 1000.0, 0, 'f', 1);
    printer.summary({{QStringLiteral("modems"), int(threads.size())},
                     {QStringLiteral("failed"), failedHosts},
                     {QStringLiteral("seconds"), clock.elapsed() / 1000.0},
                     {QStringLiteral("exitCode"), worst}},
                    text);
    return worst;
}

int usageFailure(const QString &text, int code, bool json, EventPrinter *printer)
{
    for (const QString &line : text.split(QLatin1Char('\n')))
        std::fprintf(stderr, "ulmare-cli: %s\n", qUtf8Printable(printableText(line)));
    if (json && printer) {
        RunResult r;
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
    const QStringList arguments = QCoreApplication::arguments();
    const bool json = arguments.contains(QStringLiteral("--json"));
    EventPrinter jsonPrinter(stdout, EventPrinter::Style::Json, false);
    EventPrinter *const failurePrinter = json ? &jsonPrinter : nullptr;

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
        const QList<HostsFileEntry> hosts = options.hostsFile.isEmpty()
            ? QList<HostsFileEntry>{{options.host, resolveModemAddress(options.host), 0}}
            : readHostsFile(options.hostsFile);
        const double scale = timeScale();
        // Everything that can be refused is refused before anything is sent.
        for (const HostsFileEntry &entry : hosts) {
            const QString &host = entry.host;
            RunPlan plan;
            plan.label = host;
            plan.address = entry.address;
            plan.choices = options.choices();
            plan.timeoutSeconds = options.timeoutSeconds;
            plan.ftpPort = options.ftpPort;
            plan.telnetPort = options.telnetPort;
            plan.timeScale = scale;
            plan.workingDirectory = QDir::currentPath();
            // One modem keeps its files here, like the window; a bench gives
            // each modem a folder of its own and shares the firmware files.
            plan.savedDirectory = options.hostsFile.isEmpty() ? QDir::currentPath()
                                                              : QDir::current().absoluteFilePath(host);
            if (options.config == Config::Backup || options.config == Config::Restore)
                plan.file = QDir(plan.savedDirectory).absoluteFilePath(options.file);
            plans << plan;
        }
        const Login login = loginFor(options);
        for (RunPlan &plan : plans) {
            plan.user = login.user;
            plan.password = login.password;
        }
        // The folders a bench writes to exist before its runs start.
        if (!options.hostsFile.isEmpty()
            && (options.config == Config::Backup || options.firmware == Firmware::Image)) {
            for (const RunPlan &plan : plans) {
                if (!QDir().mkpath(plan.savedDirectory))
                    throw MissingFile(QStringLiteral("cannot create folder %1").arg(plan.savedDirectory));
            }
        }
        for (const RunPlan &plan : plans)
            checkLocalFiles(options, plan.workingDirectory, plan.file);
    } catch (const UsageError &error) {
        return usageFailure(error.text(), ExitCode::Usage, json, failurePrinter);
    } catch (const MissingFile &error) {
        return usageFailure(error.text_, ExitCode::MissingFile, json, failurePrinter);
    }

    const bool bench = !options.hostsFile.isEmpty();
    const EventPrinter::Style style = options.json ? EventPrinter::Style::Json
                                      : stdoutIsTerminal() ? EventPrinter::Style::LiveBar
                                                           : EventPrinter::Style::Lines;
    EventPrinter printer(stdout, style, bench);
    // From here on Ctrl-C, SIGTERM and SIGHUP stop the runs as closing the
    // window would, and the result says what each modem was left with.
    RunStop stop;
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &stopSignals,
                     [&stop](int signalNumber) { stop.request(signalNumber); });
    if (bench)
        return runBench(plans, options.parallel, printer, stop);

    const RunResult result = runModem(plans.constFirst(), printer, false, stop);
    printer.result(QString(), resultFields(result), resultLine(result));
    return result.exitCode;
}
