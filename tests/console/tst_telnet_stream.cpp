// The Telnet protocol apart from the socket: what the modem's bytes leave as
// data, however the network cut them into pieces.

#include "console/telnet_stream.h"

#include <QtTest>

namespace {
const QByteArray Iac("\xff", 1);
const QByteArray Sb("\xfa", 1);
const QByteArray Se("\xf0", 1);
const QByteArray Compress2("\x56", 1);
} // namespace

class TelnetStreamTest : public QObject {
    Q_OBJECT

private slots:
    void dataIsTheSameInAnyPieces_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("plain text") << QByteArray("Login: ") << QByteArray("Login: ");
        QTest::newRow("escaped 255") << QByteArray("a") + Iac + Iac + "b" << QByteArray("a\xff" "b");
        QTest::newRow("negotiation removed") << Iac + "\xfd\x18" + Iac + "\xfb\x01" + "text" << QByteArray("text");
        // A zero byte is padding: left out, and what follows it kept. CR NUL stands
        // for a bare CR, however the pair is cut.
        QTest::newRow("zero byte left out") << QByteArray("a\0b", 3) << QByteArray("ab");
        QTest::newRow("CR NUL") << QByteArray("\r\0Login Successful\r\0# ", 22) << QByteArray("\rLogin Successful\r# ");
        QTest::newRow("zero bytes only") << QByteArray("\0\0\0", 3) << QByteArray();
        QTest::newRow("zero byte after an escaped 255") << Iac + Iac + QByteArray("\0x", 2) << QByteArray("\xffx");
        QTest::newRow("terminal type asked") << Iac + Sb + "\x18\x01" + Iac + Se + "ok" << QByteArray("ok");
        // Found by fuzzing: an unasked-for COMPRESS2 subnegotiation made what
        // followed be inflated as compressed data.
        QTest::newRow("compression never agreed") << Iac + Sb + Compress2 + Iac + Se + "Login Successful"
                                                  << QByteArray("Login Successful");
        QTest::newRow("compression ended by another command")
            << Iac + Sb + Compress2 + "VVVV" + Iac + "\xf1" + "after" << QByteArray("after");
        QTest::newRow("compression starting inside another subnegotiation")
            << Iac + Sb + "\x1a" + "VV" + Iac + Sb + Compress2 + Iac + Iac + Iac + "%" + "text"
            << QByteArray("text");
        QTest::newRow("fuzz finding") << Iac + Sb + QByteArray(13, 'V') + "\x18" + QByteArray(1, '\0') + Iac + Sb
                                              + "\x18" + QByteArray(1, '\0') + Iac + "\x13"
                                      << QByteArray();
    }
    void dataIsTheSameInAnyPieces()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, data);
        for (qsizetype piece = 1; piece <= input.size(); ++piece) {
            TelnetStream stream([](const char *, qsizetype) {});
            QByteArray out;
            for (qsizetype at = 0; at < input.size(); at += piece)
                out += stream.receive(input.mid(at, piece));
            QCOMPARE(out, data);
        }
    }

    void answersTheTerminalTypeQuestion()
    {
        QByteArray sent;
        TelnetStream stream([&](const char *bytes, qsizetype n) { sent.append(bytes, n); });
        stream.receive(Iac + "\xfd\x18"); // DO TERMINAL-TYPE
        QVERIFY(sent.contains(Iac + "\xfb\x18")); // WILL
        sent.clear();
        stream.receive(Iac + Sb + "\x18\x01" + Iac + Se); // SEND
        QCOMPARE(sent, Iac + Sb + QByteArray("\x18\0VT100", 7) + Iac + Se); // IS VT100
    }
};

QTEST_GUILESS_MAIN(TelnetStreamTest)
#include "tst_telnet_stream.moc"
