#pragma once
// The one place where a run waits: fixed delays and open-ended waits, both
// handling events as they arrive, on the one clock (base/clock.h). The scale
// shortens every wait, for the simulator's short reboots (ULMARE_TIME_SCALE).

#include <QObject>
#include <QtGlobal>
#include <functional>

class Timing : public QObject {
    Q_OBJECT
public:
    explicit Timing(double scale = 1.0, QObject *parent = nullptr);

    // Waits at least ms (times the scale) milliseconds, handling events meanwhile.
    // delay(0) returns at once without handling any event.
    void delay(quint32 ms);
    // The same wait, measured on one clock, calling tick(seconds left) when it
    // starts and each time the time left (unscaled, rounded up) drops to the next
    // whole second: 10, 9, ... 1 for 10000 ms.
    void countdown(quint32 ms, const std::function<void(int secondsLeft)> &tick);

    // Handles events until ready() holds; no time limit of its own.
    void waitUntil(const std::function<bool()> &ready);
    // The same for at most ms (times the scale) milliseconds; false when the time
    // ran out before ready() held.
    bool waitUntil(const std::function<bool()> &ready, quint32 ms);

    // Handles the events already waiting and returns without waiting for more.
    void dispatchPending();

    // Makes every running and later wait throw RunAborted, until clearAbort().
    void requestAbort();
    void clearAbort() { abortRequested_ = false; }
    bool abortRequested() const { return abortRequested_; }

private:
    qint64 scaled(quint32 ms) const;
    void throwIfAborted() const;

    double scale_;
    bool abortRequested_ = false;
};
