// The simulator's own behaviour that the flows' tests would not notice if it broke:
// its reboot timing, its loopback-only bind, and one quick pass over each channel.

#include "ftp/connection_end.h"
#include "sim/modem_simulator.h"
#include "test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {
// Given to the simulator by settings() and sent by the login helpers, so both sides agree on it.
// Tests also search received text, records and logs for it, so it must be text that no message
// would contain by itself.
const QByteArray Password = "pw-for-tests";
// Has to differ from the factory configuration: after a reboot, the contents of TEcfg.bin tell
// whether the user's file was kept or replaced.
const QByteArray OwnConfig = "configuration written by the user";

// Runs the event loop in slices of 5 ms until the condition holds. The condition is tested before
// the first slice, so one that is already true costs no time. False means the time ran out; a
// caller that ignores the result has to look at the state it waited for.
bool waitFor(const std::function<bool()> &ready, int ms = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// A client socket that keeps everything received, read through the event loop
// (the simulator runs on the same thread, so blocking reads would starve it).
struct Peer {
    QTcpSocket socket;
    QByteArray received;

    // The lambda holds this Peer's address, so a Peer must stay where it was made; the login
    // helpers therefore hand it out through a unique_ptr.
    Peer() { QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); }); }

    bool connectTo(const QHostAddress &address, quint16 port)
    {
        socket.connectToHost(address, port);
        // connectToHost() returns before the attempt is decided. A fresh socket reports
        // UnknownSocketError, so any other error means the attempt has failed, and a refusal ends
        // the wait at once instead of after five seconds.
        waitFor([this] {
            return socket.state() == QAbstractSocket::ConnectedState
                || socket.error() != QAbstractSocket::UnknownSocketError;
        });
        return socket.state() == QAbstractSocket::ConnectedState;
    }

    // Searches everything received and not yet taken off, and removes nothing. Text that came
    // earlier matches at once, so this cannot tell a second occurrence from the first.
    bool waitForText(const QByteArray &text) { return waitFor([&] { return received.contains(text); }); }

    // Next FTP reply line, taken off the buffer.
    QByteArray reply()
    {
        // On a timeout the result is empty, which fails the callers' startsWith() checks on the
        // reply code.
        if (!waitFor([this] { return received.contains("\r\n"); }))
            return {};
        const qsizetype end = received.indexOf("\r\n");
        const QByteArray line = received.left(end);
        // Takes off the line and its CR LF but leaves later replies. With "150 a\r\n226 b\r\n"
        // buffered, end is 5: "150 a" is returned and "226 b\r\n" waits for the next call.
        received.remove(0, end + 2);
        return line;
    }

    QByteArray command(const QByteArray &line)
    {
        // Expects one reply line per command. Replies still in the buffer must be taken first, or
        // the answer to an earlier command is returned for this one.
        socket.write(line + "\r\n");
        return reply();
    }
};

// True only for an explicit refusal. An attempt that merely times out leaves a different error or
// none, and gives false.
bool refused(const QHostAddress &address, quint16 port)
{
    Peer peer;
    return !peer.connectTo(address, port) && peer.socket.error() == QAbstractSocket::ConnectionRefusedError;
}

// The connection lasts only as long as the call, since the Peer closes its socket when it goes out
// of scope.
bool accepts(const QHostAddress &address, quint16 port)
{
    Peer peer;
    return peer.connectTo(address, port);
}

QByteArray portArgument(const QTcpServer &listener)
{
    const quint32 ip = listener.serverAddress().toIPv4Address();
    const quint16 port = listener.serverPort();
    return QByteArray::number(ip >> 24) + ',' + QByteArray::number((ip >> 16) & 0xff) + ','
           + QByteArray::number((ip >> 8) & 0xff) + ',' + QByteArray::number(ip & 0xff) + ','
           + QByteArray::number(port >> 8) + ',' + QByteArray::number(port & 0xff);
}

// A logged-in FTP control connection.
std::unique_ptr<Peer> ftpLogin(const ModemSimulator &modem)
{
    auto peer = std::make_unique<Peer>();
    // The chain stops at the first unexpected answer. The greeting has to be taken first, or it
    // would be read as the answer to USER and each later reply would be one step behind.
    if (!peer->connectTo(modem.address(), modem.ftpPort()) || !peer->reply().startsWith("220")
        || !peer->command("USER adsl").startsWith("331") || !peer->command("PASS " + Password).startsWith("230"))
        return nullptr;
    return peer;
}

