/*
 * Drives a real FtpClient over loopback against a scripted server in the same process, and checks
 * the commands on the wire, the notifications, the error text, the data moved and what is left in
 * the local folder. Session ties client, server and timing together and logs the notifications.
 * Replies and transfer steps must be queued in the order of the commands they answer, before the
 * client call that uses them. Many tests are tables: a data function builds Exchange rows, and
 * checkExchange runs one row and compares the outcome with it. The other tests script a Session by
 * hand, mostly to act in the middle of a transfer or to control memory, links or disk space.
 */
#include "base/file_safety.h"
#include "base/sha256.h"
#include "base/timing.h"
#include "base/user_error.h"
#include "ftp/ftp_client.h"
#include "scripted_ftp_server.h"
#include "test_files.h"

#include <build_settings.h>

#include <QDir>

#include <sys/stat.h>
#include <unistd.h>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#ifdef Q_OS_UNIX
#include <sys/mount.h>
#include <sys/resource.h>
#endif

namespace {
const QByteArray loggedIn = "230 User logged in\r\n";
// The login uses this reply first although it is declared second: it answers USER, then loggedIn
// answers PASS and binaryType answers TYPE I.
const QByteArray needPassword = "331 Password required\r\n";
const QByteArray binaryType = "200 Type set to I\r\n";
// These are the three commands of a full login. Session::commandsAfterLogin skips exactly three,
// so a change in the login sequence must be made in both places.
const QByteArray loginTranscript = "USER admin\r\nPASS secret\r\nTYPE I\r\n";

// Makes repeatable test bytes: two calls with the same size give equal arrays, so tests can call
// it again instead of keeping a copy. The i / 251 term stops the pattern from repeating every 256
// bytes: byte 0 is 0, while byte 256 is (1792 + 1) & 0xff = 1. Data moved by 256 bytes therefore
// does not compare equal.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// The text of the FtpError the call throws; empty when it succeeds.
QString failure(const std::function<void()> &operation)
{
    // Only FtpError becomes text; any other exception passes on to the caller. That is why the
    // test of posted stops has its own try block, which also catches RunAborted.
    try {
        operation();
    } catch (const FtpError &error) {
        return error.text();
    }
    return {};
}

// A client pointed at a scripted server, with every notification logged.
struct Session {
    // Must stay ahead of client, which is constructed from it. Members are built in declaration
    // order and destroyed in reverse, so timing and server are both still there when client is
    // destroyed.
    Timing timing;
    ScriptedFtpServer server;
    FtpClient client{timing};
    QStringList events;
    // Holds the running total at each notification, not the size of each packet: two blocks of 100
    // bytes would be logged as 100 and 200. This is the form increasingTo expects; received works
    // the same way.
    QList<qint64> sent;
    QList<qint64> received;

    // The scale stretches or shrinks the client's waits. Most tests keep 1.0; the stall rows pass
    // 0.01 so that a limit of 90 s runs out in about 0.9 s.
    explicit Session(double scale = 1.0) : timing(scale)
    {
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(server.port());
        client.setUserID(QStringLiteral("admin"));
        client.setPassword(QStringLiteral("secret"));
        QObject::connect(&client, &FtpClient::OnHostResolved, [this] { events << "HostResolved"; });
        QObject::connect(&client, &FtpClient::OnConnectionFailed, [this] { events << "ConnectionFailed"; });
        QObject::connect(&client, &FtpClient::OnConnect, [this] { events << "Connect"; });
        // The number and the text are logged one after the other. As the text of a socket error
        // itself starts with its number, a reset appears as "Error 10054 10054: Connection reset
        // by peer".
        QObject::connect(&client, &FtpClient::OnError, [this](quint16 n, const QString &text) {
            events << QStringLiteral("Error %1 %2").arg(n).arg(text);
        });
        QObject::connect(&client, &FtpClient::OnPacketSent, [this] { sent << client.bytesSent(); });
        QObject::connect(&client, &FtpClient::OnPacketRecvd, [this] { received << client.bytesReceived(); });
    }

