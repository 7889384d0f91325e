#include "cli/modem_run.h"

#include "base/user_error.h"
#include "cli/cli_options.h"
#include "cli/event_printer.h"
#include "upgrade/upgrader.h"


namespace {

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

QString outcomeName(int exitCode)
{
    switch (exitCode) {
    case ExitCode::Success: return QStringLiteral("success");
    case ExitCode::Usage: return QStringLiteral("usage-error");
    case ExitCode::MissingFile: return QStringLiteral("missing-file");
    case ExitCode::NotWritten: return QStringLiteral("failed-before-write");
    case ExitCode::FailedAfterWrite: return QStringLiteral("failed-after-write");
    default: return QStringLiteral("failed");
    }
}

RunResult runModem(const RunPlan &plan, EventPrinter &printer, bool bench)
{
    CliRunView view(plan, printer, bench);
    bool written = false;
    {
        Upgrader upgrader(view);
        upgrader.timing().setScale(plan.timeScale);
        if (plan.ftpPort)
            upgrader.setFtpPort(*plan.ftpPort);
        if (plan.telnetPort)
            upgrader.setTelnetPort(*plan.telnetPort);
        // The first block of any upload changes what the modem holds.
        QObject::connect(&upgrader.ftp(), &FtpClient::OnPacketSent, &upgrader, [&written] { written = true; });
        upgrader.Button_STARTClick();
        view.finish();

        RunResult result;
        result.label = plan.label;
        result.operation = upgrader.OperationMode();
        result.message = view.lastMessage;
        result.mac = upgrader.console().macAddress();
        if (view.errorShown)
            result.exitCode = written ? ExitCode::FailedAfterWrite : ExitCode::NotWritten;
        else if (view.informationShown)
            result.exitCode = ExitCode::Success;
        else
            result.exitCode = ExitCode::Failed;
        return result;
    }
}
