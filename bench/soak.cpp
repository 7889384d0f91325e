// Many consecutive runs in one process against the modem simulator: operation
// 21 and then 31, with the waits scaled down. Prints open file descriptors and
// resident memory after the first and the last hundred runs of each, so that
// growth shows. Every run must end with its success dialog.
// Usage: ulmare_soak [RUNS_21] [RUNS_31] [SIMULATOR_PROGRAM]   (default 1000, 200, in process)

#include "engine_bench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <functional>
#include <malloc.h>

namespace {

class SilentView : public RecordingView {
public:
    void setStatus(const QString &text) override { status = text; }
    void showProgress(int p, int m) override { position = p; maximum = m; }
    bool messageDialog(DialogType type, const QString &text) override
    {
        lastDialog = (type == DialogType::Error ? QStringLiteral("error: ") : QStringLiteral("information: ")) + text;
        return true;
    }
    void showError(const QString &message) override { lastDialog = QStringLiteral("failure: ") + message; }
    QString lastDialog;
};

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

struct Sample {
    int fds;
    long rss;
};

Sample sample()
{
    // Let deleteLater and closed sockets settle before counting.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    malloc_trim(0);
    return {openDescriptors(), rssKiB()};
}

bool soak(const char *label, int runs, Operation operation, EngineBench<SilentView> &bench,
          const std::function<void()> &waitForModem)
{
    Upgrader &upgrader = *bench.upgrader;
    SilentView &view = bench.view;
    bench.choose(operation);
    Sample first{}, lastStart{};
    QElapsedTimer clock;
    clock.start();
    for (int run = 1; run <= runs; ++run) {
        view.lastDialog.clear();
        upgrader.Button_STARTClick();
        // The closing text, before the lines naming the file sent.
        if (view.lastDialog.section(QLatin1Char('\n'), 0, 0) != QLatin1String("information: Upgrade Firmware Successfully")) {
            std::printf("%s run %d failed: %s\n", label, run, qPrintable(view.lastDialog));
            return false;
        }
        // The modem flashes and reboots after each run; the next one starts once it is back.
        waitForModem();
        if (run == 100)
            first = sample();
        if (run == runs - 100)
            lastStart = sample();
    }
    const Sample last = sample();
    std::printf("%s: %d runs in %.1f s (%.1f ms per run)\n", label, runs, clock.elapsed() / 1000.0,
                double(clock.elapsed()) / runs);
    std::printf("  after run %4d: %3d open fds, RSS %6ld KiB\n", 100, first.fds, first.rss);
    std::printf("  after run %4d: %3d open fds, RSS %6ld KiB\n", runs - 100, lastStart.fds, lastStart.rss);
    std::printf("  after run %4d: %3d open fds, RSS %6ld KiB (last hundred: %+d fds, %+ld KiB; since run 100: %+d fds, %+ld KiB)\n",
                runs, last.fds, last.rss, last.fds - lastStart.fds, last.rss - lastStart.rss,
                last.fds - first.fds, last.rss - first.rss);
    std::fflush(stdout);
    return true;
}

void settle(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool up = socket.waitForConnected(1000);
    socket.abort();
    return up;
}

// With simProgram the simulator runs as a child process, so that the figures
// are the engine's alone (the simulator keeps a record of every command).
bool series(const char *label, int runs, Operation operation, int flashMs, int rebootMs, double scale, const QString &simProgram)
{
    EngineBench<SilentView> bench({}, {}, scale);
    bench.modem.settings.rebootMs = rebootMs;
    bench.modem.settings.flashMs = flashMs;
    if (!bench.addPcFile(QStringLiteral("TEPatch.bin")) || !bench.addPcFile(QStringLiteral("TEImage.bin")))
        return false;
    QProcess child;
    std::function<void()> waitForModem;
    if (simProgram.isEmpty()) {
        if (!bench.start())
            return false;
        waitForModem = [&] {
            settle(flashMs + 10);
            while (!bench.modem->isUp())
                settle(5);
        };
    } else {
        const quint16 ftpPort = freePort();
        const quint16 telnetPort = freePort();
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(simProgram, {QStringLiteral("--quiet"), QStringLiteral("--ftp-port"), QString::number(ftpPort),
                                 QStringLiteral("--telnet-port"), QString::number(telnetPort),
                                 QStringLiteral("--reboot-ms"), QString::number(rebootMs),
                                 QStringLiteral("--flash-ms"), QString::number(flashMs), bench.modem.dir.path()});
        if (!child.waitForStarted()) {
            std::printf("simulator: %s\n", qPrintable(child.errorString()));
            return false;
        }
        // Up again once its FTP port accepts, after the reboot has closed it.
        waitForModem = [&] {
            settle(flashMs + 10);
            while (!accepts(ftpPort))
                settle(5);
        };
        waitForModem();
        if (!bench.startEngine(ftpPort, telnetPort))
            return false;
    }
    const bool ok = soak(label, runs, operation, bench, waitForModem);
    if (child.state() != QProcess::NotRunning) {
        child.terminate();
        child.waitForFinished(5000);
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs21 = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int runs31 = argc > 2 ? std::atoi(argv[2]) : 200;
    if (runs21 < 200 || runs31 < 200) {
        std::printf("each series needs at least 200 runs\n");
        return 2;
    }
    const Sample start = sample();
    std::printf("before the runs: %d open fds, RSS %ld KiB\n", start.fds, start.rss);
    // The modem's flash time outlasts the closing FTP exchange after a firmware
    // write; the flow's reboot wait, scaled, outlasts the flash and the reboot.
    const QString simProgram = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    return series("operation 21", runs21, Operation::PatchKeepConfiguration, 100, 20, 0.01, simProgram)
            && series("operation 31", runs31, Operation::ImageKeepConfiguration, 100, 50, 0.03, simProgram)
        ? 0 : 1;
}
