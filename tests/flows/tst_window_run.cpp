// A run from the real window: typed address, chosen operation, START, the
// closing message answered as a user would.

#include "app/tulmare_upgrade.h"
#include "ftp/ftp_client.h"
#include "sim/modem_simulator.h"
#include "ui_tulmare_upgrade.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class WindowRunTest : public QObject {
    Q_OBJECT
    QTemporaryDir config;

private slots:
    void initTestCase()
    {
        // The window remembers its fields in a settings folder of this test's own.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }

    void closingDuringUploadStopsItAndSaves()
    {
        QTemporaryDir pc, modemDir;
        ModemSettings settings;
        settings.ftpPort = 0;
        settings.telnetPort = 0;
        settings.directory = modemDir.path();
        ModemSimulator modem(settings);
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        {
            QFile patch(pc.filePath(QStringLiteral("TEPatch.bin")));
            QVERIFY(patch.open(QIODevice::WriteOnly));
            patch.write(QByteArray(32 * 1024 * 1024, 'p'));
        }
        const QString previousDir = QDir::currentPath();
        QDir::setCurrent(pc.path());

        TUlmare_Upgrade w;
        w.upgrader().setArpFlusher([] {});
        w.upgrader().setFtpPort(modem.ftpPort());
        w.upgrader().setTelnetPort(modem.telnetPort());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui().Edit_IP->setText(QStringLiteral("127.0.0.1"));
        w.ui().Edit_User->setText(QStringLiteral("adsl"));

        bool boxShown = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxShown = true;
                box->accept();
            }
        });
        watch.start();
        int packets = 0;
        connect(&w.upgrader().ftp(), &FtpClient::OnPacketSent, &w, [&] {
            if (++packets == 1)
                w.close();
        });
        w.ui().Button_START->click();
        watch.stop();
        QDir::setCurrent(previousDir);

        QVERIFY(!w.upgrader().running());
        QVERIFY(!w.isVisible());
        QVERIFY(!boxShown);
        // The modem saw the transfer broken off, not a short firmware file.
        QVERIFY(modem.ftpCommands().contains(QStringLiteral("STOR TEPatch.bin")));
        QTest::qWait(300); // the modem's verdict on the broken data connection
        QVERIFY(modem.uploads().isEmpty());
        QCOMPARE(modem.rebootCount(), 0);
        // The settings were saved all the same.
        QFile ini(QDir(config.path()).filePath(QStringLiteral("tst_window_ini")));
        QVERIFY2(ini.open(QIODevice::ReadOnly), qPrintable(ini.fileName()));
        QVERIFY(ini.readAll().contains("HostName=127.0.0.1"));
    }

    void patchWithFactoryConfigurationFromTheWindow()
    {
        QTemporaryDir pc, modemDir;
        ModemSettings settings;
        settings.ftpPort = 0;
        settings.telnetPort = 0;
        settings.directory = modemDir.path();
        settings.rebootMs = 200;
        settings.flashMs = 300;
        ModemSimulator modem(settings);
        QVERIFY2(modem.start(), qPrintable(modem.errorString()));
        {
            QFile patch(pc.filePath(QStringLiteral("TEPatch.bin")));
            QVERIFY(patch.open(QIODevice::WriteOnly));
            patch.write(ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
        }
        const QString previousDir = QDir::currentPath();
        QDir::setCurrent(pc.path());

        TUlmare_Upgrade w;
        auto &ui = w.ui();
        w.upgrader().timing().setScale(0.1);
        w.upgrader().setArpFlusher([] {});
        w.upgrader().setFtpPort(modem.ftpPort());
        w.upgrader().setTelnetPort(modem.telnetPort());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        ui.Edit_IP->clear();
        QTest::keyClicks(ui.Edit_IP, QStringLiteral("127.0.0.1"));
        ui.Radio_FW_2->click();
        ui.Radio_Cfg_2->click();

        QStringList messages;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                messages << box->windowTitle() + QStringLiteral(": ") + box->text();
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        answer.start();
        QTest::mouseClick(ui.Button_START, Qt::LeftButton);
        answer.stop();
        QDir::setCurrent(previousDir);

        QCOMPARE(messages, QStringList{QStringLiteral("Information: Upgrade Firmware Successfully")});
        QCOMPARE(modem.fileContents(QStringLiteral("TEPatch.bin")), ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
        QVERIFY(modem.consoleLines().contains(QStringLiteral("reboot default")));
        QCOMPARE(ui.StatusBar->currentMessage(), QStringLiteral("Restore Complete."));
        QCOMPARE(ui.ProgressBar->value(), 0);
        QVERIFY(ui.Button_START->isEnabled());
        QCOMPARE(w.focusWidget(), ui.Button_START);
    }
};

QTEST_MAIN(WindowRunTest)
#include "tst_window_run.moc"
