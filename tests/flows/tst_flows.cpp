// The six operations end to end against the modem simulator on loopback: the
// whole sequence of statuses, dialogs and bar positions, and what the modem saw.

#include "recording_view.h"
#include "sim/modem_simulator.h"
#include "upgrade/upgrader.h"

#include <build_settings.h>

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

const QString Host = QStringLiteral("127.0.0.1");

// Records a run with each transfer's packet-by-packet bar and status changes
// folded into one line holding the bar as the transfer left it: how many
// packets a transfer takes depends on the sockets, not on the flow.
class FlowView : public RecordingView {
public:
    std::function<void(const QString &)> onStatus;

    void setStatus(const QString &text) override
    {
        RecordingView::setStatus(text);
        const bool upload = text.startsWith(QStringLiteral("Upload Firmware "));
        const bool download = text.startsWith(QStringLiteral("Download "));
        if (upload || download) {
            log.removeLast();
            while (!log.isEmpty() && log.last().startsWith(QStringLiteral("bar: ")))
                log.removeLast();
            const QString marker = QStringLiteral("%1; bar %2/%3")
                                       .arg(upload ? QStringLiteral("upload") : QStringLiteral("download"))
                                       .arg(position).arg(maximum);
            const QString kind = upload ? QStringLiteral("upload;") : QStringLiteral("download;");
            if (!log.isEmpty() && log.last().startsWith(kind))
                log.last() = marker;
            else
                log << marker;
        }
        if (onStatus)
            onStatus(text);
    }
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A modem, a PC folder and a run of the engine, all on this thread.
struct Bench {
    QTemporaryDir pc;
    QTemporaryDir modemDir;
    FlowView view;
    std::unique_ptr<ModemSimulator> modem;
    std::unique_ptr<Upgrader> upgrader;
    int arpFlushes = 0;

    explicit Bench(const ModemFaults &faults = {}, const QByteArray &modemConfig = {})
    {
        if (!modemConfig.isEmpty())
            writeFile(modemDir.filePath(QStringLiteral("TEcfg.bin")), modemConfig);
        ModemSettings settings;
        settings.address = QHostAddress(Host);
        settings.ftpPort = 0;
        settings.telnetPort = 0;
        settings.directory = modemDir.path();
        settings.rebootMs = 200;
        settings.flashMs = 300;
        settings.faults = faults;
        modem = std::make_unique<ModemSimulator>(settings);
        if (!modem->start())
            qFatal("simulator: %s", qPrintable(modem->errorString()));

        view.host = Host;
        view.user = QStringLiteral("adsl");
        view.password = QString::fromUtf8(BuildSettings::DefaultPassword);
        view.folder = pc.path();
        upgrader = std::make_unique<Upgrader>(view);
        upgrader->timing().setScale(0.1);
        upgrader->setFtpPort(modem->ftpPort());
        upgrader->setTelnetPort(modem->telnetPort());
        upgrader->setArpFlusher([this] { ++arpFlushes; });
    }

    void choose(int fw, int cfg)
    {
        view.radio = {};
        view.radio.fw1 = fw == 1;
        view.radio.fw2 = fw == 2;
        view.radio.fw3 = fw == 3;
        view.radio.cfg1 = cfg == 1;
        view.radio.cfg2 = cfg == 2;
        view.radio.cfg3 = cfg == 3;
        view.radio.cfg4 = cfg == 4;
    }

    // A sample firmware file under a local name in any letter case.
    void addPcFile(const QString &name)
    {
        const QString canonical = name.compare(QStringLiteral("TEPatch.bin"), Qt::CaseInsensitive) == 0
            ? QStringLiteral("TEPatch.bin") : QStringLiteral("TEImage.bin");
        const QByteArray bytes = ModemSimulator::sampleFile(canonical);
        QVERIFY(!bytes.isEmpty());
        writeFile(pc.filePath(name), bytes);
    }

    void run(int fw, int cfg)
    {
        choose(fw, cfg);
        upgrader->Button_STARTClick();
        if (qEnvironmentVariableIsSet("ULMARE_SHOW_RUN"))
            qDebug().noquote() << view.log.join(QLatin1Char('\n'));
    }
};

QStringList seq(std::initializer_list<const char *> lines)
{
    QStringList out;
    for (const char *l : lines)
        out << QString::fromUtf8(l);
    return out;
}

const QStringList Start = seq({"bar: 0/100", "start: off"});
const QStringList End = seq({"start: on", "start: focus"});

} // namespace

