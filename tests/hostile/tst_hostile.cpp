// ulmare-cli and the simulator as programs, against peers that misbehave on
// purpose: floods, silence, text meant for the terminal, and the places a
// secret must not reach. Memory is the child's own peak as the kernel counted it.

#include "fixtures/ftp/scripted_ftp_server.h"
#include "fixtures/hostile/hostile_peers.h"
#include "fixtures/hostile/measured_child.h"
#include "base/native_path.h"
#include "simulated_modem.h"
#include "test_files.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace {

// Both paths are macros that the build must define as string literals, so the tests run the
// programs of this build and not whatever a search through PATH would find.
const QString Cli = QStringLiteral(ULMARE_CLI_PATH);
const QString Sim = QStringLiteral(ULMARE_SIM_PATH);
// What the command line may take at most, whatever a peer sends.
constexpr long MemoryLimitKb = 64 * 1024;

// The address sanitizer maps shadow memory and keeps freed blocks in quarantine:
// there a program's peak memory says little about the program, and is only printed.
#if defined(__SANITIZE_ADDRESS__)
#define ULMARE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature question sits in an #if of its own because a preprocessor without that
// operator could not parse the call, even behind a defined() test in the same condition.
#define ULMARE_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef ULMARE_ADDRESS_SANITIZER
// A constant rather than #ifdef around the checks: the comparisons with MemoryLimitKb are compiled
// in both kinds of build and skipped at run time here.
constexpr bool MemoryIsMeasured = false;
#else
constexpr bool MemoryIsMeasured = true;
#endif

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Port 0 lets the system choose a free number. The server is destroyed on return, which closes
    // the socket, so a later connection to that number is refused at once instead of waiting for
    // an answer.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Characters a terminal would act on rather than show.
QString controlCharactersIn(const QString &text, bool allowLineBreaks)
{
    // The result names the offending characters instead of counting them, so a failed comparison
    // with an empty string shows what got through: an escape character adds "U+001b " to it.
    QString found;
    for (const QChar c : text) {
        // Three ranges count: below 0x20, 0x7f itself, and 0x80 to 0x9f. A tab or a carriage
        // return is therefore reported too; a line feed passes only where the caller allows it.
        const ushort u = c.unicode();
        if ((allowLineBreaks && u == '\n') || !(u < 0x20 || (u >= 0x7f && u <= 0x9f)))
            continue;
        found += QStringLiteral("U+%1 ").arg(u, 4, 16, QLatin1Char('0'));
    }
    return found;
}

// Blank lines are dropped, so the line feed that ends the output leaves no empty last entry and
// last() is the last line with text. Empty output gives an empty list.
QStringList lines(const QByteArray &output)
{
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Only the last 3000 bytes of each stream go in, which keeps a failure message readable after a
// flood. The two texts are put in by one arg() call, because a single pass leaves a "%3" that
// happens to stand in the child's output alone.
QString describe(const MeasuredChild &child)
{
    return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
        .arg(child.exitCode())
        .arg(QString::fromUtf8(child.standardOutput().right(3000)), QString::fromUtf8(child.standardError().right(3000)));
}

// FTP, blocking, for the simulator in its own process.
struct FtpControl {
    QTcpSocket socket;
    // Bytes received but not yet handed out. One read may bring half a line or several replies;
    // reply() cuts off the first full line and leaves the rest for the next call.
    QByteArray pending;

    // Only connects. The greeting is still to come, so the caller must take it with reply() before
    // the first command; otherwise each command would be paired with the answer to the one before
    // it.
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    }
    // Gives one line without its CR LF, or an empty array when no full line came within 5 seconds
    // or the connection ended. The callers' startsWith checks then fail, so the empty result needs
    // no separate test.
    QByteArray reply()
    {
        QElapsedTimer clock;
        clock.start();
        // Waits in slices of 100 ms. A slice without data is no reason to stop while the socket is
        // connected; the loop breaks only when nothing is left to read and the connection is gone,
        // so a reply sent just before closing is still read.
        while (!pending.contains("\r\n") && clock.elapsed() < 5000) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100)
                && socket.state() != QAbstractSocket::ConnectedState)
                break;
            pending += socket.readAll();
        }
        const qsizetype end = pending.indexOf("\r\n");
        if (end < 0)
            return {};
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 2);
        return line;
    }
    // One command, one reply: this waits for the answer before returning, so it suits the login
    // dialogue. The flood in simulatorBoundsCommandsDuringUpload writes to the socket directly
    // instead.
    QByteArray command(const QByteArray &line)
    {
        socket.write(line + "\r\n");
        socket.waitForBytesWritten(5000);
        return reply();
    }
};

// PORT wants the port as two decimal bytes, high byte first. Port 50000 is 195 * 256 + 80 and
// gives "127,0,0,1,195,80".
QByteArray portArgument(const QTcpServer &listener)
{
    const quint16 port = listener.serverPort();
    return "127,0,0,1," + QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xff);
}

} // namespace

// QtTest runs the private slots in order, and a slot with a _data partner once for each row of the
// table that the partner fills. The helpers above "private slots:" are ordinary methods, so they
// are not run as tests. QObject has to stay the first base, as moc requires.
class HostileTest : public QObject, CliSandbox {
    Q_OBJECT

    MeasuredChild::Options cli(const QStringList &arguments, const QProcessEnvironment &env) const
    {
        // The child starts in the folder the tests write to, so relative names such as hosts.txt
        // or saved.bin mean files there. The options are returned rather than started, which lets
        // a test change the program or the standard streams first.
        MeasuredChild::Options o;
        o.program = Cli;
        o.arguments = arguments;
        o.environment = env;
        o.workingDirectory = pc.path();
        return o;
    }

    // A simulator in its own process; its ports are read from its first line.
    struct SimProcess {
        // Held by pointer so that the struct can be returned by value while the process object
        // stays where it is.
        std::unique_ptr<MeasuredChild> child;
        // Zero means that the simulator never reported its ports; tests check this before
        // connecting.
        quint16 ftpPort = 0;
        quint16 telnetPort = 0;
    };
    // Returns the process even when it did not come up: simulatorRefusesUnusablePasswordFile needs
    // its exit code and error text, and the other callers print them through describe().
    SimProcess startSimulator(const QStringList &arguments, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        SimProcess sim;
        MeasuredChild::Options o;
        o.program = Sim;
        // Port 0 twice lets the system choose, so simulators running at the same time do not
        // collide. The caller's arguments follow the fixed ones, with the modem folder last.
        o.arguments = QStringList{"--quiet", "--ftp-port", "0", "--telnet-port", "0"} + arguments;
        o.environment = env;
        sim.child = std::make_unique<MeasuredChild>(o);
        if (!sim.child->start())
            return sim;
        static const QRegularExpression ports(QStringLiteral("FTP port (\\d+), console port (\\d+)"));
        QRegularExpressionMatch match;
        // The condition is tried again on all the output so far, and the match is captured by
        // reference, so the successful attempt is still there after the wait. After 10 seconds
        // without one the ports stay 0.
        sim.child->waitFor([&] {
            match = ports.match(QString::fromUtf8(sim.child->standardOutput()));
            return match.hasMatch();
        }, 10000);
        if (match.hasMatch()) {
            sim.ftpPort = quint16(match.captured(1).toUInt());
            sim.telnetPort = quint16(match.captured(2).toUInt());
        }
        return sim;
    }