// STOR over an active data connection; returns the closing reply.
QByteArray store(Peer &control, const QByteArray &name, const QByteArray &contents)
{
    QTcpServer listener;
    // Listening comes before PORT because port 0 lets the system choose, and portArgument() needs
    // the port it chose. In active mode the server then connects to this listener.
    if (!listener.listen(QHostAddress::LocalHost, 0) || !control.command("PORT " + portArgument(listener)).startsWith("200")
        || !control.command("STOR " + name).startsWith("150"))
        return {};
    if (!waitFor([&] { return listener.hasPendingConnections(); }))
        return {};
    // The listener is the socket's parent. As the pointer is declared after the listener it is
    // destroyed first, which takes the socket out of its parent's children, so it is not deleted
    // twice.
    std::unique_ptr<QTcpSocket> data(listener.nextPendingConnection());
    data->write(contents);
    waitFor([&] { return data->bytesToWrite() == 0; });
    // No length was sent with STOR, so closing the data connection is what marks the end of the
    // file. The reply read next is the one that follows the transfer, since command() already took
    // the 150.
    data->disconnectFromHost();
    return control.reply();
}

// RETR over an active data connection; contents and closing reply.
QPair<QByteArray, QByteArray> retrieve(Peer &control, const QByteArray &name)
{
    QTcpServer listener;
    if (!listener.listen(QHostAddress::LocalHost, 0) || !control.command("PORT " + portArgument(listener)).startsWith("200")
        || !control.command("RETR " + name).startsWith("150"))
        return {};
    if (!waitFor([&] { return listener.hasPendingConnections(); }))
        return {};
    std::unique_ptr<QTcpSocket> data(listener.nextPendingConnection());
    QByteArray contents;
    QObject::connect(data.get(), &QTcpSocket::readyRead, [&] { contents += data->readAll(); });
    // The server closing the data connection marks the end of the file. If that never happens the
    // wait gives up, and the caller gets what had arrived by then.
    waitFor([&] { return data->state() == QAbstractSocket::UnconnectedState; });
    // Picks up bytes that may still be buffered once the socket is disconnected.
    contents += data->readAll();
    return {contents, control.reply()};
}

// A console session that has logged in.
std::unique_ptr<Peer> consoleLogin(const ModemSimulator &modem, const QByteArray &lineEnd = "\r")
{
    auto peer = std::make_unique<Peer>();
    // Each line is sent only after its prompt has been seen, so the name and password cannot get
    // out of step. A null result means that one of the expected texts did not come in time.
    if (!peer->connectTo(modem.address(), modem.telnetPort()) || !peer->waitForText("Login: "))
        return nullptr;
    peer->socket.write("adsl" + lineEnd);
    if (!peer->waitForText("Password: "))
        return nullptr;
    peer->socket.write(Password + lineEnd);
    // Looks through everything received since connecting. A banner that holds these words would
    // end this wait before the password is judged, so this helper does not suit the
    // "banner-with-answers" fault.
    if (!peer->waitForText("Login Successful"))
        return nullptr;
    return peer;
}
}

// Except for the last test, which runs the simulator as a separate program, the tests start a
// ModemSimulator on their own thread and talk to it through real sockets. Both ends therefore
// advance only while the event loop runs, so waits here have to go through waitFor(), qWait() or
// the QTRY macros.
class TestModemSimulator : public QObject {
    Q_OBJECT

private:
    // Holds the simulators' directories and is deleted along with the test object.
    QTemporaryDir folder_;

