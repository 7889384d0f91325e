// Uploads and downloads one file with our client and prints the seconds each took
// and the process's peak resident memory; scripts/bench-ftp drives it. Without
// LOCAL-DOWN it only uploads: files past the download limit can still be timed.
#include "base/timing.h"
#include "ftp/ftp_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6 && args.size() != 7) {
        std::fprintf(stderr, "usage: ftp_bench PORT USER PASSWORD LOCAL-UP REMOTE [LOCAL-DOWN]\n");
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
        std::printf("upload_seconds %.3f\n", up);
        if (args.size() == 7) {
            clock.restart();
            client.FtpDownload(args[5], args[6]);
            std::printf("download_seconds %.3f\n", clock.nsecsElapsed() / 1e9);
        }
        client.FtpDisconnect();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
    } catch (const FtpError &error) {
        std::fprintf(stderr, "ftp_bench: %s\n", qPrintable(error.text()));
        return 1;
    }
    return 0;
}
