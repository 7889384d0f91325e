#include "base/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>

namespace {
// No wait sleeps longer than this in the event dispatcher: a dispatcher that
// misses the event it should wake for (Qt 6.4's on Windows can, for an event
// posted just before it blocks) is woken again soon, and the wait sees its
// condition or its clock.
constexpr int WakeEveryMs = 100;

ClockSource *source = nullptr;

const QElapsedTimer &machineClock()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock;
}
} // namespace

namespace Clock {
qint64 nowNs()
{
    return source ? source->nowNs() : machineClock().nsecsElapsed();
}

qint64 nowMs()
{
    return nowNs() / 1'000'000;
}

void install(ClockSource *clock)
{
    source = clock;
}

ClockSource *installed()
{
    return source;
}
} // namespace Clock

ClockWait::ClockWait(std::optional<qint64> ms)
    : source_(source), start_(Clock::nowMs()), deadline_(ms ? start_ + std::max<qint64>(*ms, 0) : NoDeadline)
{
    if (source_) {
        source_->holdDeadline(this, deadline_);
    } else if (deadline_ == NoDeadline) {
        wake_.start(WakeEveryMs);
    } else {
        // The timer only wakes the wait up; the clock decides when it is over.
        wake_.setTimerType(Qt::PreciseTimer);
        wake_.setSingleShot(true);
    }
}

ClockWait::~ClockWait()
{
    if (source_)
        source_->releaseDeadline(this);
}

void ClockWait::handleEventsUntil(qint64 until)
{
    if (source_) {
        source_->holdDeadline(this, until);
        source_->handleEvents(until);
        return;
    }
    if (until != NoDeadline)
        wake_.start(static_cast<int>(std::clamp<qint64>(until - Clock::nowMs(), 0, WakeEveryMs)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

ClockTimer::ClockTimer(QObject *parent) : QObject(parent)
{
    real_.setSingleShot(true);
    connect(&real_, &QTimer::timeout, this, &ClockTimer::timeout);
}

ClockTimer::~ClockTimer()
{
    stop();
}

void ClockTimer::start(int ms)
{
    stop();
    if (source) {
        source_ = source;
        source_->startTimer(this, Clock::nowMs() + std::max(ms, 0));
    } else {
        real_.start(std::max(ms, 0));
    }
}

void ClockTimer::stop()
{
    real_.stop();
    if (source_) {
        ClockSource *running = source_;
        source_ = nullptr;
        running->stopTimer(this);
    }
}

bool ClockTimer::isActive() const
{
    return source_ != nullptr || real_.isActive();
}

void ClockTimer::expire()
{
    source_ = nullptr;
    emit timeout();
}
