// The modem's identity: its MAC address put back on its own (set-MAC), the
// put-back of everything a modem is owed, and the check that keeps a full
// image from taking another modem, or a lost address, for the one it expects.

#include "base/file_safety.h"
#include "upgrade/file_names.h"
#include "upgrade/journal.h"
#include "upgrade/restore_source.h"
#include "upgrade/run_frame.h"

#include <QDir>

namespace {
const QString SetMacFail = QStringLiteral("Set MAC Address Fail!");
const QString PutBackFail = QStringLiteral("Put Back Fail!");
// A bound for an address typed by someone: it is only ever shown, never sent, when invalid.
constexpr qsizetype MaxShownAddress = 40;

QString shortTime(const QDateTime &time)
{
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QStringLiteral("?");
}

// One line per candidate, as every front end's conflict text lists them.
QString candidateLine(const OpenItem &item)
{
    QStringList owed;
    if (item.address)
        owed << (item.leftOn.isEmpty() ? QStringLiteral("its address")
                                       : QStringLiteral("its address (it was left holding %1)").arg(item.leftOn));
    if (item.configuration)
        owed << QStringLiteral("its configuration (%1)").arg(QDir::toNativeSeparators(item.savedConfiguration));
    return QStringLiteral("%1, since %2: %3").arg(item.mac, shortTime(item.since), owed.join(QStringLiteral(" and ")));
}

// The end of a conflict's message: every modem waiting at the address.
QStringList waitingLines(const QList<OpenItem> &candidates)
{
    QStringList lines{QStringLiteral("Modems waiting here:")};
    for (const OpenItem &item : candidates)
        lines << QStringLiteral("  ") + candidateLine(item);
    return lines;
}
} // namespace

bool RunFrame::refusedMacAddress(const QString &mac, const QString &failure)
{
    // An address no single device may own would be written to this one,
    // whether it was typed or taken from the journal.
    const QString refusal = macAddressRefusal(mac);
    if (refusal.isEmpty())
        return false;
    errorDialog(QStringLiteral("Invalid MAC address!!\n%1").arg(refusal));
    status(failure);
    return true;
}

void RunFrame::SetMacAddress(const QString &mac)
{
    result_.requestedMac = mac.left(MaxShownAddress);
    if (refusedMacAddress(mac, SetMacFail))
        return;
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
    const QList<OpenItem> items = currentOpenItems();
    if (current.compare(mac, Qt::CaseInsensitive) == 0) {
        TnEmulVT1.Disconnect();
        if (const OpenItem *own = openItemOf(items, current); own && own->address)
            noteIdentity(OpenItemRecords::confirmedAddress(current));
        progressToMaximum();
        const QString already = QStringLiteral("The modem's MAC address is already %1.").arg(current);
        status(already);
        informationDialog(already);
        return;
    }
    // Writing over an address that is not owed here may take another modem's identity.
    bool owed = false;
    for (const OpenItem &item : openItemsAt(items, result_.host, result_.ftpPort, result_.telnetPort))
        owed = owed || (item.address && item.mac.compare(mac, Qt::CaseInsensitive) == 0);
    if (!view_.confirmSetMacAddress(current, mac, owed)) {
        TnEmulVT1.Disconnect();
        status(QStringLiteral("Set MAC address cancelled: nothing was written to the modem."));
        return;
    }
    if (owed && current.compare(mac, Qt::CaseInsensitive) != 0)
        noteIdentity(OpenItemRecords::identified(mac, current, result_.host));
    setMacAddressSteps(mac);
}

bool RunFrame::setMacAddressSteps(const QString &mac, bool closingDialog)
{
    if (refusedMacAddress(mac, macAddressFailure()))
        return false;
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
        return false;
    }
    status(QStringLiteral("Check MAC address."));
    if (!macAddressReadBack())
        return false;
    if (!closingDialog)
        return true;
    progressToMaximum();
    status(QStringLiteral("Set MAC address complete."));
    informationDialog(QStringLiteral("Set MAC Address Successfully\nThe modem's MAC address is %1.").arg(mac));
    return true;
}

QList<OpenItem> RunFrame::currentOpenItems()
{
    QString error;
    JournalReading reading;
    const QList<QJsonObject> records = Journal(journalPath_).records(&error, &reading);
    if (!error.isEmpty())
        qWarning("journal %s: %s", qUtf8Printable(journalPath_), qUtf8Printable(error));
    // Said where the user looks, once a run: a record it could not read may be a modem's.
    if (const QString unread = reading.text(journalPath_) + QLatin1Char('.');
        unread.size() > 1 && !closingNotes_.contains(unread)) {
        status(unread);
        addClosingNote(unread);
    }
    return openItems(records);
}

