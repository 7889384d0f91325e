/*
 * Takes one modem operation from START to its closing message. The entry methods hand their flows
 * to run(), which renews the record, prepares both clients in preamble(), executes the flow and
 * turns its last dialog, or the exception that ended it, into a verdict. While a file goes out,
 * signals from the FTP client advance the modem state in result_, and the record's written() then
 * decides whether a failure counts as before or after the write. upload() starts the journal
 * before it sends, so a file goes out only once the run is on record.
 */
#include "upgrade/run_frame.h"

#include "base/file_safety.h"
#include "base/native_path.h"
#include "base/user_error.h"
#include "upgrade/arp_cache.h"
#include "upgrade/journal.h"
#include "upgrade/modem_address.h"

#include <QScopeGuard>

// Members are built in the order the class declares them, so timing_ exists before the FTP client
// and the console that take it. The view is held by reference and must outlive the frame. The
// callbacks read user, password and host from it when they are called, so a later change in the
// front end still counts.
RunFrame::RunFrame(RunView &view, UpgraderOptions options)
    : view_(view), timing_(options.timeScale), NMFTP1(timing_),
      console_(TnEmulVT1, timing_, [this] { return view_.userText(); }, [this] { return view_.passwordText(); }),
      transferProgress_(progress_, NMFTP1),
      arpFlusher_(options.arpFlusher ? std::move(options.arpFlusher)
                                     : std::function<void()>([this] { flushPlatformArpCache(view_.hostText()); })),
      journalPath_(options.journalPath.isEmpty() ? Journal::defaultPath() : options.journalPath)
{
    progress_.setObserver([this](int position, int maximum) { view_.showProgress(position, maximum); });
    progress_.setTextObserver([this](const QString &text) { view_.showBarText(text); });
    connect(&transferProgress_, &TransferProgress::stepped, this,
            [this](const TransferStep &step, const QString &text) { view_.showTransfer(step, text); });
    connect(&NMFTP1, &FtpClient::OnConnect, this, &RunFrame::NMFTP1Connect);
    connect(&NMFTP1, &FtpClient::OnConnectionFailed, this, &RunFrame::NMFTP1ConnectionFailed);
    connect(&NMFTP1, &FtpClient::OnError, this, &RunFrame::NMFTP1Error);
    connect(&NMFTP1, &FtpClient::OnHostResolved, this, &RunFrame::NMFTP1HostResolved);
    connect(&NMFTP1, &FtpClient::OnPacketSent, this, &RunFrame::NMFTP1PacketSent);
}

RunFrame::~RunFrame() = default;

// For a file of 1000 bytes the first packet moves Untouched to UploadInterrupted, and the packet
// that brings bytesSent() to 1000 moves it on to FileHandedOver; a file that fits one packet takes
// both steps in one call. The test for a total above 0 keeps 0 of 0 from counting as complete.
// Later states match neither condition, so a second upload in the same run never sets the state
// back.
void RunFrame::NMFTP1PacketSent()
{
    if (!running_)
        return;
    // Only a file that reached the modem in part or whole changes what it holds.
    if (result_.modemState == ModemState::Untouched) {
        // Set directly, not through enterState(): upload() has already put this state in the
        // journal.
        result_.modemState = ModemState::UploadInterrupted;
        emit writingToModem();
    }
    // The whole file is with the modem now, whether or not it confirms it.
    if (result_.modemState == ModemState::UploadInterrupted && NMFTP1.bytesTotal() > 0
        && NMFTP1.bytesSent() >= NMFTP1.bytesTotal())
        enterState(ModemState::FileHandedOver);
}

void RunFrame::NMFTP1Connect()
{
    status(QStringLiteral("Connected."));
}

// The button comes back while the run may still be unwinding; a START pressed then returns at once
// from run(), because running_ is still true.
void RunFrame::NMFTP1ConnectionFailed()
{
    view_.setStartEnabled(true);
    progress_.setPosition(0);
    status(QStringLiteral("Connection Fail!!"));
}

void RunFrame::NMFTP1Error(quint16 errnum, const QString &errmsg)
{
    // Behind a dialog the bar shows no text, as at every closing message.
    progress_.setText(QString());
    if (view_.messageDialog(DialogType::Error, QStringLiteral("Error ") + QString::number(errnum) + QStringLiteral(": ") + errmsg)) {
        view_.setStartEnabled(true);
        progress_.setPosition(0);
    }
}

void RunFrame::NMFTP1HostResolved()
{
    progress_.setText(QString());
    if (view_.messageDialog(DialogType::Error, QStringLiteral("Invaild Host."))) {
        progress_.setPosition(0);
        view_.setStartEnabled(true);
    }
}

void RunFrame::Button_STARTClick()
{
    // The operation is set inside the flow because run() renews result_ and preamble() sets the
    // mode to None first; a value set before run() would be lost.
    run([this] {
        setOperationMode(operationFor(view_.choices()));
        result_.operation = operationMode_;
        dispatch();
    });
}

