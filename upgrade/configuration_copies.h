#pragma once
// Copies of the configurations saved from modems before a full image, kept in
// the state folder beside the journal, so that putting one back never depends
// on a file in the firmware folder that someone may have moved or overwritten.
// Owner-only; named by the modem's original MAC address and the time.

#include <QDateTime>
#include <QSet>
#include <QString>

namespace ConfigurationCopies {
// Past this total the oldest copies go first, except the ones still owed to a modem.
inline constexpr qint64 MaxTotalBytes = 64 * 1024 * 1024;

// The folder beside the journal.
QString folderFor(const QString &journalPath);
// Copies source into the folder as <MAC>-<UTC time>.bin; its path, or an empty
// string with *error. The copy must hash to sha256, the bytes downloaded: a file
// changed since is not the modem's configuration.
QString keep(const QString &journalPath, const QString &source, const QString &sha256, const QString &mac,
             const QDateTime &when, QString *error);
// Removes the oldest copies while the folder holds more than MaxTotalBytes,
// never one of `owed` (absolute paths).
void trim(const QString &journalPath, const QSet<QString> &owed);
}
