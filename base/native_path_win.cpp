/*
 * Answers through QFileInfo, QDir and QFile what the POSIX side asks the system for directly, with
 * no escaping of names.
 */
#include "base/native_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// Windows names are UTF-16 and Qt passes them through unchanged.
QStringList nativeArguments(int, char **)
{
    // Needs a living QCoreApplication; without one Qt returns an empty list.
    return QCoreApplication::arguments();
}

QString currentFolder()
{
    return QDir::currentPath();
}

PathKind pathKind(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a link to nothing is Missing.
    if (!info.exists())
        return PathKind::Missing;
    if (info.isFile())
        return PathKind::File;
    if (info.isDir())
        return PathKind::Folder;
    return PathKind::Other;
}

bool isSymbolicLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

QString linkTarget(const QString &path)
{
    return QFileInfo(path).symLinkTarget();
}

QStringList folderEntries(const QString &folder)
{
    // Hidden and system entries have to be asked for, or entryList() leaves them out.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool makeFolders(const QString &folder)
{
    return QDir().mkpath(folder);
}

bool openExisting(QFile &file, const QString &path)
{
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly);
}