    // Queues the replies to USER, PASS and TYPE in that order. It must run before FtpConnect. The
    // greeting is not among them, because the server sends that without being asked.
    void scriptLogin()
    {
        server.answer(needPassword);
        server.answer(loggedIn);
        server.answer(binaryType);
    }
    // ... and the PORT of the first transfer accepted.
    void scriptLoginThenPort()
    {
        scriptLogin();
        server.answer("200 ok\r\n");
    }
    // With fewer than three commands on the wire the result is simply empty, so an empty list
    // alone does not prove that the login was completed.
    QList<QByteArray> commandsAfterLogin() const { return server.commands().mid(3); }
};

// The process's peak resident memory from here on (Linux: VmHWM after a reset).
void resetPeakMemory()
{
    // Where this file cannot be opened the peak is not reset. The later reading then covers the
    // whole life of the process, which can only make it higher and the memory check stricter.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Reads the peak in bytes for the whole process, server and test data included. It returns -1 when
// the status file or its line cannot be found, and since -1 is below MemoryBound, the memory
// checks pass on such a system.
qint64 peakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel gives the value in units of 1024 bytes: from "VmHWM:   20480 kB" the first
        // field after trimming is 20480, and the result is 20971520.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The bound has to cover the test's own data too. A 16 MiB upload pattern takes about 17 of the 64
// million bytes, which leaves some 47 million for everything else, while a flood of 256 MiB held
// in memory would exceed the bound more than four times over.
constexpr qint64 MemoryBound = 64 * 1000 * 1000;

// AddressSanitizer holds freed memory back for a while: its peak says nothing about ours.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MemoryJudged = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test of the feature is nested inside the check that __has_feature exists, because a
// preprocessor that does not know it could not parse the call in a condition.
constexpr bool MemoryJudged = false;
#else
constexpr bool MemoryJudged = true;
#endif
#else
constexpr bool MemoryJudged = true;
#endif

// Checks a list of running totals: each must be larger than the one before, by at most maxStep,
// and the last must equal total. With maxStep 100 and total 250, the list 100, 200, 250 passes,
// 100, 100, 250 fails on the repeat and 100, 250 fails on a step of 150. An empty list passes only
// for a total of 0.
bool increasingTo(const QList<qint64> &counts, qint64 total, qint64 maxStep)
{
    qint64 before = 0;
    for (qint32 count : counts) {
        if (count <= before || count - before > maxStep)
            return false;
        before = count;
    }
    return before == total;
}

// What a row of the exchange tables asks of the client once the server listens.
enum class Operation {
    Connect,  // log in
    Upload,   // log in, then send the local file
    Download, // log in, then fetch into the local file
};

// The user's local file after the exchange.
enum class LocalFile {
    Absent,    // none was ever made
    Untouched, // as it was, nothing beside it
    Whole,     // every byte the server sent, nothing beside it
};

// One row of an exchange table: the scripted server's part, what the client is
// asked to do, and all that must come of it.
struct Exchange {
    // The rows name their fields with designated initialisers, which C++ accepts only in
    // declaration order, so moving a field here breaks rows that use it. Each field has a default,
    // so a row states only what differs from a successful login without a transfer.
    QByteArray greeting{}; // empty: the fixture's own
    // One step answers one command: three for the login, then one for PORT, one for STOR or RETR
    // and one for QUIT, as far as the row gets.
    QList<FtpScriptStep> script{};
    // The server hangs up with these words once the operation is over.
    std::optional<QByteArray> hangUpAfter{};
    Operation operation = Operation::Connect;
    QString remote{};
    // Then the client ends the session, which must go well.
    bool quit = false;
    // Compared as a whole, including the line end when the text is the server's own reply.
    QString error{}; // empty: the operation succeeds
    QStringList events{};
    bool connected = false; // right after the operation
    // Every command on the wire, a PORT's argument as in anyPort.
    QByteArray transcript{};
    LocalFile local = LocalFile::Absent;
    // When neither this nor serverGotPart is set, the server must have received no data at all.
    // When both are set, only serverGotPart is checked.
    bool serverGotWhole = false;
    bool serverGotPart = false; // some of the upload, never all of it
    // Used by uploads alone. A row raises it when the file has to be larger than what the system's
    // buffers take in.
    qint64 uploadSize = 100000;
    double scale = 1.0; // of the client's waits
};

// The port a client listens on changes from run to run; its address does not.
const QByteArray anyPort = "PORT 127,0,0,1,*,*\r\n";
const QByteArray usersOwnBytes = "users own bytes";

QList<FtpScriptStep> answers(std::initializer_list<QByteArray> replies)
{
    QList<FtpScriptStep> steps;
    for (const QByteArray &reply : replies)
        steps << FtpScriptStep::answer(reply);
    return steps;
}

// The same replies that Session::scriptLogin queues, here as a list so that rows can append their
// own steps to it.
QList<FtpScriptStep> loginScript()
{
    return answers({needPassword, loggedIn, binaryType});
}

// The commands as sent, with the port of each PORT masked.
QByteArray wire(const QList<QByteArray> &commands)
{
    // Matches the client's loopback address only, so a PORT with any other address stays unmasked
    // in the transcript and the comparison with anyPort fails.
    static const QRegularExpression port(QStringLiteral("^PORT 127,0,0,1,(\\d{1,3}),(\\d{1,3})\r\n$"));
    QByteArray transcript;
    for (const QByteArray &command : commands) {
        const auto match = port.match(QString::fromLatin1(command));
        // The two last numbers are the high and low byte of the port: 195,80 means 195 * 256 + 80
        // = 50000. A PORT with 0,0 names no usable port and is left as sent, which makes the
        // transcript comparison fail.
        const bool portInUse = match.hasMatch() && match.captured(1).toInt() * 256 + match.captured(2).toInt() > 0;
        transcript += portInUse ? anyPort : command;
    }
    return transcript;
}

// Finds what a download should have written: the payload of the first step that sends data, or
// nothing when the script has no such step.
QByteArray servedPayload(const QList<FtpScriptStep> &script)
{
    for (const FtpScriptStep &step : script) {
        if (step.data == FtpScriptStep::Data::Send)
            return step.payload;
    }
    return {};
}

// Runs the current row of an exchange table.
void checkExchange()
{
    // A failing QVERIFY or QCOMPARE returns from this function only, not from the test that called
    // it. The test slots therefore call it as their last statement, so that nothing runs on after
    // a failure.
    QFETCH(Exchange, exchange);
    const Exchange &x = exchange;
    QTemporaryDir dir;
    const QString local = dir.filePath("local.bin");
    // An upload sends the file whole in more than one block; a download has the user's file to keep.
    const QByteArray before = x.operation == Operation::Upload ? pattern(x.uploadSize) : usersOwnBytes;
    // A row that only connects gets no local file. The folder must then still be empty at the end,
    // which is what the default LocalFile::Absent asserts.
    if (x.operation != Operation::Connect)
        QVERIFY(writeFile(local, before));
    Session s(x.scale);
    if (!x.greeting.isEmpty())
        s.server.setGreeting(x.greeting);
    // The whole script is queued before the client opens its connection, so the server has each
    // answer ready when the command arrives.
    for (const FtpScriptStep &step : x.script)
        s.server.addStep(step);

    // For a transfer the login is only a precondition: if it fails, the test stops here rather
    // than comparing the login's error with the row's. Its Connect notification is still logged
    // and belongs in the row's events.
    if (x.operation != Operation::Connect)
        QCOMPARE(failure([&] { s.client.FtpConnect(); }), QString());
    const QString error = failure([&] {
        switch (x.operation) {
        case Operation::Connect:
            s.client.FtpConnect();
            break;
        case Operation::Upload:
            s.client.FtpUpload(local, x.remote);
            break;
        case Operation::Download:
            s.client.FtpDownload(x.remote, local);
            break;
        }
    });
    QCOMPARE(error, x.error);
    // An optional holding an empty array is not the same as no optional: the first closes the
    // control connection without a word, the second leaves it open.
    if (x.hangUpAfter) {
        s.server.closeControl(*x.hangUpAfter);
        // The close reaches the client through its event loop, so the loop has to run for a moment
        // before the client is asked whether it is still connected.
        s.timing.delay(100);
    }
    QCOMPARE(s.events, x.events);
    QCOMPARE(s.client.FtpConnected(), x.connected);
    // The server learns of the client's close a little later, so this polls instead of checking
    // once.
    if (!x.connected)
        QTRY_VERIFY(!s.server.controlOpen());
    if (x.quit) {
        // Ending the session must also go well when the server has already closed it. In the idle
        // rows no QUIT may then appear in the transcript, which is compared only after this step.
        QCOMPARE(failure([&] { s.client.FtpDisconnect(); }), QString());
        QVERIFY(!s.client.FtpConnected());
    }
    QCOMPARE(wire(s.server.commands()), x.transcript);
    // A part is a true prefix: shorter than the file and equal to its beginning. Nothing received
    // passes as well.
    if (x.serverGotPart)
        QVERIFY(s.server.received().size() < before.size() && before.startsWith(s.server.received()));
    else
        QCOMPARE(s.server.received(), x.serverGotWhole ? before : QByteArray());
    // Hidden files are listed too, so that a temporary file left next to the user's file shows up
    // under whatever name it has.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    switch (x.local) {
    case LocalFile::Absent:
        QCOMPARE(files, QStringList());
        break;
    case LocalFile::Untouched:
        QCOMPARE(files, QStringList{"local.bin"});
        QCOMPARE(readFile(local), before);
        break;
    case LocalFile::Whole:
        QCOMPARE(files, QStringList{"local.bin"});
        QCOMPARE(readFile(local), servedPayload(x.script));
        break;
    }
}
} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data is not a test
// of its own: it fills the table for the slot with the same name without the suffix, which then
// runs once for each row. A slot missing from this list is not run.
class TestFtpClient : public QObject {
    Q_OBJECT
private slots:
    void uploadExchangeIsExact();
    void uploadSendsTheBytesChecked_data();
    void uploadSendsTheBytesChecked();
    void downloadReplacesFileWhole();
    void multiLineGreetingIsSkipped_data();
    void multiLineGreetingIsSkipped();
    void replyWithoutCodeEndsSession_data();
    void replyWithoutCodeEndsSession();
    void replyCodeDecidesEachStep_data();
    void replyCodeDecidesEachStep();
    void multiLineRepliesEndAtTheirOwnCode_data();
    void multiLineRepliesEndAtTheirOwnCode();
    void emptyDownloadKeepsUsersFile_data();
    void emptyDownloadKeepsUsersFile();
    void stalledTransferEnds_data();
    void stalledTransferEnds();
    void closeByServerAtEachStage_data();
    void closeByServerAtEachStage();
    void resetByServerAtEachStage_data();
    void resetByServerAtEachStage();
    void emptyFileSendsNoPacket();
    void abortWithoutTransferDoesNothing();
    void abortWhileAwaitingDataConnection();
    void abortDuringUpload();
    void stopPostedDuringUploadLandsAtNextSend_data();
    void stopPostedDuringUploadLandsAtNextSend();
    void abortDuringDownloadKeepsOldFile();
    void openConnectionIsReused();
    void dataConnectionFromOtherAddressIsRefused();
    void overlongReplyFailsConnect_data();
    void overlongReplyFailsConnect();
    void refusedTcpConnectionReportsFailure();
    void hostNameIsResolvedWithNotification();
    void unresolvableHostHasNoNotification();
    void transferNeedsConnection();
    void missingLocalFileSendsNothing();
    void lineBreakInFieldIsRejected();
    void shortDownloadClosedBeforeAccept_data();
    void shortDownloadClosedBeforeAccept();
    void downloadMustMatchAnnouncedSize_data();
    void downloadMustMatchAnnouncedSize();
    void downloadPastLimitKeepsFile_data();
    void downloadPastLimitKeepsFile();
    void unwritableDownloadSaysWhy_data();
    void unwritableDownloadSaysWhy();
    void downloadSaveIsPrivateAndRefusesSharedLink_data();
    void downloadSaveIsPrivateAndRefusesSharedLink();
    void floodsKeepMemoryBounded_data();
    void floodsKeepMemoryBounded();
    void controlFloodDuringTransferEndsSession_data();
    void controlFloodDuringTransferEndsSession();
};

// Goes through one complete session by hand, without masking the PORT, and pins each of the six
// commands, the counters and the connection state before, during and after.
void TestFtpClient::uploadExchangeIsExact()
{
    QTemporaryDir dir;
    const QByteArray bytes = pattern(250000);
    const QString local = dir.filePath("patch.bin");
    QVERIFY(writeFile(local, bytes));
    Session s;
    s.scriptLogin();
    // Together with the three login replies, this and the next two steps make six answers for six
    // commands: PORT, STOR and QUIT come after the login. A missing step would leave the client
    // waiting for a reply.
    s.server.answer("200 PORT command successful\r\n");
    s.server.addStep(FtpScriptStep::store("150 Opening data connection\r\n", "226 Transfer complete\r\n"));
    s.server.answer("221 Goodbye\r\n");

    QVERIFY(!s.client.FtpConnected());
    s.client.FtpConnect();
    QVERIFY(s.client.FtpConnected());
    s.client.FtpUpload(local, QStringLiteral("TEPatch.bin"));
    QCOMPARE(s.client.bytesTotal(), qint64(250000));
    s.client.FtpDisconnect();
    QVERIFY(!s.client.FtpConnected());

    const QList<QByteArray> commands = s.server.commands();
    QCOMPARE(commands.size(), 6);
    QCOMPARE(commands[0], QByteArray("USER admin\r\n"));
    QCOMPARE(commands[1], QByteArray("PASS secret\r\n"));
    QCOMPARE(commands[2], QByteArray("TYPE I\r\n"));
    const auto port = QRegularExpression(QStringLiteral("^PORT 127,0,0,1,(\\d{1,3}),(\\d{1,3})\r\n$"))
                          .match(QString::fromLatin1(commands[3]));
    QVERIFY2(port.hasMatch(), commands[3].constData());
    QVERIFY(port.captured(1).toInt() * 256 + port.captured(2).toInt() > 0);
    QCOMPARE(commands[4], QByteArray("STOR TEPatch.bin\r\n"));
    QCOMPARE(commands[5], QByteArray("QUIT\r\n"));
    QCOMPARE(s.server.received(), bytes);
    // A transfer and an orderly disconnect raise none of the logged connection events, so Connect
    // stays the only entry.
    QCOMPARE(s.events, QStringList{"Connect"});
    // Shows that no notification was repeated or skipped bytes: each one moves the total by at
    // most one block, and the last stands at the file's size.
    QVERIFY(increasingTo(s.sent, 250000, FtpClient::BlockSize));
    QTRY_VERIFY(!s.server.controlOpen());
}

