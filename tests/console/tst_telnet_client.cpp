// The Telnet client against a scripted peer on 127.0.0.1: option answers byte for
// byte, data with the commands removed, raw sends and the session's life.

#include "base/timing.h"
#include "console/telnet_client.h"
#include "fixtures/telnet/scripted_telnet_server.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <memory>

namespace {

// Runs a real TelnetClient over loopback and compares what reaches the peer, and what the client
// signals, with exact bytes. Tests build their own client and peer on the stack, so sessions never
// carry over from one to the next. Connecting, reading and noticing a close need the event loop,
// so checks on them wait with QTRY macros or a Timing delay, while plain checks right after a call
// pin down what that call does before it returns. Spies are attached before Connect, so that no
// early signal is missed.
constexpr char IAC = char(255), WILL = char(251), WONT = char(252), DO = char(253), DONT = char(254),
               SB = char(250), SE = char(240), NOP = char(241), EORMARK = char(239);
constexpr char BINARY = 0, ECHO = 1, SGA = 3, STATUS = 5, SNDLOC = 23, TTYPE = 24, EOR = 25,
               NAWS = 31, LINEMODE = 34;

// Starting from an empty QByteArray makes each + append a byte; adding the chars to each other
// would be integer arithmetic. cmd(WILL, ECHO) gives the bytes 255, 251, 1, and BINARY, a zero
// byte, is kept as well.
QByteArray cmd(char verb, char option)
{
    return QByteArray{} + IAC + verb + option;
}

// The size is passed by hand because a zero byte would otherwise end the text. It must count the
// zero bytes but not the literal's own terminator.
QByteArray bytes(const char *text, int size)
{
    return QByteArray(text, size);
}

// Joins the pieces in order of arrival, so a comparison does not depend on how the network cut the
// stream.
QByteArray joined(const QSignalSpy &spy)
{
    QByteArray all;
    for (const QList<QVariant> &event : spy)
        all += event.at(0).toByteArray();
    return all;
}

} // namespace

class TelnetClientTest : public QObject {
    Q_OBJECT

    Timing timing{0.1};

    // Leaves host and port set on the client, so a test may call Connect again without repeating
    // them.
    void connectTo(TelnetClient &client, const ScriptedTelnetServer &server)
    {
        client.setHostName(QStringLiteral("127.0.0.1"));
        client.setPort(server.port());
        client.Connect();
        QTRY_VERIFY(client.IsConnected());
    }

private slots:
    // An offer of WILL is answered with DO or DONT, a request of DO with WILL or WONT. The rows
    // fix the verb, the option and the order of the answers.
    void answersOptionOffersExactly_data()
    {
        QTest::addColumn<QByteArray>("offers");
        QTest::addColumn<QByteArray>("answers");
        QTest::newRow("server will echo") << cmd(WILL, ECHO) << cmd(DO, ECHO);
        QTest::newRow("server will sga") << cmd(WILL, SGA) << cmd(DO, SGA);
        QTest::newRow("server will binary") << cmd(WILL, BINARY) << cmd(DO, BINARY);
        // Agreeing is one answer and the name is another: the subnegotiation carrying 1 asks for
        // the type, the one carrying 0 returns it.
        QTest::newRow("terminal type")
            << cmd(DO, TTYPE) + IAC + SB + TTYPE + char(1) + IAC + SE
            << cmd(WILL, TTYPE) + IAC + SB + TTYPE + char(0) + "VT100" + IAC + SE;
        // Unlike the terminal type, the location follows the agreement at once, without a
        // subnegotiation asking for it.
        QTest::newRow("send location")
            << cmd(DO, SNDLOC) << cmd(WILL, SNDLOC) + IAC + SB + SNDLOC + "TNCNX" + IAC + SE;
        QTest::newRow("end of record asked") << cmd(DO, EOR) << cmd(WILL, EOR);
        QTest::newRow("end of record offered") << cmd(WILL, EOR) << cmd(DO, EOR);
        // The direction decides: the client lets the server echo but refuses to echo itself. The
        // same holds for SGA and BINARY in the next rows.
        QTest::newRow("echo asked of us") << cmd(DO, ECHO) << cmd(WONT, ECHO);
        QTest::newRow("sga asked of us") << cmd(DO, SGA) << cmd(WONT, SGA);
        QTest::newRow("binary asked of us") << cmd(DO, BINARY) << cmd(WONT, BINARY);
        QTest::newRow("window size") << cmd(DO, NAWS) << cmd(WONT, NAWS);
        QTest::newRow("linemode") << cmd(DO, LINEMODE) << cmd(WONT, LINEMODE);
        QTest::newRow("status offered") << cmd(WILL, STATUS) << cmd(DONT, STATUS);
        // The closing WILL SGA gives the test an answer to wait for; silence alone would not show
        // that the two refusals had been read.
        QTest::newRow("refusals need no answer") << cmd(WONT, ECHO) + cmd(DONT, NAWS) + cmd(WILL, SGA)
                                                 << cmd(DO, SGA);
        // Nine bytes in, six out: the second WILL ECHO changes nothing and gets no reply, which
        // keeps two peers from answering each other forever.
        QTest::newRow("repeated offer answered once") << cmd(WILL, ECHO) + cmd(WILL, ECHO) + cmd(WILL, SGA)
                                                      << cmd(DO, ECHO) + cmd(DO, SGA);
        QTest::newRow("typical server opening")
            << cmd(DO, ECHO) + cmd(DO, NAWS) + cmd(WILL, ECHO) + cmd(WILL, SGA)
            << cmd(WONT, ECHO) + cmd(WONT, NAWS) + cmd(DO, ECHO) + cmd(DO, SGA);
    }