void RunFrame::runSetMacAddress(const QString &mac)
{
    // Calls the flow directly, since dispatch() does nothing for SetMacAddress.
    run([this, mac] {
        setOperationMode(Operation::SetMacAddress);
        result_.operation = operationMode_;
        SetMacAddress(mac);
    });
}

void RunFrame::runPutBack()
{
    // Runs under the set-MAC operation, so the bar and the record treat a put-back as an address
    // write.
    run([this] {
        setOperationMode(Operation::SetMacAddress);
        result_.operation = operationMode_;
        PutBack();
    });
}

void RunFrame::runIdentify()
{
    run([this] {
        setOperationMode(Operation::None);
        result_.operation = Operation::None;
        Identify();
    });
}

void RunFrame::run(const std::function<void()> &flow)
{
    if (running_)
        return;
    running_ = true;
    // A stop requested during the previous run would otherwise end this one too.
    timing_.clearAbort();
    // Declared outside the try block, so it runs after the catch handlers: running_ stays true
    // while an error is shown, and sessions and the open firmware file are released on every way
    // out.
    const auto ended = qScopeGuard([this] {
        progress_.setText(QString());
        // The next run, perhaps at another modem, opens sessions of its own.
        NMFTP1.endSession();
        TnEmulVT1.Disconnect();
        // Closed with the run: an open file could not be replaced on Windows.
        checkedFirmware_ = CheckedFile{};
        running_ = false;
    });
    startResult();
    try {
        preamble();
        flow();
        closingSteps();
        // A flow that showed no closing dialog, such as START with no operation chosen, ends as
        // NothingToDo.
        endResult(dialogVerdict_.value_or(Verdict::NothingToDo), result_.message);
    } catch (const RunAborted &) {
        // The window is closing; nothing more to show.
        endResult(Verdict::Stopped, QString());
    } catch (const UserError &error) {
        failed(error.text());
    } catch (const std::exception &error) {
        failed(QString::fromLocal8Bit(error.what()));
    }
}

// The rest of the flow is skipped; once the error has been seen the user may
// try again. A closing window shows nothing more.
void RunFrame::failed(const QString &error)
{
    // An error that follows a stop, such as a transfer cut off by FtpAbort(), counts as Stopped
    // and not as a failure.
    if (timing_.abortRequested()) {
        endResult(Verdict::Stopped, QString());
        return;
    }
    progress_.setText(QString());
    const QString text = errorText(error);
    // On record before it is shown: a window may be closed while it shows.
    endResult(result_.written() ? Verdict::FailedAfterWrite : Verdict::FailedBeforeWrite, text);
    view_.showError(text);
    // The exception skipped the call in run(), so START is given back here.
    closingSteps();
}

void RunFrame::stopTransfer()
{
    NMFTP1.FtpAbort();
}

// Aborting the transfer ends an upload or download under way; the abort request is for the run's
// waits. With no run active only the transfer is aborted.
void RunFrame::stopRun()
{
    stopTransfer();
    if (running_)
        timing_.requestAbort();
}

// The phase defaults to Flow, so a call that names only the operation also ends a put-back phase.
void RunFrame::setOperationMode(Operation operation, Phase phase)
{
    operationMode_ = operation;
    phase_ = phase;
    transferProgress_.setOperation(operation, phase == Phase::PuttingBackConfiguration);
}

// The application's error display's full-stop rule, on the error's own line
// and at the end of the whole text; front ends show the result as it is.
QString RunFrame::errorText(const QString &message) const
{
    return errorDisplayText(withNotes(errorDisplayText(message), true));
}

// The order is the text, then what the modem holds (failures only), then the closing notes.
QString RunFrame::withNotes(const QString &text, bool failure) const
{
    QStringList lines{text};
    if (failure)
        lines << result_.modemLines;
    lines << closingNotes_;
    return lines.join(QLatin1Char('\n'));
}

// Both clients get the normalized host from result_, so FTP, Telnet and the journal name the same
// modem. The notes are cleared here because startResult() leaves them alone.
void RunFrame::preamble()
{
    closingNotes_.clear();
    // One address, one spelling: what is sent to and what the journal keeps.
    result_.host = normalizedModemAddress(view_.hostText());
    result_.user = view_.userText();
    FlushArpCache();
    progress_.setPosition(0);
    setOperationMode(Operation::None);
    console_.ClearResponseLog();
    // An address read from the previous modem must not be taken for this one's.
    console_.resetMacAddress();
    view_.setStartEnabled(false);
    NMFTP1.setHost(result_.host);
    NMFTP1.setUserID(view_.userText());
    NMFTP1.setPassword(view_.passwordText());
    TnEmulVT1.setHostName(result_.host);
}

