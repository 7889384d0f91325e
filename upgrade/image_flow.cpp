// Operations 31 and 32: the full firmware image, with the modem's MAC address
// read before and written back after the reboot; 31 also puts the modem's
// configuration back.

#include "base/file_safety.h"
#include "base/native_path.h"
#include "upgrade/configuration_copies.h"
#include "upgrade/file_names.h"
#include "upgrade/restore_source.h"
#include "upgrade/run_frame.h"

#include <QDir>
#include <QFileInfo>

// Works in three stages with a reboot after each of the first two: save the address and
// configuration and send the image, write the address back, then return the configuration and read
// the address again. Each failure returns at once, so the last state entered tells how far the
// modem got. Everything needed for recovery is gathered before the image upload, since the modem's
// own address and settings cannot be read from it afterwards.
void RunFrame::ImageUpgradeKeepConfiguration()
{
    const QString folder = view_.workingDirectory();
    const QString image = findLocalFile(folder, FileNames::Image);
    if (image.isEmpty()) {
        missingFileDialog(QStringLiteral("The Image file doesn't exit!\nLooked for %1 in %2").arg(FileNames::Image, QDir::toNativeSeparators(view_.workingDirectory())));
        status(QStringLiteral("The Image file doesn't exist."));
        return;
    }
    // The order matters: imageSendable() turns away an unsuitable path before firmwareConfirmed()
    // opens and hashes the file and asks the user. Both report their own refusals, so the return
    // is silent, and the modem has not been contacted yet.
    if (!imageSendable(image) || !firmwareConfirmed(image, FileNames::Image))
        return;
    status(QStringLiteral("Connecting ....."));
    advanceProgress(1);
    // Three failed attempts wait 3 x 2000 ms in all, and a connection completed during the last
    // wait still counts.
    if (!consoleConnectLoop(Attempt::Connecting, 3, 2000)) {
        errorDialog(QStringLiteral("Connection Timout!!"));
        status(QStringLiteral("Connection Timeout"));
        return;
    }
    status(QStringLiteral("Connected."));
    if (!consoleLoginLoop(10)) {
        status(QStringLiteral("Login modem fail!"));
        progress_.setPosition(0);
        errorDialog(QStringLiteral("Login modem fail!!\nCheck Username and Password!"));
        return;
    }
    status(QStringLiteral("Read modem infomation."));
    if (!console_.ReadMacAddress()) {
        readMacAddressFailed();
        return;
    }
    // Taken once, as read: the console's own copy is the address it writes next.
    result_.originalMac = console_.macAddress();
    // Runs once originalMac is filled in and before the image is sent, so a refusal here leaves
    // the old firmware in place.
    if (!identityGuard())
        return;
    TnEmulVT1.Disconnect();
    Delay(500);
    NMFTP1.FtpConnect();
    Delay(500);
    if (!NMFTP1.FtpConnected()) {
        errorDialog(QStringLiteral("Connection Timeout!!\nUpgrade Firmware Fail!"));
        status(QStringLiteral("Upgrade Firmware Fail!"));
        return;
    }
    status(QStringLiteral("Backup configuration."));
    advanceProgress(1);
    const QString savedFolder = view_.savedFilesDirectory();
    // An existing file in another letter case, such as tecfg.bin, is the one reused, so the
    // download does not leave two spellings side by side.
    const QString savedConfiguration = localFilePath(savedFolder, FileNames::ConfigDownload);
    // A configuration the user already has is kept before the download replaces it.
    if (pathKind(savedConfiguration) == PathKind::File) {
        // Throws when the copy cannot be made. That leaves this method before the download can
        // overwrite the user's earlier file.
        const QString kept = keepDatedCopy(savedConfiguration, QDateTime::currentDateTime());
        result_.keptFiles << absoluteFilePath(kept);
        const QString note = QStringLiteral("The earlier %1 is kept as %2.")
                                 .arg(QFileInfo(savedConfiguration).fileName(), QFileInfo(kept).fileName());
        status(note);
        addClosingNote(note);
    }
    const FtpTransferDigest saved = download(FileNames::ConfigDownload, savedConfiguration);
    // Without a configuration to put back, the image must not go in.
    if (const QString refusal = unsendableReason(savedConfiguration); !refusal.isEmpty()) {
        errorDialog(QStringLiteral("Backup configuration fail!!\n%1\nUpgrade Firmware Fail!").arg(refusal));
        status(QStringLiteral("Upgrade Firmware Fail!"));
        return;
    }
    result_.savedConfiguration = absoluteFilePath(savedConfiguration);
    // Recorded with the run's start, or on its own should the run end before it.
    savedConfigurationSha256_ = saved.sha256;
    savedConfigurationSize_ = saved.size;
    // A copy of the run's own in the state folder: the one in the firmware
    // folder may be moved or overwritten before it is put back.
    QString copyError;
    // keep() compares the file on disk with the hash taken during the download, so a file altered
    // in between stops the run while no image has been sent.
    savedCopy_ = ConfigurationCopies::keep(journalPath_, savedConfiguration, saved.sha256, result_.originalMac,
                                           QDateTime::currentDateTimeUtc(), &copyError);
    if (savedCopy_.isEmpty()) {
        errorDialog(QStringLiteral("Backup configuration fail!!\nNo copy could be kept in %1: %2\nUpgrade Firmware Fail!")
                        .arg(QDir::toNativeSeparators(ConfigurationCopies::folderFor(journalPath_)), copyError));
        status(QStringLiteral("Upgrade Firmware Fail!"));
        return;
    }
    {
        // Trimming comes after keep(), so the new copy counts towards the limit. It is listed as
        // owed together with the configurations of open items, because this run and those items
        // may still need them.
        QSet<QString> owed{savedCopy_};
        for (const OpenItem &item : currentOpenItems())
            owed << item.savedConfiguration;
        ConfigurationCopies::trim(journalPath_, owed);
    }
    status(QStringLiteral("Configuration saved as %1.")
               .arg(QDir::toNativeSeparators(absoluteFilePath(savedConfiguration))));
    status(QStringLiteral("Upgrade firmware."));
    Delay(2000);
    // The connection, login and backup all took time since the user confirmed the file, so it is
    // checked again right before the upload.
    if (!firmwareAsConfirmed(FileNames::Image))
        return;
    upload(checkedFirmware_, FileNames::Image);
    // Entered only after the upload has returned. From here until the address is written back, a
    // failure leaves the modem without its own address.
    enterState(ModemState::ImageFactoryAddress);
    status(QStringLiteral("Upgrade firmware successfully."));
    NMFTP1.FtpDisconnect();
    status(QStringLiteral("Reboot modem."));
    waitForRestart(10000);
    // The modem may answer under a different MAC address after the image, and a cached ARP entry
    // would still point to the old one.
    FlushArpCache();

    status(QStringLiteral("Reconnecting ....."));
    console_.ConsoleConnectAttempt();
    // A pass either connects or logs in, not both. If the attempt above failed, pass 1 flushes
    // ARP, waits 3000 ms and connects, and pass 2 logs in.
    if (!reconnectWithLogin(10, true)) {
        errorDialog(QStringLiteral("Connection Timeout!!\nRestore MAC Address Fail!"));
        status(QStringLiteral("Restore MAC Address Fail!"));
        return;
    }
    console_.DeriveSecondMac();
    progress_.setPosition(ProgressModel::fraction(progress_.maximum(), 0.9));
    status(QStringLiteral("Restore MAC address."));
    // Entered before the command goes out, so an interruption while sending is not mistaken for an
    // address that was never sent.
    enterState(ModemState::ImageAddressSent);
    console_.SendSerializeCommand();
    FlushArpCache();

    status(QStringLiteral("Reboot modem."));
    waitForRestart(10000);
    console_.ConsoleConnectAttempt();
    status(QStringLiteral("Reconnecting ....."));
    // No login is needed here: the console connection only shows that the modem is up again, and
    // the next step uses FTP. On failure the state stays at ImageAddressSent, with the
    // configuration not yet back.
    if (!reconnectWithoutLogin(10)) {
        status(QStringLiteral("Connection Timeout"));
        progress_.setPosition(0);
        errorDialog(QStringLiteral("Connection Timeout!!\nRestore Configuration Fail!"));
        return;
    }
    NMFTP1.FtpConnect();
    if (!NMFTP1.FtpConnected()) {
        errorDialog(QStringLiteral("Connection Lost!!\nRestore Configuration Fail!"));
        status(QStringLiteral("Restore Configuration Fail!"));
        return;
    }
    status(QStringLiteral("Restore configuration."));
    progress_.setPosition(ProgressModel::fraction(progress_.maximum(), 0.95));
    setOperationMode(Operation::ImageKeepConfiguration, Phase::PuttingBackConfiguration);
    // Exactly the file saved above, and its bytes: another copy in other letter
    // case may be older, and the file may have been written to since.
    upload(savedConfiguration, savedConfigurationSha256_, FileNames::ConfigUpload);
    enterState(ModemState::ImageConfigurationBack);
    NMFTP1.FtpDisconnect();

    // The session of the last reconnection sat idle, not logged in, through the
    // upload and may be gone without a word: ask on a new one.
    status(QStringLiteral("Check MAC address."));
    console_.ConsoleConnectAttempt();
    // With FailsPass, a session that drops during login costs one pass and the next pass
    // reconnects. A login error with the session still open is thrown all the same.
    if (!reconnectWithLogin(10, true, LostLogin::FailsPass)) {
        macAddressNotReadBack();
        return;
    }
    // Success is reported only after the modem itself has returned the written address, not
    // because the upload went through.
    if (!macAddressReadBack())
        return;
    progressToMaximum();
    status(QStringLiteral("Restore configuration complete."));
    informationDialog(QStringLiteral("Upgrade Firmware Successfully"));
}

