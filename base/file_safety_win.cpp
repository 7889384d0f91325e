/*
 * Gives the Windows answers to the same questions: the two refusals never object, and the others
 * go by QFileInfo and the modes of QFile::open().
 */
#include "base/file_safety.h"

#include <QDir>
#include <QFileInfo>

// Windows has no sticky folders shared by users, and links need privileges to make.
QString symlinkRefusal(const QString &)
{
    return {};
}

QString folderRefusal(const QString &)
{
    return {};
}

bool createPrivateFile(QFile &file, const QString &path)
{
    file.setFileName(path);
    // NewOnly makes the open fail when the file exists, so its contents are never overwritten.
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

QString unsendableReason(const QString &path)
{
    const QFileInfo info(path);
    // Asked first, because isFile() is false for a missing path too and would give the wrong
    // reason.
    if (!info.exists())
        return QStringLiteral("%1 does not exist").arg(QDir::toNativeSeparators(path));
    if (!info.isFile())
        return QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(path));
    if (info.size() == 0)
        return QStringLiteral("%1 is empty").arg(QDir::toNativeSeparators(path));
    return {};
}

QString openForSending(QFile &file, const QString &path)
{
    // Checked before opening, so an empty file is refused although it could be opened.
    const QString refusal = unsendableReason(path);
    if (!refusal.isEmpty())
        return refusal;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    return {};
}
