// The console against a real Telnet server: BusyBox telnetd on 127.0.0.1 running a
// small login script of ours in place of the modem's command interpreter.

#include "base/timing.h"
#include "console/modem_console.h"
#include "console/telnet_client.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <build_settings.h>

namespace {

// Reads a login, answers like the modem's console and records the serialize command.
const char LoginScript[] = R"(#!/bin/sh
printf 'Login: '
IFS= read -r user
printf 'Password: '
IFS= read -r pass
if [ "$user" != admin ] || [ "$pass" != secret ]; then
    echo 'Login incorrect'
    exit 1
fi
echo 'Login Successful'
while IFS= read -r line; do
    case "$line" in
    'do getserialize') printf 'Serial Number: 4711\r\nEthernet Mac Address: 00:1A:2B:3C:4D:5E\r\n' ;;
    'do serialize '*) printf '%s\n' "$line" > "@RECORD@"; echo 'Serialize OK' ;;
    'reboot default') echo 'Rebooting...'; exit 0 ;;
    esac
done
)";

} // namespace

// Drives the real TelnetClient and ModemConsole over a loopback connection to one telnetd process
// that both tests share. The setup writes the login script and an empty issue file into a
// temporary directory, picks a port and starts the server. Each test then opens its own session
// with its own client and judges the outcome by the console's response log and, for the serialize
// command, by the file the script writes.
class ConsoleInteropTest : public QObject {
    Q_OBJECT

