#include "base/timing.h"

#include "base/user_error.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {
// No wait sleeps longer than this in the event dispatcher: a dispatcher that
// misses the event it should wake for (Qt 6.4's on Windows can, for an event
// posted just before it blocks) is woken again soon, and the wait sees its
// condition or its clock.
constexpr int WakeEveryMs = 100;
} // namespace

Timing::Timing(double scale, QObject *parent) : QObject(parent), scale_(scale) {}

void Timing::delay(quint32 ms)
{
    if (ms == 0)
        return;
    throwIfAborted();
    const qint64 wanted = static_cast<qint64>(std::ceil(ms * scale_));
    QElapsedTimer clock;
    clock.start();
    // The timer only wakes the wait up; the clock decides when it is over.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    while (clock.elapsed() < wanted) {
        wake.start(static_cast<int>(std::min<qint64>(wanted - clock.elapsed(), WakeEveryMs)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        throwIfAborted();
    }
}

void Timing::countdown(quint32 ms, const std::function<void(int)> &tick)
{
    if (ms == 0)
        return;
    throwIfAborted();
    const qint64 wanted = static_cast<qint64>(std::ceil(ms * scale_));
    // Where, on the scaled clock, the time left drops to `seconds` whole seconds.
    const auto reaching = [&](int seconds) {
        return static_cast<qint64>(std::ceil((ms - qint64(seconds) * 1000) * scale_));
    };
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    int shown = -1;
    while (clock.elapsed() < wanted) {
        int left = static_cast<int>((ms + 999) / 1000);
        while (left > 1 && clock.elapsed() >= reaching(left - 1))
            --left;
        if (left != shown) {
            shown = left;
            tick(left);
            throwIfAborted();
        }
        const qint64 until = left > 1 ? std::min(reaching(left - 1), wanted) : wanted;
        wake.start(static_cast<int>(std::clamp<qint64>(until - clock.elapsed(), 0, WakeEveryMs)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        throwIfAborted();
    }
}

void Timing::waitUntil(const std::function<bool()> &ready)
{
    throwIfAborted();
    QTimer wake;
    wake.start(WakeEveryMs);
    while (!ready()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        throwIfAborted();
    }
}

bool Timing::waitUntil(const std::function<bool()> &ready, quint32 ms)
{
    throwIfAborted();
    const qint64 wanted = static_cast<qint64>(std::ceil(ms * scale_));
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.setSingleShot(true);
    while (!ready()) {
        const qint64 left = wanted - clock.elapsed();
        if (left <= 0)
            return false;
        wake.start(static_cast<int>(std::min<qint64>(left, WakeEveryMs)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        throwIfAborted();
    }
    return true;
}

void Timing::dispatchPending()
{
    throwIfAborted();
    QCoreApplication::processEvents();
    throwIfAborted();
}

void Timing::requestAbort()
{
    abortRequested_ = true;
    // Wake a wait that sleeps in the event dispatcher so it sees the request.
    if (auto *dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

void Timing::throwIfAborted() const
{
    if (abortRequested_)
        throw RunAborted();
}
