#include "upgrade/file_names.h"

#include "base/file_safety.h"
#include "base/native_path.h"
#include "base/user_error.h"

#include <QDir>
#include <QFile>

QString findLocalFile(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    // Found by a scan, not by opening the name: a system that ignores letter
    // case opens the file under any spelling, and the user reads (and a dated
    // copy takes) the file's own. The exact spelling first, then the others
    // in sorted order, so the choice is stable.
    const QStringList entries = folderEntries(folder);
    QStringList candidates;
    if (entries.contains(name))
        candidates << name;
    for (const QString &entry : entries) {
        if (entry != name && entry.compare(name, Qt::CaseInsensitive) == 0)
            candidates << entry;
    }
    for (const QString &candidate : candidates) {
        if (pathKind(dir.filePath(candidate)) == PathKind::File)
            return dir.filePath(candidate);
    }
    return {};
}

QString localFilePath(const QString &folder, const QString &name)
{
    const QString found = findLocalFile(folder, name);
    return found.isEmpty() ? QDir(folder).filePath(name) : found;
}

QString fixedLocalFile(Operation operation)
{
    switch (factsOf(operation).firmware) {
    case FirmwareChoice::Patch: return FileNames::Patch;
    case FirmwareChoice::Image: return FileNames::Image;
    case FirmwareChoice::None: break;
    }
    return {};
}

QString keepDatedCopy(const QString &path, const QDateTime &when)
{
    for (const QString &refusal : {folderRefusal(path), symlinkRefusal(path)}) {
        if (!refusal.isEmpty())
            throw UserError(refusal);
    }
    const QFileInfo info(path);
    const QString stem = info.completeBaseName() + QLatin1Char('-') + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QFile source;
    if (!openExisting(source, path))
        throw UserError(QStringLiteral("%1 could not be kept: %2").arg(QDir::toNativeSeparators(path), source.errorString()));
    for (int n = 1; n < 1000; ++n) {
        const QString name = n == 1 ? stem + suffix : QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
        const QString target = info.dir().filePath(name);
        // Made new, owner-only and never through a link: a name taken (even by a
        // dangling link) moves on to the next one.
        QFile copy;
        if (!createPrivateFile(copy, target)) {
            if (pathKind(target) != PathKind::Missing || isSymbolicLink(target))
                continue;
            throw UserError(QStringLiteral("%1 could not be kept as %2: %3")
                                .arg(QDir::toNativeSeparators(path), name, copy.errorString()));
        }
        // In blocks: the file is whatever lies there, perhaps far larger than memory.
        bool copied = true;
        for (QByteArray block = source.read(64 * 1024); copied && !block.isEmpty(); block = source.read(64 * 1024))
            copied = copy.write(block) == block.size();
        if (!copied || source.error() != QFileDevice::NoError || !copy.flush()) {
            const QString why = copy.error() != QFileDevice::NoError ? copy.errorString() : source.errorString();
            copy.close();
            QFile::remove(target);
            throw UserError(QStringLiteral("%1 could not be kept as %2: %3").arg(QDir::toNativeSeparators(path), name, why));
        }
        return target;
    }
    throw UserError(QStringLiteral("%1 could not be kept under a dated name: too many copies of the same second")
                        .arg(QDir::toNativeSeparators(path)));
}
