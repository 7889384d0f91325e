// Before a patch or an image goes out: the file is not a configuration, the
// front end has shown it, and it is still the file shown when the upload starts.

#include "upgrade/checked_file.h"
#include "upgrade/file_names.h"
#include "upgrade/firmware_file.h"
#include "upgrade/journal.h"
#include "upgrade/run_frame.h"

#include <QDir>

namespace {
QString fileKind(const QString &remoteName)
{
    return remoteName == FileNames::Image ? QStringLiteral("Image") : QStringLiteral("Patch");
}
} // namespace

bool RunFrame::firmwareConfirmed(const QString &localFile, const QString &remoteName)
{
    // Opened once: the bytes hashed here are the ones the upload sends.
    if (const QString refusal = openChecked(checkedFirmware_, localFile); !refusal.isEmpty()) {
        errorDialog(QStringLiteral("The %1 file cannot be sent!!\n%2").arg(fileKind(remoteName), refusal));
        return false;
    }
    const FirmwareFile file = describeFirmware(checkedFirmware_, remoteName, operationMode_, Journal(journalPath_).records());
    // A backup renamed by mistake would be flashed as firmware and could leave
    // the modem unable to start.
    if (file.configuration) {
        errorDialog(QStringLiteral("The %1 file cannot be sent!!\n%2 is a configuration saved from a modem, not "
                                   "firmware: this PC's journal knows its SHA-256 (%3) as one.")
                        .arg(fileKind(remoteName), QDir::toNativeSeparators(file.path),
                             file.sha256.left(SentFileDigits)));
        status(QStringLiteral("Upgrade Firmware Fail!"));
        return false;
    }
    if (!view_.confirmFirmware(file)) {
        status(QStringLiteral("Nothing was sent: %1 was not confirmed.").arg(remoteName));
        return false;
    }
    return true;
}

// No second read: a write into the file shows in its size or time, and one that
// hides from both is caught by the hash taken while it is sent.
bool RunFrame::firmwareAsConfirmed(const QString &remoteName)
{
    if (checkedFirmware_.unchanged())
        return true;
    errorDialog(QStringLiteral("The %1 file has changed since it was confirmed!!\n%2\nNothing was sent to the "
                               "modem; START again shows the file as it is now.")
                    .arg(fileKind(remoteName), QDir::toNativeSeparators(checkedFirmware_.path)));
    status(QStringLiteral("Upgrade Firmware Fail!"));
    return false;
}
