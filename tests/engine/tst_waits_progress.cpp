// Waits of a run and the progress bar's arithmetic. The waits' lengths are
// read on the virtual clock, where they are exact whatever the machine does;
// the machine's clock shows that a wait sleeps, handles events and stops.

#include "base/clock.h"
#include "base/timing.h"
#include "base/user_error.h"
#include "upgrade/file_names.h"
#include "upgrade/progress_model.h"
#include "virtual_clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>

// std::clock() counts wall time on Windows: the process's user and kernel time.
static double processorSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const auto seconds = [](const FILETIME &t) {
        return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}
#else
static double processorSeconds()
{
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}
#endif

class WaitsProgressTest : public QObject {
    Q_OBJECT
private slots:
    void delayLastsAtLeastItsTimeAndHandlesEvents()
    {
        Timing timing;
        bool handled = false;
        QTimer::singleShot(20, [&] { handled = true; });
        QElapsedTimer clock;
        clock.start();
        const double cpuBefore = processorSeconds();
        timing.delay(300);
        const double cpu = processorSeconds() - cpuBefore;
        QVERIFY2(clock.elapsed() >= 300, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(handled);
        // A wait must not keep a processor busy.
        QVERIFY2(cpu < 0.05, qPrintable(QString::number(cpu)));
    }

    void delayZeroHandlesNothing()
    {
        Timing timing;
        bool handled = false;
        QMetaObject::invokeMethod(this, [&] { handled = true; }, Qt::QueuedConnection);
        timing.delay(0);
        QVERIFY(!handled);
        QCoreApplication::processEvents();
        QVERIFY(handled);
    }

    void scaleShortensDelay_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<quint32>("ms");
        QTest::addColumn<qint64>("lasts");
        QTest::newRow("a hundredth") << 0.01 << 10000u << qint64(100);
        QTest::newRow("a third, rounded up") << 1.0 / 3 << 1000u << qint64(334);
        QTest::newRow("whole") << 1.0 << 2500u << qint64(2500);
    }
    void scaleShortensDelay()
    {
        QFETCH(double, scale);
        QFETCH(quint32, ms);
        QFETCH(qint64, lasts);
        VirtualClock::Scope virtualClock;
        Timing timing(scale);
        const qint64 start = Clock::nowMs();
        timing.delay(ms);
        QCOMPARE(Clock::nowMs() - start, lasts);
    }

    // A timer on the clock fires at its time within a wait that outlasts it,
    // and a wait with a limit ends at its limit, not before.
    void clockTimerFiresWithinAWait()
    {
        VirtualClock::Scope virtualClock;
        Timing timing;
        ClockTimer timer;
        qint64 firedAt = -1;
        QObject::connect(&timer, &ClockTimer::timeout, [&] { firedAt = Clock::nowMs(); });
        const qint64 start = Clock::nowMs();
        timer.start(700);
        QVERIFY(timer.isActive());
        QVERIFY(!timing.waitUntil([&] { return false; }, 1000));
        QCOMPARE(firedAt - start, qint64(700));
        QCOMPARE(Clock::nowMs() - start, qint64(1000));
        QVERIFY(!timer.isActive());
        // A timer stopped before its time never fires.
        firedAt = -1;
        timer.start(100);
        timer.stop();
        timing.delay(500);
        QCOMPARE(firedAt, qint64(-1));
    }

    void abortEndsWaitsWithRunAborted()
    {
        Timing timing;
        QTimer::singleShot(20, [&] { timing.requestAbort(); });
        QElapsedTimer clock;
        clock.start();
        QVERIFY_THROWS_EXCEPTION(RunAborted, timing.delay(10000));
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY_THROWS_EXCEPTION(RunAborted, timing.waitUntil([] { return false; }));
        timing.clearAbort();
        bool ready = false;
        QTimer::singleShot(20, [&] { ready = true; });
        timing.waitUntil([&] { return ready; });
        QVERIFY(ready);
    }

    // A wait with a limit (scaled as every wait) says whether its condition
    // came first or its time ran out.
    void limitedWaitSaysWhetherItsConditionCame()
    {
        Timing timing(0.01);
        bool ready = false;
        QTimer::singleShot(20, [&] { ready = true; });
        QVERIFY(timing.waitUntil([&] { return ready; }, 600000));
        QVERIFY(!timing.waitUntil([] { return false; }, 1000));
        timing.requestAbort();
        QVERIFY_THROWS_EXCEPTION(RunAborted, timing.waitUntil([] { return false; }, 1000));
    }

