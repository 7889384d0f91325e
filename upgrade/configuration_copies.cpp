/*
 * Keeps a hash-checked copy of a configuration beside the journal and limits how much the folder
 * holds. keep() opens the source, finds a free name, then copies and hashes in one pass, returning
 * a path only when the hash matches. trim() is a separate step that keep() does not call: the
 * caller runs it afterwards with the paths that must stay. Both locate the folder through
 * folderFor(), and nothing is remembered between calls.
 */
#include "upgrade/configuration_copies.h"

#include "base/file_safety.h"
#include "base/sha256.h"
#include "upgrade/journal_file.h"

#include <QDir>
#include <QFileInfo>

namespace ConfigurationCopies {

QString folderFor(const QString &journalPath)
{
    return QFileInfo(journalPath).dir().filePath(QStringLiteral("configurations"));
}

QString keep(const QString &journalPath, const QString &source, const QString &sha256, const QString &mac,
             const QDateTime &when, QString *error)
{
    const QString folder = folderFor(journalPath);
    if (!JournalFile::makeFolder(folder, error))
        return QString();
    // Opened before a target is created, so a refused source leaves no empty copy behind.
    QFile in;
    if (const QString refusal = openForSending(in, source); !refusal.isEmpty()) {
        *error = refusal;
        return QString();
    }
    QString stem = mac.toUpper();
    // Windows does not allow colons in file names: 0a:1b becomes 0A-1B.
    stem.replace(QLatin1Char(':'), QLatin1Char('-'));
    stem += QLatin1Char('-') + when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    for (int n = 1; n < 100; ++n) {
        const QString name = n == 1 ? stem + QStringLiteral(".bin") : QStringLiteral("%1-%2.bin").arg(stem).arg(n);
        const QString target = QDir(folder).filePath(name);
        QFile copy;
        if (!createPrivateFile(copy, target)) {
            // exists() follows links and is false for a dangling one, so isSymLink() is needed to
            // see that name as taken too. Any other failure ends the search.
            if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                continue;
            *error = copy.errorString();
            return QString();
        }
        // In blocks: a configuration is small, but the file is whatever the modem sent.
        Sha256 hash;
        QByteArray block(64 * 1024, Qt::Uninitialized);
        qint64 got = 0;
        while ((got = in.read(block.data(), block.size())) > 0) {
            hash.addData(block.constData(), got);
            if (copy.write(block.constData(), got) != got)
                break;
        }
        QString failure;
        if (got < 0 || in.error() != QFileDevice::NoError)
            failure = in.errorString();
        else if (copy.error() != QFileDevice::NoError || !copy.flush())
            failure = copy.errorString();
        else if (hash.hexResult().compare(sha256, Qt::CaseInsensitive) != 0)
            failure = QStringLiteral("%1 changed after it was downloaded").arg(QDir::toNativeSeparators(source));
        if (!failure.isEmpty()) {
            *error = failure;
            // Closed first, because Windows refuses to delete a file that is still open.
            copy.close();
            QFile::remove(target);
            return QString();
        }
        return target;
    }
    *error = QStringLiteral("too many copies of the same second");
    return QString();
}

void trim(const QString &journalPath, const QSet<QString> &owed)
{
    QDir folder(folderFor(journalPath));
    if (!folder.exists())
        return;
    // Oldest first by name's time is not enough: a clock may have moved; the file's own time decides.
    QFileInfoList copies = folder.entryInfoList({QStringLiteral("*.bin")}, QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo &copy : std::as_const(copies))
        total += copy.size();
    for (const QFileInfo &copy : std::as_const(copies)) {
        if (total <= MaxTotalBytes)
            break;
        // Owed copies still count towards the total, so the folder stays over the limit when they
        // alone exceed it.
        if (owed.contains(copy.absoluteFilePath()))
            continue;
        // A file that cannot be removed stays in the total, and the next oldest is tried.
        if (QFile::remove(copy.absoluteFilePath()))
            total -= copy.size();
    }
}

} // namespace ConfigurationCopies
