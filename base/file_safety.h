#pragma once
// Checks made before a file is written or sent: a configuration holds the
// modem's passwords, and the program often runs as root.

#include <QFile>
#include <QString>

// Why path must not be written through, or an empty string: a symbolic link
// (anywhere on its chain) owned by another user, or lying in a sticky folder
// anyone may write to, where another user could have planted it.
QString symlinkRefusal(const QString &path);

// Creates path as a new file only its owner may read, never through a link.
// False when it exists (also as a link) or cannot be made; file says why.
bool createPrivateFile(QFile &file, const QString &path);

// Opens path for sending without blocking on a FIFO or device; the opened
// file must be a regular, non-empty one. Returns why not, or an empty string.
QString openForSending(QFile &file, const QString &path);

// Why path cannot be sent (missing, not a regular file, empty), or an empty string.
QString unsendableReason(const QString &path);