    void answersOptionOffersExactly()
    {
        QFETCH(QByteArray, offers);
        QFETCH(QByteArray, answers);
        ScriptedTelnetServer server;
        server.setGreeting(offers);
        TelnetClient client;
        QSignalSpy data(&client, &TelnetClient::DataAvailable);
        connectTo(client, server);
        QTRY_COMPARE(server.received(), answers);
        // QTRY_COMPARE stops at the first match, so a surplus answer would slip by without this
        // wait and second comparison. At the 0.1 scale it lasts about 50 ms.
        timing.delay(500); // nothing more may follow
        QCOMPARE(server.received(), answers);
        QCOMPARE(data.count(), 0);
    }

    void removesTelnetCommandsFromData_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("plain") << QByteArray("Login: ") << QByteArray("Login: ");
        QTest::newRow("nop inside") << QByteArray("ab") + IAC + NOP + "cd" << QByteArray("abcd");
        // The literal is split because \xffb would be read as a single hex escape.
        QTest::newRow("doubled 255") << QByteArray("a") + IAC + IAC + "b" << QByteArray("a\xff" "b");
        QTest::newRow("negotiation between text") << QByteArray("x") + cmd(WILL, SGA) + "y" << QByteArray("xy");
        QTest::newRow("subnegotiation between text")
            << QByteArray("x") + IAC + SB + TTYPE + char(1) + IAC + SE + "y" << QByteArray("xy");
        // EORMARK is the command that ends a record, EOR the option that negotiates its use; only
        // the former appears here.
        QTest::newRow("record marks") << QByteArray("rec1") + IAC + EORMARK + "rec2" + IAC + EORMARK
                                      << QByteArray("rec1rec2");
        // 0xfe has the value of DONT, yet without a 255 before it, it is plain data. Five bytes go
        // in and four come out.
        QTest::newRow("zero byte left out, the rest kept") << bytes("a\0b\x80\xfe", 5) << bytes("ab\x80\xfe", 4);
        QTest::newRow("CR NUL is CR") << bytes("\r\0Login Successful\r\0", 20) << QByteArray("\rLogin Successful\r");
        QTest::newRow("commands only") << cmd(WILL, ECHO) << QByteArray();
    }

    void removesTelnetCommandsFromData()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QByteArray, data);
        ScriptedTelnetServer server;
        TelnetClient client;
        QSignalSpy spy(&client, &TelnetClient::DataAvailable);
        connectTo(client, server);
        // The offer after the chunk is answered only once the chunk has been handled.
        server.send(chunk + cmd(WILL, BINARY));
        // Only the end is compared, since the chunk may draw answers of its own, such as DO SGA in
        // the negotiation row.
        QTRY_VERIFY(server.received().endsWith(cmd(DO, BINARY)));
        QCOMPARE(joined(spy), data);
        // Text on both sides of a command arrives in one signal, and a chunk of commands alone
        // emits none, not even an empty one.
        QCOMPARE(spy.count(), data.isEmpty() ? 0 : 1);
    }

    void splitsLargeReadsIntoPiecesOf2048()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        QSignalSpy spy(&client, &TelnetClient::DataAvailable);
        connectTo(client, server);
        QByteArray sent;
        for (int i = 0; i < 5000; ++i)
            sent += char('a' + i % 26);
        server.send(sent);
        QTRY_COMPARE(joined(spy), sent);
        for (const QList<QVariant> &event : spy)
            QVERIFY(event.at(0).toByteArray().size() <= TelnetClient::ReadSize);
        // 5000 bytes in pieces of at most 2048 need three or more, such as 2048 + 2048 + 904.
        // There is no upper count, as TCP may deliver smaller portions.
        QVERIFY(spy.count() >= 3);
    }

    // Sending is raw: 255 is not doubled, line ends are not converted, and an empty string adds
    // nothing. The peer gets the six bytes of text plus one from KeyPress.
    void sendsBytesUnchanged()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        connectTo(client, server);
        const QByteArray text = bytes("a\xff" "b\r\n\x80", 6);
        client.SendStr(text);
        client.KeyPress('\r');
        client.SendStr(QByteArray());
        QTRY_COMPARE(server.received(), text + '\r');
    }

    void emptyHostTouchesNoNetwork()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        QSignalSpy ended(&client, &TelnetClient::sessionEnded);
        // The port is a listening one, so only the empty host name can keep the connection from
        // being made.
        client.setPort(server.port());
        client.setHostName(QString());
        client.Connect();
        timing.delay(300);
        QVERIFY(!client.IsConnected());
        QCOMPARE(server.connectionCount(), 0);
        QCOMPARE(ended.count(), 0);

        // An open session survives a Connect without a host name.
        connectTo(client, server);
        client.setHostName(QString());
        client.Connect();
        timing.delay(300);
        QVERIFY(client.IsConnected());
        QCOMPARE(server.connectionCount(), 1);
        QVERIFY(server.isOpen());
    }

    void connectCompletesOnlyWhileEventsAreProcessed()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        client.setHostName(QStringLiteral("127.0.0.1"));
        client.setPort(server.port());
        client.Connect();
        // Holds even on loopback, because no events have been handled since Connect returned.
        QVERIFY(!client.IsConnected());
        timing.delay(300);
        QVERIFY(client.IsConnected());
    }

    void connectWhilePendingAbandonsIt()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        QSignalSpy ended(&client, &TelnetClient::sessionEnded);
        client.setHostName(QStringLiteral("127.0.0.1"));
        client.setPort(server.port());
        client.Connect();
        client.Connect();
        // The abandoned attempt is reported inside the second Connect, before any event is
        // handled.
        QCOMPARE(ended.count(), 1);
        QTRY_VERIFY(client.IsConnected());
        client.SendStr("second");
        QTRY_COMPARE(server.received(), QByteArray("second"));
        // Counts open connections, not all of them: the system may have accepted the first attempt
        // before it was dropped.
        QTRY_COMPARE(server.openConnectionCount(), 1);
        QCOMPARE(ended.count(), 1);
    }

    void connectClosesOpenSessionFirst()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        QSignalSpy ended(&client, &TelnetClient::sessionEnded);
        connectTo(client, server);
        client.Connect();
        QCOMPARE(ended.count(), 1);
        QVERIFY(!client.IsConnected());
        QTRY_VERIFY(client.IsConnected());
        QTRY_COMPARE(server.connectionCount(), 2);
        // The old connection's close has to travel to the server, hence the wait, though the
        // client reported the end at once.
        QTRY_VERIFY(!server.isOpen(0));
        QVERIFY(server.isOpen(1));
    }

    void resolvesHostNames()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        client.setHostName(QStringLiteral("localhost"));
        client.setPort(server.port());
        client.Connect();
        QTRY_VERIFY(client.IsConnected());
        QCOMPARE(server.connectionCount(), 1);
    }

    void unresolvableHostRaises()
    {
        TelnetClient client;
        // Not a valid host name at all, so no lookup leaves the machine.
        client.setHostName(QStringLiteral("no such modem"));
        // The failure comes out of Connect itself, whereas a refused connection is reported later
        // through sessionEnded.
        QVERIFY_THROWS_EXCEPTION(ConsoleError, client.Connect());
        QVERIFY(!client.IsConnected());
    }

    void refusedConnectionEndsAttempt()
    {
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            // Port 0 lets the system pick a free port. The probe's destructor releases it at the
            // end of the block, leaving nothing listening there.
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        TelnetClient client;
        QSignalSpy ended(&client, &TelnetClient::sessionEnded);
        client.setHostName(QStringLiteral("127.0.0.1"));
        client.setPort(closedPort);
        client.Connect();
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!client.IsConnected());
        QVERIFY_THROWS_EXCEPTION(ConsoleError, client.SendStr("x"));
    }

    void sendOnDroppedSessionRaises()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        QSignalSpy ended(&client, &TelnetClient::sessionEnded);
        QSignalSpy data(&client, &TelnetClient::DataAvailable);
        connectTo(client, server);
        server.send("bye\r\n");
        server.closeConnection();
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!client.IsConnected());
        // No waiting here: the data must already have been signalled by the time sessionEnded is
        // seen.
        QCOMPARE(data.count(), 1); // the last words arrive before the end
        QVERIFY_THROWS_EXCEPTION(ConsoleError, client.SendStr("admin"));
        client.KeyPress('\r'); // ignored
        QCOMPARE(ended.count(), 1);
    }

    // Text sent too early is not queued for later: SendStr raises, ends the attempt and signals it
    // before returning. The delay then gives a surviving attempt time to show itself.
    void sendBeforeCompletionRaisesAndClosesAttempt()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        QSignalSpy ended(&client, &TelnetClient::sessionEnded);
        client.setHostName(QStringLiteral("127.0.0.1"));
        client.setPort(server.port());
        client.Connect();
        QVERIFY_THROWS_EXCEPTION(ConsoleError, client.SendStr("early"));
        QCOMPARE(ended.count(), 1);
        timing.delay(300);
        QVERIFY(!client.IsConnected());
        QCOMPARE(server.openConnectionCount(), 0);
        QCOMPARE(server.received(), QByteArray());
    }

    // A peer that floods negotiations and reads none of the answers loses its
    // session once they pile up, instead of the answers growing without end.
    void peerThatStopsReadingLosesSession()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        TelnetClient client;
        client.setHostName(QStringLiteral("127.0.0.1"));
        client.setPort(server.serverPort());
        QSignalSpy ended(&client, &TelnetClient::sessionEnded);
        client.Connect();
        QTRY_VERIFY(client.IsConnected());
        QVERIFY(server.hasPendingConnections());
        // The socket is also a child of the server. Declared after it, the pointer deletes the
        // socket first, which removes it from its parent and prevents a second deletion.
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        // Qt takes this much for the peer and leaves the rest unread in the kernel.
        peer->setReadBufferSize(4096);
        // The agreement to send a terminal type comes first, so that the requests in the pieces
        // have something to refer to.
        QByteArray flood = cmd(DO, TTYPE);
        // Nine bytes: a six-byte terminal type request, whose full answer takes eleven, and a
        // three-byte DO STATUS. Whole pieces are appended, so the flood ends on a command boundary
        // and can be written repeatedly.
        const QByteArray piece = bytes("\xff\xfa\x18\x01\xff\xf0", 6) + cmd(DO, STATUS);
        while (flood.size() < 64 * 1024)
            flood += piece;
        qint64 sent = 0;
        // The cap ends the loop if the client never gives up. It lies well above the 64 MiB
        // allowed below, so a failure can report how far it went.
        while (ended.isEmpty() && sent < qint64(256) * 1024 * 1024
               && peer->state() == QAbstractSocket::ConnectedState) {
            // Refilling only below 1 MiB keeps this side's own write queue bounded. sent therefore
            // counts bytes queued, not bytes the client has read.
            if (peer->bytesToWrite() < 1024 * 1024) {
                peer->write(flood);
                sent += flood.size();
            }
            QTest::qWait(1);
        }
        // The peer may notice the disconnection first and end the loop before the client has
        // signalled it.
        QTRY_COMPARE(ended.size(), 1);
        QVERIFY(!client.IsConnected());
        QVERIFY2(sent < qint64(64) * 1024 * 1024, qPrintable(QString::number(sent)));
        QVERIFY_THROWS_EXCEPTION(ConsoleError, client.SendStr("late\n"));
    }

    void disconnectLetsLastBytesLeave()
    {
        ScriptedTelnetServer server;
        TelnetClient client;
        QSignalSpy ended(&client, &TelnetClient::sessionEnded);
        connectTo(client, server);
        client.SendStr("reboot default\n");
        client.Disconnect();
        QVERIFY(!client.IsConnected());
        QCOMPARE(ended.count(), 1);
        QTRY_VERIFY(!server.isOpen());
        // TCP delivers the data ahead of the close, so once the server sees the close the whole
        // line must be there.
        QCOMPARE(server.received(), QByteArray("reboot default\n"));
        // A second Disconnect finds no session and must not signal another end.
        client.Disconnect();
        QCOMPARE(ended.count(), 1);
    }
};

// Supplies a QCoreApplication, whose event loop the sockets need, without requiring a display.
QTEST_GUILESS_MAIN(TelnetClientTest)
#include "tst_telnet_client.moc"
