// scripts/demo where no display is at hand: it says so, tells the same story
// through ulmare-cli against the simulator, and ends.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

class DemoTest : public QObject {
    Q_OBJECT

private slots:
    void withoutDisplayTellsTheStoryThroughTheCli()
    {
        QTemporaryDir demo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("ULMARE_PASSWORD")); // the window's own password is used
        env.insert(QStringLiteral("ULMARE_BUILD_DIR"), QStringLiteral(ULMARE_BUILD_DIR));
        env.insert(QStringLiteral("ULMARE_DEMO_DIR"), demo.path());
        env.insert(QStringLiteral("ULMARE_TIME_SCALE"), QStringLiteral("0.1"));
        QProcess script;
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        // A group of its own, so a hung demo is stopped with all it started.
        script.setChildProcessModifier([] { ::setpgid(0, 0); });
        // Short reboots to match the shortened waits.
        script.start(QStringLiteral(ULMARE_SOURCE_DIR "/scripts/demo"),
                     {QStringLiteral("--reboot-ms"), QStringLiteral("300"), QStringLiteral("--flash-ms"), QStringLiteral("100")});
        const bool ended = script.waitForFinished(120000);
        if (!ended) {
            ::kill(-pid_t(script.processId()), SIGKILL);
            script.waitForFinished();
        }
        const QString output = QString::fromUtf8(script.readAll());
        QVERIFY2(ended, qPrintable(QStringLiteral("still running after 2 minutes:\n") + output));
        if (qEnvironmentVariableIsSet("ULMARE_SHOW_RUN"))
            qDebug().noquote() << output;
        QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0, qPrintable(output));

        QVERIFY2(output.contains(QStringLiteral("No display found, so the window cannot be shown here.")), qPrintable(output));
        // The full image keeping the configuration, then the backup, both through to their end.
        const qsizetype image = output.indexOf(QStringLiteral("--firmware image --config keep"));
        const qsizetype imageDone = output.indexOf(QStringLiteral("result: success (exit 0): Upgrade Firmware Successfully"));
        const qsizetype backup = output.indexOf(QStringLiteral("--firmware no --config backup modem-backup.bin"));
        const qsizetype backupDone = output.indexOf(QStringLiteral("result: success (exit 0): Backup Configuration Successfully"));
        QVERIFY2(image >= 0 && image < imageDone && imageDone < backup && backup < backupDone, qPrintable(output));
        QVERIFY(output.contains(QStringLiteral("Restore MAC address.")));
        QVERIFY(output.contains(QStringLiteral("To see the window, run scripts/demo where a display is at hand")));
        // The simulator's account: the image and the configuration went in.
        QVERIFY(output.contains(QStringLiteral("Uploads: 2")));

        QFile saved(QDir(demo.path()).filePath(QStringLiteral("pc/modem-backup.bin")));
        QFile modem(QDir(demo.path()).filePath(QStringLiteral("modem/TEcfg.bin")));
        QVERIFY(saved.open(QIODevice::ReadOnly) && modem.open(QIODevice::ReadOnly));
        const QByteArray configuration = modem.readAll();
        QVERIFY(!configuration.isEmpty());
        QCOMPARE(saved.readAll(), configuration);
    }
};

QTEST_GUILESS_MAIN(DemoTest)
#include "tst_demo.moc"
