#include "cli/modem_run.h"

#include "cli/cli_options.h"
#include "cli/event_printer.h"
#include "cli/password_prompt.h"
#include "cli/terminal.h"
#include "base/stop_signals.h"
#include "upgrade/upgrader.h"

#include <QDir>
#include <QRegularExpression>
#include <QTimer>
#include <optional>
#include <string>

namespace {

// A yes-or-no question on the terminal, when there is one to ask on.
bool askOnTerminal(const QString &question)
{
    if (!isTerminal(Stream::Input) || !isTerminal(Stream::Error))
        return false;
    std::fputs(qUtf8Printable(question), stderr);
    std::fflush(stderr);
    std::string answer;
    const bool answered = readBoundedLine(answer, 64);
    const QString reply = QString::fromLocal8Bit(answer).trimmed().toLower();
    return answered && (reply == QLatin1String("y") || reply == QLatin1String("yes"));
}

// A word of a command line as a POSIX shell reads it back.
QString shellWord(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// This modem's part of a command line, as the user would type it again.
QString commandFor(const RunPlan &plan)
{
    QString command = QStringLiteral("ulmare-cli --host ") + shellWord(plan.label);
    if (plan.ftpPort)
        command += QStringLiteral(" --ftp-port %1").arg(*plan.ftpPort);
    if (plan.telnetPort)
        command += QStringLiteral(" --telnet-port %1").arg(*plan.telnetPort);
    return command;
}

// The options that choose an operation again.
QString operationOptions(Operation operation)
{
    const std::optional<RadioChoices> choices = factsOf(operation).choices;
    if (!choices || choices->firmware == FirmwareChoice::None)
        return QString();
    return QStringLiteral("--firmware %1 --config %2")
        .arg(choices->firmware == FirmwareChoice::Patch ? QStringLiteral("patch") : QStringLiteral("image"),
             choices->configuration == ConfigurationChoice::Keep ? QStringLiteral("keep") : QStringLiteral("default"));
}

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

    // The closing message is out: the run is ending anyway.
    bool closed() const { return closed_; }
    // The question a full image asked, when it found the modem not the one an unfinished run left.
    const std::optional<IdentityConflict> &conflict() const { return conflict_; }

    QString hostText() const override { return plan_.address; }
    QString userText() const override { return plan_.user; }
    QString passwordText() const override { return plan_.password; }
    RadioChoices choices() const override { return plan_.choices; }

    // A status said again is not printed again.
    void setStatus(const QString &text) override
    {
        flushHeld();
        transfer_.reset();
        if (text == lastText_)
            return;
        printer_.status(prefix_, text);
        lastText_ = text;
    }

    // Of a transfer's byte counts the first and the last are printed; the
    // ones between only redraw the live bar or a bench's live table.
    void showTransfer(const TransferStep &step, const QString &text) override
    {
        if (transfer_ == step.direction) {
            held_ = text;
            printer_.transient(prefix_, text);
            return;
        }
        flushHeld();
        printer_.status(prefix_, text);
        transfer_ = step.direction;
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
        printer_.message(prefix_, type == DialogType::Error, text);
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
        printer_.message(prefix_, true, message);
        closed_ = true;
    }

    // The put-back takes the one modem waiting here; with several it cannot
    // tell which, and writes nothing.
    IdentityChoice identityConflict(IdentityConflict &conflict) override
    {
        conflict_ = conflict;
        if (plan_.putBack) {
            if (conflict.candidates.size() == 1)
                return IdentityChoice::PutBackFirst;
            return chooseOnTerminal(conflict) ? IdentityChoice::PutBackFirst : IdentityChoice::Cancel;
        }
        return plan_.anotherModem ? IdentityChoice::AnotherModem : IdentityChoice::Cancel;
    }

    // A failure names the command that does it, never a control of the window.
    QString remedyText(Remedy remedy, const QString &argument) const override
    {
        switch (remedy) {
        case Remedy::RestoreConfiguration:
            return QLatin1Char('"') + commandFor(plan_) + QStringLiteral(" --firmware no --config restore ")
                + shellWord(argument) + QLatin1Char('"');
        case Remedy::RepeatOperation: {
            const QString options = operationOptions(plan_.operation);
            return options.isEmpty() ? QString() : commandFor(plan_) + QLatin1Char(' ') + options;
        }
        case Remedy::SetMacAddress:
            return commandFor(plan_) + QStringLiteral(" --set-mac ") + argument;
        }
        return QString();
    }

    // Asked before the run (or allowed by --unknown-config); a file that has
    // changed into an unknown one since then is not sent.
    bool confirmUnknownConfiguration(const RestoreSource &file) override
    {
        if (plan_.unknownConfiguration)
            return true;
        flushHeld();
        printer_.message(prefix_, true,
                         QStringLiteral("%1 is not a configuration this program saved from a modem; nothing was sent")
                             .arg(QDir::toNativeSeparators(file.path)));
        return false;
    }

    // Shown before the upload, never asked: the command line was the ask.
    bool confirmFirmware(const FirmwareFile &file) override
    {
        flushHeld();
        printer_.firmware(prefix_, file);
        return true;
    }

    // --set-mac is the explicit ask for an address owed here; over any other,
    // the address the modem holds may be its own: asked on a terminal, else
    // only with --overwrite-mac.
    bool confirmSetMacAddress(const QString &current, const QString &toWrite, bool owed) override
    {
        if (owed || plan_.overwriteMac)
            return true;
        flushHeld();
        const QString what = QStringLiteral("the modem at %1 holds %2, and %3 is not the original address of a modem "
                                            "the journal keeps waiting there: %2 may be this modem's own")
                                 .arg(plan_.label, current, toWrite);
        if (askOnTerminal(what + QStringLiteral(".\nWrite %1 in its place? [y/N] ").arg(toWrite)))
            return true;
        printer_.message(prefix_, true, what + QStringLiteral("; nothing was written (to write it anyway, add --overwrite-mac)"));
        closed_ = true;
        return false;
    }

    void finish() { flushHeld(); }

    // Several modems wait at this address: the technician says which one this
    // is (its label shows its address), on a terminal only.
    bool chooseOnTerminal(IdentityConflict &conflict)
    {
        if (!isTerminal(Stream::Input) || !isTerminal(Stream::Error))
            return false;
        flushHeld();
        std::fprintf(stderr, "The modem at %s reports %s. Modems waiting here:\n", qUtf8Printable(plan_.label),
                     qUtf8Printable(conflict.readNow));
        for (qsizetype i = 0; i < conflict.candidates.size(); ++i)
            std::fprintf(stderr, "  %lld. %s\n", static_cast<long long>(i + 1), qUtf8Printable(conflict.candidates.at(i).mac));
        std::fputs("Which one is it? [number, or Enter for none] ", stderr);
        std::fflush(stderr);
        std::string answer;
        if (!readBoundedLine(answer, 16))
            return false;
        bool ok = false;
        const int chosen = QString::fromLocal8Bit(answer).trimmed().toInt(&ok);
        if (!ok || chosen < 1 || chosen > conflict.candidates.size())
            return false;
        conflict.chosen = chosen - 1;
        return true;
    }

private:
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
    std::optional<TransferStep::Direction> transfer_;
    QString lastText_;
    QString held_;
    int lastPercent_ = -1;
    int lastDecade_ = -1;
    bool closed_ = false;
    std::optional<IdentityConflict> conflict_;
};

// Who ended a run that the engine reports as stopped.
struct StopCause {
    bool timeLimit = false;
    int signalNumber = 0;
};

int exitCodeOf(Verdict verdict, const StopCause &cause)
{
    switch (verdict) {
    case Verdict::Success: return ExitCode::Success;
    case Verdict::FailedBeforeWrite: return ExitCode::NotWritten;
    case Verdict::FailedAfterWrite: return ExitCode::FailedAfterWrite;
    case Verdict::IdentityConflict: return ExitCode::IdentityConflict;
    case Verdict::Stopped:
        if (cause.timeLimit)
            return ExitCode::TimedOut;
        return cause.signalNumber != 0 ? ExitCode::StoppedBase + cause.signalNumber : ExitCode::Failed;
    case Verdict::NothingToDo: return ExitCode::Failed;
    }
    return ExitCode::Failed;
}

QString stoppedText(int signalNumber, bool written)
{
    return StopSignals::name(signalNumber) + QStringLiteral(" received: ")
        + (written ? QStringLiteral("the modem was written to") : QStringLiteral("nothing was written to the modem"));
}

// The command that writes the address back to this modem, as the user would type it.
QString setMacCommand(const RunPlan &plan, const QString &mac)
{
    return commandFor(plan) + QStringLiteral(" --set-mac ") + mac;
}

QString conflictText(const RunPlan &plan, const RunResult &run, const std::optional<IdentityConflict> &asked)
{
    if (asked && !asked->candidates.isEmpty()) {
        QStringList waiting;
        for (const OpenItem &item : asked->candidates)
            waiting << item.mac + (item.leftOn.isEmpty() ? QString() : QStringLiteral(" (left holding %1)").arg(item.leftOn))
                    + QStringLiteral(" since ") + item.since.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                    + (item.configuration ? QStringLiteral(", configuration kept in ") + item.savedConfiguration : QString());
        if (asked->ownConfiguration)
            return QStringLiteral("the modem at %1 reports %2, whose configuration saved before a full image is still "
                                  "owed to it (%3); nothing was written. Put it back first: %4 --put-back; or run "
                                  "again with --another-modem to go on (the saved one stays kept)")
                .arg(plan.label, asked->readNow, waiting.join(QStringLiteral("; ")), commandFor(plan));
        return QStringLiteral("the modem at %1 reports the MAC address %2, which is none of the modems the journal "
                              "keeps waiting at this address: %3; nothing was written. If it is one of them, put it "
                              "back first: %4 --put-back%5; if it is another modem, run again with --another-modem")
            .arg(plan.label, asked->readNow, waiting.join(QStringLiteral("; ")), commandFor(plan),
                 asked->candidates.size() > 1 ? QStringLiteral(" (on a terminal, which one is asked)") : QString());
    }
    // Asked of nobody: the engine's own text says it.
    return run.message;
}

ModemOutcome outcomeOf(const RunPlan &plan, const RunResult &run, const StopCause &cause, bool bench,
                       const CliRunView &view)
{
    ModemOutcome outcome;
    outcome.label = plan.label;
    outcome.run = run;
    if (outcome.run.operation == Operation::None)
        outcome.run.operation = plan.operation;
    outcome.exitCode = exitCodeOf(run.verdict, cause);
    // The result line repeats the message as it was shown, each file's SHA-256 whole.
    outcome.message = run.messageWithWholeDigests.isEmpty() ? run.message : run.messageWithWholeDigests;
    if (outcome.exitCode == ExitCode::TimedOut)
        outcome.message = QStringLiteral("no end within the time limit of %1 s").arg(plan.timeoutSeconds)
            + (run.written() ? QStringLiteral(", after the modem was written to") : QString());
    else if (outcome.exitCode > ExitCode::StoppedBase)
        outcome.message = stoppedText(cause.signalNumber, run.written());
    else if (outcome.exitCode == ExitCode::IdentityConflict)
        outcome.message = conflictText(plan, run, view.conflict());
    // A modem left without its configuration: in a bench each modem's copy is in its own folder.
    if (outcome.leftUnfinished() && !run.savedConfiguration.isEmpty())
        outcome.savedConfiguration = QDir::toNativeSeparators(
            bench ? QStringLiteral("./") + QDir(plan.workingDirectory).relativeFilePath(run.savedConfiguration)
                  : run.savedConfiguration);
    return outcome;
}

} // namespace

