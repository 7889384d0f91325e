#include "upgrade/upgrader.h"

#include "base/user_error.h"
#include "upgrade/arp_cache.h"

#include <QScopeGuard>

Upgrader::Upgrader(RunView &view, QObject *parent)
    : QObject(parent), view_(view), NMFTP1(timing_),
      console_(TnEmulVT1, timing_, [this] { return view_.userText(); }, [this] { return view_.passwordText(); }),
      transferProgress_(view, progress_, NMFTP1, operationMode_),
      arpFlusher_(flushPlatformArpCache)
{
    progress_.setObserver([this](int position, int maximum) { view_.showProgress(position, maximum); });
    connect(&NMFTP1, &FtpClient::OnPacketSent, this, [this] {
        if (running_ && !modemWritten_) {
            modemWritten_ = true;
            emit writingToModem();
        }
    });
}

Upgrader::~Upgrader() = default;

void Upgrader::Button_STARTClick()
{
    if (running_)
        return;
    running_ = true;
    timing_.clearAbort();
    const auto ended = qScopeGuard([this] { running_ = false; });
    try {
        preamble();
        operationMode_ = chooseOperationMode(view_.choices());
        dispatch();
        closingSteps();
    } catch (const RunAborted &) {
        // The window is closing; nothing more to show.
    } catch (const UserError &error) {
        // The rest of the flow is skipped; once the error has been seen the user
        // may try again. A closing window shows nothing more.
        if (!timing_.abortRequested()) {
            view_.showError(errorText(error.text()));
            closingSteps();
        }
    } catch (const std::exception &error) {
        if (!timing_.abortRequested()) {
            view_.showError(errorText(QString::fromLocal8Bit(error.what())));
            closingSteps();
        }
    }
}

void Upgrader::stopTransfer()
{
    NMFTP1.FtpAbort();
}

void Upgrader::stopRun()
{
    stopTransfer();
    if (running_)
        timing_.requestAbort();
}

int Upgrader::chooseOperationMode(const RadioChoices &c)
{
    if (c.fw1 && c.cfg3) return 11;
    if (c.fw1 && c.cfg4) return 12;
    if (c.fw2 && c.cfg1) return 21;
    if (c.fw2 && c.cfg2) return 22;
    if (c.fw3 && c.cfg1) return 31;
    if (c.fw3 && c.cfg2) return 32;
    return 0;
}

// The error as the application's display shows it, then the notes of the run.
QString Upgrader::errorText(const QString &message) const
{
    if (modemState_.isEmpty() && closingNotes_.isEmpty())
        return message;
    return withNotes(errorDisplayText(message), true);
}

QString Upgrader::withNotes(const QString &text, bool failure) const
{
    QStringList lines{text};
    if (failure)
        lines << modemState_;
    lines << closingNotes_;
    return lines.join(QLatin1Char('\n'));
}

void Upgrader::preamble()
{
    modemState_.clear();
    closingNotes_.clear();
    modemWritten_ = false;
    savedConfiguration_.clear();
    FlushArpCache();
    progress_.setPosition(0);
    operationMode_ = 0;
    console_.ClearResponseLog();
    console_.resetMacAddress();
    view_.setStartEnabled(false);
    NMFTP1.setHost(view_.hostText());
    NMFTP1.setUserID(view_.userText());
    NMFTP1.setPassword(view_.passwordText());
    TnEmulVT1.setHostName(view_.hostText());
}

void Upgrader::dispatch()
{
    // A line break in either would type a command of its own on the modem.
    if (operationMode_ != 0
        && (!isSendableLoginText(view_.userText()) || !isSendableLoginText(view_.passwordText()))) {
        errorDialog(loginTextRefusedMessage());
        return;
    }
    switch (operationMode_) {
    case 11:
        BackupConfiguration();
        break;
    case 12:
        RestoreConfiguration();
        break;
    case 21:
    case 22:
        PatchUpgrade();
        break;
    case 31:
        ImageUpgradeKeepConfiguration();
        break;
    case 32:
        ImageUpgradeDefaultConfiguration();
        break;
    default:
        break;
    }
}

void Upgrader::closingSteps()
{
    console_.ClearResponseLog();
    view_.setStartEnabled(true);
    view_.focusStart();
}

void Upgrader::FlushArpCache()
{
    if (arpFlusher_)
        arpFlusher_();
}

bool Upgrader::errorDialog(const QString &text)
{
    const bool ok = view_.messageDialog(DialogType::Error, withNotes(text, true));
    if (ok)
        progress_.setPosition(0);
    return ok;
}

bool Upgrader::informationDialog(const QString &text)
{
    const bool ok = view_.messageDialog(DialogType::Information, withNotes(text, false));
    if (ok)
        progress_.setPosition(0);
    return ok;
}
