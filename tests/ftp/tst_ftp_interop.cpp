// Operations 21, 11, 12 and 31 through the engine against real FTP servers
// from Debian, started here on loopback with private configurations: pyftpdlib
// with its defaults and vsftpd with its ASCII conversions switched on (both
// rewrite line ends of a session left in ASCII type), and the project's
// simulator. The full image's console is the simulator's in every case. Each
// file holds every byte value, CR LF pairs, lone CRs and LFs and zero bytes,
// and each transfer is checked with cmp, in both directions.

#include "base/timing.h"
#include "ftp/ftp_client.h"
#include "upgrade/operation.h"
#include "recording_view.h"
#include "simulated_modem.h"
#include "test_files.h"
#include "upgrade/upgrader.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {

// Test rows carry this as an int and cast it back. Simulator never gets a Daemon: code that
// chooses between the two daemons treats every value other than Pyftpdlib as vsftpd, so the
// simulator has to be sorted out beforehand.
enum class Server { Pyftpdlib, Vsftpd, Simulator };

// Line ends in every arrangement a converting server would touch, every byte
// value, then random bytes; it ends with a lone CR.
QByteArray awkwardBytes(qsizetype size, quint32 seed)
{
    // The size has to be larger than the fixed part at the front (256 bytes plus the table of line
    // ends), or the truncation below would cut into it. An empty file cannot be made here, since
    // the closing CR is always added.
    QByteArray bytes;
    bytes.reserve(size);
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    // The length comes from sizeof because the text holds zero bytes, at which a strlen would
    // stop. The minus one drops only the terminator that the compiler adds.
    static const char lineEnds[] = "line\r\nline\rline\nline\n\rline\r\r\nline\0\r\n\0\n\0\r\r\n\n";
    bytes.append(lineEnds, sizeof lineEnds - 1);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated, while
    // different seeds keep the files of one test distinguishable.
    QRandomGenerator random(seed);
    while (bytes.size() < size - 1) {
        // Of the eight picks, three give a line end and five give one random byte, so line ends
        // stay frequent through the whole file and fall at irregular offsets.
        const quint32 pick = random.bounded(8);
        bytes.append(pick == 0 ? QByteArray("\r\n") : pick == 1 ? QByteArray("\r") : pick == 2 ? QByteArray("\n")
                                                               : QByteArray(1, char(random.bounded(256))));
    }
    // A CR LF pair can overshoot by one. For size 65537 the loop ends at 65536 or 65537 bytes, the
    // cut makes it 65536, and the CR brings it to exactly 65537.
    bytes.truncate(size - 1);
    bytes.append('\r');
    return bytes;
}

// "" when the two files are the same byte for byte, else what cmp says.
QString cmp(const QString &a, const QString &b)
{
    QProcess process;
    // Complaints on stderr, such as a missing file, thereby end up in the returned text as well.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("cmp"), {a, b});
    // This is also false when cmp could not be started, so both cases give the same message.
    if (!process.waitForFinished(60000))
        return QStringLiteral("cmp did not finish");
    // The exit code only means something after a normal exit, so a crashed cmp must not pass for
    // equal files.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    // The exit code is always appended, so the result is non-empty even if cmp printed nothing.
    // Code 1 means the files differ, 2 that cmp had trouble reading them.
    return QString::fromLocal8Bit(process.readAll()).trimmed() + QStringLiteral(" (cmp exit %1)").arg(process.exitCode());
}

