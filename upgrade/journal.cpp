#include "upgrade/journal.h"

#include "upgrade/journal_file.h"
#include "upgrade/open_items.h"
#include "upgrade/operation.h"
#include "upgrade/run_result.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <numeric>

namespace {

const QString TimeKey = QStringLiteral("time");
const QString RunKey = QStringLiteral("run");
const QString EventKey = QStringLiteral("event");

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Beside the journal and never replaced, unlike the journal itself: a lock on
// the journal's own file would be lost with the file a compaction renames away.
QString lockPathFor(const QString &journalPath)
{
    const QFileInfo info(journalPath);
    QString name = info.completeBaseName() + QStringLiteral(".lock");
    if (name == info.fileName())
        name += QStringLiteral(".lock");
    return info.dir().filePath(name);
}

bool holdsPassword(const QJsonValue &value)
{
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key().compare(QLatin1String("password"), Qt::CaseInsensitive) == 0 || holdsPassword(it.value()))
                return true;
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &item : array) {
            if (holdsPassword(item))
                return true;
        }
    }
    return false;
}

struct Line {
    QByteArray bytes; // without its "\n"
    QJsonObject record;
};

// Every whole JSON object of the file, read in blocks so that a line of junk
// costs no more memory than a record may take. A line that is no record is
// counted, with where it stands; a last line without its end may be a record
// being written, and is passed over.
bool scanLines(const JournalFile::File &file, QList<Line> *lines, JournalReading *reading, QString *error)
{
    const qint64 size = file.size(error);
    if (size < 0)
        return false;
    constexpr qint64 Block = 1024 * 1024;
    QByteArray pending;       // the start of a line not yet ended
    bool overlong = false;    // the line in pending is past the bound: only its end is looked for
    qint64 lineNumber = 0;
    auto unreadable = [&] {
        if (!reading)
            return;
        ++reading->unreadableLines;
        if (reading->unreadableAt.size() < JournalReading::ShownLines)
            reading->unreadableAt << lineNumber;
    };
    auto take = [&](const QByteArray &text) {
        ++lineNumber;
        if (text.trimmed().isEmpty())
            return;
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            unreadable();
            return;
        }
        lines->append({text, document.object()});
    };
    QByteArray block;
    for (qint64 offset = 0; offset < size; offset += Block) {
        if (!file.readAt(offset, qMin(Block, size - offset), &block, error))
            return false;
        qsizetype start = 0;
        while (start < block.size()) {
            const qsizetype end = block.indexOf('\n', start);
            if (end < 0) {
                if (!overlong)
                    pending += block.mid(start);
                if (pending.size() > Journal::MaxRecordBytes) {
                    overlong = true;
                    pending.clear();
                }
                break;
            }
            if (overlong) {
                ++lineNumber;
                unreadable();
                overlong = false;
            } else if (pending.size() + (end - start) > Journal::MaxRecordBytes) {
                ++lineNumber;
                unreadable();
            } else {
                take(pending + block.mid(start, end - start));
            }
            pending.clear();
            start = end + 1;
        }
    }
    // A last line without its end: a whole record counts, anything else may
    // still be on its way and is neither taken nor counted.
    if (!overlong && !pending.trimmed().isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(pending, &parseError);
        if (parseError.error == QJsonParseError::NoError && document.isObject())
            lines->append({pending, document.object()});
    }
    return true;
}

QDateTime timeOf(const QJsonObject &record)
{
    return QDateTime::fromString(record.value(TimeKey).toString(), Qt::ISODateWithMs);
}

int intOf(const QJsonValue &value)
{
    return value.isString() ? value.toString().toInt() : value.toInt();
}

// What each modem is owed, one line a modem: "MAC a c".
QStringList owedSummary(const QList<OpenItem> &items)
{
    QStringList out;
    for (const OpenItem &item : items)
        out << item.mac + (item.address ? QStringLiteral(" a") : QString()) + (item.configuration ? QStringLiteral(" c") : QString());
    return out;
}

