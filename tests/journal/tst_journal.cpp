// The journal on real files and in real processes: appends from several
// processes at once, torn records, the size bound, the file's modes, records it
// refuses, and the runs folded from the records.

#include "upgrade/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by the records the tests write and by their calls to unfinishedRunAt(), which finds a run
// by host, FTP port and Telnet port; the two sides must agree or the lookups come back empty.
const QString Host = QStringLiteral("127.0.0.1");
// First argument that turns this same executable into a writer process; main() compares against it
// before Qt Test sees the command line.
const char *const ChildRole = "--append-run";

// Names the type, so an object nested in an array or in another object's field list can be written
// with plain braces and still be built as an object.
QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    return QJsonObject(fields);
}

// Counts from a fixed UTC moment, so records are the same on each run: timeAt(100) gives
// 2026-03-01T08:01:40.000Z.
QString timeAt(int second)
{
    return QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC).addSecs(second).toString(Qt::ISODateWithMs);
}

// Compact JSON escapes a newline inside a string, so even the three-line closing message of a run
// stays on one line here. QJsonObject keeps its keys sorted, which lets tests compare these bytes
// with what the journal wrote.
QByteArray lineOf(const QJsonObject &record)
{
    return QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
}

// A file that can't be opened gives the same empty result as an empty file.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. The folder must exist already, as opening for writing doesn't
// create it.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Uses lstat, so a link reports on itself and not on its target. A failure gives mode_t(-1), which
// no mode masked with 07777 can equal, so a missing file fails the comparison instead of matching
// by chance.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// Every line of the file, and how many of them are not a JSON object.
QList<QJsonObject> wholeLines(const QByteArray &bytes, int *badLines)
{
    QList<QJsonObject> records;
    *badLines = 0;
    // A text that ends in a newline splits into one piece more than it has lines: "a\nb\n" gives
    // "a", "b" and an empty piece.
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // That last empty piece is no line. An empty line anywhere else goes on to the parser,
        // which finds no object in it, and counts as bad.
        if (i == lines.size() - 1 && lines[i].isEmpty())
            break;
        const QJsonDocument document = QJsonDocument::fromJson(lines[i]);
        if (document.isObject())
            records.append(document.object());
        else
            ++*badLines;
    }
    return records;
}

// The run a record belongs to, as the bound groups them: a "closed" record with the run it closes.
QString groupOf(const QJsonObject &record)
{
    // A "closed" record carries two ids: "run" is the run that did the closing, "closes" the one
    // it closed. With run "closing" and closes "closed-early" the group is "closed-early".
    const bool closes = record.value("event").toString() == QLatin1String("closed");
    return record.value(closes ? QLatin1String("closes") : QLatin1String("run")).toString();
}

// Counts by groupOf(), so a closing record adds to the run it closes. The bound test compares
// these counts before and after compaction to find a run that was cut in part.
QHash<QString, int> recordsPerRun(const QList<QJsonObject> &records)
{
    QHash<QString, int> counts;
    for (const QJsonObject &record : records)
        ++counts[groupOf(record)];
    return counts;
}

// A full image run as the engine writes it, closing message and all.
QList<QJsonObject> fullImageRun(const QString &id, int second, const QString &verdict, int operation = 31)
{
    // The last two octets come from the start time, so runs at different times get different
    // addresses: second 1000 is 16 minutes and 40 seconds and gives 00:1A:2B:3C:16:40.
    const QString mac = QStringLiteral("00:1A:2B:3C:%1:%2").arg(second / 60 % 100, 2, 10, QLatin1Char('0')).arg(second % 60, 2, 10, QLatin1Char('0'));
    QList<QJsonObject> records;
    records << object({{"run", id}, {"event", "start"}, {"time", timeAt(second)}, {"operation", operation},
                       {"host", Host}, {"ftpPort", 21}, {"telnetPort", 23}, {"user", "admin"},
                       {"files", QJsonArray{object({{"path", "/home/pat/firmware/TEImage.bin"}, {"remote", "TEImage.bin"},
                                                    {"size", 3932160},
                                                    {"sha256", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}})}},
                       {"originalMac", mac}, {"requestedMac", ""},
                       {"savedConfiguration", "/home/pat/firmware/config-20260301-080000.cfg"}});
    // A killed run leaves its start record and nothing after it: no state, no end.
    if (verdict == QLatin1String("killed"))
        return records;
    // The order of these records matters to callers that take a part of the list: index 0 is the
    // start, 1 to 4 are the states, 5 is the end.
    records << object({{"run", id}, {"event", "state"}, {"time", timeAt(second + 40)}, {"state", "image-factory-address"}});
    records << object({{"run", id}, {"event", "state"}, {"time", timeAt(second + 45)}, {"state", "image-address-sent"}});
    records << object({{"run", id}, {"event", "state"}, {"time", timeAt(second + 50)}, {"state", "image-configuration-back"}});
    records << object({{"run", id}, {"event", "state"}, {"time", timeAt(second + 55)}, {"state", "image-address-confirmed"}, {"readBackMac", mac}});
    // A verdict other than "success" ends in the state "image-factory-address", even though the
    // four state records before it are the same for both.
    records << object({{"run", id}, {"event", "end"}, {"time", timeAt(second + 56)}, {"verdict", verdict},
                       {"state", verdict == QLatin1String("success") ? "image-address-confirmed" : "image-factory-address"},
                       {"message", "The image is in and the modem reports its original address.\n"
                                   "The configuration saved before the upgrade is back on the modem.\n"
                                   "Restart the modem from its power switch if its lights stay on."},
                       {"readBackMac", mac}});
    return records;
}

