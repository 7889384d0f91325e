// What each modem is owed, folded from the journal's records: opened by a
// write, closed only by a confirmation on that modem or by the technician;
// kept through junk and compactions; a lock that cannot be had ends in an error.

#include "upgrade/journal.h"
#include "upgrade/journal_file.h"
#include "upgrade/open_items.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {
// M1 contains hex letters, so M1.toLower() in itemRemembersWhereAndWhat() is a different string
// and the lookup there really crosses case.
const QString M1 = QStringLiteral("02:1A:2B:3C:4D:5E");
const QString M2 = QStringLiteral("02:C3:00:00:00:02");
const QString Factory = QStringLiteral("02:00:00:00:00:01");
// The two hashes only have to differ from each other. The tests compare them as text and hash no
// file.
const QString Sha1 = QStringLiteral("aa11");
const QString Sha2 = QStringLiteral("bb22");

using Records = QList<QJsonObject>;

// Host and both ports are the same in each start record, so all runs here look as if they went to
// one network address. Only the MAC tells the modems apart, which the rows with M2 depend on.
QJsonObject start(const QString &run, int operation, const QString &mac, const QString &sha = {},
                  const QString &requested = {})
{
    QJsonObject r{{"run", run}, {"event", "start"}, {"operation", operation}, {"host", "127.0.0.1"},
                  {"ftpPort", 21}, {"telnetPort", 23}, {"originalMac", mac}};
    // Both configuration keys are added together or left out together. A start without a hash
    // stands for a run with no saved configuration, so the item it opens can owe an address only.
    if (!sha.isEmpty()) {
        r.insert("savedConfigurationSha256", sha);
        r.insert("savedCopy", "/state/configurations/" + mac + ".bin");
    }
    // A run that sets an address carries two: originalMac is the one it began with, requestedMac
    // the one it was to write. start("p1", 41, Factory, {}, M1) goes from Factory to M1.
    if (!requested.isEmpty())
        r.insert("requestedMac", requested);
    return r;
}

QJsonObject state(const QString &run, const QString &name, const QString &readBack = {})
{
    QJsonObject r{{"run", run}, {"event", "state"}, {"state", name}};
    if (!readBack.isEmpty())
        r.insert("readBackMac", readBack);
    return r;
}

QJsonObject end(const QString &run, const QString &verdict, const QString &name)
{
    return {{"run", run}, {"event", "end"}, {"verdict", verdict}, {"state", name}};
}

// Gives a record built by OpenItemRecords the run it is to belong to. The record is taken by
// value, so the insert changes only this copy, and it replaces a "run" already there.
QJsonObject by(const QString &run, QJsonObject record)
{
    record.insert("run", run);
    return record;
}

// A 31 that wrote its image and ended with the modem on its factory address.
Records imageLeftOnFactory(const QString &run, const QString &mac, const QString &sha)
{
    // No record here names the factory address itself. A test that expects leftOn has to add an
    // identified record.
    return {start(run, 31, mac, sha), state(run, "upload-interrupted"), state(run, "file-handed-over"),
            state(run, "image-factory-address"), end(run, "failed-after-write", "image-factory-address")};
}

