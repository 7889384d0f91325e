// Operations 11 and 12: the modem's configuration file saved to or restored
// from a file the user names.

#include "base/file_safety.h"
#include "base/native_path.h"
#include "upgrade/checked_file.h"
#include "upgrade/file_names.h"
#include "upgrade/restore_source.h"
#include "upgrade/run_frame.h"

#include <QDir>

void RunFrame::BackupConfiguration()
{
    const std::optional<QString> target = view_.chooseSaveFile();
    if (!target)
        return;
    status(QStringLiteral("Connecting ....."));
    NMFTP1.FtpConnect();
    advanceProgress(1);
    status(QStringLiteral("Backup configuration."));
    const FtpTransferDigest saved = download(FileNames::ConfigDownload, *target);
    noteDownloadedConfiguration(*target, saved.sha256, saved.size);
    status(QStringLiteral("Backup configuration complete."));
    NMFTP1.FtpDisconnect();
    progressToMaximum();
    // Named as a file sent is, so the backup can be told from any other copy.
    addClosingNote(QStringLiteral("The backup is in:\n%1 (%2 bytes, SHA-256 %3)")
                       .arg(QDir::toNativeSeparators(absoluteFilePath(*target)))
                       .arg(saved.size)
                       .arg(saved.sha256.left(SentFileDigits)));
    informationDialog(QStringLiteral("Backup Configuration Successfully"));
}

void RunFrame::RestoreConfiguration()
{
    const std::optional<QString> source = view_.chooseOpenFile();
    if (!source)
        return;
    // A missing file is reported after the connection step; anything else that
    // cannot be sent is refused before it.
    CheckedFile checked;
    if (pathKind(*source) != PathKind::Missing) {
        if (const QString refusal = unsendableReason(*source); !refusal.isEmpty()) {
            errorDialog(QStringLiteral("The configuration file cannot be sent!!\n%1").arg(refusal));
            return;
        }
        if (const QString refusal = restoreRefusal(*source); !refusal.isEmpty()) {
            errorDialog(QStringLiteral("The configuration file cannot be sent!!\n%1").arg(refusal));
            return;
        }
        // Opened once: the bytes the journal and the user vouch for are the ones sent.
        if (const QString refusal = openChecked(checked, *source); !refusal.isEmpty()) {
            errorDialog(QStringLiteral("The configuration file cannot be sent!!\n%1").arg(refusal));
            return;
        }
        // A file this program never downloaded may be anything: the user says so first.
        if (!isDownloadedConfiguration(journalPath_, checked.sha256)
            && !view_.confirmUnknownConfiguration(describeRestoreSource(checked)))
            return;
    }
    status(QStringLiteral("Connecting ....."));
    NMFTP1.FtpConnect();
    advanceProgress(1);
    if (!checked.isOpen()) {
        errorDialog(QStringLiteral("The specific file doesn't exist !!"));
        return;
    }
    upload(checked, FileNames::ConfigDownload);
    enterState(ModemState::ConfigurationRestored);
    status(QStringLiteral("Restore configuration complete."));
    NMFTP1.FtpDisconnect();
    progressToMaximum();
    informationDialog(QStringLiteral("Restore Configuration Successfully"));
}