// Which runs a compaction gives up first: plain finished runs, then runs that
// need attention, then unfinished ones, and the run appending now last of all.
enum class Keep { Finished, NeedsAttention, Unfinished, Appending };

// Rewrites the journal with its newest runs, about half of MaxBytes, dropping
// whole runs oldest first. `journal` is closed: it named the file replaced.
bool compact(JournalFile::File &journal, const QString &appendingRun, QString *error)
{
    QList<Line> lines;
    if (!scanLines(journal, &lines, nullptr, error))
        return false;

    QList<QJsonObject> records;
    records.reserve(lines.size());
    for (const Line &line : lines)
        records.append(line.record);
    QHash<QString, Keep> keep;
    for (const JournalRun &run : journalRuns(records))
        keep.insert(run.id, run.unfinished() ? Keep::Unfinished : run.needsAttention() ? Keep::NeedsAttention : Keep::Finished);
    // What a modem still waits for is kept before anything else but the record being written.
    for (const OpenItem &item : openItems(records)) {
        for (const QString &id : item.runIds)
            keep.insert(id, Keep::Unfinished);
    }
    if (!appendingRun.isEmpty())
        keep.insert(appendingRun, Keep::Appending);

    // A run's records in one group; a "closed" record goes with the run it closes.
    struct Group {
        Keep keep = Keep::Finished;
        qint64 bytes = 0;
        bool dropped = false;
    };
    QList<Group> groups;
    QHash<QString, qsizetype> groupOf;
    QList<qsizetype> groupOfLine;
    groupOfLine.reserve(lines.size());
    qint64 total = 0;
    for (const Line &line : lines) {
        const bool closes = line.record.value(EventKey).toString() == QLatin1String("closed");
        const QString id = line.record.value(closes ? QStringLiteral("closes") : RunKey).toString();
        auto found = groupOf.constFind(id);
        if (found == groupOf.constEnd()) {
            found = groupOf.insert(id, groups.size());
            groups.append({keep.value(id, Keep::Finished), 0, false});
        }
        groups[*found].bytes += line.bytes.size() + 1;
        total += line.bytes.size() + 1;
        groupOfLine.append(*found);
    }

    QList<qsizetype> order(groups.size());
    std::iota(order.begin(), order.end(), 0); // groups stand in the order of their first record: oldest first
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return groups[a].keep < groups[b].keep; });
    for (qsizetype index : order) {
        if (total <= Journal::MaxBytes / 2)
            break;
        groups[index].dropped = true;
        total -= groups[index].bytes;
    }
    // A confirmation or a "forget" dropped while the write it answered stays
    // would open that item again: such records stay with what they close.
    const QStringList owedBefore = owedSummary(openItems(records));
    for (int pass = 0; pass < 2; ++pass) {
        QList<QJsonObject> keptRecords;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!groups[groupOfLine[i]].dropped)
                keptRecords.append(lines[i].record);
        }
        QSet<QString> reopened;
        for (const OpenItem &item : openItems(keptRecords)) {
            if (!owedBefore.contains(owedSummary({item}).value(0)))
                reopened.insert(item.mac);
        }
        if (reopened.isEmpty())
            break;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString event = lines[i].record.value(EventKey).toString();
            const bool aboutIdentity = event == QLatin1String("confirmed") || event == QLatin1String("forgotten")
                || event == QLatin1String("identified");
            if (aboutIdentity && reopened.contains(lines[i].record.value(QStringLiteral("mac")).toString().toUpper())
                && groups[groupOfLine[i]].dropped) {
                groups[groupOfLine[i]].dropped = false;
                total += groups[groupOfLine[i]].bytes;
            }
        }
    }

    QByteArray kept;
    kept.reserve(total);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!groups[groupOfLine[i]].dropped)
            kept += lines[i].bytes + '\n';
    }

    const QString journalPath = journal.path();
    JournalFile::File replacement;
    if (!replacement.createBeside(journalPath, error))
        return false;
    const QString replacementPath = replacement.path();
    const bool written = replacement.write(kept, error) && replacement.sync(error);
    replacement.close();
    journal.close(); // Windows renames only over a file nobody holds open
    if (!written || !JournalFile::replace(replacementPath, journalPath, error)) {
        JournalFile::remove(replacementPath);
        return false;
    }
    return true;
}

} // namespace