// "MAC a c" for each open item, newest first: a = address owed, c = configuration owed.
QStringList summary(const QList<OpenItem> &items)
{
    // Keeps the order openItems() returned, so comparing two summaries checks the order as well.
    // An item owing only its configuration gives M1 + " c"; one owing nothing would still show as
    // a bare MAC and fail against an empty list.
    QStringList out;
    for (const OpenItem &item : items)
        out << item.mac + (item.address ? " a" : "") + (item.configuration ? " c" : "");
    return out;
}
} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data. The first two
// tests fold record lists held in memory; the others work on a journal in a temporary directory of
// their own, so no row sees the file of another.
class OpenItemsTest : public QObject {
    Q_OBJECT

private slots:
    void itemsFoldedFromRecords_data()
    {
        QTest::addColumn<Records>("records");
        QTest::addColumn<QStringList>("open");

        const Records m1 = imageLeftOnFactory("r1", M1, Sha1);
        QTest::newRow("a full image left on its factory address owes address and configuration")
            << m1 << QStringList{M1 + " a c"};
        // The interrupted upload alone would open an item, as the next row shows with the same
        // first two records. It is the verdict failed-before-write that takes it back.
        QTest::newRow("a run that sent no byte owes nothing")
            << Records{start("r1", 31, M1, Sha1), state("r1", "upload-interrupted"),
                       end("r1", "failed-before-write", "untouched")}
            << QStringList{};
        QTest::newRow("a run killed mid-upload owes both")
            << Records{start("r1", 31, M1, Sha1), state("r1", "upload-interrupted")} << QStringList{M1 + " a c"};
        // Run r2 reaches the same host and ports as r1 and succeeds, but its start names M2.
        // Matching by network address instead of by modem would wrongly close M1 here.
        QTest::newRow("another modem's success at the same address closes nothing")
            << m1 + Records{start("r2", 31, M2, Sha2), state("r2", "image-factory-address"),
                            state("r2", "image-configuration-back"), state("r2", "image-address-confirmed"),
                            end("r2", "success", "image-address-confirmed")}
            << QStringList{M1 + " a c"};
        QTest::newRow("a second modem that fails too waits beside the first")
            << m1 + imageLeftOnFactory("r2", M2, Sha2) << QStringList{M2 + " a c", M1 + " a c"};
        // The set-MAC run starts from Factory and reads back M1, which settles the address part of
        // M1's item. Nothing in it speaks of the configuration, so " c" stays.
        QTest::newRow("the address back alone leaves the configuration owed")
            << m1 + Records{by("p1", OpenItemRecords::identified(M1, Factory, "127.0.0.1")),
                            start("p1", 41, Factory, {}, M1), state("p1", "address-sent"),
                            state("p1", "address-confirmed", M1), end("p1", "success", "address-confirmed")}
            << QStringList{M1 + " c"};
        // The confirmations carry run p1, not r1, and p1 has no start record. What they close is
        // found by the modem, not by the run that opened it.
        QTest::newRow("address and configuration confirmed close the item")
            << m1 + Records{by("p1", OpenItemRecords::confirmedAddress(M1)),
                            by("p1", OpenItemRecords::confirmedConfiguration(M1, Sha1))}
            << QStringList{};
        // The item was opened with Sha1, so a confirmation that names Sha2 settles nothing, even
        // on the right modem.
        QTest::newRow("another configuration sent back closes nothing")
            << m1 + Records{by("p1", OpenItemRecords::confirmedAddress(M1)),
                            by("p1", OpenItemRecords::confirmedConfiguration(M1, Sha2))}
            << QStringList{M1 + " c"};
        // Two writes to one modem fold into a single item, not two. The second run has no end
        // record, so it counts as unfinished.
        QTest::newRow("a later image of the same modem keeps the first configuration owed")
            << m1 + Records{start("r2", 31, M1, Sha2), state("r2", "image-factory-address")}
            << QStringList{M1 + " a c"};
        // The order of the records matters: r2 confirms the address between two states of r1, and
        // r1 then reports the factory address. Only what came before a confirmation is closed by
        // it. The start has no hash, hence " a" without " c".
        QTest::newRow("a confirmation while a run is still writing does not close its later writes")
            << Records{start("r1", 32, M1), state("r1", "upload-interrupted"),
                       by("r2", OpenItemRecords::confirmedAddress(M1)), state("r1", "image-factory-address"),
                       end("r1", "failed-after-write", "image-factory-address")}
            << QStringList{M1 + " a"};
        QTest::newRow("forgotten by the technician")
            << m1 + Records{by("f1", OpenItemRecords::forgotten(M1))} << QStringList{};
        QTest::newRow("an earlier version's dismissal closes nothing")
            << m1 + Records{QJsonObject{{"run", "r2"}, {"event", "closed"}, {"closes", "r1"}, {"as", "dismissed"}}}
            << QStringList{M1 + " a c"};
        // The item is listed under M1, the requested address, although the run started on a modem
        // that was M2.
        QTest::newRow("a failed set-MAC owes the address it was asked for")
            << Records{start("s1", 41, M2, {}, M1), state("s1", "address-sent"),
                       end("s1", "failed-after-write", "address-sent")}
            << QStringList{M1 + " a"};
        // The run's own states are enough here: the configuration came back and the address was
        // read back as M1, so no separate confirmation record is needed.
        QTest::newRow("a full image that succeeded owes nothing")
            << Records{start("r1", 31, M1, Sha1), state("r1", "image-factory-address"),
                       state("r1", "image-configuration-back"), state("r1", "image-address-confirmed", M1),
                       end("r1", "success", "image-address-confirmed")}
            << QStringList{};
    }
    void itemsFoldedFromRecords()
    {
        QFETCH(Records, records);
        QFETCH(QStringList, open);
        QCOMPARE(summary(openItems(records)), open);
    }

