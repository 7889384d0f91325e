/*
 * Hashes a file and takes its time and size through one open handle, which the caller then keeps.
 * A later comparison on that handle shows whether the size or time has moved.
 */
#include "upgrade/checked_file.h"

#include "base/file_safety.h"
#include "base/sha256.h"

#include <QDir>
#include <QFileInfo>

QString openChecked(CheckedFile &checked, const QString &path)
{
    // Drops any earlier opening first, so a failure below leaves checked empty and closed.
    checked = CheckedFile{};
    auto file = std::make_unique<QFile>();
    if (const QString refusal = openForSending(*file, path); !refusal.isEmpty())
        return refusal;
    // Read from the opening, so the time and size are the file's, not the name's.
    const QDateTime modified = file->fileTime(QFileDevice::FileModificationTime);
    qint64 size = 0;
    const QString sha256 = Sha256::hexOf(*file, &size);
    if (sha256.isEmpty())
        return QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file->errorString());
    checked.path = QFileInfo(path).absoluteFilePath();
    checked.file = std::move(file);
    checked.size = size;
    checked.modified = modified;
    checked.sha256 = sha256;
    return {};
}

bool CheckedFile::unchanged() const
{
    // isOpen() comes first because file is null until a check succeeds.
    return isOpen() && file->size() == size && file->fileTime(QFileDevice::FileModificationTime) == modified;
}
