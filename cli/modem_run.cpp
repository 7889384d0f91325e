#include "cli/modem_run.h"

#include "base/user_error.h"
#include "cli/cli_options.h"
#include "cli/event_printer.h"
#include "base/stop_signals.h"
#include "upgrade/upgrader.h"

#include <QDir>
#include <QTimer>

namespace {

// On the run's own thread, once it next handles events: what closing the window does.
void stopRun(Upgrader *run)
{
    QMetaObject::invokeMethod(run, [run] { run->stopRun(); }, Qt::QueuedConnection);
}

class CliRunView : public RunView {
public:
    CliRunView(const RunPlan &plan, EventPrinter &printer, bool bench)
        : plan_(plan), printer_(printer), prefix_(bench ? plan.label : QString())
    {
    }

    bool errorShown = false;
    bool informationShown = false;
    QString lastMessage;

    QString hostText() const override { return plan_.address; }
    QString userText() const override { return plan_.user; }
    QString passwordText() const override { return plan_.password; }
    RadioChoices choices() const override { return plan_.choices; }

    // A status that differs from the last one shown only in its numbers (a
    // transfer's byte counts) is held back: the first and the last of such a
    // series are printed, the ones between only move the live bar.
    void setStatus(const QString &text) override
    {
        const QString kind = shapeOf(text);
        if (kind == lastKind_) {
            held_ = text;
            printer_.transient(prefix_, text);
            return;
        }
        flushHeld();
        printer_.status(prefix_, text);
        lastKind_ = kind;
        lastText_ = text;
    }

    void showProgress(int position, int maximum) override
    {
        const int percent = maximum > 0 ? int(qint64(position) * 100 / maximum) : 0;
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
        if (printer_.style() == EventPrinter::Style::Lines) {
            // Plain lines at each tenth; the bar's return to 0 after the
            // closing message says nothing new.
            if (percent / 10 == lastDecade_ || closed_)
                return;
            lastDecade_ = percent / 10;
        }
        printer_.progress(prefix_, percent, position, maximum);
    }

    void showBarText(const QString &text) override { printer_.barLabel(prefix_, text); }

    void setStartEnabled(bool) override {}
    void focusStart() override {}

    bool messageDialog(DialogType type, const QString &text) override
    {
        flushHeld();
        const bool error = type == DialogType::Error;
        printer_.message(prefix_, error, text);
        (error ? errorShown : informationShown) = true;
        lastMessage = text;
        closed_ = true;
        return true;
    }

    std::optional<QString> chooseSaveFile() override { return plan_.file; }
    std::optional<QString> chooseOpenFile() override { return plan_.file; }
    QString workingDirectory() const override { return plan_.workingDirectory; }
    QString savedFilesDirectory() const override { return plan_.savedDirectory; }

    void showError(const QString &message) override
    {
        flushHeld();
        const QString text = errorDisplayText(message);
        printer_.message(prefix_, true, text);
        errorShown = true;
        lastMessage = text;
        closed_ = true;
    }

    void finish() { flushHeld(); }

private:
    // The text with each run of digits as one "#". Called for every block of
    // a transfer, so kept to a plain loop.
    static QString shapeOf(const QString &text)
    {
        QString shape;
        shape.reserve(text.size());
        bool inDigits = false;
        for (const QChar c : text) {
            const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
            if (!digit)
                shape += c;
            else if (!inDigits)
                shape += QLatin1Char('#');
            inDigits = digit;
        }
        return shape;
    }

    void flushHeld()
    {
        if (held_.isEmpty())
            return;
        if (held_ != lastText_)
            printer_.status(prefix_, held_);
        lastText_ = held_;
        held_.clear();
    }

    const RunPlan &plan_;
    EventPrinter &printer_;
    QString prefix_;
    QString lastKind_;
    QString lastText_;
    QString held_;
    int lastPercent_ = -1;
    int lastDecade_ = -1;
    bool closed_ = false;
};

} // namespace

void RunStop::request(int signalNumber)
{
    QMutexLocker lock(&mutex_);
    if (signal_ != 0)
        return;
    signal_ = signalNumber;
    for (Upgrader *run : std::as_const(runs_))
        stopRun(run);
}

