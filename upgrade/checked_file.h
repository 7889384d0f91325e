#pragma once
// A file opened once: hashed, shown, and sent from that same opening, so that
// the bytes sent are the bytes checked, whatever is done to its name meanwhile.

#include <QDateTime>
#include <QFile>
#include <QString>
#include <memory>

struct CheckedFile {
    QString path; // absolute
    std::unique_ptr<QFile> file;
    qint64 size = 0;
    QDateTime modified;
    QString sha256; // lower-case hex

    bool isOpen() const { return file && file->isOpen(); }
    // Size and time of the opened file as they are now, against the check:
    // a write into it since shows here, before a byte goes.
    bool unchanged() const;
};

// Opens path as an upload would and hashes what it holds; why it cannot, or an
// empty string.
QString openChecked(CheckedFile &checked, const QString &path);
