// Every operation through a misbehaving network at each stage: the fault proxy
// between the engine and the modem simulator resets, closes, stalls or
// half-closes the connections during the login, mid-transfer or while the modem
// reboots. A run must end (a stall only when the window closes), show the error
// the user is meant to read, enable START again and lose no user file. The
// bench's clock is virtual: the run's waits cost no real time.

#include "base/clock.h"
#include "engine_bench.h"
#include "fault_proxy.h"
#include "upgrade/operation.h"
#include "test_files.h"

#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

using Action = FaultProxy::Action;
using Channel = FaultProxy::Channel;
using Direction = FaultProxy::Direction;

const QByteArray ModemConfig = QByteArray("customer settings ").repeated(400); // 7,200 bytes
const QByteArray OldBackup("the user's older backup");

// Transfers report every packet; the table only needs where a run ended.
class QuietView : public RecordingView {
public:
    void setStatus(const QString &text) override
    {
        status = text;
        log << QStringLiteral("status: ") + text;
    }
    void showTransfer(const TransferStep &, const QString &text) override { status = text; }
    void showProgress(int newPosition, int newMaximum) override
    {
        position = newPosition;
        maximum = newMaximum;
    }
};

// The shared bench with a fault proxy on each channel between engine and
// modem, the firmware, a backup to overwrite and a file to restore on the PC.
struct Bench : EngineBench<QuietView> {
    std::unique_ptr<FaultProxy> ftpProxy;
    std::unique_ptr<FaultProxy> consoleProxy;

    Bench() : EngineBench<QuietView>({}, ModemConfig) {}

    // False, with a warning saying why, on failure.
    [[nodiscard]] bool start()
    {
        if (!EngineBench::start())
            return false;
        const QHostAddress host(modem.settings.address);
        ftpProxy = std::make_unique<FaultProxy>(host, modem->ftpPort(), true);
        consoleProxy = std::make_unique<FaultProxy>(host, modem->telnetPort(), false);
        if (!ftpProxy->listen() || !consoleProxy->listen()) {
            qWarning("fault proxy cannot listen");
            return false;
        }
        upgrader->setFtpPort(ftpProxy->port());
        upgrader->setTelnetPort(consoleProxy->port());

        view.saveFile = pc.filePath(QStringLiteral("backup.bin"));
        view.openFile = pc.filePath(QStringLiteral("restore.bin"));
        return addPcFile(QStringLiteral("TEPatch.bin")) && addPcFile(QStringLiteral("TEImage.bin"))
            && writeFile(*view.saveFile, OldBackup)
            && writeFile(*view.openFile, QByteArray("configuration to restore ").repeated(2000));
    }

    void choose(Operation operation)
    {
        view.radio = choicesFor(operation).value();
    }
};

// How a run ended: the last dialog or error it showed, or "aborted".
QString ending(const QStringList &log, bool aborted)
{
    for (qsizetype i = log.size() - 1; i >= 0; --i) {
        if (log[i].startsWith(QStringLiteral("error: ")) || log[i].startsWith(QStringLiteral("dialog ")))
            return aborted ? QStringLiteral("aborted after: ") + log[i] : log[i];
    }
    return aborted ? QStringLiteral("aborted") : QStringLiteral("(nothing)");
}

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

