// The console loops of operations 22, 31 and 32 as the modem sees them: where a
// loop runs out, how many connections and logins reached the modem and how long
// the engine waited between them, read from the simulator's transcript in the
// design's milliseconds.

#include "flow_bench.h"

#include <algorithm>

namespace {

using Kind = ModemEvent::Kind;

// Long enough that the waits stand out from the machine's own delays, short
// enough that the longest loop (31's, 33 s by design) takes seconds.
constexpr double Scale = 0.2;

// A wait is never shorter than designed, whatever the machine does; it runs
// longer by what the engine adds, and now and then by a busy machine. So every
// measurement has a floor, and their median a close ceiling. Design milliseconds.
bool notShorter(qint64 measured, qint64 designed)
{
    return measured >= designed - (25 + designed / 40);
}

bool typical(QList<qint64> measured, qint64 designed)
{
    if (measured.isEmpty())
        return false;
    std::sort(measured.begin(), measured.end());
    const qint64 median = measured[measured.size() / 2];
    return notShorter(median, designed) && median <= designed + 60 + designed / 20;
}

QString describe(const QList<qint64> &values)
{
    QStringList out;
    for (qint64 v : values)
        out << QString::number(v);
    return out.join(QLatin1Char(' '));
}

QList<qint64> gaps(const QList<qint64> &times)
{
    QList<qint64> out;
    for (qsizetype i = 1; i < times.size(); ++i)
        out << times[i] - times[i - 1];
    return out;
}

} // namespace

class FlowWaitsTest : public QObject {
    Q_OBJECT

private slots:
    void loopsRunOutWithTheirCountsAndWaits_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("fault");      // a fault switch, on from reboot N; login-after-reboot: from the start
        QTest::addColumn<int>("fromReboot");     // counting starts at this reboot (0: the run's start)
        QTest::addColumn<int>("connections");    // console connections the modem saw from there
        QTest::addColumn<int>("logins");         // login attempts (user name lines) from there
        QTest::addColumn<int>("gap");            // between consecutive attempts of the kind the loop repeats
        QTest::addColumn<QString>("leadFrom");   // "ftp": the last FTP command, "serialize": the serialize line
        QTest::addColumn<int>("lead");           // from there to the first connection counted
        QTest::addColumn<int>("serializes");     // serialize commands in the whole run
        QTest::addColumn<QString>("ending");     // the error dialog that ends the run

        const QString patchC = QStringLiteral("Connection Timeout!! \nRestore to default fail!");
        const QString patchL = QStringLiteral("Login modem fail!! \nRestore to default fail !");
        const QString f2 = QStringLiteral("Connection Timout!!");
        const QString f3 = QStringLiteral("Login modem fail!!\nCheck Username and Password!");
        const QString f5 = QStringLiteral("Connection Timeout!!\nRestore MAC Address Fail!");
        const QString f6 = QStringLiteral("Connection Timeout!!\nRestore Configuration Fail!");
        const QString unread = QStringLiteral("MAC address cannot be read back!!\nWritten: 02:1A:2B:3C:4D:5E\n"
                                              "Restore MAC Address Fail!");

