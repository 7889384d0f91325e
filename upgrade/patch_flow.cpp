// Operations 21 and 22: the firmware patch, then (22) the modem reset to its
// factory configuration over the console once it has rebooted.

#include "base/file_safety.h"
#include "upgrade/file_names.h"
#include "upgrade/run_frame.h"

#include <QDir>

// Runs both patch operations: they share everything up to the upload, then 21 ends and 22 goes on
// to the reset. Every refusal before the upload returns with nothing sent.
void RunFrame::PatchUpgrade()
{
    const QString patch = findLocalFile(view_.workingDirectory(), FileNames::Patch);
    if (patch.isEmpty()) {
        missingFileDialog(QStringLiteral("The Patch file doesn't exist!!\nLooked for %1 in %2").arg(FileNames::Patch, QDir::toNativeSeparators(view_.workingDirectory())));
        return;
    }
    if (const QString refusal = unsendableReason(patch); !refusal.isEmpty()) {
        errorDialog(QStringLiteral("The Patch file cannot be sent!!\n%1").arg(refusal));
        return;
    }
    if (!firmwareConfirmed(patch, FileNames::Patch))
        return;
    status(QStringLiteral("Connecting ....."));
    NMFTP1.FtpConnect();
    advanceProgress(1);
    // Asked again once connected, since time has passed since the confirmation; the upload then
    // sends checkedFirmware_, not the path found above.
    if (!firmwareAsConfirmed(FileNames::Patch))
        return;
    upload(checkedFirmware_, FileNames::Patch);
    // For 22 the patch alone is half the work: both failure exits below leave the run in
    // PatchInNotReset.
    enterState(operationMode_ == Operation::PatchKeepConfiguration ? ModemState::PatchIn : ModemState::PatchInNotReset);

    if (operationMode_ == Operation::PatchKeepConfiguration) {
        progressToMaximum();
        status(QStringLiteral("Upgrade firmware complete."));
        NMFTP1.FtpDisconnect();
        informationDialog(QStringLiteral("Upgrade Firmware Successfully"));
        return;
    }

    status(QStringLiteral("Upgrade firmware successfully."));
    NMFTP1.FtpDisconnect();
    status(QStringLiteral("Reboot modem."));
    // The same 10000 ms are counted as Reboot in the row of operation 22; change both together.
    waitForRestart(10000);
    advanceProgress(100);
    status(QStringLiteral("Reconnting ....."));
    if (!consoleConnectLoop(Attempt::Reconnecting, 5, 3000)) {
        errorDialog(QStringLiteral("Connection Timeout!! \nRestore to default fail!"));
        status(QStringLiteral("Restore to default fail !"));
        return;
    }
    if (!consoleLoginLoop(10)) {
        status(QStringLiteral("Restore to default fail !"));
        errorDialog(QStringLiteral("Login modem fail!! \nRestore to default fail !"));
        return;
    }
    status(QStringLiteral("Connected."));
    status(QStringLiteral("Restore configuration to default."));
    // Entered before the command goes out, so that a run broken off while sending no longer stands
    // as not reset.
    enterState(ModemState::PatchInReset);
    console_.SendRebootDefault();
    // Gives the command 300 ms before the console is disconnected; the row of 22 counts this wait
    // too.
    Delay(300);
    status(QStringLiteral("Restore Complete."));
    TnEmulVT1.Disconnect();
    progressToMaximum();
    // The same words as 21's: what 22 did besides is said below them.
    addClosingNote(QStringLiteral("The modem was reset to its factory configuration."));
    informationDialog(QStringLiteral("Upgrade Firmware Successfully"));
}
