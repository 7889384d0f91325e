#include "upgrade/file_names.h"

#include <QDir>

QString findLocalFile(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (QFileInfo(dir.filePath(name)).isFile())
        return dir.filePath(name);
    // Case-sensitive file systems need the scan; sorted so the choice is stable.
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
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
    switch (operation) {
    case Operation::PatchKeepConfiguration:
    case Operation::PatchDefaultConfiguration:
        return FileNames::Patch;
    case Operation::ImageKeepConfiguration:
    case Operation::ImageDefaultConfiguration:
        return FileNames::Image;
    case Operation::None:
    case Operation::BackupConfiguration:
    case Operation::RestoreConfiguration:
    case Operation::ImagePutBackConfiguration:
        return {};
    }
    return {};
}
