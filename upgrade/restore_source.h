#pragma once
// The file a configuration restore is about to send as the modem's
// configuration: what is refused outright, and whether this program made it.

#include <QDateTime>
#include <QString>

// A file chosen for a restore, as the question about it names it.
struct RestoreSource {
    QString path;       // absolute
    qint64 size = 0;
    QDateTime modified;
    QString sha256;     // lower-case hex; empty when it could not be read
};

// Why path must never go to the modem as its configuration, or an empty
// string: a firmware file (by its name, in any letter case), or a file larger
// than any download this program accepts, which no modem's configuration is.
QString restoreRefusal(const QString &path);

struct CheckedFile;

// Size, date and SHA-256 of the file as it would be sent.
RestoreSource describeRestoreSource(const QString &path);
RestoreSource describeRestoreSource(const CheckedFile &file);

// Whether the journal at journalPath records a configuration with this
// SHA-256 downloaded from a modem (a backup, or one a full image saved).
bool isDownloadedConfiguration(const QString &journalPath, const QString &sha256);

// SHA-256 of what the upload would send, lower-case hex; empty when the file cannot be sent.
QString sendableFileSha256(const QString &path, qint64 *size = nullptr);
