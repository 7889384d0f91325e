#pragma once
// Checks made before a file is written or sent: a configuration holds the
// modem's passwords, and the program often runs as root.

#include <QFile>
#include <QString>

// Why path must not be written through, or an empty string: a symbolic link
// (anywhere on its chain) owned by another user, or lying in a sticky folder
// anyone may write to, where another user could have planted it.
QString symlinkRefusal(const QString &path);

// Why the folders of path (every one above its last name) must not be written
// through, or an empty string. Refused, as OpenSSH refuses a key file's folders:
// a symbolic link owned by another user, or lying in a folder others may write
// to; a folder others may write to that belongs to another user or lacks the
// sticky bit (its entries could be swapped for links between check and write).
// Root and the program's own user count as trusted owners; a folder its
// owner's private group may write to (umask 002) is the owner's alone.
QString folderRefusal(const QString &path);

// Creates path as a new file only its owner may read, never through a link.
// False when it exists (also as a link) or cannot be made; file says why.
bool createPrivateFile(QFile &file, const QString &path);

// Opens path for sending without blocking on a FIFO or device; the opened
// file must be a regular, non-empty one. Returns why not, or an empty string.
QString openForSending(QFile &file, const QString &path);

// Why path cannot be sent (missing, not a regular file, empty), or an empty string.
QString unsendableReason(const QString &path);
