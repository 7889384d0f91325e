#include "base/timing.h"

#include "base/user_error.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cmath>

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
        wake.start(static_cast<int>(wanted - clock.elapsed()));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        throwIfAborted();
    }
}

void Timing::waitUntil(const std::function<bool()> &ready)
{
    throwIfAborted();
    while (!ready()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        throwIfAborted();
    }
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