Journal::Journal(QString path)
    : path_(std::move(path))
{
}

QString Journal::defaultPath()
{
    return QDir(JournalFile::defaultFolder()).filePath(QStringLiteral("journal.jsonl"));
}

QString Journal::newRunId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool Journal::append(const QJsonObject &record, QString *error) const
{
    if (holdsPassword(record))
        return fail(error, QStringLiteral("The journal does not take a record holding a password."));
    QJsonObject stamped = record;
    if (!stamped.contains(TimeKey))
        stamped.insert(TimeKey, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    QByteArray line = QJsonDocument(stamped).toJson(QJsonDocument::Compact);
    if (line.size() > MaxRecordBytes)
        return fail(error, QStringLiteral("The journal does not take a record of %1 bytes (at most %2).")
                               .arg(line.size()).arg(MaxRecordBytes));
    line += '\n';

    if (!JournalFile::makeFolder(QFileInfo(path_).absolutePath(), error))
        return false;
    // Held until the record is on disk: the repair, a compaction and the write
    // are one step to every other process.
    JournalFile::Lock lock;
    if (!lock.lock(lockPathFor(path_), error))
        return false;
    JournalFile::File journal;
    if (!journal.openForAppend(path_, error))
        return false;
    const qint64 size = journal.size(error);
    if (size < 0)
        return false;
    if (size > 0) {
        // A writer killed mid-record left half a line: end it there, so it
        // stays one bad line instead of spoiling the record that follows.
        QByteArray last;
        if (!journal.readAt(size - 1, 1, &last, error))
            return false;
        if (last != "\n" && !journal.write(QByteArrayLiteral("\n"), error))
            return false;
    }
    if (size > MaxBytes) {
        if (!compact(journal, record.value(RunKey).toString(), error) || !journal.openForAppend(path_, error))
            return false;
    }
    return journal.write(line, error) && journal.sync(error);
}

QList<QJsonObject> Journal::records(QString *error, JournalReading *reading) const
{
    JournalFile::File journal;
    bool absent = false;
    if (!journal.openForRead(path_, &absent, error))
        return {};
    QList<Line> lines;
    if (!scanLines(journal, &lines, reading, error))
        return {};
    QList<QJsonObject> records;
    records.reserve(lines.size());
    for (const Line &line : std::as_const(lines))
        records.append(line.record);
    return records;
}

QString JournalReading::text(const QString &journalPath) const
{
    if (unreadableLines == 0)
        return QString();
    QStringList at;
    for (qint64 line : unreadableAt)
        at << QString::number(line);
    return QStringLiteral("%1 line%2 of the journal %3 cannot be read (line %4%5): passed over")
        .arg(unreadableLines)
        .arg(unreadableLines == 1 ? QString() : QStringLiteral("s"))
        .arg(QDir::toNativeSeparators(journalPath), at.join(QStringLiteral(", ")),
             unreadableLines > unreadableAt.size() ? QStringLiteral(", ...") : QString());
}

bool JournalRun::unfinished() const
{
    const OperationFacts *facts = factsOfCode(operation);
    const bool writesAddress = facts && facts->writesAddress;
    return writesAddress && startRecorded && verdict != QLatin1String("success") && closedAs.isEmpty();
}

bool JournalRun::needsAttention() const
{
    return startRecorded && verdict != QLatin1String("success") && closedAs.isEmpty();
}

QString JournalRun::addressToPutBack() const
{
    return addressOwed(Operation(operation), originalMac, requestedMac);
}

QList<JournalRun> journalRuns(const QList<QJsonObject> &records)
{
    QList<JournalRun> runs;
    QHash<QString, qsizetype> indexOf;
    struct Closing {
        QString closes;
        QString by;
        QString as;
    };
    QList<Closing> closings;

    for (const QJsonObject &record : records) {
        const QString event = record.value(EventKey).toString();
        const QString id = record.value(RunKey).toString();
        if (id.isEmpty())
            continue;
        // A kept configuration and the records about a modem's identity name no run of their own.
        if (event != QLatin1String("start") && event != QLatin1String("state") && event != QLatin1String("end")
            && event != QLatin1String("closed"))
            continue;
        if (event == QLatin1String("closed")) {
            // Applied after the fold: the closed run may be listed later than its closing.
            closings.append({record.value(QStringLiteral("closes")).toString(), id, record.value(QStringLiteral("as")).toString()});
            continue;
        }
        auto found = indexOf.constFind(id);
        if (found == indexOf.constEnd()) {
            found = indexOf.insert(id, runs.size());
            JournalRun fresh;
            fresh.id = id;
            runs.append(fresh);
        }
        JournalRun &run = runs[*found];
        if (event == QLatin1String("start")) {
            run.startRecorded = true;
            run.operation = intOf(record.value(QStringLiteral("operation")));
            run.host = record.value(QStringLiteral("host")).toString();
            run.ftpPort = intOf(record.value(QStringLiteral("ftpPort")));
            run.telnetPort = intOf(record.value(QStringLiteral("telnetPort")));
            run.user = record.value(QStringLiteral("user")).toString();
            run.files = record.value(QStringLiteral("files")).toArray();
            run.originalMac = record.value(QStringLiteral("originalMac")).toString();
            run.requestedMac = record.value(QStringLiteral("requestedMac")).toString();
            run.savedConfiguration = record.value(QStringLiteral("savedConfiguration")).toString();
            run.started = timeOf(record);
        } else if (event == QLatin1String("state") || event == QLatin1String("end")) {
            if (record.contains(QStringLiteral("state")))
                run.state = record.value(QStringLiteral("state")).toString();
            if (record.contains(QStringLiteral("readBackMac")))
                run.readBackMac = record.value(QStringLiteral("readBackMac")).toString();
            if (event == QLatin1String("end")) {
                run.ended = timeOf(record);
                run.verdict = record.value(QStringLiteral("verdict")).toString();
                run.message = record.value(QStringLiteral("message")).toString();
            }
        }
    }

    for (const Closing &closing : std::as_const(closings)) {
        const auto found = indexOf.constFind(closing.closes);
        if (found == indexOf.constEnd())
            continue; // its run went in a compaction
        runs[*found].closedAs = closing.as;
        runs[*found].closedBy = closing.by;
    }

    // Newest first; a run without a start (its start went in a compaction) after
    // every dated one, and among equals the one recorded later first.
    std::reverse(runs.begin(), runs.end());
    std::stable_sort(runs.begin(), runs.end(), [](const JournalRun &a, const JournalRun &b) {
        if (a.started.isValid() != b.started.isValid())
            return a.started.isValid();
        return a.started.isValid() && a.started > b.started;
    });
    return runs;
}

QSet<QString> downloadedConfigurations(const QList<QJsonObject> &records)
{
    QSet<QString> found;
    for (const QJsonObject &record : records) {
        const QString event = record.value(EventKey).toString();
        QString sha256;
        if (event == QLatin1String("configuration"))
            sha256 = record.value(QStringLiteral("sha256")).toString().toLower();
        else if (event == QLatin1String("start"))
            sha256 = record.value(QStringLiteral("savedConfigurationSha256")).toString().toLower();
        if (!sha256.isEmpty())
            found.insert(sha256);
    }
    return found;
}

const JournalRun *unfinishedRunAt(const QList<JournalRun> &runs, const QString &host, int ftpPort, int telnetPort)
{
    for (const JournalRun &run : runs) {
        // Host names do not distinguish letter case; an address has none.
        if (run.unfinished() && run.ftpPort == ftpPort && run.telnetPort == telnetPort
            && run.host.compare(host, Qt::CaseInsensitive) == 0)
            return &run;
    }
    return nullptr;
}