// The child role: one run of `count` records appended as fast as it goes,
// started only once the parent lets every child go.
int appendRun(const QStringList &args)
{
    // The order is set by the parent's call in concurrentAppendsStayWhole(): journal path, run id,
    // number of records, path of the go file. main() has already taken off the program name and
    // the role.
    const QString path = args.value(0);
    const QString id = args.value(1);
    const int count = args.value(2).toInt();
    const QString go = args.value(3);
    QElapsedTimer waiting;
    waiting.start();
    // The file's existence is the signal; its content is not read. After 60 seconds the child
    // gives up with exit code 2, so it can't wait forever if the parent died before letting it go.
    while (!QFile::exists(go)) {
        if (waiting.elapsed() > 60000)
            return 2;
        QThread::msleep(1);
    }
    // Each process has a Journal object of its own, so the appends can't be kept apart by anything
    // held in one process's memory.
    const Journal journal(path);
    // Makes each record longer than 200 bytes. Eight children with 200 records each then write
    // more than 320,000 bytes, well past the 64 KiB left free in the "crossing the bound" row.
    const QString padding(200, QLatin1Char('x'));
    // The sequence number lets the parent see a lost, doubled or reordered record. The first
    // record starts the run and the last ends it, so the children leave finished runs of the same
    // shape as real ones.
    for (int seq = 0; seq < count; ++seq) {
        QJsonObject record{{"run", id}, {"seq", seq}, {"padding", padding}};
        if (seq == 0) {
            record.insert("event", "start");
            record.insert("operation", 31);
            record.insert("host", Host);
            record.insert("ftpPort", 21);
            record.insert("telnetPort", 23);
            record.insert("originalMac", "00:1A:2B:3C:4D:5E");
        } else if (seq == count - 1) {
            record.insert("event", "end");
            record.insert("verdict", "success");
            record.insert("state", "image-address-confirmed");
        } else {
            record.insert("event", "state");
            record.insert("state", "image-factory-address");
        }
        QString error;
        // The first failed append ends the child with exit code 1, which the parent checks; the
        // reason goes to stderr, which the parent forwards.
        if (!journal.append(record, &error)) {
            fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    return 0;
}

} // namespace

// Qt Test calls the private slots in the order declared here. A slot named with _data fills the
// table for the slot of the same name, which then runs once per row. Slots that touch files work
// in a temporary folder of their own, so rows and tests leave nothing to each other.
class JournalTest : public QObject {
    Q_OBJECT

private slots:
    void defaultPathFollowsXdgRule_data();
    void defaultPathFollowsXdgRule();
    void concurrentAppendsStayWhole_data();
    void concurrentAppendsStayWhole();
    void tornLastRecordIsSkippedAndFollowedOnAFreshLine_data();
    void tornLastRecordIsSkippedAndFollowedOnAFreshLine();
    void boundDropsOldestFinishedRunsWhole();
    void oversizedJournalIsReadWhole_data();
    void oversizedJournalIsReadWhole();
    void filesArePrivateWhateverTheUmask_data();
    void filesArePrivateWhateverTheUmask();
    void linkInPlaceOfJournalIsRefused_data();
    void linkInPlaceOfJournalIsRefused();
    void recordsRefused_data();
    void recordsRefused();
    void runsFoldedFromRecords_data();
    void runsFoldedFromRecords();
    void killedRunReadsBackFromFile();
    void downloadedConfigurationsAreKnownByDigestAndAreNoRuns();
};

void JournalTest::defaultPathFollowsXdgRule_data()
{
    QTest::addColumn<QByteArray>("stateHome");
    QTest::addColumn<QString>("expected"); // relative to the home folder, unless absolute

    QTest::newRow("absolute") << QByteArray("/srv/state") << QStringLiteral("/srv/state/ulmare-upgrade/journal.jsonl");
    // A null byte array stands for a variable that is not set; the next row's QByteArray("") is
    // empty but not null and stands for one set to nothing. The test tells them apart with
    // isNull().
    QTest::newRow("unset") << QByteArray() << QStringLiteral(".local/state/ulmare-upgrade/journal.jsonl");
    QTest::newRow("empty") << QByteArray("") << QStringLiteral(".local/state/ulmare-upgrade/journal.jsonl");
    QTest::newRow("relative ignored") << QByteArray("state") << QStringLiteral(".local/state/ulmare-upgrade/journal.jsonl");
}

void JournalTest::defaultPathFollowsXdgRule()
{
    QFETCH(QByteArray, stateHome);
    QFETCH(QString, expected);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Both variables belong to the whole process. The guard puts them back even when a comparison
    // fails and returns early, so later rows and tests see the real environment.
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    // Asked separately because qgetenv's value alone is a poor way to tell an unset variable from
    // an empty one, and the guard must restore the right one of the two.
    const bool hadState = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    auto restore = qScopeGuard([&] {
        qputenv("HOME", savedHome);
        if (hadState)
            qputenv("XDG_STATE_HOME", savedState);
        else
            qunsetenv("XDG_STATE_HOME");
    });
    qputenv("HOME", QFile::encodeName(home.path()));
    if (stateHome.isNull())
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME", stateHome);

    // Relative expectations are joined to the temporary home, whose path isn't known when the rows
    // are made.
    QCOMPARE(Journal::defaultPath(), QDir::isAbsolutePath(expected) ? expected : QDir(home.path()).filePath(expected));
}

void JournalTest::concurrentAppendsStayWhole_data()
{
    QTest::addColumn<int>("preloadBytes"); // finished runs in the journal before the children start

    // With nothing preloaded the journal's folder is missing too, so the eight children also race
    // to create it.
    QTest::newRow("no folder yet") << 0;
    // The children push it past the bound: one of them compacts while the others append.
    QTest::newRow("crossing the bound") << int(Journal::MaxBytes - 64 * 1024);
}

void JournalTest::concurrentAppendsStayWhole()
{
    QFETCH(int, preloadBytes);
    // With 200 records from each of 8 children, 1600 appends compete for the one file.
    constexpr int Children = 8;
    constexpr int RecordsEach = 200;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("state/ulmare-upgrade/journal.jsonl");

    int fillerRuns = 0;
    if (preloadBytes > 0) {
        // writeBytes() needs the folder. It is made only for a preloaded journal, so the other row
        // keeps its missing folder.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QByteArray filler;
        // Whole runs are added until the size is reached, so the filler may overshoot by up to one
        // run. The run's number also serves as its start time, which makes the filler runs go from
        // oldest to newest.
        while (filler.size() < preloadBytes) {
            for (const QJsonObject &record : fullImageRun(QStringLiteral("filler-%1").arg(fillerRuns), fillerRuns, "success"))
                filler += lineOf(record);
            ++fillerRuns;
        }
        QVERIFY(writeBytes(path, filler));
        // The journal must still be under the bound here; otherwise the first append could compact
        // it before the children truly overlap.
        QVERIFY(filler.size() < Journal::MaxBytes);
    }

    const QString go = dir.filePath("go");
    QList<QProcess *> children;
    QStringList ids;
    // Runs on an early return from a failed check as well. Being declared after the temporary
    // folder, it is run before that folder is removed, so no child is still writing there.
    auto cleanup = qScopeGuard([&] {
        for (QProcess *child : children) {
            if (child->state() != QProcess::NotRunning) {
                child->kill();
                child->waitForFinished();
            }
            delete child;
        }
    });
    for (int i = 0; i < Children; ++i) {
        ids << Journal::newRunId();
        auto *child = new QProcess;
        children << child;
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same executable in the child role; the arguments must stay in the order
        // appendRun() reads them.
        child->start(QCoreApplication::applicationFilePath(),
                     {ChildRole, path, ids.last(), QString::number(RecordsEach), go});
        QVERIFY2(child->waitForStarted(), qPrintable(child->errorString()));
    }
    QElapsedTimer clock;
    clock.start();
    // Written once all the children are running, so that process start-up doesn't spread their
    // appends out in time. The clock starts just before it for the same reason.
    QVERIFY(writeBytes(go, "go"));
    for (QProcess *child : children) {
        QVERIFY(child->waitForFinished(300000));
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
    }
    const qint64 ms = clock.elapsed();
    // 1600 records in 2000 ms would print as 800 appends/s; qMax keeps a zero time from dividing.
    qInfo("%d processes x %d records: %lld ms, %.0f appends/s (each synced)", Children, RecordsEach, ms,
          Children * RecordsEach * 1000.0 / qMax<qint64>(ms, 1));

    const QByteArray bytes = fileBytes(path);
    QVERIFY(bytes.endsWith('\n'));
    int badLines = -1;
    const QList<QJsonObject> records = wholeLines(bytes, &badLines);
    QCOMPARE(badLines, 0);
    // Taken in file order, each child's numbers must be exactly 0 to 199. That rules out lost,
    // repeated and reordered records, also across a compaction done by another process. A record
    // without a number reads as -1 and fails.
    for (const QString &id : std::as_const(ids)) {
        QList<int> seqs;
        for (const QJsonObject &record : records) {
            if (record.value("run").toString() == id)
                seqs << record.value("seq").toInt(-1);
        }
        QCOMPARE(seqs.size(), RecordsEach);
        for (int seq = 0; seq < RecordsEach; ++seq)
            QCOMPARE(seqs[seq], seq);
    }
    // The filler runs are finished and older than the children's runs, so they are the ones to be
    // dropped first. Fewer of them than were written proves that a compaction took place while the
    // children were appending.
    if (preloadBytes > 0) {
        const QHash<QString, int> runs = recordsPerRun(records);
        int fillerLeft = 0;
        for (auto it = runs.begin(); it != runs.end(); ++it)
            fillerLeft += it.key().startsWith(QLatin1String("filler-"));
        qInfo("compaction kept %d of %d finished runs; journal now %lld bytes", fillerLeft, fillerRuns, qint64(bytes.size()));
        QVERIFY2(fillerLeft < fillerRuns, "the journal was never compacted");
        QVERIFY(bytes.size() < Journal::MaxBytes);
    }
}

void JournalTest::tornLastRecordIsSkippedAndFollowedOnAFreshLine_data()
{
    // The tail is put after two whole records, with no newline behind it; wholeBefore is how many
    // records must then be read.
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<int>("wholeBefore");

    QTest::newRow("half a record") << QByteArray(R"({"run":"b","event":"state","sta)") << 2;
    // The length is given because the bytes begin with a zero, where measuring the string would
    // stop. The 13 takes in the literal's own closing zero.
    QTest::newRow("garbage") << QByteArray("\x00\xff\x01 not json", 13) << 2;
    // Valid JSON, yet not a record: a line has to hold an object to count.
    QTest::newRow("an array") << QByteArray("[1,2,3]") << 2;
    // Only the newline is missing here, so the record is complete and must be read: two before it
    // and this one make 3.
    QTest::newRow("whole record without its newline") << QByteArray(R"({"run":"b","event":"state","state":"untouched"})") << 3;
}

void JournalTest::tornLastRecordIsSkippedAndFollowedOnAFreshLine()
{
    QFETCH(QByteArray, tail);
    QFETCH(int, wholeBefore);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("journal.jsonl");
    const QByteArray before = lineOf(object({{"run", "a"}, {"event", "start"}, {"operation", 21}}))
        + lineOf(object({{"run", "a"}, {"event", "end"}, {"verdict", "success"}}));
    QVERIFY(writeBytes(path, before + tail));
    const Journal journal(path);

    QString error;
    // A torn tail is skipped without being reported as an error, so a journal left by a power cut
    // stays readable.
    QCOMPARE(journal.records(&error).size(), wholeBefore);
    QVERIFY(error.isEmpty());

    const QJsonObject next{{"run", "c"}, {"event", "start"}, {"operation", 41}};
    QVERIFY2(journal.append(next, &error), qPrintable(error));
    const QList<QJsonObject> after = journal.records(&error);
    // Exactly one record more than before: the new one has not been glued to the tail, which would
    // have lost it, or both when the tail was a whole record.
    QCOMPARE(after.size(), wholeBefore + 1);
    QCOMPARE(after.first().value("event").toString(), QStringLiteral("start"));
    QCOMPARE(after[1].value("verdict").toString(), QStringLiteral("success"));
    QCOMPARE(after.last().value("run").toString(), QStringLiteral("c"));
    // The fragment keeps a line of its own: nothing before it or after it is spoiled.
    const QByteArray bytes = fileBytes(path);
    // The append must first end the torn line with a newline and then write its own record. The
    // old bytes, fragment included, stay as they were.
    QVERIFY(bytes.startsWith(before + tail + '\n' + "{"));
    QVERIFY(bytes.endsWith("}\n"));
}

void JournalTest::boundDropsOldestFinishedRunsWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("journal.jsonl");

    // Measured for the message below; no check depends on it.
    QByteArray one;
    for (const QJsonObject &record : fullImageRun("sample", 0, "success"))
        one += lineOf(record);
    qInfo("a full image run takes %lld bytes in the journal: about %lld runs in %lld bytes",
          qint64(one.size()), Journal::MaxBytes / one.size(), Journal::MaxBytes);

    // Oldest first: runs that must outlive every finished run, and a run closed
    // by a much later one (the closing record goes with the run it closes).
    QList<QJsonObject> records;
    // One run for each way of needing to stay: no end at all, a set-MAC run that failed after its
    // write, and a patch that was stopped. The fourth, "closed-early", failed too but is closed
    // further down, which makes it an old finished run that may go.
    records << fullImageRun("killed-image", 0, "killed");
    records << fullImageRun("failed-set-mac", 100, "failed-after-write", 41);
    records << fullImageRun("stopped-patch", 200, "stopped", 22);
    records << fullImageRun("closed-early", 300, "failed-after-write");
    int second = 1000;
    QStringList finished;
    qint64 size = 0;
    for (const QJsonObject &record : std::as_const(records))
        size += lineOf(record).size();
    // Ends on the first run that takes the total past the bound, so the next append has to
    // compact. Starts are 100 seconds apart and a run lasts 56, so the runs don't overlap.
    while (size <= Journal::MaxBytes) {
        // The list's size before the insertion is the number in the name, so finished[i] is
        // "finished-i" and a higher index means a newer run. The checks at the end rely on that.
        finished << QStringLiteral("finished-%1").arg(finished.size());
        for (const QJsonObject &record : fullImageRun(finished.last(), second, "success")) {
            records << record;
            size += lineOf(record).size();
        }
        second += 100;
    }
    records << fullImageRun("closing", second, "success", 41);
    // Written by "closing" but grouped with "closed-early", which therefore counts 7 records while
    // "closing" counts 6.
    records << object({{"run", "closing"}, {"event", "closed"}, {"closes", "closed-early"}, {"as", "recovered"}, {"time", timeAt(second + 60)}});
    second += 100;
    // Also closed by another run, like "closed-early", but among the newest in the file, so it is
    // expected to stay together with its closing record.
    records << object({{"run", "closed-late"}, {"event", "start"}, {"operation", 32}, {"host", Host}, {"time", timeAt(second)}});
    records << object({{"run", "closed-late"}, {"event", "end"}, {"verdict", "stopped"}, {"time", timeAt(second + 1)}});
    records << object({{"run", "closer"}, {"event", "closed"}, {"closes", "closed-late"}, {"as", "dismissed"}, {"time", timeAt(second + 2)}});
    QByteArray bytes;
    for (const QJsonObject &record : std::as_const(records))
        bytes += lineOf(record);
    QVERIFY(writeBytes(path, bytes));
    QVERIFY(bytes.size() > Journal::MaxBytes);
    // Taken before the append as the measure of a whole run; "next" is not in it.
    const QHash<QString, int> countsBefore = recordsPerRun(records);

    const Journal journal(path);
    QString error;
    const QJsonObject next{{"run", "next"}, {"event", "start"}, {"operation", 31}, {"host", Host}};
    QVERIFY2(journal.append(next, &error), qPrintable(error));

    const QByteArray compacted = fileBytes(path);
    qInfo("%lld bytes before, %lld after", qint64(bytes.size()), qint64(compacted.size()));
    // Compaction goes well below the bound, to about half of it, so that the appends that follow
    // don't each compact again. The new record comes on top, with 64 bytes of slack.
    QVERIFY(compacted.size() <= Journal::MaxBytes / 2 + lineOf(next).size() + 64);
    QCOMPARE(modeOf(path), mode_t(0600));
    int badLines = -1;
    const QList<QJsonObject> kept = wholeLines(compacted, &badLines);
    QCOMPARE(badLines, 0);
    QCOMPARE(kept.last().value("run").toString(), QStringLiteral("next"));
    const QHash<QString, int> countsAfter = recordsPerRun(kept);
    // A run is either gone, and so not in this table, or has as many records as before. "next" is
    // passed over because it had no count before.
    for (auto it = countsAfter.begin(); it != countsAfter.end(); ++it) {
        if (it.key() != QLatin1String("next"))
            QVERIFY2(it.value() == countsBefore.value(it.key()), qPrintable("run cut in part: " + it.key()));
    }
    for (const char *survivor : {"killed-image", "failed-set-mac", "stopped-patch", "closed-late"})
        QVERIFY2(countsAfter.contains(survivor), survivor);
    // Had the closing record outlived its run, recordsPerRun() would still list "closed-early", so
    // this check covers both.
    QVERIFY(!countsAfter.contains("closed-early"));
    QVERIFY(countsAfter.contains("closing"));
    // Finished runs go oldest first: what is left of them is their newest part.
    qsizetype firstKept = finished.size();
    // Walks back from the newest finished run for as long as runs are still there. Of ten with the
    // last four kept, firstKept ends at 6.
    for (qsizetype i = finished.size() - 1; i >= 0 && countsAfter.contains(finished[i]); --i)
        firstKept = i;
    // At 0 every finished run would still be there and nothing would have been dropped.
    QVERIFY(firstKept > 0);
    // Kept exactly from firstKept on: an older run that survived beyond a gap fails here.
    for (qsizetype i = 0; i < finished.size(); ++i)
        QVERIFY2(countsAfter.contains(finished[i]) == (i >= firstKept), qPrintable(finished[i]));

    // "killed-image" is unfinished at the same address too, but started 100 seconds earlier, so
    // the lookup must give the newer "failed-set-mac".
    const QList<JournalRun> runs = journalRuns(journal.records());
    const JournalRun *unfinished = unfinishedRunAt(runs, Host, 21, 23);
    QVERIFY(unfinished);
    QCOMPARE(unfinished->id, QStringLiteral("failed-set-mac"));
}

