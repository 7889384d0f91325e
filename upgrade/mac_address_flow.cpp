// The modem's MAC address put back on its own (set-MAC), and the check that
// keeps a full image from taking a lost address for the modem's own.

#include "upgrade/journal.h"
#include "upgrade/run_frame.h"

namespace {
const QString SetMacFail = QStringLiteral("Set MAC Address Fail!");
// A bound for an address typed by someone: it is only ever shown, never sent, when invalid.
constexpr qsizetype MaxShownAddress = 40;
}

void RunFrame::SetMacAddress(const QString &mac)
{
    result_.requestedMac = mac.left(MaxShownAddress);
    // An address no single device may own would be written to this one.
    if (!isDeviceMacAddress(mac) || !isDeviceMacAddress(secondMacAddressFor(mac))) {
        errorDialog(QStringLiteral("Invalid MAC address!!\n%1 is not an address one device may own "
                                   "(six pairs of hex digits joined by ':', neither multicast nor all zero).")
                        .arg(result_.requestedMac));
        status(SetMacFail);
        return;
    }
    status(QStringLiteral("Connecting ....."));
    advanceProgress(1);
    if (!consoleConnectLoop(Attempt::Connecting, 5, 2000)) {
        errorDialog(QStringLiteral("Connection Timeout!!\nSet MAC Address Fail!"));
        status(QStringLiteral("Connection Timeout"));
        return;
    }
    if (!consoleLoginLoop(5)) {
        status(QStringLiteral("Login modem fail!"));
        errorDialog(QStringLiteral("Login modem fail!!\nCheck Username and Password!"));
        return;
    }
    status(QStringLiteral("Read modem information."));
    const QString current = console_.ReadBackMacAddress();
    if (current.isEmpty()) {
        TnEmulVT1.Disconnect();
        errorDialog(QStringLiteral("Read modem information fail!!\nSet MAC Address Fail!"));
        status(SetMacFail);
        return;
    }
    result_.originalMac = current;
    if (current.compare(mac, Qt::CaseInsensitive) == 0) {
        TnEmulVT1.Disconnect();
        closeRecoveredRuns(current);
        progressToMaximum();
        const QString already = QStringLiteral("The modem's MAC address is already %1.").arg(current);
        status(already);
        informationDialog(already);
        return;
    }
    if (!view_.confirmSetMacAddress(current, mac)) {
        TnEmulVT1.Disconnect();
        status(QStringLiteral("Set MAC address cancelled: nothing was written to the modem."));
        return;
    }
    setMacAddressSteps(mac);
}

void RunFrame::setMacAddressSteps(const QString &mac)
{
    console_.useMacAddress(mac);
    console_.DeriveSecondMac();
    progress_.setPosition(ProgressModel::fraction(progress_.maximum(), 0.5));
    status(QStringLiteral("Set MAC address."));
    enterState(ModemState::AddressSent);
    console_.SendSerializeCommand();
    FlushArpCache();

    status(QStringLiteral("Reboot modem."));
    waitForRestart(10000);
    FlushArpCache();
    status(QStringLiteral("Reconnecting ....."));
    console_.ConsoleConnectAttempt();
    if (!reconnectWithLogin(10, true, LostLogin::FailsPass)) {
        macAddressNotReadBack();
        return;
    }
    status(QStringLiteral("Check MAC address."));
    if (!macAddressReadBack())
        return;
    closeRecoveredRuns(mac);
    progressToMaximum();
    status(QStringLiteral("Set MAC address complete."));
    informationDialog(QStringLiteral("Set MAC Address Successfully\nThe modem's MAC address is %1.").arg(mac));
}

void RunFrame::closeRecoveredRuns(const QString &mac)
{
    const QList<JournalRun> runs = journalRuns(Journal(journalPath_).records());
    for (const JournalRun &run : runs) {
        if (run.id != result_.runId && run.unfinished() && run.host == result_.host && run.ftpPort == result_.ftpPort
            && run.telnetPort == result_.telnetPort && run.addressToPutBack().compare(mac, Qt::CaseInsensitive) == 0)
            closeJournalRun(run.id, QStringLiteral("recovered"));
    }
}

bool RunFrame::identityGuard()
{
    QString error;
    const QList<JournalRun> runs = journalRuns(Journal(journalPath_).records(&error));
    if (!error.isEmpty())
        qWarning("journal %s: %s", qUtf8Printable(journalPath_), qUtf8Printable(error));
    const JournalRun *open = unfinishedRunAt(runs, result_.host, result_.ftpPort, result_.telnetPort);
    const QString readNow = console_.macAddress();
    if (!open || open->addressToPutBack().isEmpty())
        return true;
    const QString kept = open->addressToPutBack();
    if (kept.compare(readNow, Qt::CaseInsensitive) == 0) {
        closeRecoveredRuns(readNow);
        return true;
    }
    // Every modem of a kind answers at the same address: the journal's address
    // is never written without asking.
    const IdentityConflict conflict{readNow, kept, open->id, open->started};
    switch (view_.identityConflict(conflict)) {
    case IdentityChoice::AnotherModem:
        closeJournalRun(open->id, QStringLiteral("dismissed"));
        return true;
    case IdentityChoice::PutBackFirst:
        // This run becomes the one that puts the address back; the image waits.
        setOperationMode(Operation::SetMacAddress);
        result_.operation = Operation::SetMacAddress;
        result_.originalMac = readNow;
        result_.requestedMac = kept;
        setMacAddressSteps(kept);
        return false;
    case IdentityChoice::Cancel:
        break;
    }
    TnEmulVT1.Disconnect();
    result_.requestedMac = kept;
    dialogVerdict_ = Verdict::IdentityConflict;
    result_.message = QStringLiteral("The modem reports the MAC address %1, but the journal keeps %2 as the original "
                                     "address of the modem at this address, from a run of %3 that did not finish. "
                                     "Nothing was written to the modem.")
                          .arg(readNow, kept, open->started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    status(result_.message);
    return false;
}
