// The machine's clock keeps the flows' waits: a few console loops and the
// read-back's questions, with the waits shortened by a scale, measured in the
// simulator's transcript (which undoes the scale). tst_flow_loops checks every
// loop exactly on the virtual clock; this shows the real clock agrees.

#include "flow_loops.h"

using namespace flowloops;

namespace {

// Long enough that the waits stand out from the machine's own delays, short
// enough that the longest loop here takes seconds.
constexpr double Scale = 0.2;

// A wait is never shorter than it is meant to be, whatever the machine does;
// it runs longer by what the engine adds, and now and then by a busy machine.
// So every measurement has a floor, and their median a close ceiling.
bool notShorter(qint64 measured, qint64 meant)
{
    return measured >= meant - (25 + meant / 40);
}

bool typical(QList<qint64> measured, qint64 meant)
{
    if (measured.isEmpty())
        return false;
    std::sort(measured.begin(), measured.end());
    const qint64 median = measured[measured.size() / 2];
    return notShorter(median, meant) && median <= meant + 60 + meant / 20;
}

} // namespace

class FlowWaitsTest : public QObject {
    Q_OBJECT

private slots:
    // One loop of each kind: connections with the reboot's wait before them,
    // logins, and the reconnection after the image.
    void loopsKeepTheirWaits_data()
    {
        addLoopRows({QStringLiteral("22: the console hangs up at once: 5 connections"),
                     QStringLiteral("32: every login refused: 5 logins"),
                     QStringLiteral("32: the console hangs up after the image: 1 + 5 connections")});
    }
    void loopsKeepTheirWaits()
    {
        QFETCH(int, gap);
        QFETCH(int, lead);
        QFETCH(QString, leadFrom);
        LoopMeasure measured;
        runLoop(BenchClock::realTime(Scale), measured);
        if (QTest::currentTestFailed())
            return;
        const QString gapsSeen = QStringLiteral("gaps %1, meant %2").arg(describe(measured.gaps)).arg(gap);
        for (qint64 one : std::as_const(measured.gaps))
            QVERIFY2(notShorter(one, gap), qPrintable(gapsSeen));
        QVERIFY2(typical(measured.gaps, gap), qPrintable(gapsSeen));
        const QString typed = QStringLiteral("password after the user name: %1 ms").arg(describe(measured.typed));
        for (qint64 one : std::as_const(measured.typed))
            QVERIFY2(notShorter(one, 300), qPrintable(typed));
        if (!measured.typed.isEmpty())
            QVERIFY2(typical(measured.typed, 300), qPrintable(typed));
        if (!leadFrom.isEmpty()) {
            // One measurement alone: a looser ceiling.
            QVERIFY(measured.lead);
            QVERIFY2(notShorter(*measured.lead, lead) && *measured.lead <= lead + 200 + lead / 10,
                     qPrintable(QStringLiteral("first connection %1 ms after, meant %2").arg(*measured.lead).arg(lead)));
        }
    }

    void readBackAsksAgainWithLongerWaits_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("31") << 31;
    }
    void readBackAsksAgainWithLongerWaits()
    {
        QList<qint64> apart;
        runReadBack(BenchClock::realTime(Scale), apart);
        if (QTest::currentTestFailed())
            return;
        for (qsizetype i = 0; i < apart.size(); ++i) {
            // One measurement each: a looser ceiling.
            const qint64 meant = ReadBackQuestionsApart[i];
            QVERIFY2(notShorter(apart[i], meant) && apart[i] <= meant + 200 + meant / 10,
                     qPrintable(QStringLiteral("questions %1 ms apart, meant %2")
                                    .arg(describe(apart), describe(ReadBackQuestionsApart))));
        }
    }
};

QTEST_GUILESS_MAIN(FlowWaitsTest)
#include "tst_flow_waits.moc"
