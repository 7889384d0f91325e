#pragma once
// The journal: every run that writes to a modem, as append-only JSON lines in
// the user's state folder, each record synced to disk before the write it
// announces, so a modem's original MAC address survives a kill or a power cut.
// Several processes append at once; a torn last record is skipped on reading.
// It never holds a password; the file is readable by its owner only.

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

// What reading the journal passed over: lines that are no record (junk, a
// record cut by a crash and repaired), counted, with where the first stand.
struct JournalReading {
    static constexpr int ShownLines = 5;
    qint64 unreadableLines = 0;
    QList<qint64> unreadableAt; // line numbers, from 1
    // One sentence for the user; empty when every line was read.
    QString text(const QString &journalPath) const;
};

class Journal {
public:
    explicit Journal(QString path = defaultPath());

    // $XDG_STATE_HOME/ulmare-upgrade/journal.jsonl, else ~/.local/state/ulmare-upgrade/journal.jsonl.
    static QString defaultPath();
    QString path() const { return path_; }

    // Past this size the oldest runs go first (runs that need attention later,
    // unfinished ones last), down to about half of it. A full image run (start,
    // four states, end with its message) takes about 1.2 KiB: some 1700 such
    // runs fit, and about 850 remain after a compaction.
    static constexpr qint64 MaxBytes = 2 * 1024 * 1024;
    // A record longer than this is refused (it would be a bug, not a journal entry).
    static constexpr qint64 MaxRecordBytes = 16 * 1024;

    // Appends one record as one line, under a lock shared with every other
    // process, then flushes and syncs it. Adds "time" (UTC, milliseconds) when
    // the record has none. Creates the folder (0700) and the file (0600). False
    // with *error when the record is not on disk.
    bool append(const QJsonObject &record, QString *error = nullptr) const;
    // Every whole record, oldest first; lines that are no record are passed
    // over and counted in *reading. An absent file is an empty journal, not an
    // error. A compaction keeps every record of an open item (open_items.h).
    QList<QJsonObject> records(QString *error = nullptr, JournalReading *reading = nullptr) const;

    // A new run's name: unique across processes and machines.
    static QString newRunId();

private:
    QString path_;
};

// One run as the journal tells it, folded from its records.
// Record kinds ("event"): "start" (before the first write: operation, host,
// ftpPort, telnetPort, user, files [{path, remote, size, sha256}], originalMac,
// requestedMac, savedConfiguration, savedConfigurationSha256), "state" (state,
// and readBackMac once read), "end" (verdict, state, message, readBackMac),
// "closed" (closes: the run it closes, as: "recovered" or "dismissed") and
// "configuration" (a configuration downloaded from a modem and kept on the PC,
// outside any run's start: host, ftpPort, telnetPort, path, size, sha256),
// each with "run" (for "closed", the closing run's own) and "time".
struct JournalRun {
    QString id;
    int operation = 0;
    QString host;
    int ftpPort = 0;
    int telnetPort = 0;
    QString user;
    QDateTime started;
    QDateTime ended;            // invalid: no end record (killed, power cut)
    QString originalMac;
    QString requestedMac;
    QString readBackMac;
    QString savedConfiguration;
    QJsonArray files;
    bool startRecorded = false; // it wrote, or was about to write, to the modem
    QString state;              // the last state recorded (modemStateName)
    QString verdict;            // verdictName of the end record; empty without one
    QString message;
    QString closedAs;           // "recovered" or "dismissed" once a later run closed it
    QString closedBy;           // that run's id

    // A full image or set-MAC run that recorded its start (it wrote, or was
    // about to write, to the modem), did not end in success, and that no later
    // run has closed.
    bool unfinished() const;
    // Ended (or was cut off) with the modem holding something other than asked.
    bool needsAttention() const;
    // The address the modem should hold: the original one of a full image,
    // the requested one of a set-MAC run.
    QString addressToPutBack() const;
};

// The runs of these records, newest first.
QList<JournalRun> journalRuns(const QList<QJsonObject> &records);
// The SHA-256 values (lower-case hex) of the configurations these records say
// were downloaded from a modem: backups ("configuration") and the
// configurations full images saved (their "start", or a "configuration" of
// their own when they ended before it).
QSet<QString> downloadedConfigurations(const QList<QJsonObject> &records);
// The newest unfinished run at that modem (address and both ports), if any.
const JournalRun *unfinishedRunAt(const QList<JournalRun> &runs, const QString &host, int ftpPort, int telnetPort);
