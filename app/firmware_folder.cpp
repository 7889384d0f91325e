#include "app/firmware_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// Compared as the file system compares names (without letter case on Windows).
bool isWithin(const QString &folder, const QString &outer)
{
    const QFileInfo target(outer);
    for (QDir dir(folder);;) {
        if (QFileInfo(dir.path()) == target)
            return true;
        if (!dir.cdUp())
            return false;
    }
}

} // namespace

QString firmwareFolderRefusal(const QString &folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return QStringLiteral("it is not a folder");
    if (isWithin(canonical, QCoreApplication::applicationDirPath()))
        return QStringLiteral("it is the program's own folder");
    // Tried rather than judged from permissions: Windows' access lists
    // (Program Files), read-only mounts and root's rights all decide alike.
    QTemporaryFile probe(QDir(canonical).filePath(QStringLiteral(".ulmare-write-check-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("you cannot write to it");
    return {};
}

QString defaultFirmwareFolder()
{
    const QString current = QDir::currentPath();
    const QString home = QDir::homePath();
    if (firmwareFolderRefusal(current).isEmpty() && QFileInfo(current) != QFileInfo(home))
        return current;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && firmwareFolderRefusal(documents).isEmpty())
        return documents;
    return home;
}