bool RunStop::stopsNow(Upgrader *run) const
{
    return !inTwoSteps_ || requests_ >= 2 || !written_.contains(run);
}

void RunStop::request(int signalNumber)
{
    QMutexLocker lock(&mutex_);
    ++requests_;
    if (signal_ == 0)
        signal_ = signalNumber;
    for (Upgrader *run : std::as_const(runs_)) {
        if (stopsNow(run))
            stopRun(run);
    }
}

int RunStop::finishing() const
{
    QMutexLocker lock(&mutex_);
    int count = 0;
    for (Upgrader *run : runs_)
        count += !stopsNow(run);
    return count;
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
    written_.removeOne(run);
}

void RunStop::writing(Upgrader *run)
{
    QMutexLocker lock(&mutex_);
    if (!written_.contains(run))
        written_.append(run);
}

bool ModemOutcome::leftUnfinished() const
{
    return exitCode != ExitCode::Success && run.written()
        && (run.verdict == Verdict::FailedAfterWrite || run.verdict == Verdict::Stopped);
}

ModemOutcome notStarted(const QString &label, Operation operation, int signalNumber)
{
    ModemOutcome outcome;
    outcome.label = label;
    outcome.run.operation = operation;
    outcome.exitCode = ExitCode::StoppedBase + signalNumber;
    outcome.message = stoppedText(signalNumber, false);
    return outcome;
}

