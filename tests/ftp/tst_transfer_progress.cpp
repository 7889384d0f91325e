/*
 * Checks how transfer progress reaches the bar, its text and the status line, and what the run
 * frame shows when a connection fails. showUpload() and showDownload() update a ProgressModel by
 * rules that depend on the operation mode, and stepped() carries the numbers and the status text
 * to the view. Handlers drives these rules alone, while RunFrameHandlers builds an Upgrader and
 * lets its client's signals run through the frame. Both use a RecordingView whose log keeps the
 * order of events, and both clear that log after the setup, so the tests see only what they cause
 * themselves.
 */
#include "base/timing.h"
#include "ftp/ftp_client.h"
#include "recording_view.h"
#include "scripted_ftp_server.h"
#include "upgrade/progress_model.h"
#include "upgrade/run_frame.h"
#include "upgrade/transfer_progress.h"

#include <QTemporaryDir>
#include <QtTest>

// The run frame's own client and bar, for the notifications it shows.
struct UpgraderTestAccess {
    static FtpClient &client(Upgrader &upgrader) { return upgrader.frame_->NMFTP1; }
    static ProgressModel &progress(Upgrader &upgrader) { return upgrader.frame_->progress_; }
    static TransferProgress &transfer(Upgrader &upgrader) { return upgrader.frame_->transferProgress_; }
};

namespace {
// The bar's rules alone: the view sees the steps as the run frame passes them on.
struct Handlers {
    // The order of these members matters: client takes timing, and handlers takes progress and
    // client, so each must be built before its user. Destruction runs backwards, so handlers goes
    // while view and progress still exist.
    Timing timing;
    FtpClient client{timing};
    RecordingView view;
    ProgressModel progress;
    TransferProgress handlers{progress, client};

    Handlers(Operation mode, int maximum, int position, bool puttingBack = false)
    {
        handlers.setOperation(mode, puttingBack);
        QObject::connect(&handlers, &TransferProgress::stepped,
                         [this](const TransferStep &step, const QString &text) { view.showTransfer(step, text); });
        // The view watches before the start values are set, so it learns them too. A test whose
        // bar must not move can then compare view.position with the start value, such as 7.
        view.watch(progress);
        progress.setMaximum(maximum);
        progress.setPosition(position);
        view.log.clear();
    }
};
// The run frame, with the bar at 30 of 100 under 21 as a patch's upload leaves it.
struct RunFrameHandlers {
    RecordingView view;
    Upgrader upgrader{view, quietEngine()};

    static UpgraderOptions quietEngine()
    {
        UpgraderOptions options;
        options.arpFlusher = [] {};
        return options;
    }

    RunFrameHandlers()
    {
        ProgressModel &progress = UpgraderTestAccess::progress(upgrader);
        UpgraderTestAccess::transfer(upgrader).setOperation(Operation::PatchKeepConfiguration);
        progress.setMaximum(100);
        progress.setPosition(30);
        view.log.clear();
    }
};
using enum Operation;
} // namespace

class TestTransferProgress : public QObject {
    Q_OBJECT
private slots:
    void uploadRescalesPerMode_data();
    void uploadRescalesPerMode();
    void fullImageBarStopsFollowingAtThreshold();
    void downloadMovesBarOnlyForBackup_data();
    void downloadMovesBarOnlyForBackup();
    void barTextIsTheFilesOwnShare_data();
    void barTextIsTheFilesOwnShare();
    void failureHandlers_data();
    void failureHandlers();
    void failureDialogsShowNoTransferTextBehind_data();
    void failureDialogsShowNoTransferTextBehind();
    void configurationPutBackLeavesTheBar();
    void handlersFollowARealTransfer();
};

