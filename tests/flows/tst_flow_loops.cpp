// Every console loop of operations 22, 31 and 32 on the virtual clock: where it
// runs out, what reached the modem, and the engine's waits between attempts,
// which read back exactly as the flows hold them.

#include "flow_loops.h"

using namespace flowloops;

class FlowLoopsTest : public QObject {
    Q_OBJECT

private slots:
    void loopsRunOutWithTheirCountsAndWaits_data() { addLoopRows(); }
    void loopsRunOutWithTheirCountsAndWaits()
    {
        QFETCH(int, gap);
        QFETCH(int, lead);
        QFETCH(QString, leadFrom);
        LoopMeasure measured;
        runLoop(BenchClock(), measured);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(measured.gaps, QList<qint64>(measured.gaps.size(), gap));
        QCOMPARE(measured.typed, QList<qint64>(measured.typed.size(), 300));
        if (!leadFrom.isEmpty())
            QCOMPARE(measured.lead, std::optional<qint64>(lead));
    }

    void readBackAsksAgainWithLongerWaits_data() { addReadBackRows(); }
    void readBackAsksAgainWithLongerWaits()
    {
        QList<qint64> apart;
        runReadBack(BenchClock(), apart);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(apart, ReadBackQuestionsApart);
    }
};

QTEST_GUILESS_MAIN(FlowLoopsTest)
#include "tst_flow_loops.moc"