// Follows the same path as the flow above, but neither saves nor returns a configuration, so FTP
// is used once and the run ends with the address check after the second reboot.
void RunFrame::ImageUpgradeDefaultConfiguration()
{
    const QString image = findLocalFile(view_.workingDirectory(), FileNames::Image);
    if (image.isEmpty()) {
        missingFileDialog(QStringLiteral("The Image file doesn't exit!\nLooked for %1 in %2").arg(FileNames::Image, QDir::toNativeSeparators(view_.workingDirectory())));
        status(QStringLiteral("The Image file doesn't exist."));
        return;
    }
    if (!imageSendable(image) || !firmwareConfirmed(image, FileNames::Image))
        return;
    status(QStringLiteral("Connecting ....."));
    advanceProgress(1);
    if (!consoleConnectLoop(Attempt::Connecting, 5, 2000)) {
        errorDialog(QStringLiteral("Connection Timout!!"));
        status(QStringLiteral("Connection Timeout"));
        return;
    }
    // Five refused logins wait 5 x 2000 ms, half as long as the ten tries of the other image flow.
    if (!consoleLoginLoop(5)) {
        status(QStringLiteral("Login modem fail!"));
        errorDialog(QStringLiteral("Login modem fail!!\nCheck Username and Password!"));
        return;
    }
    status(QStringLiteral("Read modem information."));
    if (!console_.ReadMacAddress()) {
        readMacAddressFailed();
        return;
    }
    // Taken once, as read: the console's own copy is the address it writes next.
    result_.originalMac = console_.macAddress();
    if (!identityGuard())
        return;
    advanceProgress(1);
    TnEmulVT1.Disconnect();
    Delay(500);
    NMFTP1.FtpConnect();
    if (!NMFTP1.FtpConnected()) {
        errorDialog(QStringLiteral("Connection Timeout!!\nUpgrade Firmware Fail!"));
        status(QStringLiteral("Upgrade Firmware Fail!"));
        return;
    }
    // Checked after the FTP connection is up, so that little time passes between this test and the
    // upload.
    if (!firmwareAsConfirmed(FileNames::Image))
        return;
    upload(checkedFirmware_, FileNames::Image);
    enterState(ModemState::ImageFactoryAddress);
    status(QStringLiteral("Reboot modem."));
    NMFTP1.FtpDisconnect();
    waitForRestart(10000);
    FlushArpCache();

    status(QStringLiteral("Reconnecting ....."));
    console_.ConsoleConnectAttempt();
    // Passing false skips the ARP flush inside the loop, so the flush just above is the only one
    // before this login. A pass without a connection then just waits 3000 ms and tries again.
    if (!reconnectWithLogin(5, false)) {
        errorDialog(QStringLiteral("Connection Timeout!!\nRestore MAC Address Fail!"));
        status(QStringLiteral("Restore MAC Address Fail!"));
        return;
    }
    status(QStringLiteral("Restore MAC Address."));
    progress_.setPosition(ProgressModel::fraction(progress_.maximum(), 0.95));
    console_.DeriveSecondMac();
    // As in the other flow, the state is entered before sending, so an interrupted command still
    // counts as possibly carried out.
    enterState(ModemState::ImageAddressSent);
    console_.SendSerializeCommand();
    Delay(500);

    // The modem reboots to take the address: wait for it as after the image,
    // then log in and ask which address it holds now.
    status(QStringLiteral("Reboot modem."));
    waitForRestart(10000);
    FlushArpCache();
    status(QStringLiteral("Reconnecting ....."));
    console_.ConsoleConnectAttempt();
    // Here the loop does flush ARP, since the modem's address has just changed again.
    if (!reconnectWithLogin(10, true, LostLogin::FailsPass)) {
        macAddressNotReadBack();
        return;
    }
    status(QStringLiteral("Check MAC address."));
    if (!macAddressReadBack())
        return;
    progressToMaximum();
    status(QStringLiteral("Restore Configuration Complete."));
    informationDialog(QStringLiteral("Upgrade Firmware Successfully"));
}