// The new scale counts in thousands of bytes, rounded down, with offsets by mode. Mode 21 uses
// total / 1000 and sent / 1000 - 10, so 250000 and 65536 give 250 and 65 - 10 = 55. Mode 22 adds
// 350 to the maximum and 100 to the position (600 and 165), 32 adds 400 and 100 (3400 and 165),
// and 31 adds 500 and 150 (3500 and 215).
void TestTransferProgress::uploadRescalesPerMode_data()
{
    QTest::addColumn<Operation>("mode");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("position");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("sent");
    QTest::addColumn<int>("newMaximum");
    QTest::addColumn<int>("newPosition");

    QTest::newRow("21 patch first block") << PatchKeepConfiguration << 100 << 0 << qint64(250000) << qint64(65536) << 250 << 55;
    QTest::newRow("21 patch last block") << PatchKeepConfiguration << 250 << 186 << qint64(250000) << qint64(250000) << 250 << 240;
    // 9999 / 1000 is 9, and 9 - 10 would fall below zero, so the position is held at 0.
    QTest::newRow("12 under 10000 bytes shows empty") << RestoreConfiguration << 100 << 0 << qint64(50000) << qint64(9999) << 50 << 0;
    QTest::newRow("21 file under 1000 bytes") << PatchKeepConfiguration << 100 << 0 << qint64(999) << qint64(999) << 0 << 0;
    QTest::newRow("32 at exactly 90 of 100 still follows")
        << ImageDefaultConfiguration << 100 << 90 << qint64(3000000) << qint64(65536) << 3400 << 165;
    // At the threshold neither value changes: the maximum stays 100 instead of becoming 600. What
    // counts is the bar as it stood before the update, so at 94 of 100 it still follows.
    QTest::newRow("22 at exactly 95 of 100 stays") << PatchDefaultConfiguration << 100 << 95 << qint64(250000) << qint64(65536) << 100 << 95;
    QTest::newRow("22 at 94 of 100 follows") << PatchDefaultConfiguration << 100 << 94 << qint64(250000) << qint64(65536) << 600 << 165;
    QTest::newRow("31 first block") << ImageKeepConfiguration << 100 << 0 << qint64(3000000) << qint64(65536) << 3500 << 215;
    // 2975 is 85 % of 3500. Following would give 2949 + 150 = 3099, so an unchanged 2975 shows
    // that the bar has stopped.
    QTest::newRow("31 at exactly 2975 of 3500 stays")
        << ImageKeepConfiguration << 3500 << 2975 << qint64(3000000) << qint64(2949120) << 3500 << 2975;
    // 2500000000 is more than a 32-bit int holds, so the division must come before the narrowing:
    // 2500000 - 10 = 2499990 fits again.
    QTest::newRow("over 2 GiB keeps counting") << PatchKeepConfiguration << 100 << 0 << qint64(3000000000) << qint64(2500000000)
                                                << 3000000 << 2499990;
}

void TestTransferProgress::uploadRescalesPerMode()
{
    QFETCH(Operation, mode);
    QFETCH(int, maximum);
    QFETCH(int, position);
    QFETCH(qint64, total);
    QFETCH(qint64, sent);
    QFETCH(int, newMaximum);
    QFETCH(int, newPosition);
    Handlers h(mode, maximum, position);
    h.handlers.showUpload(sent, total);
    QCOMPARE(h.view.maximum, newMaximum);
    QCOMPARE(h.view.position, newPosition);
    QCOMPARE(h.progress.position(), newPosition);
    QCOMPARE(h.view.entries("status: "),
             QStringList{QStringLiteral("status: Upload Firmware %1 bytes of %2 bytes").arg(sent).arg(total)});
    // The numbers reach the view beside the text.
    QVERIFY(h.view.transfer);
    QCOMPARE(h.view.transfer->direction, TransferStep::Direction::Upload);
    QCOMPARE(h.view.transfer->done, sent);
    QCOMPARE(h.view.transfer->total, total);
}

void TestTransferProgress::fullImageBarStopsFollowingAtThreshold()
{
    Handlers h(ImageKeepConfiguration, 100, 0);
    const qint64 total = 3000000;
    qint64 lastMove = -1, beforeLastMove = -1;
    for (qint64 sent = 0; sent < total;) {
        sent = std::min(total, sent + FtpClient::BlockSize);
        const qsizetype before = h.view.entries("bar: ").size();
        h.handlers.showUpload(sent, total);
        // A new bar entry in the log means that this update moved the bar. The two variables keep
        // the byte counts of the latest two such updates.
        if (h.view.entries("bar: ").size() != before) {
            beforeLastMove = lastMove;
            lastMove = sent;
        }
    }
    QCOMPARE(h.view.entries("bar: ").first(), QStringLiteral("bar: 0/3500"));
    // The update that first reaches 2975 is the last one the bar follows.
    QVERIFY(lastMove >= 2825000);
    // 2825000 bytes give 2825 + 150 = 2975, the threshold. In steps of 65536 bytes, the move at
    // 2818048 gives 2968 and is still below it; the next, at 2883584, gives 3033 and is the last.
    QVERIFY(beforeLastMove < 2825000);
    QVERIFY(h.view.position >= 2975);
    QCOMPARE(h.view.status, QStringLiteral("Upload Firmware 3000000 bytes of 3000000 bytes"));
}