int benchExitCode(const QList<ModemOutcome> &outcomes)
{
    const auto harm = [](const ModemOutcome &r) {
        if (r.exitCode == ExitCode::Success)
            return 0;
        if (r.leftUnfinished())
            return 3;
        return r.run.written() ? 2 : 1;
    };
    int worst = ExitCode::Success;
    int worstHarm = 0;
    for (const ModemOutcome &r : outcomes) {
        const int h = harm(r);
        if (h > worstHarm || (h == worstHarm && r.exitCode > worst)) {
            worstHarm = h;
            worst = r.exitCode;
        }
    }
    return worst;
}

ModemOutcome runModem(const RunPlan &plan, EventPrinter &printer, bool bench, RunStop &stop)
{
    CliRunView view(plan, printer, bench);
    UpgraderOptions engine;
    engine.timeScale = plan.timeScale;
    Upgrader upgrader(view, engine);
    if (plan.ftpPort)
        upgrader.setFtpPort(*plan.ftpPort);
    if (plan.telnetPort)
        upgrader.setTelnetPort(*plan.telnetPort);
    // A modem that stops answering would hold the run forever: at the limit it
    // ends as closing the window ends it, the transfer first, then the run.
    StopCause cause;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &upgrader, [&] {
        if (view.closed())
            return;
        cause.timeLimit = true;
        upgrader.stopRun();
    });
    if (plan.timeoutSeconds > 0)
        limit.start(plan.timeoutSeconds * 1000);
    stop.attach(&upgrader);
    QObject::connect(&upgrader, &Upgrader::writingToModem, &upgrader, [&] { stop.writing(&upgrader); },
                     Qt::DirectConnection);
    if (plan.identify)
        upgrader.runIdentify();
    else if (plan.putBack)
        upgrader.runPutBack();
    else if (plan.setMac.isEmpty())
        upgrader.Button_STARTClick();
    else
        upgrader.runSetMacAddress(plan.setMac);
    stop.detach(&upgrader);
    limit.stop();
    view.finish();
    // A signal after the time limit stopped the run changes nothing.
    if (!cause.timeLimit)
        cause.signalNumber = stop.signalNumber();
    return outcomeOf(plan, upgrader.lastRun(), cause, bench, view);
}
