// The six operations end to end against the modem simulator on loopback, on the
// bench's virtual clock (a run's waits cost no real time): the whole sequence of
// statuses, dialogs and bar positions, and what the modem saw.

#include "base/clock.h"
#include "flow_bench.h"
#include "upgrade/journal.h"
#include "upgrade/run_frame.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

// Test-only: the engine's console, to stage what a modem says on a session left
// open between two runs. Front ends have no such access.
struct UpgraderTestAccess {
    // Goes through the engine's frame_, as the other accessors do. secondRunHearsOnlyItsOwnModem
    // keeps the returned reference through a whole run and reads it from a status hook, so the
    // frame must outlive single runs.
    static ModemConsole &console(Upgrader &upgrader) { return upgrader.frame_->console_; }
    // The telnet client under that console. Tests use it to wait for a connection and to type a
    // line of their own, past the engine's login and read steps.
    static TelnetClient &telnet(Upgrader &upgrader) { return upgrader.frame_->TnEmulVT1; }
    // The operation the progress handlers scale by, and whether 31 is putting its configuration back.
    static Operation operationMode(Upgrader &upgrader) { return upgrader.frame_->operationMode_; }
    // Reads the phase as the last run left it, so it can be asked after a run has ended: true
    // after an operation 31 that got as far as the configuration upload, false after one that lost
    // its connection just before.
    static bool puttingBack(Upgrader &upgrader)
    {
        // A comparison with one phase, not with "this or later": a phase added after this one
        // would turn the answer false for runs that now end in it.
        return upgrader.frame_->phase_ == RunFrame::Phase::PuttingBackConfiguration;
    }
};

namespace {
// The lines a failure ends with once the modem has been written to, as the user reads them.
const QString ImageFactory = QStringLiteral(
    "The modem now runs the new firmware image with its factory MAC address and its factory configuration.");
// Expected when the serialize line went out but no matching address was read back and no
// configuration was put back: the modem down after its second reboot, or a failed check in
// operation 32.
const QString ImageAddressSent = QStringLiteral(
    "The modem now runs the new firmware image with its factory configuration; its original MAC address "
    "was sent to it but not confirmed.");
// Operation 31 uploads the configuration before it checks the address, so a failed check there
// leaves the modem in this state and not in the one above.
const QString ImageConfigurationBack = QStringLiteral(
    "The modem now runs the new firmware image with the configuration saved before the upgrade; its original "
    "MAC address was sent to it but not confirmed.");
// The literal is the address the bench's modem starts with when a test gives none; a test with
// another address cannot use this line.
const QString OriginalMac = QStringLiteral("Its original MAC address, read before the upgrade, is 02:1A:2B:3C:4D:5E.");
// %SAVED% stands for a path in the bench's temporary folder, known only once the test runs;
// withSaved() fills it in.
const QString SavedAt = QStringLiteral(
    "The configuration saved before the upgrade is in:\n%SAVED%\nRestore it with \"Restore Configuration from file\".");
// Once the configuration is back on the modem.
const QString CopyAt = QStringLiteral("A copy of that configuration stays in:\n%SAVED%");
// Goes with ImageFactory: the address was never sent, so it must be set. NextCheck below goes with
// the two texts that say it was sent but not confirmed.
const QString NextSet = QStringLiteral(
    "Next: have the modem's MAC address set back to 02:1A:2B:3C:4D:5E. Do not run the full image again before "
    "that: it would read the factory address instead.");
// Differs from NextSet because the modem may already hold the right address here: the user is told
// to look first and set it only if it differs.
const QString NextCheck = QStringLiteral(
    "Next: check the modem's MAC address and have it set back to 02:1A:2B:3C:4D:5E if it differs. Do not run "
    "the full image again before that: it would read the address the modem holds now.");
// Holds both the state of the modem and the next step, so the failure rows of operation 22 append
// this one text where operations 31 and 32 join several.
const QString PatchNoReset = QStringLiteral(
    "The patch is installed on the modem; the reset to the factory configuration was not done.\n"
    "Next: once the modem answers again, reset it to its factory configuration (\"reboot default\" on its "
    "console, or this operation once more).");

// How a success names a file it sent: path, size and the first 12 hex digits of its SHA-256.
QString sentLine(const QString &path, const QString &what = QStringLiteral("File sent"))
{
    // Reads the file when the expectation is built. Call it while the file still holds the bytes
    // that were sent, or the size and digest will not match the dialog.
    const QByteArray bytes = readFile(path);
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    // The label comes first and ends in a colon and a space, so a caller can cut it off: the
    // backup test drops "File sent: " and keeps the path, size and digest.
    return QStringLiteral("%1: %2 (%3 bytes, SHA-256 %4)")
        .arg(what, QDir::toNativeSeparators(path))
        .arg(bytes.size())
        .arg(QString::fromLatin1(digest.left(12)));
}

// The first line of each dialog: the closing text without the lines after it.
QStringList dialogHeads(const RecordingView &view)
{
    // Cuts at the first line break; an entry without one is kept whole. Tests that compare heads
    // need not rebuild the paths, digests and notes that follow.
    QStringList heads;
    for (const QString &line : view.entries(QStringLiteral("dialog ")))
        heads << line.section(QLatin1Char('\n'), 0, 0);
    // One head per dialog, in the order shown, so comparing with a list of one also proves that no
    // second dialog came up.
    return heads;
}

// Takes the text by value and changes that copy, so the shared constants keep their placeholder. A
// text without %SAVED% comes back as it was.
QString withSaved(QString text, const QTemporaryDir &pc)
{
    // The file name is fixed to the download's spelling, TEcfg.bin. That fits runs that start with
    // no configuration file on the PC; where another spelling is saved into, the test builds the
    // path itself.
    return text.replace(QStringLiteral("%SAVED%"), QDir::toNativeSeparators(pc.filePath(QStringLiteral("TEcfg.bin"))));
}
}


// Two spellings of one name are one file on Windows, where letter case does
// not tell names apart: a case that needs both cannot be set up there.
static bool spellingsShareAFile(const QStringList &names)
{
#ifdef Q_OS_WIN
    // Compares each pair once: for TEcfg.bin and TECfg.bin the first comparison already matches
    // and the answer is true. An empty list or a single name has no pair and gives false.
    for (qsizetype i = 0; i < names.size(); ++i)
        for (qsizetype j = i + 1; j < names.size(); ++j)
            if (names[i].compare(names[j], Qt::CaseInsensitive) == 0)
                return true;
#else
    // The parameter is read only in the Windows branch; this keeps other builds free of an
    // unused-parameter warning.
    Q_UNUSED(names);
#endif
    // Reached on Windows when no two names match, and at once elsewhere, so the callers' QSKIP
    // applies to Windows alone.
    return false;
}

// Qt Test calls the private slots one by one and runs a slot once for each row of its _data
// partner. Each test builds its own Bench, with its own modem and PC folder, sets up files, faults
// and hooks, runs an operation, then compares the view's log and what the modem recorded. Hooks on
// statuses and modem signals run in the middle of the engine's work; a failing QVERIFY inside one
// leaves only that lambda, and the run goes on.
class FlowsTest : public QObject {
    Q_OBJECT

private slots:
    // Keeping the configuration and sending no firmware is no operation. The run must still switch
    // off and on as usual, so that the window is usable afterwards.
    void noMatchingPairGoesStraightToClosingSteps()
    {
        Bench b;
        QVERIFY(b.start());
        b.view.status = QStringLiteral("earlier");
        b.run(RadioChoices{FirmwareChoice::None, ConfigurationChoice::Keep});
        // Start and End are the two log entries at either side of a run. Nothing between them
        // means no status, no dialog and no movement of the bar.
        QCOMPARE(b.view.log, Start + End);
        QCOMPARE(UpgraderTestAccess::operationMode(*b.upgrader), Operation::None);
        // The ARP flush belongs to the steps that are done even when there is nothing to send.
        QCOMPARE(b.arpFlushes, 1);
        // Counts are never negative, so a sum of zero proves that neither channel was opened.
        QCOMPARE(b.modem->ftpConnectionCount() + b.modem->consoleConnectionCount(), 0);
    }

    // The whole good path of operation 11, with a file already at the chosen place: it must be
    // replaced, and the journal must learn of the new one.
    void backupSavesModemConfiguration()
    {
        const QByteArray config = QByteArray("modem configuration ").repeated(300); // 6,000 bytes
        Bench b({}, config);
        QVERIFY(b.start());
        const QString target = b.pc.filePath(QStringLiteral("my backup.bin"));
        // Without an older file the test could not tell replacing from creating; line for line the
        // bytes must be the modem's afterwards.
        QVERIFY(writeFile(target, "older backup"));
        b.view.saveFile = target;
        b.run(Operation::BackupConfiguration);
        // The success dialog names the backup with the same path, size and digest text as a sent
        // file, minus its label, hence the mid() on sentLine(). The target is read while this list
        // is built, after the run, so the digest is that of the new content.
        QCOMPARE(b.view.log, (Start + QStringList{
            "choose save: " + target, "status: Connecting .....", "status: Connected.", "bar: 1/100",
            "status: Backup configuration.", "download; bar 3/100", "status: Backup configuration complete.",
            "bar: 100/100", "dialog information: Backup Configuration Successfully\nThe backup is in:\n"
                + sentLine(target).mid(QStringLiteral("File sent: ").size()),
            "bar: 0/100"} + End));
        QCOMPARE(readFile(target), config);
        // The modem is asked for its own name of the file, whatever name the user chose on the PC.
        QVERIFY(b.modem->ftpCommands().contains(QStringLiteral("RETR TEcfg.bin")));
        // The journal knows the backup by its digest and its size.
        const QList<QJsonObject> records = Journal(b.journalPath()).records();
        // Exactly one record: a run that wrote a second one, or none, would change what a later
        // restore asks the user.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().value(QStringLiteral("event")).toString(), QStringLiteral("configuration"));
        // The size recorded is that of the download, 6,000, and not of the 12 bytes that lay there
        // before.
        QCOMPARE(records.first().value(QStringLiteral("size")).toInteger(), config.size());
    }

