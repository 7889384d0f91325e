#pragma once
// The one clock that every wait of a run and every timer of the simulator
// reads. It is the machine's monotonic clock, unless a test bench puts a clock
// of its own in its place, one that moves on only when nothing is left to do
// but wait, so that a run's waits cost no real time.

#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <limits>
#include <optional>

class ClockTimer;

// What a clock put in the machine's place does. Deadlines are in the clock's
// milliseconds.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual qint64 nowNs() const = 0;
    // Handles events and returns soon after one came, or once the clock has
    // reached until (ClockWait::NoDeadline: a wait without an end of its own).
    virtual void handleEvents(qint64 until) = 0;
    // A waiter holds a deadline while it waits; the clock never passes the
    // nearest one without letting its waiter look.
    virtual void holdDeadline(const void *waiter, qint64 until) = 0;
    virtual void releaseDeadline(const void *waiter) = 0;
    virtual void startTimer(ClockTimer *timer, qint64 deadline) = 0;
    virtual void stopTimer(ClockTimer *timer) = 0;
};

namespace Clock {
// Milliseconds (nanoseconds) since a fixed moment; never goes back.
qint64 nowMs();
qint64 nowNs();
// Puts source in the machine clock's place; nullptr puts the machine's back.
// Only between runs: no wait under way, no timer running.
void install(ClockSource *source);
ClockSource *installed();
} // namespace Clock

// One wait on the clock: it holds its deadline while it lasts, and its loop
// hands events until the deadline or its condition comes.
class ClockWait {
public:
    static constexpr qint64 NoDeadline = std::numeric_limits<qint64>::max();

    // A wait of ms milliseconds; none: no end of its own.
    explicit ClockWait(std::optional<qint64> ms = std::nullopt);
    ~ClockWait();
    ClockWait(const ClockWait &) = delete;
    ClockWait &operator=(const ClockWait &) = delete;

    qint64 elapsed() const { return Clock::nowMs() - start_; }
    bool over() const { return deadline_ != NoDeadline && Clock::nowMs() >= deadline_; }
    qint64 start() const { return start_; }
    qint64 deadline() const { return deadline_; }

    // Handles events, waiting for more at most until the deadline.
    void handleEvents() { handleEventsUntil(deadline_); }
    // ... or until an earlier moment of the clock (a countdown's next second).
    void handleEventsUntil(qint64 until);

private:
    ClockSource *source_;
    qint64 start_;
    qint64 deadline_;
    // The machine's clock: a dispatcher that should wake for an event and
    // misses it (Qt 6.4's on Windows can) is woken by this all the same.
    QTimer wake_;
};

// A single-shot timer on the clock, in place of a QTimer.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    explicit ClockTimer(QObject *parent = nullptr);
    ~ClockTimer() override;

    // On the machine's clock only; a clock put in its place is always precise.
    void setTimerType(Qt::TimerType type) { real_.setTimerType(type); }
    // Fires once, ms milliseconds from now; a running timer starts again.
    void start(int ms);
    void stop();
    bool isActive() const;

    // For the clock that runs this timer: the timer's time has come.
    void expire();

signals:
    void timeout();

private:
    QTimer real_;
    ClockSource *source_ = nullptr; // set while running on a clock put in the machine's place
};