quint16 freePort()
{
    // Port 0 lets the system choose. The probe closes on return, which releases the number for the
    // daemon to bind; 0 comes back if listening failed.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// A real FTP daemon with a private root and configuration, for the life of the test.
struct Daemon {
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;
    QString user;
    QString password;
    // Set only when something the daemon needs is absent from this machine. A failed start with
    // this left empty is a real failure, and initTestCase relies on that difference.
    QString skipReason;

    QString root() const { return dir.filePath(QStringLiteral("root")); }

    // True means a TCP connection to the daemon has succeeded. False with a skipReason leads to
    // skipped rows, false without one to a failed test run.
    bool start(Server kind)
    {
        QDir(dir.path()).mkpath(QStringLiteral("root"));
        port = freePort();
        // Whatever the daemon prints on either channel is then in the readAll that initTestCase
        // shows when the start fails.
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (kind == Server::Pyftpdlib) {
            if (!QFile::exists(QStringLiteral("/usr/bin/python3"))) {
                skipReason = QStringLiteral("/usr/bin/python3 is not installed (scripts/setup installs python3-pyftpdlib)");
                return false;
            }
            user = QStringLiteral("tech");
            password = QStringLiteral("modem-pw");
            process.start(QStringLiteral("/usr/bin/python3"),
                          {"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", QString::number(port), "-d", root(), "-w",
                           "-u", user, "-P", password});
        } else {
            if (!QFile::exists(QStringLiteral("/usr/sbin/vsftpd"))) {
                skipReason = QStringLiteral("/usr/sbin/vsftpd is not installed (scripts/setup installs it)");
                return false;
            }
            if (::geteuid() != 0) {
                skipReason = QStringLiteral("vsftpd takes anonymous uploads into a private root only when started "
                                            "as root (for its chroot); CI runs as root");
                return false;
            }
            QFile users(QStringLiteral("/etc/passwd"));
            // The newline put in front lets an entry on the very first line match too, and the
            // colon keeps longer names that merely begin with ftp from matching.
            if (!users.open(QIODevice::ReadOnly) || !("\n" + users.readAll()).contains("\nftp:")) {
                skipReason = QStringLiteral("vsftpd's anonymous user \"ftp\" is missing (Debian's vsftpd package makes it)");
                return false;
            }
            // Anonymous uploads into a private root, so no system user is made.
            // vsftpd never chroots an anonymous user into a root it can write
            // to: the files it may replace are made beforehand (openForUploads).
            user = QStringLiteral("anonymous");
            password = QStringLiteral("tech@example.org");
            vsftpd = true;
            QDir(dir.path()).mkpath(QStringLiteral("empty"));
            // Its unprivileged side finds its root by path.
            QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther
                                                  | QFileDevice::ReadOther);
            const QString config = dir.filePath(QStringLiteral("vsftpd.conf"));
            // The two ASCII switches give this server its purpose here: a transfer left in ASCII
            // type comes out altered and cmp notices. The first arg fills %1 with the port; the
            // second fills %2 and %3 in a single pass, so a percent sign in the first path cannot
            // be taken for a placeholder.
            const QByteArray settings = QStringLiteral(
                "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
                "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\nanon_root=%2\n"
                "ftp_username=ftp\nnopriv_user=nobody\nsecure_chroot_dir=%3\n"
                "connect_from_port_20=NO\nport_enable=YES\nascii_upload_enable=YES\nascii_download_enable=YES\n"
                "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nxferlog_enable=NO\nsyslog_enable=NO\n"
                "dirmessage_enable=NO\nuse_localtime=NO\n")
                                           .arg(port)
                                           .arg(root(), dir.filePath(QStringLiteral("empty")))
                                           .toUtf8();
            if (!writeFile(config, settings))
                return false;
            QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            process.start(QStringLiteral("/usr/sbin/vsftpd"), {config});
        }
        if (!process.waitForStarted())
            return false;
        // Ready once it accepts connections.
        QElapsedTimer clock;
        clock.start();
        // Watching the state ends the wait as soon as the daemon exits, for example over a setting
        // it rejects, instead of after the full 20 seconds.
        while (process.state() == QProcess::Running && clock.elapsed() < 20000) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return true;
            // A refused connection on loopback returns at once, so the pause keeps the loop from
            // spinning. It also runs the event loop, through which QProcess learns that the daemon
            // has exited.
            QTest::qWait(100);
        }
        return false;
    }

    // The daemons are shared by all rows, so without this an upload left by an earlier row could
    // satisfy a later comparison.
    void clearRoot() const
    {
        QDir folder(root());
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden))
            folder.remove(name);
    }

    // The files an upload may create or replace, writable by anyone (vsftpd's
    // anonymous user), as a drop box for fixed names is set up.
    void openForUploads(const QStringList &names) const
    {
        if (!vsftpd)
            return;
        for (const QString &name : names) {
            QFile file(QDir(root()).filePath(name));
            // Opening for writing would truncate, so only missing files are created. In
            // operation() TEcfg.bin already holds the configuration and must keep its contents;
            // the others start out empty, so a match later proves an upload.
            if (!file.exists())
                file.open(QIODevice::WriteOnly);
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther);
        }
    }

    bool vsftpd = false;

    ~Daemon()
    {
        // A polite stop comes first, then a kill after five seconds. The last wait collects a
        // killed process, and since members are destroyed after this body, the daemon is gone
        // before its folder is removed.
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

// Both daemons are started once and serve every row, so rows must not depend on files that others
// left behind. Qt Test pairs each test with the _data function of the same name.
class TestFtpInterop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void operation_data();
    void operation();
    void clientRoundTrip_data();
    void clientRoundTrip();

private:
    Daemon *daemon(Server kind);

    std::unique_ptr<Daemon> pyftpdlib_;
    std::unique_ptr<Daemon> vsftpd_;
};