    // Common starting point, which tests then adjust. The same subfolder gives the same directory
    // again, so tests whose files must not mix need different names.
    ModemSettings settings(const QString &subfolder) const
    {
        ModemSettings s;
        // Port 0 lets the system pick a free port, so runs side by side do not collide. Tests read
        // the real ports from ftpPort() and telnetPort() after start().
        s.ftpPort = 0;
        s.telnetPort = 0;
        s.password = QString::fromLatin1(Password);
        s.directory = folder_.filePath(subfolder);
        // Short enough for a quick test, but the checks that both ports refuse connections must
        // fit into this time.
        s.rebootMs = 600;
        s.flashMs = 50;
        return s;
    }

private slots:
    void refusesAddressesOutsideLoopback_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("any address") << "0.0.0.0";
        QTest::newRow("private network") << "10.1.2.3";
        QTest::newRow("documentation range") << "192.0.2.1";
        // Loopback too, yet expected to be refused: only IPv4 loopback addresses are accepted.
        QTest::newRow("IPv6 loopback") << "::1";
    }

    void refusesAddressesOutsideLoopback()
    {
        QFETCH(QString, address);
        ModemSettings s = settings(QStringLiteral("refuse"));
        s.address = QHostAddress(address);
        ModemSimulator modem(s);
        // A refused address must fail start() as a whole: a reason is given and neither port is
        // open.
        QVERIFY(!modem.start());
        QVERIFY(!modem.errorString().isEmpty());
        QVERIFY(!modem.isRunning());
        QCOMPARE(modem.ftpPort(), quint16(0));
        QCOMPARE(modem.telnetPort(), quint16(0));
    }

    void listensAnywhereInLoopbackRange_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("127.0.0.1") << "127.0.0.1";
        QTest::newRow("127.0.0.2") << "127.0.0.2";
    }

    void listensAnywhereInLoopbackRange()
    {
        QFETCH(QString, address);
        ModemSettings s = settings(QStringLiteral("loopback"));
        s.address = QHostAddress(address);
        ModemSimulator modem(s);
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        // The settings asked for port 0, so a number other than 0 must be the port the system
        // assigned.
        QVERIFY(modem.ftpPort() != 0);
        QVERIFY(modem.telnetPort() != 0);
        Peer ftp;
        QVERIFY(ftp.connectTo(s.address, modem.ftpPort()));
        QVERIFY(ftp.reply().startsWith("220 "));
        QVERIFY(accepts(s.address, modem.telnetPort()));
    }

    void rebootClosesPortsForItsTimeThenComesBack_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("macAfter");
        QTest::addColumn<bool>("factoryConfigAfter");
        // Default settings, read only for their MAC addresses. settings() leaves those fields
        // alone, so they match the simulator under test.
        const ModemSettings s;
        QTest::newRow("patch upload") << "TEPatch.bin" << s.macAddress << false;
        // The image upload is expected to reset both the address and the configuration, whereas
        // "reboot default" below resets the configuration but keeps the address.
        QTest::newRow("image upload") << "TEImage.bin" << s.factoryMacAddress << true;
        QTest::newRow("serialize") << "do serialize 02:11:22:33:44:55 0000000000ulmr 02:31:22:33:44:55"
                                   << "02:11:22:33:44:55" << false;
        QTest::newRow("reboot default") << "reboot default" << s.macAddress << true;
    }

    void rebootClosesPortsForItsTimeThenComesBack()
    {
        QFETCH(QString, cause);
        QFETCH(QString, macAfter);
        QFETCH(bool, factoryConfigAfter);
        // Gives each row its own directory, so that a configuration reset by one row cannot reach
        // the next. The row "patch upload" uses "reboot-patch-upload".
        const ModemSettings s = settings(QStringLiteral("reboot-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        QDir().mkpath(s.directory);
        {
            // Written before the simulator starts. The inner scope closes the file and so flushes
            // it, or the simulator could find it empty.
            QFile own(s.directory + QStringLiteral("/TEcfg.bin"));
            QVERIFY(own.open(QIODevice::WriteOnly));
            own.write(OwnConfig);
        }
        ModemSimulator modem(s);
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        QCOMPARE(modem.fileContents(QStringLiteral("TEcfg.bin")), OwnConfig);
        QSignalSpy started(&modem, &ModemSimulator::rebootStarted);
        QSignalSpy finished(&modem, &ModemSimulator::rebootFinished);
        QElapsedTimer clock;
        clock.start();
        qint64 downAt = -1, upAt = -1;
        // The times are taken inside the signals. The QTRY macros below only poll, so timing there
        // would add their own delay to the measured gap.
        connect(&modem, &ModemSimulator::rebootStarted, this, [&] { downAt = clock.elapsed(); });
        connect(&modem, &ModemSimulator::rebootFinished, this, [&] { upAt = clock.elapsed(); });

        // A cause ending in ".bin" is a file to upload over FTP; the others are typed at the
        // console.
        if (cause.endsWith(QLatin1String(".bin"))) {
            auto ftp = ftpLogin(modem);
            QVERIFY(ftp);
            QVERIFY(store(*ftp, cause.toLatin1(), ModemSimulator::sampleFile(cause)).startsWith("226 "));
            // The modem flashes once the session is over; QUIT is still answered.
            QVERIFY(ftp->command("QUIT").startsWith("221 "));
        } else {
            auto console = consoleLogin(modem);
            QVERIFY(console);
            console->socket.write(cause.toLatin1() + '\n');
            QVERIFY(console->waitForText("Rebooting"));
        }

        // From here until the simulator returns, the next three checks run against the 600 ms it
        // stays down.
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 5000);
        QVERIFY(!modem.isUp());
        QVERIFY(refused(modem.address(), modem.ftpPort()));
        QVERIFY(refused(modem.address(), modem.telnetPort()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        // Only the lower limit is checked, since a busy machine may stretch the time by any
        // amount.
        QVERIFY2(upAt - downAt >= s.rebootMs, qPrintable(QStringLiteral("down for %1 ms").arg(upAt - downAt)));
        QVERIFY(modem.isUp());
        QVERIFY(accepts(modem.address(), modem.ftpPort()));
        QVERIFY(accepts(modem.address(), modem.telnetPort()));

        // One cause must lead to exactly one reboot.
        QCOMPARE(modem.rebootCount(), 1);
        QCOMPARE(modem.macAddress(), macAfter);
        QCOMPARE(modem.fileContents(QStringLiteral("TEcfg.bin")),
                 factoryConfigAfter ? ModemSimulator::factoryConfiguration() : OwnConfig);
    }

    void consoleLogsInAndTellsMac_data()
    {
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::newRow("CR") << QByteArray("\r");
        QTest::newRow("LF") << QByteArray("\n");
        // The two bytes must count as one line end. If the LF were taken as a line of its own, it
        // would arrive as an empty password after the user name.
        QTest::newRow("CR LF") << QByteArray("\r\n");
    }

    void consoleLogsInAndTellsMac()
    {
        QFETCH(QByteArray, lineEnd);
        ModemSimulator modem(settings(QStringLiteral("console")));
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        auto console = consoleLogin(modem, lineEnd);
        QVERIFY(console);
        // Offers echo and suppress-go-ahead before anything else.
        QVERIFY(console->received.startsWith("\xff\xfb\x01\xff\xfb\x03"));
        // The user name comes back as echo; the password does not.
        QVERIFY(console->received.contains("adsl"));
        QVERIFY(!console->received.contains(Password));
        // Ends in a bare LF in every row, so a session must also cope with a line end other than
        // the one used at login.
        console->socket.write("do getserialize\n");
        QVERIFY(console->waitForText("Ethernet Mac Address: " + modem.macAddress().toLatin1() + "\r\n"));
        QCOMPARE(modem.consoleLines(),
                 QStringList({QStringLiteral("adsl"), QStringLiteral("********"), QStringLiteral("do getserialize")}));
        QCOMPARE(modem.rebootCount(), 0);
        QCOMPARE(modem.consoleConnectionCount(), 1);
    }

    // A client that types on without reading: echo and answers would pile up
    // without end (far more of them here than the system's buffers hold), so the
    // session ends instead.
    void consoleClientThatDoesNotReadIsClosed()
    {
        ModemSimulator modem(settings(QStringLiteral("console")));
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        auto console = consoleLogin(modem);
        QVERIFY(console);
        // Removes the Peer's own reader, which would otherwise keep emptying the socket.
        QObject::disconnect(&console->socket, &QTcpSocket::readyRead, nullptr, nullptr);
        // Qt stops taking bytes in once this is full, as a client that never reads would.
        console->socket.setReadBufferSize(1);
        // 201 bytes a line, 1000 lines a write and 160 writes make 32,160,000 bytes. Qt queues
        // them in memory, so the loop does not block although the simulator cannot run during it.
        const QByteArray line = QByteArray(200, 'x') + "\r";
        for (int i = 0; i < 160; ++i)
            console->socket.write(line.repeated(1000));
        // Asks the simulator's transcript rather than the client's socket, which has stopped
        // reading.
        const auto closed = [&] {
            const QList<ModemEvent> events = modem.transcript();
            return std::any_of(events.begin(), events.end(),
                               [](const ModemEvent &e) { return e.kind == ModemEvent::Kind::ConsoleClosed; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 20000);
    }

    // Its record of what a client typed stays bounded however much it types.
    void consoleRecordIsBounded()
    {
        ModemSettings s = settings(QStringLiteral("record"));
        s.maxRecordedLines = 20;
        ModemSimulator modem(s);
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        auto console = consoleLogin(modem);
        QVERIFY(console);
        int heard = 0;
        // Connected after the login, so its two lines are not counted. The signal must come for
        // lines that are no longer recorded as well, or the count would stop at 18.
        connect(&modem, &ModemSimulator::consoleLineReceived, this, [&] { ++heard; });
        console->socket.write(QByteArray("x\r").repeated(100));
        QTRY_COMPARE_WITH_TIMEOUT(heard, 100, 20000);
        QCOMPARE(modem.consoleLines().size(), 20); // the login's two lines and 18 typed ones
        // 2 login lines and 100 typed ones make 102; 20 are kept, which leaves 82.
        QCOMPARE(modem.consoleLinesNotRecorded(), 82);
        QVERIFY(modem.stateReport().contains(QStringLiteral("82 more console lines not recorded")));
    }

    // What the modem saw, in order, with times divided by the client's scale.
    void transcriptTimesAreInTheClientsMilliseconds()
    {
        ModemSettings s = settings(QStringLiteral("transcript"));
        // Real time is divided by this: 100 ms on the clock are reported as 400.
        s.timeScale = 0.25;
        ModemSimulator modem(s);
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        auto console = consoleLogin(modem);
        QVERIFY(console);
        QTest::qWait(100); // 400 ms for a client whose waits are a quarter long
        console->socket.write("do getserialize\n");
        QVERIFY(console->waitForText("Serial Number"));
        console->socket.disconnectFromHost();
        // The fifth event is the close, which the simulator notices only some time after the
        // client has disconnected.
        QVERIFY(waitFor([&] { return modem.transcript().size() == 5; }));

        const QList<ModemEvent> events = modem.transcript();
        using Kind = ModemEvent::Kind;
        QList<Kind> kinds;
        QStringList texts;
        for (const ModemEvent &e : events) {
            kinds << e.kind;
            texts << e.text;
        }
        QCOMPARE(kinds, (QList<Kind>{Kind::ConsoleConnection, Kind::ConsoleLine, Kind::ConsoleLine, Kind::ConsoleLine,
                                     Kind::ConsoleClosed}));
        QCOMPARE(texts, (QStringList{QString(), "adsl", "********", "do getserialize", QString()}));
        // From the password line to the command, which spans the wait above.
        const qint64 apart = events[3].ms - events[2].ms;
        // Times left unscaled would give about 100 and times multiplied by the scale about 25, so
        // both mistakes fall below 400. The upper limit of 1000 stands for 250 ms of real time and
        // leaves 150 ms for delays.
        QVERIFY2(apart >= 400 && apart < 1000, qPrintable(QString::number(apart)));
        for (qsizetype i = 1; i < events.size(); ++i)
            QVERIFY(events[i].ms >= events[i - 1].ms);
    }

    void consoleFaultSwitches_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("hang up") << "hangUp";
        QTest::newRow("logins refused after a reboot") << "loginAfterReboot";
        QTest::newRow("serialize ignored") << "ignoreSerialize";
    }

    void consoleFaultSwitches()
    {
        QFETCH(QString, fault);
        ModemSettings s = settings(QStringLiteral("switch-") + fault);
        // Each row turns on just one of the three switches, so the others keep their normal
        // behaviour.
        s.faults.consoleHangUp = fault == QLatin1String("hangUp");
        s.faults.consoleRejectLoginAfterReboot = fault == QLatin1String("loginAfterReboot");
        s.faults.ignoreSerialize = fault == QLatin1String("ignoreSerialize");
        ModemSimulator modem(s);
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));

        if (fault == QLatin1String("hangUp")) {
            // Seen and dropped, before a word.
            Peer peer;
            // connectTo() may return false here without anything being wrong: the simulator can
            // hang up before the connected state is ever seen. The checks below hold either way.
            if (peer.connectTo(modem.address(), modem.telnetPort()))
                QVERIFY(waitFor([&] { return peer.socket.state() == QAbstractSocket::UnconnectedState; }));
            QCOMPARE(peer.received, QByteArray());
            QCOMPARE(modem.consoleConnectionCount(), 1);
            // The connection and its close, with no line in between.
            QCOMPARE(modem.transcript().size(), 2);
            QCOMPARE(modem.transcript().last().kind, ModemEvent::Kind::ConsoleClosed);
            return;
        }

        auto console = consoleLogin(modem);
        QVERIFY(console);
        const QString written = QStringLiteral("02:11:22:33:44:55");
        console->socket.write("do serialize " + written.toLatin1() + " 0000000000ulmr 02:31:22:33:44:55\n");
        // Expected with "ignoreSerialize" too: that fault still confirms and reboots, and only the
        // address stays as it was.
        QVERIFY(console->waitForText("Serialize OK."));
        // The count is waited for first, because isUp() is also true before the reboot has begun.
        QTRY_COMPARE_WITH_TIMEOUT(modem.rebootCount(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(modem.isUp(), 5000);
        QCOMPARE(modem.macAddress(), fault == QLatin1String("ignoreSerialize") ? s.macAddress : written);
        Peer again;
        QVERIFY(again.connectTo(modem.address(), modem.telnetPort()));
        // Sends both lines without waiting for the prompts. consoleLogin() would not do here, as
        // it returns null when a login is refused.
        again.socket.write("adsl\r" + Password + "\r");
        const bool refused = fault == QLatin1String("loginAfterReboot");
        QVERIFY(again.waitForText(refused ? "Login incorrect" : "Login Successful"));
    }

    // The console's banner and line ends as a peer reads them, before and after a login.
    void consoleBannerAndLineEnds_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("bannerAnswers");   // the banner holds "Login Successful" and a labelled address
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::newRow("plain") << "" << false << QByteArray("\r\n");
        QTest::newRow("banner with answers") << "banner-with-answers" << true << QByteArray("\r\n");
        // The length has to be given, since a QByteArray made from a plain string ends at the
        // first NUL and would hold only the CR.
        QTest::newRow("CR NUL") << "cr-nul" << false << QByteArray("\r\0", 2);
    }

    void consoleBannerAndLineEnds()
    {
        QFETCH(QString, fault);
        QFETCH(bool, bannerAnswers);
        QFETCH(QByteArray, lineEnd);
        ModemSettings s = settings(QStringLiteral("lines-") + fault);
        // The "plain" row has no fault to look up. For the others faultByName() yields a pointer
        // to the member of faults that is to be switched on.
        if (!fault.isEmpty())
            s.faults.*faultByName(fault) = true;
        ModemSimulator modem(s);
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        Peer peer;
        QVERIFY(peer.connectTo(modem.address(), modem.telnetPort()));
        QVERIFY(peer.waitForText("Login: "));
        // Checked before anything is typed, so these words can only come from the banner.
        QCOMPARE(peer.received.contains("Login Successful"), bannerAnswers);
        QCOMPARE(peer.received.contains("Ethernet Mac Address: 02:BA:DB:AD:00:01" + lineEnd), bannerAnswers);
        peer.socket.write("adsl\r");
        QVERIFY(peer.waitForText("Password: "));
        peer.socket.write(Password + "\r");
        QVERIFY(peer.waitForText(lineEnd + "Login Successful" + lineEnd));
        // The other form must not appear anywhere, neither in the banner nor after the login.
        QVERIFY(!peer.received.contains(lineEnd == "\r\n" ? QByteArray("\r\0", 2) : QByteArray("\r\n")));
        QCOMPARE(modem.consoleLines(), (QStringList{QStringLiteral("adsl"), QStringLiteral("********")}));
    }

    // Answers to "do getserialize" that come late or in two writes: how long after
    // the question, or after the part a peer reads first, the whole address
    // arrives, in the client's milliseconds.
    void getserializeAnswersLateOrInPieces_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("reboot");        // the modem reboots before the question
        QTest::addColumn<QByteArray>("first");   // read alone first; empty: timed from the question
        QTest::addColumn<int>("apartMs");
        // Breaks off in the middle of the address, so a peer that reads only this far sees the
        // label with part of a value.
        QTest::newRow("address split") << "split-mac-address" << false << QByteArray("Ethernet Mac Address: 02:1A:2B") << 100;
        QTest::newRow("label split") << "split-mac-label" << false << QByteArray("2.8.1\r\nEthernet") << 100;
        QTest::newRow("late once rebooted") << "slow-serialize-answer" << true << QByteArray() << 700;
    }

    void getserializeAnswersLateOrInPieces()
    {
        QFETCH(QString, fault);
        QFETCH(bool, reboot);
        QFETCH(QByteArray, first);
        QFETCH(int, apartMs);
        ModemSettings s = settings(QStringLiteral("answer-") + fault);
        s.timeScale = 0.25;
        s.faults.*faultByName(fault) = true;
        ModemSimulator modem(s);
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        if (reboot) {
            modem.reboot();
            // Both conditions are needed: the count shows that the reboot took place, isUp() that
            // logins are possible again.
            QVERIFY(waitFor([&] { return modem.rebootCount() == 1 && modem.isUp(); }));
        }
        auto console = consoleLogin(modem);
        QVERIFY(console);
        const QByteArray whole = "Ethernet Mac Address: " + modem.macAddress().toLatin1() + "\r\n";
        QElapsedTimer clock;
        clock.start();
        console->socket.write("do getserialize\n");
        // Stays 0 when there is no first part, so the time then counts from the question.
        qint64 from = 0;
        if (!first.isEmpty()) {
            QVERIFY(console->waitForText(first));
            from = clock.elapsed();
            // Shows that the answer really was split: when the first part is seen, the full line
            // must not be there yet.
            QVERIFY(!console->received.contains(whole));
        }
        QVERIFY(console->waitForText(whole));
        const qint64 apart = clock.elapsed() - from;
        // For 100 client milliseconds this asks for 100 * 0.25 - 5 = 20 real ones, for 700 it asks
        // for 170. The 5 ms cover the polling step in waitFor(), which may notice the first part
        // late and so shorten the measured gap.
        QVERIFY2(apart >= qRound(apartMs * s.timeScale) - 5, qPrintable(QStringLiteral("%1 ms").arg(apart)));
    }

    void ftpStoresAndReturnsFiles()
    {
        ModemSimulator modem(settings(QStringLiteral("ftp")));
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        auto ftp = ftpLogin(modem);
        QVERIFY(ftp);
        // An odd size is no multiple of any even block size, so the transfer ends with a partly
        // filled block.
        const QByteArray contents = ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")).left(150001);
        QVERIFY(store(*ftp, "backup.bin", contents).startsWith("226 "));
        const auto [back, closing] = retrieve(*ftp, "backup.bin");
        // Comparing the sizes first gives a readable failure when data is cut short; the contents
        // are then compared without printing them.
        QCOMPARE(back.size(), contents.size());
        QVERIFY(back == contents);
        QVERIFY(closing.startsWith("226 "));
        QCOMPARE(modem.uploads().size(), 1);
        QCOMPARE(modem.uploads().first().name, QStringLiteral("backup.bin"));
        QCOMPARE(modem.uploads().first().size, qint64(contents.size()));
        QCOMPARE(modem.rebootCount(), 0);
        // Only the control connection counts; the two data connections are opened by the simulator
        // itself.
        QCOMPARE(modem.ftpConnectionCount(), 1);
        const QStringList commands = modem.ftpCommands();
        QCOMPARE(commands.mid(0, 2), QStringList({QStringLiteral("USER adsl"), QStringLiteral("PASS ********")}));
        QVERIFY(commands.contains(QStringLiteral("STOR backup.bin")));
        QVERIFY(!commands.join(QLatin1Char('\n')).contains(QString::fromLatin1(Password)));
    }

    // An upload the client resets is no file, on every system (Windows' sockets
    // take a reset for an orderly close): 426, nothing kept, and the record says so.
    void ftpUploadResetIsNoFile()
    {
        ModemSimulator modem(settings(QStringLiteral("reset")));
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        QStringList log;
        connect(&modem, &ModemSimulator::logMessage, this, [&](const QString &text) { log << text; });
        auto ftp = ftpLogin(modem);
        QVERIFY(ftp);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        QVERIFY(ftp->command("PORT " + portArgument(listener)).startsWith("200"));
        QVERIFY(ftp->command("STOR TEPatch.bin").startsWith("150"));
        QVERIFY(waitFor([&] { return listener.hasPendingConnections(); }));
        std::unique_ptr<QTcpSocket> data(listener.nextPendingConnection());
        data->write(QByteArray(100000, 'x'));
        // Everything has left the client's buffer by now, so the upload differs from a complete
        // one only in how it ends.
        QVERIFY(waitFor([&] { return data->bytesToWrite() == 0; }));
        QTest::qWait(100); // the simulator has read what came
        // Has to be set before close(), which then resets the connection instead of ending it in
        // the orderly way that means end of file.
        setResetOnClose(*data, true);
        data->close();
        QCOMPARE(ftp->reply().left(4), QByteArray("426 "));
        QVERIFY(modem.uploads().isEmpty());
        // settings() gives the same directory for the same name, so this is the simulator's own
        // folder.
        QVERIFY(!QFileInfo::exists(QDir(settings(QStringLiteral("reset")).directory).filePath(QStringLiteral("TEPatch.bin"))));
        QCOMPARE(log.filter(QStringLiteral("upload of TEPatch.bin broken off by the client")).size(), 1);
    }

    void ftpRefusesRequestsOutsideItsBounds_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("parent folder") << QByteArray("RETR ../TEcfg.bin") << QByteArray("553");
        QTest::newRow("sub-path") << QByteArray("STOR sub/TEcfg.bin") << QByteArray("553");
        QTest::newRow("absolute path") << QByteArray("RETR /etc/passwd") << QByteArray("553");
        QTest::newRow("other host in PORT") << QByteArray("PORT 10,0,0,1,4,1") << QByteArray("500");
        QTest::newRow("unknown command") << QByteArray("SITE CHMOD 777 TEcfg.bin") << QByteArray("502");
    }

    void ftpRefusesRequestsOutsideItsBounds()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, code);
        ModemSimulator modem(settings(QStringLiteral("bounds")));
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        auto ftp = ftpLogin(modem);
        QVERIFY(ftp);
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
        // A valid data address is set first, so a refused RETR or STOR cannot be put down to a
        // missing PORT.
        QVERIFY(ftp->command("PORT " + portArgument(listener)).startsWith("200"));
        // The fourth character is compared as well: a space marks a final reply line, where a
        // hyphen would announce more lines.
        QCOMPARE(ftp->command(request).left(4), code + ' ');
        // Gives a data connection opened by mistake time to show up before the listener is
        // checked.
        QTest::qWait(50);
        QVERIFY(!listener.hasPendingConnections());
    }

    // Whatever line the password turns up in, the records and the log show it masked.
    void recordsMaskEveryLineHoldingThePassword()
    {
        // Declared first: the simulator still reports while it shuts down.
        QStringList log;
        ModemSimulator modem(settings(QStringLiteral("masking")));
        // Connected before start(), so messages from starting up are searched too.
        connect(&modem, &ModemSimulator::logMessage, this, [&log](const QString &text) { log << text; });
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));

        // Out of step: the password arrives as the user name.
        Peer early;
        QVERIFY(early.connectTo(modem.address(), modem.telnetPort()));
        QVERIFY(early.waitForText("Login: "));
        early.socket.write(Password + "\r");
        QVERIFY(early.waitForText("Password: "));
        early.socket.write("adsl\r");
        QVERIFY(early.waitForText("Login incorrect"));

        auto console = consoleLogin(modem);
        QVERIFY(console);
        // The password inside a line, after a space and doubled: a record that masked only exact
        // matches would let all three through. They are sent in one go, and the answer to "help"
        // shows that the lines before it have been handled.
        for (const QByteArray &line : {"echo " + Password + " again", " " + Password, Password + Password, QByteArray("help")})
            console->socket.write(line + "\r");
        QVERIFY(console->waitForText("Commands:"));

        auto ftp = ftpLogin(modem);
        QVERIFY(ftp);
        // A second USER in a session that is already logged in, this time with the password as the
        // name.
        QVERIFY(ftp->command("USER " + Password).startsWith("331"));

        const QString masked = QStringLiteral("********");
        // The early session: the password as user name, then the user name in the password's place.
        QCOMPARE(modem.consoleLines(), (QStringList{masked, masked, QStringLiteral("adsl"), masked,
                                                    masked, masked, masked, QStringLiteral("help")}));
        QCOMPARE(modem.ftpCommands().last(), QStringLiteral("USER ********"));
        // stateReport() is included because it is text a user gets to see as well.
        const QString everything = log.join(QLatin1Char('\n')) + modem.stateReport();
        QVERIFY2(!everything.contains(QString::fromLatin1(Password)), qPrintable(everything));
    }

    // The program's log lines start with the modem's address, so the logs of
    // a bench of simulators sharing a terminal can be told apart.
    void programLogLinesStartWithAddress()
    {
        QTemporaryDir dir;
        QProcess sim;
        sim.start(QStringLiteral(ULMARE_SIM_PATH),
                  {"--address", "127.0.0.5", "--ftp-port", "0", "--telnet-port", "0", dir.path()});
        // Also ends when the program exits early, so a failed start is reported at once instead of
        // after the timeout.
        QVERIFY(waitFor([&] { return sim.canReadLine() || sim.state() == QProcess::NotRunning; }));
        // The ports were given as 0, so the program's first output line is the only place to learn
        // the real ones.
        const QRegularExpressionMatch ports = QRegularExpression(QStringLiteral("^FTP port (\\d+), console port (\\d+)"))
                                                  .match(QString::fromUtf8(sim.readLine()));
        QVERIFY2(ports.hasMatch(), qPrintable(sim.readAllStandardError()));
        Peer ftp;
        ftp.socket.connectToHost(QStringLiteral("127.0.0.5"), ports.captured(1).toUShort());
        QVERIFY(waitFor([&] { return ftp.received.contains("220"); }));
        ftp.socket.write("QUIT\r\n");
        QVERIFY(waitFor([&] { return ftp.received.contains("221"); }));
        // Stopped as a supervisor stops it: it ends normally and reports its state.
        QVERIFY(askToStop(sim));
        // Blocking is fine here, unlike in the other tests, because the simulator runs in a
        // process of its own.
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        QVERIFY(sim.readAllStandardOutput().contains("FTP connections: 1, console connections: 0"));

        // The output ends in a line break, which would leave an empty last piece without the
        // prefix if empty parts were kept.
        const QStringList lines = QString::fromUtf8(sim.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Without a least number of lines the loop below would pass on empty output.
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('|'))));
        for (const QString &line : lines)
            QVERIFY2(line.startsWith(QStringLiteral("127.0.0.5 modem: ")), qPrintable(line));
        // The last number is left open, as the system decides which loopback address the client
        // connects from.
        QVERIFY(lines.filter(QStringLiteral("ftp: connection from 127.0.0.")).size() == 1);
    }
};

// Sets up a QCoreApplication, which provides the event loop that the sockets and timers need
// without requiring a display.
QTEST_GUILESS_MAIN(TestModemSimulator)
#include "tst_modem_simulator.moc"