    QString busybox;
    // Declared before telnetd, so it is destroyed after it and the script outlives the server
    // process.
    QTemporaryDir dir;
    QProcess telnetd;
    quint16 port = 0;

private slots:
    void initTestCase()
    {
        // ULMARE_BUSYBOX names a BusyBox with telnetd where the one on PATH has none.
        busybox = qEnvironmentVariable("ULMARE_BUSYBOX");
        if (busybox.isEmpty())
            busybox = QStandardPaths::findExecutable(QStringLiteral("busybox"));
        // A skip inside initTestCase skips the whole test case, so a machine without BusyBox
        // reports no failure.
        if (busybox.isEmpty())
            QSKIP("busybox is not installed (Debian package busybox-static)");
        QProcess probe;
        probe.start(busybox, {QStringLiteral("telnetd"), QStringLiteral("--help")});
        QVERIFY(probe.waitForFinished(5000));
        if (probe.readAllStandardError().contains("applet not found"))
            QSKIP("this busybox has no telnetd (Debian package busybox-static has)");

        QVERIFY(dir.isValid());
        const QString record = dir.filePath(QStringLiteral("serialize.txt"));
        QFile script(dir.filePath(QStringLiteral("login.sh")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script gets the absolute path of the record file, so it does not depend on the
        // directory telnetd runs it in.
        script.write(QByteArray(LoginScript).replace("@RECORD@", record.toLocal8Bit()));
        script.close();
        // telnetd executes the script directly, which needs the execute bit. The file is closed
        // first because Linux refuses to execute a file that is still open for writing.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // An empty issue file keeps the system's own banner out of the session, so the script's
        // login prompt comes first.
        QFile issue(dir.filePath(QStringLiteral("issue")));
        QVERIFY(issue.open(QIODevice::WriteOnly));
        issue.close();

        {
            // Listening on port 0 lets the system choose an unused port. The inner scope closes
            // this socket before telnetd has to bind the same number.
            QTcpServer free;
            QVERIFY(free.listen(QHostAddress::LocalHost, 0));
            port = free.serverPort();
        }
        telnetd.setProcessChannelMode(QProcess::ForwardedChannels);
        // With -F telnetd stays in the foreground, so this QProcess is the server itself and
        // cleanup can stop it. -l replaces the usual login program with the script.
        telnetd.start(busybox, {QStringLiteral("telnetd"), QStringLiteral("-F"),
                                QStringLiteral("-b"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("-p"), QString::number(port),
                                QStringLiteral("-f"), issue.fileName(),
                                QStringLiteral("-l"), script.fileName()});
        QVERIFY(telnetd.waitForStarted(5000));
    }

    void cleanupTestCase()
    {
        // Also reached when setup was skipped before the server was started, in which case there
        // is nothing to stop.
        if (telnetd.state() != QProcess::NotRunning) {
            telnetd.terminate();
            if (!telnetd.waitForFinished(3000))
                telnetd.kill();
            telnetd.waitForFinished(3000);
        }
    }

    // The steps a full-image run makes in its first and last sessions.
    void logsInReadsMacAndSerializes()
    {
        Timing timing(1.0);
        TelnetClient client;
        client.setHostName(QStringLiteral("127.0.0.1"));
        client.setPort(port);
        ModemConsole console(client, timing, [] { return QStringLiteral("admin"); },
                             [] { return QStringLiteral("secret"); });

        // waitForStarted only shows that the process runs, not that it listens yet, so connecting
        // is retried up to ten times with a 300 ms pause after each failure.
        for (int attempt = 0; attempt < 10 && !client.IsConnected(); ++attempt) {
            console.ConsoleConnectAttempt();
            if (!client.IsConnected())
                timing.delay(300);
        }
        QVERIFY(client.IsConnected());

        bool loggedIn = false;
        for (int attempt = 0; attempt < 10 && !loggedIn; ++attempt)
            loggedIn = console.ConsoleLoginAttempt();
        QVERIFY2(loggedIn, qPrintable(console.responseLog()));
        // The server's echo, which we accepted, lands in the log too.
        QVERIFY(console.FindInResponseLog(QStringLiteral("admin")) >= 0);
        QCOMPARE(console.FindInResponseLog(QStringLiteral("Login incorrect")), -1);

        bool read = false;
        for (int attempt = 0; attempt < 10 && !read; ++attempt)
            read = console.ReadMacAddress();
        QVERIFY2(read, qPrintable(console.responseLog()));
        QCOMPARE(console.macAddress(), QStringLiteral("00:1A:2B:3C:4D:5E"));
        // Must come between reading the MAC and sending the command, which carries both addresses:
        // 00:1A:2B:3C:4D:5E as read, then 02:1A:2B:3C:4D:5E as derived.
        console.DeriveSecondMac();
        console.SendSerializeCommand();

        QFile record(dir.filePath(QStringLiteral("serialize.txt")));
        // The shell creates the file before printf fills it, so existence alone is not enough. The
        // macro keeps the event loop running while it waits.
        QTRY_VERIFY_WITH_TIMEOUT(record.exists() && record.size() > 0, 10000);
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(record.readAll(), QByteArray("do serialize 00:1A:2B:3C:4D:5E ")
                                       + BuildSettings::SerializeConstant + " 02:1A:2B:3C:4D:5E\n");

        console.SendRebootDefault();
        // The script ends, and the server closes the session.
        QTRY_VERIFY_WITH_TIMEOUT(!client.IsConnected(), 10000);
        QVERIFY(console.FindInResponseLog(QStringLiteral("Rebooting...")) >= 0);
    }

    void refusedLoginIsNotSuccess()
    {
        Timing timing(1.0);
        TelnetClient client;
        client.setHostName(QStringLiteral("127.0.0.1"));
        client.setPort(port);
        ModemConsole console(client, timing, [] { return QStringLiteral("admin"); },
                             [] { return QStringLiteral("wrong"); });
        console.ConsoleConnectAttempt();
        QTRY_VERIFY(client.IsConnected());
        // False alone does not show that the server refused the password, so the log is polled for
        // the script's refusal next.
        QVERIFY(!console.ConsoleLoginAttempt());
        QTRY_VERIFY_WITH_TIMEOUT(console.FindInResponseLog(QStringLiteral("Login incorrect")) >= 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!client.IsConnected(), 10000);
        // Checked after the disconnect, when the session can add no more output.
        QCOMPARE(console.FindInResponseLog(QStringLiteral("Login Successful")), -1);
    }
};

// Provides the core application that sockets and processes need for their events, without
// requiring a display.
QTEST_GUILESS_MAIN(ConsoleInteropTest)
#include "tst_console_interop.moc"