    void itemRemembersWhereAndWhat()
    {
        Records records = imageLeftOnFactory("r1", M1, Sha1);
        // The only record in this list that holds the factory address, so leftOn below can come
        // from nowhere else.
        records << by("g1", OpenItemRecords::identified(M1, Factory, "127.0.0.1"));
        const QList<OpenItem> items = openItems(records);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().leftOn, Factory);
        QCOMPARE(items.first().savedConfiguration, "/state/configurations/" + M1 + ".bin");
        QCOMPARE(items.first().savedConfigurationSha256, Sha1);
        // An item is found by host and both ports together. The values must match those in
        // start(); changing just the FTP port to 2121 finds nothing.
        QCOMPARE(openItemsAt(items, "127.0.0.1", 21, 23).size(), 1);
        QVERIFY(openItemsAt(items, "127.0.0.1", 2121, 23).isEmpty());
        QVERIFY(openItemOf(items, M1.toLower()));
    }

    // Junk after an open item: it is reported, never hides the item, and a
    // compaction keeps the item's records.
    void junkNeverHidesAnOpenItem_data()
    {
        // The second column is the number of lines the reading must report as unreadable, whatever
        // their length: 5 MiB before one line end counts as 1.
        QTest::addColumn<QByteArray>("junk");
        QTest::addColumn<int>("unreadable");
        QTest::newRow("5 MiB of NUL") << QByteArray(5 * 1024 * 1024, '\0') + '\n' << 1;
        QTest::newRow("a 6 MiB line") << QByteArray(6 * 1024 * 1024, 'x') + '\n' << 1;
        // Each line opens like a JSON object but never closes. 500000 lines of 6 bytes make
        // 3,000,000 bytes, so here the number of lines is the load, not their size.
        QTest::newRow("many short lines of junk") << QByteArray("{oops\n").repeated(500000) << 500000;
    }
    void junkNeverHidesAnOpenItem()
    {
        QFETCH(QByteArray, junk);
        QFETCH(int, unreadable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Journal journal(dir.filePath("journal.jsonl"));
        for (const QJsonObject &record : imageLeftOnFactory("r1", M1, Sha1))
            QVERIFY(journal.append(record));
        {
            // Written straight to the file, as an append past the bound would compact before the
            // junk is in place. The enclosing block closes the file, which puts buffered bytes on
            // disk before the journal is read.
            QFile file(journal.path());
            QVERIFY(file.open(QIODevice::Append));
            // An earlier version dismissed it, and many finished runs came after:
            // by its runs alone, the item's would be the first a compaction drops.
            QByteArray later = QJsonDocument(QJsonObject{{"run", "old"}, {"event", "closed"}, {"closes", "r1"},
                                                         {"as", "dismissed"}}).toJson(QJsonDocument::Compact) + '\n';
            for (int i = 0; i < 6000; ++i) {
                const QString id = QStringLiteral("done-%1").arg(i);
                for (const QJsonObject &record : Records{start(id, 32, M2), state(id, "image-address-confirmed"),
                                                          end(id, "success", "image-address-confirmed")})
                    later += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
            }
            QCOMPARE(file.write(later), later.size());
            QCOMPARE(file.write(junk), junk.size());
        }
        JournalReading reading;
        QString error;
        // Junk is reported through the reading, not as an error: the item is still found, the
        // error stays empty and the count is exact.
        QCOMPARE(summary(openItems(journal.records(&error, &reading))), QStringList{M1 + " a c"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(reading.unreadableLines, unreadable);
        QVERIFY(reading.text(journal.path()).contains(QStringLiteral("cannot be read")));

        // Past the bound: the next append compacts, and the item stays.
        QVERIFY2(journal.append(by("x", OpenItemRecords::identified(M1, Factory, "127.0.0.1")), &error), qPrintable(error));
        QVERIFY(QFileInfo(journal.path()).size() < Journal::MaxBytes);
        const QList<OpenItem> items = openItems(journal.records());
        QCOMPARE(summary(items), QStringList{M1 + " a c"});
        // leftOn comes from the record appended just now, so this shows that the compacting append
        // also kept the record it was called for.
        QCOMPARE(items.first().leftOn, Factory);
    }

    // A compaction keeps what closed an item as long as it keeps the write it
    // closed: a forgotten or confirmed modem never comes back.
    void compactionNeverOpensAnItemAgain_data()
    {
        QTest::addColumn<Records>("closing");
        QTest::newRow("forgotten") << Records{by("f1", OpenItemRecords::forgotten(M1))};
        // The two confirmations belong to different runs, so a compaction that keeps or drops
        // whole runs has to hold on to both p1 and p2.
        QTest::newRow("put back") << Records{by("p1", OpenItemRecords::confirmedAddress(M1)),
                                             by("p2", OpenItemRecords::confirmedConfiguration(M1, Sha1))};
    }
    void compactionNeverOpensAnItemAgain()
    {
        QFETCH(Records, closing);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Journal journal(dir.filePath("journal.jsonl"));
        QByteArray bytes;
        // The write and what closed it come first, so they are the oldest records before 36,000
        // newer ones. If a compaction dropped the closing ones and kept r1, the item would be open
        // again.
        for (const QJsonObject &record : imageLeftOnFactory("r1", M1, Sha1) + closing)
            bytes += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        for (int i = 0; i < 12000; ++i) {
            const QString id = QStringLiteral("done-%1").arg(i);
            for (const QJsonObject &record : Records{start(id, 32, M2), state(id, "image-address-confirmed"),
                                                      end(id, "success", "image-address-confirmed")})
                bytes += QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        }
        {
            QFile file(journal.path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        QVERIFY(bytes.size() > Journal::MaxBytes); // the next append compacts
        // The item must be closed before the compaction too, or the check after it would prove
        // nothing about compacting.
        QVERIFY(openItems(journal.records()).isEmpty());
        QString error;
        // The appended record names M2, whose runs all succeeded. Being identified opens no item,
        // so the list must still be empty afterwards.
        QVERIFY2(journal.append(by("x", OpenItemRecords::identified(M2, Factory, "127.0.0.1")), &error), qPrintable(error));
        QVERIFY(QFileInfo(journal.path()).size() < Journal::MaxBytes);
        QCOMPARE(summary(openItems(journal.records())), QStringList());
    }

    // A lock that cannot be had ends in an error naming it, within seconds.
    void lockThatCannotBeHadIsAnError_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("held by another") << "held";
#ifdef Q_OS_UNIX
        // Opening a FIFO can block until another process opens its other end, so waiting for the
        // lock with a plain open might never end. mkfifo is a Unix call, hence the condition.
        QTest::newRow("a FIFO in its place") << "fifo";
#endif
    }
    void lockThatCannotBeHadIsAnError()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const Journal journal(dir.filePath("journal.jsonl"));
        // This must be the name the journal itself uses for its lock. With another one nothing
        // would be in the way and the append would succeed.
        const QString lockPath = dir.filePath("journal.lock");
        // Declared outside the branch so that it lives until the test ends. Inside the branch it
        // would be destroyed before the append is tried.
        JournalFile::Lock holder;
        if (kind == QLatin1String("held")) {
            QString error;
            QVERIFY2(holder.lock(lockPath, &error), qPrintable(error));
        } else {
#ifdef Q_OS_UNIX
            QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
#endif
        }
        // Without the bound this call would not return at all.
        QString error;
        QVERIFY(!journal.append(start("r1", 32, M1), &error));
        // The path is compared with native separators, the form in which the error shows it; on
        // Windows the two spellings differ.
        QVERIFY2(error.contains(QDir::toNativeSeparators(lockPath)), qPrintable(error));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below it is required
// because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(OpenItemsTest)
#include "tst_open_items.moc"