// Checks the path without opening it for the upload; firmwareConfirmed() does that next. On
// refusal it shows the reason and sets the status, so callers just return.
bool RunFrame::imageSendable(const QString &image)
{
    const QString refusal = unsendableReason(image);
    if (refusal.isEmpty())
        return true;
    errorDialog(QStringLiteral("The Image file cannot be sent!!\n%1").arg(refusal));
    status(QStringLiteral("Upgrade Firmware Fail!"));
    return false;
}

// Without the modem's own address the image must not go in: the modem would
// be left without its MAC address.
void RunFrame::readMacAddressFailed()
{
    // Closed here because both callers return straight after this call.
    TnEmulVT1.Disconnect();
    errorDialog(QStringLiteral("Read modem information fail!!\nUpgrade Firmware Fail!"));
    status(QStringLiteral("Upgrade Firmware Fail!"));
}

// Asks the modem for its address and enters the confirmed state only on a match. Every false
// return has already told the user why, so callers add nothing.
bool RunFrame::macAddressReadBack()
{
    // Taken before the read-back, so the comparison does not depend on what that call does to the
    // console's own copy.
    const QString written = console_.macAddress();
    const QString reported = console_.ReadBackMacAddress();
    if (reported.isEmpty()) {
        macAddressNotReadBack();
        return false;
    }
    // Stored before the comparison, so a mismatch also leaves the reported address in the result.
    result_.readBackMac = reported;
    // Letter case is ignored: 0a:1b and 0A:1B are the same address.
    if (reported.compare(written, Qt::CaseInsensitive) != 0) {
        errorDialog(QStringLiteral("MAC address mismatch!!\nWritten: %1\nRead back: %2\n%3")
                        .arg(written, reported, macAddressFailure()));
        status(macAddressFailure());
        return false;
    }
    enterState(result_.operation == Operation::SetMacAddress ? ModemState::AddressConfirmed
                                                             : ModemState::ImageAddressConfirmed);
    return true;
}

// Serves both ways of getting no answer: the login after the reboot failed, or the modem reported
// an empty address. The written address is shown so the user knows what to look for.
void RunFrame::macAddressNotReadBack()
{
    errorDialog(QStringLiteral("MAC address cannot be read back!!\nWritten: %1\n%2")
                    .arg(console_.macAddress(), macAddressFailure()));
    status(macAddressFailure());
}

// The choice follows the operation stored in result_, because the read-back helpers also serve
// SetMacAddress, where nothing is being restored.
QString RunFrame::macAddressFailure() const
{
    return result_.operation == Operation::SetMacAddress ? QStringLiteral("Set MAC Address Fail!")
                                                         : QStringLiteral("Restore MAC Address Fail!");
}