void TestFtpClient::uploadSendsTheBytesChecked_data()
{
    // The same enum stands again in the test function, because an enum inside a function is not
    // visible in another. The column carries plain ints, so both lists must keep the same order or
    // the rows would make the wrong change.
    enum Change { None, RewrittenInPlace, CutShort, Grown, NameSwapped };
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("refused");
    QTest::newRow("file left alone") << int(None) << false;
    QTest::newRow("bytes rewritten in place while sending") << int(RewrittenInPlace) << true;
    QTest::newRow("file cut short while sending") << int(CutShort) << true;
    // What was checked is sent; what was added since is not.
    QTest::newRow("file grown while sending") << int(Grown) << false;
    // The opened file goes, not whatever now has its name.
    QTest::newRow("name given to another file while sending") << int(NameSwapped) << false;
}

// Changes the local file after the first packet has left, and checks that the client either sends
// exactly the bytes whose checksum it was given or reports the change and holds back the end of
// the file.
void TestFtpClient::uploadSendsTheBytesChecked()
{
    enum Change { None, RewrittenInPlace, CutShort, Grown, NameSwapped };
    QFETCH(int, change);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    // Three whole blocks and a short last one.
    const QByteArray bytes = pattern(3 * FtpClient::BlockSize + 1000);
    const QString local = dir.filePath("patch.bin");
    QVERIFY(writeFile(local, bytes));
    const QString checked = Sha256::hexOf(bytes);
    QFile file;
    // The file is opened before anything changes, and this same open file is handed to the upload
    // along with the checksum of its contents. The path passed beside it then serves the row that
    // gives the name to another file.
    QCOMPARE(openForSending(file, local), QString());

    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::store("150 go\r\n", "226 ok\r\n"));
    s.client.FtpConnect();
    bool changed = false;
    // Runs inside FtpUpload, between two blocks, so the change always falls after the first send
    // and before the last. The flag makes it happen once only.
    QObject::connect(&s.client, &FtpClient::OnPacketSent, &s.client, [&] {
        if (changed || change == None)
            return;
        changed = true;
        if (change == NameSwapped) {
#ifdef Q_OS_WIN
            QSKIP("Windows renames no file that is open");
#endif
            // Renaming moves the name but not the open file, so the upload goes on reading the old
            // contents from old.bin. The new file has the same size and differs in its first five
            // bytes, so size alone could not tell the two apart.
            QVERIFY(QFile::rename(local, dir.filePath("old.bin")));
            QVERIFY(writeFile(local, pattern(bytes.size()).replace(0, 5, "IMAGE")));
            return;
        }
        QFile writer(local);
        QVERIFY(writer.open(QIODevice::ReadWrite));
        if (change == RewrittenInPlace) {
            // The last ten bytes lie in the short final block, which cannot have been sent after
            // the first packet. The size stays the same, so only the checksum can reveal the
            // change.
            QVERIFY(writer.seek(bytes.size() - 10));
            writer.write("0123456789");
        } else if (change == CutShort) {
            // Leaves 500 of the 1000 bytes in the last block, so the three whole blocks before it
            // still read as they were.
            QVERIFY(writer.resize(bytes.size() - 500));
        } else if (change == Grown) {
            // Appends beyond the size that was checked. The upload must stop at the original size,
            // and the digest must still cover the original bytes only.
            QVERIFY(writer.seek(bytes.size()));
            writer.write("more bytes");
        }
    });
    FtpTransferDigest digest;
    const QString error = failure([&] { digest = s.client.FtpUpload(file, local, QStringLiteral("TEPatch.bin"), checked); });
    // Makes sure the change really took place; otherwise a row could pass without having tested
    // anything.
    QVERIFY(changed || change == None);
    if (refused) {
        QVERIFY2(error.startsWith(QDir::toNativeSeparators(local) + QStringLiteral(" changed while it was being sent")),
                 qPrintable(error));
        // The message quotes the start of the expected checksum, its first twelve hex digits, so
        // the user can compare it.
        QVERIFY2(error.contains(checked.left(12)), qPrintable(error));
        // The last block never left: the server cannot take the file for whole.
        QTRY_VERIFY(s.server.dataFinished());
        // At most the three whole blocks may have arrived. The 1000 bytes of the last block are
        // held back until the checksum is known to match.
        QVERIFY2(s.server.receivedSize() <= 3 * FtpClient::BlockSize, qPrintable(QString::number(s.server.receivedSize())));
        return;
    }
    QCOMPARE(error, QString());
    QCOMPARE(digest.size, bytes.size());
    QCOMPARE(digest.sha256, checked);
    QCOMPARE(s.server.received(), bytes);
}

void TestFtpClient::downloadReplacesFileWhole()
{
    QTemporaryDir dir;
    const QString local = dir.filePath("backup.cfg");
    // The old file is larger than the download, 500000 against 300000 bytes, so if it were
    // overwritten in place without being cut, the old tail would show in the comparison.
    QVERIFY(writeFile(local, QByteArray(500000, 'o')));
    const QByteArray bytes = pattern(300000);
    Session s;
    s.scriptLogin();
    s.server.answer("200 PORT ok\r\n");
    s.server.addStep(FtpScriptStep::retrieve("150 Sending\r\n", bytes, "226 Done\r\n"));

    s.client.FtpConnect();
    const FtpTransferDigest digest = s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local);

    QCOMPARE(s.commandsAfterLogin().last(), QByteArray("RETR TEcfg.bin\r\n"));
    QCOMPARE(readFile(local), bytes);
    // Hashed as it arrived: the bytes the file now holds.
    QCOMPARE(digest.size, bytes.size());
    QCOMPARE(digest.sha256, Sha256::hexOf(bytes));
    QVERIFY(increasingTo(s.received, 300000, FtpClient::BlockSize));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"backup.cfg"});
    QVERIFY(s.client.FtpConnected());
}

void TestFtpClient::multiLineGreetingIsSkipped_data()
{
    QTest::addColumn<QByteArray>("greeting");
    // Only a line that starts with the code and a space ends the greeting. The third line has its
    // 220 behind a space and so is still text; "220 Ready" is the end.
    QTest::newRow("multi-line")
        << QByteArray("220-Welcome to the modem\r\n220-Firmware upgrades only\r\n 220 indented\r\n220 Ready\r\n");
    // 120: service ready in a few minutes; the login waits for the 220 behind it.
    QTest::newRow("120 then 220") << QByteArray("120 Ready in 1 minute\r\n220 Ready\r\n");
}

void TestFtpClient::multiLineGreetingIsSkipped()
{
    QFETCH(QByteArray, greeting);
    Session s;
    s.server.setGreeting(greeting);
    s.scriptLogin();
    s.client.FtpConnect();
    QCOMPARE(s.events, QStringList{"Connect"});
    QCOMPARE(s.server.transcript(), loginTranscript);
}