// A daemon that is not installed passes here and leads to skipped rows later. One that is
// installed but does not come up fails here, and Qt Test then runs none of the tests.
void TestFtpInterop::initTestCase()
{
    pyftpdlib_ = std::make_unique<Daemon>();
    if (!pyftpdlib_->start(Server::Pyftpdlib) && pyftpdlib_->skipReason.isEmpty())
        QFAIL(qPrintable("pyftpdlib did not start: " + QString::fromLocal8Bit(pyftpdlib_->process.readAll())));
    vsftpd_ = std::make_unique<Daemon>();
    if (!vsftpd_->start(Server::Vsftpd) && vsftpd_->skipReason.isEmpty())
        QFAIL(qPrintable("vsftpd did not start: " + QString::fromLocal8Bit(vsftpd_->process.readAll())));
}

// Null means the row is to be skipped, with the reason in that daemon's skipReason. Needs
// initTestCase to have run, and a kind other than Simulator.
Daemon *TestFtpInterop::daemon(Server kind)
{
    Daemon *d = kind == Server::Pyftpdlib ? pyftpdlib_.get() : vsftpd_.get();
    return d->skipReason.isEmpty() ? d : nullptr;
}

void TestFtpInterop::operation_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<Operation>("operation");
    const std::pair<const char *, Server> servers[] = {
        {"pyftpdlib", Server::Pyftpdlib}, {"vsftpd", Server::Vsftpd}, {"simulator", Server::Simulator}};
    for (const auto &[name, kind] : servers) {
        // An operation added here also needs a check in the switch at the end of operation(),
        // which fails for those it has none for.
        for (Operation operation : {Operation::PatchKeepConfiguration, Operation::BackupConfiguration,
                                    Operation::RestoreConfiguration, Operation::ImageKeepConfiguration})
            QTest::addRow("%s, %d", name, static_cast<int>(operation)) << int(kind) << operation;
    }
}