class FlowsTest : public QObject {
    Q_OBJECT

private slots:
    void noMatchingPairGoesStraightToClosingSteps()
    {
        Bench b;
        b.view.status = QStringLiteral("earlier");
        b.run(1, 1);
        QCOMPARE(b.view.log, Start + End);
        QCOMPARE(b.upgrader->OperationMode(), 0);
        QCOMPARE(b.arpFlushes, 1);
        QCOMPARE(b.modem->ftpConnectionCount() + b.modem->consoleConnectionCount(), 0);
    }

    void backupSavesModemConfiguration()
    {
        const QByteArray config = QByteArray("modem configuration ").repeated(300); // 6,000 bytes
        Bench b({}, config);
        const QString target = b.pc.filePath(QStringLiteral("my backup.bin"));
        writeFile(target, "older backup");
        b.view.saveFile = target;
        b.run(1, 3);
        QCOMPARE(b.view.log, (Start + QStringList{
            "choose save: " + target, "status: Connecting .....", "status: Connected.", "bar: 1/100",
            "status: Backup configuration.", "download; bar 3/100", "status: Backup configuration complete.",
            "bar: 100/100", "dialog information: Backup Configuration Successfully", "bar: 0/100"} + End));
        QCOMPARE(readFile(target), config);
        QVERIFY(b.modem->ftpCommands().contains(QStringLiteral("RETR TEcfg.bin")));
    }

    void cancelledFileChoiceEndsQuietly_data()
    {
        QTest::addColumn<int>("cfg");
        QTest::newRow("backup") << 3;
        QTest::newRow("restore") << 4;
    }
    void cancelledFileChoiceEndsQuietly()
    {
        QFETCH(int, cfg);
        Bench b;
        b.view.status = QStringLiteral("as before");
        b.run(1, cfg);
        QCOMPARE(b.view.log, (Start + QStringList{cfg == 3 ? "choose save: (cancelled)" : "choose open: (cancelled)"} + End));
        QCOMPARE(b.view.status, QStringLiteral("as before"));
        QCOMPARE(b.modem->ftpConnectionCount(), 0);
    }