void RunStop::attach(Upgrader *run)
{
    QMutexLocker lock(&mutex_);
    runs_.append(run);
    if (signal_ != 0)
        stopRun(run);
}

void RunStop::detach(Upgrader *run)
{
    QMutexLocker lock(&mutex_);
    runs_.removeOne(run);
}

RunResult stoppedResult(const QString &label, Operation operation, int signalNumber, bool written,
                        const QString &savedConfiguration)
{
    RunResult result;
    result.label = label;
    result.operation = operation;
    result.exitCode = ExitCode::StoppedBase + signalNumber;
    result.message = StopSignals::name(signalNumber) + QStringLiteral(" received: ")
        + (written ? QStringLiteral("the modem was written to") : QStringLiteral("nothing was written to the modem"));
    if (!savedConfiguration.isEmpty())
        result.message += QStringLiteral("; the configuration saved before the upgrade is in ")
            + QDir::toNativeSeparators(savedConfiguration);
    return result;
}

QString outcomeName(int exitCode)
{
    if (exitCode > ExitCode::StoppedBase)
        return QStringLiteral("stopped");
    switch (exitCode) {
    case ExitCode::Success: return QStringLiteral("success");
    case ExitCode::Usage: return QStringLiteral("usage-error");
    case ExitCode::MissingFile: return QStringLiteral("missing-file");
    case ExitCode::NotWritten: return QStringLiteral("failed-before-write");
    case ExitCode::FailedAfterWrite: return QStringLiteral("failed-after-write");
    case ExitCode::TimedOut: return QStringLiteral("timed-out");
    default: return QStringLiteral("failed");
    }
}

RunResult runModem(const RunPlan &plan, EventPrinter &printer, bool bench, RunStop &stop)
{
    CliRunView view(plan, printer, bench);
    {
        Upgrader upgrader(view);
        upgrader.timing().setScale(plan.timeScale);
        if (plan.ftpPort)
            upgrader.setFtpPort(*plan.ftpPort);
        if (plan.telnetPort)
            upgrader.setTelnetPort(*plan.telnetPort);
        // A modem that stops answering would hold the run forever: at the limit it
        // ends as closing the window ends it, the transfer first, then the run.
        bool timedOut = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &upgrader, [&] {
            if (view.errorShown || view.informationShown)
                return; // the closing message is out: the run is ending anyway
            timedOut = true;
            upgrader.stopRun();
        });
        if (plan.timeoutSeconds > 0)
            limit.start(plan.timeoutSeconds * 1000);
        stop.attach(&upgrader);
        upgrader.Button_STARTClick();
        stop.detach(&upgrader);
        limit.stop();
        view.finish();
        const bool written = upgrader.modemWritten();

        // Stopped before its closing message: say what the modem was left with.
        if (!timedOut && stop.requested() && !view.errorShown && !view.informationShown)
            return stoppedResult(plan.label, upgrader.OperationMode(), stop.signalNumber(), written,
                                 upgrader.savedConfiguration());

        RunResult result;
        result.label = plan.label;
        result.operation = upgrader.OperationMode();
        result.message = view.lastMessage;
        result.mac = upgrader.macAddress();
        if (timedOut) {
            result.exitCode = ExitCode::TimedOut;
            result.message = QStringLiteral("no end within the time limit of %1 s").arg(plan.timeoutSeconds)
                             + (written ? QStringLiteral(", after the modem was written to") : QString());
        } else if (view.errorShown)
            result.exitCode = written ? ExitCode::FailedAfterWrite : ExitCode::NotWritten;
        else if (view.informationShown)
            result.exitCode = ExitCode::Success;
        else
            result.exitCode = ExitCode::Failed;
        // A full image that failed after the write has saved the modem's
        // configuration first; in a bench each modem's copy is in its own folder.
        const bool imageKeepingConfiguration = result.operation == Operation::ImageKeepConfiguration
            || result.operation == Operation::ImagePutBackConfiguration;
        if (bench && imageKeepingConfiguration && result.exitCode == ExitCode::FailedAfterWrite) {
            const QString saved = upgrader.savedConfiguration();
            if (!saved.isEmpty())
                result.savedConfiguration = QDir::toNativeSeparators(
                    QStringLiteral("./") + QDir(plan.workingDirectory).relativeFilePath(saved));
        }
        return result;
    }
}