void JournalTest::oversizedJournalIsReadWhole_data()
{
    // Length of each line with its newline.
    QTest::addColumn<int>("lineBytes");

    // The newest part begins exactly on a line, or in the middle of one.
    QTest::newRow("cut on a line's start") << 256;
    QTest::newRow("cut inside a line") << 300;
}

void JournalTest::oversizedJournalIsReadWhole()
{
    QFETCH(int, lineBytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("journal.jsonl");
    const qint64 limit = Journal::MaxBytes * 2;
    // Twice the lines that fit in the limit, plus seven, make a file of more than four times
    // MaxBytes, even after the division rounds down.
    const int total = int(limit / lineBytes) * 2 + 7;
    QByteArray bytes;
    bytes.reserve(qsizetype(total) * lineBytes);
    for (int seq = 0; seq < total; ++seq) {
        // "tail" sorts last: its empty value ends the line, where the padding goes.
        QByteArray line = QJsonDocument(object({{"run", "big"}, {"seq", seq}, {"tail", ""}})).toJson(QJsonDocument::Compact);
        // Two places from the end is just inside the closing quote of "tail". For seq 0 the bare
        // line has 31 bytes, so 224 bytes of padding bring it to 255, and the newline makes 256.
        // Longer numbers get less padding.
        line.insert(line.size() - 2, QByteArray(lineBytes - 1 - line.size(), 'p'));
        QCOMPARE(line.size(), lineBytes - 1);
        bytes += line + '\n';
    }
    QVERIFY(writeBytes(path, bytes));

    // Read whole, in blocks: the oldest record may be the one a modem waits for.
    QString error;
    JournalReading reading;
    const QList<QJsonObject> records = Journal(path).records(&error, &reading);
    QVERIFY(error.isEmpty());
    QCOMPARE(records.size(), qsizetype(total));
    // A line that lies across two blocks must be joined again; if it were parsed in halves, it
    // would be counted here and missing above.
    QCOMPARE(reading.unreadableLines, 0);
    // The records come oldest first, as they lie in the file, without a gap.
    for (qsizetype i = 0; i < records.size(); ++i)
        QCOMPARE(records[i].value("seq").toInt(), int(i));
}

void JournalTest::filesArePrivateWhateverTheUmask_data()
{
    QTest::addColumn<int>("umask");

    // This umask takes nothing away, so the private modes must come from the journal itself.
    QTest::newRow("0000") << 0000;
    QTest::newRow("0022") << 0022;
    // This one takes away the owner's write bit as well: 0700 would become 0500 and 0600 would
    // become 0400. Asking for the right mode on creation is therefore not enough to pass.
    QTest::newRow("0277") << 0277;
}

void JournalTest::filesArePrivateWhateverTheUmask()
{
    QFETCH(int, umask);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("state/ulmare-upgrade");
    const QString path = folder + "/journal.jsonl";
    // The umask belongs to the whole process, so the guard restores it on an early return too. The
    // leading colons are needed because the row's variable hides the function's name.
    const mode_t saved = ::umask(mode_t(umask));
    auto restore = qScopeGuard([&] { ::umask(saved); });
    const Journal journal(path);
    QString error;

    QVERIFY2(journal.append(object({{"run", "a"}, {"event", "start"}}), &error), qPrintable(error));
    // Each folder the append had to create is private, not just the last one.
    QCOMPARE(modeOf(dir.filePath("state")), mode_t(0700));
    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(modeOf(folder + "/journal.lock"), mode_t(0600));

    // Opens an existing journal to other users; the next append must close it again and keep the
    // record already there.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    QVERIFY2(journal.append(object({{"run", "a"}, {"event", "end"}}), &error), qPrintable(error));
    QCOMPARE(modeOf(path), mode_t(0600));
    QCOMPARE(journal.records().size(), 2);
}

void JournalTest::linkInPlaceOfJournalIsRefused_data()
{
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("link to a file") << true;
    // Opening such a link with leave to create would make its target, so this row checks that
    // nothing appears there.
    QTest::newRow("dangling link") << false;
}

void JournalTest::linkInPlaceOfJournalIsRefused()
{
    QFETCH(bool, targetExists);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("elsewhere.txt");
    const QString path = dir.filePath("journal.jsonl");
    const QByteArray content = "somebody's file\n";
    if (targetExists) {
        QVERIFY(writeBytes(target, content));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
    }
    // The link stands at the journal's path and points to the target.
    QVERIFY(QFile::link(target, path));
    const Journal journal(path);

    QString error;
    QVERIFY(!journal.append(object({{"run", "a"}, {"event", "start"}}), &error));
    QVERIFY(!error.isEmpty());
    if (targetExists) {
        // Neither the record nor the tightening of modes may reach the target through the link,
        // which is why its mode was set to 0644 beforehand.
        QCOMPARE(fileBytes(target), content);
        QCOMPARE(modeOf(target), mode_t(0644));
    } else {
        QVERIFY(!QFileInfo::exists(target));
    }
    // Cleared so that the check below sees the message from reading and not the one left by
    // append().
    error.clear();
    QVERIFY(journal.records(&error).isEmpty());
    QVERIFY(!error.isEmpty());
}

void JournalTest::recordsRefused_data()
{
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<bool>("accepted");

    // Has a time of its own, since append() stamps a record that lacks one; a stamp would change
    // the size and the bytes this test compares.
    const QJsonObject base{{"run", "a"}, {"event", "start"}, {"time", timeAt(0)}};
    // The name is what gets a record refused, in any letter case and at any depth. The third row's
    // value is empty and is refused all the same.
    QTest::newRow("password") << QJsonObject{{"run", "a"}, {"password", "hunter2"}} << false;
    QTest::newRow("Password in an object") << QJsonObject{{"run", "a"}, {"login", object({{"user", "admin"}, {"Password", "x"}})}} << false;
    QTest::newRow("PASSWORD in an array") << QJsonObject{{"run", "a"}, {"files", QJsonArray{object({{"path", "p"}}), object({{"PASSWORD", ""}})}}} << false;

    QJsonObject atBound = base;
    atBound.insert("note", "");
    // The bytes left for the note once the rest is counted, newline not included. The record with
    // an empty note has 71 bytes, so MaxRecordBytes - 71 letters of one byte each land exactly on
    // the bound, and one more goes past it.
    const qsizetype room = Journal::MaxRecordBytes - QJsonDocument(atBound).toJson(QJsonDocument::Compact).size();
    atBound.insert("note", QString(room, QLatin1Char('n')));
    QJsonObject pastBound = base;
    pastBound.insert("note", QString(room + 1, QLatin1Char('n')));
    QTest::newRow("at the size bound") << atBound << true;
    QTest::newRow("past the size bound") << pastBound << false;
}

void JournalTest::recordsRefused()
{
    QFETCH(QJsonObject, record);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("journal.jsonl");
    const QByteArray before = lineOf(object({{"run", "earlier"}, {"event", "start"}}));
    QVERIFY(writeBytes(path, before));
    const Journal journal(path);

    QString error;
    // Accepted and error-free must go together, and a refused record must leave the file byte for
    // byte as it was.
    QCOMPARE(journal.append(record, &error), accepted);
    QCOMPARE(error.isEmpty(), accepted);
    QCOMPARE(fileBytes(path), accepted ? before + lineOf(record) : before);
}

void JournalTest::runsFoldedFromRecords_data()
{
    QTest::addColumn<QList<QJsonObject>>("records");
    QTest::addColumn<QString>("run");
    QTest::addColumn<bool>("unfinished");
    QTest::addColumn<bool>("needsAttention");
    QTest::addColumn<QString>("putBack");
    QTest::addColumn<QString>("closedBy");
    QTest::addColumn<QString>("atModem"); // unfinishedRunAt(Host, 21, 23)

    // Operation 41 alone gets a requested address here, so the rows can tell which of the two
    // addresses a run wants put back.
    auto start = [](const char *id, int operation, int second, int telnetPort = 23) {
        return object({{"run", id}, {"event", "start"}, {"operation", operation}, {"host", Host}, {"ftpPort", 21},
                       {"telnetPort", telnetPort}, {"originalMac", "00:00:00:00:00:01"},
                       {"requestedMac", operation == 41 ? "00:00:00:00:00:02" : ""}, {"time", timeAt(second)}});
    };
    auto state = [](const char *id, const char *name) {
        return object({{"run", id}, {"event", "state"}, {"state", name}, {"time", timeAt(5)}});
    };
    auto end = [](const char *id, const char *verdict) {
        return object({{"run", id}, {"event", "end"}, {"verdict", verdict}, {"state", "image-factory-address"}, {"time", timeAt(9)}});
    };
    // The first id is the run that writes the record, the second the run it closes.
    auto closed = [](const char *by, const char *closes, const char *as) {
        return object({{"run", by}, {"event", "closed"}, {"closes", closes}, {"as", as}, {"time", timeAt(20)}});
    };
    const QString original = QStringLiteral("00:00:00:00:00:01");
    const QString requested = QStringLiteral("00:00:00:00:00:02");

    // Without an end record the run counts as unfinished, and the modem is still waiting for its
    // original address.
    QTest::newRow("image killed before its end")
        << QList<QJsonObject>{start("a", 31, 0), state("a", "image-factory-address")} << "a" << true << true << original << "" << "a";
    QTest::newRow("image ended in success")
        << QList<QJsonObject>{start("a", 32, 0), end("a", "success")} << "a" << false << false << original << "" << "";
    // A set-MAC run has the requested address to put back, not the original one.
    QTest::newRow("set-MAC failed after its write")
        << QList<QJsonObject>{start("a", 41, 0), end("a", "failed-after-write")} << "a" << true << true << requested << "" << "a";
    // Run "a" ended as stopped, yet the closing record settles it: it is no longer unfinished and
    // names "b" as what closed it. "b" ended in success, so nothing is left at the modem.
    QTest::newRow("closed as recovered by a later run")
        << QList<QJsonObject>{start("a", 31, 0), end("a", "stopped"), start("b", 41, 10), end("b", "success"), closed("b", "a", "recovered")}
        << "a" << false << false << original << "b" << "";
    // Here "b" has no start record; its closing record counts for "a" all the same.
    QTest::newRow("dismissed")
        << QList<QJsonObject>{start("a", 32, 0), closed("b", "a", "dismissed")} << "a" << false << false << original << "b" << "";
    // The run itself is unfinished, but it used port 2323 and the lookup asks for 23, so nothing
    // is found at the modem.
    QTest::newRow("same host, other Telnet port")
        << QList<QJsonObject>{start("a", 31, 0, 2323)} << "a" << true << true << original << "" << "";
    // The two questions part here: a stopped patch needs attention but doesn't count as
    // unfinished, so the lookup passes over it.
    QTest::newRow("patch stopped mid-upload")
        << QList<QJsonObject>{start("a", 22, 0), end("a", "stopped")} << "a" << false << true << original << "" << "";
    // Without its start record a run has no operation, host or address. It is still listed, but
    // raises no alarm, whatever its verdict.
    QTest::newRow("no start record")
        << QList<QJsonObject>{state("a", "image-factory-address"), end("a", "failed-after-write")} << "a" << false << false << "" << "" << "";
    // Both runs are unfinished at the same modem; "b" started at second 30 and "a" at 0, so the
    // lookup gives "b".
    QTest::newRow("newer of two unfinished runs")
        << QList<QJsonObject>{start("a", 31, 0), start("b", 41, 30), end("b", "stopped")} << "b" << true << true << requested << "" << "b";
}

void JournalTest::runsFoldedFromRecords()
{
    QFETCH(QList<QJsonObject>, records);
    QFETCH(QString, run);
    QFETCH(bool, unfinished);
    QFETCH(bool, needsAttention);
    QFETCH(QString, putBack);
    QFETCH(QString, closedBy);
    QFETCH(QString, atModem);

    const QList<JournalRun> runs = journalRuns(records);
    const auto found = std::find_if(runs.begin(), runs.end(), [&](const JournalRun &r) { return r.id == run; });
    QVERIFY(found != runs.end());
    QCOMPARE(found->unfinished(), unfinished);
    QCOMPARE(found->needsAttention(), needsAttention);
    QCOMPARE(found->addressToPutBack(), putBack);
    QCOMPARE(found->closedBy, closedBy);
    // A null pointer means no unfinished run there and is compared as an empty string, as the rows
    // write it.
    const JournalRun *at = unfinishedRunAt(runs, Host, 21, 23);
    QCOMPARE(at ? at->id : QString(), atModem);
}

void JournalTest::killedRunReadsBackFromFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Journal journal(dir.filePath("journal.jsonl"));
    const QString earlier = Journal::newRunId();
    const QString killed = Journal::newRunId();
    // Ids must differ from call to call and come without the braces that a UUID's usual text form
    // has.
    QVERIFY(earlier != killed && !earlier.contains('{'));
    QString error;
    // Stamped by append, as the engine leaves them.
    for (QJsonObject record : fullImageRun(earlier, 0, "success")) {
        record.remove("time");
        QVERIFY2(journal.append(record, &error), qPrintable(error));
    }
    const QList<QJsonObject> image = fullImageRun(killed, 600, "failed-after-write");
    // Just the start and the first two states, so the last whole state is "image-address-sent"; no
    // end is written, whatever verdict the run was made with.
    for (qsizetype i = 0; i < 3; ++i) {
        QJsonObject record = image[i];
        record.remove("time");
        QVERIFY2(journal.append(record, &error), qPrintable(error));
    }
    QFile file(journal.path());
    QVERIFY(file.open(QIODevice::Append));
    // Thirty bytes of the fourth record are broken JSON, so its state must not show up in the
    // folded run.
    file.write(lineOf(image[3]).left(30)); // power cut mid-record
    file.close();

    const QList<JournalRun> runs = journalRuns(journal.records(&error));
    QVERIFY(error.isEmpty());
    QCOMPARE(runs.size(), 2);
    // Runs come newest first, the reverse of the order in the file.
    const JournalRun &newest = runs.first();
    QCOMPARE(newest.id, killed);
    QVERIFY(newest.started.isValid() && newest.started.timeSpec() == Qt::UTC);
    // The fixed times were removed before appending, so a start within a minute of now can only
    // come from append()'s own stamp.
    QVERIFY(qAbs(newest.started.msecsTo(QDateTime::currentDateTimeUtc())) < 60000);
    QVERIFY(!newest.ended.isValid());
    QCOMPARE(newest.state, QStringLiteral("image-address-sent"));
    QCOMPARE(newest.savedConfiguration, QStringLiteral("/home/pat/firmware/config-20260301-080000.cfg"));
    QCOMPARE(newest.files.size(), 1);
    QVERIFY(newest.unfinished());
    QCOMPARE(runs.last().verdict, QStringLiteral("success"));
    QCOMPARE(runs.last().readBackMac, runs.last().originalMac);
    QVERIFY(runs.last().ended.isValid());
    // Compares addresses: the result points into the list it was given, so the list must outlive
    // it.
    QCOMPARE(unfinishedRunAt(runs, Host, 21, 23), &runs.first());
}

