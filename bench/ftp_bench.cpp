// Uploads and downloads one file with our client and prints the seconds each took
// and the process's peak resident memory; scripts/bench-ftp drives it.
#include "base/timing.h"
#include "ftp/ftp_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: ftp_bench PORT USER PASSWORD LOCAL-UP REMOTE LOCAL-DOWN\n");
        return 2;
    }
    Timing timing;
    FtpClient client(timing);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(args[1].toUShort());
    client.setUserID(args[2]);
    client.setPassword(args[3]);
    try {
        client.FtpConnect();
        QElapsedTimer clock;
        clock.start();
        client.FtpUpload(args[4], args[5]);
        const double up = clock.nsecsElapsed() / 1e9;
        clock.restart();
        client.FtpDownload(args[5], args[6]);
        const double down = clock.nsecsElapsed() / 1e9;
        client.FtpDisconnect();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("upload_seconds %.3f\ndownload_seconds %.3f\npeak_rss_kib %ld\n", up, down, usage.ru_maxrss);
    } catch (const FtpError &error) {
        std::fprintf(stderr, "ftp_bench: %s\n", qPrintable(error.text()));
        return 1;
    }
    return 0;
}