// Each reply code is judged at its step: a refused login or type ends the
// connection with a courtesy QUIT; a refused transfer, or a refused end of
// one, keeps the session and leaves the user's file as it was.
void TestFtpClient::replyCodeDecidesEachStep_data()
{
    QTest::addColumn<Exchange>("exchange");
    const QByteArray ready = "220 Ready\r\n";
    const QStringList failed{"ConnectionFailed"};
    const QStringList connected{"Connect"};
    const QByteArray userAndPassword = "USER admin\r\nPASS secret\r\n";
    // Four replies that bring the client to the point where it sends STOR or RETR; the fifth step
    // of a row then answers that command.
    const QList<FtpScriptStep> loginAndPort = loginScript() + answers({"200 ok\r\n"});

    // The refusal comes in the greeting, before any command, so the only scripted reply belongs to
    // the QUIT, which is the sole command on the wire.
    QTest::newRow("login: greeting") << Exchange{
        .greeting = "421 Too many users\r\n", .script = answers({"221 Bye\r\n"}),
        .error = "421 Too many users\r\n", .events = failed,
        .transcript = "QUIT\r\n"};
    QTest::newRow("login: user") << Exchange{
        .greeting = ready, .script = answers({"530 Not allowed\r\n", "221 Bye\r\n"}),
        .error = "530 Not allowed\r\n", .events = failed,
        .transcript = "USER admin\r\nQUIT\r\n"};
    QTest::newRow("login: password") << Exchange{
        .greeting = ready, .script = answers({needPassword, "530 Login incorrect.\r\n", "221 Bye\r\n"}),
        .error = "530 Login incorrect.\r\n", .events = failed,
        .transcript = userAndPassword + "QUIT\r\n"};
    // QUIT's own refusal does not hide the login refusal.
    QTest::newRow("login: password, quit refused") << Exchange{
        .greeting = ready, .script = answers({needPassword, "401 No\r\n", "500 What\r\n"}),
        .error = "401 No\r\n", .events = failed,
        .transcript = userAndPassword + "QUIT\r\n"};

    // A server without types moves bytes as they are; nothing moves on a
    // session that cannot carry them unchanged. TYPE goes once per control
    // connection, before anything else.
    const struct {
        // The table separates a server that does not know TYPE (500, 502), which is tolerated,
        // from one that knows it and refuses or is leaving (504, 530, 421), which ends the
        // session.
        const char *name;
        QByteArray reply;
        bool refused;
    } types[] = {
        {"type: accepted", binaryType, false},
        {"type: unknown command", "500 Unknown command\r\n", false},
        {"type: not implemented", "502 Command not implemented\r\n", false},
        {"type: type refused", "504 Type not supported\r\n", true},
        {"type: not logged in", "530 Not logged in\r\n", true},
        {"type: service closing", "421 Closing\r\n", true},
    };
    for (const auto &type : types) {
        const QList<FtpScriptStep> typed = answers({needPassword, loggedIn, type.reply});
        if (type.refused) {
            // The events stay empty here, unlike in the refused login rows above: a failed TYPE
            // raises neither Connect, as the session is not ready, nor ConnectionFailed. The QUIT
            // still goes out.
            QTest::newRow(type.name) << Exchange{
                .script = typed + answers({"221 Bye\r\n"}),
                .error = QString::fromLatin1(type.reply),
                .transcript = loginTranscript + "QUIT\r\n"};
        } else {
            // A whole upload after the reply shows that the session is really usable and that TYPE
            // is not sent a second time before the transfer.
            QTest::newRow(type.name) << Exchange{
                .script = typed + answers({"200 ok\r\n"}) + QList{FtpScriptStep::store("150 go\r\n", "226 ok\r\n")},
                .operation = Operation::Upload, .remote = "TEPatch.bin",
                .events = connected, .connected = true,
                .transcript = loginTranscript + anyPort + "STOR TEPatch.bin\r\n",
                .local = LocalFile::Untouched, .serverGotWhole = true};
        }
    }

    // The transcript ends with PORT: once it is refused, STOR must not be sent.
    QTest::newRow("transfer: port") << Exchange{
        .script = loginScript() + answers({"500 Illegal PORT command\r\n"}),
        .operation = Operation::Upload, .remote = "TEPatch.bin",
        .error = "500 Illegal PORT command\r\n", .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort, .local = LocalFile::Untouched};
    // A 3xx reply asks for a further command, which PORT does not have, so it counts as a refusal
    // as much as a 5xx does, although it is no error code.
    QTest::newRow("transfer: port 301") << Exchange{
        .script = loginScript() + answers({"301 Odd\r\n"}),
        .operation = Operation::Download, .remote = "TEcfg.bin",
        .error = "301 Odd\r\n", .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort, .local = LocalFile::Untouched};
    QTest::newRow("transfer: stor") << Exchange{
        .script = loginAndPort + answers({"553 Not allowed\r\n"}),
        .operation = Operation::Upload, .remote = "TEPatch.bin",
        .error = "553 Not allowed\r\n", .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "STOR TEPatch.bin\r\n", .local = LocalFile::Untouched};
    QTest::newRow("transfer: retr") << Exchange{
        .script = loginAndPort + answers({"550 No such file\r\n"}),
        .operation = Operation::Download, .remote = "TEcfg.bin",
        .error = "550 No such file\r\n", .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "RETR TEcfg.bin\r\n", .local = LocalFile::Untouched};
    // The server gives up on the data connection: waiting on would never end.
    QTest::newRow("transfer: data connection given up") << Exchange{
        .script = loginAndPort + QList{FtpScriptStep::withhold("150 go\r\n425 Can't open data connection\r\n")},
        .operation = Operation::Upload, .remote = "TEPatch.bin",
        .error = "425 Can't open data connection\r\n", .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "STOR TEPatch.bin\r\n", .local = LocalFile::Untouched};

    // One rule for the reply after the data, in both directions; the session
    // goes on either way, and a refused download leaves no partial file.
    const struct {
        const char *code;
        QByteArray reply;
        bool refused;
    } closings[] = {
        {"226", "226 Transfer complete\r\n", false},
        {"250", "250 Stored\r\n", false},
        {"451", "451 Flash write failed\r\n", true},
        {"452", "452 Insufficient storage\r\n", true},
        {"552", "552 Exceeded storage allocation\r\n", true},
        {"426", "426 Connection closed; transfer aborted\r\n", true},
    };
    for (const auto &closing : closings) {
        // The QUIT at the end shows that the replies are still in step: the closing reply was read
        // as part of the transfer, so the 221 answers QUIT. The server has the whole file even
        // when it refuses it, because the refusal comes after the data.
        QTest::addRow("upload closing: %s", closing.code) << Exchange{
            .script = loginAndPort
                      + QList{FtpScriptStep::store("150 go\r\n", closing.reply), FtpScriptStep::answer("221 Bye\r\n")},
            .operation = Operation::Upload, .remote = "TEImage.bin", .quit = true,
            .error = closing.refused ? "The modem refused TEImage.bin: " + QString::fromLatin1(closing.reply) : QString(),
            .events = connected, .connected = true,
            .transcript = loginTranscript + anyPort + "STOR TEImage.bin\r\nQUIT\r\n",
            .local = LocalFile::Untouched, .serverGotWhole = true};
    }
    for (const auto &closing : closings) {
        // All the data arrives in each row, yet only a 2xx closing reply lets it replace the
        // user's file. The download has its own wording for a refusal, different from the
        // upload's.
        QTest::addRow("download closing: %s", closing.code) << Exchange{
            .script = loginAndPort + QList{FtpScriptStep::retrieve("150 go\r\n", pattern(100000), closing.reply)},
            .operation = Operation::Download, .remote = "TEcfg.bin",
            .error = closing.refused ? "The modem did not send TEcfg.bin whole: " + QString::fromLatin1(closing.reply)
                                     : QString(),
            .events = connected, .connected = true,
            .transcript = loginTranscript + anyPort + "RETR TEcfg.bin\r\n",
            .local = closing.refused ? LocalFile::Untouched : LocalFile::Whole};
    }
}

void TestFtpClient::replyCodeDecidesEachStep()
{
    checkExchange();
}

// RFC 959's multi-line replies: text lines between "xyz-" and "xyz " belong to
// the reply, so the transfer's real closing reply (a refusal here) is the one judged.
void TestFtpClient::multiLineRepliesEndAtTheirOwnCode_data()
{
    QTest::addColumn<Exchange>("exchange");
    const QStringList connected{"Connect"};
    const QByteArray aborted = "426 Connection closed; transfer aborted\r\n";
    const QByteArray discarded = "452 Transfer aborted, the file was discarded\r\n";

    // The middle line has no code at all. Judged on its own it would end the session as a reply
    // without a code, so it has to be taken as text of the open 150.
    QTest::newRow("backup: a text line inside the 150, then 426") << Exchange{
        .script = loginScript() + answers({"200 ok\r\n"})
                  + QList{FtpScriptStep::retrieve("150-Opening data connection\r\nThe file follows.\r\n150 Go\r\n",
                                                  pattern(600), aborted)},
        .operation = Operation::Download, .remote = "TEcfg.bin",
        .error = "The modem did not send TEcfg.bin whole: " + QString::fromLatin1(aborted),
        .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "RETR TEcfg.bin\r\n", .local = LocalFile::Untouched};
    // The inner line looks like a successful end of the transfer. Taken at its word, it would
    // report the patch as stored, while the real closing reply, 452, says that the file was thrown
    // away.
    QTest::newRow("patch: another code inside the 150, then 452") << Exchange{
        .script = loginScript() + answers({"200 ok\r\n"})
                  + QList{FtpScriptStep::store("150-Ready\r\n226 is not the end\r\n150 Go\r\n", discarded)},
        .operation = Operation::Upload, .remote = "TEPatch.bin",
        .error = "The modem refused TEPatch.bin: " + QString::fromLatin1(discarded),
        .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "STOR TEPatch.bin\r\n", .local = LocalFile::Untouched,
        .serverGotWhole = true};
    // The extra lines belong to the reply to PORT. A client that stopped after the first line
    // would read the rest as answers to STOR and be one reply behind from then on.
    QTest::newRow("patch: a text line inside the PORT's 200, then 452") << Exchange{
        .script = loginScript() + answers({"200-PORT command\r\nData connection next.\r\n200 PORT ok\r\n"})
                  + QList{FtpScriptStep::store("150 Go\r\n", discarded)},
        .operation = Operation::Upload, .remote = "TEPatch.bin",
        .error = "The modem refused TEPatch.bin: " + QString::fromLatin1(discarded),
        .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "STOR TEPatch.bin\r\n", .local = LocalFile::Untouched,
        .serverGotWhole = true};
    // A line with just the code and no space after it does not close the reply either; "200 PORT
    // ok" does.
    QTest::newRow("backup: a bare code inside the PORT's 200, then 426") << Exchange{
        .script = loginScript() + answers({"200-PORT command\r\n200\r\n200 PORT ok\r\n"})
                  + QList{FtpScriptStep::retrieve("150 Go\r\n", pattern(600), aborted)},
        .operation = Operation::Download, .remote = "TEcfg.bin",
        .error = "The modem did not send TEcfg.bin whole: " + QString::fromLatin1(aborted),
        .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "RETR TEcfg.bin\r\n", .local = LocalFile::Untouched};
}

void TestFtpClient::multiLineRepliesEndAtTheirOwnCode()
{
    checkExchange();
}

// A modem's configuration is never empty: a download without a byte is a
// failed one, whatever the server says about it.
void TestFtpClient::emptyDownloadKeepsUsersFile_data()
{
    QTest::addColumn<Exchange>("exchange");
    // Both rows differ only in the reply to RETR. The closing 226 reports success in each, so the
    // missing data alone must cause the error, and the session stays open.
    const auto empty = [](const QByteArray &answer) {
        return Exchange{
            .script = loginScript() + answers({"200 ok\r\n"})
                      + QList{FtpScriptStep::retrieve(answer, {}, "226 Transfer complete\r\n")},
            .operation = Operation::Download, .remote = "TEcfg.bin",
            .error = "TEcfg.bin: the server sent no data", .events = {"Connect"}, .connected = true,
            .transcript = loginTranscript + anyPort + "RETR TEcfg.bin\r\n", .local = LocalFile::Untouched};
    };
    QTest::newRow("announced as 0 bytes") << empty("150 Opening data connection for TEcfg.bin (0 bytes)\r\n");
    QTest::newRow("no size announced") << empty("150 Opening data connection\r\n");
}

void TestFtpClient::emptyDownloadKeepsUsersFile()
{
    checkExchange();
}

