// Our client against a real FTP server (pyftpdlib from Debian) on loopback.
#include "base/timing.h"
#include "ftp/ftp_client.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The server defaults to ASCII type and we send no TYPE command (the modem's
// server has no other), so the sample bytes avoid CR and LF, which it would convert.
QByteArray sample(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(4242);
    for (qsizetype i = 0; i < size; ++i) {
        char c = char(random.bounded(256));
        if (c == '\r' || c == '\n')
            c = 'x';
        bytes[i] = c;
    }
    return bytes;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}
} // namespace

class TestFtpInterop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip_data();
    void roundTrip();

private:
    QTemporaryDir root_;
    QProcess server_;
    quint16 port_ = 0;
};

void TestFtpInterop::initTestCase()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        QSKIP("/usr/bin/python3 is not installed");
    QVERIFY(QDir(root_.path()).mkpath(QStringLiteral("served")));
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port_ = probe.serverPort();
    }
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.start(QStringLiteral("/usr/bin/python3"),
                  {"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", QString::number(port_), "-d",
                   root_.filePath(QStringLiteral("served")), "-w", "-u", "tech", "-P", "modem-pw"});
    QVERIFY(server_.waitForStarted());
    // Ready once it accepts connections.
    QTRY_VERIFY_WITH_TIMEOUT(
        [this] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port_);
            return probe.waitForConnected(200);
        }() || server_.state() != QProcess::Running,
        20000);
    QVERIFY2(server_.state() == QProcess::Running, server_.readAll().constData());
}

void TestFtpInterop::cleanupTestCase()
{
    if (server_.state() != QProcess::NotRunning) {
        server_.terminate();
        if (!server_.waitForFinished(5000))
            server_.kill();
    }
}

void TestFtpInterop::roundTrip_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("one block and a bit") << qsizetype(65537);
    QTest::newRow("multi-megabyte") << qsizetype(6 * 1024 * 1024 + 123);
}

void TestFtpInterop::roundTrip()
{
    QFETCH(qsizetype, size);
    const QByteArray bytes = sample(size);
    QTemporaryDir work;
    const QString up = work.filePath(QStringLiteral("up.bin"));
    const QString down = work.filePath(QStringLiteral("down.bin"));
    {
        QFile file(up);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(size));
    }
    const QString remote = QStringLiteral("TEImage_%1.bin").arg(size);

    Timing timing;
    FtpClient client(timing);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(port_);
    client.setUserID(QStringLiteral("tech"));
    client.setPassword(QStringLiteral("modem-pw"));
    qint64 lastSent = 0, lastReceived = 0;
    connect(&client, &FtpClient::OnPacketSent, this, [&] { lastSent = client.bytesSent(); });
    connect(&client, &FtpClient::OnPacketRecvd, this, [&] { lastReceived = client.bytesReceived(); });
    try {
        client.FtpConnect();
        client.FtpUpload(up, remote);
        client.FtpDownload(remote, down);
        client.FtpDisconnect();
    } catch (const FtpError &error) {
        QFAIL(qPrintable(error.text()));
    }
    QCOMPARE(readFile(root_.filePath(QStringLiteral("served/") + remote)), bytes);
    QCOMPARE(readFile(down), bytes);
    QCOMPARE(lastSent, qint64(size));
    QCOMPARE(lastReceived, qint64(size));
    QVERIFY(!client.FtpConnected());
}

QTEST_GUILESS_MAIN(TestFtpInterop)
#include "tst_ftp_interop.moc"