void RunFrame::dispatch()
{
    // A line break in either would type a command of its own on the modem.
    if (operationMode_ != Operation::None
        && (!isSendableLoginText(view_.userText()) || !isSendableLoginText(view_.passwordText()))) {
        errorDialog(loginTextRefusedMessage());
        return;
    }
    switch (operationMode_) {
    case Operation::BackupConfiguration:
        BackupConfiguration();
        break;
    case Operation::RestoreConfiguration:
        RestoreConfiguration();
        break;
    case Operation::PatchKeepConfiguration:
    case Operation::PatchDefaultConfiguration:
        PatchUpgrade();
        break;
    case Operation::ImageKeepConfiguration:
        ImageUpgradeKeepConfiguration();
        break;
    case Operation::ImageDefaultConfiguration:
        ImageUpgradeDefaultConfiguration();
        break;
    case Operation::None:
    case Operation::SetMacAddress:
        break;
    }
}

// Ends finished and failed runs alike, but not a stopped one, whose window is closing.
void RunFrame::closingSteps()
{
    console_.ClearResponseLog();
    view_.setStartEnabled(true);
    view_.focusStart();
}

void RunFrame::FlushArpCache()
{
    if (arpFlusher_)
        arpFlusher_();
}

void RunFrame::waitForRestart(quint32 ms)
{
    // The guard clears the bar's text even when an abort leaves the countdown by an exception.
    const auto cleared = qScopeGuard([this] { progress_.setText(QString()); });
    timing_.countdown(ms, [this](int secondsLeft) {
        progress_.setText(QStringLiteral("Waiting for the modem to restart: %1 s").arg(secondsLeft));
    });
}

void RunFrame::showAttempt(Attempt kind, int attempt, int attempts)
{
    QString what;
    switch (kind) {
    case Attempt::Connecting: what = QStringLiteral("Connecting"); break;
    case Attempt::LoggingIn: what = QStringLiteral("Logging in"); break;
    case Attempt::Reconnecting: what = QStringLiteral("Reconnecting"); break;
    }
    progress_.setText(QStringLiteral("%1: attempt %2 of %3").arg(what).arg(attempt).arg(attempts));
}

void RunFrame::upload(CheckedFile &file, const QString &remoteName)
{
    const auto cleared = qScopeGuard([this] { progress_.setText(QString()); });
    // The file is noted first so that the start record lists it, and journalStart() throws before
    // anything is sent if that record cannot be written. A second upload in the run finds the
    // journal started, so its file appears only in result_.files.
    noteSentFile(file, remoteName);
    journalStart();
    // On disk before the first byte goes: from here on the modem may hold part of it.
    if (result_.modemState == ModemState::Untouched)
        journal({{QStringLiteral("event"), QStringLiteral("state")},
                 {QStringLiteral("state"), modemStateName(ModemState::UploadInterrupted)},
                 {QStringLiteral("file"), remoteName}});
    NMFTP1.FtpUpload(*file.file, file.path, remoteName, file.sha256);
}

void RunFrame::upload(const QString &localFile, const QString &sha256, const QString &remoteName)
{
    // This object owns the open file until the transfer returns. A refusal throws before the file
    // is noted or journalled. The digest is the caller's expected one, not computed here.
    CheckedFile file;
    file.file = std::make_unique<QFile>();
    if (const QString refusal = openForSending(*file.file, localFile); !refusal.isEmpty())
        throw FtpError(refusal);
    file.path = absoluteFilePath(localFile);
    file.size = file.file->size();
    file.sha256 = sha256;
    upload(file, remoteName);
}

FtpTransferDigest RunFrame::download(const QString &remoteName, const QString &localFile)
{
    const auto cleared = qScopeGuard([this] { progress_.setText(QString()); });
    return NMFTP1.FtpDownload(remoteName, localFile);
}

bool RunFrame::errorDialog(const QString &text)
{
    // Verdict and message are stored before the dialog opens, and run() picks them up once the
    // flow returns. The dialog does not end the flow: the caller has to return, and a later dialog
    // replaces both values.
    dialogVerdict_ = result_.written() ? Verdict::FailedAfterWrite : Verdict::FailedBeforeWrite;
    result_.message = withNotes(text, true);
    const bool ok = view_.messageDialog(DialogType::Error, result_.message);
    if (ok)
        progress_.setPosition(0);
    return ok;
}

bool RunFrame::missingFileDialog(const QString &text)
{
    dialogVerdict_ = result_.written() ? Verdict::FailedAfterWrite : Verdict::FailedBeforeWrite;
    result_.message = withNotes(text, true);
    const bool ok = view_.missingFileDialog(result_.message);
    if (ok)
        progress_.setPosition(0);
    return ok;
}

bool RunFrame::informationDialog(const QString &text)
{
    dialogVerdict_ = Verdict::Success;
    // What was sent comes straight after the closing text, before the other notes.
    auto composed = [&](qsizetype digits) {
        const QStringList sent = sentFileLines(digits);
        return withNotes(sent.isEmpty() ? text : (QStringList{text} + sent).join(QLatin1Char('\n')), false);
    };
    // Two versions of one message: the dialog shows shortened digests, while -1 keeps them whole
    // for front ends that want them.
    result_.message = composed(SentFileDigits);
    result_.messageWithWholeDigests = composed(-1);
    const bool ok = view_.messageDialog(DialogType::Information, result_.message);
    if (ok)
        progress_.setPosition(0);
    return ok;
}