// No wait on a data connection hangs on the server's good will: each ends after
// the stall limit (a hundredth of it here) with the reason.
void TestFtpClient::stalledTransferEnds_data()
{
    QTest::addColumn<Exchange>("exchange");
    const QStringList connected{"Connect"};
    const QList<FtpScriptStep> loginAndPort = loginScript() + answers({"200 ok\r\n"});
    // Turns the 90 s limit into about 0.9 s of real waiting. The error text still says 90 s,
    // because it names the limit before scaling.
    const double scale = 0.01;

    // More than the system buffers on both sides hold, so the sends find no room.
    QTest::newRow("image: the modem never reads") << Exchange{
        .script = loginAndPort + QList{FtpScriptStep::stall("150 go\r\n")},
        .operation = Operation::Upload, .remote = "TEImage.bin",
        .error = "TEImage.bin: the server took no data for 90 s; the transfer was stopped",
        .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "STOR TEImage.bin\r\n", .local = LocalFile::Untouched,
        .serverGotPart = true, .uploadSize = 16 * 1024 * 1024, .scale = scale};
    // The empty closing reply means that the server takes in all the data and then stays silent,
    // so this row reaches the wait for confirmation rather than the wait for room to send.
    QTest::newRow("image: the modem takes it all and says nothing") << Exchange{
        .script = loginAndPort + QList{FtpScriptStep::store("150 go\r\n", {})},
        .operation = Operation::Upload, .remote = "TEImage.bin",
        .error = "TEImage.bin: the server did not confirm the transfer within 90 s",
        .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "STOR TEImage.bin\r\n", .local = LocalFile::Untouched,
        .serverGotWhole = true, .scale = scale};
    // The server accepts STOR but never connects back, so the wait for the data connection has to
    // end by itself. No data was sent, and the control connection is still usable.
    QTest::newRow("patch: the modem opens no data connection") << Exchange{
        .script = loginAndPort + QList{FtpScriptStep::withhold("150 go\r\n")},
        .operation = Operation::Upload, .remote = "TEPatch.bin",
        .error = "TEPatch.bin: the server opened no data connection within 90 s",
        .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "STOR TEPatch.bin\r\n", .local = LocalFile::Untouched,
        .scale = scale};
    // The same stall step as for the upload, seen from the other side: the data connection is
    // open, but nothing arrives on it.
    QTest::newRow("backup: the modem connects and sends nothing") << Exchange{
        .script = loginAndPort + QList{FtpScriptStep::stall("150 go\r\n")},
        .operation = Operation::Download, .remote = "TEcfg.bin",
        .error = "TEcfg.bin: no data came from the server for 90 s; the transfer was stopped",
        .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "RETR TEcfg.bin\r\n", .local = LocalFile::Untouched,
        .scale = scale};
    // All 1000 bytes arrive, yet the user's file stays as it was: without the closing reply the
    // client does not take the download as complete.
    QTest::newRow("backup: the modem sends it all and says nothing") << Exchange{
        .script = loginAndPort + QList{FtpScriptStep::retrieve("150 go\r\n", pattern(1000), {})},
        .operation = Operation::Download, .remote = "TEcfg.bin",
        .error = "TEcfg.bin: the server did not confirm the transfer within 90 s",
        .events = connected, .connected = true,
        .transcript = loginTranscript + anyPort + "RETR TEcfg.bin\r\n", .local = LocalFile::Untouched,
        .scale = scale};
}

void TestFtpClient::stalledTransferEnds()
{
    checkExchange();
}

// An orderly close by the server ends an operation under way. Between
// operations it is noticed, but unread reply text keeps the connection counted
// as open until an operation meets the close.
void TestFtpClient::closeByServerAtEachStage_data()
{
    QTest::addColumn<Exchange>("exchange");
    const QStringList connected{"Connect"};
    // A store step without a closing reply, changed so that the control connection is dropped once
    // the data is in. The server then has the whole file, but the client must still report a
    // failure.
    auto dropped = FtpScriptStep::store("150 go\r\n", {});
    dropped.dropAfterData = true;

    // The empty array stands for a close without any words. With nothing left to read the client
    // counts as disconnected at once, and the disconnect that follows succeeds without sending
    // QUIT.
    QTest::newRow("idle: silent close") << Exchange{
        .script = loginScript(), .hangUpAfter = QByteArray(),
        .quit = true,
        .events = connected, .connected = false,
        .transcript = loginTranscript};
    // The 421 is still unread when the close arrives, so the client counts as connected. The
    // disconnect then meets the close and must succeed all the same, with no QUIT on the wire.
    QTest::newRow("idle: close after unread reply") << Exchange{
        .script = loginScript(), .hangUpAfter = QByteArray("421 Timeout.\r\n"),
        .quit = true,
        .events = connected, .connected = true,
        .transcript = loginTranscript};
    QTest::newRow("port: orderly close") << Exchange{
        .script = loginScript() + QList{FtpScriptStep::hangUpWith(FtpScriptStep::HangUp::Close)},
        .operation = Operation::Upload, .remote = "TEPatch.bin",
        .error = "Connection closed by the server", .events = connected,
        .transcript = loginTranscript + anyPort, .local = LocalFile::Untouched};
    QTest::newRow("upload closing: dropped control") << Exchange{
        .script = loginScript() + answers({"200 ok\r\n"}) + QList{dropped},
        .operation = Operation::Upload, .remote = "TEImage.bin",
        .error = "Connection closed by the server", .events = connected,
        .transcript = loginTranscript + anyPort + "STOR TEImage.bin\r\n",
        .local = LocalFile::Untouched, .serverGotWhole = true};
}

void TestFtpClient::closeByServerAtEachStage()
{
    checkExchange();
}

// A reset by the server is the operation's socket error, and no news during
// the courtesy QUIT after a refused login.
void TestFtpClient::resetByServerAtEachStage_data()
{
    QTest::addColumn<Exchange>("exchange");
    // A reset differs from an orderly close: the client gets a socket error with a number instead
    // of the plain message "Connection closed by the server".
    const FtpScriptStep reset = FtpScriptStep::hangUpWith(FtpScriptStep::HangUp::Reset);

    QTest::newRow("port: reset") << Exchange{
        .script = loginScript() + QList{reset},
        .operation = Operation::Upload, .remote = "TEPatch.bin",
        .error = "10054: Connection reset by peer",
        .events = {"Connect", "Error 10054 10054: Connection reset by peer"},
        .transcript = loginTranscript + anyPort, .local = LocalFile::Untouched};
    // The reset hits the QUIT after the login has already failed. The user must see the reason for
    // the refusal, and no Error event may be logged for the reset.
    QTest::newRow("courtesy quit: reset") << Exchange{
        .script = answers({needPassword, "530 Login incorrect.\r\n"}) + QList{reset},
        .error = "530 Login incorrect.\r\n", .events = {"ConnectionFailed"},
        .transcript = "USER admin\r\nPASS secret\r\nQUIT\r\n"};
}

void TestFtpClient::resetByServerAtEachStage()
{
    checkExchange();
}

void TestFtpClient::emptyFileSendsNoPacket()
{
    QTemporaryDir dir;
    const QString local = dir.filePath("empty.bin");
    QVERIFY(writeFile(local, {}));
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::store("150 go\r\n", "226 ok\r\n"));
    s.client.FtpConnect();
    // An empty file is no firmware or configuration: refused before STOR.
    QCOMPARE(failure([&] { s.client.FtpUpload(local, QStringLiteral("TECfg.bin")); }),
             QStringLiteral("%1 is empty").arg(QDir::toNativeSeparators(local)));
    QVERIFY(s.sent.isEmpty());
    // Only STOR is ruled out here; the test does not settle whether a PORT was sent before the
    // file was refused.
    QVERIFY(!s.server.commands().contains("STOR TECfg.bin\r\n"));
    QVERIFY(s.server.received().isEmpty());
}

// A configuration holds the modem's passwords: a new file is owner-only, a
// replaced one keeps its mode, and a link where anyone may plant one is not
// written through.
void TestFtpClient::downloadSaveIsPrivateAndRefusesSharedLink_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refused");
    // The permissions expected at the end. In a refused row these are the permissions of the file
    // the link points to, since that file must not have been touched.
    QTest::addColumn<int>("mode");
    QTest::newRow("new file") << "new" << false << 0600;
    QTest::newRow("existing file keeps its mode") << "existing" << false << 0640;
    QTest::newRow("own link in own folder") << "own link" << false << 0640;
    QTest::newRow("link in sticky shared folder") << "shared link" << true << 0640;
    QTest::newRow("link owned by another user") << "foreign link" << true << 0640;
}