    // A started modem with this test's password; null, with a warning saying why, on failure.
    std::unique_ptr<SimulatedModem> startModem(const QString &address = QStringLiteral("127.0.0.1"))
    {
        // Runs a modem that the test can look into, unlike startSimulator(), which starts the
        // separate program. The settings are filled in before start(). The address is a parameter
        // because the bench test needs a second modem address on the same machine.
        auto sim = std::make_unique<SimulatedModem>();
        sim->settings.address = QHostAddress(address);
        sim->settings.password = password;
        sim->settings.flashMs = 200;
        return sim->start() ? std::move(sim) : nullptr;
    }

private slots:
    // QtTest calls this before every row, and a failure here skips the row. Rows reuse names such
    // as TEPatch.bin, and mkfifo() and symlink() fail on a name that exists, so no row may inherit
    // the files of the one before.
    void init()
    {
        QVERIFY(clearPc());
    }

    // The console of a full-image run floods; the run ends on its own terms and
    // the program's memory stays small.
    void consoleFloodKeepsMemoryBounded_data()
    {
        // The enumeration travels as an int, a type QtTest can store without registration, and is
        // cast back in the test.
        QTest::addColumn<int>("mode");
        // The text row sends 96 MiB, which is 98304 KiB against a limit of 65536 KiB, so a program
        // that kept the whole flood in memory could not pass. Only that row compares the amount
        // with what was sent.
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<QString>("scale");
        // Long waits, so that a slow build still reads the whole flood within the login attempts.
        QTest::newRow("text without a line break")
            << int(FloodingTelnetPeer::Mode::TextFlood) << qint64(96) * 1024 * 1024 << "3";
        QTest::newRow("negotiations to a peer that never reads")
            << int(FloodingTelnetPeer::Mode::NegotiationFlood) << qint64(0) << "0.5";
    }
    void consoleFloodKeepsMemoryBounded()
    {
        QFETCH(int, mode);
        QFETCH(qint64, amount);
        QFETCH(QString, scale);
        const auto floodMode = FloodingTelnetPeer::Mode(mode);
        QVERIFY(addFirmware());
        FloodingTelnetPeer peer(floodMode, amount);
        QVERIFY(peer.port() != 0);
        // Nothing listens on the FTP port, so a run that gets past the console fails at the
        // connection. That is why both rows expect exit code 4, whichever stage the run reached.
        MeasuredChild child(cli({"--host", "127.0.0.1", "--telnet-port", QString::number(peer.port()), "--ftp-port",
                                 QString::number(closedPort()), "--firmware", "image", "--config", "keep"},
                                cliEnvironment(scale)));
        QVERIFY(child.start());
        QVERIFY2(child.wait(150000), "still running after two and a half minutes");
        // Printed before the check and in every build, so the figure is also seen where
        // MemoryIsMeasured turns the check off.
        qInfo("peak RSS of ulmare-cli: %ld KiB (flood: %lld bytes sent)", child.peakRssKb(), peer.sent());
        if (MemoryIsMeasured)
            QVERIFY2(child.peakRssKb() < MemoryLimitKb, qPrintable(describe(child)));
        const QStringList out = lines(child.standardOutput());
        QVERIFY2(child.exitCode() == 4, qPrintable(describe(child)));
        if (floodMode == FloodingTelnetPeer::Mode::TextFlood) {
            // The answers after the flood were still found, the MAC address read
            // by its position: the run went on to the FTP upload.
            QCOMPARE(peer.sent(), amount);
            // The success line reads "infomation" and the failure line below "information". Both
            // must match the program's output letter for letter, or the second check would pass
            // without testing anything.
            QVERIFY2(out.contains(QStringLiteral("Read modem infomation.")), qPrintable(describe(child)));
            QVERIFY(peer.received().contains("do getserialize\n"));
            QVERIFY2(!out.join('\n').contains(QStringLiteral("Read modem information fail")), qPrintable(describe(child)));
        } else {
            QVERIFY2(out.last().startsWith(QStringLiteral("result: failed-before-write (exit 4)")), qPrintable(describe(child)));
        }
    }

    // Commands sent during an upload wait in the simulator, but not without end.
    void simulatorBoundsCommandsDuringUpload()
    {
        // The password file lies outside the folder handed to the simulator as the modem's own.
        QTemporaryDir modemDir, secrets;
        const QString passwordFile = secrets.filePath(QStringLiteral("password"));
        QVERIFY(writeFile(passwordFile, password.toUtf8() + '\n'));
        SimProcess sim = startSimulator({"--password-file", passwordFile, modemDir.path()});
        QVERIFY2(sim.ftpPort, qPrintable(describe(*sim.child)));

        FtpControl control;
        QVERIFY(control.open(sim.ftpPort));
        QVERIFY(control.reply().startsWith("220"));
        QVERIFY(control.command("USER adsl").startsWith("331"));
        QVERIFY(control.command("PASS " + password.toUtf8()).startsWith("230"));
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        // In active mode the server connects back to the client, so the listener must exist before
        // PORT announces it. The 150 reply to STOR comes first, then the data connection that the
        // test accepts below.
        QVERIFY(control.command("PORT " + portArgument(listener)).startsWith("200"));
        QVERIFY(control.command("STOR flood.bin").startsWith("150"));
        QVERIFY(listener.waitForNewConnection(5000));
        // The server object is the parent of the socket it hands out. The pointer is declared
        // after the listener and so destroyed before it; the socket then leaves its parent's list
        // and is not deleted twice. While it lives, with nothing sent and nothing closed, the
        // upload cannot finish.
        std::unique_ptr<QTcpSocket> data(listener.nextPendingConnection());

        // The upload stays open while the commands pour in.
        const QByteArray noops = QByteArray("NOOP\r\n").repeated(64 * 1024 / 6);
        // Twice the memory limit: 128 MiB against 64 MiB, so a simulator that queued every command
        // would exceed the limit before the flood was over. Each write adds 10922 commands of 6
        // bytes, 65532 bytes in all.
        const qint64 flood = qint64(128) * 1024 * 1024;
        qint64 sent = 0;
        QElapsedTimer clock;
        clock.start();
        // Three ways out: the whole flood was written, the simulator hung up, or a minute went by.
        // Only the first fails the test, through the check of sent against flood below.
        while (sent < flood && control.socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < 60000) {
            control.socket.write(noops);
            sent += noops.size();
            // QTcpSocket buffers writes without a limit, so without this pause the flood would
            // pile up in the test itself and sent would count bytes that never left it. When a
            // wait brings no progress, the outer loop gets to look at the connection and the clock
            // again.
            while (control.socket.bytesToWrite() > 1024 * 1024 && control.socket.waitForBytesWritten(1000)) {}
        }
        // Whatever the simulator said before it gave up.
        control.socket.waitForDisconnected(5000);
        sim.child->terminate();
        // The process must have ended before its peak memory is read, since the figure covers its
        // whole life.
        QVERIFY(sim.child->wait(10000));
        qInfo("peak RSS of ulmare-modem-sim: %ld KiB (%lld bytes of commands sent)", sim.child->peakRssKb(), sent);
        QVERIFY2(sent < flood, "the simulator took every command of the flood");
        if (MemoryIsMeasured)
            QVERIFY2(sim.child->peakRssKb() < MemoryLimitKb, qPrintable(describe(*sim.child)));
    }

