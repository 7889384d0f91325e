// Before a patch or an image goes out: the file is not a configuration, the
// front end has shown it, and it is still the file shown when the upload starts.

#include "upgrade/file_names.h"
#include "upgrade/firmware_file.h"
#include "upgrade/journal.h"
#include "upgrade/restore_source.h"
#include "upgrade/run_frame.h"

#include <QDir>
#include <QFileInfo>

namespace {
QString fileKind(const QString &remoteName)
{
    return remoteName == FileNames::Image ? QStringLiteral("Image") : QStringLiteral("Patch");
}
} // namespace

bool RunFrame::firmwareConfirmed(const QString &localFile, const QString &remoteName)
{
    const FirmwareFile file = describeFirmware(localFile, remoteName, operationMode_, Journal(journalPath_).records());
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
    confirmedFirmwareSha256_ = file.sha256;
    return true;
}

bool RunFrame::firmwareAsConfirmed(const QString &localFile, const QString &remoteName)
{
    const QString now = sendableFileSha256(localFile);
    if (!now.isEmpty() && now == confirmedFirmwareSha256_)
        return true;
    errorDialog(QStringLiteral("The %1 file has changed since it was confirmed!!\n%2\nNothing was sent to the "
                               "modem; START again shows the file as it is now.")
                    .arg(fileKind(remoteName), QDir::toNativeSeparators(QFileInfo(localFile).absoluteFilePath())));
    status(QStringLiteral("Upgrade Firmware Fail!"));
    return false;
}