    // Both operations that let the user pick a file; cancelling must be the same quiet end in
    // each.
    void cancelledFileChoiceEndsQuietly_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("backup") << Operation::BackupConfiguration;
        QTest::newRow("restore") << Operation::RestoreConfiguration;
    }
    void cancelledFileChoiceEndsQuietly()
    {
        QFETCH(Operation, operation);
        Bench b;
        QVERIFY(b.start());
        // Set behind the log's back, so that the comparison after the run shows whether the engine
        // touched the status line.
        b.view.status = QStringLiteral("as before");
        b.run(operation);
        // The bench's view has no file set for either choice, which it logs and answers as a
        // cancelled one. The operation decides which of the two dialogs is asked.
        QCOMPARE(b.view.log, (Start + QStringList{operation == Operation::BackupConfiguration ? "choose save: (cancelled)" : "choose open: (cancelled)"} + End));
        QCOMPARE(b.view.status, QStringLiteral("as before"));
        QCOMPARE(b.modem->ftpConnectionCount(), 0);
    }

    // An error shown by the application's display ends the run with the
    // closing steps: the user can try again at once.
    void failedBackupKeepsUsersFileAndEnablesStartAgain()
    {
        // The modem turns down the RETR itself, so connection and login succeed and the failure
        // falls after the backup has begun.
        ModemFaults faults;
        faults.refuseRetr = true;
        Bench b(faults);
        QVERIFY(b.start());
        const QString target = b.pc.filePath(QStringLiteral("TECfg.bin"));
        // A file at the target before the run: the engine may replace it only with a complete
        // download.
        QVERIFY(writeFile(target, "the user's backup"));
        b.view.saveFile = target;
        b.run(Operation::BackupConfiguration);
        // The first seven entries are fixed: two of Start and these five. The eighth carries the
        // modem's reply and is checked by its beginning.
        QCOMPARE(b.view.log.mid(0, 7), (Start + QStringList{
            "choose save: " + target, "status: Connecting .....", "status: Connected.", "bar: 1/100",
            "status: Backup configuration."}));
        // 2 entries of Start, 5 steps, 1 error and 2 of End. The count proves that nothing came
        // between the error and the closing steps.
        QCOMPARE(b.view.log.size(), 10);
        // FTP replies beginning with 5 are permanent refusals; the rest of the wording is left
        // open.
        QVERIFY2(b.view.log.at(7).startsWith(QStringLiteral("error: 5")), qPrintable(b.view.log.at(7)));
        QCOMPARE(b.view.log.mid(8), End);
        // The user's way to try again: the button must be on after a failure as after a success.
        QVERIFY(b.view.startEnabled);
        QCOMPARE(readFile(target), QByteArray("the user's backup"));
        // Hidden files are listed too, so a partial download left under a temporary name would be
        // found.
        QCOMPARE(QDir(b.pc.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"TECfg.bin"}));
    }

    // The good path of operation 12. The bench starts without a journal record of this file, which
    // is why the confirmation appears in the log.
    void restoreUploadsChosenFile()
    {
        Bench b;
        QVERIFY(b.start());
        const QString source = b.pc.filePath(QStringLiteral("saved.cfg"));
        const QByteArray config = QByteArray("restored ").repeated(5000); // 45,000 bytes
        QVERIFY(writeFile(source, config));
        b.view.openFile = source;
        b.run(Operation::RestoreConfiguration);
        // The confirmation comes before "Connecting .....": the user is asked while no connection
        // is open yet. The dialog labels the file "File restored" where firmware says "File sent".
        QCOMPARE(b.view.log, (Start + QStringList{
            "choose open: " + source, "confirm restore: " + source + " (45000 bytes)", "status: Connecting .....",
            "status: Connected.", "upload; bar 35/45", "status: Restore configuration complete.", "bar: 45/45",
            "dialog information: Restore Configuration Successfully\n" + sentLine(source, "File restored"),
            "bar: 0/45"} + End));
        // The modem holds the bytes under its own name, although the file on the PC is called
        // saved.cfg.
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), config);
        QVERIFY(b.modem->ftpCommands().contains(QStringLiteral("STOR TEcfg.bin")));
    }

    // The file restored is the one checked and confirmed: another file given its
    // name since is not what goes, and bytes written into it since stop the
    // upload before the modem has a whole file.
    void restoreSendsTheBytesItChecked_data()
    {
        // False swaps the name onto another file, true writes into the same file. The two must end
        // differently: the first succeeds with the checked bytes, the second fails.
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("another file renamed into its name after the check") << false;
        QTest::newRow("its bytes rewritten after the check") << true;
    }
    void restoreSendsTheBytesItChecked()
    {
        QFETCH(bool, inPlace);
#ifdef Q_OS_WIN
        // Only the renaming row is skipped; the row that rewrites in place runs on Windows too.
        if (!inPlace)
            QSKIP("Windows renames no file that is open");
#endif
        // Different from the file to restore, so that an upload that was stopped can be told from
        // one that went through.
        const QByteArray modemsOwn("the configuration the modem holds");
        Bench b({}, modemsOwn);
        QVERIFY(b.start());
        const QString source = b.pc.filePath(QStringLiteral("saved.cfg"));
        const QByteArray config = QByteArray("restored ").repeated(5000);
        QVERIFY(writeFile(source, config));
        // Only the first 5 bytes change, "resto" to "IMAGE", and the length stays 45,000. A check
        // of the size alone would not notice the difference.
        QByteArray swapped = config;
        swapped.replace(0, 5, "IMAGE");
        b.view.openFile = source;
        // This status follows the check and the confirmation and comes before any byte is sent,
        // which is the moment the test needs.
        b.view.onStatus = [&](const QString &text) {
            if (text != QLatin1String("Connecting ....."))
                return;
            if (inPlace) {
                // ReadWrite opens without cutting the file off. WriteOnly alone would empty it
                // first, and the test would then be about a shorter file.
                QFile writer(source);
                QVERIFY(writer.open(QIODevice::ReadWrite));
                QCOMPARE(writer.write(swapped.left(5)), 5);
            } else {
                // The new file is written under another name first; writing straight to the source
                // would change the file the engine holds instead of replacing it.
                QVERIFY(writeFile(b.pc.filePath(QStringLiteral("other.bin")), swapped));
                // QFile::rename() does not overwrite, so the old name has to go first. The
                // engine's open file keeps its content without a name.
                QVERIFY(QFile::remove(source));
                QVERIFY(QFile::rename(b.pc.filePath(QStringLiteral("other.bin")), source));
            }
        };
        b.run(Operation::RestoreConfiguration);
        if (inPlace) {
            // One error and no more: the failure is reported once, by the step that found it.
            const QStringList errors = b.view.entries(QStringLiteral("error: "));
            QCOMPARE(errors.size(), 1);
            QVERIFY2(errors.first().contains(QStringLiteral("saved.cfg changed while it was being sent")), qPrintable(errors.first()));
            QVERIFY(b.upgrader->lastRun().verdict != Verdict::Success);
            // The modem keeps what it had: the upload broken off must not count as a complete file
            // there.
            QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), modemsOwn);
        } else {
            // The engine goes on reading the file it opened for the check, so the swap under its
            // name changes nothing and the run is a success.
            QCOMPARE(dialogHeads(b.view), QStringList{"dialog information: Restore Configuration Successfully"});
            // Must equal the bytes checked. With the swapped file the modem's copy would begin
            // with "IMAGE".
            QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), config);
        }
    }

    // The configuration a full image saved goes back only as saved: bytes
    // written into the PC's copy during the reboot never reach the modem.
    void imagePutsBackOnlyTheConfigurationItSaved()
    {
        // 25 bytes times 80, 2,000 in all; the text written over it later has 17 times 100, 1,700.
        const QByteArray config = QByteArray("the modem's own settings ").repeated(80);
        Bench b({}, config);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        const QString saved = b.pc.filePath(QStringLiteral("TEcfg.bin"));
        const QByteArray planted = QByteArray("planted settings ").repeated(100);
        // Operation 31 shows "Reboot modem." twice, after the image and after the address. The
        // flag keeps the rewriting to the first, when the configuration is saved but not yet put
        // back.
        bool rewritten = false;
        b.view.onStatus = [&](const QString &text) {
            if (text == QLatin1String("Reboot modem.") && !rewritten) {
                rewritten = true;
                // WriteOnly empties the file and writes new content into it; its name and place
                // stay, as when another program saves over it.
                QFile writer(saved);
                QVERIFY(writer.open(QIODevice::WriteOnly));
                QCOMPARE(writer.write(planted), planted.size());
            }
        };
        b.run(Operation::ImageKeepConfiguration);
        // Proves the hook ran. Without it a run that never showed the status would pass for the
        // wrong reason at the checks below.
        QVERIFY(rewritten);
        const QStringList errors = b.view.entries(QStringLiteral("error: "));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QStringLiteral("TEcfg.bin changed while it was being sent")), qPrintable(errors.first()));
        // The image was already in when the upload stopped, so the verdict must say that the modem
        // has been changed.
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::FailedAfterWrite);
        // Asks only that none of the foreign text arrived; what the modem holds instead is not
        // part of this test.
        QVERIFY(!b.modem->fileContents(QStringLiteral("TEcfg.bin")).contains("planted"));
    }

    // The least run time an operation is given (the CLI refuses a --timeout
    // below it) is never more than a run to success really waits: measured on
    // the bench's clock, against the simulator.
    void leastRunIsNoMoreThanARunWaits_data()
    {
        // Rows come from the table of operations, so a new operation is measured without an edit
        // here, provided the set-up below gives it what it needs.
        QTest::addColumn<Operation>("operation");
        for (const OperationFacts &facts : allOperations()) {
            // None has no run to success that could be timed.
            if (facts.operation != Operation::None)
                QTest::newRow(facts.shortName) << facts.operation;
        }
    }
    void leastRunIsNoMoreThanARunWaits()
    {
        QFETCH(Operation, operation);
        // Everything any operation may ask for is laid out beforehand: configuration, both
        // firmware files, a backup to restore and a name to save under. One body then serves every
        // row.
        Bench b({}, QByteArray("the modem's own settings ").repeated(40));
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEPatch.bin")));
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        const QString backup = b.pc.filePath(QStringLiteral("backup.bin"));
        QVERIFY(writeFile(backup, QByteArray("a configuration to restore ").repeated(40)));
        b.view.saveFile = b.pc.filePath(QStringLiteral("new-backup.bin"));
        b.view.openFile = backup;
        // Read after the set-up, so that only the run itself counts.
        const qint64 started = Clock::nowMs();
        // Setting an address takes the address as an argument and so has its own entry; the other
        // operations go through the bench.
        if (operation == Operation::SetMacAddress)
            b.upgrader->runSetMacAddress(QStringLiteral("02:1A:2B:3C:4D:77"));
        else
            b.run(operation);
        const qint64 took = Clock::nowMs() - started;
        // A run that failed early would be short and say nothing about the least time of a
        // success.
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::Success);
        // A least time above this measure would make the CLI refuse a --timeout that is in fact
        // long enough. Equal is allowed.
        QVERIFY2(leastRunMilliseconds(operation) <= took,
                 qPrintable(QStringLiteral("least %1 ms, the run took %2 ms").arg(leastRunMilliseconds(operation)).arg(took)));
    }

    // The one refusal of a restore that comes after connecting; a firmware file and an oversized
    // one are refused before.
    void restoreOfMissingFileConnectsFirst()
    {
        Bench b;
        QVERIFY(b.start());
        const QString source = b.pc.filePath(QStringLiteral("nowhere.bin"));
        b.view.openFile = source;
        // False is the answer of a dialog closed without its button. The log marks it "[closed]",
        // and no "bar: 0/100" follows as it does after an answered dialog.
        b.view.dialogAnswers.enqueue(false); // closed from the title bar: the bar stays
        b.run(Operation::RestoreConfiguration);
        // No confirmation appears: there is no file to ask about.
        QCOMPARE(b.view.log, (Start + QStringList{
            "choose open: " + source, "status: Connecting .....", "status: Connected.", "bar: 1/100",
            "dialog error: The specific file doesn't exist !! [closed]"} + End));
        // Pins the order: the connection is made first, and the missing file is noticed
        // afterwards.
        QCOMPARE(b.modem->ftpConnectionCount(), 1);
        QVERIFY(b.modem->uploads().isEmpty());
    }

    // What is no modem configuration never goes to the modem: a firmware file
    // by its name, or a file larger than any download. Refused before connecting.
    void restoreRefusesWhatIsNoConfiguration_data()
    {
        // The reason is a template; path, size and limit are put in by the test, since the folder
        // is known only at run time.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        const QString firmware = QStringLiteral("%PATH% is a firmware file, not a configuration.");
        QTest::newRow("the image") << "TEImage.bin" << firmware;
        // Names are compared without regard to letter case, so renaming a patch this way does not
        // get it past the check.
        QTest::newRow("the patch in other letter case") << "tepatch.BIN" << firmware;
        QTest::newRow("larger than any download") << "big.cfg"
            << "%PATH% holds %SIZE% bytes, more than any configuration this program downloads (%MAX% bytes).";
    }
    void restoreRefusesWhatIsNoConfiguration()
    {
        // Two ways to set up the file: the large one is made here, a firmware file comes from the
        // bench's samples.
        QFETCH(QString, file);
        QFETCH(QString, reason);
        Bench b;
        QVERIFY(b.start());
        const QString source = b.pc.filePath(file);
        if (file == QLatin1String("big.cfg")) {
            QFile big(source); // sparse: no disk is spent on it
            QVERIFY(big.open(QIODevice::WriteOnly));
            // One byte over the limit, the smallest size that must be refused.
            QVERIFY(big.resize(BuildSettings::MaxDownloadBytes + 1));
        } else {
            QVERIFY(b.addPcFile(file));
        }
        b.view.openFile = source;
        b.run(Operation::RestoreConfiguration);
        // The size is read from the file on disk, so the row for the large file follows
        // MaxDownloadBytes if that is changed.
        reason.replace(QStringLiteral("%PATH%"), QDir::toNativeSeparators(source))
            .replace(QStringLiteral("%SIZE%"), QString::number(QFileInfo(source).size()))
            .replace(QStringLiteral("%MAX%"), QString::number(BuildSettings::MaxDownloadBytes));
        // The refusal comes straight after the choice: neither a question to the user nor a
        // connecting status may stand between them.
        QCOMPARE(b.view.log, (Start + QStringList{
            "choose open: " + source, "dialog error: The configuration file cannot be sent!!\n" + reason, "bar: 0/100"} + End));
        QCOMPARE(b.modem->ftpConnectionCount(), 0);
        QVERIFY(b.modem->uploads().isEmpty());
    }

    // A file no backup of this program made is asked about first; declined,
    // nothing is sent and the run ends as a cancelled choice does.
    void declinedUnknownFileSendsNothing()
    {
        Bench b;
        QVERIFY(b.start());
        const QString source = b.pc.filePath(QStringLiteral("from elsewhere.bin"));
        // 9 + 1 + 13 characters, the 23 bytes the question must name.
        QVERIFY(writeFile(source, "someone's configuration"));
        b.view.openFile = source;
        // The user says no to the question about a file this program does not know.
        b.view.unknownConfigurationAnswer = false;
        b.view.status = QStringLiteral("as before");
        b.run(Operation::RestoreConfiguration);
        // No dialog and no bar entry follow the question, the same quiet end as for a cancelled
        // choice.
        QCOMPARE(b.view.log, (Start + QStringList{"choose open: " + source, "confirm restore: " + source + " (23 bytes)"} + End));
        QCOMPARE(b.view.status, QStringLiteral("as before"));
        QCOMPARE(b.modem->ftpConnectionCount(), 0);
        QVERIFY(b.modem->uploads().isEmpty());
        // Declining is neither a failure nor a stop: the run had nothing to send.
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::NothingToDo);
    }

    // A backup, or the configuration a full image saved, goes back without a
    // question, by the journal's record of what was downloaded; once changed,
    // the same file is asked about.
    void restoreKnowsWhatThisProgramSaved_data()
    {
        // The first run makes the file and its journal record, the second restores the file.
        // "changed" edits the file between them, which must bring the question back.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("stopAt"); // the status at which the first run is stopped
        // "saved" is the name the first run is to write: the user's choice for a backup, TEcfg.bin
        // for a full image.
        QTest::newRow("a backup") << Operation::BackupConfiguration << "backup.bin" << false << QString();
        QTest::newRow("a backup changed since") << Operation::BackupConfiguration << "backup.bin" << true << QString();
        QTest::newRow("saved by a full image") << Operation::ImageKeepConfiguration << "TEcfg.bin" << false << QString();
        // Stopped before anything was written: the run never records its start.
        QTest::newRow("saved by a full image stopped before the image") << Operation::ImageKeepConfiguration << "TEcfg.bin" << false
                                                                         << "Upgrade firmware.";
    }
    void restoreKnowsWhatThisProgramSaved()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, saved);
        QFETCH(bool, changed);
        QFETCH(QString, stopAt);
        // 25 bytes times 30, 750 in all. This text is also searched for in the journal at the end.
        Bench b({}, QByteArray("the modem's own settings ").repeated(30));
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        const QString file = b.pc.filePath(saved);
        // Used by the backup alone; the full image saves into the PC folder under its own name
        // whatever stands here.
        b.view.saveFile = file;
        // Stops the run from inside a status call, while the engine is still working. "Upgrade
        // firmware." comes after the configuration was saved and before the image is sent.
        b.view.onStatus = [&](const QString &text) {
            if (text == stopAt)
                b.upgrader->stopRun();
        };
        b.run(operation);
        // Cleared before the second run, which must not be stopped by the first run's rule.
        b.view.onStatus = {};
        // The first run must have ended as the row intends, or the question checked below would
        // rest on a file or a record that was never made.
        if (stopAt.isEmpty())
            QCOMPARE(dialogHeads(b.view).last(), operation == Operation::BackupConfiguration ? QStringLiteral("dialog information: Backup Configuration Successfully")
                                                         : QStringLiteral("dialog information: Upgrade Firmware Successfully"));
        else
            QCOMPARE(b.upgrader->lastRun().verdict, Verdict::Stopped);
        // Holds for the stopped run too: the configuration was complete before the stop and stays.
        QVERIFY(QFileInfo(file).isFile());
        // Adds 8 bytes, so the digest no longer matches the record: 750 become 758 and the file
        // counts as unknown.
        if (changed)
            QVERIFY(writeFile(file, readFile(file) + "\nan edit"));
        // The modem would otherwise hold the same bytes already, and a restore that sent nothing
        // could not be told from one that did.
        QVERIFY(writeFile(b.modem.dir.filePath(QStringLiteral("TEcfg.bin")), "changed on the modem since"));
        // Read after the edit, so the comparison at the end expects the edited bytes where the row
        // edits.
        const QByteArray restored = readFile(file);

        // The first run's entries go, or its dialogs would be counted with those of the restore.
        b.view.log.clear();
        b.view.openFile = file;
        b.run(Operation::RestoreConfiguration);
        // The question appears for the changed file and names its present size; for an unchanged
        // one the list must be empty.
        QCOMPARE(b.view.entries(QStringLiteral("confirm restore: ")),
                 changed ? QStringList{"confirm restore: " + file + QStringLiteral(" (%1 bytes)").arg(restored.size())}
                         : QStringList{});
        QCOMPARE(dialogHeads(b.view), QStringList{"dialog information: Restore Configuration Successfully"});
        // A changed file is sent as it is now, once the user has agreed; the record decides about
        // the question and not about the content.
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), restored);
        // The journal knows the file by its digest, never by its content.
        const QByteArray journal = readFile(b.journalPath());
        // The journal may be read by others than the modem's owner's tools, so settings must not
        // be copied into it.
        QVERIFY(!journal.contains("the modem's own settings"));
    }

    // Both patch operations look for the file before they do anything else.
    void missingPatchSendsNothing_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("21") << Operation::PatchKeepConfiguration;
        QTest::newRow("22") << Operation::PatchDefaultConfiguration;
    }
    void missingPatchSendsNothing()
    {
        QFETCH(Operation, operation);
        Bench b;
        QVERIFY(b.start());
        b.view.status = QStringLiteral("as before");
        b.run(operation);
        // The dialog says where the file was looked for.
        const QString folder = QDir::toNativeSeparators(b.pc.path());
        // No status is shown at all: the search comes before "Connecting .....". The dialog gives
        // the name looked for and the folder, which the user can act on.
        QCOMPARE(b.view.log, (Start + QStringList{"dialog error: The Patch file doesn't exist!!\nLooked for TEPatch.bin in " + folder,
                                                  "bar: 0/100"} + End));
        QCOMPARE(b.view.status, QStringLiteral("as before"));
        // A missing file must not cost the modem a session on either channel.
        QCOMPARE(b.modem->ftpConnectionCount() + b.modem->consoleConnectionCount(), 0);
    }

    // An empty firmware file is refused before any connection, with a dialog naming it.
    void emptyFirmwareIsRefusedBeforeConnecting_data()
    {
        // The dialog text differs between patch and image, so it is a column; the line below it,
        // with the path, is built in the test.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("21 patch") << Operation::PatchKeepConfiguration << "TEPatch.bin" << "The Patch file cannot be sent!!";
        QTest::newRow("31 image") << Operation::ImageKeepConfiguration << "TEImage.bin" << "The Image file cannot be sent!!";
        QTest::newRow("32 image") << Operation::ImageDefaultConfiguration << "TEImage.bin" << "The Image file cannot be sent!!";
    }
    void emptyFirmwareIsRefusedBeforeConnecting()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, file);
        QFETCH(QString, dialog);
        Bench b;
        QVERIFY(b.start());
        // Opening for writing creates the file and closing it at once leaves it with zero bytes.
        // It is found by name, so this is another case than the missing file.
        QFile empty(b.pc.filePath(file));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        b.run(operation);
        const QString expected = QStringLiteral("dialog error: %1\n%2 is empty")
                                     .arg(dialog, QDir::toNativeSeparators(b.pc.filePath(file)));
        // Looks for the entry anywhere in the log; the whole log is printed on failure, where the
        // actual wording can be read.
        QVERIFY2(b.view.log.contains(expected), qPrintable(b.view.log.join(QLatin1Char('\n'))));
        QVERIFY(b.modem->uploads().isEmpty());
        // An empty upload could leave the modem with an empty file, so the refusal has to come
        // before a session on either channel.
        QCOMPARE(b.modem->ftpConnectionCount() + b.modem->consoleConnectionCount(), 0);
    }

    // A transfer the modem did not complete is no success: what the user had
    // stays, nothing is journaled as a configuration, and a refused patch says so.
    void unfinishedTransferEndsHonestly_data()
    {
        // Two ways for a transfer to be incomplete: the modem has nothing to send, or it takes or
        // sends the data and then reports an error in its closing reply.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("emptyConfiguration"); // the modem's TEcfg.bin holds no byte
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");           // the first line of the error shown
        QTest::newRow("backup: the modem's configuration is empty")
            << Operation::BackupConfiguration << true << QString() << "TEcfg.bin: the server sent no data.";
        QTest::newRow("backup: the modem refuses at the end")
            << Operation::BackupConfiguration << false << "fail-closing-reply"
            << "The modem did not send TEcfg.bin whole: 451 Requested action aborted: local error in processing.";
        // The image must not go in when the configuration could not be saved first, since there
        // would be nothing to put back afterwards.
        QTest::newRow("full image: the modem's configuration is empty")
            << Operation::ImageKeepConfiguration << true << QString() << "TEcfg.bin: the server sent no data.";
        // The data went over in full here; only the reply after it tells that the modem did not
        // keep the file.
        QTest::newRow("patch: the modem refuses at the end")
            << Operation::PatchKeepConfiguration << false << "fail-closing-reply"
            << "The modem refused TEPatch.bin: 451 Requested action aborted: local error in processing.";
    }

    void unfinishedTransferEndsHonestly()
    {
        QFETCH(Operation, operation);
        QFETCH(bool, emptyConfiguration);
        QFETCH(QString, fault);
        QFETCH(QString, error);
        ModemFaults faults;
        // A row without a fault leaves the switches as they are.
        QVERIFY(fault.isEmpty() || switchOn(faults, fault));
        Bench b(faults);
        QVERIFY(b.start());
        if (emptyConfiguration) {
            // Empties the file in the folder the simulator serves, after the start, so the modem
            // still lists it but has no byte to send.
            QFile modemConfig(b.modem.dir.filePath(QStringLiteral("TEcfg.bin")));
            QVERIFY(modemConfig.open(QIODevice::WriteOnly | QIODevice::Truncate));
        }
        // Both firmware files are there for every row, so that none ends early for a missing one.
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        QVERIFY(b.addPcFile(QStringLiteral("TEPatch.bin")));
        // The user's own file where the configuration would land.
        const QString target = b.pc.filePath(operation == Operation::BackupConfiguration ? QStringLiteral("backup.bin")
                                                                                        : QStringLiteral("TEcfg.bin"));
        // The user's own file stands exactly where the download would go; it shows whether an
        // incomplete download was put in its place.
        QVERIFY(writeFile(target, "the user's configuration"));
        b.view.saveFile = target;
        b.run(operation);

        const QStringList errors = b.view.entries(QStringLiteral("error: "));
        // Compares only the first line of the error; further lines may follow it.
        QCOMPARE(errors.size(), 1);
        // A reply's line ends with its CR, which the display leaves in place.
        QCOMPARE(errors.first().section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r')), QStringLiteral("error: ") + error);
        // A failed transfer must not be followed by a success message as well.
        QVERIFY2(b.view.entries(QStringLiteral("dialog information")).isEmpty(), qPrintable(b.view.log.join(u'\n')));
        QCOMPARE(readFile(target), QByteArray("the user's configuration"));
        // Reads the journal's raw lines. A line that holds no JSON object, such as the empty one
        // after the last line break, has no "event" and passes.
        for (const QByteArray &line : readFile(b.journalPath()).split('\n')) {
            const QJsonObject record = QJsonDocument::fromJson(line).object();
            // A record here would later let a restore send the file without asking, although this
            // run never saved it.
            QVERIFY2(record.value(QStringLiteral("event")).toString() != QStringLiteral("configuration"), line.constData());
        }
        // The modem kept nothing, and no image went in.
        QVERIFY(b.modem->uploads().isEmpty());
        // A reboot would mean that the run went on after the failed transfer.
        QCOMPARE(b.modem->rebootCount(), 0);
    }

    // The firmware file is held open from its check to its upload, never past
    // the run: on Windows an open file could not be replaced by the next one.
    void firmwareFileIsClosedWithTheRun()
    {
        // The list of open files is taken from /proc, which not every system has.
        if (!QDir(QStringLiteral("/proc/self/fd")).exists())
            QSKIP("no list of the process's open files here");
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEPatch.bin")));
        b.run(Operation::PatchKeepConfiguration);
        // Only a complete run has opened, sent and closed the file; a failure before the check
        // would pass the loop below for nothing.
        QCOMPARE(b.upgrader->lastRun().verdict, Verdict::Success);
        // The links in /proc name resolved paths. If the temporary folder is reached through a
        // link, the plain path would never match and the test would find nothing.
        const QString patch = QFileInfo(b.pc.filePath(QStringLiteral("TEPatch.bin"))).canonicalFilePath();
        const QDir fds(QStringLiteral("/proc/self/fd"));
        // Goes through the descriptors of this process, where the engine runs as well, and fails
        // on the one that still points to the patch.
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            QVERIFY2(QFile::symLinkTarget(fds.filePath(fd)) != patch, qPrintable(fd));
    }

    void patchKeepingConfiguration()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("tepatch.BIN"))); // found in any letter case
        b.run(Operation::PatchKeepConfiguration);
        // The dialog gives the name as it is spelled on the PC, tepatch.BIN, while the modem gets
        // TEPatch.bin, as the checks below show. There is no reboot entry: this operation ends
        // with the upload.
        QCOMPARE(b.view.log, (Start + QStringList{
            "status: Connecting .....", "status: Connected.", "upload; bar 290/300", "bar: 300/300",
            "status: Upgrade firmware complete.",
            "dialog information: Upgrade Firmware Successfully\n" + sentLine(b.pc.filePath(QStringLiteral("tepatch.BIN"))),
            "bar: 0/300"} + End));
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEPatch.bin")), ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
        QVERIFY(b.modem->ftpCommands().contains(QStringLiteral("STOR TEPatch.bin")));
        // One flush in a run without a reboot; operation 32, with its two reboots, has three.
        QCOMPARE(b.arpFlushes, 1);
    }

    void patchThenFactoryConfiguration_data()
    {
        // "tail" is what follows "Reconnting .....". Up to there the log is the same for every
        // row, because the faults act on the console and the patch goes by FTP.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("tail");
        // %SENT% is replaced by the sentLine() of the patch, whose path is known only in the test.
        const QStringList success{
            "status: Connected.", "status: Restore configuration to default.", "status: Restore Complete.",
            "bar: 650/650",
            "dialog information: Upgrade Firmware Successfully\n%SENT%\nThe modem was reset to its factory configuration.",
            "bar: 0/650"};
        QTest::newRow("success") << QString() << success;
        // When no connection comes about, the status follows the dialog and the bar; when the
        // login fails it comes before them. The rows fix both orders.
        QTest::newRow("console never answers") << "console-closed" << QStringList{
            "dialog error: Connection Timeout!! \nRestore to default fail!\n" + PatchNoReset, "bar: 0/650",
            "status: Restore to default fail !"};
        QTest::newRow("login not answered") << "no-login-success" << QStringList{
            "status: Restore to default fail !",
            "dialog error: Login modem fail!! \nRestore to default fail !\n" + PatchNoReset, "bar: 0/650"};
        // The answer is compared with its letter case: a login text spelled otherwise counts as no
        // answer, and the run ends as if the login had failed.
        QTest::newRow("login answered in other letter case") << "login-case" << QStringList{
            "status: Restore to default fail !",
            "dialog error: Login modem fail!! \nRestore to default fail !\n" + PatchNoReset, "bar: 0/650"};
        // Text before the password, however it reads, does not answer the login.
        QTest::newRow("banner says the login succeeded, the login is refused")
            << "banner-with-answers+console-login" << QStringList{
            "status: Restore to default fail !",
            "dialog error: Login modem fail!! \nRestore to default fail !\n" + PatchNoReset, "bar: 0/650"};
        // The banner must neither count as the answer nor hide the real one that comes after the
        // password.
        QTest::newRow("success past a banner that says so") << "banner-with-answers" << success;
        // RFC 854's CR NUL before "Login Successful": the answer is whole.
        QTest::newRow("success with CR NUL line ends") << "cr-nul" << success;
    }
    void patchThenFactoryConfiguration()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, tail);
        ModemFaults faults;
        // Several faults may be joined with a plus sign; the empty name of the success row is
        // accepted and switches nothing on.
        QVERIFY(switchOn(faults, fault));
        Bench b(faults);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEPatch.bin")));
        b.run(Operation::PatchDefaultConfiguration);
        for (QString &line : tail)
            line.replace(QStringLiteral("%SENT%"), sentLine(b.pc.filePath(QStringLiteral("TEPatch.bin"))));
        // Every row reaches the reconnection, so a failure reported in the tail always falls after
        // the patch is on the modem.
        QCOMPARE(b.view.log, (Start + QStringList{
            "status: Connecting .....", "status: Connected.", "upload; bar 400/650",
            "status: Upgrade firmware successfully.", "status: Reboot modem.", "bar: 500/650",
            "status: Reconnting ....."} + tail + End));
        // Derived from the expected tail, so a new row needs no column for it: a success dialog in
        // the tail means the reset command must have been typed.
        const bool reset = !tail.filter(QStringLiteral("dialog information: Upgrade Firmware Successfully")).isEmpty();
        // Checked in both directions. After a failed login the command must not have reached the
        // modem.
        QCOMPARE(b.modem->consoleLines().contains(QStringLiteral("reboot default")), reset);
        // The patch stays on the modem when the reset fails, which is what PatchNoReset tells the
        // user.
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEPatch.bin")), ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
    }

    // The good path of operation 31 in full: read the address, save the configuration, send the
    // image, write the address, put the configuration back, check the address. The rest of the
    // test checks the PC folder, the modem and the order of events.
    void imageKeepingConfiguration()
    {
        const QByteArray config = QByteArray("customer settings ").repeated(100);
        Bench b({}, config);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        // An older copy in a third spelling, neither the one downloaded nor the one uploaded, so
        // the test also covers finding it by name in any letter case.
        QVERIFY(writeFile(b.pc.filePath(QStringLiteral("TECFG.BIN")), "an older local copy"));
        const QString mac = b.modem->macAddress();
        b.run(Operation::ImageKeepConfiguration);
        // The older copy is kept beside it under a dated name, byte for byte.
        const QStringList kept = QDir(b.pc.path()).entryList({QStringLiteral("TECFG-*.BIN")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        // Stem, hyphen, eight digits, hyphen, six digits, and the suffix in its own spelling.
        QVERIFY2(QRegularExpression(QStringLiteral("^TECFG-\\d{8}-\\d{6}\\.BIN$")).match(kept.first()).hasMatch(),
                 qPrintable(kept.first()));
        QCOMPARE(readFile(b.pc.filePath(kept.first())), "an older local copy");
        // The same sentence is expected twice: as a status before the download and as the last
        // line of the closing dialog.
        const QString keptNote = "The earlier TECFG.BIN is kept as " + kept.first() + ".";
        // The note on the older copy stands before the download, which shows that the copy is made
        // before anything can overwrite it. "Connected." comes three times: for the console, for
        // FTP before the backup, and for FTP after the second reboot.
        QCOMPARE(b.view.log, (Start + QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Connected.", "status: Read modem infomation.",
            "status: Connected.", "status: Backup configuration.", "bar: 2/100", "status: " + keptNote, "download; bar 2/100",
            "status: Configuration saved as " + QDir::toNativeSeparators(b.pc.filePath(QStringLiteral("TECFG.BIN"))) + ".",
            "status: Upgrade firmware.",
            "upload; bar 850/1200", "status: Upgrade firmware successfully.", "status: Reboot modem.",
            "status: Reconnecting .....", "bar: 1080/1200", "status: Restore MAC address.", "status: Reboot modem.",
            "status: Reconnecting .....", "status: Connected.", "status: Restore configuration.",
            "upload; bar 1139/1200", "status: Check MAC address.", "bar: 1200/1200",
            "status: Restore configuration complete.",
            "dialog information: Upgrade Firmware Successfully\n" + sentLine(b.pc.filePath(QStringLiteral("TEImage.bin")))
                + "\n" + sentLine(b.pc.filePath(QStringLiteral("TECFG.BIN"))) + "\n" + keptNote,
            "bar: 0/1200"} + End));
        // The phase is not cleared at the end of the run, so it still shows how far the run came.
        QVERIFY(UpgraderTestAccess::puttingBack(*b.upgrader));
        // The MAC address and the configuration are back after the image.
        QCOMPARE(b.modem->macAddress(), mac);
        // The image brings the factory configuration with it, so the customer's bytes can be here
        // only if the upload followed the image.
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), config);
        const QStringList ftp = b.modem->ftpCommands();
        QVERIFY(ftp.contains(QStringLiteral("RETR TEcfg.bin")));
        // Download and upload spell the name differently. The modem takes both for one file, as
        // the content compared above shows.
        QVERIFY(ftp.contains(QStringLiteral("STOR TECfg.bin")));
        // The local copy in another letter case was replaced, not duplicated.
        QCOMPARE(readFile(b.pc.filePath(QStringLiteral("TECFG.BIN"))), config);
        // No second file beside it (by name: Windows would open this one under either).
        QVERIFY(!QDir(b.pc.path()).entryList(QDir::Files).contains(QStringLiteral("TEcfg.bin")));
        // Only the beginning of the line is fixed: the address read before the image, the constant
        // and a space. What follows is left open.
        const QString serialize = QStringLiteral("do serialize %1 %2 ").arg(mac, QString::fromUtf8(BuildSettings::SerializeConstant));
        const QStringList lines = b.modem->consoleLines();
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(serialize); }),
                 qPrintable(lines.join(QLatin1Char('|'))));
        // A lower bound, since passes of the reconnection loops may flush as well.
        QVERIFY(b.arpFlushes >= 3);
        QCOMPARE(b.view.log.filter(QStringLiteral("Login")).size(), 0);
        // Read back after the configuration, on a session opened after its upload.
        QCOMPARE(lines.filter(QStringLiteral("do getserialize")).size(), 2);
        QCOMPARE(lines.last(), QStringLiteral("do getserialize"));
        // The transcript holds FTP commands and console events in one order, which the separate
        // lists of lines and commands cannot show.
        const QList<ModemEvent> events = b.modem->transcript();
        const auto upload = std::find_if(events.begin(), events.end(), [](const ModemEvent &e) {
            return e.kind == ModemEvent::Kind::FtpCommand && e.text == QLatin1String("STOR TECfg.bin");
        });
        // Without the upload in the transcript the search below would start at the end and fail
        // with no hint of the cause.
        QVERIFY(upload != events.end());
        // A console connection after the upload shows that the address was read on a new session
        // and not on one left from before.
        QVERIFY(std::any_of(upload, events.end(),
                            [](const ModemEvent &e) { return e.kind == ModemEvent::Kind::ConsoleConnection; }));
    }

    // The good path of operation 32: as 31, but no configuration is saved or put back, so the log
    // has no download and only one upload.
    void imageToFactoryConfiguration()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        const QString mac = b.modem->macAddress();
        b.run(Operation::ImageDefaultConfiguration);
        QCOMPARE(b.view.log, (Start + QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Read modem information.", "bar: 2/100",
            "status: Connected.", "upload; bar 800/1100", "status: Reboot modem.", "status: Reconnecting .....",
            "status: Restore MAC Address.", "bar: 1044/1100", "status: Reboot modem.", "status: Reconnecting .....",
            "status: Check MAC address.", "bar: 1100/1100",
            "status: Restore Configuration Complete.",
            "dialog information: Upgrade Firmware Successfully\n" + sentLine(b.pc.filePath(QStringLiteral("TEImage.bin"))),
            "bar: 0/1100"} + End));
        QCOMPARE(b.modem->macAddress(), mac);
        // The configuration the image brings is left alone.
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), ModemSimulator::factoryConfiguration());
        QCOMPARE(b.arpFlushes, 3);
        // The address was asked for once more, after the modem took it.
        QCOMPARE(b.modem->consoleLines().filter(QStringLiteral("do getserialize")).size(), 2);
        // One reboot after the image and one after the address. The configuration upload that 31
        // has between the second reboot and the check is missing here.
        QCOMPARE(b.modem->rebootCount(), 2);
    }

    // Failure paths of the full image that end before the image is written.
    void imageStopsBeforeWriting_data()
    {
        // Every row ends with an untouched modem. "expected" is the complete log between Start and
        // End, so an additional status or dialog fails the row.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("image");     // TEImage.bin on the PC
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("expected");
        // %1 is the PC folder, filled in by the test with replace(). The dialog comes before the
        // status here, and no connection is tried.
        QTest::newRow("31: no image on the PC") << Operation::ImageKeepConfiguration << false << "" << QStringList{
            "dialog error: The Image file doesn't exit!\nLooked for TEImage.bin in %1", "bar: 0/100",
            "status: The Image file doesn't exist."};
        QTest::newRow("32: no image on the PC") << Operation::ImageDefaultConfiguration << false << "" << QStringList{
            "dialog error: The Image file doesn't exit!\nLooked for TEImage.bin in %1", "bar: 0/100",
            "status: The Image file doesn't exist."};
        QTest::newRow("31: console never answers") << Operation::ImageKeepConfiguration << true << "console-closed" << QStringList{
            "status: Connecting .....", "bar: 1/100", "dialog error: Connection Timout!!", "bar: 0/100",
            "status: Connection Timeout"};
        QTest::newRow("32: console never answers") << Operation::ImageDefaultConfiguration << true << "console-closed" << QStringList{
            "status: Connecting .....", "bar: 1/100", "dialog error: Connection Timout!!", "bar: 0/100",
            "status: Connection Timeout"};
        // Operation 31 sets the bar back before and after the dialog and shows "Connected." first;
        // 32 does neither. The rows keep the two logs apart on purpose.
        QTest::newRow("31: login not answered") << Operation::ImageKeepConfiguration << true << "no-login-success" << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Connected.", "status: Login modem fail!",
            "bar: 0/100", "dialog error: Login modem fail!!\nCheck Username and Password!", "bar: 0/100"};
        QTest::newRow("32: login not answered") << Operation::ImageDefaultConfiguration << true << "no-login-success" << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Login modem fail!",
            "dialog error: Login modem fail!!\nCheck Username and Password!", "bar: 0/100"};
        // The login works but the answer has no address in it. Without the address nothing could
        // be written back after the image, so the run must stop here.
        QTest::newRow("31 no MAC address") << Operation::ImageKeepConfiguration << true << "no-mac-label" << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Connected.", "status: Read modem infomation.",
            "dialog error: Read modem information fail!!\nUpgrade Firmware Fail!", "bar: 0/100",
            "status: Upgrade Firmware Fail!"};
        // A banner holding "Login Successful" and an address answers nothing.
        QTest::newRow("31 banner with answers, login refused") << Operation::ImageKeepConfiguration << true << "banner-with-answers+console-login"
                                                               << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Connected.", "status: Login modem fail!",
            "bar: 0/100", "dialog error: Login modem fail!!\nCheck Username and Password!", "bar: 0/100"};
        QTest::newRow("32 banner with answers, login refused") << Operation::ImageDefaultConfiguration << true << "banner-with-answers+console-login"
                                                               << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Login modem fail!",
            "dialog error: Login modem fail!!\nCheck Username and Password!", "bar: 0/100"};
        // The console part is complete and the address is known; the failure comes on the FTP
        // channel, just before the configuration would be saved.
        QTest::newRow("31: FTP closes the session after the login") << Operation::ImageKeepConfiguration << true << "close-after-login" << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Connected.", "status: Read modem infomation.",
            "status: Connected.", "dialog error: Connection Timeout!!\nUpgrade Firmware Fail!", "bar: 0/100",
            "status: Upgrade Firmware Fail!"};
    }
    void imageStopsBeforeWriting()
    {
        QFETCH(Operation, operation);
        QFETCH(bool, image);
        QFETCH(QString, fault);
        QFETCH(QStringList, expected);
        // Given to the bench before the modem starts, so the fault holds from the first session.
        ModemFaults faults;
        QVERIFY(switchOn(faults, fault));
        Bench b(faults);
        QVERIFY(b.start());
        if (image)
            QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        b.run(operation);
        // A plain replacement, which leaves lines without %1 as they are; arg() would warn about
        // them.
        for (QString &line : expected)
            line.replace(QStringLiteral("%1"), QDir::toNativeSeparators(b.pc.path()));
        QCOMPARE(b.view.log, Start + expected + End);
        // The main rule of this group: whatever failed, no file has gone to the modem.
        QVERIFY(b.modem->uploads().isEmpty());
        QCOMPARE(b.modem->rebootCount(), 0);
        // Neither may a serialize line have been typed, nor any line with this address, which is
        // not the modem's own.
        for (const QString &line : b.modem->consoleLines())
            QVERIFY2(!line.startsWith(QStringLiteral("do serialize")) && !line.contains(QStringLiteral("02:BA:DB:AD:00:01")),
                     qPrintable(line));
        // With no image on the PC the run must end before either channel is opened; the other rows
        // do connect.
        if (!image)
            QCOMPARE(b.modem->ftpConnectionCount() + b.modem->consoleConnectionCount(), 0);
    }

    // Failure paths after the image is in.
    void imageFailsAfterWriting_data()
    {
        // The reboot given is the one from which the modem does not come back: 1 follows the
        // image, 2 follows the address.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("downFromReboot");
        QTest::addColumn<int>("flushes");   // ARP flushes from the last "Reboot modem." on
        QTest::addColumn<QStringList>("expected");
        // The address was never sent, so the text is ImageFactory with NextSet, and SavedAt
        // because 31 has saved a configuration.
        QTest::newRow("31: modem stays down after the image") << Operation::ImageKeepConfiguration << 1 << 11 << QStringList{
            "status: Upgrade firmware successfully.", "status: Reboot modem.", "status: Reconnecting .....",
            "dialog error: Connection Timeout!!\nRestore MAC Address Fail!\n" + ImageFactory + "\n" + OriginalMac
                + "\n" + SavedAt + "\n" + NextSet,
            "bar: 0/1200", "status: Restore MAC Address Fail!"};
        // As the row above but without SavedAt: operation 32 saves no configuration that could be
        // named. It also flushes once where 31 flushes eleven times.
        QTest::newRow("32: modem stays down after the image") << Operation::ImageDefaultConfiguration << 1 << 1 << QStringList{
            "status: Reboot modem.", "status: Reconnecting .....",
            "dialog error: Connection Timeout!!\nRestore MAC Address Fail!\n" + ImageFactory + "\n" + OriginalMac
                + "\n" + NextSet,
            "bar: 0/1100",
            "status: Restore MAC Address Fail!"};
        // The address went out but was never confirmed, hence ImageAddressSent and NextCheck. The
        // bar is set back on both sides of the dialog.
        QTest::newRow("31: modem stays down after its address is written") << Operation::ImageKeepConfiguration << 2 << 10 << QStringList{
            "status: Upgrade firmware successfully.", "status: Reboot modem.", "status: Reconnecting .....",
            "bar: 1080/1200", "status: Restore MAC address.", "status: Reboot modem.", "status: Reconnecting .....",
            "status: Connection Timeout", "bar: 0/1200",
            "dialog error: Connection Timeout!!\nRestore Configuration Fail!\n" + ImageAddressSent + "\n" + OriginalMac
                + "\n" + SavedAt + "\n" + NextCheck,
            "bar: 0/1200"};
        // The read-back's reconnection is as patient as 31's after the serialize reboot.
        QTest::newRow("32: modem stays down after its address is written") << Operation::ImageDefaultConfiguration << 2 << 11 << QStringList{
            "bar: 1044/1100", "status: Reboot modem.", "status: Reconnecting .....",
            "dialog error: MAC address cannot be read back!!\nWritten: 02:1A:2B:3C:4D:5E\nRestore MAC Address Fail!\n"
                + ImageAddressSent + "\n" + OriginalMac + "\n" + NextCheck,
            "bar: 0/1100", "status: Restore MAC Address Fail!"};
    }
    void imageFailsAfterWriting()
    {
        QFETCH(Operation, operation);
        QFETCH(int, downFromReboot);
        QFETCH(int, flushes);
        QFETCH(QStringList, expected);
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        int flushesBefore = 0;
        // Overwritten at every "Reboot modem.", so after the run it holds the count at the last
        // one and the difference covers only what came later.
        b.view.onStatus = [&](const QString &text) {
            if (text == QLatin1String("Reboot modem."))
                flushesBefore = b.arpFlushes;
        };
        // Acts when a reboot starts, with that reboot already counted, so the modem is told to
        // stay down before it could come back.
        QObject::connect(b.modem.get(), &ModemSimulator::rebootStarted, [&] {
            if (b.modem->rebootCount() == downFromReboot) {
                ModemFaults f;
                f.stayDown = true;
                b.modem->setFaults(f);
            }
        });
        b.run(operation);
        // Compares only the end of the log. The first row expects 6 entries, so with the 2 of End
        // the last 8 are taken.
        const QStringList tail = b.view.log.mid(b.view.log.size() - expected.size() - End.size());
        for (QString &line : expected)
            line = withSaved(line, b.pc);
        QCOMPARE(tail, expected + End);
        // The flushes count the passes of the reconnection, which the log of statuses does not
        // show.
        QCOMPARE(b.arpFlushes - flushesBefore, flushes);
        // The image alone. In operation 31 the configuration upload must not have been reached.
        QCOMPARE(b.modem->uploads().size(), 1);
        if (operation == Operation::ImageKeepConfiguration) // the configuration saved before the image stays on the PC
            QCOMPARE(readFile(b.pc.filePath(QStringLiteral("TEcfg.bin"))), ModemSimulator::factoryConfiguration());
    }

    // A console that drops in the middle of a login after the write (the modem
    // power-cycled as the user name arrived): the error says what the modem holds.
    void consoleDropAfterWritingSaysWhatTheModemHolds_data()
    {
        // The lines expected after the error depend on what each operation had done by then; 31
        // adds where its saved configuration lies.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("22 login after the patch") << Operation::PatchDefaultConfiguration << QStringList{PatchNoReset};
        QTest::newRow("31 login after the image") << Operation::ImageKeepConfiguration << QStringList{ImageFactory, OriginalMac, SavedAt, NextSet};
        QTest::newRow("32 login after the image") << Operation::ImageDefaultConfiguration << QStringList{ImageFactory, OriginalMac, NextSet};
    }
    void consoleDropAfterWritingSaysWhatTheModemHolds()
    {
        QFETCH(Operation, operation);
        QFETCH(QStringList, lines);
        Bench b;
        QVERIFY(b.start());
        // Picks the file by the operation's firmware choice, so each row has just the one it
        // sends.
        QVERIFY(b.addPcFile(choicesFor(operation)->firmware == FirmwareChoice::Patch ? QStringLiteral("TEPatch.bin") : QStringLiteral("TEImage.bin")));
        // Makes the power cycle happen once; the modem would otherwise be restarted again at a
        // later login.
        bool cycled = false;
        QObject::connect(b.modem.get(), &ModemSimulator::consoleLineReceived, [&](const QString &line) {
            // One reboot counted and the user name arriving means the first login after the write.
            // The login before the image, with no reboot yet, is left alone.
            if (!cycled && b.modem->rebootCount() == 1 && line == b.view.user) {
                cycled = true;
                b.modem->reboot();
            }
        });
        b.run(operation);
        // If the login never got that far, the comparison below would be about some other failure.
        QVERIFY(cycled);
        // The error comes first and the lines about the modem follow it, joined by line breaks in
        // the order of the row.
        const QString expected = withSaved(QStringLiteral("error: The console session is not connected.\n")
                                               + lines.join(QLatin1Char('\n')), b.pc);
        QCOMPARE(b.view.entries(QStringLiteral("error: ")), QStringList{expected});
        // The error is followed directly by the closing steps: no dialog, no status and no bar
        // entry between them.
        QCOMPARE(b.view.log.mid(b.view.log.size() - 3), QStringList{expected} + End);
    }

    // The FTP session is lost between the login and the upload of the configuration, with image
    // and address already on the modem.
    void imageReportsLostConnectionBeforeConfigurationUpload()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        // Set when the second reboot is over, so the FTP session used for the backup before the
        // image was not affected.
        QObject::connect(b.modem.get(), &ModemSimulator::rebootFinished, [&] {
            if (b.modem->rebootCount() == 2) {
                ModemFaults f;
                f.closeAfterLogin = true;
                b.modem->setFaults(f);
            }
        });
        // Let the modem's close arrive while the window repaints the status.
        int connects = 0;
        // The third "Connected." is the FTP session after the second reboot. The delay gives the
        // close time to arrive, so the engine meets a session already gone and not one that breaks
        // during the upload.
        b.view.onStatus = [&](const QString &text) {
            if (text == QLatin1String("Connected.") && ++connects == 3)
                Timing(b.scale).delay(1000);
        };
        b.run(Operation::ImageKeepConfiguration);
        const QString saved = QDir::toNativeSeparators(b.pc.filePath(QStringLiteral("TEcfg.bin")));
        // Four entries and the two of End. The dialog says "Connection Lost!!" and not a timeout,
        // because the connection had been made.
        const QStringList tail = b.view.log.mid(b.view.log.size() - 6);
        QCOMPARE(tail, (QStringList{"status: Connected.",
                                   withSaved("dialog error: Connection Lost!!\nRestore Configuration Fail!\n"
                                             + ImageAddressSent + "\n" + OriginalMac + "\n" + SavedAt + "\n" + NextCheck, b.pc),
                                   "bar: 0/1200", "status: Restore Configuration Fail!"} + End));
        // The engine still knows which operation ran, although it ended in a failure.
        QCOMPARE(UpgraderTestAccess::operationMode(*b.upgrader), Operation::ImageKeepConfiguration);
        // The phase changes only when the upload is really begun, so it must not show the putting
        // back here.
        QVERIFY(!UpgraderTestAccess::puttingBack(*b.upgrader));
        QVERIFY(QFileInfo(saved).isFile());
        // The upload command was never sent, so the modem still has the configuration of the
        // image.
        QVERIFY(!b.modem->ftpCommands().contains(QStringLiteral("STOR TECfg.bin")));
    }

    // The configuration put back is the file this run saved, whatever other
    // copies in other letter case lie beside it; the notes name that file.
    void imageRestoresTheConfigurationItSaved_data()
    {
        // "before" may hold both spellings; "saved" names the one that must end up with the
        // modem's configuration. With both present it is the download's spelling, with one present
        // it is that one.
        QTest::addColumn<QStringList>("before");  // configuration files on the PC before the run
        QTest::addColumn<QString>("saved");       // the one the run saves into and restores from
        QTest::newRow("none") << QStringList{} << "TEcfg.bin";
        QTest::newRow("both spellings") << QStringList{"TEcfg.bin", "TECfg.bin"} << "TEcfg.bin";
        QTest::newRow("upload spelling only") << QStringList{"TECfg.bin"} << "TECfg.bin";
    }
    void imageRestoresTheConfigurationItSaved()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, saved);
        // On Windows the second file would overwrite the first, and the row would test something
        // else.
        if (spellingsShareAFile(before))
            QSKIP("letter case does not tell files apart on this system");
        const QByteArray config = QByteArray("the modem's own settings ").repeated(80);
        Bench b({}, config);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        // Each copy carries its own name in its content, so a mix-up of the two shows in the
        // comparison.
        for (const QString &name : before)
            QVERIFY(writeFile(b.pc.filePath(name), "older copy kept as " + name.toUtf8()));
        b.run(Operation::ImageKeepConfiguration);
        // Fourth from the end: the dialog, the bar's return to zero and the two entries of End.
        QVERIFY(b.view.log.at(b.view.log.size() - 4).startsWith(QStringLiteral("dialog information: Upgrade Firmware Successfully")));
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), config);
        // The last upload is the configuration, 25 times 80 bytes. An older copy sent by mistake
        // would have another size.
        QCOMPARE(b.modem->uploads().last().size, qint64(config.size()));
        QCOMPARE(readFile(b.pc.filePath(saved)), config);
        // The copy that was not chosen must be left as it was; the chosen one has just been
        // replaced.
        for (const QString &name : before) {
            if (name != saved)
                QCOMPARE(readFile(b.pc.filePath(name)), "older copy kept as " + name.toUtf8());
        }
    }

    // A configuration file the user already has is kept under a dated name before
    // the download replaces it, and a second run keeps the first copy too.
    void imageKeepsTheUsersConfigurationAside_data()
    {
        // The name found on the PC is kept, both for the download and for the dated copy.
        QTest::addColumn<QString>("name");
        QTest::newRow("download spelling") << "TEcfg.bin";
        QTest::newRow("other letter case") << "tecfg.BIN";
    }
    void imageKeepsTheUsersConfigurationAside()
    {
        QFETCH(QString, name);
        const QByteArray config = QByteArray("the modem's own settings ").repeated(40);
        // The length is given because the text holds a NUL, at which it would otherwise end: 11
        // letters and spaces, NUL, CR and LF make 14. A copy made in text mode would change these
        // bytes.
        const QByteArray mine = QByteArray("my own copy\0\r\n", 14).repeated(30);
        Bench b({}, config);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        QVERIFY(writeFile(b.pc.filePath(name), mine));
        const QString stem = QFileInfo(name).completeBaseName(), suffix = QFileInfo(name).suffix();
        // For tecfg.BIN this gives tecfg-*.BIN. The hyphen keeps the configuration file itself out
        // of the list.
        const QStringList pattern{stem + QStringLiteral("-*.") + suffix};
        QStringList before;
        // The second run finds the file the first one downloaded and must set it aside too,
        // without touching the first copy.
        for (int run = 1; run <= 2; ++run) {
            b.run(Operation::ImageKeepConfiguration);
            QStringList kept = QDir(b.pc.path()).entryList(pattern, QDir::Files);
            // One more copy after each run: a second copy written over the first would leave the
            // count at one.
            QCOMPARE(kept.size(), run);
            // Takes the copies already known out of the list, so that the one left is this run's.
            for (const QString &old : std::as_const(before))
                kept.removeOne(old);
            const QString latest = kept.first();
            before << latest;
            const QString note = "The earlier " + name + " is kept as " + latest + ".";
            QVERIFY2(b.view.log.contains("status: " + note), qPrintable(b.view.log.join(QLatin1Char('|'))));
            const QString dialog = b.view.entries(QStringLiteral("dialog ")).last();
            // The note is the last line of the dialog, after the lines about the files sent.
            QVERIFY2(dialog.startsWith(QStringLiteral("dialog information: Upgrade Firmware Successfully\n"))
                         && dialog.endsWith("\n" + note),
                     qPrintable(dialog));
            // The file under the plain name is the modem's configuration after each run.
            QCOMPARE(readFile(b.pc.filePath(name)), config);
        }
        // Byte for byte: the user's file from the first run, the first download from the second.
        QList<QByteArray> copies;
        for (const QString &copy : QDir(b.pc.path()).entryList(pattern, QDir::Files))
            copies << readFile(b.pc.filePath(copy));
        // Which name holds which content does not matter, so both lists are sorted before they are
        // compared.
        std::sort(copies.begin(), copies.end());
        // The modem had its own configuration back after the first run, so what the second run
        // sets aside is that same content.
        QList<QByteArray> expected{mine, config};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(copies, expected);
    }

    // After the image is in, an FTP failure on the way to the configuration
    // upload still tells where the saved configuration lies.
    void imageFtpFailureNamesSavedConfiguration_data()
    {
        // The same three starting points as in imageRestoresTheConfigurationItSaved, here for the
        // failure text.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("saved");
        QTest::newRow("none") << QStringList{} << "TEcfg.bin";
        QTest::newRow("both spellings") << QStringList{"TECfg.bin", "TEcfg.bin"} << "TEcfg.bin";
        QTest::newRow("upload spelling only") << QStringList{"TECfg.bin"} << "TECfg.bin";
    }
    void imageFtpFailureNamesSavedConfiguration()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, saved);
        if (spellingsShareAFile(before))
            QSKIP("letter case does not tell files apart on this system");
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        for (const QString &name : before)
            QVERIFY(writeFile(b.pc.filePath(name), "older copy"));
        // Set after the second reboot: the FTP logins for the backup and the image went through,
        // and the one for the configuration is refused.
        QObject::connect(b.modem.get(), &ModemSimulator::rebootFinished, [&] {
            if (b.modem->rebootCount() == 2) {
                ModemFaults f;
                f.ftpRejectLogin = true;
                b.modem->setFaults(f);
            }
        });
        b.run(Operation::ImageKeepConfiguration);
        const QString path = QDir::toNativeSeparators(b.pc.filePath(saved));
        // The fifth and fourth entries from the end; the error is the third and End the last two.
        QCOMPARE(b.view.log.mid(b.view.log.size() - 5, 2), (QStringList{"bar: 0/1200", "status: Connection Fail!!"}));
        QCOMPARE(b.view.log.mid(b.view.log.size() - 2), End);
        const QString error = b.view.log.at(b.view.log.size() - 3);
        // 530 is FTP's reply for a login that was not accepted.
        QVERIFY2(error.startsWith(QStringLiteral("error: 530")), qPrintable(error));
        // Looks for the path as it is spelled on the PC, and for a line break after the advice,
        // since the next step follows it.
        QVERIFY2(error.contains(QStringLiteral("\nThe configuration saved before the upgrade is in:\n") + path
                                + QStringLiteral("\nRestore it with \"Restore Configuration from file\".\n")),
                 qPrintable(error));
        // The file named in the error must really hold what the modem had before, and not the
        // older copy.
        QCOMPARE(readFile(path), ModemSimulator::factoryConfiguration());
    }

    // After the serialize reboot the modem must report the address written.
    void imageChecksTheAddressWrittenBack_data()
    {
        // Two outcomes: an address was read but is another one, or none could be read. Both must
        // end as a failure, even though the rest of the run went well.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("dialog");
        // 02:00:00:00:00:01 is what the modem reports once the image is in and the serialize line
        // has had no effect.
        const QString mismatch = QStringLiteral("MAC address mismatch!!\nWritten: 02:1A:2B:3C:4D:5E\n"
                                                "Read back: 02:00:00:00:00:01\nRestore MAC Address Fail!");
        const QString unread = QStringLiteral("MAC address cannot be read back!!\nWritten: 02:1A:2B:3C:4D:5E\n"
                                              "Restore MAC Address Fail!");
        QTest::newRow("31 serialize ignored") << Operation::ImageKeepConfiguration << "ignore-serialize" << mismatch;
        QTest::newRow("32 serialize ignored") << Operation::ImageDefaultConfiguration << "ignore-serialize" << mismatch;
        // In operation 31 the configuration is back by then; the test builds the longer text for
        // it.
        QTest::newRow("31 address missing from the answer") << Operation::ImageKeepConfiguration << "no-mac-label" << unread;
        QTest::newRow("32 address missing from the answer") << Operation::ImageDefaultConfiguration << "no-mac-label" << unread;
        // Patience with a slow or cut answer still finds the wrong address.
        QTest::newRow("31 serialize ignored, answer late") << Operation::ImageKeepConfiguration << "ignore-serialize+slow-serialize-answer" << mismatch;
        QTest::newRow("32 serialize ignored, answer late") << Operation::ImageDefaultConfiguration << "ignore-serialize+slow-serialize-answer" << mismatch;
        QTest::newRow("31 serialize ignored, address split") << Operation::ImageKeepConfiguration << "ignore-serialize+split-mac-address" << mismatch;
        QTest::newRow("32 serialize ignored, address split") << Operation::ImageDefaultConfiguration << "ignore-serialize+split-mac-address" << mismatch;
    }
    void imageChecksTheAddressWrittenBack()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, fault);
        QFETCH(QString, dialog);
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        // A missing label from the start would stop the run before the image, as
        // imageStopsBeforeWriting shows, so it begins at the second reboot. Ignoring the serialize
        // line can be on from the start, as it plays no part earlier.
        QVERIFY(b.faultsFromReboot(fault.startsWith(QLatin1String("ignore-serialize")) ? 0 : 2, fault));
        b.run(operation);
        const QString max = operation == Operation::ImageKeepConfiguration ? QStringLiteral("1200") : QStringLiteral("1100");
        QString text = dialog;
        // The order matters: the upload comes before the check in operation 31, so a failed check
        // must not tell the user to restore the configuration again.
        if (operation == Operation::ImageKeepConfiguration) // the configuration is back: the copy on the PC is named, not to be restored
            text += "\n" + ImageConfigurationBack + "\n" + OriginalMac + "\n" + withSaved(CopyAt, b.pc) + "\n" + NextCheck;
        else
            text += "\n" + ImageAddressSent + "\n" + OriginalMac + "\n" + NextCheck;
        // The last six entries: the check, the dialog, the bar, the status and the two of End. The
        // bar goes back on the operation's own scale, 1200 or 1100.
        QCOMPARE(b.view.log.mid(b.view.log.size() - 6),
                 (QStringList{"status: Check MAC address.", "dialog error: " + text, "bar: 0/" + max,
                              "status: Restore MAC Address Fail!"} + End));
        QCOMPARE(b.modem->consoleLines().last(), QStringLiteral("do getserialize"));
        // The modem reboots after the serialize line even when it ignored the address, so the
        // reboot alone is no proof that it was taken.
        QCOMPARE(b.modem->rebootCount(), 2);
        if (operation == Operation::ImageKeepConfiguration)
            QVERIFY(UpgraderTestAccess::puttingBack(*b.upgrader));
    }

    // Consoles that answer late or in pieces, show a banner or end their lines
    // oddly, or echo a user name that reads like an answer: the modem's own
    // address is written back and read back.
    void imageSucceedsThroughOddConsoles_data()
    {
        // Faults that disturb how an answer arrives but not what it says; each run must still
        // succeed.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("fromReboot");
        QTest::addColumn<QString>("user");   // the modem's and the window's user name; empty: the bench's
        // One set of rows for both operations, named with the operation's number so that a failing
        // row tells which one it was.
        for (Operation operation : {Operation::ImageKeepConfiguration, Operation::ImageDefaultConfiguration}) {
            const int op = static_cast<int>(operation);
            QTest::addRow("%d read-back answered late", op) << operation << "slow-serialize-answer" << 0 << QString();
            // On from the start, so the first reading of the address meets the late answer as well
            // as the read-back.
            QTest::addRow("%d read-back address split", op) << operation << "split-mac-address" << 2 << QString();
            QTest::addRow("%d every address split", op) << operation << "split-mac-address" << 0 << QString();
            QTest::addRow("%d banner with answers", op) << operation << "banner-with-answers" << 0 << QString();
            QTest::addRow("%d CR NUL line ends", op) << operation << "cr-nul" << 0 << QString();
            // The user name is typed at the login and holds the label with a different address. If
            // it were taken for the answer, the modem would get 02:66:66:66:66:66.
            QTest::addRow("%d user name holding the MAC label", op)
                << operation << QString() << 0 << QStringLiteral("Ethernet Mac Address: 02:66:66:66:66:66");
        }
        QTest::newRow("32 MAC label split") << Operation::ImageDefaultConfiguration << "split-mac-label" << 0 << QString();
    }
    void imageSucceedsThroughOddConsoles()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, fault);
        QFETCH(int, fromReboot);
        QFETCH(QString, user);
        Bench b;
        // The modem gets its user name before it starts, the window gets the same one afterwards;
        // the login fails if they differ.
        if (!user.isEmpty())
            b.modem.settings.user = user;
        QVERIFY(b.start());
        if (!user.isEmpty())
            b.view.user = user;
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        QVERIFY(b.faultsFromReboot(fromReboot, fault));
        // Noted before the run, because the modem reports another address between the image and
        // the serialize line.
        const QString mac = b.modem->macAddress();
        b.run(operation);
        QCOMPARE(dialogHeads(b.view), QStringList{"dialog information: Upgrade Firmware Successfully"});
        QCOMPARE(b.modem->macAddress(), mac);
        const QStringList lines = b.modem->consoleLines();
        // Anchored at the start of the line, so only a line that is itself the command counts.
        const QStringList serialized = lines.filter(QRegularExpression(QStringLiteral("^do serialize ")));
        QCOMPARE(serialized.size(), 1);
        // The address sent is the one read before the image, whole and followed by a space; half
        // of a split address would fail here.
        QVERIFY2(serialized.first().startsWith(QStringLiteral("do serialize ") + mac + u' '), qPrintable(serialized.first()));
        QCOMPARE(lines.last(), QStringLiteral("do getserialize"));
        QCOMPARE(b.modem->rebootCount(), 2);
    }

    // The modem power-cycles as the read-back's login begins: the reconnection
    // tries again, and the address is read back.
    void readBackLoginSurvivesALostSession_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("31") << Operation::ImageKeepConfiguration;
        QTest::newRow("32") << Operation::ImageDefaultConfiguration;
    }
    void readBackLoginSurvivesALostSession()
    {
        // The counterpart of consoleDropAfterWritingSaysWhatTheModemHolds: there a lost login ends
        // the run, here in the last step it must not.
        QFETCH(Operation, operation);
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        const QString mac = b.modem->macAddress();
        bool cycled = false;
        QObject::connect(b.modem.get(), &ModemSimulator::consoleLineReceived, [&](const QString &line) {
            // Two reboots counted means the address has been written, so this user name belongs to
            // the login for the read-back.
            if (!cycled && b.modem->rebootCount() == 2 && line == b.view.user) {
                cycled = true;
                b.modem->reboot();
            }
        });
        b.run(operation);
        QVERIFY(cycled);
        QCOMPARE(b.view.entries(QStringLiteral("error: ")), QStringList());
        QCOMPARE(dialogHeads(b.view), QStringList{"dialog information: Upgrade Firmware Successfully"});
        // Two by the engine and one from the hook.
        QCOMPARE(b.modem->rebootCount(), 3);
        // The address was stored by the modem and so outlasts the additional restart.
        QCOMPARE(b.modem->macAddress(), mac);
        QCOMPARE(b.modem->consoleLines().last(), QStringLiteral("do getserialize"));
    }

    // Addresses no single device may own are refused as a missing one: the image
    // never goes in, so nothing is written back.
    void imageRefusesAddressesOfNoDevice_data()
    {
        // The modem itself is given the address, so the console answers normally and only the
        // value is unfit.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("mac");
        QTest::newRow("31 broadcast") << Operation::ImageKeepConfiguration << "FF:FF:FF:FF:FF:FF";
        QTest::newRow("32 broadcast in lower case") << Operation::ImageDefaultConfiguration << "ff:ff:ff:ff:ff:ff";
        // The lowest bit of the first byte marks a group address: it is set in 01, in 33 and in
        // FF, and clear in the modem's usual 02.
        QTest::newRow("31 multicast") << Operation::ImageKeepConfiguration << "01:00:5E:00:00:FB";
        QTest::newRow("32 multicast, odd second digit") << Operation::ImageDefaultConfiguration << "33:33:00:00:00:01";
        QTest::newRow("31 all zero") << Operation::ImageKeepConfiguration << "00:00:00:00:00:00";
        QTest::newRow("32 second address all zero") << Operation::ImageDefaultConfiguration << "0E:00:00:00:00:00";
    }
    void imageRefusesAddressesOfNoDevice()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, mac);
        // The fourth argument is the address the simulated modem reports; the other three keep
        // their defaults.
        Bench b({}, {}, {}, mac);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        b.run(operation);
        // The same end as for an answer without an address. The two operations spell the status
        // before it differently.
        QCOMPARE(b.view.log.mid(b.view.log.size() - 6),
                 (QStringList{operation == Operation::ImageKeepConfiguration ? "status: Read modem infomation." : "status: Read modem information.",
                              "dialog error: Read modem information fail!!\nUpgrade Firmware Fail!", "bar: 0/100",
                              "status: Upgrade Firmware Fail!"} + End));
        QVERIFY(b.modem->uploads().isEmpty());
        // The address is read on the console before FTP is opened, so a refusal leaves FTP unused.
        QCOMPARE(b.modem->ftpConnectionCount(), 0);
        QCOMPARE(b.modem->macAddress(), mac);
    }

    // CR, LF or NUL in the user name or password would type a line of its own
    // on the modem: refused before either channel is opened.
    void loginTextWithLineBreaksIsRefused_data()
    {
        // All six operations have a row, and the three characters appear in both fields: at the
        // start, in the middle, at the end or as the whole text.
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        const QString good = QString::fromUtf8(BuildSettings::DefaultPassword);
        // Sent as it stands, the text after the line break would reach the modem as a command of
        // its own, the one that resets it.
        QTest::newRow("21 LF in the password") << Operation::PatchKeepConfiguration << "adsl" << good + "\nreboot default";
        QTest::newRow("22 CR in the user name") << Operation::PatchDefaultConfiguration << "adsl\rreboot" << good;
        QTest::newRow("31 NUL in the password") << Operation::ImageKeepConfiguration << "adsl" << good + QChar(0) + "x";
        QTest::newRow("32 CR LF in the user name") << Operation::ImageDefaultConfiguration << "adsl\r\n" << good;
        QTest::newRow("11 LF in the user name") << Operation::BackupConfiguration << "\nadsl" << good;
        QTest::newRow("12 CR in the password") << Operation::RestoreConfiguration << "adsl" << "\r";
    }
    void loginTextWithLineBreaksIsRefused()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, user);
        QFETCH(QString, password);
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEPatch.bin")));
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        b.view.saveFile = b.pc.filePath(QStringLiteral("backup.bin"));
        // A firmware file, which a restore would refuse for its name. That the login dialog comes
        // instead shows that the login text is checked first.
        b.view.openFile = b.pc.filePath(QStringLiteral("TEPatch.bin"));
        b.view.user = user;
        b.view.password = password;
        b.run(operation);
        // Not even the file choice of operations 11 and 12 is in the log: the check comes before
        // it.
        QCOMPARE(b.view.log, (Start + QStringList{"dialog error: Invalid Username or Password!!\n"
                                                  "CR, LF and NUL characters are not allowed.", "bar: 0/100"} + End));
        QCOMPARE(b.modem->ftpConnectionCount() + b.modem->consoleConnectionCount(), 0);
    }

    // Each console login reads the fields afresh: a line break typed during the
    // run is refused there, before a byte of that login is sent.
    void loginTextEditedDuringRunIsRefusedAtTheConsole()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEPatch.bin")));
        // Changes the password after the patch is in and before the console login that follows,
        // past the check made at the start of the run.
        b.view.onStatus = [&](const QString &text) {
            if (text == QLatin1String("Reboot modem."))
                b.view.password += QStringLiteral("\nreboot default");
        };
        b.run(Operation::PatchDefaultConfiguration);
        // Reported as an error with the state of the modem after it, since the patch is already
        // installed; the check at the start uses a dialog.
        QCOMPARE(b.view.log.mid(b.view.log.size() - 3),
                 (QStringList{"error: Invalid Username or Password!!\nCR, LF and NUL characters are not allowed.\n"
                              + PatchNoReset} + End));
        // The connection was made, and the refusal came before the first line: the list of lines
        // below must be empty, without even the user name.
        QCOMPARE(b.modem->consoleConnectionCount(), 1);
        QCOMPARE(b.modem->consoleLines(), QStringList());
        QCOMPARE(b.modem->uploads().size(), 1);
    }

    // One engine, two modems in turn: what the first modem said, even on a
    // session still open, must not answer for the second, neither its login nor
    // its address.
    void secondRunHearsOnlyItsOwnModem_data()
    {
        // The second modem withholds one answer that the first one gave. If anything of the first
        // were still counted, the run would get past that point.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("second modem gives no login") << "no-login-success"
                                                     << "Login modem fail!!\nCheck Username and Password!";
        QTest::newRow("second modem gives no address") << "no-mac-label"
                                                       << "Read modem information fail!!\nUpgrade Firmware Fail!";
    }
    void secondRunHearsOnlyItsOwnModem()
    {
        QFETCH(QString, fault);
        QFETCH(QString, dialog);
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        const QString firstMac = b.modem->macAddress();
        b.run(Operation::ImageDefaultConfiguration);
        // The first run has to succeed, so that a valid login and a valid address have really been
        // heard by this engine.
        QVERIFY(b.view.log.at(b.view.log.size() - 4).startsWith(QStringLiteral("dialog information: Upgrade Firmware Successfully")));
        // The engine drops what it heard at the end of a run; the lines below put an answer back
        // in by hand.
        QCOMPARE(UpgraderTestAccess::console(*b.upgrader).responseLog(), QString());
        // The first modem goes on talking on a session still open when the next run starts.
        ModemConsole &console = UpgraderTestAccess::console(*b.upgrader);
        // Opens a session outside any run, still to the first modem, since the ports are changed
        // only further down.
        console.ConsoleConnectAttempt();
        // The connection comes about through events, so the test waits with QTRY_VERIFY, which
        // lets them be handled.
        QTRY_VERIFY(UpgraderTestAccess::telnet(*b.upgrader).IsConnected());
        QVERIFY(console.ConsoleLoginAttempt());
        UpgraderTestAccess::telnet(*b.upgrader).SendStr("do getserialize\n");
        // From here on the log holds a login and an address of the first modem, both of which the
        // next run must not use.
        QTRY_VERIFY(console.responseLog().contains(QStringLiteral("Ethernet Mac Address: ") + firstMac));

        SimulatedModem second;
        // Different from the first modem's, so that any mix-up shows in what the second one is
        // sent.
        second.settings.macAddress = QStringLiteral("02:77:66:55:44:33");
        QVERIFY(switchOn(second.settings.faults, fault));
        QVERIFY(second.start());
        // The same engine is pointed at the second modem; the session opened above still belongs
        // to the first.
        b.upgrader->setFtpPort(second->ftpPort());
        b.upgrader->setTelnetPort(second->telnetPort());
        b.view.log.clear();
        bool emptyBeforeFirstSession = false;
        // Looks at the log at the moment the run announces its first connection: it must have been
        // emptied before that, not merely by the end.
        b.view.onStatus = [&](const QString &text) {
            if (text == QLatin1String("Connecting ....."))
                emptyBeforeFirstSession = console.responseLog().isEmpty();
        };
        b.run(Operation::ImageDefaultConfiguration);

        QVERIFY(emptyBeforeFirstSession);
        // Exactly the failure the second modem causes, and no other dialog.
        QCOMPARE(b.view.entries(QStringLiteral("dialog ")), QStringList{"dialog error: " + dialog});
        QVERIFY(second->uploads().isEmpty());
        QCOMPARE(second->macAddress(), second.settings.macAddress);
        // Neither the first modem's address nor a serialize line may have reached the second.
        for (const QString &line : second->consoleLines())
            QVERIFY2(!line.contains(firstMac) && !line.startsWith(QLatin1String("do serialize")), qPrintable(line));
    }

    // The bar's own text, in order among the statuses and dialogs: each
    // attempt of a loop, the countdown of a reboot, a transfer's percentage
    // (folded into one line, checked apart), and no text around the dialogs.
    void barSaysWhatTheRunAwaits_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("fault"); // the simulator's switch, on from that reboot (0: from the start)
        QTest::addColumn<int>("fromReboot");
        QTest::addColumn<QStringList>("expected");
        // One text a second over the 10 seconds of the reboot wait, then an empty text that clears
        // the bar before the reconnection begins.
        const QStringList countdown{
            "bar text: Waiting for the modem to restart: 10 s", "bar text: Waiting for the modem to restart: 9 s",
            "bar text: Waiting for the modem to restart: 8 s", "bar text: Waiting for the modem to restart: 7 s",
            "bar text: Waiting for the modem to restart: 6 s", "bar text: Waiting for the modem to restart: 5 s",
            "bar text: Waiting for the modem to restart: 4 s", "bar text: Waiting for the modem to restart: 3 s",
            "bar text: Waiting for the modem to restart: 2 s", "bar text: Waiting for the modem to restart: 1 s",
            "bar text: "};
        // The countdown is spliced in after "Reboot modem.", and all five attempts are listed
        // because this loop runs out.
        QTest::newRow("32: modem stays down after the image") << 32 << "console-hang-up" << 1 << (QStringList{
            "status: Connecting .....", "bar text: Connecting: attempt 1 of 5", "bar text: ",
            "bar text: Logging in: attempt 1 of 5", "bar text: ", "status: Read modem information.",
            "status: Connected.", "transfer: Uploading", "bar text: ", "status: Reboot modem."} + countdown + QStringList{
            "status: Reconnecting .....", "bar text: Reconnecting: attempt 1 of 5", "bar text: Reconnecting: attempt 2 of 5",
            "bar text: Reconnecting: attempt 3 of 5", "bar text: Reconnecting: attempt 4 of 5",
            "bar text: Reconnecting: attempt 5 of 5", "bar text: ",
            "dialog error: Connection Timeout!!\nRestore MAC Address Fail!\n" + QStringList{ImageFactory, OriginalMac, NextSet}.join(QLatin1Char('\n')),
            "status: Restore MAC Address Fail!"});
        QTest::newRow("22: console never answers") << 22 << "console-closed" << 0 << (QStringList{
            "status: Connecting .....", "status: Connected.", "transfer: Uploading", "bar text: ",
            "status: Upgrade firmware successfully.", "status: Reboot modem."} + countdown + QStringList{
            "status: Reconnting .....", "bar text: Reconnecting: attempt 1 of 5", "bar text: Reconnecting: attempt 2 of 5",
            "bar text: Reconnecting: attempt 3 of 5", "bar text: Reconnecting: attempt 4 of 5",
            "bar text: Reconnecting: attempt 5 of 5", "bar text: ",
            "dialog error: Connection Timeout!! \nRestore to default fail!\n" + PatchNoReset, "status: Restore to default fail !"});
        // 18 bytes times 4,000 give the 72,000 in the dialog. The digest is worked out here from
        // the same text that the test gives the modem.
        QTest::newRow("11: backup") << 11 << "" << 0 << QStringList{
            "status: Connecting .....", "status: Connected.", "status: Backup configuration.", "transfer: Downloading",
            "bar text: ", "status: Backup configuration complete.",
            QStringLiteral("dialog information: Backup Configuration Successfully\nThe backup is in:\n%PC%/backup.bin "
                           "(72000 bytes, SHA-256 %1)")
                .arg(QString::fromLatin1(QCryptographicHash::hash(QByteArray("customer settings ").repeated(4000),
                                                                  QCryptographicHash::Sha256).toHex().left(12)))};
    }
    void barSaysWhatTheRunAwaits()
    {
        QFETCH(int, operation);
        QFETCH(QString, fault);
        QFETCH(int, fromReboot);
        QFETCH(QStringList, expected);
        // Large enough that the transfer is reported in percentages, which the test needs at least
        // one of.
        Bench b({}, QByteArray("customer settings ").repeated(4000));
        QVERIFY(b.start());
        // The placeholder includes the slash, so the separator is turned into the system's own
        // along with the folder.
        for (QString &line : expected)
            line.replace(QStringLiteral("%PC%/"), QDir::toNativeSeparators(b.pc.path() + QLatin1Char('/')));
        if (!fault.isEmpty())
            QVERIFY(b.faultsFromReboot(fromReboot, fault));
        if (operation == 11)
            b.view.saveFile = b.pc.filePath(QStringLiteral("backup.bin"));
        else
            QVERIFY(b.addPcFile(operation == 22 ? QStringLiteral("TEPatch.bin") : QStringLiteral("TEImage.bin")));
        // Off in the other tests, whose logs would otherwise be full of these texts.
        b.view.logBarText = true;
        b.run(static_cast<Operation>(operation));

        QStringList seen;
        QList<int> percents;
        // Matches a transfer's text with its percentage; the next pattern matches an attempt with
        // its number and total.
        static const QRegularExpression transfer(QStringLiteral("^bar text: (Uploading|Downloading): (\\d+) %$"));
        static const QRegularExpression attempt(QStringLiteral("^bar text: (.+): attempt (\\d+) of \\d+$"));
        QString previousAttempt;
        // Sorts the log into "seen" and "percents". Entries of other kinds, such as bar positions
        // and Start and End, are left out of the comparison.
        for (const QString &line : std::as_const(b.view.log)) {
            const QRegularExpressionMatch m = transfer.match(line);
            const QRegularExpressionMatch a = attempt.match(line);
            if (a.hasMatch()) {
                // Attempts count up from 1; how many a first connection or a
                // login takes before it succeeds depends on the machine, so only
                // the first of those is kept.
                const int n = a.captured(2).toInt();
                // Attempt 3 of "Reconnecting" is accepted only if the attempt before it was number
                // 2 of the same loop; a 1 may always begin a new loop.
                QVERIFY2(n == 1 || previousAttempt == QStringLiteral("bar text: %1: attempt %2").arg(a.captured(1)).arg(n - 1),
                         qPrintable(line));
                // Cuts off the total, so the text can be compared with the one built above from
                // the loop's name and n - 1.
                previousAttempt = line.left(line.lastIndexOf(QLatin1String(" of ")));
                // These two loops succeed in the rows here; "Reconnecting" runs out, so all its
                // attempts are compared.
                const bool succeeds = a.captured(1) == QLatin1String("Connecting") || a.captured(1) == QLatin1String("Logging in");
                if (n == 1 || !succeeds)
                    seen << line;
            } else if (m.hasMatch()) {
                const QString folded = QStringLiteral("transfer: ") + m.captured(1);
                // A run of percentages becomes one "transfer: Uploading" entry; any other kept
                // line between two of them would start a new one.
                if (seen.isEmpty() || seen.last() != folded)
                    seen << folded;
                percents << m.captured(2).toInt();
            } else if (line.startsWith(QLatin1String("bar text: ")) || line.startsWith(QLatin1String("dialog "))
                       || line.startsWith(QLatin1String("status: "))) {
                // Kept in order with the folded lines, empty bar texts included, so a text left
                // standing beside a dialog would show.
                seen << line;
            }
        }
        QVERIFY2(seen == expected, qPrintable(seen.join(QLatin1Char('|'))));
        // The file's own share, rising to the whole of it.
        QVERIFY(!percents.isEmpty());
        // Equal neighbours are allowed. Each row has a single transfer, so the numbers rise only
        // once.
        QVERIFY2(std::is_sorted(percents.begin(), percents.end()), qPrintable(QString::number(percents.first())));
        // The bar text must reach the end of the file, even though the bar itself stands at some
        // other share of the whole run.
        QCOMPARE(percents.last(), 100);
        // Nothing is left on the bar after the run.
        QCOMPARE(b.view.barText, QString());
    }

    // A status call can run the window's events, so a click may reach the engine while it is still
    // inside a run.
    void secondClickDuringRunIsIgnored()
    {
        Bench b;
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEPatch.bin")));
        int nested = 0;
        // Clicks from inside the status call, at the first sign of a connection, good or bad.
        b.view.onStatus = [&](const QString &text) {
            if (text == QLatin1String("Connection Fail!!") || text == QLatin1String("Connected.")) {
                ++nested;
                b.upgrader->Button_STARTClick();
            }
        };
        b.run(Operation::PatchKeepConfiguration);
        // A second run started by the click would show a status of its own and raise this further.
        QCOMPARE(nested, 1);
        // The button is switched off once per run, so one entry means one run.
        QCOMPARE(b.view.log.count(QStringLiteral("start: off")), 1);
        QCOMPARE(b.modem->uploads().size(), 1);
    }
};

// Guiless gives the tests an event loop without a window system. The .moc file is included below
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(FlowsTest)
#include "tst_flows.moc"