// A backup moves the bar one step per 2000 bytes, rounded down: 65536 gives 32 and 200000 gives
// 100. 300000 would give 150 and is held at the maximum. Mode 31 leaves the bar where it was.
void TestTransferProgress::downloadMovesBarOnlyForBackup_data()
{
    QTest::addColumn<Operation>("mode");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<int>("position");
    QTest::newRow("11 first block") << BackupConfiguration << qint64(65536) << 32;
    QTest::newRow("11 full from 200000") << BackupConfiguration << qint64(200000) << 100;
    QTest::newRow("11 end of 300000") << BackupConfiguration << qint64(300000) << 100;
    QTest::newRow("31 keeps the bar") << ImageKeepConfiguration << qint64(65536) << 7;
}

void TestTransferProgress::downloadMovesBarOnlyForBackup()
{
    QFETCH(Operation, mode);
    QFETCH(qint64, received);
    QFETCH(int, position);
    Handlers h(mode, 100, 7);
    h.handlers.showDownload(received);
    QCOMPARE(h.view.position, position);
    QCOMPARE(h.view.maximum, 100);
    QCOMPARE(h.view.status, QStringLiteral("Download %1 bytes ").arg(received));
    QVERIFY(h.view.transfer);
    QCOMPARE(h.view.transfer->direction, TransferStep::Direction::Download);
    QCOMPARE(h.view.transfer->done, received);
}

void TestTransferProgress::barTextIsTheFilesOwnShare_data()
{
    QTest::addColumn<Operation>("mode");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<qint64>("total"); // of a download: the size the server announced, 0 none
    QTest::addColumn<QString>("text");
    // Whole percent, rounded down: 65536 of 250000 is 26.2 %. A bar rescaled for the same bytes
    // stands at 55 of 250, which is 22 %, so the text cannot be worked out from the bar's
    // position.
    QTest::newRow("21 patch") << PatchKeepConfiguration << true << qint64(65536) << qint64(250000) << "Uploading: 26 %";
    // The bar has stopped following; the text goes on.
    QTest::newRow("31 past the threshold") << ImageKeepConfiguration << true << qint64(2949120) << qint64(3000000) << "Uploading: 98 %";
    QTest::newRow("empty file") << RestoreConfiguration << true << qint64(0) << qint64(0) << "";
    QTest::newRow("over 2 GiB") << PatchKeepConfiguration << true << qint64(2500000000) << qint64(3000000000) << "Uploading: 83 %";
    QTest::newRow("11 announced") << BackupConfiguration << false << qint64(65536) << qint64(300000) << "Downloading: 21 %";
    QTest::newRow("31 not announced") << ImageKeepConfiguration << false << qint64(65536) << qint64(0) << "";
    QTest::newRow("more than announced") << BackupConfiguration << false << qint64(400000) << qint64(300000) << "Downloading: 100 %";
}

void TestTransferProgress::barTextIsTheFilesOwnShare()
{
    QFETCH(Operation, mode);
    QFETCH(bool, upload);
    QFETCH(qint64, done);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    // 3400 of 3500 is past the 2975 where mode 31 stops following, so that row shows the text
    // going on without the bar.
    Handlers h(mode, 3500, 3400);
    if (upload)
        h.handlers.showUpload(done, total);
    else
        h.handlers.showDownload(done, total);
    QCOMPARE(h.progress.text(), text);
}

void TestTransferProgress::failureHandlers_data()
{
    QTest::addColumn<QString>("handler");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("connect") << "connect" << true << QStringList{"status: Connected."};
    QTest::newRow("connection failed") << "connectionFailed" << true
                                       << QStringList{"start: on", "bar: 0/100", "status: Connection Fail!!"};
    // After a socket error, OK turns start back on and then empties the bar; after a failed host
    // the order is reversed. The logs are compared in full, so both orders are fixed here.
    QTest::newRow("error, OK") << "error" << true
                               << QStringList{"dialog error: Error 10054: 10054: Connection reset by peer",
                                              "start: on", "bar: 0/100"};
    // Closing the dialog ends the matter: neither a start entry nor a bar reset may follow.
    QTest::newRow("error, closed") << "error" << false
                                   << QStringList{"dialog error: Error 10054: 10054: Connection reset by peer [closed]"};
    QTest::newRow("host resolved, OK") << "hostResolved" << true
                                       << QStringList{"dialog error: Invaild Host.", "bar: 0/100", "start: on"};
    QTest::newRow("host resolved, closed") << "hostResolved" << false
                                           << QStringList{"dialog error: Invaild Host. [closed]"};
}

