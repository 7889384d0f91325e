/*
 * Waits by looping over a ClockWait that handles events, checking the abort flag after each round
 * so that a running wait ends in RunAborted. Time limits pass through the scale first, and the
 * flag stays set until clearAbort().
 */
#include "base/timing.h"

#include "base/clock.h"
#include "base/user_error.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <algorithm>
#include <cmath>

Timing::Timing(double scale, QObject *parent) : QObject(parent), scale_(scale) {}

qint64 Timing::scaled(quint32 ms) const
{
    // Rounded up, so a short wait is not lost: 1 ms at scale 0.01 becomes 1, not 0.
    return static_cast<qint64>(std::ceil(ms * scale_));
}

void Timing::delay(quint32 ms)
{
    if (ms == 0)
        return;
    throwIfAborted();
    ClockWait wait(scaled(ms));
    while (!wait.over()) {
        wait.handleEvents();
        throwIfAborted();
    }
}

void Timing::countdown(quint32 ms, const std::function<void(int)> &tick)
{
    if (ms == 0)
        return;
    throwIfAborted();
    const qint64 wanted = scaled(ms);
    // Where, on the scaled clock, the time left drops to `seconds` whole seconds.
    const auto reaching = [&](int seconds) {
        return static_cast<qint64>(std::ceil((ms - qint64(seconds) * 1000) * scale_));
    };
    ClockWait wait(wanted);
    int shown = -1;
    while (!wait.over()) {
        const qint64 elapsed = wait.elapsed();
        // Starts from the full count and drops past each threshold reached, so a late wake-up
        // skips numbers: 2500 ms at scale 1 starts at 3 and shows 1 at 1600 ms.
        int left = static_cast<int>((ms + 999) / 1000);
        while (left > 1 && elapsed >= reaching(left - 1))
            --left;
        if (left != shown) {
            shown = left;
            tick(left);
            throwIfAborted();
        }
        // Sleeps until the next number is due; from 1 on, until the end, so 0 is never shown.
        const qint64 until = left > 1 ? std::min(reaching(left - 1), wanted) : wanted;
        wait.handleEventsUntil(wait.start() + until);
        throwIfAborted();
    }
}

void Timing::waitUntil(const std::function<bool()> &ready)
{
    throwIfAborted();
    ClockWait wait;
    while (!ready()) {
        wait.handleEvents();
        throwIfAborted();
    }
}

bool Timing::waitUntil(const std::function<bool()> &ready, quint32 ms)
{
    throwIfAborted();
    ClockWait wait(scaled(ms));
    while (!ready()) {
        // Asked after ready(), so a condition met in the last round still counts once the time is
        // up.
        if (wait.over())
            return false;
        wait.handleEvents();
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