    // A condition that turns true with no event to announce it (as when an
    // event dispatcher misses the one it should wake for) is seen all the same.
    void waitSeesAConditionNoEventAnnounces()
    {
        Timing timing;
        std::atomic<bool> ready = false;
        std::atomic<bool> rescued = false;
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ready = true; // no event: only the wait's own wake can see it
            // Should the wait never look again, end it after a while and say so.
            for (int i = 0; i < 100 && !rescued; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!rescued) {
                rescued = true;
                dispatcher->wakeUp();
            }
        });
        timing.waitUntil([&] { return ready.load(); });
        const bool byWatchdog = rescued.exchange(true);
        setter.join();
        QVERIFY2(!byWatchdog, "the wait saw its condition only when woken from outside");
    }

    // A countdown is one wait of the whole length, with a tick as each
    // (unscaled) second begins: the ticks come at the scaled seconds, never
    // early or late, as the virtual clock shows whatever the machine's load.
    void countdownTicksEachScaledSecond_data()
    {
        QTest::addColumn<quint32>("ms");
        QTest::addColumn<QList<int>>("ticks");
        QTest::addColumn<QList<int>>("at"); // unscaled ms from the start
        QTest::newRow("10 s") << 10000u << QList<int>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}
                              << QList<int>{0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000};
        QTest::newRow("2.5 s: the part second first") << 2500u << QList<int>{3, 2, 1} << QList<int>{0, 500, 1500};
        QTest::newRow("under a second") << 300u << QList<int>{1} << QList<int>{0};
        QTest::newRow("nothing to wait") << 0u << QList<int>{} << QList<int>{};
    }
    void countdownTicksEachScaledSecond()
    {
        QFETCH(quint32, ms);
        QFETCH(QList<int>, ticks);
        QFETCH(QList<int>, at);
        VirtualClock::Scope virtualClock;
        const double scale = 0.1;
        Timing timing(scale);
        QList<int> seen;
        QList<qint64> times;
        const qint64 start = Clock::nowMs();
        timing.countdown(ms, [&](int secondsLeft) {
            seen << secondsLeft;
            times << Clock::nowMs() - start;
        });
        QCOMPARE(seen, ticks);
        QList<qint64> scaled;
        for (const int ms : at)
            scaled << qint64(std::ceil(ms * scale));
        QCOMPARE(times, scaled);
        // One wait of the whole length, not one per second added up.
        QCOMPARE(Clock::nowMs() - start, qint64(std::ceil(ms * scale)));
    }

    void countdownEndsWithRunAbortedWhenAsked()
    {
        Timing timing;
        QList<int> seen;
        QTimer::singleShot(20, [&] { timing.requestAbort(); });
        QVERIFY_THROWS_EXCEPTION(RunAborted, timing.countdown(10000, [&](int left) { seen << left; }));
        QCOMPARE(seen, QList<int>{10});
    }

    void positionIsHeldAtEitherEnd_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("set");
        QTest::addColumn<int>("readBack");
        QTest::newRow("inside") << 100 << 55 << 55;
        QTest::newRow("negative") << 250 << -10 << 0;
        QTest::newRow("beyond maximum") << 100 << 201 << 100;
        QTest::newRow("maximum zero") << 0 << 5 << 0;
    }
    void positionIsHeldAtEitherEnd()
    {
        QFETCH(int, maximum);
        QFETCH(int, set);
        QFETCH(int, readBack);
        ProgressModel model;
        QList<QPair<int, int>> shown;
        model.setObserver([&](int p, int m) { shown.append({p, m}); });
        model.setMaximum(maximum);
        model.setPosition(set);
        QCOMPARE(model.position(), readBack);
        QCOMPARE(shown.last(), qMakePair(readBack, maximum));
    }

    void loweringMaximumPullsPositionDown()
    {
        ProgressModel model;
        model.setPosition(90);
        model.setMaximum(50);
        QCOMPARE(model.position(), 50);
        model.setPosition(model.position() + 100);
        QCOMPARE(model.position(), 50);
    }

    // Truncated fractions use the nearest doubles to 0.9 and 0.95 exactly.
    void fractionsTruncateTheExactProduct_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<double>("factor");
        QTest::addColumn<int>("expected");
        QTest::newRow("100 x 0.9") << 100 << 0.9 << 90;
        QTest::newRow("100 x 0.95") << 100 << 0.95 << 94;
        QTest::newRow("600 x 0.95") << 600 << 0.95 << 569;
        QTest::newRow("3500 x 0.9") << 3500 << 0.9 << 3150;
        QTest::newRow("0 x 0.95") << 0 << 0.95 << 0;
        QTest::newRow("1000000 x 0.95") << 1000000 << 0.95 << 949999;
        QTest::newRow("INT_MAX x 0.95") << 2147483647 << 0.95 << 2040109464;
        QTest::newRow("3 x 1.5") << 3 << 1.5 << 4;
        QTest::newRow("7 x 1e-300") << 7 << 1e-300 << 0;
    }
    void fractionsTruncateTheExactProduct()
    {
        QFETCH(int, maximum);
        QFETCH(double, factor);
        QFETCH(int, expected);
        QCOMPARE(ProgressModel::fraction(maximum, factor), expected);
    }

    void thresholdComparisonIsExact_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<double>("factor");
        QTest::addColumn<bool>("below");
        QTest::newRow("32: 90 of 100 still below 0.9") << 90 << 100 << 0.9 << true;
        QTest::newRow("22: 95 of 100 reached 0.95") << 95 << 100 << 0.95 << false;
        QTest::newRow("31: 85 of 100 reached 0.85") << 85 << 100 << 0.85 << false;
        QTest::newRow("31: 2974 of 3500 below") << 2974 << 3500 << 0.85 << true;
        QTest::newRow("949999 of 1000000 below 0.95") << 949999 << 1000000 << 0.95 << true;
        QTest::newRow("45 of 100 still below 0.45") << 45 << 100 << 0.45 << true;
        QTest::newRow("6 of 4 x 1.5 reached") << 6 << 4 << 1.5 << false;
    }
    void thresholdComparisonIsExact()
    {
        QFETCH(int, position);
        QFETCH(int, maximum);
        QFETCH(double, factor);
        QFETCH(bool, below);
        QCOMPARE(ProgressModel::below(position, maximum, factor), below);
    }

    void localNamesMatchInAnyLetterCase()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("tecfg.BIN")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // By its own spelling, also where the system would open it by another.
        QCOMPARE(findLocalFile(dir.path(), FileNames::ConfigUpload), dir.filePath(QStringLiteral("tecfg.BIN")));
        QCOMPARE(localFilePath(dir.path(), FileNames::ConfigDownload), dir.filePath(QStringLiteral("tecfg.BIN")));
        QVERIFY(findLocalFile(dir.path(), FileNames::Patch).isEmpty());
        QCOMPARE(localFilePath(dir.path(), FileNames::Patch), dir.filePath(FileNames::Patch));
        // A folder of that name is no file.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("TEIMAGE.bin")));
        QVERIFY(findLocalFile(dir.path(), FileNames::Image).isEmpty());
    }

    // A copy kept in the same second as an earlier one takes the next free name.
    void datedCopyNeverOverwrites_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("download spelling") << "TEcfg.bin"
            << QStringList{"TEcfg-20261215-101500.bin", "TEcfg-20261215-101500-2.bin", "TEcfg-20261215-101500-3.bin"};
        QTest::newRow("other letter case") << "tecfg.BIN"
            << QStringList{"tecfg-20261215-101500.BIN", "tecfg-20261215-101500-2.BIN", "tecfg-20261215-101500-3.BIN"};
    }
    void datedCopyNeverOverwrites()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        const QDateTime when(QDate(2026, 12, 15), QTime(10, 15, 0));
        QList<QByteArray> contents;
        for (int i = 0; i < kept.size(); ++i) {
            contents << "configuration " + QByteArray::number(i) + QByteArray(1, '\0') + "end";
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(contents.last());
            f.close();
            QCOMPARE(keepDatedCopy(path, when), dir.filePath(kept.at(i)));
        }
        for (int i = 0; i < kept.size(); ++i) {
            QFile f(dir.filePath(kept.at(i)));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), contents.at(i));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), kept.size() + 1);
    }

    // A copy that cannot be made stops the run before the user's file is replaced.
    void datedCopyFailureIsAnError()
    {
        QTemporaryDir dir;
        QVERIFY_THROWS_EXCEPTION(UserError, keepDatedCopy(dir.filePath(QStringLiteral("TEcfg.bin")), QDateTime::currentDateTime()));
    }
};

QTEST_GUILESS_MAIN(WaitsProgressTest)
#include "tst_waits_progress.moc"
