#pragma once
// The console loops of operations 22, 31 and 32 as the modem sees them: where a
// loop runs out, how many connections and logins reached the modem, and how
// long the engine waited between them, read from the simulator's transcript.
// One table for two programs: tst_flow_loops runs every row on the virtual
// clock, where each wait reads back exactly; tst_flow_waits runs a few on the
// machine's clock, to show that the real clock keeps them too.

#include "flow_bench.h"

#include <algorithm>
#include <optional>

namespace flowloops {

using Kind = ModemEvent::Kind;

// The error dialogs that end the loops.
constexpr const char *ResetUnreached = "Connection Timeout!! \nRestore to default fail!";
constexpr const char *ResetRefused = "Login modem fail!! \nRestore to default fail !";
constexpr const char *Unreached = "Connection Timout!!";
constexpr const char *Refused = "Login modem fail!!\nCheck Username and Password!";
constexpr const char *AddressNotBack = "Connection Timeout!!\nRestore MAC Address Fail!";
constexpr const char *ConfigurationNotBack = "Connection Timeout!!\nRestore Configuration Fail!";
constexpr const char *Unread = "MAC address cannot be read back!!\nWritten: 02:1A:2B:3C:4D:5E\nRestore MAC Address Fail!";

struct LoopRow {
    const char *name;
    int operation;
    const char *fault;      // a fault switch, on from reboot N; login-after-reboot: from the start
    int fromReboot;         // counting starts at this reboot (0: the run's start)
    int connections;        // console connections the modem saw from there
    int logins;             // login attempts (user name lines) from there
    int gap;                // between consecutive attempts of the kind the loop repeats
    const char *leadFrom;   // "ftp": the last FTP command, "serialize": the serialize line
    int lead;               // from there to the first connection counted
    int serializes;         // serialize commands in the whole run
    const char *ending;     // the error dialog that ends the run
};

const LoopRow LoopRows[] = {
    // Connect loops: 300 ms in each attempt, then the wait after a failure.
    {"22: the console hangs up at once: 5 connections", 22, "console-hang-up", 0, 5, 0, 3300, "ftp", 10000, 0, ResetUnreached},
    {"31: the console hangs up at once: 3 connections", 31, "console-hang-up", 0, 3, 0, 2300, "", 0, 0, Unreached},
    {"32: the console hangs up at once: 5 connections", 32, "console-hang-up", 0, 5, 0, 2300, "", 0, 0, Unreached},
    // Login loops: 300 ms after the user name and after the password, then 2000 ms.
    {"22: every login refused: 10 logins", 22, "console-login", 0, 1, 10, 2600, "ftp", 10000, 0, ResetRefused},
    {"31: every login refused: 10 logins", 31, "console-login", 0, 1, 10, 2600, "", 0, 0, Refused},
    {"32: every login refused: 5 logins", 32, "console-login", 0, 1, 5, 2600, "", 0, 0, Refused},
    // Reconnections after the image: one attempt, then passes of 3000 ms and an attempt ...
    {"31: the console hangs up after the image: 1 + 10 connections", 31, "console-hang-up", 1, 11, 0, 3300, "ftp", 10000, 0,
     AddressNotBack},
    {"32: the console hangs up after the image: 1 + 5 connections", 32, "console-hang-up", 1, 6, 0, 3300, "ftp", 10000, 0,
     AddressNotBack},
    // ... or, on a session, a login of its own each pass: the first session's answer counts no more.
    {"31: logins refused after the image: 10 logins", 31, "login-after-reboot", 1, 1, 10, 2600, "ftp", 10000, 0, AddressNotBack},
    {"32: logins refused after the image: 5 logins", 32, "login-after-reboot", 1, 1, 5, 2600, "ftp", 10000, 0, AddressNotBack},
    // After the reboot that takes the address. 31's read-back logs in on a
    // session of its own, the second after the reboot; 32's is as patient as
    // 31's reconnection.
    {"31: the console hangs up after the address: 1 + 10 connections", 31, "console-hang-up", 2, 11, 0, 3300, "serialize",
     10000, 1, ConfigurationNotBack},
    {"31: logins refused after the address: 10 logins, the address unread", 31, "console-login", 2, 2, 10, 2600, "serialize",
     10000, 1, Unread},
    {"32: the console hangs up after the address: 1 + 10 connections, the address unread", 32, "console-hang-up", 2, 11, 0, 3300,
     "serialize", 10500, 1, Unread},
    {"32: logins refused after the address: 10 logins, the address unread", 32, "console-login", 2, 1, 10, 2600, "serialize",
     10500, 1, Unread},
};

// The table's columns and rows; only: the names of the rows wanted (none: all).
inline void addLoopRows(const QStringList &only = {})
{
    QTest::addColumn<int>("operation");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("fromReboot");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("logins");
    QTest::addColumn<int>("gap");
    QTest::addColumn<QString>("leadFrom");
    QTest::addColumn<int>("lead");
    QTest::addColumn<int>("serializes");
    QTest::addColumn<QString>("ending");
    for (const LoopRow &row : LoopRows) {
        if (!only.isEmpty() && !only.contains(QLatin1String(row.name)))
            continue;
        QTest::newRow(row.name) << row.operation << QString::fromUtf8(row.fault) << row.fromReboot << row.connections
                                << row.logins << row.gap << QString::fromUtf8(row.leadFrom) << row.lead << row.serializes
                                << QString::fromUtf8(row.ending);
    }
}

// What a run through the current row measured, in the client's milliseconds.
struct LoopMeasure {
    QList<qint64> gaps;             // between consecutive attempts of the kind the loop repeats
    QList<qint64> typed;            // from each user name to its password
    std::optional<qint64> lead;     // from the row's reference event to the first connection counted
};

inline QList<qint64> gaps(const QList<qint64> &times)
{
    QList<qint64> out;
    for (qsizetype i = 1; i < times.size(); ++i)
        out << times[i] - times[i - 1];
    return out;
}

inline QString describe(const QList<qint64> &values)
{
    QStringList out;
    for (qint64 v : values)
        out << QString::number(v);
    return out.join(QLatin1Char(' '));
}

// Runs the current row on that clock and checks what needs no clock: the
// ending, the counts, the serializes and the address the modem is left with.
// The caller checks QTest::currentTestFailed() after it.
inline void runLoop(BenchClock clock, LoopMeasure &measure)
{
    QFETCH(int, operation);
    QFETCH(QString, fault);
    QFETCH(int, fromReboot);
    QFETCH(int, connections);
    QFETCH(int, logins);
    QFETCH(QString, leadFrom);
    QFETCH(int, serializes);
    QFETCH(QString, ending);

    // That switch waits for a reboot by itself.
    const bool fromStart = fault == QLatin1String("login-after-reboot");
    ModemFaults start;
    if (fromStart)
        QVERIFY(switchOn(start, fault));
    Bench b(start, {}, clock);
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

    measure.gaps = gaps(logins > 0 ? users : connects);
    for (qsizetype i = 0; i < users.size(); ++i)
        measure.typed << passwords[i] - users[i];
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
        measure.lead = connects.first() - reference;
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
inline void addReadBackRows()
{
    QTest::addColumn<int>("operation");
    QTest::newRow("31") << 31;
    QTest::newRow("32") << 32;
}
const QList<qint64> ReadBackQuestionsApart{300, 1000};

// The times between the read-back's questions, on that clock; the caller
// checks QTest::currentTestFailed() after it.
inline void runReadBack(BenchClock clock, QList<qint64> &apart)
{
    QFETCH(int, operation);
    Bench b({}, {}, clock);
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
    apart = gaps(questions);
}

} // namespace flowloops