void TestTransferProgress::failureHandlers()
{
    QFETCH(QString, handler);
    QFETCH(bool, ok);
    QFETCH(QStringList, log);
    RunFrameHandlers h;
    h.view.dialogAnswers.enqueue(ok);
    FtpClient &client = UpgraderTestAccess::client(h.upgrader);
    if (handler == "connect") {
        emit client.OnConnect();
    } else if (handler == "connectionFailed") {
        emit client.OnConnectionFailed();
    } else if (handler == "error") {
        emit client.OnError(10054, QStringLiteral("10054: Connection reset by peer"));
    } else {
        emit client.OnHostResolved();
    }
    QCOMPARE(h.view.log, log);
}

// A failure's dialog during an upload: the bar's "Uploading: N %" goes first,
// as it goes before every other closing message.
void TestTransferProgress::failureDialogsShowNoTransferTextBehind_data()
{
    QTest::addColumn<QString>("handler");
    QTest::newRow("socket error") << "error";
    QTest::newRow("host not resolved") << "hostResolved";
}

void TestTransferProgress::failureDialogsShowNoTransferTextBehind()
{
    QFETCH(QString, handler);
    RunFrameHandlers h;
    h.view.logBarText = true;
    // Gives the bar a text to lose, "Uploading: 26 %". The log is cleared afterwards, so its first
    // entry must come from the failure handler.
    UpgraderTestAccess::transfer(h.upgrader).showUpload(65536, 250000);
    h.view.log.clear();
    FtpClient &client = UpgraderTestAccess::client(h.upgrader);
    if (handler == "error")
        emit client.OnError(10054, QStringLiteral("10054: Connection reset by peer"));
    else
        emit client.OnHostResolved();
    QCOMPARE(h.view.log.value(0), QStringLiteral("bar text: "));
    QVERIFY2(h.view.log.value(1).startsWith(QStringLiteral("dialog error: ")), qPrintable(h.view.log.join(QLatin1Char('|'))));
}

// Under 31, while the configuration saved before the image goes back, the bar
// stays where the flow put it; only the texts count the bytes.
void TestTransferProgress::configurationPutBackLeavesTheBar()
{
    // The last argument marks the put-back. Without it the first upload step would rescale the bar
    // to 1500 and 215, as mode 31 does for an image.
    Handlers h(ImageKeepConfiguration, 100, 40, true);
    h.handlers.showUpload(65536, 1000000);
    QCOMPARE(h.view.entries("bar: "), QStringList());
    QCOMPARE(h.progress.position(), 40);
    QCOMPARE(h.view.status, QStringLiteral("Upload Firmware 65536 bytes of 1000000 bytes"));
    h.handlers.showUpload(1000000, 1000000);
    QCOMPARE(h.progress.text(), QStringLiteral("Uploading: 100 %"));
    QCOMPARE(h.progress.position(), 40);
}

void TestTransferProgress::handlersFollowARealTransfer()
{
    QTemporaryDir dir;
    const QString local = dir.filePath("TEPatch.bin");
    {
        // The inner scope closes the file, so all 250000 bytes are written out before the client
        // opens it.
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(250000, 'p'));
    }
    RunFrameHandlers h;
    FtpClient &client = UpgraderTestAccess::client(h.upgrader);
    ScriptedFtpServer server;
    server.answer("331 Password required\r\n");
    server.answer("230 Logged in\r\n");
    server.answer("200 Type set to I\r\n");
    server.answer("200 ok\r\n");
    server.addStep(FtpScriptStep::store("150 go\r\n", "226 ok\r\n"));
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(server.port());
    client.FtpConnect();
    client.FtpUpload(local, QStringLiteral("TEPatch.bin"));
    // The log is read straight after FtpUpload() with no event loop in between, so the test relies
    // on both client calls having done their work by the time they return.
    const QStringList statuses = h.view.entries("status: ");
    QCOMPARE(statuses.first(), QStringLiteral("status: Connected."));
    QCOMPARE(statuses.last(), QStringLiteral("status: Upload Firmware 250000 bytes of 250000 bytes"));
    // 250000 / 1000 - 10 is 240, so a finished upload in mode 21 leaves the bar 10 short of its
    // maximum.
    QCOMPARE(h.view.entries("bar: ").last(), QStringLiteral("bar: 240/250"));
}

QTEST_GUILESS_MAIN(TestTransferProgress)
#include "tst_transfer_progress.moc"
