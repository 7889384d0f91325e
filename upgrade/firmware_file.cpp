/*
 * Matches the bytes about to be sent against the journal and turns the result into text for the
 * user. describeFirmware() takes path, size and hash from the opened file, then counts the earlier
 * runs that sent the same hash. firmwareLines() formats that record and gets its last line from
 * firmwareHistory(). Matching goes by hash, so a renamed local file keeps its history.
 */
#include "upgrade/firmware_file.h"

#include "upgrade/checked_file.h"
#include "upgrade/file_names.h"
#include "upgrade/journal.h"
#include "upgrade/run_result.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

FirmwareFile describeFirmware(const CheckedFile &checked, const QString &remoteName, Operation operation,
                              const QList<QJsonObject> &journalRecords)
{
    FirmwareFile file;
    file.operation = operation;
    file.path = checked.path;
    file.remoteName = remoteName;
    file.size = checked.size;
    file.sha256 = checked.sha256;
    // An empty hash would compare equal to a journal entry that has no sha256, so the counts stay
    // at zero instead.
    if (file.sha256.isEmpty())
        return file;
    file.configuration = downloadedConfigurations(journalRecords).contains(file.sha256);
    for (const JournalRun &run : journalRuns(journalRecords)) {
        // Either firmware name counts, whichever is being sent now, and a run that lists the file
        // twice still counts once.
        const bool sent = std::any_of(run.files.begin(), run.files.end(), [&](const QJsonValue &value) {
            const QJsonObject entry = value.toObject();
            const QString remote = entry.value(QStringLiteral("remote")).toString();
            return entry.value(QStringLiteral("sha256")).toString().compare(file.sha256, Qt::CaseInsensitive) == 0
                && (remote == FileNames::Patch || remote == FileNames::Image);
        });
        if (!sent)
            continue;
        // Three matching runs with one success give runs 3 and unconfirmed 2.
        ++file.runs;
        // A run cut off without an end is no confirmation either.
        if (run.verdict != verdictName(Verdict::Success))
            ++file.unconfirmed;
        if (!file.lastSent.isValid() || run.started > file.lastSent)
            file.lastSent = run.started;
    }
    return file;
}

QString firmwareHistory(const FirmwareFile &file)
{
    if (file.runs == 0)
        return QStringLiteral("never flashed from this PC");
    const QString modems = file.runs == 1 ? QStringLiteral("1 modem") : QStringLiteral("%1 modems").arg(file.runs);
    if (file.runs == 1 && file.unconfirmed == 1)
        return QStringLiteral("flashed to 1 modem, which failed");
    // The date of the last run appears only when unconfirmed is 0.
    if (file.unconfirmed > 0)
        return QStringLiteral("flashed to %1, %2 of them failed").arg(modems).arg(file.unconfirmed);
    return QStringLiteral("flashed to %1, last on %2, all confirmed")
        .arg(modems, file.lastSent.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

QStringList firmwareLines(const FirmwareFile &file)
{
    return {QStringLiteral("File: %1").arg(QDir::toNativeSeparators(file.path)),
            QStringLiteral("Size: %1 bytes").arg(file.size),
            QStringLiteral("SHA-256: %1").arg(file.sha256.left(SentFileDigits)),
            QStringLiteral("SHA-256 in full: %1").arg(file.sha256),
            QStringLiteral("This PC's journal: %1").arg(firmwareHistory(file))};
}