void RunFrame::noteIdentity(QJsonObject record)
{
    record.insert(QStringLiteral("run"), result_.runId.isEmpty() ? Journal::newRunId() : result_.runId);
    QString error;
    if (!Journal(journalPath_).append(record, &error))
        qWarning("journal %s: %s", qUtf8Printable(journalPath_), qUtf8Printable(error));
}

bool RunFrame::identityGuard()
{
    const QList<OpenItem> items = currentOpenItems();
    const QString readNow = console_.macAddress().toUpper();
    IdentityConflict conflict;
    conflict.readNow = readNow;
    if (const OpenItem *own = openItemOf(items, readNow)) {
        // The modem holds its own address: that part is confirmed.
        if (own->address)
            noteIdentity(OpenItemRecords::confirmedAddress(readNow));
        // 31 would save the factory configuration over the customer's.
        if (!own->configuration || result_.operation != Operation::ImageKeepConfiguration)
            return true;
        conflict.candidates = {*own};
        conflict.ownConfiguration = true;
    } else {
        for (const OpenItem &item : openItemsAt(items, result_.host, result_.ftpPort, result_.telnetPort)) {
            if (item.address)
                conflict.candidates << item;
        }
        if (conflict.candidates.isEmpty())
            return true;
    }
    // Every modem of a kind answers at the same address: nothing the journal
    // keeps is written, and nothing is closed, without asking.
    switch (view_.identityConflict(conflict)) {
    case IdentityChoice::AnotherModem:
        return true;
    case IdentityChoice::PutBackFirst:
        putBackItem(conflict.candidates.value(qBound<qsizetype>(0, conflict.chosen, conflict.candidates.size() - 1)),
                    readNow);
        return false;
    case IdentityChoice::Cancel:
        break;
    }
    TnEmulVT1.Disconnect();
    result_.requestedMac = conflict.candidates.first().mac;
    dialogVerdict_ = Verdict::IdentityConflict;
    QStringList lines;
    if (conflict.ownConfiguration) {
        lines << QStringLiteral("The modem reports the MAC address %1; the journal keeps its configuration, saved "
                                "before a full image that did not put it back, and this run would save the "
                                "configuration it holds now over it. Nothing was written to the modem.")
                     .arg(readNow);
    } else {
        lines << QStringLiteral("The modem reports the MAC address %1, which is not the original address of any "
                                "modem the journal keeps open items for at this address. Nothing was written to "
                                "the modem.")
                     .arg(readNow);
    }
    lines << waitingLines(conflict.candidates);
    result_.message = lines.join(QLatin1Char('\n'));
    status(lines.first());
    return false;
}

QString RunFrame::logInAndReadAddress(const QString &failure)
{
    const QString failLine = failure.isEmpty() ? QString() : QLatin1Char('\n') + failure;
    status(QStringLiteral("Connecting ....."));
    advanceProgress(1);
    if (!consoleConnectLoop(Attempt::Connecting, 5, 2000)) {
        errorDialog(QStringLiteral("Connection Timeout!!") + failLine);
        status(QStringLiteral("Connection Timeout"));
        return {};
    }
    if (!consoleLoginLoop(5)) {
        status(QStringLiteral("Login modem fail!"));
        errorDialog(QStringLiteral("Login modem fail!!\nCheck Username and Password!"));
        return {};
    }
    status(QStringLiteral("Read modem information."));
    const QString current = console_.ReadBackMacAddress().toUpper();
    if (current.isEmpty()) {
        TnEmulVT1.Disconnect();
        errorDialog(QStringLiteral("Read modem information fail!!") + failLine);
        status(failure.isEmpty() ? QStringLiteral("Read modem information fail!") : failure);
    }
    return current;
}

void RunFrame::PutBack()
{
    const QString current = logInAndReadAddress(PutBackFail);
    if (current.isEmpty())
        return;
    result_.originalMac = current;
    const QList<OpenItem> items = currentOpenItems();
    if (const OpenItem *own = openItemOf(items, current)) {
        putBackItem(*own, current);
        return;
    }
    IdentityConflict conflict;
    conflict.readNow = current;
    for (const OpenItem &item : openItemsAt(items, result_.host, result_.ftpPort, result_.telnetPort)) {
        if (item.address)
            conflict.candidates << item;
    }
    if (conflict.candidates.isEmpty()) {
        TnEmulVT1.Disconnect();
        progressToMaximum();
        const QString nothing = QStringLiteral("Nothing to put back: the journal keeps no open item for the modem %1, "
                                               "nor for a modem last seen at this address.")
                                    .arg(current);
        status(nothing);
        informationDialog(nothing);
        return;
    }
    if (view_.identityConflict(conflict) == IdentityChoice::PutBackFirst) {
        putBackItem(conflict.candidates.value(qBound<qsizetype>(0, conflict.chosen, conflict.candidates.size() - 1)),
                    current);
        return;
    }
    TnEmulVT1.Disconnect();
    dialogVerdict_ = Verdict::IdentityConflict;
    QStringList lines{QStringLiteral("The modem reports the MAC address %1; it was not said which of the modems "
                                     "waiting at this address it is. Nothing was written to the modem.")
                          .arg(current)};
    lines << waitingLines(conflict.candidates);
    result_.message = lines.join(QLatin1Char('\n'));
    status(lines.first());
}