void TestFtpInterop::operation()
{
    QFETCH(int, server);
    QFETCH(Operation, operation);
    const Server kind = Server(server);
    Daemon *real = nullptr;
    if (kind != Server::Simulator) {
        real = daemon(kind);
        if (!real)
            QSKIP(qPrintable((kind == Server::Pyftpdlib ? pyftpdlib_ : vsftpd_)->skipReason));
        real->clearRoot();
    }
    const QString user = real ? real->user : QStringLiteral("adsl");
    const QString password = real ? real->password : QStringLiteral("sim-pw");

    // The console, and the modem's FTP server when no real one is used.
    QTemporaryDir pc;
    SimulatedModem modem;
    modem.settings.user = user;
    modem.settings.password = password;
    modem.settings.flashMs = 200;
    QVERIFY(modem.start());
    // The checks read uploaded files straight from this folder, not back through FTP, so an error
    // on the way up cannot be undone on the way down.
    const QString served = real ? real->root() : modem.dir.path();

    const QByteArray configuration = awkwardBytes(70000, 11);
    QVERIFY(writeFile(QDir(served).filePath(QStringLiteral("TEcfg.bin")), configuration));
    if (real)
        real->openForUploads({"TEPatch.bin", "TEImage.bin", "TEcfg.bin", "TECfg.bin"});
    // A copy outside the served folder, because a restore overwrites the served TEcfg.bin.
    const QString original = pc.filePath(QStringLiteral("original-config.bin"));
    QVERIFY(writeFile(original, configuration));
    // Each file has its own seed and size, so one sent under another's name shows up in cmp. The
    // three odd sizes also leave a short last block for any even block size.
    QVERIFY(writeFile(pc.filePath(QStringLiteral("TEPatch.bin")), awkwardBytes(300017, 21)));
    QVERIFY(writeFile(pc.filePath(QStringLiteral("TEImage.bin")), awkwardBytes(700041, 31)));
    QVERIFY(writeFile(pc.filePath(QStringLiteral("restore.bin")), awkwardBytes(65537, 12)));

    RecordingView view;
    view.user = user;
    view.password = password;
    view.folder = pc.path();
    view.saveFile = pc.filePath(QStringLiteral("backup.bin"));
    view.openFile = pc.filePath(QStringLiteral("restore.bin"));
    view.radio = choicesFor(operation).value();
    UpgraderOptions engine;
    engine.arpFlusher = [] {};
    engine.timeScale = 0.1;
    Upgrader upgrader(view, engine);
    // FTP goes to the server under test while telnet always goes to the simulator, so the two
    // ports can belong to different programs.
    upgrader.setFtpPort(real ? real->port : modem->ftpPort());
    upgrader.setTelnetPort(modem->telnetPort());
    // A server that stops answering would hold the run forever: end it as closing the window does.
    bool timedOut = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, [&] {
        timedOut = true;
        upgrader.stopRun();
    });
    // Started before the click because that call comes back only when the run is over; the timer
    // fires from the event loop inside it.
    watchdog.start(120000);
    upgrader.Button_STARTClick();
    watchdog.stop();
    // Checked first, so that a hung run is reported as such and not as a missing dialog.
    QVERIFY2(!timedOut, qPrintable(view.log.join(QLatin1Char('\n'))));

    const QString success = operation == Operation::BackupConfiguration    ? QStringLiteral("Backup Configuration Successfully\nThe backup is in:\n")
                                                    + QDir::toNativeSeparators(*view.saveFile)
                            : operation == Operation::RestoreConfiguration ? QStringLiteral("Restore Configuration Successfully")
                                              : QStringLiteral("Upgrade Firmware Successfully");
    // The closing text, then perhaps the lines naming the files sent.
    const QString shown = QStringLiteral("dialog information: ") + success;
    // Exactly one dialog is allowed, so an additional error message fails the test even if the
    // success text appeared. The prefix matches demand a newline or an opening bracket next, so a
    // longer file name than backup.bin would not be accepted.
    const QStringList dialogs = view.entries(QStringLiteral("dialog information: "));
    // A backup's path is followed by its size and SHA-256.
    QVERIFY2(dialogs.size() == 1
                 && (dialogs.first() == shown || dialogs.first().startsWith(shown + QLatin1Char('\n'))
                     || dialogs.first().startsWith(shown + QStringLiteral(" ("))),
             qPrintable(view.log.join(QLatin1Char('\n'))));

    const QDir up(served);
    switch (operation) {
    case Operation::PatchKeepConfiguration:
        QCOMPARE(cmp(pc.filePath(QStringLiteral("TEPatch.bin")), up.filePath(QStringLiteral("TEPatch.bin"))), QString());
        break;
    case Operation::BackupConfiguration:
        QCOMPARE(cmp(original, *view.saveFile), QString());
        break;
    // The served file began as 70000 bytes from seed 11 and must now equal the 65537 bytes from
    // seed 12, so an upload that silently did nothing fails.
    case Operation::RestoreConfiguration:
        QCOMPARE(cmp(*view.openFile, up.filePath(QStringLiteral("TEcfg.bin"))), QString());
        break;
    case Operation::ImageKeepConfiguration:
        // Down as it was, the image up, and the configuration back up as it came down.
        QCOMPARE(cmp(original, pc.filePath(QStringLiteral("TEcfg.bin"))), QString());
        QCOMPARE(cmp(pc.filePath(QStringLiteral("TEImage.bin")), up.filePath(QStringLiteral("TEImage.bin"))), QString());
        if (real)
            QCOMPARE(cmp(original, up.filePath(QStringLiteral("TECfg.bin"))), QString());
        else
            QCOMPARE(modem->fileContents(QStringLiteral("TECfg.bin")), configuration);
        QCOMPARE(modem->macAddress(), modem.settings.macAddress);
        break;
    // Naming the remaining values instead of using a default lets the compiler warn when Operation
    // gains a new one.
    case Operation::None:
    case Operation::PatchDefaultConfiguration:
    case Operation::ImageDefaultConfiguration:
    case Operation::SetMacAddress:
        QFAIL("no check written for this operation");
    }
}

