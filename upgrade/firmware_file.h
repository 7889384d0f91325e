#pragma once
// A patch or an image about to be sent: the bytes that will reach the modem,
// and what this PC's journal knows of them.

#include "upgrade/operation.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct FirmwareFile {
    Operation operation = Operation::None;
    QString path;       // absolute
    QString remoteName; // as it will be sent
    qint64 size = 0;
    QString sha256;     // lower-case hex; empty when it could not be read
    // Runs of this PC's journal that sent these bytes as a patch or an image.
    int runs = 0;
    int unconfirmed = 0; // of them, those that did not end in success
    QDateTime lastSent;
    // The journal knows these bytes as a configuration downloaded from a modem.
    bool configuration = false;
};

struct CheckedFile;

// The file as opened and hashed for the upload, with what the journal's records say of it.
FirmwareFile describeFirmware(const CheckedFile &checked, const QString &remoteName, Operation operation,
                              const QList<QJsonObject> &journalRecords);

// What the journal knows, in a few words: "never flashed from this PC", ...
QString firmwareHistory(const FirmwareFile &file);

// The lines every front end shows before the upload: path, size, SHA-256
// (short, then whole) and the journal's word on the file.
QStringList firmwareLines(const FirmwareFile &file);