// A configuration kept on the PC is known by its SHA-256 in any letter case,
// from a record of its own or a full image's start; its own record adds no run.
void JournalTest::downloadedConfigurationsAreKnownByDigestAndAreNoRuns()
{
    // Digests of 64 characters, the length of a SHA-256 in hex, each of one letter so the sets
    // below are easy to read.
    const QString backup(64, QLatin1Char('a'));
    const QString saved(64, QLatin1Char('b'));
    const QString imageSaved(64, QLatin1Char('d'));
    auto kept = [](const char *id, const QString &sha256) {
        return object({{"run", id}, {"event", "configuration"}, {"host", Host}, {"ftpPort", 21}, {"telnetPort", 23},
                       {"path", "/tmp/kept.bin"}, {"size", 6000}, {"sha256", sha256}, {"time", timeAt(1)}});
    };
    // The run "image" names two configurations, one in its own record in capitals and one in its
    // start. The patch's digest belongs to a file it sent, not to a configuration.
    const QList<QJsonObject> records{
        kept("backup", backup),
        kept("image", saved.toUpper()),
        object({{"run", "image"}, {"event", "start"}, {"operation", 31}, {"host", Host}, {"ftpPort", 21},
                {"telnetPort", 23}, {"originalMac", "00:00:00:00:00:01"}, {"savedConfigurationSha256", imageSaved},
                {"time", timeAt(2)}}),
        object({{"run", "patch"}, {"event", "start"}, {"operation", 21}, {"host", Host}, {"ftpPort", 21},
                {"telnetPort", 23}, {"files", QJsonArray{object({{"sha256", QString(64, QLatin1Char('c'))}})}},
                {"time", timeAt(3)}}),
    };
    // The digest given in capitals comes back in lower case, and the patch's file is left out.
    QCOMPARE(downloadedConfigurations(records), (QSet<QString>{backup, saved, imageSaved}));
    QStringList ids;
    for (const JournalRun &run : journalRuns(records))
        ids << run.id;
    // "backup" has just a configuration record and so is no run. The others come newest first:
    // "patch" at second 3, "image" at second 2.
    QCOMPARE(ids, (QStringList{"patch", "image"}));
}

int main(int argc, char **argv)
{
    // Must come before Qt Test, which would take the child's arguments for names of tests to run.
    if (argc > 1 && qstrcmp(argv[1], ChildRole) == 0) {
        QCoreApplication app(argc, argv);
        // Drops the program name and the role, leaving the four values appendRun() expects.
        return appendRun(app.arguments().mid(2));
    }
    QCoreApplication app(argc, argv);
    JournalTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_journal.moc"
