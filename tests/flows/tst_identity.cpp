// A modem's identity through failures and stops: the run's result, the journal
// written before each write, the full image that refuses to take a lost
// address for the modem's own, and set-MAC, against the modem simulator.

#include "flow_bench.h"
#include "upgrade/journal.h"
#include "upgrade/open_items.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <memory>

namespace {
// Both addresses start with octet 02, whose lowest bit is clear, so they are unicast and pass the
// check that turns away 01:00:5E:00:00:01 and FF:FF:FF:FF:FF:FF. The tests expect a fresh bench to
// report Original and a modem that has just flashed an image to report Factory.
const QString Original = QStringLiteral("02:1A:2B:3C:4D:5E");
const QString Factory = QStringLiteral("02:00:00:00:00:01");

// Flattens journal records to one word or phrase each, so that a whole run compares as a list. A
// state record gives its state, an end record gives "end " and its verdict, and the rest give the
// event itself: start, state file-handed-over, end success becomes "start", "file-handed-over",
// "end success".
QStringList events(const QList<QJsonObject> &records)
{
    QStringList out;
    for (const QJsonObject &r : records) {
        const QString event = r.value(QStringLiteral("event")).toString();
        out << (event == QLatin1String("state") ? r.value(QStringLiteral("state")).toString()
                : event == QLatin1String("end") ? QStringLiteral("end ") + r.value(QStringLiteral("verdict")).toString()
                                                 : event);
    }
    return out;
}

// Makes a new Journal from the path at each call and keeps nothing between calls, so it can be
// used in the middle of a run as well as after it.
QList<QJsonObject> journalOf(const Bench &b)
{
    return Journal(b.journalPath()).records();
}

// A 32 whose FTP session drops after the image's last byte: the modem flashes
// it and comes back with its factory address, the run ends unfinished.
[[nodiscard]] bool imageLeftUnfinished(Bench &b)
{
    (void)switchOn(b.modem.settings.faults, QStringLiteral("drop-after-upload"));
    // Changing the settings is not enough here, because the simulator is already running: the
    // faults have to be handed to it. They are taken away again after the run, so that the
    // caller's next run meets a modem that confirms its uploads.
    b.modem->setFaults(b.modem.settings.faults);
    b.run(Operation::ImageDefaultConfiguration);
    ModemFaults none;
    b.modem->setFaults(none);
    // Both halves are needed. The verdict shows that the run gave up after writing, and the
    // factory address shows that the modem really flashed the image. Callers wrap the returned
    // bool in QVERIFY, which ends the test there, before it builds on a wrong starting point.
    if (b.upgrader->lastRun().verdict != Verdict::FailedAfterWrite || b.modem->macAddress() != Factory) {
        qWarning("the first image did not end as a dropped session: %s", qPrintable(b.view.log.join('\n')));
        return false;
    }
    return true;
}
// The next modem on the bench's port: the one there is switched off and
// another, reporting mac, answers at the same address and ports with its own
// configuration (empty: the factory one).
[[nodiscard]] bool nextModem(Bench &b, std::unique_ptr<SimulatedModem> &current, const QString &mac,
                             const QByteArray &configuration = {})
{
    // The ports are taken from the bench's own modem on each call, also on a second one, when that
    // modem was stopped by the first. The code therefore relies on a stopped simulator still
    // telling its port numbers.
    const quint16 ftp = b.modem->ftpPort();
    const quint16 telnet = b.modem->telnetPort();
    (current ? current->sim : b.modem.sim)->stop();
    // The old modem was stopped just above, since the new one listens on the same ports. The
    // settings and the configuration are filled in before start, which is when the simulator takes
    // them up.
    auto next = std::make_unique<SimulatedModem>();
    next->settings.macAddress = mac;
    next->settings.ftpPort = ftp;
    next->settings.telnetPort = telnet;
    next->configuration = configuration;
    if (!next->start())
        return false;
    // The move destroys the modem that current held, if there was one. On the first call current
    // is empty, and the bench's own modem stays alive but stopped. When start fails, current is
    // left as it was, and nothing answers on the ports any more.
    current = std::move(next);
    return true;
}

// Writes each open item as its address followed by what is still to be put back, for example
// "02:1A:2B:3C:4D:5E address configuration" after a failed image that was to keep the
// configuration, and "02:1A:2B:3C:4D:5E configuration" once the address alone is back. The order
// is that of openItems, with the latest run first in these tests.
QStringList owedMacs(const Bench &b)
{
    QStringList macs;
    for (const OpenItem &item : openItems(journalOf(b)))
        macs << item.mac + (item.address ? QStringLiteral(" address") : QString())
                + (item.configuration ? QStringLiteral(" configuration") : QString());
    return macs;
}

// Counts by name, because a run that keeps the configuration also uploads that file afterwards.
// The comparison adds 1 for a match and 0 otherwise.
int imageUploads(const ModemSimulator &modem)
{
    int count = 0;
    for (const ModemUpload &upload : modem.uploads())
        count += upload.name == QLatin1String("TEImage.bin");
    return count;
}
} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the rows for
// the slot it is named after. The tests build their own Bench, so they don't depend on each
// other's journal or modem, nor on the order they run in.
class IdentityTest : public QObject {
    Q_OBJECT

private slots:
    // Each record is on disk before the write it announces, and the journal
    // holds the original address from the first write on.
    void imageJournalsEachWriteBeforeIt()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        // The two lists are snapshots of the journal taken while the run is under way. Reading it
        // only after the run would show the order of the records, but not that a record was there
        // before its write.
        QStringList seenAtFirstByte;
        QStringList seenAtSerialize;
        // Each emission replaces the list, so if the signal came again later in the run, the
        // longer journal of that moment would fail the comparison below.
        connect(b.upgrader.get(), &Upgrader::writingToModem, this, [&] { seenAtFirstByte = events(journalOf(b)); });
        // The handler runs when the modem receives the console line. The record
        // "image-address-sent" must already be the last one by then, or a run killed at this point
        // would leave a journal that knows nothing of the command.
        connect(b.modem.get(), &ModemSimulator::consoleLineReceived, this, [&](const QString &line) {
            if (line.startsWith(QStringLiteral("do serialize")))
                seenAtSerialize = events(journalOf(b));
        });
        b.run(Operation::ImageKeepConfiguration);
        const RunResult &r = b.upgrader->lastRun();
        QCOMPARE(r.verdict, Verdict::Success);
        QCOMPARE(r.operation, Operation::ImageKeepConfiguration);
        QCOMPARE(r.modemState, ModemState::ImageAddressConfirmed);
        QCOMPARE(r.originalMac, Original);
        QCOMPARE(r.readBackMac, Original);