    void failedBackupKeepsUsersFileAndLeavesStartDisabled()
    {
        ModemFaults faults;
        faults.refuseRetr = true;
        Bench b(faults);
        const QString target = b.pc.filePath(QStringLiteral("TECfg.bin"));
        writeFile(target, "the user's backup");
        b.view.saveFile = target;
        b.run(1, 3);
        QCOMPARE(b.view.log.mid(0, 7), (Start + QStringList{
            "choose save: " + target, "status: Connecting .....", "status: Connected.", "bar: 1/100",
            "status: Backup configuration."}));
        QCOMPARE(b.view.log.size(), 8);
        QVERIFY2(b.view.log.last().startsWith(QStringLiteral("error: 5")), qPrintable(b.view.log.last()));
        QVERIFY(!b.view.startEnabled);
        QCOMPARE(readFile(target), QByteArray("the user's backup"));
        QCOMPARE(QDir(b.pc.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"TECfg.bin"}));
    }

    void restoreUploadsChosenFile()
    {
        Bench b;
        const QString source = b.pc.filePath(QStringLiteral("saved.cfg"));
        const QByteArray config = QByteArray("restored ").repeated(5000); // 45,000 bytes
        writeFile(source, config);
        b.view.openFile = source;
        b.run(1, 4);
        QCOMPARE(b.view.log, (Start + QStringList{
            "choose open: " + source, "status: Connecting .....", "status: Connected.",
            "upload; bar 35/45", "status: Restore configuration complete.", "bar: 45/45",
            "dialog information: Restore Configuration Successfully", "bar: 0/45"} + End));
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), config);
        QVERIFY(b.modem->ftpCommands().contains(QStringLiteral("STOR TEcfg.bin")));
    }

    void restoreOfMissingFileConnectsFirst()
    {
        Bench b;
        const QString source = b.pc.filePath(QStringLiteral("nowhere.bin"));
        b.view.openFile = source;
        b.view.dialogAnswers.enqueue(false); // closed from the title bar: the bar stays
        b.run(1, 4);
        QCOMPARE(b.view.log, (Start + QStringList{
            "choose open: " + source, "status: Connecting .....", "status: Connected.", "bar: 1/100",
            "dialog error: The specific file doesn't exist !! [closed]"} + End));
        QCOMPARE(b.modem->ftpConnectionCount(), 1);
        QVERIFY(b.modem->uploads().isEmpty());
    }

    void missingPatchSendsNothing_data()
    {
        QTest::addColumn<int>("cfg");
        QTest::newRow("21") << 1;
        QTest::newRow("22") << 2;
    }
    void missingPatchSendsNothing()
    {
        QFETCH(int, cfg);
        Bench b;
        b.view.status = QStringLiteral("as before");
        b.run(2, cfg);
        // The dialog says where the file was looked for.
        const QString folder = QDir::toNativeSeparators(b.pc.path());
        QCOMPARE(b.view.log, (Start + QStringList{"dialog error: The Patch file doesn't exist!!\nLooked for TEPatch.bin in " + folder,
                                                  "bar: 0/100"} + End));
        QCOMPARE(b.view.status, QStringLiteral("as before"));
        QCOMPARE(b.modem->ftpConnectionCount() + b.modem->consoleConnectionCount(), 0);
    }

    void patchKeepingConfiguration()
    {
        Bench b;
        b.addPcFile(QStringLiteral("tepatch.BIN")); // found in any letter case
        b.run(2, 1);
        QCOMPARE(b.view.log, (Start + QStringList{
            "status: Connecting .....", "status: Connected.", "upload; bar 290/300", "bar: 300/300",
            "status: Upgrade firmware complete.", "dialog information: Upgrade Firmware Successfully",
            "bar: 0/300"} + End));
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEPatch.bin")), ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
        QVERIFY(b.modem->ftpCommands().contains(QStringLiteral("STOR TEPatch.bin")));
        QCOMPARE(b.arpFlushes, 1);
    }

    void patchThenFactoryConfiguration_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("tail");
        QTest::newRow("success") << QString() << QStringList{
            "status: Connected.", "status: Restore configuration to default.", "status: Restore Complete.",
            "bar: 650/650", "dialog information: Upgrade Firmware Successfully", "bar: 0/650"};
        QTest::newRow("C: console never answers") << "consoleClosed" << QStringList{
            "dialog error: Connection Timeout!! \nRestore to default fail!", "bar: 0/650",
            "status: Restore to default fail !"};
        QTest::newRow("L: no login") << "noLoginSuccess" << QStringList{
            "status: Restore to default fail !", "dialog error: Login modem fail!! \nRestore to default fail !",
            "bar: 0/650"};
        QTest::newRow("L: login in other letter case") << "loginSuccessCase" << QStringList{
            "status: Restore to default fail !", "dialog error: Login modem fail!! \nRestore to default fail !",
            "bar: 0/650"};
    }
    void patchThenFactoryConfiguration()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, tail);
        ModemFaults faults;
        faults.consoleClosed = fault == QLatin1String("consoleClosed");
        faults.noLoginSuccess = fault == QLatin1String("noLoginSuccess");
        faults.loginSuccessCase = fault == QLatin1String("loginSuccessCase");
        Bench b(faults);
        b.addPcFile(QStringLiteral("TEPatch.bin"));
        b.run(2, 2);
        QCOMPARE(b.view.log, (Start + QStringList{
            "status: Connecting .....", "status: Connected.", "upload; bar 400/650",
            "status: Upgrade firmware successfully.", "status: Reboot modem.", "bar: 500/650",
            "status: Reconnting ....."} + tail + End));
        QCOMPARE(b.modem->consoleLines().contains(QStringLiteral("reboot default")), fault.isEmpty());
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEPatch.bin")), ModemSimulator::sampleFile(QStringLiteral("TEPatch.bin")));
    }

    void imageKeepingConfiguration()
    {
        const QByteArray config = QByteArray("customer settings ").repeated(100);
        Bench b({}, config);
        b.addPcFile(QStringLiteral("TEImage.bin"));
        writeFile(b.pc.filePath(QStringLiteral("TECFG.BIN")), "an older local copy");
        const QString mac = b.modem->macAddress();
        b.run(3, 1);
        QCOMPARE(b.view.log, (Start + QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Connected.", "status: Read modem infomation.",
            "status: Connected.", "status: Backup configuration.", "download; bar 2/100", "status: Upgrade firmware.",
            "upload; bar 850/1200", "status: Upgrade firmware successfully.", "status: Reboot modem.",
            "status: Reconnecting .....", "bar: 1080/1200", "status: Restore MAC address.", "status: Reboot modem.",
            "status: Reconnecting .....", "status: Connected.", "status: Restore configuration.",
            "upload; bar 1139/1200", "bar: 1200/1200", "status: Restore configuration complete.",
            "dialog information: Upgrade Firmware Successfully", "bar: 0/1200"} + End));
        QCOMPARE(b.upgrader->OperationMode(), 99);
        // The MAC address and the configuration are back after the image.
        QCOMPARE(b.modem->macAddress(), mac);
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), config);
        const QStringList ftp = b.modem->ftpCommands();
        QVERIFY(ftp.contains(QStringLiteral("RETR TEcfg.bin")));
        QVERIFY(ftp.contains(QStringLiteral("STOR TECfg.bin")));
        // The local copy in another letter case was replaced, not duplicated.
        QCOMPARE(readFile(b.pc.filePath(QStringLiteral("TECFG.BIN"))), config);
        QVERIFY(!QFileInfo::exists(b.pc.filePath(QStringLiteral("TEcfg.bin"))));
        const QString serialize = QStringLiteral("do serialize %1 %2 ").arg(mac, QString::fromUtf8(BuildSettings::SerializeConstant));
        const QStringList lines = b.modem->consoleLines();
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(serialize); }),
                 qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY(b.arpFlushes >= 3);
        QCOMPARE(b.view.log.filter(QStringLiteral("Login")).size(), 0);
    }

    void imageToFactoryConfiguration()
    {
        Bench b;
        b.addPcFile(QStringLiteral("TEImage.bin"));
        const QString mac = b.modem->macAddress();
        b.run(3, 2);
        QCOMPARE(b.view.log, (Start + QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Read modem information.", "bar: 2/100",
            "status: Connected.", "upload; bar 800/1100", "status: Reboot modem.", "status: Reconnecting .....",
            "status: Restore MAC Address.", "bar: 1044/1100", "bar: 1100/1100",
            "status: Restore Configuration Complete.", "dialog information: Upgrade Firmware Successfully",
            "bar: 0/1100"} + End));
        QCOMPARE(b.modem->macAddress(), mac);
        QCOMPARE(b.modem->fileContents(QStringLiteral("TEcfg.bin")), ModemSimulator::factoryConfiguration());
        QCOMPARE(b.arpFlushes, 2);
    }

    // Failure paths of the full image that end before the image is written.
    void imageStopsBeforeWriting_data()
    {
        QTest::addColumn<int>("cfg");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("31 F1 no image") << 1 << "noImage" << QStringList{
            "dialog error: The Image file doesn't exit!\nLooked for TEImage.bin in %1", "bar: 0/100",
            "status: The Image file doesn't exist."};
        QTest::newRow("32 F1 no image") << 2 << "noImage" << QStringList{
            "dialog error: The Image file doesn't exit!\nLooked for TEImage.bin in %1", "bar: 0/100",
            "status: The Image file doesn't exist."};
        QTest::newRow("31 F2 no console") << 1 << "consoleClosed" << QStringList{
            "status: Connecting .....", "bar: 1/100", "dialog error: Connection Timout!!", "bar: 0/100",
            "status: Connection Timeout"};
        QTest::newRow("32 F2 no console") << 2 << "consoleClosed" << QStringList{
            "status: Connecting .....", "bar: 1/100", "dialog error: Connection Timout!!", "bar: 0/100",
            "status: Connection Timeout"};
        QTest::newRow("31 F3 no login") << 1 << "noLoginSuccess" << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Connected.", "status: Login modem fail!",
            "bar: 0/100", "dialog error: Login modem fail!!\nCheck Username and Password!", "bar: 0/100"};
        QTest::newRow("32 F3b no login") << 2 << "noLoginSuccess" << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Login modem fail!",
            "dialog error: Login modem fail!!\nCheck Username and Password!", "bar: 0/100"};
        QTest::newRow("31 no MAC address") << 1 << "noMacLabel" << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Connected.", "status: Read modem infomation.",
            "dialog error: Read modem information fail!!\nUpgrade Firmware Fail!", "bar: 0/100",
            "status: Upgrade Firmware Fail!"};
        QTest::newRow("32 MAC label split") << 2 << "splitMacLabel" << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Read modem information.",
            "dialog error: Read modem information fail!!\nUpgrade Firmware Fail!", "bar: 0/100",
            "status: Upgrade Firmware Fail!"};
        QTest::newRow("31 F4 FTP closed after login") << 1 << "closeAfterLogin" << QStringList{
            "status: Connecting .....", "bar: 1/100", "status: Connected.", "status: Read modem infomation.",
            "status: Connected.", "dialog error: Connection Timeout!!\nUpgrade Firmware Fail!", "bar: 0/100",
            "status: Upgrade Firmware Fail!"};
    }
    void imageStopsBeforeWriting()
    {
        QFETCH(int, cfg);
        QFETCH(QString, fault);
        QFETCH(QStringList, expected);
        ModemFaults faults;
        faults.consoleClosed = fault == QLatin1String("consoleClosed");
        faults.noLoginSuccess = fault == QLatin1String("noLoginSuccess");
        faults.noMacLabel = fault == QLatin1String("noMacLabel");
        faults.splitMacLabel = fault == QLatin1String("splitMacLabel");
        faults.closeAfterLogin = fault == QLatin1String("closeAfterLogin");
        Bench b(faults);
        if (fault != QLatin1String("noImage"))
            b.addPcFile(QStringLiteral("TEImage.bin"));
        b.run(3, cfg);
        for (QString &line : expected)
            line.replace(QStringLiteral("%1"), QDir::toNativeSeparators(b.pc.path()));
        QCOMPARE(b.view.log, Start + expected + End);
        QVERIFY(b.modem->uploads().isEmpty());
        QCOMPARE(b.modem->rebootCount(), 0);
        for (const QString &line : b.modem->consoleLines())
            QVERIFY2(!line.startsWith(QStringLiteral("do serialize")), qPrintable(line));
        if (fault == QLatin1String("noImage"))
            QCOMPARE(b.modem->ftpConnectionCount() + b.modem->consoleConnectionCount(), 0);
    }

    // Failure paths after the image is in.
    void imageFailsAfterWriting_data()
    {
        QTest::addColumn<int>("cfg");
        QTest::addColumn<int>("downFromReboot");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("31 F5") << 1 << 1 << QStringList{
            "status: Upgrade firmware successfully.", "status: Reboot modem.", "status: Reconnecting .....",
            "dialog error: Connection Timeout!!\nRestore MAC Address Fail!", "bar: 0/1200",
            "status: Restore MAC Address Fail!"};
        QTest::newRow("32 F5") << 2 << 1 << QStringList{
            "status: Reboot modem.", "status: Reconnecting .....",
            "dialog error: Connection Timeout!!\nRestore MAC Address Fail!", "bar: 0/1100",
            "status: Restore MAC Address Fail!"};
        QTest::newRow("31 F6") << 1 << 2 << QStringList{
            "status: Upgrade firmware successfully.", "status: Reboot modem.", "status: Reconnecting .....",
            "bar: 1080/1200", "status: Restore MAC address.", "status: Reboot modem.", "status: Reconnecting .....",
            "status: Connection Timeout", "bar: 0/1200",
            "dialog error: Connection Timeout!!\nRestore Configuration Fail!", "bar: 0/1200"};
    }
    void imageFailsAfterWriting()
    {
        QFETCH(int, cfg);
        QFETCH(int, downFromReboot);
        QFETCH(QStringList, expected);
        Bench b;
        b.addPcFile(QStringLiteral("TEImage.bin"));
        QObject::connect(b.modem.get(), &ModemSimulator::rebootStarted, [&] {
            if (b.modem->rebootCount() == downFromReboot) {
                ModemFaults f;
                f.stayDown = true;
                b.modem->setFaults(f);
            }
        });
        b.run(3, cfg);
        const QStringList tail = b.view.log.mid(b.view.log.size() - expected.size() - End.size());
        QCOMPARE(tail, expected + End);
        QCOMPARE(b.modem->uploads().size(), 1);
        if (cfg == 1) // the configuration saved before the image stays on the PC
            QCOMPARE(readFile(b.pc.filePath(QStringLiteral("TEcfg.bin"))), ModemSimulator::factoryConfiguration());
    }

    // The response log spans the run: the first session's "Login Successful"
    // confirms the login after the image reboot even when the modem stays silent.
    void firstLoginConfirmsSecond_data()
    {
        QTest::addColumn<int>("cfg");
        QTest::newRow("31") << 1;
        QTest::newRow("32") << 2;
    }
    void firstLoginConfirmsSecond()
    {
        QFETCH(int, cfg);
        Bench b;
        b.addPcFile(QStringLiteral("TEImage.bin"));
        QObject::connect(b.modem.get(), &ModemSimulator::rebootStarted, [&] {
            ModemFaults f;
            f.noLoginSuccess = true;
            b.modem->setFaults(f);
        });
        b.run(3, cfg);
        QCOMPARE(b.view.log.at(b.view.log.size() - 4), QStringLiteral("dialog information: Upgrade Firmware Successfully"));
        const QStringList lines = b.modem->consoleLines();
        const qsizetype serialize = lines.indexOf(QRegularExpression(QStringLiteral("do serialize .*")));
        QVERIFY(serialize > 0);
        // One login attempt in the second session, right before the serialize command.
        QCOMPARE(lines.mid(serialize - 2, 2), (QStringList{"adsl", "********"}));
        QCOMPARE(lines.mid(lines.indexOf(QStringLiteral("do getserialize")) + 1, 2), (QStringList{"adsl", "********"}));
    }

    void imageReportsLostConnectionBeforeConfigurationUpload()
    {
        Bench b;
        b.addPcFile(QStringLiteral("TEImage.bin"));
        QObject::connect(b.modem.get(), &ModemSimulator::rebootFinished, [&] {
            if (b.modem->rebootCount() == 2) {
                ModemFaults f;
                f.closeAfterLogin = true;
                b.modem->setFaults(f);
            }
        });
        // Let the modem's close arrive while the window repaints the status.
        int connects = 0;
        b.view.onStatus = [&](const QString &text) {
            if (text == QLatin1String("Connected.") && ++connects == 3)
                b.upgrader->timing().delay(1000);
        };
        b.run(3, 1);
        const QString saved = QDir::toNativeSeparators(b.pc.filePath(QStringLiteral("TEcfg.bin")));
        const QStringList tail = b.view.log.mid(b.view.log.size() - 6);
        QCOMPARE(tail, (QStringList{"status: Connected.",
                                   "dialog error: Connection Lost!!\nRestore Configuration Fail!\n"
                                   "The configuration saved before the upgrade is in:\n" + saved
                                       + "\nRestore it with \"Restore Configuration from file\".",
                                   "bar: 0/1200", "status: Restore Configuration Fail!"} + End));
        QCOMPARE(b.upgrader->OperationMode(), 31);
        QVERIFY(QFileInfo(saved).isFile());
        QVERIFY(!b.modem->ftpCommands().contains(QStringLiteral("STOR TECfg.bin")));
    }

    // After the image is in, an FTP failure on the way to the configuration
    // upload still tells where the saved configuration lies.
    void imageFtpFailureNamesSavedConfiguration()
    {
        Bench b;
        b.addPcFile(QStringLiteral("TEImage.bin"));
        QObject::connect(b.modem.get(), &ModemSimulator::rebootFinished, [&] {
            if (b.modem->rebootCount() == 2) {
                ModemFaults f;
                f.ftpRejectLogin = true;
                b.modem->setFaults(f);
            }
        });
        b.run(3, 1);
        const QString saved = QDir::toNativeSeparators(b.pc.filePath(QStringLiteral("TEcfg.bin")));
        QCOMPARE(b.view.log.mid(b.view.log.size() - 3, 2), (QStringList{"bar: 0/1200", "status: Connection Fail!!"}));
        const QString error = b.view.log.last();
        QVERIFY2(error.startsWith(QStringLiteral("error: 530")), qPrintable(error));
        QVERIFY2(error.endsWith(QStringLiteral("\nThe configuration saved before the upgrade is in:\n") + saved
                                + QStringLiteral("\nRestore it with \"Restore Configuration from file\".")),
                 qPrintable(error));
        QVERIFY(QFileInfo(saved).isFile());
    }

    void secondClickDuringRunIsIgnored()
    {
        Bench b;
        b.addPcFile(QStringLiteral("TEPatch.bin"));
        int nested = 0;
        b.view.onStatus = [&](const QString &text) {
            if (text == QLatin1String("Connection Fail!!") || text == QLatin1String("Connected.")) {
                ++nested;
                b.upgrader->Button_STARTClick();
            }
        };
        b.run(2, 1);
        QCOMPARE(nested, 1);
        QCOMPARE(b.view.log.count(QStringLiteral("start: off")), 1);
        QCOMPARE(b.modem->uploads().size(), 1);
    }
};

QTEST_GUILESS_MAIN(FlowsTest)
#include "tst_flows.moc"