void TestFtpClient::downloadSaveIsPrivateAndRefusesSharedLink()
{
#ifndef Q_OS_UNIX
    QSKIP("file modes, owners and symbolic links are POSIX's");
#else
    QFETCH(QString, target);
    QFETCH(bool, refused);
    QFETCH(int, mode);
    QTemporaryDir dir;
    QTemporaryDir shared;
    const QString existing = dir.filePath("existing.bin");
    QVERIFY(writeFile(existing, "old"));
    // The mode is set after the file exists, because the one given at creation depends on the
    // process's umask.
    QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0640) == 0);
    QString local = dir.filePath("new.bin");
    if (target == QLatin1String("existing")) {
        local = existing;
    } else if (target == QLatin1String("own link")) {
        local = dir.filePath("link.bin");
        QVERIFY(QFile::link(existing, local));
    } else if (target == QLatin1String("foreign link")) {
        if (::geteuid() != 0)
            QSKIP("giving a link to another user needs root");
        local = dir.filePath("link.bin");
        QVERIFY(QFile::link(existing, local));
        // lchown changes the owner of the link itself; chown would follow it and change the file
        // behind it, which is not the case under test.
        QVERIFY(::lchown(QFile::encodeName(local).constData(), 65534, 65534) == 0);
    } else if (target == QLatin1String("shared link")) {
        // A folder that anyone may write to, with the sticky bit, as a system's temporary folder
        // has. The link in it belongs to the user running the test, so it is the place and not the
        // owner that gets it refused.
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        local = shared.filePath("link.bin");
        QVERIFY(QFile::link(existing, local));
    }
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::retrieve("150 go\r\n", "configuration", "226 ok\r\n"));
    s.client.FtpConnect();
    const QString error = failure([&] { s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local); });
    // A refused row looks at the target of the link, to prove that nothing was written through it.
    // Otherwise the file is opened by the name the download was given, which for the own link
    // leads to the same target.
    QFile written(refused ? existing : local);
    QVERIFY(written.open(QIODevice::ReadOnly));
    if (refused) {
        QVERIFY2(error.contains(QStringLiteral("symbolic link")), qPrintable(error));
        QCOMPARE(written.readAll(), QByteArray("old"));
    } else {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(written.readAll(), QByteArray("configuration"));
    }
    struct stat st {};
    // stat follows links, so the row with the user's own link checks the mode of the file behind
    // it: 0640, as before the download.
    QVERIFY(::stat(QFile::encodeName(refused ? existing : local).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), mode);
#endif
}

void TestFtpClient::abortWithoutTransferDoesNothing()
{
    QTemporaryDir dir;
    const QString local = dir.filePath("patch.bin");
    QVERIFY(writeFile(local, pattern(70000)));
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::store("150 go\r\n", "226 ok\r\n"));
    s.client.FtpConnect();
    // A stop with no transfer running must not be remembered, or the upload that follows would end
    // at once.
    s.client.FtpAbort();
    s.client.FtpUpload(local, QStringLiteral("TEPatch.bin"));
    QCOMPARE(s.server.received(), pattern(70000));
}

void TestFtpClient::abortWhileAwaitingDataConnection()
{
    QTemporaryDir dir;
    const QString local = dir.filePath("patch.bin");
    QVERIFY(writeFile(local, pattern(70000)));
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::withhold("150 go\r\n"));
    // This reply is for the QUIT at the end. It shows that stopping the wait for a data connection
    // leaves the control connection in step and usable.
    s.server.answer("221 Bye\r\n");
    s.client.FtpConnect();
    // The timer can fire because the upload handles events while it waits. By then the client is
    // in the wait for the data connection, which the server never opens.
    QTimer::singleShot(20, &s.client, [&] { s.client.FtpAbort(); });
    QCOMPARE(failure([&] { s.client.FtpUpload(local, QStringLiteral("TEPatch.bin")); }),
             QStringLiteral("Accepting Canceled"));
    QVERIFY(s.client.FtpConnected());
    QCOMPARE(failure([&] { s.client.FtpDisconnect(); }), QString());
    QCOMPARE(s.server.commands().last(), QByteArray("QUIT\r\n"));
}

void TestFtpClient::abortDuringUpload()
{
    QTemporaryDir dir;
    const QString local = dir.filePath("image.bin");
    QVERIFY(writeFile(local, pattern(4 << 20)));
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::store("150 go\r\n", {}));
    s.server.answer("221 Bye\r\n");
    s.client.FtpConnect();
    // As the window does when it is closed mid-transfer: the request comes from
    // inside a notification, and the transfer sees it when control returns.
    QObject::connect(&s.client, &FtpClient::OnPacketSent, [&] { s.client.FtpAbort(); });
    QCOMPARE(failure([&] { s.client.FtpUpload(local, QStringLiteral("TEImage.bin")); }),
             QStringLiteral("Socket send aborted"));
    // Exactly one notification: the stop asked for during the first one takes effect before the
    // next block is counted.
    QCOMPARE(s.sent.size(), 1);
    QVERIFY(s.client.FtpConnected());
    QTRY_VERIFY(s.server.dataFinished());
    QVERIFY(s.server.received().size() < (4 << 20));
    QCOMPARE(failure([&] { s.client.FtpDisconnect(); }), QString());
}

void TestFtpClient::stopPostedDuringUploadLandsAtNextSend_data()
{
    QTest::addColumn<bool>("wholeRun");
    // FtpAbort, as the window's stop button calls it from its own event.
    QTest::newRow("transfer stop") << false;
    // The run's stop (the window closed, Ctrl-C) through the timing.
    QTest::newRow("run stop") << true;
}

void TestFtpClient::stopPostedDuringUploadLandsAtNextSend()
{
    QFETCH(bool, wholeRun);
    QTemporaryDir dir;
    const QString local = dir.filePath("image.bin");
    QVERIFY(writeFile(local, pattern(4 << 20)));
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::store("150 go\r\n", {}));
    s.client.FtpConnect();
    // The stop arrives as an event posted while the first block goes out: events
    // are handled after every send, even while the system takes each block at once.
    bool posted = false;
    QObject::connect(&s.client, &FtpClient::OnPacketSent, [&] {
        // std::exchange gives back the old value while setting the new one, so the first packet
        // goes on to post the stop and later ones return here. The stop is thus requested once.
        if (std::exchange(posted, true))
            return;
        // The queued call runs only when the event loop next gets a turn, not inside the
        // notification. A transfer that never handled events between sends would finish the file
        // before seeing it.
        QMetaObject::invokeMethod(
            &s.client, [&] { wholeRun ? s.timing.requestAbort() : s.client.FtpAbort(); }, Qt::QueuedConnection);
    });
    QString outcome;
    // The two kinds of stop surface as different exceptions: FtpAbort ends just the transfer with
    // an FtpError, while the stop of the whole run comes as RunAborted, which failure() would not
    // catch.
    try {
        s.client.FtpUpload(local, QStringLiteral("TEImage.bin"));
    } catch (const FtpError &error) {
        outcome = error.text();
    } catch (const RunAborted &) {
        outcome = QStringLiteral("run aborted");
    }
    // Takes the run's stop back before the comparisons, each of which can leave the function
    // early.
    s.timing.clearAbort();
    QCOMPARE(outcome, wholeRun ? QStringLiteral("run aborted") : QStringLiteral("Socket send aborted"));
    QCOMPARE(s.sent.size(), 1);
    QTRY_VERIFY(s.server.dataFinished());
    QVERIFY(s.server.receivedSize() < (4 << 20));
}

void TestFtpClient::abortDuringDownloadKeepsOldFile()
{
    QTemporaryDir dir;
    const QString local = dir.filePath("TEcfg.bin");
    QVERIFY(writeFile(local, "previous backup"));
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::retrieve("150 go\r\n", pattern(4 << 20), {}));
    s.client.FtpConnect();
    QObject::connect(&s.client, &FtpClient::OnPacketRecvd, [&] { s.client.FtpAbort(); });
    QCOMPARE(failure([&] { s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local); }),
             QStringLiteral("Socket send aborted"));
    // One block had arrived when the stop was asked for, and that block must not reach the user's
    // file or stay beside it as a leftover.
    QCOMPARE(s.received.size(), 1);
    QVERIFY(s.client.FtpConnected());
    QCOMPARE(readFile(local), QByteArray("previous backup"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"TEcfg.bin"});
}

void TestFtpClient::openConnectionIsReused()
{
    Session s;
    s.scriptLogin();
    s.client.FtpConnect();
    // Neither the new address nor the new user may have any effect while the connection is open:
    // the second FtpConnect returns without a new login, so the server still sees one connection
    // and one transcript.
    s.client.setHost(QStringLiteral("127.0.0.9"));
    s.client.setUserID(QStringLiteral("other"));
    s.client.FtpConnect();
    QCOMPARE(s.events, QStringList{"Connect"});
    QCOMPARE(s.server.connections(), 1);
    QCOMPARE(s.server.transcript(), loginTranscript);
    QVERIFY(s.client.FtpConnected());
}

void TestFtpClient::dataConnectionFromOtherAddressIsRefused()
{
    QTemporaryDir dir;
    const QString local = dir.filePath("patch.bin");
    QVERIFY(writeFile(local, pattern(200000)));
    Session s;
    s.scriptLoginThenPort();
    auto store = FtpScriptStep::store("150 go\r\n", "226 ok\r\n");
    // The server also connects to the client's data port from a second loopback address. The
    // client must close that connection and still take the one from the address it is logged in
    // to.
    store.strayFrom = {QHostAddress(QStringLiteral("127.0.0.2"))};
    s.server.addStep(store);
    s.client.FtpConnect();
    s.client.FtpUpload(local, QStringLiteral("TEPatch.bin"));
    QCOMPARE(s.server.received(), pattern(200000));
    // The server notices the closing of the unwanted connection after the upload is over, so the
    // count is polled.
    QTRY_COMPARE(s.server.straysClosed(), 1);
}

void TestFtpClient::overlongReplyFailsConnect_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QByteArray endless;
    // Adds lines until the text is just over the limit. Each has a hyphen after the code, so the
    // reply never ends and only its total length can stop the client.
    while (endless.size() <= FtpReply::MaxReplyLength)
        endless += "220-Welcome, welcome, welcome\r\n";
    // A single line that goes past the line limit without any line break, so a client waiting for
    // the end of the line would wait in vain.
    QTest::newRow("line") << QByteArray("220 ") + QByteArray(FtpReply::MaxLineLength + 10, 'x');
    QTest::newRow("continuation") << endless;
}