        // Connect loops: 300 ms in each attempt, then the wait after a failure.
        QTest::newRow("22 C: 5 connects, 3000 ms apart") << 22 << "console-hang-up" << 0 << 5 << 0 << 3300 << "ftp" << 10000 << 0 << patchC;
        QTest::newRow("31 F2: 3 connects, 2000 ms apart") << 31 << "console-hang-up" << 0 << 3 << 0 << 2300 << "" << 0 << 0 << f2;
        QTest::newRow("32 F2: 5 connects, 2000 ms apart") << 32 << "console-hang-up" << 0 << 5 << 0 << 2300 << "" << 0 << 0 << f2;
        // Login loops: 300 ms after the user name and after the password, then 2000 ms.
        QTest::newRow("22 L: 10 logins") << 22 << "console-login" << 0 << 1 << 10 << 2600 << "ftp" << 10000 << 0 << patchL;
        QTest::newRow("31 F3: 10 logins") << 31 << "console-login" << 0 << 1 << 10 << 2600 << "" << 0 << 0 << f3;
        QTest::newRow("32 F3b: 5 logins") << 32 << "console-login" << 0 << 1 << 5 << 2600 << "" << 0 << 0 << f3;
        // Reconnections after the image: one attempt, then passes of 3000 ms and an attempt ...
        QTest::newRow("31 F5: 1 + 10 connects") << 31 << "console-hang-up" << 1 << 11 << 0 << 3300 << "ftp" << 10000 << 0 << f5;
        QTest::newRow("32 F5: 1 + 5 connects") << 32 << "console-hang-up" << 1 << 6 << 0 << 3300 << "ftp" << 10000 << 0 << f5;
        // ... or, on a session, a login of its own each pass: the first session's answer counts no more.
        QTest::newRow("31 F5: 10 logins refused after the reboot") << 31 << "login-after-reboot" << 1 << 1 << 10 << 2600
                                                                   << "ftp" << 10000 << 0 << f5;
        QTest::newRow("32 F5: 5 logins refused after the reboot") << 32 << "login-after-reboot" << 1 << 1 << 5 << 2600
                                                                  << "ftp" << 10000 << 0 << f5;
        // After the serialize reboot. 31's read-back logs in on a session of its own,
        // the second after the reboot; 32's is as patient as 31's reconnection.
        QTest::newRow("31 F6: 1 + 10 connects") << 31 << "console-hang-up" << 2 << 11 << 0 << 3300 << "serialize" << 10000 << 1 << f6;
        QTest::newRow("31 read-back: 10 logins") << 31 << "console-login" << 2 << 2 << 10 << 2600 << "serialize" << 10000 << 1
                                                 << unread;
        QTest::newRow("32 read-back: 1 + 10 connects") << 32 << "console-hang-up" << 2 << 11 << 0 << 3300 << "serialize" << 10500 << 1
                                                       << unread;
        QTest::newRow("32 read-back: 10 logins") << 32 << "console-login" << 2 << 1 << 10 << 2600 << "serialize" << 10500 << 1
                                                 << unread;
    }

    void loopsRunOutWithTheirCountsAndWaits()
    {
        QFETCH(int, operation);
        QFETCH(QString, fault);
        QFETCH(int, fromReboot);
        QFETCH(int, connections);
        QFETCH(int, logins);
        QFETCH(int, gap);
        QFETCH(QString, leadFrom);
        QFETCH(int, lead);
        QFETCH(int, serializes);
        QFETCH(QString, ending);

        // That switch waits for a reboot by itself.
        const bool fromStart = fault == QLatin1String("login-after-reboot");
        ModemFaults start;
        if (fromStart)
            QVERIFY(switchOn(start, fault));
        Bench b(start, {}, Scale);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(operation == 22 ? QStringLiteral("TEPatch.bin") : QStringLiteral("TEImage.bin")));
        const QString mac = b.modem->macAddress();
        if (!fromStart)
            QVERIFY(b.faultsFromReboot(fromReboot, fault));

        b.run(static_cast<Operation>(operation));

        // The run ended where the loop ran out.
        const QStringList errors = b.view.entries(QStringLiteral("dialog error: "));
        QVERIFY2(!errors.isEmpty() && errors.last().startsWith(QStringLiteral("dialog error: ") + ending),
                 qPrintable(b.view.log.join(QLatin1Char('|'))));

        const QList<ModemEvent> transcript = b.modem->transcript();
        qsizetype from = 0;
        if (fromReboot > 0) {
            int reboots = 0;
            while (from < transcript.size() && !(transcript[from].kind == Kind::RebootStarted && ++reboots == fromReboot))
                ++from;
            QVERIFY2(from < transcript.size(), "the modem never rebooted that often");
        }
        QList<qint64> connects, users, passwords;
        for (qsizetype i = from; i < transcript.size(); ++i) {
            const ModemEvent &e = transcript[i];
            if (e.kind == Kind::ConsoleConnection)
                connects << e.ms;
            else if (e.kind == Kind::ConsoleLine && e.text == b.view.user)
                users << e.ms;
            else if (e.kind == Kind::ConsoleLine && e.text == QLatin1String("********"))
                passwords << e.ms;
        }
        QCOMPARE(connects.size(), connections);
        QCOMPARE(users.size(), logins);
        QCOMPARE(passwords.size(), logins);

        const QList<qint64> apart = gaps(logins > 0 ? users : connects);
        const QString gapsSeen = QStringLiteral("gaps %1, designed %2").arg(describe(apart)).arg(gap);
        for (qint64 measured : apart)
            QVERIFY2(notShorter(measured, gap), qPrintable(gapsSeen));
        QVERIFY2(typical(apart, gap), qPrintable(gapsSeen));
        QList<qint64> typed;
        for (qsizetype i = 0; i < users.size(); ++i) {
            typed << passwords[i] - users[i];
            QVERIFY2(notShorter(typed.last(), 300), qPrintable(QStringLiteral("password %1 ms after the user name").arg(typed.last())));
        }
        if (!typed.isEmpty())
            QVERIFY2(typical(typed, 300), qPrintable(QStringLiteral("password after the user name: %1 ms").arg(describe(typed))));

        if (!leadFrom.isEmpty()) {
            // The last such event before the first counted connection.
            qint64 reference = -1;
            for (const ModemEvent &e : transcript) {
                if (e.ms > connects.first())
                    break;
                if ((leadFrom == QLatin1String("ftp") && e.kind == Kind::FtpCommand)
                    || (leadFrom == QLatin1String("serialize") && e.kind == Kind::ConsoleLine
                        && e.text.startsWith(QLatin1String("do serialize "))))
                    reference = e.ms;
            }
            QVERIFY(reference >= 0);
            const qint64 measured = connects.first() - reference;
            // One measurement alone: a looser ceiling.
            QVERIFY2(notShorter(measured, lead) && measured <= lead + 200 + lead / 10,
                     qPrintable(QStringLiteral("first connection %1 ms after, designed %2").arg(measured).arg(lead)));
        }

        const QStringList lines = b.modem->consoleLines();
        const auto serialized = std::count_if(lines.begin(), lines.end(),
                                              [](const QString &l) { return l.startsWith(QLatin1String("do serialize ")); });
        QCOMPARE(int(serialized), serializes);
        // An image that went in without its address leaves the modem with the factory one.
        const QList<ModemUpload> uploads = b.modem->uploads();
        const bool imageIn = std::any_of(uploads.begin(), uploads.end(),
                                         [](const ModemUpload &u) { return u.name == QLatin1String("TEImage.bin"); });
        QCOMPARE(b.modem->macAddress(), imageIn && serializes == 0 ? b.modem->settings().factoryMacAddress : mac);
    }

    // A read-back that gets no address asks three times: 300 ms after the first
    // question, then 1000 ms after the second.
    void readBackAsksAgainWithLongerWaits_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("31") << 31;
        QTest::newRow("32") << 32;
    }

    void readBackAsksAgainWithLongerWaits()
    {
        QFETCH(int, operation);
        Bench b({}, {}, Scale);
        QVERIFY(b.start());
        QVERIFY(b.addPcFile(QStringLiteral("TEImage.bin")));
        QVERIFY(b.faultsFromReboot(2, QStringLiteral("no-mac-label")));
        b.run(static_cast<Operation>(operation));

        const QStringList errors = b.view.entries(QStringLiteral("dialog error: "));
        QVERIFY2(!errors.isEmpty() && errors.last().startsWith(QStringLiteral("dialog error: MAC address cannot be read back!!")),
                 qPrintable(b.view.log.join(QLatin1Char('|'))));
        QList<qint64> questions;
        int reboots = 0;
        for (const ModemEvent &e : b.modem->transcript()) {
            if (e.kind == Kind::RebootStarted)
                ++reboots;
            else if (reboots == 2 && e.kind == Kind::ConsoleLine && e.text == QLatin1String("do getserialize"))
                questions << e.ms;
        }
        QCOMPARE(questions.size(), 3);
        const QList<qint64> apart = gaps(questions);
        const QList<qint64> designed{300, 1000};
        for (qsizetype i = 0; i < apart.size(); ++i) {
            // One measurement each: a looser ceiling.
            QVERIFY2(notShorter(apart[i], designed[i]) && apart[i] <= designed[i] + 200 + designed[i] / 10,
                     qPrintable(QStringLiteral("questions %1 ms apart, designed %2").arg(describe(apart), describe(designed))));
        }
    }
};

QTEST_GUILESS_MAIN(FlowWaitsTest)
#include "tst_flow_waits.moc"