        // "upload-interrupted" is written ahead of the upload, as the state that holds if the
        // transfer is cut. It appears in a successful run too, and "file-handed-over" replaces it
        // as the latest state once the whole file is over.
        QCOMPARE(seenAtFirstByte, (QStringList{"start", "upload-interrupted"}));
        QCOMPARE(seenAtSerialize.last(), QStringLiteral("image-address-sent"));
        const QList<QJsonObject> records = journalOf(b);
        QCOMPARE(events(records), (QStringList{"start", "upload-interrupted", "file-handed-over", "image-factory-address",
                                               "image-address-sent", "image-configuration-back",
                                               "image-address-confirmed", "end success"}));
        // The start record must be enough for a later run to find the modem and restore it: its
        // host and ports, its original address, the saved configuration, and the size and hash of
        // the file that was about to be sent.
        const QJsonObject start = records.first();
        QCOMPARE(start.value(QStringLiteral("originalMac")).toString(), Original);
        QCOMPARE(start.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(start.value(QStringLiteral("telnetPort")).toInt(), int(b.modem->telnetPort()));
        QCOMPARE(start.value(QStringLiteral("savedConfiguration")).toString(), b.pc.filePath(QStringLiteral("TEcfg.bin")));
        const QJsonObject image = start.value(QStringLiteral("files")).toArray().first().toObject();
        const QByteArray bytes = readFile(b.pc.filePath(QStringLiteral("TEImage.bin")));
        QCOMPARE(image.value(QStringLiteral("remote")).toString(), QStringLiteral("TEImage.bin"));
        QCOMPARE(image.value(QStringLiteral("size")).toInteger(), bytes.size());
        QCOMPARE(image.value(QStringLiteral("sha256")).toString(),
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(r.files.size(), 2); // the image, then the configuration put back
        // Never a secret on disk.
        QVERIFY(!readFile(b.journalPath()).contains(b.view.password.toUtf8()));
    }

    // From the last byte handed over on, a dropped session says what the modem
    // may hold, with the original address for a full image.
    void droppedSessionAfterTheLastByteSaysWhatTheModemMayHold_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QStringList>("lines");
        // Shared by 32 and 31: when the session drops, the configuration has not been put back in
        // either case, so both leave the modem with the factory address and the factory
        // configuration.
        const QStringList image{
            "The whole image was handed to the modem, which did not confirm it: the modem may now run the new "
            "firmware image with its factory MAC address and its factory configuration.",
            "Its original MAC address, read before the upgrade, is 02:1A:2B:3C:4D:5E."};
        // A patch does not cost the modem its address, so these rows expect no line about the
        // original one. Row 22 adds that the reset, which would have followed the patch, was not
        // done.
        const QString patch = "The whole patch was handed to the modem, which did not confirm it: the patch may "
                              "now be installed on the modem.";
        QTest::newRow("32") << Operation::ImageDefaultConfiguration << image;
        QTest::newRow("31") << Operation::ImageKeepConfiguration << image;
        QTest::newRow("21") << Operation::PatchKeepConfiguration << QStringList{patch};
        QTest::newRow("22") << Operation::PatchDefaultConfiguration << QStringList{patch, "The reset to the factory configuration was not done."};
    }
    void droppedSessionAfterTheLastByteSaysWhatTheModemMayHold()
    {
        QFETCH(Operation, operation);
        QFETCH(QStringList, lines);
        ModemFaults faults;
        faults.dropAfterUpload = true;
        Bench b(faults);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(choicesFor(operation)->firmware == FirmwareChoice::Image ? QStringLiteral("TEImage.bin") : QStringLiteral("TEPatch.bin")));
        b.run(operation);
        const RunResult &r = b.upgrader->lastRun();
        QCOMPARE(r.verdict, Verdict::FailedAfterWrite);
        QCOMPARE(r.modemState, ModemState::FileHandedOver);
        const QStringList errors = b.view.entries(QStringLiteral("error: "));
        // There must be exactly one error, so the expected lines are all looked for in the same
        // message. The check also ends the test before first() is called on an empty list.
        QCOMPARE(errors.size(), 1);
        for (const QString &line : lines)
            QVERIFY2(errors.first().contains(line), qPrintable(errors.first()));
        QVERIFY2(errors.first().contains(QStringLiteral("Next: ")), qPrintable(errors.first()));
        if (choicesFor(operation)->firmware == FirmwareChoice::Image)
            QCOMPARE(r.originalMac, Original);
        const QList<JournalRun> runs = journalRuns(journalOf(b));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().state, QStringLiteral("file-handed-over"));
        // Both kinds of run stop at "file-handed-over", but only the full image leaves something
        // to put back. A patch whose confirmation was lost is not unfinished in this sense.
        QCOMPARE(runs.first().unfinished(), choicesFor(operation)->firmware == FirmwareChoice::Image);
    }

    // The journal keeps another original address for this modem: nothing is
    // written until the user says what to do, and only a put-back closes anything.
    void imageStopsWhenTheModemLostItsAddress_data()
    {
        QTest::addColumn<IdentityChoice>("answer");
        QTest::addColumn<Verdict>("verdict");
        // The count includes the image sent by imageLeftUnfinished. Cancel therefore stays at 1,
        // another modem reaches 2 because the run goes on to upload, and putting the address back
        // first stays at 1 because no image follows it.
        QTest::addColumn<int>("images");          // image uploads the modem took in all
        QTest::addColumn<QString>("macAfter");
        QTest::addColumn<QStringList>("stillOwed");
        QTest::newRow("cancel") << IdentityChoice::Cancel << Verdict::IdentityConflict << 1 << Factory
                                << QStringList{Original};
        // With this answer the run treats the reported factory address as the modem's own, so the
        // modem ends on it again. The item for the original address stays open, since nothing has
        // shown that the modem it belongs to got it back.
        QTest::newRow("another modem") << IdentityChoice::AnotherModem << Verdict::Success << 2 << Factory
                                       << QStringList{Original};
        QTest::newRow("put the address back first") << IdentityChoice::PutBackFirst << Verdict::Success << 1 << Original
                                                    << QStringList{};
    }
    void imageStopsWhenTheModemLostItsAddress()
    {
        QFETCH(IdentityChoice, answer);
        QFETCH(Verdict, verdict);
        QFETCH(int, images);
        QFETCH(QString, macAfter);
        QFETCH(QStringList, stillOwed);
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        QVERIFY(imageLeftUnfinished(b));

        // The log is cleared so that the question checked below can only come from the second run,
        // and the answer is set before the run because it is needed in the middle of it.
        b.view.log.clear();
        b.view.identityAnswer = answer;
        b.run(Operation::ImageKeepConfiguration);
        const RunResult &r = b.upgrader->lastRun();
        QCOMPARE(b.view.entries(QStringLiteral("identity: ")),
                 QStringList{QStringLiteral("identity: modem %1, journal %2").arg(Factory, Original)});
        QCOMPARE(r.verdict, verdict);
        int imageUploads = 0;
        for (const ModemUpload &upload : b.modem->uploads())
            imageUploads += upload.name == QLatin1String("TEImage.bin");
        QCOMPARE(imageUploads, images);
        QCOMPARE(b.modem->macAddress(), macAfter);
        // A cancelled run still has to be useful to the user: its message names both addresses,
        // and requestedMac carries the one the journal holds, although nothing was written.
        if (answer == IdentityChoice::Cancel) {
            QVERIFY(!r.written());
            QVERIFY2(r.message.contains(Factory) && r.message.contains(Original), qPrintable(r.message));
            QCOMPARE(r.requestedMac, Original);
        }
        // The run was started as a full image, yet its result is reported as a set-MAC. The
        // put-back takes the place of the image, so the user has to start the image again
        // afterwards.
        if (answer == IdentityChoice::PutBackFirst)
            QCOMPARE(r.operation, Operation::SetMacAddress);
        QStringList owed;
        for (const OpenItem &item : openItems(journalOf(b)))
            owed << item.mac;
        QCOMPARE(owed, stillOwed);
    }

    // A run that reads the original address confirms the modem holds it.
    void readingTheOriginalAddressClosesTheOpenItem()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        // Writes by hand the journal of a run that was killed: a start and a state, but no end
        // record. The host and the ports are those of the bench, so that the record is taken to be
        // about this modem.
        const Journal journal(b.journalPath());
        QVERIFY(journal.append({{"run", "killed-run"}, {"event", "start"}, {"operation", 32}, {"host", "127.0.0.1"},
                                {"ftpPort", b.modem->ftpPort()}, {"telnetPort", b.modem->telnetPort()},
                                {"originalMac", Original}}));
        QVERIFY(journal.append({{"run", "killed-run"}, {"event", "state"}, {"state", "image-factory-address"}}));
        // Makes sure the item is open to begin with. Otherwise the empty list at the end would
        // prove nothing.
        QCOMPARE(openItems(journalOf(b)).size(), 1);
        b.run(Operation::ImageDefaultConfiguration);
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::Success);
        // No question is expected, because the address read from the modem is the very one the
        // journal owes.
        QVERIFY(b.view.entries(QStringLiteral("identity: ")).isEmpty());
        QVERIFY(openItems(journalOf(b)).isEmpty());
    }

    void setMacAddressPutsTheOriginalBack()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        QVERIFY(imageLeftUnfinished(b));
        b.view.log.clear();
        b.upgrader->runSetMacAddress(Original);
        const RunResult &r = b.upgrader->lastRun();
        QCOMPARE(r.verdict, Verdict::Success);
        QCOMPARE(r.operation, Operation::SetMacAddress);
        // In a set-MAC run originalMac is what the modem held just before the write, here the
        // factory address, while requestedMac is the address to be put back. After a full image
        // originalMac would be the customer's address instead.
        QCOMPARE(r.originalMac, Factory);
        QCOMPARE(r.requestedMac, Original);
        QCOMPARE(r.readBackMac, Original);
        QCOMPARE(b.modem->macAddress(), Original);
        QCOMPARE(b.view.entries(QStringLiteral("confirm: ")), QStringList{"confirm: " + Factory + " -> " + Original});
        // Nothing is left open, because the image run was one with the default configuration and
        // owed the address alone. Had it been meant to keep the configuration, a set-MAC would
        // leave that part owed.
        QVERIFY(openItems(journalOf(b)).isEmpty());
        // The last argument of the command differs from the original address only in its first
        // octet, 04 instead of 02. It is written out here instead of being computed, so that the
        // test does not repeat the code it checks.
        QVERIFY(b.modem->consoleLines().contains(QStringLiteral("do serialize %1 %2 %3")
                                                     .arg(Original, QString::fromLatin1(BuildSettings::SerializeConstant),
                                                          QStringLiteral("04:1A:2B:3C:4D:5E"))));
        const QList<JournalRun> runs = journalRuns(journalOf(b));
        // journalRuns puts the latest run first: of the two, first() is the set-MAC, recorded as
        // operation 41, and the failed image comes after it.
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.first().operation, 41);
        QCOMPARE(runs.first().verdict, QStringLiteral("success"));
        QVERIFY(b.view.entries(QStringLiteral("dialog information: Set MAC Address Successfully")).size() == 1);
    }

    // Set-MAC writes nothing unless the address is one a device may own, the user
    // agrees, and the modem holds another; it succeeds only when read back.
    void setMacAddressWritesOnlyWhatItShould_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<Verdict>("verdict");
        // These two columns tell how far a run gets. A bad address is refused before the console
        // is opened, a declined or needless change stops after the modem's address was read, and
        // only the last row gets as far as sending the command.
        QTest::addColumn<bool>("consoleUsed");
        QTest::addColumn<bool>("serialized");
        QTest::addColumn<QString>("messageHolds");
        QTest::newRow("broadcast") << "FF:FF:FF:FF:FF:FF" << true << QString() << Verdict::FailedBeforeWrite << false
                                   << false << "Invalid MAC address!!";
        QTest::newRow("multicast") << "01:00:5E:00:00:01" << true << QString() << Verdict::FailedBeforeWrite << false
                                   << false << "Invalid MAC address!!";
        QTest::newRow("all zero") << "00:00:00:00:00:00" << true << QString() << Verdict::FailedBeforeWrite << false
                                  << false << "Invalid MAC address!!";
        QTest::newRow("malformed") << "02:1A:2B:3C:4D" << true << QString() << Verdict::FailedBeforeWrite << false
                                   << false << "Invalid MAC address!!";
        QTest::newRow("not confirmed") << "02:33:44:55:66:78" << false << QString() << Verdict::NothingToDo << true
                                       << false << QString();
        // The address is given in lower case, 02:1a:2b:3c:4d:5e, and must still count as the one
        // the modem holds. The run then succeeds without writing.
        QTest::newRow("already held") << Original.toLower() << true << QString() << Verdict::Success << true << false
                                      << "already";
        // The modem receives the command but keeps its address. The run must not take the sent
        // command for success: it reads the address again and reports both values.
        QTest::newRow("not taken by the modem") << "02:33:44:55:66:78" << true << "ignore-serialize"
                                                << Verdict::FailedAfterWrite << true << true
                                                << "MAC address mismatch!!\nWritten: 02:33:44:55:66:78\nRead back: "
                                                   "02:1A:2B:3C:4D:5E\nSet MAC Address Fail!";
    }
    void setMacAddressWritesOnlyWhatItShould()
    {
        QFETCH(QString, mac);
        QFETCH(bool, confirm);
        QFETCH(QString, fault);
        QFETCH(Verdict, verdict);
        QFETCH(bool, consoleUsed);
        QFETCH(bool, serialized);
        QFETCH(QString, messageHolds);
        ModemFaults faults;
        // The faults are switched on before the Bench is made, because it takes them in its
        // constructor. An unknown fault name ends the test here.
        QVERIFY(switchOn(faults, fault));
        Bench b(faults);
        QVERIFY(b.start());
        b.view.setMacAnswer = confirm;
        b.upgrader->runSetMacAddress(mac);
        const RunResult &r = b.upgrader->lastRun();
        QCOMPARE(r.verdict, verdict);
        QCOMPARE(b.modem->consoleConnectionCount() > 0, consoleUsed);
        const bool sent = std::any_of(b.modem->consoleLines().cbegin(), b.modem->consoleLines().cend(),
                                      [](const QString &line) { return line.startsWith(QStringLiteral("do serialize")); });
        QCOMPARE(sent, serialized);
        // The result's own account of whether it wrote must agree with what the modem saw on its
        // console.
        QCOMPARE(r.written(), serialized);
        QVERIFY2(r.message.contains(messageHolds), qPrintable(r.message));
        if (!serialized)
            QCOMPARE(b.modem->macAddress(), Original);
        // A run that ends before its first write leaves no run in the journal. Otherwise a
        // mistyped address or a declined question would show up there as work done on the modem.
        QCOMPARE(journalRuns(journalOf(b)).size(), serialized ? 1 : 0);
        QVERIFY(b.view.startEnabled);
    }

    // A stop after the write: the result and the journal keep what the modem
    // holds, its original address and the saved configuration.
    void stopAfterTheWriteKeepsTheOriginalAddress()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        // Stops the run from inside its own status callback, at the moment the image is flashed
        // and the address is not yet restored. The comparison is with the exact text, so a change
        // of wording would let the run go on to the end and fail the verdict below.
        b.view.onStatus = [&](const QString &text) {
            if (text == QLatin1String("Reconnecting ....."))
                b.upgrader->stopRun();
        };
        b.run(Operation::ImageKeepConfiguration);
        const RunResult &r = b.upgrader->lastRun();
        QCOMPARE(r.verdict, Verdict::Stopped);
        QCOMPARE(r.operation, Operation::ImageKeepConfiguration);
        QCOMPARE(r.modemState, ModemState::ImageFactoryAddress);
        QCOMPARE(r.originalMac, Original);
        QCOMPARE(r.savedConfiguration, b.pc.filePath(QStringLiteral("TEcfg.bin")));
        const QList<JournalRun> runs = journalRuns(journalOf(b));
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().verdict, QStringLiteral("stopped"));
        // The run has an end record with the verdict "stopped" and is unfinished all the same.
        // What counts is what the modem still lacks, not whether the run came to an orderly end.
        QVERIFY(runs.first().unfinished());
        QCOMPARE(runs.first().addressToPutBack(), Original);
    }

    // A session an earlier run left open is never the next run's: two modems at
    // two addresses with the same ports, a restore that found no file at the
    // first, then a full image at the second.
    void eachRunOpensItsOwnSessions()
    {
        Bench b;
        b.modem.settings.address = QHostAddress(QStringLiteral("127.77.6.1"));
        QVERIFY(b.start());
        SimulatedModem second;
        second.settings.address = QHostAddress(QStringLiteral("127.77.6.2"));
        second.settings.macAddress = QStringLiteral("02:C3:00:00:00:02");
        second.settings.ftpPort = b.modem->ftpPort();
        second.settings.telnetPort = b.modem->telnetPort();
        QVERIFY(second.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));

        b.view.host = QStringLiteral("127.77.6.1");
        // The missing file makes the restore fail before it writes. This run is there only for the
        // sessions to the first modem that it may leave behind.
        b.view.openFile = b.pc.filePath(QStringLiteral("no-such-file.bin"));
        b.run(Operation::RestoreConfiguration);
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::FailedBeforeWrite);

        b.view.host = QStringLiteral("127.77.6.2");
        b.run(Operation::ImageDefaultConfiguration);
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::Success);
        // The verdict alone would not show which modem was flashed. With equal ports, a reused
        // session would send the image to the first modem, so the uploads are counted on both.
        QCOMPARE(imageUploads(*b.modem.get()), 0);
        QCOMPARE(imageUploads(*second.get()), 1);
        QCOMPARE(b.modem->macAddress(), Original);
        const QList<JournalRun> runs = journalRuns(journalOf(b));
        // Only the image run is recorded, because the failed restore never reached a write.
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().host, QStringLiteral("127.77.6.2"));
    }

    // However the address is typed, it is the modem the journal knows.
    void anAddressIsOneAddressHoweverTyped_data()
    {
        QTest::addColumn<QString>("typed");
        // In the classic short notation the last number fills all the bytes that remain, so 127.1
        // is 127.0.0.1. As a single number the address is 127 * 16777216 + 1 = 2130706433.
        QTest::newRow("short form") << QStringLiteral("127.1");
        QTest::newRow("trailing blank") << QStringLiteral("127.0.0.1 ");
        QTest::newRow("one number") << QStringLiteral("2130706433");
    }
    void anAddressIsOneAddressHoweverTyped()
    {
        QFETCH(QString, typed);
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        QVERIFY(imageLeftUnfinished(b));
        b.view.log.clear();
        b.view.host = typed;
        b.run(Operation::ImageDefaultConfiguration);
        // The conflict can only arise if the typed form is matched with the journal's 127.0.0.1.
        // Compared as plain text, the two would differ and the image would be sent over the
        // factory address.
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::IdentityConflict);
        QCOMPARE(b.view.entries(QStringLiteral("identity: ")),
                 QStringList{QStringLiteral("identity: modem %1, journal %2").arg(Factory, Original)});
        QCOMPARE(b.upgrader->lastRun().host, QStringLiteral("127.0.0.1"));
    }

    // M1 is left on its factory address; M2 takes the bench port and goes on as
    // "another modem"; when M1 comes back it is still stopped, and when M2 fails
    // too, both wait and neither is told to take the other's address.
    void anotherModemNeverEndsTheFirstOnesProtection_data()
    {
        QTest::addColumn<bool>("secondFails");
        QTest::newRow("the second modem succeeds") << false;
        QTest::newRow("the second modem fails too") << true;
    }
    void anotherModemNeverEndsTheFirstOnesProtection()
    {
        QFETCH(bool, secondFails);
        const QString m2 = QStringLiteral("02:C3:00:00:00:02");
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        QVERIFY(imageLeftUnfinished(b));
        std::unique_ptr<SimulatedModem> other;
        QVERIFY(nextModem(b, other, m2));
        // This modem is already running when its faults are chosen, so they are put into its
        // settings first and then handed to the simulator in the line below.
        if (secondFails)
            QVERIFY(switchOn(other->settings.faults, QStringLiteral("drop-after-upload")));
        other->sim->setFaults(other->settings.faults);
        b.view.identityAnswer = IdentityChoice::AnotherModem;
        b.run(Operation::ImageDefaultConfiguration);
        QCOMPARE(b.upgrader->lastRun().verdict, secondFails ? Verdict::FailedAfterWrite : Verdict::Success);
        QCOMPARE(imageUploads(*other->get()), 1);
        // The second modem's success closes nothing of the first one's. When it fails, its item
        // comes before the older one, and this order decides which index is chosen further down.
        const QStringList owedAfterSecond = secondFails ? QStringList{m2 + " address", Original + " address"}
                                                        : QStringList{Original + " address"};
        QCOMPARE(owedMacs(b), owedAfterSecond);

        // M1 again, on the factory address its image left it with.
        QVERIFY(nextModem(b, other, Factory));
        b.view.log.clear();
        b.view.identityAnswer = IdentityChoice::Cancel;
        b.run(Operation::ImageDefaultConfiguration);
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::IdentityConflict);
        QCOMPARE(imageUploads(*other->get()), 0);
        // The factory address cannot tell which of the two modems this is, so the question names
        // every address that waits, the latest first and separated by a blank.
        QCOMPARE(b.view.entries(QStringLiteral("identity: ")),
                 QStringList{QStringLiteral("identity: modem %1, journal %2")
                                 .arg(Factory, secondFails ? m2 + " " + Original : Original)});

        // Said to be M1 (the older one when two wait): its address goes back, M2 keeps waiting.
        b.view.identityAnswer = IdentityChoice::PutBackFirst;
        // The index counts in the list just offered. With m2 and Original waiting, Original is
        // number 1; when it waits alone, it is number 0.
        b.view.identityChosen = secondFails ? 1 : 0;
        b.upgrader->runPutBack();
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::Success);
        QCOMPARE(other->sim->macAddress(), Original);
        const QStringList owedAfterPutBack = secondFails ? QStringList{m2 + " address"} : QStringList{};
        QCOMPARE(owedMacs(b), owedAfterPutBack);
    }

    // A full image that failed after its write, then the put-back, then the full
    // image again: the customer's configuration is what ends on the modem and in
    // the configuration file, never the factory one.
    void putBackThenStartAgainKeepsTheCustomersConfiguration()
    {
        const QByteArray customer = QByteArrayLiteral("customer's configuration: pppoe user 4711\n");
        ModemFaults faults;
        faults.dropAfterUpload = true;
        Bench b(faults, customer);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        b.run(Operation::ImageKeepConfiguration);
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::FailedAfterWrite);
        b.modem->setFaults(ModemFaults());
        QCOMPARE(b.modem->macAddress(), Factory);
        // Shows that flashing really replaced the configuration. Without this, finding the
        // customer's on the modem later would not prove that anything was put back.
        QVERIFY(b.modem->fileContents(QStringLiteral("TEcfg.bin")) != customer);
        QCOMPARE(owedMacs(b), QStringList{Original + " address configuration"});
        // The copy kept in the state folder is the customer's, whatever happens to the PC folder's file.
        const QString copy = openItems(journalOf(b)).first().savedConfiguration;
        QVERIFY2(copy.startsWith(QFileInfo(b.journalPath()).absolutePath()), qPrintable(copy));
        QCOMPARE(readFile(copy), customer);
        // With the file in the PC folder gone, the put-back can only take the configuration from
        // the copy beside the journal.
        QVERIFY(QFile::remove(b.pc.filePath(QStringLiteral("TEcfg.bin"))));

        // The technician says which modem it is: its label shows the address.
        b.view.log.clear();
        b.view.identityAnswer = IdentityChoice::PutBackFirst;
        b.upgrader->runPutBack();
        QVERIFY2(b.upgrader->lastRun().verdict == Verdict::Success, qPrintable(b.view.log.join('\n')));
        QCOMPARE(b.modem->macAddress(), Original);
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), customer);
        QVERIFY(owedMacs(b).isEmpty());

        b.run(Operation::ImageKeepConfiguration);
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::Success);
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), customer);
        // The file was removed earlier, so a later run has written it anew from what the modem
        // held. It is the customer's only because the put-back restored the configuration as well
        // as the address.
        QCOMPARE(readFile(b.pc.filePath(QStringLiteral("TEcfg.bin"))), customer);
    }

    // Its address back but not its configuration: a full image that keeps the
    // configuration would save the factory one over the customer's. It asks.
    void keepingTheConfigurationNeverOverwritesOneStillOwed_data()
    {
        QTest::addColumn<IdentityChoice>("answer");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<bool>("customerBack");
        QTest::newRow("cancel") << IdentityChoice::Cancel << Verdict::IdentityConflict << false;
        QTest::newRow("put it back first") << IdentityChoice::PutBackFirst << Verdict::Success << true;
    }
    void keepingTheConfigurationNeverOverwritesOneStillOwed()
    {
        QFETCH(IdentityChoice, answer);
        QFETCH(Verdict, verdict);
        QFETCH(bool, customerBack);
        const QByteArray customer = QByteArrayLiteral("customer's configuration: wlan key 0815\n");
        ModemFaults faults;
        faults.dropAfterUpload = true;
        Bench b(faults, customer);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        b.run(Operation::ImageKeepConfiguration);
        b.modem->setFaults(ModemFaults());
        // A set-MAC writes the address and nothing else, so the open item shrinks to its
        // configuration part. This is the state the test is about: the address looks right, but
        // the configuration on the modem is still the factory one.
        b.upgrader->runSetMacAddress(Original);
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::Success);
        QCOMPARE(owedMacs(b), QStringList{Original + " configuration"});
        // Kept to show that the second run leaves the file alone, whichever answer is given.
        const QByteArray savedBefore = readFile(b.pc.filePath(QStringLiteral("TEcfg.bin")));

        b.view.log.clear();
        b.view.identityAnswer = answer;
        b.run(Operation::ImageKeepConfiguration);
        QCOMPARE(b.upgrader->lastRun().verdict, verdict);
        // The same address stands on both sides, so the addresses are not in conflict. The
        // addition in brackets says what the question is about.
        QCOMPARE(b.view.entries(QStringLiteral("identity: ")),
                 QStringList{QStringLiteral("identity: modem %1, journal %1 (its configuration)").arg(Original)});
        // The one image is that of the first run. Neither answer lets the second run upload
        // another.
        QCOMPARE(imageUploads(*b.modem.get()), 1);
        QCOMPARE(readFile(b.pc.filePath(QStringLiteral("TEcfg.bin"))), savedBefore);
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")) == customer, customerBack);
        QCOMPARE(owedMacs(b).isEmpty(), customerBack);
    }

    // A line of the journal that cannot be read is said at the run, once.
    void unreadableJournalLinesAreSaid()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        // No run has written to the journal yet, so its folder may not exist. mkpath also succeeds
        // when it does.
        QVERIFY(QDir().mkpath(QFileInfo(b.journalPath()).absolutePath()));
        // The record breaks off inside a string, but the line itself is ended, so the records of
        // the coming run start on a line of their own and stay readable.
        QVERIFY(writeFile(b.journalPath(), "{\"run\": \"cut\", \"event\": \"sta\n"));
        b.run(Operation::ImageKeepConfiguration);
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::Success);
        const QString said = QStringLiteral("1 line of the journal %1 cannot be read (line 1): passed over.")
                                 .arg(QDir::toNativeSeparators(b.journalPath()));
        QVERIFY2(b.view.entries(QStringLiteral("status: ")).contains(QStringLiteral("status: ") + said),
                 qPrintable(b.view.log.join('\n')));
        QCOMPARE(b.upgrader->lastRun().message.count(said), 1);
    }

    // Set-MAC over an address that no open item owes here is said to be so.
    void setMacOverAnAddressNotOwedSaysSo()
    {
        Bench b;
        QVERIFY(b.start());
        // The user declines, so the modem is left alone and only the wording of the question is
        // tested. When the address is one the journal owes, the same question comes without "(not
        // owed)".
        b.view.setMacAnswer = false;
        b.upgrader->runSetMacAddress(QStringLiteral("02:B3:00:00:00:03"));
        QCOMPARE(b.view.entries(QStringLiteral("confirm: ")),
                 QStringList{"confirm: " + Original + " -> 02:B3:00:00:00:03 (not owed)"});
        QCOMPARE(b.modem->macAddress(), Original);
    }

    // An address taken from the journal passes the same checks as one typed.
    void aPutBackNeverWritesAnAddressNoDeviceMayOwn()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(Journal(b.journalPath()).append({{"run", "forged"}, {"event", "start"}, {"operation", 32},
                                                 {"host", "127.0.0.1"}, {"ftpPort", b.modem->ftpPort()},
                                                 {"telnetPort", b.modem->telnetPort()},
                                                 {"originalMac", "FF:FF:FF:FF:FF:FF"}}));
        // Together with the start record this makes an open item that asks for the broadcast
        // address to be put back. Being in the journal must not spare it the check.
        QVERIFY(Journal(b.journalPath()).append({{"run", "forged"}, {"event", "state"}, {"state", "image-factory-address"}}));
        b.view.identityAnswer = IdentityChoice::PutBackFirst;
        b.upgrader->runPutBack();
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::FailedBeforeWrite);
        QVERIFY2(b.upgrader->lastRun().message.contains(QStringLiteral("Invalid MAC address!!")),
                 qPrintable(b.upgrader->lastRun().message));
        QCOMPARE(b.modem->macAddress(), Original);
        QVERIFY(!std::any_of(b.modem->consoleLines().cbegin(), b.modem->consoleLines().cend(),
                             [](const QString &line) { return line.startsWith(QStringLiteral("do serialize")); }));
    }

    // Without a journal record the modem's address could be lost: nothing is sent.
    void unwritableJournalStopsBeforeTheFirstWrite()
    {
        Bench b;
        // A plain file stands where the journal's folder would have to be. This makes writing fail
        // whatever rights the test runs with, which a read-only folder would not.
        QVERIFY(writeFile(b.state.filePath(QStringLiteral("file")), "not a folder"));
        b.journalFile = b.state.filePath(QStringLiteral("file/journal.jsonl"));
        QVERIFY(b.start());
        // A patch is used to show that the rule holds for it too, although it does not take the
        // modem's address away.
        QVERIFY(b.addPcFile(QStringLiteral("TEPatch.bin")));
        b.run(Operation::PatchKeepConfiguration);
        const RunResult &r = b.upgrader->lastRun();
        QCOMPARE(r.verdict, Verdict::FailedBeforeWrite);
        QVERIFY2(r.message.contains(QStringLiteral("cannot be recorded in the journal")), qPrintable(r.message));
        QVERIFY(b.modem->uploads().isEmpty());
        // The empty list above shows that the modem took in no file. The command list adds that
        // the upload was not even begun.
        QVERIFY(!b.modem->ftpCommands().contains(QStringLiteral("STOR TEPatch.bin")));
    }
};

// Runs the tests on a QCoreApplication, without a display. The class is declared in a source file,
// so the moc output has to be included after it.
QTEST_GUILESS_MAIN(IdentityTest)
#include "tst_identity.moc"