private slots:
    void runThroughFault_data()
    {
        using enum Operation;
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("console");    // the fault is on the console, else on FTP
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("connection");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("afterBytes");
        QTest::addColumn<QString>("expected"); // last dialog or error; "aborted": closed while stalled

        const int Ctl = int(Channel::Control), Data = int(Channel::Data);
        const int In = int(Direction::ToClient), Out = int(Direction::ToServer);
        const int Close = int(Action::Close), Reset = int(Action::Reset), Stall = int(Action::Stall),
                  Half = int(Action::HalfClose);
        const QString closed = QStringLiteral("error: Connection closed by the server.");
        // A reset of the control connection is a socket error: its dialog enables START on OK.
        const QString reset = QStringLiteral("error: 10054: Connection reset by peer.");
        const QString aborted = QStringLiteral("aborted");

        // During the FTP login (mid-greeting).
        for (Operation op : {BackupConfiguration, RestoreConfiguration, PatchKeepConfiguration, PatchDefaultConfiguration}) {
            const QByteArray name = QByteArray::number(static_cast<int>(op));
            QTest::newRow(name + " login reset") << op << false << Reset << Ctl << 1 << In << 4 << reset;
            QTest::newRow(name + " login close") << op << false << Close << Ctl << 1 << In << 4 << closed;
            QTest::newRow(name + " login half-closed") << op << false << Half << Ctl << 1 << In << 4 << closed;
            QTest::newRow(name + " login stall") << op << false << Stall << Ctl << 1 << In << 4 << aborted;
        }
        // Mid-transfer.
        QTest::newRow("11 mid-download reset") << BackupConfiguration << false << Reset << Data << 1 << In << 3000 << reset;
        QTest::newRow("11 mid-download close") << BackupConfiguration << false << Close << Data << 1 << In << 3000 << closed;
        QTest::newRow("11 mid-download stall") << BackupConfiguration << false << Stall << Data << 1 << In << 3000 << aborted;
        for (Operation op : {RestoreConfiguration, PatchKeepConfiguration, PatchDefaultConfiguration}) {
            const QByteArray name = QByteArray::number(static_cast<int>(op));
            QTest::newRow(name + " mid-upload reset") << op << false << Reset << Data << 1 << Out << 20000 << QString();
            QTest::newRow(name + " mid-upload close") << op << false << Close << Data << 1 << Out << 20000 << QString();
            QTest::newRow(name + " mid-upload stall") << op << false << Stall << Data << 1 << Out << 20000 << aborted;
        }
        QTest::newRow("31 mid-download reset") << ImageKeepConfiguration << false << Reset << Data << 1 << In << 3000 << reset;
        QTest::newRow("31 mid-download stall") << ImageKeepConfiguration << false << Stall << Data << 1 << In << 3000 << aborted;
        QTest::newRow("31 image mid-upload reset") << ImageKeepConfiguration << false << Reset << Data << 2 << Out << 200000 << QString();
        QTest::newRow("31 image mid-upload half-closed") << ImageKeepConfiguration << false << Half << Data << 2 << Out << 200000 << QString();
        QTest::newRow("32 image mid-upload reset") << ImageDefaultConfiguration << false << Reset << Data << 1 << Out << 200000 << QString();
        QTest::newRow("31 configuration mid-upload reset") << ImageKeepConfiguration << false << Reset << Data << 3 << Out << 2000 << QString();
        // The console: during its login, and once the modem reboots.
        QTest::newRow("31 console connect reset") << ImageKeepConfiguration << true << Reset << Ctl << 1 << Out << 3 << QString();
        QTest::newRow("31 console connect stall") << ImageKeepConfiguration << true << Stall << Ctl << 1 << Out << 3 << aborted;
        QTest::newRow("32 console connect close") << ImageDefaultConfiguration << true << Close << Ctl << 1 << Out << 3 << QString();
        QTest::newRow("22 console after reboot reset") << PatchDefaultConfiguration << true << Reset << Ctl << 1 << Out << 3 << QString();
        QTest::newRow("22 console after reboot stall") << PatchDefaultConfiguration << true << Stall << Ctl << 1 << Out << 3 << aborted;
        QTest::newRow("31 console after reboot reset") << ImageKeepConfiguration << true << Reset << Ctl << 2 << Out << 3 << QString();
        QTest::newRow("31 console after reboot stall") << ImageKeepConfiguration << true << Stall << Ctl << 2 << Out << 3 << aborted;
        QTest::newRow("31 console after reboot half-closed") << ImageKeepConfiguration << true << Half << Ctl << 2 << Out << 3 << QString();
        QTest::newRow("32 console after reboot close") << ImageDefaultConfiguration << true << Close << Ctl << 2 << In << 0 << QString();
        // The image is in by then: the error also says where the saved configuration lies.
        QTest::newRow("31 FTP after reboot reset") << ImageKeepConfiguration << false << Reset << Ctl << 2 << In << 4
                                                   << reset + QStringLiteral("\nThe modem now runs the new firmware image with its factory "
                                                                              "configuration; its original MAC address was sent to it but not "
                                                                              "confirmed.\nIts original MAC address, read before the upgrade, is "
                                                                              "02:1A:2B:3C:4D:5E.\n"
                                                                              "The configuration saved before the upgrade is in:\n%SAVED%\n"
                                                                              "Restore it with \"Restore Configuration from file\".\n"
                                                                              "Next: check the modem's MAC address and have it set back to "
                                                                              "02:1A:2B:3C:4D:5E if it differs. Do not run the full image again "
                                                                              "before that: it would read the address the modem holds now.");
        QTest::newRow("31 FTP after reboot stall") << ImageKeepConfiguration << false << Stall << Ctl << 2 << In << 4 << aborted;
    }

    void runThroughFault()
    {
        QFETCH(Operation, operation);
        QFETCH(bool, console);
        QFETCH(int, action);
        QFETCH(int, channel);
        QFETCH(int, connection);
        QFETCH(int, direction);
        QFETCH(int, afterBytes);
        QFETCH(QString, expected);

        Bench b;
        QVERIFY(b.start());
        FaultProxy &proxy = console ? *b.consoleProxy : *b.ftpProxy;
        proxy.setFault({Action(action), Channel(channel), connection, Direction(direction), afterBytes});
        const bool stall = Action(action) == Action::Stall;
        bool closed = false;
        int loggedAtStrike = -1;
        // A stall holds the run until the window closes: what the window does then.
        // On the run's own clock, so that no wait of the run ends before it.
        ClockTimer closeWindow;
        QObject::connect(&closeWindow, &ClockTimer::timeout, [&] {
            closed = true;
            b.upgrader->stopRun();
        });
        QObject::connect(&proxy, &FaultProxy::faultStruck, [&] {
            loggedAtStrike = int(b.view.log.size());
            if (stall)
                closeWindow.start(300);
        });
        // A run that does not end is a hang: say so instead of waiting for the suite's limit.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] { qFatal("the run did not end: %s", qPrintable(b.view.log.join(" | "))); });
        watchdog.start(60000);

        b.choose(operation);
        b.upgrader->Button_STARTClick();
        watchdog.stop();
        if (qEnvironmentVariableIsSet("ULMARE_SHOW_RUN"))
            qDebug().noquote() << b.view.log.join(QLatin1Char('\n')) << "\nSTART" << b.view.startEnabled << "bar"
                               << b.view.position << "/" << b.view.maximum;

        QVERIFY2(proxy.struck(), "the fault never struck");
        QVERIFY(!b.upgrader->running());
        const QString end = ending(b.view.log, closed);
        if (stall) {
            // Closing the window ends the run silently: nothing shown after the stall.
            QVERIFY(closed);
            for (const QString &line : b.view.log.mid(loggedAtStrike))
                QVERIFY2(!line.startsWith(QStringLiteral("dialog ")) && !line.startsWith(QStringLiteral("error: ")),
                         qPrintable(line));
        } else if (!expected.isEmpty()) {
            QCOMPARE(end, QString(expected).replace(QStringLiteral("%SAVED%"),
                                                    QDir::toNativeSeparators(b.pc.filePath(QStringLiteral("TEcfg.bin")))));
        }
        // Whatever ended the run, the user can try again; only a closing window leaves it.
        QCOMPARE(b.view.startEnabled, !stall);
        if (end.startsWith(QStringLiteral("dialog ")))
            QCOMPARE(b.view.position, 0); // closed with OK

        // No user file lost or left truncated.
        const QDir pc(b.pc.path());
        QCOMPARE(readFile(pc.filePath(QStringLiteral("TEPatch.bin"))), ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
        QCOMPARE(readFile(pc.filePath(QStringLiteral("TEImage.bin"))), ModemSimulator::sampleFile(QStringLiteral("TEImage.bin")));
        const QByteArray backup = readFile(*b.view.saveFile);
        QVERIFY2(backup == OldBackup || (operation == Operation::BackupConfiguration && backup == ModemConfig), backup.left(60).constData());
        const QString saved = pc.filePath(QStringLiteral("TEcfg.bin"));
        if (QFileInfo::exists(saved))
            QCOMPARE(readFile(saved), ModemConfig); // the configuration saved by 31 is whole
        if (operation == Operation::ImageKeepConfiguration && !b.modem->uploads().isEmpty()
            && b.modem->uploads().first().name == QLatin1String("TEImage.bin"))
            QVERIFY2(QFileInfo::exists(saved), "the image went in without the saved configuration");
        QStringList expectedFiles{"TEImage.bin", "TEPatch.bin", "backup.bin", "restore.bin"};
        if (QFileInfo::exists(saved))
            expectedFiles << QStringLiteral("TEcfg.bin");
        expectedFiles.sort();
        QCOMPARE(pc.entryList(QDir::Files | QDir::Hidden, QDir::Name), expectedFiles); // nothing half-written left
    }
};

QTEST_GUILESS_MAIN(FaultsTest)
#include "tst_faults.moc"