void RunFrame::Identify()
{
    const QString current = logInAndReadAddress(QString());
    if (current.isEmpty())
        return;
    TnEmulVT1.Disconnect();
    result_.originalMac = current;
    const QList<OpenItem> items = currentOpenItems();
    QStringList lines{QStringLiteral("The modem's MAC address is %1.").arg(current)};
    if (const OpenItem *own = openItemOf(items, current)) {
        lines << QStringLiteral("The journal keeps open items for it:") << QStringLiteral("  ") + candidateLine(*own);
    } else {
        const QList<OpenItem> here = openItemsAt(items, result_.host, result_.ftpPort, result_.telnetPort);
        if (here.isEmpty())
            lines << QStringLiteral("The journal keeps nothing owed to it or to a modem last seen at this address.");
        else
            lines << QStringLiteral("It is none of the modems the journal keeps waiting at this address:");
        for (const OpenItem &item : here)
            lines << QStringLiteral("  ") + candidateLine(item);
    }
    progressToMaximum();
    status(lines.first());
    informationDialog(lines.join(QLatin1Char('\n')));
}

bool RunFrame::putBackItem(const OpenItem &item, const QString &readNow)
{
    setOperationMode(Operation::SetMacAddress);
    result_.operation = Operation::SetMacAddress;
    result_.originalMac = readNow;
    result_.requestedMac = item.mac;
    QStringList done;
    if (item.mac.compare(readNow, Qt::CaseInsensitive) != 0) {
        noteIdentity(OpenItemRecords::identified(item.mac, readNow, result_.host));
        if (!setMacAddressSteps(item.mac, false))
            return false;
        done << QStringLiteral("The modem's MAC address %1 is back (it held %2).").arg(item.mac, readNow);
    } else if (item.address) {
        noteIdentity(OpenItemRecords::confirmedAddress(item.mac));
        done << QStringLiteral("The modem's MAC address is %1.").arg(item.mac);
    }
    TnEmulVT1.Disconnect();
    if (item.configuration) {
        if (!putBackConfiguration(item))
            return false;
        done << QStringLiteral("Its configuration saved on %1 is back.").arg(shortTime(item.since));
    }
    progressToMaximum();
    status(QStringLiteral("Put back complete."));
    informationDialog((QStringList{QStringLiteral("Put Back Successfully")} + done).join(QLatin1Char('\n')));
    return true;
}

bool RunFrame::putBackConfiguration(const OpenItem &item)
{
    const QString copy = item.savedConfiguration;
    QString refusal = unsendableReason(copy);
    if (refusal.isEmpty() && item.savedConfigurationSha256.isEmpty())
        refusal = QStringLiteral("The journal keeps no SHA-256 of %1.").arg(QDir::toNativeSeparators(copy));
    if (!refusal.isEmpty()) {
        errorDialog(QStringLiteral("Restore Configuration Fail!!\n%1").arg(refusal));
        status(QStringLiteral("Restore Configuration Fail!"));
        return false;
    }
    status(QStringLiteral("Connecting ....."));
    NMFTP1.FtpConnect();
    if (!NMFTP1.FtpConnected()) {
        errorDialog(QStringLiteral("Connection Lost!!\nRestore Configuration Fail!"));
        status(QStringLiteral("Restore Configuration Fail!"));
        return false;
    }
    status(QStringLiteral("Restore configuration."));
    progress_.setPosition(ProgressModel::fraction(progress_.maximum(), 0.95));
    setOperationMode(Operation::SetMacAddress, Phase::PuttingBackConfiguration);
    // Held to the saved SHA-256 as it is sent: a copy changed since is refused
    // before the modem has it whole.
    upload(copy, item.savedConfigurationSha256, FileNames::ConfigUpload);
    NMFTP1.FtpDisconnect();
    noteIdentity(OpenItemRecords::confirmedConfiguration(item.mac, item.savedConfigurationSha256));
    return true;
}