void TestFtpClient::overlongReplyFailsConnect()
{
    QFETCH(QByteArray, greeting);
    Session s;
    s.server.setGreeting(greeting);
    s.server.answer("221 Bye\r\n");
    QCOMPARE(failure([&] { s.client.FtpConnect(); }), QStringLiteral("Reply from the server too long"));
    QVERIFY(!s.client.FtpConnected());
    // Unlike a login refused with a proper code, an overlong reply raises no ConnectionFailed; the
    // exception alone reports it.
    QVERIFY(s.events.isEmpty());
}

void TestFtpClient::refusedTcpConnectionReportsFailure()
{
    // Listening on port 0 lets the system choose a free port. The probe closes at the end of the
    // inner block, so nothing listens there when the client tries to connect.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    Session s;
    s.client.setPort(closedPort);
    QCOMPARE(failure([&] { s.client.FtpConnect(); }), QStringLiteral("Connection Failed"));
    QCOMPARE(s.events, QStringList{"ConnectionFailed"});
    QVERIFY(!s.client.FtpConnected());
}

void TestFtpClient::hostNameIsResolvedWithNotification()
{
    Session s;
    s.client.setHost(QStringLiteral("localhost"));
    s.scriptLogin();
    s.client.FtpConnect();
    // A host name adds HostResolved before Connect. The tests that use a numeric address expect
    // Connect alone.
    QCOMPARE(s.events, (QStringList{"HostResolved", "Connect"}));
}

void TestFtpClient::unresolvableHostHasNoNotification()
{
    Session s;
    s.client.setHost(QString());
    // Without a host the client gives up before it opens a connection, so there is no
    // ConnectionFailed event and the server counts no connection.
    QCOMPARE(failure([&] { s.client.FtpConnect(); }), QStringLiteral("Null Remote Address"));
    QVERIFY(s.events.isEmpty());
    QCOMPARE(s.server.connections(), 0);
}

void TestFtpClient::transferNeedsConnection()
{
    Session s;
    QCOMPARE(failure([&] { s.client.FtpUpload(QStringLiteral("x"), QStringLiteral("y")); }),
             QStringLiteral("Not Connected"));
    QCOMPARE(failure([&] { s.client.FtpDownload(QStringLiteral("y"), QStringLiteral("x")); }),
             QStringLiteral("Not Connected"));
    // Disconnecting a session that was never opened is not an error, unlike the two transfers
    // above.
    QCOMPARE(failure([&] { s.client.FtpDisconnect(); }), QString());
    QCOMPARE(s.server.connections(), 0);
}

void TestFtpClient::missingLocalFileSendsNothing()
{
    QTemporaryDir dir;
    Session s;
    s.scriptLogin();
    s.client.FtpConnect();
    QVERIFY(!failure([&] { s.client.FtpUpload(dir.filePath("absent.bin"), QStringLiteral("TEPatch.bin")); })
                 .isEmpty());
    // Neither PORT nor STOR was sent: the local file is opened before the first command of the
    // transfer, so a missing file does not disturb the session.
    QVERIFY(s.commandsAfterLogin().isEmpty());
    QVERIFY(s.client.FtpConnected());
}

void TestFtpClient::lineBreakInFieldIsRejected()
{
    Session s;
    // If it were sent as given, the line break would end USER early and the server would read the
    // rest as a command of its own. The field must be refused as a whole, which leaves QUIT as the
    // only command.
    s.client.setUserID(QStringLiteral("admin\r\nDELE TEImage.bin"));
    s.server.answer("221 Bye\r\n");
    QCOMPARE(failure([&] { s.client.FtpConnect(); }), QStringLiteral("Invalid character in FTP command"));
    QCOMPARE(s.server.transcript(), QByteArray("QUIT\r\n"));
}

void TestFtpClient::shortDownloadClosedBeforeAccept_data()
{
    // The server sends, closes and answers before the client gets round to
    // accepting: nothing may be lost, and the early closing reply is kept.
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("one byte") << QByteArray("c");
    QTest::newRow("tiny") << QByteArray("cfg=1\n");
}

void TestFtpClient::shortDownloadClosedBeforeAccept()
{
    QFETCH(QByteArray, payload);
    QTemporaryDir dir;
    const QString local = dir.filePath("TEcfg.bin");
    QVERIFY(writeFile(local, "old"));
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::retrieve("150 go\r\n", payload, "226 ok\r\n"));
    s.server.answer("221 Bye\r\n");
    s.client.FtpConnect();
    s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local);
    QVERIFY(!s.received.isEmpty());
    QCOMPARE(readFile(local), payload);
    // The closing reply was not mistaken for the answer to QUIT.
    QCOMPARE(failure([&] { s.client.FtpDisconnect(); }), QString());
    QCOMPARE(s.server.commands().last(), QByteArray("QUIT\r\n"));
}

void TestFtpClient::downloadMustMatchAnnouncedSize_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    QTest::newRow("as announced") << QByteArray("150 Opening BINARY mode data connection for TEcfg.bin (5000 bytes).\r\n")
                                  << QString();
    QTest::newRow("nothing announced") << QByteArray("150 About to open data connection.\r\n") << QString();
    QTest::newRow("ended early") << QByteArray("150 Opening data connection for TEcfg.bin (7000 bytes)\r\n")
                                 << "TEcfg.bin: 5000 bytes received, 7000 bytes announced by the server";
    // The size is also read from a 125 reply and whatever the case of "Bytes". One byte more than
    // announced is as wrong as too few.
    QTest::newRow("went on") << QByteArray("125 Data connection open (4999 Bytes)\r\n")
                             << "TEcfg.bin: 5000 bytes received, 4999 bytes announced by the server";
    // An announced 0 is a real figure and not the same as no announcement, so 5000 bytes
    // contradict it.
    QTest::newRow("announced nothing") << QByteArray("150 Opening (0 bytes)\r\n")
                                       << "TEcfg.bin: 5000 bytes received, 0 bytes announced by the server";
}

void TestFtpClient::downloadMustMatchAnnouncedSize()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString local = dir.filePath("TEcfg.bin");
    QVERIFY(writeFile(local, "previous backup"));
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::retrieve(reply, pattern(5000), "226 ok\r\n"));
    s.client.FtpConnect();
    QCOMPARE(failure([&] { s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local); }), error);
    QCOMPARE(readFile(local), error.isEmpty() ? pattern(5000) : QByteArray("previous backup"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"TEcfg.bin"});
    QVERIFY(s.client.FtpConnected());
}

void TestFtpClient::downloadPastLimitKeepsFile_data()
{
    const qint64 limit = BuildSettings::MaxDownloadBytes;
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("dataSent");
    // The limit itself is still allowed; the first size refused is one byte more.
    QTest::newRow("at the limit") << QByteArray("150 go\r\n") << limit << true;
    QTest::newRow("past the limit") << QByteArray("150 go\r\n") << limit + 1 << true;
    // Here the reply alone gives the excess away, so the client must stop before it takes in any
    // data: dataSent false means that no packet was reported as received.
    QTest::newRow("announced past the limit")
        << QByteArray("150 Opening (") + QByteArray::number(limit + 1) + " bytes)\r\n" << limit + 1 << false;
}

void TestFtpClient::downloadPastLimitKeepsFile()
{
    QFETCH(QByteArray, reply);
    QFETCH(qint64, size);
    QFETCH(bool, dataSent);
    const qint64 limit = BuildSettings::MaxDownloadBytes;
    QTemporaryDir dir;
    const QString local = dir.filePath("TEcfg.bin");
    QVERIFY(writeFile(local, "previous backup"));
    Session s;
    s.scriptLoginThenPort();
    FtpScriptStep retrieve = FtpScriptStep::retrieve(reply, {}, "226 ok\r\n");
    // Only the size is given and the payload stays empty, so the test holds no copy of the bytes.
    // The server shares this process, and such a copy would count towards the measured peak.
    retrieve.generated = size;
    s.server.addStep(retrieve);
    s.client.FtpConnect();
    // Reset as late as possible, just before the download, so that the peak reflects the transfer
    // and not the setup before it.
    resetPeakMemory();
    const QString error = failure([&] { s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local); });
    const qint64 peak = peakMemory();
    qInfo("peak resident memory %.1f MB%s", peak / 1e6, MemoryJudged ? "" : " (not judged under AddressSanitizer)");
    QVERIFY2(!MemoryJudged || peak < MemoryBound, qPrintable(QString::number(peak)));
    if (size <= limit) {
        QCOMPARE(error, QString());
        QCOMPARE(QFileInfo(local).size(), size);
        return;
    }
    QCOMPARE(error, QStringLiteral("TEcfg.bin is larger than %1 bytes").arg(limit));
    QCOMPARE(readFile(local), QByteArray("previous backup"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"TEcfg.bin"});
    // Past the limit by its actual length, a download must have delivered packets first; past it
    // by announcement, none.
    QCOMPARE(s.received.isEmpty(), !dataSent);
    QVERIFY(s.client.FtpConnected());
}

void TestFtpClient::unwritableDownloadSaysWhy_data()
{
    QTest::addColumn<bool>("smallDisk");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << true << "No space left on device";
    QTest::newRow("file size limit") << false << "File too large";
}