    void simulatorTakesPasswordFromFileOrEnvironment_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("file") << "file";
        QTest::newRow("environment") << "environment";
        QTest::newRow("argument") << "argument";
    }
    void simulatorTakesPasswordFromFileOrEnvironment()
    {
        QFETCH(QString, source);
        QTemporaryDir modemDir, secrets;
        QStringList arguments;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (source == QLatin1String("file")) {
            const QString file = secrets.filePath(QStringLiteral("password"));
            // The file ends with CR LF here and with a bare line feed in
            // simulatorBoundsCommandsDuringUpload. In both the login uses the bare password, so
            // neither line ending may become part of it.
            QVERIFY(writeFile(file, password.toUtf8() + "\r\n"));
            arguments << "--password-file" << file;
        } else if (source == QLatin1String("environment")) {
            env.insert(QStringLiteral("ULMARE_SIM_PASSWORD"), password);
        } else {
            arguments << "--password" << password;
        }
        SimProcess sim = startSimulator(arguments + QStringList{modemDir.path()}, env);
        QVERIFY2(sim.ftpPort, qPrintable(describe(*sim.child)));
        // /proc shows a process's arguments to other users as well. The password must be absent
        // from them when it came by file or environment; the argument row expects it there, which
        // proves that the search can find it.
        const QByteArray commandLine = readFile(QStringLiteral("/proc/%1/cmdline").arg(sim.child->pid()));
        QCOMPARE(commandLine.contains(password.toUtf8()), source == QLatin1String("argument"));
        // The wrong password comes first and must get 530, so the 230 for the right one shows a
        // real comparison and not a server that lets everyone in. Each attempt has its own
        // connection.
        for (const QByteArray &tried : {QByteArray("wrong"), password.toUtf8()}) {
            FtpControl control;
            QVERIFY(control.open(sim.ftpPort));
            QVERIFY(control.reply().startsWith("220"));
            QVERIFY(control.command("USER adsl").startsWith("331"));
            QCOMPARE(control.command("PASS " + tried).left(3), tried == "wrong" ? QByteArray("530") : QByteArray("230"));
        }
    }

    void simulatorRefusesUnusablePasswordFile()
    {
        QTemporaryDir modemDir, secrets;
        // A line end with nothing before it: the file exists, but the password in it is empty. The
        // second case names a file that was never made. Both must end with code 2 and an error
        // that names the option.
        const QString empty = secrets.filePath(QStringLiteral("empty"));
        QVERIFY(writeFile(empty, "\n"));
        for (const QStringList &arguments : {QStringList{"--password-file", empty},
                                             QStringList{"--password-file", secrets.filePath(QStringLiteral("none"))}}) {
            // No port line is expected here, so the ports in the result are not looked at; only
            // the ended process matters.
            SimProcess sim = startSimulator(arguments + QStringList{modemDir.path()});
            QVERIFY(sim.child->wait(10000));
            QCOMPARE(sim.child->exitCode(), 2);
            QVERIFY2(sim.child->standardError().contains("--password-file"), sim.child->standardError().constData());
        }
    }

    // A modem that never answers ends the run at the time limit, the way
    // closing the window ends it, with an outcome of its own.
    void timeLimitEndsRunOnSilentModem_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("json");
        QTest::newRow("no greeting") << "silent" << false;
        QTest::newRow("no greeting, json") << "silent" << true;
        QTest::newRow("data connection never comes") << "withheld" << false;
    }
    void timeLimitEndsRunOnSilentModem()
    {
        QFETCH(QString, peer);
        QFETCH(bool, json);
        QVERIFY(addFirmware());
        // Both peers exist in every row, and the port chosen below decides which one the program
        // meets.
        SilentPeer silent;
        ScriptedFtpServer scripted;
        // The answers are used in order: for USER, PASS, TYPE and PORT, and then the withheld 150
        // for STOR. The run thus hangs at the latest point, waiting for a data connection after a
        // complete login.
        scripted.answer("331 Password required\r\n");
        scripted.answer("230 Logged in\r\n");
        scripted.answer("200 Type set to I\r\n");
        scripted.answer("200 PORT ok\r\n");
        scripted.addStep(FtpScriptStep::withhold("150 Opening data connection\r\n"));
        const quint16 port = peer == QLatin1String("silent") ? silent.port() : scripted.port();
        QStringList args{"--host", "127.0.0.1", "--ftp-port", QString::number(port), "--timeout", "1",
                         "--firmware", "patch", "--config", "keep"};
        if (json)
            args << "--json";
        MeasuredChild child(cli(args, cliEnvironment()));
        QVERIFY(child.start());
        // Far above the limit of 1 second given to the program, so only a run that ignores the
        // limit gets here, and a slow machine does not.
        QVERIFY2(child.wait(30000), "the time limit did not end the run");
        QVERIFY2(child.exitCode() == 6, qPrintable(describe(child)));
        const QStringList out = lines(child.standardOutput());
        QVERIFY(!out.isEmpty());
        if (json) {
            // Text that is no JSON gives an empty object, so the comparisons below fail with a
            // readable message and need no parse check of their own.
            const QJsonObject result = QJsonDocument::fromJson(out.last().toUtf8()).object();
            QCOMPARE(result.value("event").toString(), QStringLiteral("result"));
            QCOMPARE(result.value("outcome").toString(), QStringLiteral("timed-out"));
            QCOMPARE(result.value("exitCode").toInt(), 6);
        } else {
            QCOMPARE(out.last(), QStringLiteral("result: timed-out (exit 6): no end within the time limit of 1 s"));
            QVERIFY2(!out.join('\n').contains(QStringLiteral("Error:")), qPrintable(describe(child)));
        }
        // value(4) is the fifth command, after USER, PASS, TYPE and PORT. If fewer arrived it
        // gives an empty array, where an index would assert.
        if (peer == QLatin1String("withheld"))
            QCOMPARE(scripted.commands().value(4).left(5), QByteArray("STOR "));
    }

    // In a bench the limit is each modem's own: the others finish as usual.
    void timeLimitIsPerModemInBench()
    {
        QVERIFY(addFirmware());
        std::unique_ptr<SimulatedModem> modem;
        std::unique_ptr<SilentPeer> silent;
        for (int attempt = 0; attempt < 5 && !(modem && silent && silent->isListening()); ++attempt) {
            modem = startModem(QStringLiteral("127.0.0.3"));
            if (modem)
                silent = std::make_unique<SilentPeer>(QHostAddress(QStringLiteral("127.0.0.2")), modem->sim->ftpPort());
        }
        // A modem that is set after the last attempt had its silent peer made in the same pass, so
        // the pointer behind && is set whenever it is reached.
        QVERIFY(modem && silent->isListening());
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), "127.0.0.2\n127.0.0.3\n"));
        MeasuredChild child(cli({"--hosts", "hosts.txt", "--timeout", "2", "--ftp-port", QString::number(modem->sim->ftpPort()),
                                 "--telnet-port", QString::number(modem->sim->telnetPort()), "--firmware", "patch", "--config", "keep"},
                                cliEnvironment()));
        QVERIFY(child.start());
        QVERIFY2(child.wait(60000), "the time limit did not end the bench");
        // One modem timed out and one succeeded: the exit code of the bench is that of the
        // timeout, while the lines below give each modem its own outcome.
        QVERIFY2(child.exitCode() == 6, qPrintable(describe(child)));
        const QStringList out = lines(child.standardOutput());
        QVERIFY2(out.contains(QStringLiteral("  127.0.0.2: timed-out (exit 6): no end within the time limit of 2 s")),
                 qPrintable(describe(child)));
        // The success line goes on to name the file sent.
        QVERIFY2(std::any_of(out.begin(), out.end(), [](const QString &line) {
                     return line.startsWith(QStringLiteral("  127.0.0.3: success (exit 0): Upgrade Firmware Successfully File sent: "));
                 }),
                 qPrintable(describe(child)));
        // The limit ended a run that had really connected, and the program did not go back to that
        // modem afterwards.
        QCOMPARE(silent->connections(), 1);
    }

    void timeLimitOptionIsChecked_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("negative") << "-1" << 2;
        QTest::newRow("not a number") << "soon" << 2;
        QTest::newRow("fraction") << "1.5" << 2;
        // Zero switches the limit off and is no usage error: the run starts and fails at the
        // closed port with code 4, while the rows above stop at the arguments with code 2.
        QTest::newRow("none") << "0" << 4;
    }
    void timeLimitOptionIsChecked()
    {
        QFETCH(QString, value);
        QFETCH(int, exitCode);
        QVERIFY(addFirmware());
        MeasuredChild child(cli({"--host", "127.0.0.1", "--ftp-port", QString::number(closedPort()), "--timeout", value,
                                 "--firmware", "patch", "--config", "keep"},
                                cliEnvironment()));
        QVERIFY(child.start());
        QVERIFY(child.wait(30000));
        QVERIFY2(child.exitCode() == exitCode, qPrintable(describe(child)));
        // The whole error output is compared, so the message must name the value and nothing else
        // may be printed with it. Code 4 has no fixed text to compare.
        if (exitCode == 2)
            QCOMPARE(QString::fromUtf8(child.standardError()),
                     QStringLiteral("ulmare-cli: invalid value for --timeout (whole seconds, 0 for none): %1\n").arg(value));
    }

    // What a terminal would act on never reaches it from a peer's text or the
    // user's input; --json keeps the text as it was, escaped.
    void humanOutputCarriesNoControlCharacters_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("lines") << false;
        QTest::newRow("json") << true;
    }
    void humanOutputCarriesNoControlCharacters()
    {
        QFETCH(bool, json);
        QVERIFY(addFirmware());
        // Holds a title sequence ended by a bell, hidden text, a tab, the one-byte form of the
        // escape introducer (0x9b) and a delete character. The literal is split after \x9b because
        // a hex escape takes every hex digit that follows, and "31" would have been read as part
        // of it.
        const QByteArray refusal = "530 \x1b]2;owned\x07Login \x1b[8mrefused\x1b[0m\tnow \x9b" "31m\x7f!";
        ScriptedFtpServer server;
        server.answer("331 Password required\r\n");
        server.answer(refusal + "\r\n");
        QStringList args{"--host", "127.0.0.1", "--ftp-port", QString::number(server.port()),
                         "--firmware", "patch", "--config", "keep"};
        if (json)
            args << "--json";
        MeasuredChild child(cli(args, cliEnvironment()));
        QVERIFY(child.start());
        QVERIFY(child.wait(30000));
        QVERIFY2(child.exitCode() == 4, qPrintable(describe(child)));
        const QString out = QString::fromUtf8(child.standardOutput());
        if (json) {
            const QJsonObject result = QJsonDocument::fromJson(lines(child.standardOutput()).last().toUtf8()).object();
            // Parsing undoes the escapes, so this compares the message with the server's reply,
            // line end included. Latin-1 turns each byte into the character of the same number:
            // 0x9b becomes U+009B instead of being lost as invalid UTF-8.
            QCOMPARE(result.value("message").toString(), QString::fromLatin1(refusal + "\r\n"));
        } else {
            QCOMPARE(controlCharactersIn(out, true), QString());
            // The words are still there to read.
            QVERIFY2(out.contains(QStringLiteral("Login ")) && out.contains(QStringLiteral("refused")), qPrintable(out));
        }
        // The error stream is read by a person in both modes, so --json makes no exception for it.
        QCOMPARE(controlCharactersIn(QString::fromUtf8(child.standardError()), true), QString());
    }

    void usageErrorsCarryNoControlCharacters()
    {
        // Clears the screen and sets a title, then ends in a plain word. The check for "modem"
        // below shows that the message does quote the target; without it, an error that left the
        // text out would pass for one that filtered it.
        const QString hostile = QStringLiteral("\x1b[2J\x1b]0;x\x07modem");
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), hostile.toUtf8() + "\n"));
        for (const QStringList &target : {QStringList{"--host", hostile}, QStringList{"--hosts", "hosts.txt"}}) {
            MeasuredChild child(cli(target + QStringList{"--firmware", "patch", "--config", "keep"}, cliEnvironment()));
            QVERIFY(child.start());
            QVERIFY(child.wait(30000));
            QCOMPARE(child.exitCode(), 2);
            const QString errors = QString::fromUtf8(child.standardError());
            QVERIFY2(errors.contains(QStringLiteral("modem")), qPrintable(errors));
            QCOMPARE(controlCharactersIn(errors, true), QString());
        }
    }

    // The ARP tool starts without the password in its environment.
    void arpFlushToolGetsNoSecrets()
    {
        QVERIFY(addFirmware());
        QTemporaryDir bin;
        // This name appears only when the record is complete: the script writes to a .tmp name and
        // renames it at the end. The wait for the file below can therefore read it as soon as it
        // exists.
        const QString dump = bin.filePath(QStringLiteral("environment"));
        // Stands in for the system's tool: records how it was started.
        QVERIFY(writeFile(bin.filePath(QStringLiteral("ip")),
                  QStringLiteral("#!/bin/sh\n{ echo \"args: $*\"; /usr/bin/env; } > '%1.tmp'\n/bin/mv '%1.tmp' '%1'\n")
                      .arg(dump).toUtf8(),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcessEnvironment env = cliEnvironment();
        // Put in front, so a search through PATH finds this ip before the system's. The script
        // calls env and mv by full path and does not depend on the changed variable.
        env.insert(QStringLiteral("PATH"), bin.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        // A second variable with the prefix, so that the check below covers everything named
        // ULMARE_ and not just the password variable.
        env.insert(QStringLiteral("ULMARE_EXTRA_NOTE"), QStringLiteral("not for children"));
        MeasuredChild child(cli({"--host", "127.0.0.1", "--ftp-port", QString::number(closedPort()),
                                 "--firmware", "patch", "--config", "keep"}, env));
        QVERIFY(child.start());
        QVERIFY(child.wait(30000));
        QVERIFY2(child.exitCode() == 4, qPrintable(describe(child)));
        // The tool runs detached: it may finish after the program.
        QVERIFY(child.waitFor([&] { return QFileInfo::exists(dump); }, 10000));
        const QByteArray seen = readFile(dump);
        QVERIFY2(seen.startsWith("args: neigh flush all\n"), seen.constData());
        QVERIFY2(!seen.contains("ULMARE_"), seen.constData());
        // Looks for the value itself, since the password could also arrive under another name or
        // among the arguments, where the search for the prefix would miss it.
        QVERIFY2(!seen.contains(password.toUtf8()), seen.constData());
    }

    // On a terminal the typed password does not show, and the terminal is left
    // as it was found, also when the program is interrupted at the prompt.
    void passwordFromTerminalIsNotEchoed_data()
    {
        QTest::addColumn<bool>("interrupted");
        QTest::newRow("typed") << false;
        QTest::newRow("interrupted at the prompt") << true;
    }
    void passwordFromTerminalIsNotEchoed()
    {
        QFETCH(bool, interrupted);
        QVERIFY(addFirmware());
        std::unique_ptr<SimulatedModem> modem = startModem();
        QVERIFY(modem);
        // A pseudo-terminal: the test holds the master side, where it types and sees the screen,
        // and the child gets the other side. O_NOCTTY keeps it from becoming the controlling
        // terminal of the test.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        // QVERIFY leaves the function when it fails, so the descriptors are closed by guards and
        // not at the end.
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        // Both calls must come before the other side is opened; until unlockpt() has run, that
        // open fails.
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        // The test keeps its own descriptor on this side, so the settings can still be read after
        // the child has gone, and reading the master does not fail for want of an open terminal.
        const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0);
        const auto closeTerminal = qScopeGuard([terminal] { ::close(terminal); });
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

        QProcessEnvironment env = cliEnvironment();
        // With the variable gone, the password can only come from the prompt.
        env.remove(QStringLiteral("ULMARE_PASSWORD"));
        MeasuredChild::Options o = cli({"--host", "127.0.0.1", "--ftp-port", QString::number(modem->sim->ftpPort()),
                                        "--telnet-port", QString::number(modem->sim->telnetPort()), "--password-stdin",
                                        "--firmware", "patch", "--config", "keep"}, env);
        // Standard input and the error stream are the terminal, and the prompt is looked for
        // there. Standard output is still captured, so describe() can show it.
        o.stdinFd = terminal;
        o.stderrFd = terminal;
        MeasuredChild child(o);
        QByteArray screen;
        // Relies on the master being non-blocking: read() fails at once when nothing is waiting,
        // which ends the loop. On a blocking descriptor the test would hang here.
        const auto drain = [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(master, buffer, sizeof buffer)) > 0)
                screen.append(buffer, n);
        };
        QVERIFY(child.start());
        // Typing must wait for the prompt, because whatever reaches a terminal while echo is still
        // on appears on it.
        QVERIFY2(child.waitFor([&] { drain(); return screen.contains("Password: "); }, 10000),
                 qPrintable(QString::fromUtf8(screen) + describe(child)));
        if (interrupted) {
            ::kill(child.pid(), SIGINT);
            QVERIFY(child.wait(10000));
            QCOMPARE(child.exitCode(), -1); // ended by the signal, as without the prompt
        } else {
            // Typed as on a keyboard: the line ends with a carriage return.
            const QByteArray typed = password.toUtf8() + '\r';
            QCOMPARE(::write(master, typed.constData(), size_t(typed.size())), ssize_t(typed.size()));
            // Draining inside the wait also keeps the terminal's buffer from filling up, which
            // would block the child in a write. The extra drain() after it fetches what came
            // between the last look and the exit.
            QVERIFY(child.waitFor([&] { drain(); return !child.running(); }, 30000));
            drain();
            QVERIFY2(child.exitCode() == 0, qPrintable(QString::fromUtf8(screen) + describe(child)));
        }
        // This matters for the typed row. In the interrupted row nothing was typed, and the state
        // of the terminal below is what counts.
        QVERIFY2(!screen.contains(password.toUtf8()), screen.constData());
        termios settings{};
        QVERIFY(::tcgetattr(terminal, &settings) == 0);
        QVERIFY2(settings.c_lflag & ECHO, "echo left off");
    }

    // A bench names one modem once, however it is written; every problem of a
    // hosts file is reported before the usage error.
    void benchHostsFileProblemsAreAllReported()
    {
        std::unique_ptr<SimulatedModem> modem = startModem();
        QVERIFY(modem);
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")),
                  "127.0.0.1\n# the same modem, written otherwise\n127.1\nno-such-modem.invalid\n"
                  "2130706433   # as a number\nalso-missing.invalid\n"));
        QVERIFY(addFirmware());
        MeasuredChild child(cli({"--hosts", "hosts.txt", "--ftp-port", QString::number(modem->sim->ftpPort()),
                                 "--telnet-port", QString::number(modem->sim->telnetPort()), "--firmware", "patch", "--config", "keep"},
                                cliEnvironment()));
        QVERIFY(child.start());
        QVERIFY(child.wait(60000));
        QVERIFY2(child.exitCode() == 2, qPrintable(describe(child)));
        QCOMPARE(lines(child.standardError()), (QStringList{
            "ulmare-cli: hosts file hosts.txt, line 3: 127.1 is the modem of line 1 (127.0.0.1)",
            "ulmare-cli: hosts file hosts.txt, line 4: cannot resolve no-such-modem.invalid to an IPv4 address",
            "ulmare-cli: hosts file hosts.txt, line 5: 2130706433 is the modem of line 1 (127.0.0.1)",
            "ulmare-cli: hosts file hosts.txt, line 6: cannot resolve also-missing.invalid to an IPv4 address"}));
        QCOMPARE(child.standardOutput(), QByteArray());
        // A real modem listens at the one good address, so zero connections show that the bench
        // was refused as a whole before any modem was touched.
        QCOMPARE(modem->sim->ftpConnectionCount() + modem->sim->consoleConnectionCount(), 0);
    }

    // Standard input and a hosts file are read a bounded line at a time: a file
    // given by mistake is refused with a short usage error, never sent or echoed.
    void unboundedInputIsRefused_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("hugeMiB"); // then this much with no line end, as large as the memory limit
        QTest::addColumn<QString>("message");
        QTest::newRow("password without a line end") << "password" << QByteArray() << 64
            << "--password-stdin: the password line is longer than 4096 bytes";
        // The length is given because the text holds a zero byte: without it the array would end
        // after "TE" and be valid UTF-8.
        QTest::newRow("password from a binary file") << "password" << QByteArray("TE\x00\x01\x02\xff\xfe image\n", 15) << 0
            << "--password-stdin: the password is not valid UTF-8";
        QTest::newRow("password with a control character") << "password" << QByteArray("pass\x1b[2Jword\n") << 0
            << "--password-stdin: the password holds a control character";
        QTest::newRow("hosts file with a huge line") << "hosts" << QByteArray("127.0.0.1") << 64
            << "hosts file hosts.txt, line 1: longer than 4096 bytes";
        // 10001 lines of two bytes are 20002 bytes, far below 1048576, so it is the number of
        // lines that is refused here. Comment lines count towards it.
        QTest::newRow("hosts file with too many lines") << "hosts" << QByteArray("#\n").repeated(10001) << 0
            << "hosts file hosts.txt: longer than 10000 lines or 1048576 bytes";
        // 2000 characters pass the limit of 4096 bytes, so the line is refused for what it says.
        // The message quotes the first 60 characters and then "...", which keeps the error short.
        QTest::newRow("hosts file with a long bad line") << "hosts" << QByteArray("a_").repeated(1000) + "\n" << 0
            << "hosts file hosts.txt, line 1: not an IPv4 address or host name: " + QString(QStringLiteral("a_")).repeated(30) + "...";
    }
    void unboundedInputIsRefused()
    {
        QFETCH(QString, what);
        QFETCH(QByteArray, input);
        QFETCH(int, hugeMiB);
        QFETCH(QString, message);
        QVERIFY(addFirmware());
        const QString inputPath = pc.filePath(what == QLatin1String("hosts") ? QStringLiteral("hosts.txt") : QStringLiteral("input.bin"));
        {
            // Written a piece at a time: the child forked from this process
            // must not start out with the huge line in its memory.
            QFile file(inputPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(input) == input.size());
            const QByteArray piece(1024 * 1024, 'p');
            for (int i = 0; i < hugeMiB; ++i)
                QVERIFY(file.write(piece) == piece.size());
        }
        QStringList arguments{"--ftp-port", QString::number(closedPort()), "--telnet-port", QString::number(closedPort()),
                              "--firmware", "patch", "--config", "keep"};
        MeasuredChild::Options options;
        int fd = -1;
        if (what == QLatin1String("hosts")) {
            options = cli(arguments << "--hosts" << "hosts.txt", cliEnvironment());
        } else {
            // The file becomes the child's standard input. The test closes its own descriptor
            // after the start, since the child has one of its own by then.
            fd = ::open(QFile::encodeName(inputPath).constData(), O_RDONLY);
            QVERIFY(fd >= 0);
            options = cli(arguments << "--host" << "127.0.0.1" << "--password-stdin", cliEnvironment());
            options.stdinFd = fd;
        }
        MeasuredChild child(options);
        QVERIFY(child.start());
        if (fd >= 0)
            ::close(fd);
        QVERIFY(child.wait(60000));
        qInfo("peak memory %ld KiB", child.peakRssKb());
        QVERIFY2(child.exitCode() == 2, qPrintable(describe(child)));
        // Comparing the whole error output also proves that no more of the input is repeated than
        // the message shows.
        QCOMPARE(QString::fromUtf8(child.standardError()), QStringLiteral("ulmare-cli: %1\n").arg(message));
        if (MemoryIsMeasured)
            QVERIFY2(child.peakRssKb() < MemoryLimitKb, qPrintable(QString::number(child.peakRssKb())));
    }

    // A hosts file from a pipe has no size: it is read until its end all the same.
    void hostsFileFromPipe()
    {
        QVERIFY(addFirmware());
        int ends[2];
        QVERIFY(::pipe(ends) == 0);
        const QByteArray hosts("# the bench\n127.0.0.1\n");
        // Written before the child exists: these few bytes fit into the pipe's buffer, so the
        // write does not block. The writing end is closed before the start, because a reader sees
        // the end of a pipe only when no writer is left.
        QCOMPARE(::write(ends[1], hosts.constData(), size_t(hosts.size())), ssize_t(hosts.size()));
        ::close(ends[1]);
        MeasuredChild::Options options = cli({"--hosts", "/dev/stdin", "--ftp-port", QString::number(closedPort()),
                                              "--telnet-port", QString::number(closedPort()),
                                              "--firmware", "patch", "--config", "keep"}, cliEnvironment());
        options.stdinFd = ends[0];
        MeasuredChild child(options);
        QVERIFY(child.start());
        ::close(ends[0]);
        QVERIFY(child.wait(60000));
        // Nothing listens on either port, so the run cannot succeed. What counts is that the file
        // was not refused as a usage error and that the output has a line for the host read from
        // it.
        QVERIFY2(child.exitCode() != 2, qPrintable(describe(child)));
        QVERIFY2(QString::fromUtf8(child.standardOutput()).contains(QStringLiteral("127.0.0.1: ")), qPrintable(describe(child)));
    }

    void benchFileStaysInModemFolder_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("exitCode");
        // Code 2 means the name was refused, code 3 that it was accepted and the file was then not
        // found. The second row goes down once and up three times, so it ends two levels above the
        // folder.
        QTest::newRow("backup to the parent") << "backup" << "../saved.bin" << 2;
        QTest::newRow("restore from two up") << "restore" << "sub/../../../etc/x.bin" << 2;
        QTest::newRow("parent itself") << "restore" << ".." << 2;
        // The steps cancel out and leave gone.bin inside the folder, so ".." in a path is not
        // refused by itself. The next row does the same for a plain name that merely begins with
        // two dots.
        QTest::newRow("down and up again") << "restore" << "sub/../gone.bin" << 3;
        QTest::newRow("name starting with dots") << "restore" << "..gone.bin" << 3;
    }
    void benchFileStaysInModemFolder()
    {
        QFETCH(QString, config);
        QFETCH(QString, file);
        QFETCH(int, exitCode);
        QVERIFY(writeFile(pc.filePath(QStringLiteral("hosts.txt")), "127.0.0.1\n"));
        MeasuredChild child(cli({"--hosts", "hosts.txt", "--ftp-port", QString::number(closedPort()),
                                 "--firmware", "no", "--config", config, file}, cliEnvironment()));
        QVERIFY(child.start());
        QVERIFY(child.wait(30000));
        QVERIFY2(child.exitCode() == exitCode, qPrintable(describe(child)));
        if (exitCode == 2)
            QCOMPARE(QString::fromUtf8(child.standardError()),
                     QStringLiteral("ulmare-cli: with --hosts a relative FILE must stay inside each modem's folder: %1\n").arg(file));
    }

    // Firmware that is no regular, non-empty file is refused before the
    // connection, and a FIFO cannot hold the run in open().
    void unusableFirmwareFileIsRefusedBeforeSending_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("operation");
        const QStringList patch{"--firmware", "patch", "--config", "keep"};
        const QStringList restore{"--firmware", "no", "--config", "restore", "saved.bin"};
        QTest::newRow("empty patch") << "empty" << "TEPatch.bin" << patch;
        QTest::newRow("fifo patch") << "fifo" << "TEPatch.bin" << patch;
        QTest::newRow("patch linked to /dev/zero") << "zero" << "TEPatch.bin" << patch;
        QTest::newRow("empty configuration") << "empty" << "saved.bin" << restore;
        QTest::newRow("fifo configuration") << "fifo" << "saved.bin" << restore;
    }
    void unusableFirmwareFileIsRefusedBeforeSending()
    {
        QFETCH(QString, kind);
        QFETCH(QString, file);
        QFETCH(QStringList, operation);
        // mkfifo() and symlink() take the name as bytes. Despite the variable's name, this is
        // saved.bin in the configuration rows.
        const QByteArray patch = QFile::encodeName(pc.filePath(file));
        if (kind == QLatin1String("empty"))
            QVERIFY(writeFile(pc.filePath(file), QByteArray()));
        else if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(patch.constData(), 0600) == 0);
        else
            QVERIFY(::symlink("/dev/zero", patch.constData()) == 0);
        // The server is ready to take a login, so a run that connected too early would leave
        // commands behind. This gives the check for an empty command list its meaning.
        ScriptedFtpServer scripted;
        scripted.answer("331 Password required\r\n");
        scripted.answer("230 Logged in\r\n");
        scripted.answer("200 Type set to I\r\n");
        MeasuredChild child(cli(QStringList{"--host", "127.0.0.1", "--ftp-port", QString::number(scripted.port()), "--timeout", "5"}
                                    + operation, cliEnvironment()));
        QVERIFY(child.start());
        QVERIFY2(child.wait(30000), "the run did not end");
        // The same code as for a file that is missing in benchFileStaysInModemFolder: the problem
        // lies with the local file, not with the modem.
        QVERIFY2(child.exitCode() == 3, qPrintable(describe(child)));
        QVERIFY2(scripted.commands().isEmpty(), "the server was reached");
    }

    // A backup holds the modem's passwords: owner-only, and never written
    // through a link in a folder where anyone may plant one.
    void backupIsPrivateAndNeverFollowsPlantedLink_data()
    {
        QTest::addColumn<bool>("planted");
        QTest::newRow("new file") << false;
        QTest::newRow("link in a sticky shared folder") << true;
    }
    void backupIsPrivateAndNeverFollowsPlantedLink()
    {
        QFETCH(bool, planted);
        std::unique_ptr<SimulatedModem> modem = startModem();
        QVERIFY(modem);
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        // Anyone may create files here, but the sticky bit lets only the owner remove them, as in
        // /tmp.
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        const QString victim = pc.filePath(QStringLiteral("victim.bin"));
        // The link leads to a file that exists and has known contents, so a backup written through
        // it would show as a change in the comparison below.
        QVERIFY(writeFile(victim, "kept"));
        const QString target = shared.filePath(QStringLiteral("backup.bin"));
        if (planted)
            QVERIFY(QFile::link(victim, target));
        MeasuredChild child(cli({"--host", "127.0.0.1", "--ftp-port", QString::number(modem->sim->ftpPort()),
                                 "--telnet-port", QString::number(modem->sim->telnetPort()),
                                 "--firmware", "no", "--config", "backup", target}, cliEnvironment()));
        QVERIFY(child.start());
        QVERIFY(child.wait(30000));
        if (planted) {
            // A refusal has to say why: the message may come on either stream but must mention the
            // symbolic link.
            QVERIFY2(child.exitCode() != 0, qPrintable(describe(child)));
            QVERIFY2(QString::fromUtf8(child.standardOutput() + child.standardError()).contains(QStringLiteral("symbolic link")),
                     qPrintable(describe(child)));
            QFile kept(victim);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("kept"));
        } else {
            QVERIFY2(child.exitCode() == 0, qPrintable(describe(child)));
            struct stat st {};
            QVERIFY(::stat(QFile::encodeName(target).constData(), &st) == 0);
            // The mask drops the bits for the file type. A file created in the ordinary way with
            // the common umask of 022 would have 0644 and fail here.
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }
    }

    // Names that are not UTF-8 come back as the same bytes; UTF-8 stays text.
    void nativeNameRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9-\xf0\x9f\x93\xa6.bin") << true;
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.bin") << false;
        QTest::newRow("truncated sequence at the end") << QByteArray("a\xe2\x82") << false;
        // These two bytes would spell "/" in a longer form than UTF-8 allows. Of the rows below,
        // the first encodes U+D800, half of a surrogate pair, and the other 0x110000, one past the
        // last code point.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false;
        QTest::newRow("past Unicode") << QByteArray("\xf4\x90\x80\x80") << false;
    }
    void nativeNameRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const QString name = pathFromNative(bytes);
        // The trip back must give every byte again; the two checks after it say what the name
        // looks like in between.
        QCOMPARE(nativePath(name), bytes);
        QCOMPARE(name == QString::fromUtf8(bytes), utf8);
        QVERIFY(!name.contains(QChar::ReplacementCharacter));
    }

    // A file name is the bytes the user gave: a name that is not UTF-8 must not
    // turn into another file (Qt would make U+FFFD of the bad byte).
    void fileNameNotUtf8IsKept_data()
    {
        // A shell makes the odd bytes with printf, because the arguments pass through QString,
        // which has no place for a raw byte 0xff. exec replaces the shell, so the process being
        // watched is the program itself.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("localFile"); // under the current folder
        QTest::addColumn<QString>("modemFile");    // what the modem holds afterwards
        QTest::newRow("backup to it") << R"sh(exec "$0" "$@" --firmware no --config backup "$(printf 'non\377utf8.bin')")sh"
                                      << QByteArray("non\xffutf8.bin") << "TEcfg.bin";
        QTest::newRow("restore from it") << R"sh(exec "$0" "$@" --firmware no --config restore "$(printf 'rest\377.bin')" --unknown-config)sh"
                                         << QByteArray("rest\xff.bin") << "TEcfg.bin";
        QTest::newRow("patch from a folder so named") << R"sh(cd "$(printf 'fw\376')" && exec "$0" "$@" --firmware patch --config keep)sh"
                                                      << QByteArray("fw\xfe/TEPatch.bin") << "TEPatch.bin";
    }
    void fileNameNotUtf8IsKept()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, localFile);
        QFETCH(QString, modemFile);
        std::unique_ptr<SimulatedModem> modem = startModem();
        QVERIFY(modem);
        const QByteArray root = QFile::encodeName(pc.path()) + '/';
        const QByteArray local = root + localFile;
        // Backup is the one row that writes the local file. The others need it made beforehand and
        // are checked on the modem's side.
        const bool sending = !script.contains(QLatin1String("backup"));
        QByteArray sent = "configuration of another modem\n";
        // Only the patch row has a folder in its name. The program looks for TEPatch.bin in the
        // current folder, so it is the folder that carries the bad byte, and the contents are the
        // simulator's sample for that file.
        if (localFile.contains('/')) {
            QVERIFY(::mkdir((root + localFile.left(localFile.indexOf('/'))).constData(), 0700) == 0);
            sent = ModemSimulator::sampleFile(modemFile);
        }
        // Qt cannot name these files, so the test removes them itself.
        const auto removeRaw = qScopeGuard([&] {
            ::unlink(local.constData());
            // rmdir() removes only an empty folder, so the file had to go first.
            if (localFile.contains('/'))
                ::rmdir((root + localFile.left(localFile.indexOf('/'))).constData());
        });
        if (sending) {
            // O_EXCL makes a file left over from an earlier row an error here instead of something
            // to be overwritten.
            const int fd = ::open(local.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, sent.constData(), sent.size()), ssize_t(sent.size()));
            ::close(fd);
        }
        // The argument after the script becomes $0, here the program's path, and the rest becomes
        // "$@".
        MeasuredChild::Options o = cli({"-c", script, Cli, "--host", "127.0.0.1", "--ftp-port", QString::number(modem->sim->ftpPort()),
                                        "--telnet-port", QString::number(modem->sim->telnetPort())}, cliEnvironment());
        o.program = QStringLiteral("/bin/sh");
        MeasuredChild child(o);
        QVERIFY(child.start());
        QVERIFY(child.wait(60000));
        QVERIFY2(child.exitCode() == 0, qPrintable(describe(child)));
        if (sending) {
            QCOMPARE(modem->sim->fileContents(modemFile), sent);
            return;
        }
        const int fd = ::open(local.constData(), O_RDONLY);
        QVERIFY2(fd >= 0, "the backup is not under the name given");
        QFile saved;
        // AutoCloseHandle hands the descriptor over to the QFile, which closes it at the end of
        // the function.
        QVERIFY(saved.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
        QCOMPARE(saved.readAll(), modem->sim->fileContents(modemFile));
        // Decoding the name turns the bad byte into U+FFFD, which is the name a lossy conversion
        // would have written to.
        QVERIFY2(!QFileInfo::exists(pc.filePath(QString::fromUtf8(localFile))), "a file under the replaced name was written");
    }

    // Login texts that are not UTF-8 would silently change; they are refused.
    void loginTextNotUtf8IsRefused_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("error");
        QTest::newRow("--user") << R"sh(exec "$0" --user "$(printf 'ad\377m')" "$@")sh" << "--user: the user name is not valid UTF-8";
        // The assignment holds for this one command and replaces any password already in the
        // environment.
        QTest::newRow("ULMARE_PASSWORD") << R"sh(ULMARE_PASSWORD="$(printf 'pw\377')" exec "$0" "$@")sh"
                                         << "ULMARE_PASSWORD is not valid UTF-8";
        // A pipeline ends with the status of its last command, so the exit code checked below is
        // the program's own even without exec.
        QTest::newRow("--password-stdin") << R"sh(printf 'pw\377\n' | "$0" --password-stdin "$@")sh"
                                          << "--password-stdin: the password is not valid UTF-8";
    }
    void loginTextNotUtf8IsRefused()
    {
        QFETCH(QString, script);
        QFETCH(QString, error);
        QVERIFY(addFirmware());
        MeasuredChild::Options o = cli({"-c", script, Cli, "--host", "127.0.0.1", "--ftp-port", QString::number(closedPort()),
                                        "--firmware", "patch", "--config", "keep"}, cliEnvironment());
        o.program = QStringLiteral("/bin/sh");
        MeasuredChild child(o);
        QVERIFY(child.start());
        QVERIFY(child.wait(30000));
        QVERIFY2(child.exitCode() == 2, qPrintable(describe(child)));
        // The message names where the text came from but does not repeat it, so a password is not
        // printed.
        QCOMPARE(QString::fromUtf8(child.standardError()), QStringLiteral("ulmare-cli: %1\n").arg(error));
    }
};

// Gives the tests a QCoreApplication for sockets and timers and needs no display. The moc output
// is included below because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(HostileTest)
#include "tst_hostile.moc"
