/*
 * Judges and describes a file picked for a restore. Refusal goes by name and size, the description
 * by the checked file, and its hash is what the journal is searched for to tell whether this
 * program downloaded the configuration.
 */
#include "upgrade/restore_source.h"

#include "base/file_safety.h"
#include "base/sha256.h"
#include "upgrade/checked_file.h"
#include "upgrade/file_names.h"
#include "upgrade/journal.h"

#include <build_settings.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString restoreRefusal(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // The firmware files sit beside the backups; the modem would take either as its configuration.
    if (name.compare(FileNames::Patch, Qt::CaseInsensitive) == 0
        || name.compare(FileNames::Image, Qt::CaseInsensitive) == 0)
        return QStringLiteral("%1 is a firmware file, not a configuration.").arg(QDir::toNativeSeparators(path));
    // Sized as opened, so that a name Qt cannot spell is measured too.
    QFile in;
    // An empty answer from openForSending() means the file is open. Otherwise the size comes from
    // QFileInfo, which gives 0 for a missing file, so that is not refused here.
    const qint64 size = openForSending(in, path).isEmpty() ? in.size() : info.size();
    if (size > BuildSettings::MaxDownloadBytes)
        return QStringLiteral("%1 holds %2 bytes, more than any configuration this program downloads (%3 bytes).")
            .arg(QDir::toNativeSeparators(path))
            .arg(size)
            .arg(BuildSettings::MaxDownloadBytes);
    return {};
}

// When the file cannot be opened, size is left unwritten.
QString sendableFileSha256(const QString &path, qint64 *size)
{
    QFile in;
    if (!openForSending(in, path).isEmpty())
        return {};
    return Sha256::hexOf(in, size);
}

RestoreSource describeRestoreSource(const QString &path)
{
    CheckedFile checked;
    if (openChecked(checked, path).isEmpty())
        return describeRestoreSource(checked);
    // Still names the file for the question, but with an empty hash, which
    // isDownloadedConfiguration() answers with false.
    const QFileInfo info(path);
    return {info.absoluteFilePath(), info.size(), info.lastModified(), QString()};
}

RestoreSource describeRestoreSource(const CheckedFile &file)
{
    return {file.path, file.size, file.modified, file.sha256};
}

bool isDownloadedConfiguration(const QString &journalPath, const QString &sha256)
{
    if (journalPath.isEmpty() || sha256.isEmpty())
        return false;
    return downloadedConfigurations(Journal(journalPath).records()).contains(sha256.toLower());
}