void TestFtpClient::unwritableDownloadSaysWhy()
{
#ifndef Q_OS_UNIX
    QSKIP("the small disk and the file size limit are set up through POSIX calls");
#else
    QFETCH(bool, smallDisk);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString folder = dir.path();
    // Does nothing until something has been mounted, so the guard below can call it in either row.
    std::function<void()> undo = [] {};
    if (smallDisk) {
        // A file system of its own, too small for the download.
        folder = dir.filePath("disk");
        QVERIFY(QDir().mkpath(folder));
        // The 512 KiB file system holds the small old backup but not the 1 MiB download, so the
        // write fails partway for lack of space.
        if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=512k") != 0)
            QSKIP("mounting a small tmpfs needs root (CAP_SYS_ADMIN); the file size limit row covers the message");
        // The folder is captured by value because the call comes later, from the guard. MNT_DETACH
        // takes the mount out of the tree even if a file in it is still open.
        undo = [folder] { ::umount2(folder.toLocal8Bit().constData(), MNT_DETACH); };
    }
    // Declared after dir, so it runs before dir is destroyed: the small disk must be unmounted
    // before the temporary folder around it is deleted. It also runs when a check leaves the
    // function early.
    const auto cleanUp = qScopeGuard([&] { undo(); });
    const QString local = QDir(folder).filePath("TEcfg.bin");
    QVERIFY(writeFile(local, "previous backup"));
    Session s;
    s.scriptLoginThenPort();
    s.server.addStep(FtpScriptStep::retrieve("150 go\r\n", pattern(1 << 20), "226 ok\r\n"));
    s.client.FtpConnect();
    QString error;
    if (smallDisk) {
        error = failure([&] { s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local); });
    } else {
        rlimit before{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &before) == 0);
        rlimit small = before;
        // Only the soft limit is lowered, which a process may raise again up to its hard limit; a
        // lowered hard limit could not be undone without privileges.
        small.rlim_cur = 100000;
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with an error instead, and that error is what the client
        // has to report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        error = failure([&] { s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local); });
        ::setrlimit(RLIMIT_FSIZE, &before);
        // The limit and the handler are put back before the comparisons below, so that a failing
        // one does not leave them in force for later tests.
        std::signal(SIGXFSZ, oldHandler);
    }
    QCOMPARE(error, QDir::toNativeSeparators(local) + QStringLiteral(": ") + reason);
    QCOMPARE(readFile(local), QByteArray("previous backup"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"TEcfg.bin"});
#endif
}

void TestFtpClient::floodsKeepMemoryBounded_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QString>("error");
    // Junk replies on the control connection while the data of a RETR is awaited.
    QTest::newRow("control during download") << false << "Reply from the server too long";
    // A server that writes back on the data connection of a STOR.
    QTest::newRow("data during upload") << true << QString();
}

void TestFtpClient::floodsKeepMemoryBounded()
{
    QFETCH(bool, upload);
    QFETCH(QString, error);
    constexpr qint64 Flood = 256 * 1024 * 1024;
    QTemporaryDir dir;
    const QString local = dir.filePath("local.bin");
    // Larger than the system's buffers hold, so the upload waits for the server.
    const QByteArray bytes = pattern(16 << 20);
    QVERIFY(writeFile(local, upload ? bytes : QByteArray("previous backup")));
    Session s;
    s.scriptLoginThenPort();
    // The flood goes to the connection that the client is not mainly busy with: back over the data
    // connection during an upload, over the control connection during a download. Both are 256
    // MiB, far above the memory bound.
    FtpScriptStep step = upload ? FtpScriptStep::store("150 go\r\n", "226 ok\r\n")
                                : FtpScriptStep::retrieve("150 go\r\n", pattern(1000), "226 ok\r\n");
    (upload ? step.floodBack : step.floodControl) = Flood;
    s.server.addStep(step);
    s.client.FtpConnect();
    resetPeakMemory();
    const QString got = failure([&] {
        if (upload)
            s.client.FtpUpload(local, QStringLiteral("TEPatch.bin"));
        else
            s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local);
    });
    const qint64 peak = peakMemory();
    qInfo("peak resident memory %.1f MB%s", peak / 1e6, MemoryJudged ? "" : " (not judged under AddressSanitizer)");
    QVERIFY2(!MemoryJudged || peak < MemoryBound, qPrintable(QString::number(peak)));
    QCOMPARE(got, error);
    if (upload) {
        // Size and checksum stand in for a comparison of the bytes themselves, so the check needs
        // no copy of the 16 MiB from the server.
        QCOMPARE(s.server.receivedSize(), bytes.size());
        QCOMPARE(s.server.receivedDigest(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
        // Short sends into a full buffer still count exactly what the system took.
        QVERIFY(increasingTo(s.sent, bytes.size(), FtpClient::BlockSize));
        QCOMPARE(s.client.bytesSent(), bytes.size());
    } else
        QCOMPARE(readFile(local), QByteArray("previous backup"));
}

void TestFtpClient::replyWithoutCodeEndsSession_data()
{
    // Hides the Operation at the top of the file and has a different order: here Download is 1 and
    // Upload is 2. The test function compares with these bare numbers, so the two must be changed
    // together.
    enum Operation { Connect, Download, Upload };
    QTest::addColumn<int>("operation");
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QList<FtpScriptStep>>("steps");
    const QByteArray ready = "220 Ready\r\n";
    const QList<FtpScriptStep> login{FtpScriptStep::answer(needPassword), FtpScriptStep::answer(loggedIn),
                                     FtpScriptStep::answer(binaryType), FtpScriptStep::answer("200 ok\r\n")};
    QTest::newRow("greeting") << int(Connect) << QByteArray("hello\r\n") << QList<FtpScriptStep>{};
    QTest::newRow("user") << int(Connect) << ready << QList<FtpScriptStep>{FtpScriptStep::answer("sure\r\n")};
    QTest::newRow("retr") << int(Download) << ready << (login + QList{FtpScriptStep::answer("sure\r\n")});
    QTest::newRow("download closing")
        << int(Download) << ready << (login + QList{FtpScriptStep::retrieve("150 go\r\n", "15 bytes of junk", "hello\r\n")});
    // Three digits and a space are not enough: reply codes start with 1 to 5, so 600 is treated
    // like a reply with no code.
    QTest::newRow("download closing, code out of range")
        << int(Download) << ready << (login + QList{FtpScriptStep::retrieve("150 go\r\n", "junk", "600 done\r\n")});
    QTest::newRow("upload closing")
        << int(Upload) << ready << (login + QList{FtpScriptStep::store("150 go\r\n", "sure\r\n")});
}

void TestFtpClient::replyWithoutCodeEndsSession()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, greeting);
    QFETCH(QList<FtpScriptStep>, steps);
    QTemporaryDir dir;
    const QString local = dir.filePath("TEcfg.bin");
    QVERIFY(writeFile(local, "previous backup"));
    Session s;
    s.server.setGreeting(greeting);
    for (const FtpScriptStep &step : steps)
        s.server.addStep(step);
    // The transfer rows log in first, outside the check, so that the error caught below comes from
    // the transfer. In the rows for connecting, the login itself is what must fail.
    if (operation != 0)
        s.client.FtpConnect();
    const QString error = failure([&] {
        if (operation == 0)
            s.client.FtpConnect();
        else if (operation == 1)
            s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local);
        else
            s.client.FtpUpload(local, QStringLiteral("TEPatch.bin"));
    });
    QCOMPARE(error, QStringLiteral("Reply from the server without a reply code"));
    // After a refusal with a valid code a transfer keeps its session. Without a code the client
    // cannot tell where it stands in the exchange, so it closes the connection.
    QVERIFY(!s.client.FtpConnected());
    QTRY_VERIFY(!s.server.controlOpen());
    QCOMPARE(readFile(local), QByteArray("previous backup"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"TEcfg.bin"});
}

void TestFtpClient::controlFloodDuringTransferEndsSession_data()
{
    QTest::addColumn<bool>("upload");
    QTest::newRow("download") << false;
    QTest::newRow("upload") << true;
}

// Junk on the control connection while the data is still under way: the
// transfer ends at once, without waiting for the data or the flood to end.
void TestFtpClient::controlFloodDuringTransferEndsSession()
{
    QFETCH(bool, upload);
    QTemporaryDir dir;
    const QString local = dir.filePath("local.bin");
    // Larger than the system's buffers hold, so the upload is still going when the flood comes.
    const QByteArray bytes = pattern(16 << 20);
    QVERIFY(writeFile(local, upload ? bytes : QByteArray("previous backup")));
    Session s;
    s.scriptLoginThenPort();
    FtpScriptStep step = upload ? FtpScriptStep::store("150 go\r\n", "226 ok\r\n")
                                : FtpScriptStep::retrieve("150 go\r\n", pattern(1000), "226 ok\r\n");
    // Unlike floodsKeepMemoryBounded, both directions flood the control connection here, so the
    // upload too must end with an error and lose its session.
    step.floodControl = qint64(256) << 20;
    s.server.addStep(step);
    s.client.FtpConnect();
    const QString error = failure([&] {
        if (upload)
            s.client.FtpUpload(local, QStringLiteral("TEPatch.bin"));
        else
            s.client.FtpDownload(QStringLiteral("TEcfg.bin"), local);
    });
    QCOMPARE(error, QStringLiteral("Reply from the server too long"));
    QVERIFY(!s.client.FtpConnected());
    QTRY_VERIFY(!s.server.controlOpen());
    if (upload) {
        // The server never got the whole file.
        QVERIFY(s.server.receivedSize() < bytes.size());
    } else {
        // Over before the server, still flooding, sent a byte of the file.
        QCOMPARE(s.client.bytesReceived(), 0);
        QCOMPARE(readFile(local), QByteArray("previous backup"));
    }
}

// Provides a main with a core application and no window system, so the tests run without a display
// and still have the event loop that the sockets need. The generated file is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftp_client.moc"
