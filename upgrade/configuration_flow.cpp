// Operations 11 and 12: the modem's configuration file saved to or restored
// from a file the user names.

#include "base/file_safety.h"
#include "base/native_path.h"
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
    download(FileNames::ConfigDownload, *target);
    noteDownloadedConfiguration(*target);
    status(QStringLiteral("Backup configuration complete."));
    NMFTP1.FtpDisconnect();
    progressToMaximum();
    // Named as a file sent is, so the backup can be told from any other copy.
    qint64 size = 0;
    const QString sha256 = sendableFileSha256(*target, &size);
    const QString where = QDir::toNativeSeparators(absoluteFilePath(*target));
    addClosingNote(sha256.isEmpty() ? QStringLiteral("The backup is in:\n%1").arg(where)
                                    : QStringLiteral("The backup is in:\n%1 (%2 bytes, SHA-256 %3)")
                                          .arg(where)
                                          .arg(size)
                                          .arg(sha256.left(SentFileDigits)));
    informationDialog(QStringLiteral("Backup Configuration Successfully"));
}

void RunFrame::RestoreConfiguration()
{
    const std::optional<QString> source = view_.chooseOpenFile();
    if (!source)
        return;
    // A missing file is reported after the connection step; anything else that
    // cannot be sent is refused before it.
    if (pathKind(*source) != PathKind::Missing) {
        if (const QString refusal = unsendableReason(*source); !refusal.isEmpty()) {
            errorDialog(QStringLiteral("The configuration file cannot be sent!!\n%1").arg(refusal));
            return;
        }
        if (const QString refusal = restoreRefusal(*source); !refusal.isEmpty()) {
            errorDialog(QStringLiteral("The configuration file cannot be sent!!\n%1").arg(refusal));
            return;
        }
        // A file this program never downloaded may be anything: the user says so first.
        const RestoreSource file = describeRestoreSource(*source);
        if (!isDownloadedConfiguration(journalPath_, file.sha256) && !view_.confirmUnknownConfiguration(file))
            return;
    }
    status(QStringLiteral("Connecting ....."));
    NMFTP1.FtpConnect();
    advanceProgress(1);
    if (pathKind(*source) != PathKind::File) {
        errorDialog(QStringLiteral("The specific file doesn't exist !!"));
        return;
    }
    upload(*source, FileNames::ConfigDownload);
    enterState(ModemState::ConfigurationRestored);
    status(QStringLiteral("Restore configuration complete."));
    NMFTP1.FtpDisconnect();
    progressToMaximum();
    informationDialog(QStringLiteral("Restore Configuration Successfully"));
}
