// Planning the runs of a command line, in process: one plan per modem, the
// login as the window remembers it, and every local file checked first.

#include "base/native_path.h"
#include "cli/event_printer.h"
#include "cli/modem_run.h"
#include "cli/option_table.h"
#include "cli/plans.h"
#include "settings/ini_file_name.h"
#include "test_files.h"

#include <QtTest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

CliOptions options(const QStringList &arguments)
{
    return parseCommandLine(QStringList{QStringLiteral("ulmare-cli")} + arguments);
}

} // namespace

class PlansTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> sandbox;
    QString firmware; // the current folder: firmware files and a bench's modem folders
    QString startFolder;

    // The error buildPlans throws, or nothing.
    std::optional<UserError> planningError(const CliOptions &o)
    {
        try {
            buildPlans(o);
        } catch (const UserError &error) {
            return error;
        }
        return std::nullopt;
    }

    NameResolver defaultResolver;

private slots:
    // The closing table shows what the modem holds now beside its original
    // address when they differ: a modem stopped before writing may hold a
    // factory address, which is never its original one.
    void benchTableShowsTheAddressHeldNow()
    {
        std::FILE *out = std::tmpfile();
        QVERIFY(out);
        {
            EventPrinter printer(out, EventPrinter::Style::Table, true);
            BenchRow done{QStringLiteral("127.0.0.2"), QStringLiteral("success"), QStringLiteral("02:1A:2B:3C:4D:5E"),
                          QStringLiteral("02:1A:2B:3C:4D:5E"), QStringLiteral("2.0"), QString(), QString(), true};
            BenchRow stopped{QStringLiteral("127.0.0.3"), QStringLiteral("identity-conflict"), QString(),
                             QStringLiteral("02:00:00:00:00:01"), QStringLiteral("1.0"), QString(), QString(), false};
            printer.benchEnds({done, stopped}, QStringLiteral("1 of 2 modems succeeded"));
        }
        std::rewind(out);
        QByteArray text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            text.append(buffer, qsizetype(n));
        std::fclose(out);
        const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
        QVERIFY2(lines.value(0).contains(QRegularExpression(QStringLiteral("original MAC +MAC now +seconds"))), text.constData());
        QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.3 +identity-conflict +- +02:00:00:00:00:01 ")))
                      .isEmpty(),
                 text.constData());
    }

    // A bench's exit code is its most harmful modem's, not its largest number.
    void benchExitCodeRanksByHarm_data()
    {
        QTest::addColumn<QList<int>>("codes");      // each modem's exit code
        QTest::addColumn<QList<bool>>("written");   // ... and whether its run wrote to the modem
        QTest::addColumn<int>("exitCode");
        QTest::newRow("all succeeded") << QList<int>{0, 0} << QList<bool>{true, true} << 0;
        QTest::newRow("a conflict and a modem left unfinished")
            << QList<int>{7, 5, 0} << QList<bool>{false, true, true} << 5;
        QTest::newRow("stopped after a write outranks a conflict")
            << QList<int>{7, 143} << QList<bool>{false, true} << 143;
        QTest::newRow("stopped before a write ranks with a conflict by number")
            << QList<int>{7, 143} << QList<bool>{false, false} << 143;
        QTest::newRow("timed out after a write outranks timed out before")
            << QList<int>{6, 4} << QList<bool>{true, false} << 6;
        QTest::newRow("failed before a write and a missing file") << QList<int>{4, 3} << QList<bool>{false, false} << 4;
    }
    void benchExitCodeRanksByHarm()
    {
        QFETCH(QList<int>, codes);
        QFETCH(QList<bool>, written);
        QFETCH(int, exitCode);
        QList<ModemOutcome> outcomes;
        for (qsizetype i = 0; i < codes.size(); ++i) {
            ModemOutcome o;
            o.exitCode = codes.at(i);
            o.run.modemState = written.at(i) ? ModemState::ImageFactoryAddress : ModemState::Untouched;
            o.run.verdict = codes.at(i) == 5 ? Verdict::FailedAfterWrite
                            : codes.at(i) > 128 || codes.at(i) == 6 ? Verdict::Stopped
                                                                    : Verdict::FailedBeforeWrite;
            outcomes << o;
        }
        QCOMPARE(benchExitCode(outcomes), exitCode);
    }

    void initTestCase()
    {
        startFolder = QDir::currentPath();
        defaultResolver = nameResolver();
    }

    void init()
    {
        sandbox = std::make_unique<QTemporaryDir>();
        QVERIFY(sandbox->isValid());
        firmware = sandbox->filePath(QStringLiteral("firmware"));
        QVERIFY(QDir().mkpath(firmware));
        QVERIFY(QDir::setCurrent(firmware));
        // The window's settings of this sandbox; the password never from its store.
        qputenv("XDG_CONFIG_HOME", sandbox->filePath(QStringLiteral("config")).toUtf8());
        qputenv("ULMARE_PASSWORD", "from-env");
        qunsetenv("ULMARE_TIME_SCALE");
    }

    void cleanup()
    {
        nameResolver() = defaultResolver;
        QDir::setCurrent(startFolder);
        sandbox.reset();
    }

    void oneModemWorksInCurrentFolderWithRememberedUser()
    {
        const QString settings = windowSettingsFilePath();
        QVERIFY(writeFile(settings, "[Data]\nUserName=bench-user\nPassWord=clear-pw\n"));
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("tepatch.BIN")), "patch"));
        qputenv("ULMARE_TIME_SCALE", "0.5");

        const QList<RunPlan> plans = buildPlans(options({QStringLiteral("--host"), QStringLiteral("127.1"),
                                                         QStringLiteral("--firmware"), QStringLiteral("patch"),
                                                         QStringLiteral("--config"), QStringLiteral("default"),
                                                         QStringLiteral("--ftp-port"), QStringLiteral("2121")}));
        QCOMPARE(plans.size(), 1);
        const RunPlan &plan = plans.constFirst();
        QCOMPARE(plan.label, QStringLiteral("127.1"));
        QCOMPARE(plan.address, QStringLiteral("127.0.0.1"));
        QCOMPARE(plan.user, QStringLiteral("bench-user"));
        QCOMPARE(plan.password, QStringLiteral("from-env"));
        QVERIFY(plan.choices.firmware == FirmwareChoice::Patch && plan.choices.configuration == ConfigurationChoice::Default);
        QCOMPARE(plan.ftpPort, std::optional<quint16>(2121));
        QCOMPARE(plan.timeScale, 0.5);
        QCOMPARE(plan.workingDirectory, QDir::currentPath());
        QCOMPARE(plan.savedDirectory, QDir::currentPath());
        QVERIFY(plan.file.isEmpty());
    }

    // A bench names each modem's folder after it; on Windows some names are devices.
    void windowsDeviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("device");
        for (const char *name : {"con", "NUL", "Aux", "prn", "com1", "COM9", "lpt1", "nul.lab", "con.", "com3.example.lan "})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        for (const char *name : {"com0", "com10", "console", "null", "lpt", "modem.con", "127.0.0.1", "a-nul"})
            QTest::newRow(name) << QString::fromLatin1(name) << false;
    }
    void windowsDeviceNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, device);
        QCOMPARE(isWindowsDeviceName(name), device);
    }

    // A bench shares the firmware folder and gives each modem a folder of its
    // own, made before any run starts, for the files it writes.
    void benchGivesEachModemItsOwnFolder()
    {
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("hosts")), "127.0.0.1\n# a comment\n\n127.0.0.2\n"));
        const QList<RunPlan> plans = buildPlans(options({QStringLiteral("--hosts"), QStringLiteral("hosts"),
                                                         QStringLiteral("--user"), QStringLiteral("given"),
                                                         QStringLiteral("--firmware"), QStringLiteral("no"),
                                                         QStringLiteral("--config"), QStringLiteral("backup"),
                                                         QStringLiteral("cfg.bin")}));
        QCOMPARE(plans.size(), 2);
        for (const RunPlan &plan : plans) {
            const QString own = QDir(firmware).filePath(plan.label);
            QCOMPARE(plan.user, QStringLiteral("given"));
            QCOMPARE(plan.workingDirectory, firmware);
            QCOMPARE(plan.savedDirectory, own);
            QVERIFY(QFileInfo(own).isDir());
            QCOMPARE(plan.file, QDir(own).filePath(QStringLiteral("cfg.bin")));
        }
        QCOMPARE(plans.at(1).address, QStringLiteral("127.0.0.2"));
    }

    // What the operation needs is checked on this machine before anything is
    // sent, and the error says what is missing where.
    void missingLocalFileRefusedBeforeStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("present");
        QTest::addColumn<QString>("message"); // %1: the firmware folder; paths in the system's form
        const QStringList patch{QStringLiteral("--firmware"), QStringLiteral("patch"), QStringLiteral("--config"), QStringLiteral("keep")};
        const QStringList image{QStringLiteral("--firmware"), QStringLiteral("image"), QStringLiteral("--config"), QStringLiteral("default")};
        QTest::newRow("patch") << patch << "TEImage.bin" << "missing file: TEPatch.bin in %1";
        QTest::newRow("image") << image << "TEPatch.bin" << "missing file: TEImage.bin in %1";
        QTest::newRow("restore source")
            << QStringList{QStringLiteral("--firmware"), QStringLiteral("no"), QStringLiteral("--config"),
                           QStringLiteral("restore"), QStringLiteral("cfg.bin")}
            << "TECfg.bin" << "missing file: %1/cfg.bin";
        QTest::newRow("backup folder")
            << QStringList{QStringLiteral("--firmware"), QStringLiteral("no"), QStringLiteral("--config"),
                           QStringLiteral("backup"), QStringLiteral("none/cfg.bin")}
            << "cfg.bin" << "missing folder for %1/none/cfg.bin";
    }
    void missingLocalFileRefusedBeforeStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, present);
        QFETCH(QString, message);
        QVERIFY(writeFile(QDir(firmware).filePath(present), "x"));
        const std::optional<UserError> error = planningError(options(QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1")} + arguments));
        QVERIFY(error);
        QCOMPARE(error->kind(), UserError::Kind::MissingFile);
        QCOMPARE(error->text(), QDir::toNativeSeparators(message.arg(firmware)));
    }

    // A time limit the operation cannot meet is refused before anything is
    // sent, naming the least time at this scale; the least time itself is accepted.
    void timeLimitBelowTheLeastIsRefused_data()
    {
        QTest::addColumn<QStringList>("operation");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("timeScale");
        const QStringList image{QStringLiteral("--firmware"), QStringLiteral("image"), QStringLiteral("--config")};
        QTest::newRow("22") << QStringList{QStringLiteral("--firmware"), QStringLiteral("patch"), QStringLiteral("--config"),
                                           QStringLiteral("default")} << 22 << QByteArray("1");
        QTest::newRow("31") << (image + QStringList{QStringLiteral("keep")}) << 31 << QByteArray("1");
        QTest::newRow("31, waits halved") << (image + QStringList{QStringLiteral("keep")}) << 31 << QByteArray("0.5");
        QTest::newRow("32") << (image + QStringList{QStringLiteral("default")}) << 32 << QByteArray("1");
        QTest::newRow("set-mac") << QStringList{QStringLiteral("--set-mac"), QStringLiteral("02:1A:2B:3C:4D:5E")} << 41
                                 << QByteArray("1");
    }
    void timeLimitBelowTheLeastIsRefused()
    {
        QFETCH(QStringList, operation);
        QFETCH(int, code);
        QFETCH(QByteArray, timeScale);
        qputenv("ULMARE_TIME_SCALE", timeScale);
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("TEPatch.bin")), "patch"));
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("TEImage.bin")), "image"));
        const quint32 ms = leastRunMilliseconds(static_cast<Operation>(code));
        QVERIFY(ms > 0);
        const int least = int((qint64(ms) * timeScale.toDouble() + 999) / 1000);
        const auto withLimit = [&](int seconds) {
            return options(QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--timeout"),
                                       QString::number(seconds)} + operation);
        };
        const std::optional<UserError> error = planningError(withLimit(least - 1));
        QVERIFY(error);
        QCOMPARE(error->kind(), UserError::Kind::Usage);
        QCOMPARE(error->text(), QStringLiteral("--timeout %1 is shorter than operation %2 needs at the least (%3 s)")
                                    .arg(least - 1).arg(code).arg(least));
        QCOMPARE(buildPlans(withLimit(least)).constFirst().timeoutSeconds, least);
    }

    // --set-mac plans one run that writes the address as the modem reports it
    // (in capitals) and needs no local file.
    void setMacNeedsNoLocalFile()
    {
        const QList<RunPlan> plans = buildPlans(options({QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                                                         QStringLiteral("--set-mac"), QStringLiteral("02:1a:2b:3c:4d:5e")}));
        QCOMPARE(plans.size(), 1);
        QCOMPARE(plans.constFirst().operation, Operation::SetMacAddress);
        QCOMPARE(plans.constFirst().setMac, QStringLiteral("02:1A:2B:3C:4D:5E"));
        QVERIFY(!plans.constFirst().anotherModem);
    }

    // The names of a bench are looked up together: a slow name server costs its
    // wait once. No name reaches one: the resolver answers here.
    void benchNamesAreLookedUpTogether()
    {
        struct Gate {
            std::mutex mutex;
            std::condition_variable changed;
            int inside = 0;
            int most = 0;
        };
        auto gate = std::make_shared<Gate>();
        nameResolver() = [gate](const QString &name) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->most = std::max(gate->most, ++gate->inside);
            gate->changed.notify_all();
            // Answers once all three ask at once, or after a while if they never do.
            gate->changed.wait_for(lock, std::chrono::seconds(3), [&] { return gate->most == 3; });
            --gate->inside;
            return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.%1").arg(name.front() == u'o' ? 1 : name.front() == u't' ? 2 : 3))};
        };
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("hosts")), "one.invalid\ntwo.invalid\nfree.invalid\n"));
        QElapsedTimer clock;
        clock.start();
        const QList<RunPlan> plans = buildPlans(options({QStringLiteral("--hosts"), QStringLiteral("hosts"),
                                                         QStringLiteral("--firmware"), QStringLiteral("no"),
                                                         QStringLiteral("--config"), QStringLiteral("backup"),
                                                         QStringLiteral("cfg.bin")}));
        qInfo("three names looked up in %lld ms", clock.elapsed());
        QCOMPARE(gate->most, 3);
        QCOMPARE(plans.size(), 3);
        QCOMPARE(plans.at(0).address, QStringLiteral("127.0.0.1"));
        QCOMPARE(plans.at(1).address, QStringLiteral("127.0.0.2"));
        QCOMPARE(plans.at(2).address, QStringLiteral("127.0.0.3"));
    }

    // A silent name server is bounded by --timeout; the refusal names the name.
    void silentNameServerIsBoundedByTimeout_data()
    {
        QTest::addColumn<QString>("hostOption");
        QTest::addColumn<QString>("message");
        QTest::newRow("one modem") << "--host" << "cannot resolve silent.invalid to an IPv4 address within --timeout 1";
        QTest::newRow("bench") << "--hosts"
                               << "hosts file hosts, line 2: cannot resolve silent.invalid to an IPv4 address within --timeout 1";
    }
    void silentNameServerIsBoundedByTimeout()
    {
        QFETCH(QString, hostOption);
        QFETCH(QString, message);
        nameResolver() = [](const QString &name) {
            if (name == QLatin1String("silent.invalid"))
                std::this_thread::sleep_for(std::chrono::seconds(4));
            return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
        };
        qputenv("ULMARE_TIME_SCALE", "0.01");
        QVERIFY(writeFile(QDir(firmware).filePath(QStringLiteral("hosts")), "127.0.0.2\nsilent.invalid\n"));
        const std::optional<UserError> error = planningError(options({hostOption,
                                                                     hostOption == QLatin1String("--host") ? QStringLiteral("silent.invalid") : QStringLiteral("hosts"),
                                                                     QStringLiteral("--timeout"), QStringLiteral("1"),
                                                                     QStringLiteral("--firmware"), QStringLiteral("no"),
                                                                     QStringLiteral("--config"), QStringLiteral("backup"),
                                                                     QStringLiteral("cfg.bin")}));
        QVERIFY(error);
        QCOMPARE(error->kind(), UserError::Kind::Usage);
        QCOMPARE(error->text(), message);
    }

    void unusableInputIsUsageError_data()
    {
        QTest::addColumn<QByteArray>("timeScale");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("message");
        QTest::newRow("time scale not a number") << QByteArray("fast") << "127.0.0.1"
                                                 << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        QTest::newRow("time scale zero") << QByteArray("0") << "127.0.0.1"
                                         << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        QTest::newRow("time scale not finite") << QByteArray("nan") << "127.0.0.1"
                                               << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        QTest::newRow("time scale that makes no wait") << QByteArray("1e-300") << "127.0.0.1"
                                                       << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        QTest::newRow("time scale below the floor") << QByteArray("0.0009") << "127.0.0.1"
                                                    << "ULMARE_TIME_SCALE must be a number above 0 and at most 10";
        QTest::newRow("dotted, not an address") << QByteArray("1") << "127.0.0.1.5" << "not an IPv4 address: 127.0.0.1.5";
    }
    void unusableInputIsUsageError()
    {
        QFETCH(QByteArray, timeScale);
        QFETCH(QString, host);
        QFETCH(QString, message);
        qputenv("ULMARE_TIME_SCALE", timeScale);
        // The missing patch would be the next refusal: the usage error comes first.
        const std::optional<UserError> error = planningError(options({QStringLiteral("--host"), host,
                                                                     QStringLiteral("--firmware"), QStringLiteral("patch"),
                                                                     QStringLiteral("--config"), QStringLiteral("keep")}));
        QVERIFY(error);
        QCOMPARE(error->kind(), UserError::Kind::Usage);
        QCOMPARE(error->text(), message);
    }

    // One table describes the options: --help prints it, and the manual page
    // and the bash completion must name each option as it does.
    void optionsAreDescribedEverywhere()
    {
        const QString help = helpText();
        QFile manual(QStringLiteral(ULMARE_SOURCE_DIR "/cli/ulmare-cli.1"));
        QVERIFY(manual.open(QIODevice::ReadOnly));
        // The term of each ".TP" entry, as a reader sees it.
        QStringList terms;
        const QStringList manLines = QString::fromUtf8(manual.readAll()).split(QLatin1Char('\n'));
        for (qsizetype i = 0; i + 1 < manLines.size(); ++i) {
            if (manLines.at(i) != QLatin1String(".TP"))
                continue;
            QString term = manLines.at(i + 1);
            term.remove(QRegularExpression(QStringLiteral("^\\.[BIR]+ ")));
            term.replace(QLatin1String("\\-"), QLatin1String("-")).remove(QLatin1Char('"'));
            terms << term.simplified().replace(QLatin1String(" ,"), QLatin1String(","));
        }
        QFile completion(QStringLiteral(ULMARE_SOURCE_DIR "/cli/ulmare-cli.bash"));
        QVERIFY(completion.open(QIODevice::ReadOnly));
        const QString bash = QString::fromUtf8(completion.readAll());
        const QRegularExpressionMatch offered =
            QRegularExpression(QStringLiteral("compgen -W '(--host --hosts[^']*)'")).match(bash);
        QVERIFY(offered.hasMatch());
        const QStringList words = offered.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        QStringList named;
        for (const CliOption &option : cliOptionTable()) {
            const QString longForm = QStringLiteral("--") + option.name;
            named << longForm;
            const QString head = (option.alias.isEmpty() ? QString() : option.alias + QStringLiteral(", ")) + longForm
                + (option.value.isEmpty() ? QString() : QLatin1Char(' ') + option.value);
            QVERIFY2(help.contains(QStringLiteral("\n  ") + head), qPrintable(head));
            QVERIFY2(terms.contains(head), qPrintable(QStringLiteral("manual: ") + head));
            QVERIFY2(words.contains(longForm), qPrintable(QStringLiteral("completion: ") + longForm));
        }
        for (const QString &word : words)
            QVERIFY2(named.contains(word), qPrintable(QStringLiteral("completion offers an unknown option: ") + word));
    }

    // A failure's result beneath a bench's closing table is cut at words to
    // the terminal's width, except the commands it suggests: each stands whole
    // on a line of its own, however long, without the quotes or brackets
    // around it, so that it can be copied as it is.
    void suggestedCommandsStandWholeOnLinesOfTheirOwn_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("in brackets")
            << "Next: have the modem's MAC address set back to 02:1A:2B:3C:4D:5E (ulmare-cli --host 127.0.0.3 "
               "--ftp-port 2121 --telnet-port 2323 --set-mac 02:1A:2B:3C:4D:5E). Do not run the full image again."
            << QStringList{"Next: have the modem's MAC address set",
                           "    back to 02:1A:2B:3C:4D:5E.",
                           "    ulmare-cli --host 127.0.0.3 --ftp-port 2121 --telnet-port 2323 --set-mac 02:1A:2B:3C:4D:5E",
                           "    Do not run the full image again."};
        QTest::newRow("in quotes, a path with a blank")
            << "The copy is in ./127.0.0.3/TEcfg.bin. Restore it with \"ulmare-cli --host 127.0.0.3 --firmware no "
               "--config restore '/srv/pc 2/127.0.0.3/TEcfg.bin'\"."
            << QStringList{"The copy is in ./127.0.0.3/TEcfg.bin.",
                           "    Restore it with.",
                           "    ulmare-cli --host 127.0.0.3 --firmware no --config restore '/srv/pc 2/127.0.0.3/TEcfg.bin'"};
        QTest::newRow("after a colon, in brackets")
            << "(\"reboot default\" on its console, or this operation once more: ulmare-cli --host 127.0.0.3 --firmware "
               "patch --config default)."
            << QStringList{"(\"reboot default\" on its console, or",
                           "    this operation once more).",
                           "    ulmare-cli --host 127.0.0.3 --firmware patch --config default"};
        QTest::newRow("no command") << "Login modem fail!! Check Username and Password!"
                                    << QStringList{"Login modem fail!! Check Username and", "    Password!"};
    }
    void suggestedCommandsStandWholeOnLinesOfTheirOwn()
    {
        QFETCH(QString, result);
        QFETCH(QStringList, lines);
        QCOMPARE(EventPrinter::wrapKeepingCommands(result, 40, 4), lines);
    }

    // A JSON reader gets the text back whole, and a terminal showing the line
    // meets no control character: every one travels as an escape.
    void jsonEscapesEveryControlCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("CSI (0x9B) in an FTP reply") << QStringLiteral("550 \u009B2J gone");
        QTest::newRow("ST (0x9C) in journal text") << QStringLiteral("a\u009Cb");
        QTest::newRow("OSC (0x9D) in a file name") << QStringLiteral("TE\u009D0;title\u0007.bin");
        QTest::newRow("NEL (0x85), the C1 line break") << QStringLiteral("one\u0085two");
        QTest::newRow("first and last C1 characters") << QStringLiteral("\u0080\u009F");
        QTest::newRow("ESC and NUL") << QStringLiteral("\u001B[31m\u0000");
        QTest::newRow("DEL") << QStringLiteral("x\u007Fy");
        QTest::newRow("letters beside them stay as they are") << QStringLiteral("\u00A0é€\u0085");
    }
    void jsonEscapesEveryControlCharacter()
    {
        QFETCH(QString, text);
        const QByteArray line = jsonLine(QJsonObject{{QStringLiteral("message"), text}});
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line.at(i));
            QVERIFY2(byte >= 0x20 && byte != 0x7f, line.toHex(' ').constData());
            const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line.at(i + 1)) : 0;
            QVERIFY2(!(byte == 0xc2 && next >= 0x80 && next <= 0x9f), line.toHex(' ').constData());
        }
        QJsonParseError error;
        const QJsonDocument back = QJsonDocument::fromJson(line, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(back.object().value(QStringLiteral("message")).toString(), text);
    }

    // A pasted page in an option's value is not echoed back in full.
    void longValuesAreCutInErrorTexts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("start");
        const QString huge(100 * 1024, QLatin1Char('A'));
        QTest::newRow("a 100 KB --set-mac value") << QStringList{"--host", "127.0.0.1", "--set-mac", huge}
                                                  << "--set-mac: \"AAAA";
        QTest::newRow("a 100 KB --timeout value") << QStringList{"--host", "127.0.0.1", "--timeout", huge}
                                                  << "invalid value for --timeout (whole seconds, 0 for none): AAAA";
        QTest::newRow("a 100 KB port") << QStringList{"--host", "127.0.0.1", "--ftp-port", huge}
                                       << "invalid port for --ftp-port: AAAA";
        QTest::newRow("a 100 KB --firmware value") << QStringList{"--host", "127.0.0.1", "--firmware", huge}
                                                   << "invalid value for --firmware (no, patch or image): AAAA";
        QTest::newRow("a 100 KB --config value") << QStringList{"--host", "127.0.0.1", "--config", huge}
                                                 << "invalid value for --config (keep, default, backup FILE or restore FILE): AAAA";
        QTest::newRow("a 100 KB unknown option") << QStringList{"--" + huge} << "unknown option: --AAAA";
        QTest::newRow("a 100 KB stray argument") << QStringList{huge} << "unexpected argument: AAAA";
    }
    void longValuesAreCutInErrorTexts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, start);
        QString text;
        try {
            options(arguments);
        } catch (const UserError &error) {
            text = error.text();
        }
        QVERIFY2(text.startsWith(start), qPrintable(text.left(200)));
        QVERIFY2(text.size() < 200, qPrintable(QString::number(text.size())));
    }
};

QTEST_GUILESS_MAIN(PlansTest)
#include "tst_plans.moc"