void TestFtpInterop::clientRoundTrip_data()
{
    QTest::addColumn<int>("server");
    QTest::addColumn<qsizetype>("size");
    for (const auto &[name, kind] : {std::pair{"pyftpdlib", Server::Pyftpdlib}, std::pair{"vsftpd", Server::Vsftpd}}) {
        QTest::addRow("%s, empty refused", name) << int(kind) << qsizetype(0);
        // 65537 is 64 KiB plus one byte, so a transfer in blocks of any power of two up to that
        // size ends with a single byte.
        QTest::addRow("%s, one block and a bit", name) << int(kind) << qsizetype(65537);
        QTest::addRow("%s, multi-megabyte", name) << int(kind) << qsizetype(6 * 1024 * 1024 + 123);
    }
}

// The client alone, up and down again, with its byte counters.
void TestFtpInterop::clientRoundTrip()
{
    QFETCH(int, server);
    QFETCH(qsizetype, size);
    Daemon *real = daemon(Server(server));
    if (!real)
        QSKIP(qPrintable((Server(server) == Server::Pyftpdlib ? pyftpdlib_ : vsftpd_)->skipReason));
    const QByteArray bytes = size == 0 ? QByteArray() : awkwardBytes(size, quint32(size));
    QTemporaryDir work;
    const QString up = work.filePath(QStringLiteral("up.bin"));
    const QString down = work.filePath(QStringLiteral("down.bin"));
    QVERIFY(writeFile(up, bytes));
    // The size in the name, as in TEImage_65537.bin, keeps the rows apart, since this test does
    // not clear the root.
    const QString remote = QStringLiteral("TEImage_%1.bin").arg(size);
    // Nothing is made beforehand for the empty file, because its row checks that the name is
    // absent from the server.
    if (size != 0)
        real->openForUploads({remote});

    Timing timing;
    FtpClient client(timing);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(real->port);
    client.setUserID(real->user);
    client.setPassword(real->password);
    qint64 lastSent = 0, lastReceived = 0;
    // These keep the count from the latest signal, so the comparisons at the end also require a
    // signal after the final block.
    connect(&client, &FtpClient::OnPacketSent, this, [&] { lastSent = client.bytesSent(); });
    connect(&client, &FtpClient::OnPacketRecvd, this, [&] { lastReceived = client.bytesReceived(); });
    // An empty file is no firmware: refused before anything reaches the server.
    if (size == 0) {
        QString refusal;
        // If nothing is thrown the refusal stays empty and the check below fails; a failed
        // connection fails it too, through its different text.
        try {
            client.FtpConnect();
            client.FtpUpload(up, remote);
        } catch (const FtpError &error) {
            refusal = error.text();
        }
        QVERIFY2(refusal.endsWith(QStringLiteral("is empty")), qPrintable(refusal));
        QVERIFY(!QFileInfo::exists(QDir(real->root()).filePath(remote)));
        QCOMPARE(lastSent, qint64(0));
        return;
    }
    try {
        client.FtpConnect();
        client.FtpUpload(up, remote);
        client.FtpDownload(remote, down);
        client.FtpDisconnect();
    } catch (const FtpError &error) {
        QFAIL(qPrintable(error.text()));
    }
    // The server's copy is compared before the downloaded one. A line end conversion undone on the
    // way back would pass the round trip alone, and this order also shows which direction went
    // wrong.
    QCOMPARE(cmp(up, QDir(real->root()).filePath(remote)), QString());
    QCOMPARE(cmp(up, down), QString());
    QCOMPARE(lastSent, qint64(size));
    QCOMPARE(lastReceived, qint64(size));
    QVERIFY(!client.FtpConnected());
}

// No display is needed, but the core application is: sockets, processes and timers here depend on
// its event loop.
QTEST_GUILESS_MAIN(TestFtpInterop)
#include "tst_ftp_interop.moc"
